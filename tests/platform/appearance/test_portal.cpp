// The settings portal adapter against a fake portal on the test session bus.
#include "platform/appearance/color_scheme_source.h"
#include "test_classes.h"
#include "theme/velmora_theme.h"

#ifdef VELMORA_HAVE_DBUS
#include "fake_portal.h"
#include "platform/appearance/portal_color_scheme_source.h"
#endif

#include "test_palettes.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using velmora::ColorSchemeSource;
using velmora::VelmoraTheme;
using namespace velmora::testing;
using Preference = ColorSchemeSource::Preference;
using OptionalPreference = std::optional<Preference>;

Q_DECLARE_METATYPE(OptionalPreference)

namespace {

#ifdef VELMORA_HAVE_DBUS
using velmora::PortalColorSchemeSource;

bool sessionBusAvailable()
{
    return QDBusConnection::sessionBus().isConnected();
}
#endif

} // namespace

void PortalTest::initTestCase()
{
    m_originalPalette = QGuiApplication::palette();
}

void PortalTest::cleanup()
{
    QGuiApplication::setPalette(m_originalPalette);
}

#ifdef VELMORA_HAVE_DBUS
void PortalTest::readsPortal_data()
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

void PortalTest::readsPortal()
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

void PortalTest::followsPortalSettingChanged()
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
void PortalTest::readsPortal_data() {}
void PortalTest::readsPortal()
{
    QSKIP("built without QtDBus");
}
void PortalTest::followsPortalSettingChanged()
{
    QSKIP("built without QtDBus");
}
#endif
