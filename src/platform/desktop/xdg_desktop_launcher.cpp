#include "platform/desktop/xdg_desktop_launcher.h"

#include "platform/desktop/process_launcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

namespace velmora {

namespace {

// Resolves the escapes of a desktop entry string value: \s \n \t \r \\.
QString unescapeValue(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        case '\\':
            out += u'\\';
            break;
        default:
            out += c;
            out += next;
            break;
        }
    }
    return out;
}

bool isFieldCode(QChar c)
{
    return QStringView(u"fFuUdDnNickvm").contains(c);
}

} // namespace

std::optional<DesktopEntry> readDesktopEntry(const QString &filePath, const QString &id)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    DesktopEntry entry;
    entry.id = id;
    bool inGroup = false;
    bool sawGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inGroup = line == u"[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = line.first(equals).trimmed();
        const QString value = unescapeValue(QStringView(line).sliced(equals + 1).trimmed());
        if (key == u"Name")
            entry.name = value;
        else if (key == u"Exec")
            entry.exec = value;
        else if (key == u"Path")
            entry.workingDirectory = value;
        else if (key == u"Hidden")
            entry.hidden = value == u"true";
        else if (key == u"Type")
            entry.isApplication = value == u"Application";
    }
    if (!sawGroup)
        return std::nullopt;
    return entry;
}

std::optional<QStringList> splitDesktopExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool onlyFieldCodes = true; // the argument so far came from field codes alone
    bool hadFieldCode = false;
    auto finish = [&] {
        if (inArgument && !(hadFieldCode && onlyFieldCodes && current.isEmpty()))
            arguments.append(current);
        current.clear();
        inArgument = false;
        onlyFieldCodes = true;
        hadFieldCode = false;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == u' ' || c == u'\t' || c == u'\n') {
            finish();
        } else if (c == u'"') {
            inArgument = true;
            onlyFieldCodes = false;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                const QChar q = exec[i];
                if (q == u'"') {
                    closed = true;
                    break;
                }
                if (q == u'\\' && i + 1 < exec.size() &&
                    QStringView(u"\"`$\\").contains(exec[i + 1])) {
                    current += exec[++i];
                } else if (q == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
                    current += u'%';
                    ++i;
                } else {
                    current += q;
                }
            }
            if (!closed)
                return std::nullopt;
        } else if (c == u'%' && i + 1 < exec.size()) {
            inArgument = true;
            const QChar code = exec[++i];
            if (code == u'%') {
                current += u'%';
                onlyFieldCodes = false;
            } else if (isFieldCode(code)) {
                hadFieldCode = true;
            } else {
                current += c;
                current += code;
                onlyFieldCodes = false;
            }
        } else {
            inArgument = true;
            onlyFieldCodes = false;
            current += c;
        }
    }
    finish();
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return std::nullopt;
    return arguments;
}

XdgDesktopLauncher::XdgDesktopLauncher(ProcessLauncher &processes, QStringList applicationFolders)
    : m_processes(processes), m_applicationFolders(std::move(applicationFolders))
{
}

QStringList XdgDesktopLauncher::defaultApplicationFolders()
{
    // The user's folder (~/.local/share/applications) comes first, then the XDG data dirs.
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

void XdgDesktopLauncher::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

std::optional<DesktopEntry> XdgDesktopLauncher::findApplication(const QString &name) const
{
    if (name.isEmpty())
        return std::nullopt;
    const QString wantedId = name.endsWith(u".desktop") ? name : name + QStringLiteral(".desktop");
    std::optional<DesktopEntry> byName;
    QSet<QString> seenIds;
    for (const QString &folder : m_applicationFolders) {
        const QDir root(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString id = root.relativeFilePath(path).replace(u'/', u'-');
            // An id found in an earlier folder shadows the same id further down.
            if (seenIds.contains(id))
                continue;
            seenIds.insert(id);
            if (id != wantedId && byName)
                continue;
            auto entry = readDesktopEntry(path, id);
            if (!entry || entry->hidden || !entry->isApplication || entry->exec.isEmpty())
                continue;
            if (id == wantedId)
                return entry;
            if (entry->name == name)
                byName = std::move(entry);
        }
    }
    return byName;
}

bool XdgDesktopLauncher::openApplication(const QString &name)
{
    const auto entry = findApplication(name);
    if (!entry)
        return false;
    const auto argv = splitDesktopExec(entry->exec);
    if (!argv)
        return false;
    // The launch is not awaited and its failure is not reported, like a desktop's own launcher.
    (void)m_processes.startDetached(argv->first(), argv->mid(1), entry->workingDirectory);
    return true;
}

} // namespace velmora
