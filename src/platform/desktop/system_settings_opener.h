#pragma once

#include "platform/desktop/settings_page_opener.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

class ProcessLauncher;

struct SettingsCommand
{
    QString program;
    QStringList arguments;
    bool operator==(const SettingsCommand &) const = default;
};

// Answers the path of an installed program, or an empty string.
using ExecutableFinder = std::function<QString(const QString &name)>;

// The command that opens `page` on the desktop named by `currentDesktop` (the value of
// XDG_CURRENT_DESKTOP, a colon-separated list such as "ubuntu:GNOME"), or nothing when that
// desktop has no such page or its settings program is not installed. GNOME: the control
// center's "privacy" and "sound" panels; KDE Plasma: the sound module of System Settings
// (Plasma has no privacy page for screen capture).
std::optional<SettingsCommand> settingsCommand(SettingsPage page, const QString &currentDesktop,
                                               const ExecutableFinder &findExecutable);

// Opens the desktop's settings pages through the process launcher.
class SystemSettingsOpener final : public SettingsPageOpener
{
public:
    // Defaults: XDG_CURRENT_DESKTOP and the programs on PATH.
    explicit SystemSettingsOpener(ProcessLauncher &processes,
                                  std::optional<QString> currentDesktop = std::nullopt,
                                  ExecutableFinder findExecutable = {});

    // Starts the settings program for `page`; false when there is none or it did not start.
    bool open(SettingsPage page);

private:
    ProcessLauncher &m_processes;
    QString m_currentDesktop;
    ExecutableFinder m_findExecutable;
};

} // namespace velmora
