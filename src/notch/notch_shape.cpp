/*
 * Paints the notch panel: notchPath builds the outline, and paint fills it black and, while the
 * glow is on, strokes an inset copy three times with a horizontal gradient whose colours come from
 * glowColor. Each setter repaints only on a real change, and a phase change repaints only while
 * the glow is shown.
 */
#include "notch_shape.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Square at the top, rounded at the bottom, inset by `inset` on every side.
QPainterPath notchPath(const QRectF &bounds, qreal radius, qreal inset)
{
    const QRectF r = bounds.adjusted(inset, inset, -inset, -inset);
    // The corner radius shrinks with the inset and is capped at half the smaller side: for 200×30
    // bounds, radius 14 and inset 0.75, the rect is 198.5×28.5 and rad is 13.25; radius 20 with no
    // inset on a rect 30 high gives 15.
    const qreal rad = std::clamp(radius - inset, 0.0, std::min(r.width(), r.height()) / 2);
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - rad);
    // Each lower corner is a quadratic curve with the rect's corner as its control point, not a
    // circular arc.
    path.quadTo(r.right(), r.bottom(), r.right() - rad, r.bottom());
    path.lineTo(r.left() + rad, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - rad);
    path.closeSubpath();
    return path;
}

} // namespace

NotchShape::NotchShape(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void NotchShape::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void NotchShape::setGlow(bool on)
{
    if (on == m_glow)
        return;
    m_glow = on;
    emit glowChanged();
    update();
}

void NotchShape::setGlowPhase(qreal phase)
{
    // qFuzzyCompare is relative, so near zero it only matches exact values; adding one to both
    // sides lets a tiny change around phase 0 count as equal.
    if (qFuzzyCompare(phase + 1, m_glowPhase + 1))
        return;
    m_glowPhase = phase;
    emit glowPhaseChanged();
    if (m_glow)
        update();
}

QColor NotchShape::glowColor(qreal phase, qreal alpha)
{
    const qreal hue = 0.12 + 0.06 * phase + 40.0 / 360.0 * phase;
    // fmod keeps the hue below 1: phase 0 gives 0.12 and phase 1 gives about 0.29.
    return QColor::fromHsvF(float(std::fmod(hue, 1.0)), 0.7f, 0.9f, float(alpha));
}

void NotchShape::paint(QPainter *painter)
{
    const QRectF bounds(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(notchPath(bounds, m_radius, 0), Qt::black);
    if (!m_glow)
        return;
    // A blurred gradient line: the same outline drawn wide and faint, then narrow and bright.
    const QColor clear = glowColor(m_glowPhase, 0);
    // Inset by 0.75, half the last pass's 1.5 width, so the bright line's outer edge meets the
    // item's edge.
    const QPainterPath outline = notchPath(bounds, m_radius, 0.75);
    const struct
    {
        qreal width;
        qreal strength;
    } passes[] = {{7, 0.18}, {4.5, 0.3}, {1.5, 1.0}};
    for (const auto &pass : passes) {
        QLinearGradient gradient(bounds.topLeft(), bounds.topRight());
        gradient.setColorAt(0, clear);
        gradient.setColorAt(0.25, glowColor(m_glowPhase, 0.6 * pass.strength));
        gradient.setColorAt(0.5, glowColor(m_glowPhase, 0.8 * pass.strength));
        gradient.setColorAt(0.75, glowColor(m_glowPhase, 0.6 * pass.strength));
        gradient.setColorAt(1, clear);
        painter->strokePath(outline, QPen(QBrush(gradient), pass.width, Qt::SolidLine, Qt::RoundCap,
                                          Qt::RoundJoin));
    }
}

} // namespace velmora
