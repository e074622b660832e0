#include "test_appearance.h"

#include "color_scheme_source.h"
#include "velmora_theme.h"

#ifdef VELMORA_HAVE_DBUS
#include "fake_portal.h"
#include "portal_color_scheme_source.h"
#endif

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

#ifdef VELMORA_HAVE_DBUS
using velmora::PortalColorSchemeSource;

bool sessionBusAvailable()
{
    return QDBusConnection::sessionBus().isConnected();
}
#endif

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

#ifdef VELMORA_HAVE_DBUS
void TestAppearance::readsPortal_data()
{
    QTest::addColumn<bool>("portalRuns");
    QTest::addColumn<int>("version");
    QTest::addColumn<std::optional<uint>>("stored");
    QTest::addColumn<OptionalPreference>("expected");

    const int readOne = int(FakeSettingsPortal::Version::ReadOne);
    const int readOnly = int(FakeSettingsPortal::Version::ReadOnly);
    QTest::newRow("ReadOne: dark")
        << true << readOne << std::optional<uint>(1) << OptionalPreference(Preference::PreferDark);
    QTest::newRow("ReadOne: light")
        << true << readOne << std::optional<uint>(2) << OptionalPreference(Preference::PreferLight);
    QTest::newRow("ReadOne: no preference") << true << readOne << std::optional<uint>(0)
                                            << OptionalPreference(Preference::NoPreference);
    QTest::newRow("Read only (version 1): dark")
        << true << readOnly << std::optional<uint>(1) << OptionalPreference(Preference::PreferDark);
    QTest::newRow("setting missing")
        << true << readOne << std::optional<uint>() << OptionalPreference();
    QTest::newRow("no portal") << false << readOne << std::optional<uint>() << OptionalPreference();
}

void TestAppearance::readsPortal()
{
    if (!sessionBusAvailable())
        QSKIP("no session bus (run under scripts/with-test-session)");
    QFETCH(bool, portalRuns);
    QFETCH(int, version);
    QFETCH(std::optional<uint>, stored);
    QFETCH(OptionalPreference, expected);

    std::unique_ptr<FakeSettingsPortal> portal;
    if (portalRuns) {
        portal = std::make_unique<FakeSettingsPortal>(FakeSettingsPortal::Version(version), stored);
        QVERIFY(portal->start(QStringLiteral("fake-portal-read")));
    }
    PortalColorSchemeSource source(QDBusConnection::sessionBus());
    QVERIFY(!source.preference().has_value());
    QTRY_VERIFY_WITH_TIMEOUT(source.hasAnswered(), 5000);
    QCOMPARE(source.preference(), expected);
}

void TestAppearance::followsPortalSettingChanged()
{
    if (!sessionBusAvailable())
        QSKIP("no session bus (run under scripts/with-test-session)");
    QGuiApplication::setPalette(lightPalette());
    FakeSettingsPortal portal(FakeSettingsPortal::Version::ReadOne, 1);
    QVERIFY(portal.start(QStringLiteral("fake-portal-changes")));

    PortalColorSchemeSource source(QDBusConnection::sessionBus());
    VelmoraTheme theme(&source);
    QTRY_VERIFY_WITH_TIMEOUT(theme.isDark(), 5000);

    // Other settings are not the colour scheme: only the last signal below may change the
    // preference (signals from one sender arrive in order).
    QSignalSpy changes(&source, &ColorSchemeSource::preferenceChanged);
    portal.emitSettingChanged(QStringLiteral("org.freedesktop.appearance"),
                              QStringLiteral("accent-color"), 2);
    portal.emitSettingChanged(QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("color-scheme"), 2);
    portal.emitSettingChanged(QStringLiteral("org.freedesktop.appearance"),
                              QStringLiteral("color-scheme"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(source.preference(), OptionalPreference(Preference::NoPreference),
                              5000);
    QCOMPARE(changes.count(), 1);
    QVERIFY(!theme.isDark()); // the light palette decides

    portal.emitSettingChanged(QStringLiteral("org.freedesktop.appearance"),
                              QStringLiteral("color-scheme"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(source.preference(), OptionalPreference(Preference::PreferLight),
                              5000);
    QGuiApplication::setPalette(darkPalette());
    QVERIFY(!theme.isDark());

    portal.emitSettingChanged(QStringLiteral("org.freedesktop.appearance"),
                              QStringLiteral("color-scheme"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(theme.isDark(), 5000);
}

#else
void TestAppearance::readsPortal_data() {}
void TestAppearance::readsPortal()
{
    QSKIP("built without QtDBus");
}
void TestAppearance::followsPortalSettingChanged()
{
    QSKIP("built without QtDBus");
}
#endif
