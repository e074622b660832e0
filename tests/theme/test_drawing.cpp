#include "test_drawing.h"

#include "box_shadow.h"
#include "continuous_corners.h"
#include "level_bars.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

#include <cmath>

namespace lb = velmora::levelbars;

namespace {

// Pixels covered (alpha above half) when `path` is filled into a w x h image.
int coverage(const QPainterPath &path, int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, Qt::black);
    p.end();
    int covered = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            covered += qAlpha(image.pixel(x, y)) > 127;
    return covered;
}

} // namespace

void TestDrawing::levelBars_data()
{
    QTest::addColumn<float>("level");
    // Expected heights and opacities of bars 0 to 3, worked out by hand from
    // max(level - t, 0) / (1 - t + 0.01) * 16 + 4 with t = 0, 0.25, 0.5, 0.75.
    QTest::addColumn<QList<float>>("heights");
    QTest::addColumn<QList<float>>("opacities");

    QTest::newRow("silent: four 4-point bars, all dim")
        << 0.0f << QList<float>{4, 4, 4, 4} << QList<float>{0.3f, 0.3f, 0.3f, 0.3f};
    QTest::newRow("full: all lit, first bar about 20")
        << 1.0f << QList<float>{19.8416f, 19.7895f, 19.6863f, 19.3846f}
        << QList<float>{0.9f, 0.9f, 0.9f, 0.9f};
    QTest::newRow("exactly on a threshold does not light that bar")
        << 0.25f << QList<float>{7.9604f, 4, 4, 4} << QList<float>{0.9f, 0.3f, 0.3f, 0.3f};
    QTest::newRow("just above a threshold lights it")
        << 0.3f << QList<float>{8.7525f, 5.0526f, 4, 4} << QList<float>{0.9f, 0.9f, 0.3f, 0.3f};
    QTest::newRow("between the third and fourth")
        << 0.6f << QList<float>{13.5050f, 11.3684f, 7.1373f, 4}
        << QList<float>{0.9f, 0.9f, 0.9f, 0.3f};
}

void TestDrawing::levelBars()
{
    QFETCH(float, level);
    QFETCH(QList<float>, heights);
    QFETCH(QList<float>, opacities);

    for (int i = 0; i < lb::barCount; ++i) {
        QVERIFY2(std::abs(lb::barHeight(level, i) - heights[i]) < 1e-3,
                 qPrintable(u"bar %1: %2"_qs.arg(i).arg(lb::barHeight(level, i))));
        QCOMPARE(lb::barOpacity(level, i), opacities[i]);
    }
}

void TestDrawing::fullRadiusIsACapsule_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<qreal>("radius");

    QTest::newRow("circle") << QRectF(10, 10, 80, 80) << qreal(40);
    QTest::newRow("capsule") << QRectF(0, 0, 120, 36) << qreal(18);
    QTest::newRow("radius beyond half the height") << QRectF(0, 0, 120, 36) << qreal(500);
}

void TestDrawing::fullRadiusIsACapsule()
{
    QFETCH(QRectF, rect);
    QFETCH(qreal, radius);

    const QPainterPath path = velmora::continuousRoundedRect(rect, radius);
    const qreal r = std::min(rect.width(), rect.height()) / 2;
    QCOMPARE(path.boundingRect(), rect);
    // Every point of the outline lies on the capsule: on a straight side or at distance r from
    // the nearest point of the centre line.
    for (int i = 0; i <= 400; ++i) {
        const QPointF p = path.pointAtPercent(i / 400.0);
        const qreal cx = std::clamp(p.x(), rect.left() + r, rect.right() - r);
        const qreal cy = std::clamp(p.y(), rect.top() + r, rect.bottom() - r);
        const qreal distance = std::hypot(p.x() - cx, p.y() - cy);
        QVERIFY2(std::abs(distance - r) < 0.003 * r,
                 qPrintable(u"(%1, %2) is %3 from the centre line"_qs.arg(p.x()).arg(p.y()).arg(
                     distance)));
    }
}

void TestDrawing::continuousCornersStayInsideTheCircularOnes()
{
    // A continuous corner starts earlier on each edge and cuts the corner a little more than a
    // circular arc of the same radius, but keeps the full straight sides in the middle.
    const QRectF rect(0, 0, 200, 200);
    const qreal radius = 56;
    const QPainterPath continuous = velmora::continuousRoundedRect(rect, radius);
    QPainterPath circular;
    circular.addRoundedRect(rect, radius, radius);

    QCOMPARE(continuous.boundingRect(), rect);
    const int continuousArea = coverage(continuous, 200, 200);
    const int circularArea = coverage(circular, 200, 200);
    QVERIFY2(continuousArea < circularArea && continuousArea > circularArea * 0.97,
             qPrintable(u"%1 vs %2"_qs.arg(continuousArea).arg(circularArea)));
    QVERIFY(continuous.contains(QPointF(100, 0.5)));
    QVERIFY(continuous.contains(QPointF(199.5, 100)));
    QVERIFY(!continuous.contains(QPointF(3, 3)));

    // No radius: a plain rectangle.
    QCOMPARE(coverage(velmora::continuousRoundedRect(QRectF(2, 2, 20, 10), 0), 30, 30), 200);
}

void TestDrawing::svgPathDataDrawsTheSameShape()
{
    const QPainterPath path = velmora::continuousRoundedRect(QRectF(8, 12, 90, 60), 20);
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"110\" height=\"90\" "
                           "viewBox=\"0 0 110 90\"><path fill=\"black\" d=\"" +
                           velmora::svgPathData(path).toUtf8() + "\"/></svg>";
    QSvgRenderer renderer(svg);
    QVERIFY(renderer.isValid());
    QImage fromSvg(110, 90, QImage::Format_ARGB32_Premultiplied);
    fromSvg.fill(Qt::transparent);
    QPainter p(&fromSvg);
    renderer.render(&p);
    p.end();

    int svgArea = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 110; ++x)
            svgArea += qAlpha(fromSvg.pixel(x, y)) > 127;
    QVERIFY2(std::abs(svgArea - coverage(path, 110, 90)) <= 4,
             qPrintable(u"%1 vs %2"_qs.arg(svgArea).arg(coverage(path, 110, 90))));
}

void TestDrawing::shadowBlurFollowsAGaussianEdge()
{
    // An opaque left half blurred with sigma 4: across the edge the alpha follows the normal
    // distribution's tail, 1 - Phi(x / sigma).
    QImage alpha(200, 40, QImage::Format_Alpha8);
    alpha.fill(0);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < 100; ++x)
            alpha.scanLine(y)[x] = 255;
    velmora::BoxShadow::blurAlpha(alpha, 4);

    const auto expected = [](double x) { return 255 * 0.5 * std::erfc(x / (4 * std::sqrt(2.0))); };
    const int row = 20;
    for (int x = 80; x <= 120; ++x) {
        const double edgeDistance = x + 0.5 - 100;
        const int actual = alpha.scanLine(row)[x];
        QVERIFY2(
            std::abs(actual - expected(edgeDistance)) < 8,
            qPrintable(u"x=%1: %2, expected %3"_qs.arg(x).arg(actual).arg(expected(edgeDistance))));
    }
    // Far from the edge nothing is lost or invented.
    QCOMPARE(int(alpha.scanLine(row)[40]), 255);
    QCOMPARE(int(alpha.scanLine(row)[160]), 0);
}
