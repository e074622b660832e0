#include "test_appearance.h"

#include "platform/appearance/color_scheme_source.h"
#include "velmora_theme.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using velmora::ColorSchemeSource;
using velmora::VelmoraTheme;
using Preference = ColorSchemeSource::Preference;
using OptionalPreference = std::optional<Preference>;

Q_DECLARE_METATYPE(OptionalPreference)

namespace {

QPalette paletteWith(QColor window, QColor text)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

QPalette lightPalette()
{
    return paletteWith(QColor(0xef, 0xef, 0xef), Qt::black);
}
QPalette darkPalette()
{
    return paletteWith(QColor(0x2a, 0x2e, 0x32), QColor(0xfc, 0xfc, 0xfc));
}

void compareRgb(const QColor &actual, double r, double g, double b)
{
    QVERIFY2(qAbs(actual.redF() - r) < 1e-4 && qAbs(actual.greenF() - g) < 1e-4 &&
                 qAbs(actual.blueF() - b) < 1e-4 && qFuzzyCompare(actual.alphaF(), 1.0f),
             qPrintable(actual.name(QColor::HexArgb)));
}

} // namespace

void TestAppearance::initTestCase()
{
    m_originalPalette = QGuiApplication::palette();
}

void TestAppearance::cleanup()
{
    QGuiApplication::setPalette(m_originalPalette);
}

void TestAppearance::followsPreferenceThenPalette_data()
{
    QTest::addColumn<OptionalPreference>("preference");
    QTest::addColumn<bool>("darkPalette");
    QTest::addColumn<bool>("expectDark");

    QTest::newRow("prefers dark, light palette")
        << OptionalPreference(Preference::PreferDark) << false << true;
    QTest::newRow("prefers light, dark palette")
        << OptionalPreference(Preference::PreferLight) << true << false;
    QTest::newRow("no preference, dark palette")
        << OptionalPreference(Preference::NoPreference) << true << true;
    QTest::newRow("no preference, light palette")
        << OptionalPreference(Preference::NoPreference) << false << false;
    QTest::newRow("no answer, dark palette") << OptionalPreference() << true << true;
    QTest::newRow("no answer, light palette") << OptionalPreference() << false << false;
    QTest::newRow("undefined portal value, dark palette")
        << OptionalPreference(ColorSchemeSource::fromPortalValue(7)) << true << true;
}

void TestAppearance::followsPreferenceThenPalette()
{
    QFETCH(OptionalPreference, preference);
    QFETCH(bool, darkPalette);
    QFETCH(bool, expectDark);

    QGuiApplication::setPalette(darkPalette ? ::darkPalette() : lightPalette());
    ColorSchemeSource source;
    source.setPreference(preference);
    VelmoraTheme theme(&source);

    QCOMPARE(theme.isDark(), expectDark);
    if (expectDark)
        compareRgb(theme.sidebarBackground(), 0.11, 0.11, 0.12);
    else
        compareRgb(theme.sidebarBackground(), 0.95, 0.96, 0.98);
    // Text stays readable on its background in either appearance.
    QVERIFY(qAbs(theme.heading().lightness() - theme.pageBackground().lightness()) > 150);
    QCOMPARE(theme.cardBackground().lightness() < 128, expectDark);
}

void TestAppearance::switchesLiveOnPreferenceChange()
{
    QGuiApplication::setPalette(lightPalette());
    ColorSchemeSource source;
    VelmoraTheme theme(&source);
    QSignalSpy changed(&theme, &VelmoraTheme::appearanceChanged);
    const QColor lightCard = theme.cardBackground();

    source.setPreference(Preference::PreferDark);
    QCOMPARE(changed.count(), 1);
    QVERIFY(theme.isDark());
    QVERIFY(theme.cardBackground() != lightCard);
    compareRgb(theme.sidebarBackground(), 0.11, 0.11, 0.12);

    // "No preference" hands the decision back to the (light) palette.
    source.setPreference(Preference::NoPreference);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!theme.isDark());
    QCOMPARE(theme.cardBackground(), lightCard);

    source.setPreference(Preference::PreferLight);
    QCOMPARE(changed.count(), 2);
}

void TestAppearance::paletteChangeSwitchesOnlyWithoutPreference()
{
    QGuiApplication::setPalette(lightPalette());
    ColorSchemeSource source;
    VelmoraTheme theme(&source);
    QSignalSpy changed(&theme, &VelmoraTheme::appearanceChanged);

    QGuiApplication::setPalette(darkPalette());
    QCOMPARE(changed.count(), 1);
    QVERIFY(theme.isDark());

    source.setPreference(Preference::PreferLight);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!theme.isDark());
    QGuiApplication::setPalette(paletteWith(Qt::black, Qt::white));
    QGuiApplication::setPalette(lightPalette());
    QGuiApplication::setPalette(darkPalette());
    QCOMPARE(changed.count(), 2);
    QVERIFY(!theme.isDark());
}
