#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>

namespace velmora {

// How far a continuous corner's curvature ramp reaches along the edges, as a fraction of the
// corner radius beyond the radius itself (0 gives plain circular corners).
inline constexpr double continuousCornerSmoothing = 0.6;

// A rounded rectangle with continuous corners: each corner is a circular arc of `radius` eased
// into the straight edges by two cubic curves, so the curvature grows gradually instead of
// jumping at the tangent points. The radius is clamped to half the shorter side; where the
// ramps would not fit, the smoothing shrinks so that a full-radius rectangle is an exact
// capsule (or circle).
QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius,
                                   qreal smoothing = continuousCornerSmoothing);

// The path as SVG path data (absolute M, L and C commands, each subpath closed with Z), for
// Qt Quick Shapes.
QString svgPathData(const QPainterPath &path);

} // namespace velmora
