/*
 * Holds each agent action that needs approval as a card paired with a promise, and resolves that
 * promise when the person answers. approve() reads the stored policy on every call and returns
 * true at once when no approval is needed; otherwise it queues a card, signals pendingChanged and
 * suspends on the promise's future. allow() and deny() find the card by call id, remove it and
 * finish its promise, and the destructor finishes every promise still waiting with false.
 */
#include "agent_action_gate.h"

#include "backend/settings.h"

#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

bool isCommand(const QString &tool)
{
    return tool == u"run_command" || tool == u"run_local_command";
}

bool isFileChange(const QString &tool)
{
    return tool == u"edit_file" || tool == u"write_project_file";
}

// What the card shows: the exact command, the file, or the arguments as JSON.
QVariantMap cardFor(const QString &callId, const QString &tool, const QVariantMap &arguments)
{
    // A tool that is neither a command nor a file change gets the generic "action" kind, with its
    // arguments shown as compact JSON.
    QString kind = u"action"_s;
    QString title;
    QString detail;
    if (isCommand(tool)) {
        kind = u"command"_s;
        title = u"Run this command?"_s;
        detail = arguments.value(u"command"_s).toString();
    } else if (isFileChange(tool)) {
        kind = u"file"_s;
        title = tool == u"edit_file" ? u"Edit this file?"_s : u"Write this file?"_s;
        detail = arguments.value(u"path"_s).toString();
    } else {
        title = u"Allow %1?"_s.arg(tool);
        detail = QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(arguments)).toJson(QJsonDocument::Compact));
    }
    return {{u"callId"_s, callId},
            {u"tool"_s, tool},
            {u"kind"_s, kind},
            {u"title"_s, title},
            {u"detail"_s, detail}};
}

} // namespace

QString AgentActionGate::storedValue(Policy policy)
{
    switch (policy) {
    case Policy::Automatically:
        return u"automatically"_s;
    case Policy::AskForChanges:
        return u"ask_before_changes"_s;
    case Policy::AskForEverything:
        return u"ask_before_every_action"_s;
    }
    // Reached only for a value outside the enum, which is stored the same way as Automatically.
    return u"automatically"_s;
}

AgentActionGate::Policy AgentActionGate::policyFromStored(const QString &value)
{
    // Only the two asking policies are matched; any other text, including an empty or unknown
    // setting, reads as Automatically.
    for (const Policy policy : {Policy::AskForChanges, Policy::AskForEverything})
        if (value == storedValue(policy))
            return policy;
    return Policy::Automatically;
}

bool AgentActionGate::needsApproval(Policy policy, const QString &tool)
{
    switch (policy) {
    case Policy::Automatically:
        return false;
    case Policy::AskForChanges:
        return isCommand(tool) || isFileChange(tool);
    case Policy::AskForEverything:
        return true;
    }
    // A policy outside the enum asks, instead of letting the action run.
    return true;
}

AgentActionGate::AgentActionGate(Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
}

AgentActionGate::~AgentActionGate()
{
    // Nobody can answer any more: what still waits is denied.
    for (Waiting &waiting : m_waiting) {
        waiting.answer->addResult(false);
        waiting.answer->finish();
    }
}

AgentActionGate::Policy AgentActionGate::policy() const
{
    // Read afresh on each call, so a changed setting applies to the next action without
    // restarting.
    return policyFromStored(m_settings.value(QString::fromLatin1(kSetting)).toString());
}

QVariantList AgentActionGate::pending() const
{
    QVariantList cards;
    for (const Waiting &waiting : m_waiting)
        cards.append(waiting.card);
    return cards;
}

QCoro::Task<bool> AgentActionGate::approve(QString callId, QString tool, QVariantMap arguments)
{
    if (!needsApproval(policy(), tool))
        co_return true;
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> decided = answer->future();
    m_waiting.push_back({cardFor(callId, tool, arguments), answer});
    emit pendingChanged();
    const bool allowed = co_await std::move(decided);
    co_return allowed;
}

void AgentActionGate::allow(const QString &callId)
{
    answer(callId, true);
}

void AgentActionGate::deny(const QString &callId)
{
    answer(callId, false);
}

void AgentActionGate::answer(const QString &callId, bool allowed)
{
    // Matches on the card's callId; if two waiting entries share an id, only the first is
    // answered.
    const auto found = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Waiting &w) {
        return w.card.value(u"callId"_s).toString() == callId;
    });
    // An unknown or already answered call id is ignored.
    if (found == m_waiting.end())
        return;
    // The promise is copied out first because erase destroys the entry that holds it; the list and
    // its signal are updated before the result is delivered.
    const std::shared_ptr<QPromise<bool>> promise = found->answer;
    m_waiting.erase(found);
    emit pendingChanged();
    promise->addResult(allowed);
    promise->finish();
}

} // namespace velmora
