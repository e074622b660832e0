#include "autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace velmora {

AutostartEntry::AutostartEntry(QString program) : m_program(std::move(program)) {}

QString AutostartEntry::path()
{
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + u"/.config"_s;
    return config + u"/autostart/velmora.desktop"_s;
}

QString AutostartEntry::execArgument(const QString &program)
{
    // Desktop entry Exec rules: an argument with reserved characters is put in double quotes,
    // inside which `"`, `` ` ``, `$` and `\` take a backslash; a literal `%` is written `%%`.
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    QString escaped;
    bool quote = program.isEmpty();
    for (const QChar c : program) {
        if (reserved.contains(c))
            quote = true;
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        if (c == u'%')
            escaped += u'%';
        escaped += c;
    }
    // Unquoted, `escaped` is the program with `%` doubled: every character that takes a
    // backslash is reserved and forces the quotes.
    QString argument = quote ? u'"' + escaped + u'"' : escaped;
    // The key's value is a string, whose own escapes apply on top: a backslash is doubled.
    argument.replace(u"\\"_s, u"\\\\"_s);
    return argument;
}

QByteArray AutostartEntry::contents(const QString &program)
{
    // Line breaks cannot appear in a key's value; a program path holding one is refused by
    // `enable` before this is written.
    return QByteArray("[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Velmora\n"
                      "Comment=Start Velmora when you log in\n"
                      "Exec=") +
           execArgument(program).toUtf8() +
           QByteArray("\n"
                      "Terminal=false\n"
                      "X-GNOME-Autostart-enabled=true\n");
}

bool AutostartEntry::isEnabled() const
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.first(eq).trimmed();
        const QByteArray value = line.sliced(eq + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    return sawMainGroup;
}

std::expected<void, QString> AutostartEntry::enable() const
{
    if (m_program.isEmpty() || m_program.contains(u'\n') || m_program.contains(u'\r'))
        return std::unexpected(u"The program's path cannot be written to an autostart entry"_s);
    const QString target = path();
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return std::unexpected(
            u"Cannot create the folder %1"_s.arg(QFileInfo(target).absolutePath()));
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    file.write(contents(m_program));
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

std::expected<void, QString> AutostartEntry::disable() const
{
    QFile file(path());
    if (!file.exists())
        return {};
    if (!file.remove())
        return std::unexpected(file.errorString());
    return {};
}

} // namespace velmora
