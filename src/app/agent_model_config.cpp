/*
 * Reads and writes the agent model's address and model name in a "name = value" file where #
 * starts a comment. read keeps the values of the two names. write checks them with problem,
 * rewrites only their lines in the existing file and replaces the file in one step.
 */
#include "agent_model_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The setting a line holds ("llm-url"), or empty for comments, blanks and anything else.
QString nameOf(const QString &line)
{
    const QString content = line.section(u'#', 0, 0);
    const qsizetype eq = content.indexOf(u'=');
    return eq < 0 ? QString() : content.left(eq).trimmed();
}

QString valueOf(const QString &line)
{
    const QString content = line.section(u'#', 0, 0);
    return content.mid(content.indexOf(u'=') + 1).trimmed();
}

} // namespace

QString AgentModelConfig::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/velmora/devserver.conf"_s;
}

AgentModelConfig AgentModelConfig::read(const QString &path)
{
    AgentModelConfig config;
    QFile file(path);
    // A missing or unreadable file leaves both values empty, which means the scripted agent.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return config;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString name = nameOf(line);
        if (name == u"llm-url")
            config.url = valueOf(line);
        else if (name == u"llm-model")
            config.model = valueOf(line);
    }
    return config;
}

std::optional<QString> AgentModelConfig::problem() const
{
    if (url.isEmpty())
        return std::nullopt; // no model: the scripted agent
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != u"http" && parsed.scheme() != u"https") || url.contains(u' ') ||
        url.contains(u'#'))
        return u"The model address must be an http or https address, such as "
               "http://127.0.0.1:11434/v1."_s;
    if (!parsed.userInfo().isEmpty())
        return u"Put the API key in its own field, not in the address."_s;
    if (model.isEmpty())
        return u"Enter the name of the model to use."_s;
    if (model.contains(u'#') || model.contains(u'\n'))
        return u"The model name cannot contain # or line breaks."_s;
    return std::nullopt;
}

std::optional<QString> AgentModelConfig::write(const QString &path) const
{
    if (const auto why = problem())
        return why;
    QStringList lines;
    {
        QFile file(path);
        if (file.exists() && !file.open(QIODevice::ReadOnly | QIODevice::Text))
            return u"Cannot read %1: %2"_s.arg(path, file.errorString());
        if (file.isOpen())
            lines = QString::fromUtf8(file.readAll()).split(u'\n');
    }
    // A file ending in a line break splits into a trailing empty string. Without this trim, each
    // write would add one more blank line, and new settings would be appended after the blanks.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    // Each setting replaces its first line and drops any repeat; new ones go at the end.
    const auto put = [&lines](const QString &name, const QString &value) {
        bool placed = false;
        for (qsizetype i = 0; i < lines.size();) {
            if (nameOf(lines[i]) != name) {
                ++i;
                continue;
            }
            // Example: with "llm-url = a" on two lines, put("llm-url", "c") rewrites the first to
            // "llm-url = c" and removes the second. An empty value removes every such line.
            if (placed || value.isEmpty()) {
                lines.removeAt(i);
                continue;
            }
            lines[i] = name + u" = "_s + value;
            placed = true;
            ++i;
        }
        if (!placed && !value.isEmpty())
            lines << name + u" = "_s + value;
    };
    put(u"llm-url"_s, url);
    // With no address the model line goes too, so the file never names a model without an address.
    put(u"llm-model"_s, url.isEmpty() ? QString() : model);

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return u"Cannot create the folder of %1"_s.arg(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file whole.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return u"Cannot write %1: %2"_s.arg(path, out.errorString());
    out.write((lines.join(u'\n') + u'\n').toUtf8());
    if (!out.commit())
        return u"Cannot write %1: %2"_s.arg(path, out.errorString());
    return std::nullopt;
}

} // namespace velmora
