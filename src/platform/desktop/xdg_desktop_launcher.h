#pragma once

#include "platform/desktop/desktop_launcher.h"

#include <QStringList>

#include <optional>

namespace velmora {

class ProcessLauncher;

// The parts of an XDG desktop entry ("[Desktop Entry]" group) that launching needs.
struct DesktopEntry
{
    QString id;               // file name relative to its applications folder, "/" replaced by "-"
    QString name;             // the unlocalised Name
    QString exec;             // the Exec value, string escapes already resolved
    QString workingDirectory; // Path
    bool hidden = false;
    bool isApplication = false;
};

// Reads a desktop entry file; nothing when it cannot be read or has no [Desktop Entry] group.
std::optional<DesktopEntry> readDesktopEntry(const QString &filePath, const QString &id);

// Splits an Exec value into a program and its arguments the way the desktop entry format
// quotes them, without a shell, and drops the field codes (%f, %U, ...; "%%" is a percent
// sign). Nothing when the quoting is broken or nothing is left to run.
std::optional<QStringList> splitDesktopExec(const QString &exec);

// Opens addresses with the desktop's handler and applications through their desktop entries:
// first an entry whose id is the name (with or without ".desktop"), then one whose Name is,
// searching the applications folders in order (the user's own first).
class XdgDesktopLauncher final : public DesktopLauncher
{
public:
    // `applicationFolders` defaults to the XDG applications folders.
    explicit XdgDesktopLauncher(ProcessLauncher &processes,
                                QStringList applicationFolders = defaultApplicationFolders());

    static QStringList defaultApplicationFolders();

    void openUrl(const QUrl &url) override;
    bool openApplication(const QString &name) override;

    std::optional<DesktopEntry> findApplication(const QString &name) const;

private:
    ProcessLauncher &m_processes;
    QStringList m_applicationFolders;
};

} // namespace velmora
