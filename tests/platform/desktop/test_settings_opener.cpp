/*
 * Data-driven Qt test of which command settingsCommand builds for a desktop name and settings
 * page. Each row gives the desktop string, the page, the executable names treated as installed,
 * and the expected program followed by its arguments. The lookup lambda maps each installed name
 * to "/bin/<name>" and any other name to an empty string, and an empty expected list means no
 * command should be returned.
 */
#include "platform/desktop/system_settings_opener.h"
#include "test_classes.h"

#include <QTest>

using namespace velmora;
using namespace Qt::StringLiterals;

// Registers SettingsPage with the meta-type system so it can be a QTest column and be read back by
// QFETCH.
Q_DECLARE_METATYPE(velmora::SettingsPage)

void SettingsOpenerTest::settingsCommands_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<SettingsPage>("page");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("command"); // empty: nothing to open

    const QStringList gnome{u"gnome-control-center"_s};
    QTest::newRow("GNOME privacy") << u"GNOME"_s << SettingsPage::Privacy << gnome
                                   << QStringList{u"/bin/gnome-control-center"_s, u"privacy"_s};
    QTest::newRow("GNOME sound") << u"GNOME"_s << SettingsPage::Sound << gnome
                                 << QStringList{u"/bin/gnome-control-center"_s, u"sound"_s};
    // The desktop value is a colon-separated list, and GNOME is still expected to match when it is
    // not the first entry.
    QTest::newRow("GNOME in a list") << u"ubuntu:GNOME"_s << SettingsPage::Sound << gnome
                                     << QStringList{u"/bin/gnome-control-center"_s, u"sound"_s};
    QTest::newRow("GNOME without its control center")
        << u"GNOME"_s << SettingsPage::Privacy << QStringList{} << QStringList{};
    // With both executables installed, the expected command uses systemsettings rather than
    // systemsettings5.
    QTest::newRow("Plasma 6 sound")
        << u"KDE"_s << SettingsPage::Sound << QStringList{u"systemsettings"_s, u"systemsettings5"_s}
        << QStringList{u"/bin/systemsettings"_s, u"kcm_pulseaudio"_s};
    QTest::newRow("Plasma 5 sound")
        << u"KDE"_s << SettingsPage::Sound << QStringList{u"systemsettings5"_s}
        << QStringList{u"/bin/systemsettings5"_s, u"kcm_pulseaudio"_s};
    QTest::newRow("Plasma has no privacy page")
        << u"KDE"_s << SettingsPage::Privacy << QStringList{u"systemsettings"_s} << QStringList{};
    QTest::newRow("other desktops") << u"XFCE"_s << SettingsPage::Sound << gnome << QStringList{};
    QTest::newRow("no desktop named") << QString() << SettingsPage::Sound << gnome << QStringList{};
}

void SettingsOpenerTest::settingsCommands()
{
    QFETCH(QString, desktop);
    QFETCH(SettingsPage, page);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, command);

    // The lambda captures the row's installed list by reference, so each row controls which
    // lookups succeed.
    const auto found = settingsCommand(page, desktop, [&](const QString &name) {
        return installed.contains(name) ? u"/bin/"_s + name : QString();
    });
    // Joins the program and its arguments into one list, so an empty result matches a row whose
    // expected command is empty.
    QCOMPARE(found ? QStringList{found->program} + found->arguments : QStringList{}, command);
}
