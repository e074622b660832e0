#include "continuous_corners.h"

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

// One corner, measured from the corner point along the edges (see appendCorner).
struct CornerParams
{
    double p = 0; // where the corner begins on each edge
    double a = 0; // handle lengths of the easing cubics
    double b = 0;
    double c = 0; // the arc begins a + b + c along the edge and d towards the inside
    double d = 0;
    double arc = 0;      // the arc's chord, projected onto each edge
    double beta = 0;     // angle between the edge and the arc's tangent where the arc begins
    double arcAngle = 0; // the angle the arc spans
    double radius = 0;
};

CornerParams cornerParams(double radius, double smoothing, double budget)
{
    CornerParams k;
    k.radius = radius;
    if (radius <= 0)
        return k;
    double p = (1 + smoothing) * radius;
    if (p > budget) {
        smoothing = std::max(0.0, budget / radius - 1);
        p = budget;
    }
    const double arcMeasure = 90 * (1 - smoothing);
    const double arcSectionLength = std::sin(radians(arcMeasure / 2)) * radius * std::sqrt(2.0);
    const double angleAlpha = (90 - arcMeasure) / 2;
    const double p3ToP4Distance = radius * std::tan(radians(angleAlpha / 2));
    const double angleBeta = 45 * smoothing;
    k.c = p3ToP4Distance * std::cos(radians(angleBeta));
    k.d = k.c * std::tan(radians(angleBeta));
    k.b = (p - arcSectionLength - k.c - k.d) / 3;
    k.a = 2 * k.b;
    k.p = p;
    k.arc = arcSectionLength;
    k.beta = radians(angleBeta);
    k.arcAngle = radians(arcMeasure);
    return k;
}

// Appends one corner. `corner` is the rectangle's corner point, `u` the direction of the edge
// arriving at it and `v` the direction of the edge leaving it. The path must stand at
// corner - p*u; it ends at corner + p*v.
void appendCorner(QPainterPath &path, const CornerParams &k, QPointF corner, QPointF u, QPointF v)
{
    if (k.radius <= 0) {
        path.lineTo(corner);
        return;
    }
    const QPointF start = corner - k.p * u;
    const QPointF arcStart = start + (k.a + k.b + k.c) * u + k.d * v;
    path.cubicTo(start + k.a * u, start + (k.a + k.b) * u, arcStart);

    // The circular arc, as one cubic with the usual 4/3 tan(angle/4) handles along its end
    // tangents (the arc spans at most 90 degrees, so one cubic is exact to well under a pixel).
    const QPointF arcEnd = arcStart + k.arc * u + k.arc * v;
    const QPointF t1 = std::cos(k.beta) * u + std::sin(k.beta) * v;
    const QPointF t2 = std::sin(k.beta) * u + std::cos(k.beta) * v;
    const double handle = 4.0 / 3.0 * std::tan(k.arcAngle / 4) * k.radius;
    path.cubicTo(arcStart + handle * t1, arcEnd - handle * t2, arcEnd);

    path.cubicTo(arcEnd + k.d * u + k.c * v, arcEnd + k.d * u + (k.b + k.c) * v,
                 arcEnd + k.d * u + (k.a + k.b + k.c) * v);
}

} // namespace

QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius, qreal smoothing)
{
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (r.isEmpty())
        return path;
    const double budget = std::min(r.width(), r.height()) / 2;
    const CornerParams k = cornerParams(std::clamp<double>(radius, 0, budget),
                                        std::clamp<double>(smoothing, 0, 1), budget);

    const QPointF right(1, 0), down(0, 1), left(-1, 0), up(0, -1);
    path.moveTo(r.left() + k.p, r.top());
    path.lineTo(r.right() - k.p, r.top());
    appendCorner(path, k, r.topRight(), right, down);
    path.lineTo(r.right(), r.bottom() - k.p);
    appendCorner(path, k, r.bottomRight(), down, left);
    path.lineTo(r.left() + k.p, r.bottom());
    appendCorner(path, k, r.bottomLeft(), left, up);
    path.lineTo(r.left(), r.top() + k.p);
    appendCorner(path, k, r.topLeft(), up, right);
    path.closeSubpath();
    return path;
}

QString svgPathData(const QPainterPath &path)
{
    QString out;
    const auto number = [](qreal value) { return QString::number(value, 'g', 8); };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (!out.isEmpty())
                out += u"Z "_qs;
            out += u'M' + number(e.x) + u' ' + number(e.y) + u' ';
            break;
        case QPainterPath::LineToElement:
            out += u'L' + number(e.x) + u' ' + number(e.y) + u' ';
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            out += u'C' + number(e.x) + u' ' + number(e.y) + u' ' + number(c2.x) + u' ' +
                   number(c2.y) + u' ' + number(end.x) + u' ' + number(end.y) + u' ';
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    if (!out.isEmpty())
        out += u'Z';
    return out;
}

} // namespace velmora
