#pragma once

#include <QObject>
#include <QPromise>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace velmora {

class Settings;

// Decides whether an action the agent asks for runs at once or waits for the person's
// approval, as the "Run agent actions" setting says, and holds the actions waiting for it.
// Anything that shows approval cards (the chat, the notch panel) lists `pending` and answers
// with allow() or deny(); whoever runs actions awaits approve().
class AgentActionGate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the action gate")
    // Each waiting action: {"callId", "tool", "kind" ("command", "file" or "action"),
    // "title", "detail"}; the detail is the exact command, the file's path, or the arguments.
    Q_PROPERTY(QVariantList pending READ pending NOTIFY pendingChanged)

public:
    enum class Policy { Automatically, AskForChanges, AskForEverything };
    Q_ENUM(Policy)

    static constexpr auto kSetting = "velmora_run_agent_actions";
    // The stored values, in the order of Policy.
    static QString storedValue(Policy policy);
    static Policy policyFromStored(const QString &value);
    // Whether `tool` waits for approval under `policy`: commands and file changes under
    // AskForChanges, everything under AskForEverything.
    static bool needsApproval(Policy policy, const QString &tool);

    explicit AgentActionGate(Settings &settings, QObject *parent = nullptr);
    ~AgentActionGate() override;

    Policy policy() const;
    QVariantList pending() const;

    // True when the action may run: at once when the setting lets it, otherwise once the
    // person has allowed it; false when they denied it.
    QCoro::Task<bool> approve(QString callId, QString tool, QVariantMap arguments);
    Q_INVOKABLE void allow(const QString &callId);
    Q_INVOKABLE void deny(const QString &callId);

signals:
    void pendingChanged();

private:
    struct Waiting
    {
        QVariantMap card;
        std::shared_ptr<QPromise<bool>> answer;
    };
    void answer(const QString &callId, bool allowed);

    Settings &m_settings;
    std::vector<Waiting> m_waiting;
};

} // namespace velmora
