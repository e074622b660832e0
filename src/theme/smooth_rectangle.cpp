#include "smooth_rectangle.h"

#include "continuous_corners.h"

#include <QLinearGradient>
#include <QPainter>

namespace velmora {

SmoothRectangle::SmoothRectangle(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SmoothRectangle::changed()
{
    emit appearanceChanged();
    update();
}

void SmoothRectangle::setColor(const QColor &color)
{
    if (color != m_color) {
        m_color = color;
        changed();
    }
}

void SmoothRectangle::setGradient(const QVariantList &colors)
{
    if (colors != m_gradient) {
        m_gradient = colors;
        changed();
    }
}

void SmoothRectangle::setRadius(qreal radius)
{
    if (!qFuzzyCompare(radius, m_radius)) {
        m_radius = radius;
        changed();
    }
}

void SmoothRectangle::setBorderColor(const QColor &color)
{
    if (color != m_borderColor) {
        m_borderColor = color;
        changed();
    }
}

void SmoothRectangle::setBorderWidth(qreal width)
{
    if (!qFuzzyCompare(width, m_borderWidth)) {
        m_borderWidth = width;
        changed();
    }
}

void SmoothRectangle::paint(QPainter *painter)
{
    const QRectF bounds(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);

    if (m_gradient.size() >= 2) {
        QLinearGradient fill(bounds.topLeft(), bounds.bottomRight());
        for (qsizetype i = 0; i < m_gradient.size(); ++i)
            fill.setColorAt(qreal(i) / qreal(m_gradient.size() - 1), m_gradient[i].value<QColor>());
        painter->setBrush(fill);
    } else {
        painter->setBrush(m_color);
    }
    painter->drawPath(continuousRoundedRect(bounds, m_radius));

    if (m_borderWidth > 0 && m_borderColor.alpha() > 0) {
        const qreal inset = m_borderWidth / 2;
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(m_borderColor, m_borderWidth));
        painter->drawPath(
            continuousRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), m_radius - inset));
    }
}

} // namespace velmora
