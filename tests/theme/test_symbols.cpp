/*
 * Checks the symbol catalogue. One data row is made per catalogue name, and each name must resolve
 * to itself, have an SVG resource that Qt's renderer accepts, and draw a 48x48 image in the tint
 * with sensible coverage. An unknown name must warn exactly once and draw the same pixels as the
 * fallback. The bundled icon licence text must be readable from the resources. inkOf counts the
 * covered and off-tint pixels that the coverage checks use.
 */
#include "test_symbols.h"

#include "symbol_catalog.h"

#include <QFile>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>

namespace symbols = velmora::symbols;

namespace {

// Tally of one rendered image, filled by inkOf.
struct Ink
{
    int covered = 0;   // pixels with any coverage
    int offColour = 0; // covered pixels whose colour is not the tint
};

Ink inkOf(const QImage &rendered, QRgb tint)
{
    // Converting to non-premultiplied ARGB32 gives every pixel its full colour whatever format
    // render() returned, so edge pixels can be compared with the tint.
    const QImage image = rendered.convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            ++ink.covered;
            // Faint pixels (alpha 64 or less) and channel drift of up to 3 are allowed for
            // antialiased edges; a pixel at (204, 30, 90) with alpha 200 is off colour against
            // (200, 30, 90).
            if (qAlpha(pixel) > 64 && (std::abs(qRed(pixel) - qRed(tint)) > 3 ||
                                       std::abs(qGreen(pixel) - qGreen(tint)) > 3 ||
                                       std::abs(qBlue(pixel) - qBlue(tint)) > 3))
                ++ink.offColour;
        }
    }
    return ink;
}

} // namespace

void TestSymbols::everyNameRendersItsOwnSvg_data()
{
    QTest::addColumn<QString>("name");
    // An empty list would create no rows, so this check is what fails when the table is absent.
    const QStringList names = symbols::names();
    // Also fails when the table is missing from the resources (no rows would run).
    QVERIFY(names.contains(symbols::fallbackName()));
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void TestSymbols::everyNameRendersItsOwnSvg()
{
    QFETCH(QString, name);

    QVERIFY(symbols::isKnown(name));
    QCOMPARE(symbols::resolve(name), name);
    const QString path = symbols::resourcePath(name);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());

    const QRgb tint = qRgb(200, 30, 90);
    const QImage image = symbols::render(name, QSize(48, 48), QColor(tint));
    const Ink ink = inkOf(image, tint);
    // Something is drawn, it is not a filled square, and it is all in the tint colour.
    QVERIFY2(ink.covered > 48 * 48 / 20, qPrintable(QString::number(ink.covered)));
    QVERIFY2(ink.covered < 48 * 48 * 95 / 100, qPrintable(QString::number(ink.covered)));
    QCOMPARE(ink.offColour, 0);
}

void TestSymbols::unknownNameDrawsTheFallbackAndWarnsOnce()
{
    const QString name = QStringLiteral("no.such.symbol");
    QVERIFY(!symbols::isKnown(name));

    // Only the first resolve() may warn; the expected message must appear, or the test fails.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("unknown symbol \"no\\.such\\.symbol\"")));
    QCOMPARE(symbols::resolve(name), symbols::fallbackName());
    // From here any further unknown-symbol warning fails the test, so the second resolve() and
    // both renders prove the warning is given once.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("unknown symbol")));
    QCOMPARE(symbols::resolve(name), symbols::fallbackName());

    const QImage unknown = symbols::render(name, QSize(32, 32), Qt::black);
    const QImage fallback = symbols::render(symbols::fallbackName(), QSize(32, 32), Qt::black);
    QVERIFY(inkOf(unknown, qRgb(0, 0, 0)).covered > 0);
    // QImage comparison is pixel by pixel: an unknown name draws exactly the fallback.
    QCOMPARE(unknown, fallback);
}

void TestSymbols::iconLicenceIsBundled()
{
    QFile licence(QStringLiteral(":/qt/qml/Velmora/Theme/symbols/LICENSE.icons"));
    QVERIFY(licence.open(QIODevice::ReadOnly));
    const QByteArray text = licence.readAll();
    QVERIFY(text.contains("MIT License"));
    QVERIFY(text.contains("Permission is hereby granted"));
}
