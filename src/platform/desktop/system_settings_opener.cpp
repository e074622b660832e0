#include "platform/desktop/system_settings_opener.h"

#include "platform/desktop/process_launcher.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

namespace velmora {

using namespace Qt::StringLiterals;

std::optional<SettingsCommand> settingsCommand(SettingsPage page, const QString &currentDesktop,
                                               const ExecutableFinder &findExecutable)
{
    const QStringList desktops = currentDesktop.toUpper().split(u':', Qt::SkipEmptyParts);
    if (desktops.contains(u"GNOME"_s)) {
        const QString program = findExecutable(u"gnome-control-center"_s);
        if (program.isEmpty())
            return std::nullopt;
        return SettingsCommand{program,
                               {page == SettingsPage::Privacy ? u"privacy"_s : u"sound"_s}};
    }
    if (desktops.contains(u"KDE"_s)) {
        if (page != SettingsPage::Sound)
            return std::nullopt;
        // Plasma 6 names the program systemsettings, Plasma 5 systemsettings5.
        for (const auto &name : {u"systemsettings"_s, u"systemsettings5"_s}) {
            const QString program = findExecutable(name);
            if (!program.isEmpty())
                return SettingsCommand{program, {u"kcm_pulseaudio"_s}};
        }
    }
    return std::nullopt;
}

SystemSettingsOpener::SystemSettingsOpener(ProcessLauncher &processes,
                                           std::optional<QString> currentDesktop,
                                           ExecutableFinder findExecutable)
    : m_processes(processes),
      m_currentDesktop(currentDesktop.value_or(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))),
      m_findExecutable(findExecutable ? std::move(findExecutable) : [](const QString &name) {
          return QStandardPaths::findExecutable(name);
      })
{
}

bool SystemSettingsOpener::open(SettingsPage page)
{
    const auto command = settingsCommand(page, m_currentDesktop, m_findExecutable);
    if (!command)
        return false;
    const auto started =
        m_processes.startDetached(command->program, command->arguments, QDir::homePath());
    if (!started) {
        qWarning().noquote() << "[permissions] cannot open the settings:" << started.error();
        return false;
    }
    return true;
}

} // namespace velmora
