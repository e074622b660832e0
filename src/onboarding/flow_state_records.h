#pragma once

#include "backend/flow_state_event.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

// The records of the Flow State onboarding: the integration rows of its setup phase, the
// research feed and the chat messages. The event of its two streams is a backend record.
namespace velmora::flowstate {

// One account the onboarding asks the user to connect.
struct SetupIntegration
{
    QString id;
    QString appId; // provider id used in the integration requests
    QString name;
    QString description;
    QString icon; // symbol name
    bool isConnected = false;
    bool isRequired = false; // display only: the start rule is fixed (Gmail and Calendar)
};

// The three rows the setup phase starts with, in order.
std::vector<SetupIntegration> initialIntegrations();

struct ResearchEvent
{
    enum class Kind { AgentSpawn, Discovery, Investigation, Insight, Status, Error };

    QString id; // a new UUID per event
    Kind kind = Kind::Status;
    QString text;
    std::optional<QString> agent;
    QDateTime timestamp;
    bool isHighlight = false;

    static ResearchEvent make(Kind kind, QString text, std::optional<QString> agent = std::nullopt,
                              bool isHighlight = false);
    // "now" under 5 seconds, then whole seconds ("12s"), then whole minutes ("3m").
    QString timeAgo(const QDateTime &now) const;
};

QString kindName(ResearchEvent::Kind kind); // "agentSpawn", "discovery", ...

struct FlowMessage
{
    enum class Kind {
        User,
        Agent,
        IntegrationPrompt,
        PhaseAdvance,
        MemorySaved,
        DirectiveSaved,
        ToolStatus,
        FlowComplete
    };

    QString id; // a new UUID per message
    Kind kind = Kind::Agent;
    QString content;
    QDateTime timestamp;
    bool isStreaming = false;
    std::optional<QMap<QString, QString>> metadata;

    static FlowMessage make(Kind kind, QString content, bool streaming = false);
};

QString kindName(FlowMessage::Kind kind); // "user", "agent", ..., "flowComplete"

// Removes the agent's machine-readable action blocks from displayed text: every complete
// "```action" fence, and a trailing one whose closing fence has not arrived yet; then trims
// blanks and line breaks at both ends.
QString stripActionBlocks(const QString &text);

// Minutes and two-digit seconds: 75 gives "1:15".
QString elapsedText(qint64 seconds);

// "1 account connected", "3 accounts connected".
QString connectedAccountsText(int count);

} // namespace velmora::flowstate
