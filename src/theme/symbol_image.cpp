#include "symbol_image.h"

#include "symbol_catalog.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace velmora {

SymbolImage::SymbolImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
}

void SymbolImage::setName(const QString &name)
{
    if (name == m_name && !m_resolvedName.isEmpty())
        return;
    m_name = name;
    m_resolvedName = symbols::resolve(name);
    emit nameChanged();
    update();
}

void SymbolImage::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    setImplicitSize(size, size);
    emit sizeChanged();
}

void SymbolImage::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SymbolImage::paint(QPainter *painter)
{
    if (m_resolvedName.isEmpty())
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (m_cache.size() != pixels || m_cacheName != m_resolvedName || m_cacheColor != m_color) {
        m_cache = symbols::render(m_resolvedName, pixels, m_color);
        m_cacheName = m_resolvedName;
        m_cacheColor = m_color;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), m_cache);
}

} // namespace velmora
