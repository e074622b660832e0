/*
 * Checks how the theme picks light or dark and which colours follow. An explicit preference from
 * the colour-scheme source wins; without one, the application palette decides. Each test sets the
 * palette, builds a source and a theme, then changes the preference or palette. It reads colours
 * through accessors or by property name. Every test restores the palette it changed in cleanup.
 */
#include "test_appearance.h"

#include "platform/appearance/color_scheme_source.h"
#include "velmora_theme.h"

#include "test_palettes.h"

#include <QGuiApplication>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using velmora::ColorSchemeSource;
using velmora::VelmoraTheme;
using namespace velmora::testing;
using Preference = ColorSchemeSource::Preference;
using OptionalPreference = std::optional<Preference>;

// QFETCH and addColumn need the optional preference registered as a metatype.
Q_DECLARE_METATYPE(OptionalPreference)

namespace {

// Each channel may differ by less than 1e-4 and alpha must be fully opaque; on failure the message
// shows the actual colour as hex ARGB.
void compareRgb(const QColor &actual, double r, double g, double b)
{
    QVERIFY2(qAbs(actual.redF() - r) < 1e-4 && qAbs(actual.greenF() - g) < 1e-4 &&
                 qAbs(actual.blueF() - b) < 1e-4 && qFuzzyCompare(actual.alphaF(), 1.0f),
             qPrintable(actual.name(QColor::HexArgb)));
}

} // namespace

void TestAppearance::initTestCase()
{
    // Saved once so cleanup can put back the palette the application started with.
    m_originalPalette = QGuiApplication::palette();
}

void TestAppearance::cleanup()
{
    QGuiApplication::setPalette(m_originalPalette);
}

// An explicit dark or light preference overrides the palette. No preference, no answer and an
// undefined portal value all fall back to the palette's own lightness.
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

    // The leading :: reaches the palette function, which the fetched bool of the same name hides.
    QGuiApplication::setPalette(darkPalette ? ::darkPalette() : lightPalette());
    ColorSchemeSource source;
    source.setPreference(preference);
    // The preference is set before the theme exists, so the theme must read it on construction.
    VelmoraTheme theme(&source);

    QCOMPARE(theme.isDark(), expectDark);
    if (expectDark)
        compareRgb(theme.sidebarBackground(), 0.11, 0.11, 0.12);
    else
        compareRgb(theme.sidebarBackground(), 0.95, 0.96, 0.98);
    // Text stays readable on its background in either appearance.
    QVERIFY(qAbs(theme.heading().lightness() - theme.pageBackground().lightness()) > 150);
    // A card lightness below 128 means dark, and it must agree with isDark in every row.
    QCOMPARE(theme.cardBackground().lightness() < 128, expectDark);
}

void TestAppearance::switchesLiveOnPreferenceChange()
{
    QGuiApplication::setPalette(lightPalette());
    ColorSchemeSource source;
    VelmoraTheme theme(&source);
    // Counts appearance switches, so each step can check that exactly one signal came or none did.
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
    // Back on the light palette, the card colour is the same as before, so colours depend only on
    // the current appearance.
    QCOMPARE(theme.cardBackground(), lightCard);

    source.setPreference(Preference::PreferLight);
    // Already light, so the count stays at 2: the signal fires only when the appearance really
    // changes.
    QCOMPARE(changed.count(), 2);
}

void TestAppearance::paletteChangeSwitchesOnlyWithoutPreference()
{
    QGuiApplication::setPalette(lightPalette());
    ColorSchemeSource source;
    VelmoraTheme theme(&source);
    QSignalSpy changed(&theme, &VelmoraTheme::appearanceChanged);

    QGuiApplication::setPalette(darkPalette());
    // With no preference set, a palette change alone flips the theme to dark and signals once.
    QCOMPARE(changed.count(), 1);
    QVERIFY(theme.isDark());

    source.setPreference(Preference::PreferLight);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!theme.isDark());
    // With an explicit preference, three palette changes, including a dark one, bring no signal
    // and leave the theme light.
    QGuiApplication::setPalette(paletteWith(Qt::black, Qt::white));
    QGuiApplication::setPalette(lightPalette());
    QGuiApplication::setPalette(darkPalette());
    QCOMPARE(changed.count(), 2);
    QVERIFY(!theme.isDark());
}

void TestAppearance::tintsFollowTheAppearance_data()
{
    // Each neutral tint is its base colour's hue at an opacity of its own, in both
    // appearances, and tells QML when the appearance changes.
    QTest::addColumn<QByteArray>("token");
    // The name of the property whose colour the tint must share.
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<double>("alpha");
    const QByteArray secondary = "secondary";
    const QByteArray card = "cardBackground";
    QTest::newRow("faintFill") << QByteArray("faintFill") << secondary << 0.06;
    QTest::newRow("subtleFill") << QByteArray("subtleFill") << secondary << 0.08;
    QTest::newRow("mutedFill") << QByteArray("mutedFill") << secondary << 0.1;
    QTest::newRow("controlFill") << QByteArray("controlFill") << secondary << 0.15;
    QTest::newRow("divider") << QByteArray("divider") << secondary << 0.2;
    QTest::newRow("outline") << QByteArray("outline") << secondary << 0.3;
    QTest::newRow("quaternary") << QByteArray("quaternary") << secondary << 0.5;
    QTest::newRow("tertiary") << QByteArray("tertiary") << secondary << 0.7;
    QTest::newRow("insetBackground") << QByteArray("insetBackground") << card << 0.5;
    QTest::newRow("panelBackground") << QByteArray("panelBackground") << card << 0.6;
    QTest::newRow("barBackground") << QByteArray("barBackground") << card << 0.85;
}

void TestAppearance::tintsFollowTheAppearance()
{
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, base);
    QFETCH(double, alpha);

    QGuiApplication::setPalette(lightPalette());
    ColorSchemeSource source;
    VelmoraTheme theme(&source);
    // An unknown token gives index -1 and an invalid property, which the next check catches.
    const QMetaProperty property =
        theme.metaObject()->property(theme.metaObject()->indexOfProperty(token));
    QVERIFY(property.isValid());
    // QML bindings refresh only if the tint's notify signal is appearanceChanged.
    QCOMPARE(property.notifySignal(), QMetaMethod::fromSignal(&VelmoraTheme::appearanceChanged));

    QList<QColor> seen;
    for (auto preference : {Preference::PreferLight, Preference::PreferDark}) {
        source.setPreference(preference);
        const QColor tint = property.read(&theme).value<QColor>();
        const QColor from = theme.property(base).value<QColor>();
        // rgb() drops alpha, so this checks only the hue; the opacity is checked separately.
        QCOMPARE(tint.rgb(), from.rgb());
        QVERIFY2(qAbs(tint.alphaF() - alpha) < 1e-3, qPrintable(tint.name(QColor::HexArgb)));
        seen << tint;
    }
    // The light and dark tints must differ, so a constant colour cannot pass.
    QVERIFY(seen[0] != seen[1]);
}

void TestAppearance::statusColoursStayPut()
{
    // The status colours and their fills are the same in both appearances; the fills are the
    // colour itself, lighter only in opacity.
    QGuiApplication::setPalette(lightPalette());
    ColorSchemeSource source;
    VelmoraTheme theme(&source);
    // Reads by property name through the meta-object, the same way QML sees these colours.
    const auto read = [&](const char *name) { return theme.property(name).value<QColor>(); };
    const QList<const char *> names{"success",     "warning",      "danger",
                                    "info",        "emphasis",     "onAccent",
                                    "successFill", "warningFill",  "warningSubtleFill",
                                    "accentFaint", "accentBorder", "accentMuted"};
    QList<QColor> light;
    for (const char *name : names)
        light << read(name);
    source.setPreference(Preference::PreferDark);
    QVERIFY(theme.isDark());
    // Each colour in dark must match its light reading in the same position of the names list.
    for (qsizetype i = 0; i < names.size(); ++i)
        QCOMPARE(read(names[i]), light[i]);

    QCOMPARE(read("success"), QColor(0x34, 0xc7, 0x59));
    QCOMPARE(read("warning"), QColor(0xff, 0x95, 0x00));
    QCOMPARE(read("danger"), QColor(0xff, 0x3b, 0x30));
    // A fill has the status colour's RGB with an opacity below 0.2.
    QCOMPARE(read("successFill").rgb(), read("success").rgb());
    QVERIFY(read("successFill").alphaF() < 0.2);
    for (const char *name : {"warningFill", "warningSubtleFill"}) {
        QCOMPARE(read(name).rgb(), read("warning").rgb());
        QVERIFY(read(name).alphaF() < 0.2);
    }
    // All three accent variants keep the accent's RGB and differ only in opacity.
    for (const char *name : {"accentFaint", "accentBorder", "accentMuted"})
        QCOMPARE(read(name).rgb(), theme.accent().rgb());
    // The gradient has two stops, and the first one is exactly the success colour.
    const QVariantList finished = theme.successGradient();
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished.first().value<QColor>(), read("success"));
}
