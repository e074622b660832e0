#include "platform/desktop/wtype_paste_keys.h"

#include <variant>

using namespace Qt::StringLiterals;

namespace velmora {

WtypePasteKeys::WtypePasteKeys(QString program, std::chrono::milliseconds timeout)
    : m_program(std::move(program)), m_timeout(timeout)
{
}

std::optional<QStringList> WtypePasteKeys::argumentsFor(const QString &chord)
{
    const QStringList parts = chord.split(u'+');
    QStringList modifiers;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString name = parts[i].trimmed().toLower();
        if (name == u"ctrl" || name == u"control")
            modifiers << u"ctrl"_s;
        else if (name == u"shift")
            modifiers << u"shift"_s;
        else
            return std::nullopt;
    }
    const QString key = parts.last().trimmed().toLower();
    QString keyName;
    if (key == u"v")
        keyName = u"v"_s; // lower case: a held Shift is a modifier of the chord, not a capital
    else if (key == u"insert")
        keyName = u"Insert"_s;
    else
        return std::nullopt;

    QStringList arguments;
    for (const QString &modifier : modifiers)
        arguments << u"-M"_s << modifier;
    arguments << u"-k"_s << keyName;
    for (qsizetype i = modifiers.size() - 1; i >= 0; --i)
        arguments << u"-m"_s << modifiers[i];
    return arguments;
}

QCoro::Task<QString> WtypePasteKeys::focusedWindowClass()
{
    co_return QString();
}

QCoro::Task<std::expected<void, QString>> WtypePasteKeys::sendChord(QString chord)
{
    const auto arguments = argumentsFor(chord);
    if (!arguments)
        co_return std::unexpected(u"Unknown paste keys: "_s + chord);
    ProcessRequest request;
    request.program = m_program;
    request.arguments = *arguments;
    request.timeout = m_timeout;
    request.outputLimit = 4096;
    auto run = m_launcher.run(std::move(request));
    const ProcessOutcome outcome = co_await std::move(run);
    if (const auto *failed = std::get_if<ProcessLaunchFailure>(&outcome))
        co_return std::unexpected(u"The virtual keyboard (wtype) could not be started: "_s +
                                  failed->description);
    if (std::holds_alternative<ProcessTimedOut>(outcome))
        co_return std::unexpected(u"The virtual keyboard (wtype) did not finish the paste keys"_s);
    const auto &ended = std::get<ProcessExit>(outcome);
    if (ended.exitCode != 0) {
        const QString said = QString::fromLocal8Bit(ended.standardError).trimmed();
        co_return std::unexpected(u"The virtual keyboard (wtype) did not send the paste keys"_s +
                                  (said.isEmpty() ? QString() : u": "_s + said));
    }
    co_return {};
}

} // namespace velmora
