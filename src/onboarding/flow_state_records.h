#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

// The records of the Flow State onboarding: the integration rows of its setup phase, the
// research feed, the chat messages, and the event carried by each line of its two streams.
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

// The JSON object of one "data: " line of either Flow State stream. Only `type` is required;
// every other member may be missing or null, and a member of the wrong type makes the line
// unreadable.
struct FlowSSEEvent
{
    QString type;
    std::optional<QString> text;
    std::optional<QString> error;
    std::optional<QString> app;
    std::optional<QString> message;
    std::optional<qint64> phase;
    std::optional<QString> phaseName;
    std::optional<QString> key;
    std::optional<QString> value;
    std::optional<QString> directive;
    std::optional<QString> kind;
    std::optional<QString> tool;
    std::optional<QString> status;
    std::optional<QString> researchType;
    std::optional<QString> agent;
    std::optional<QString> parent;
    std::optional<QString> topic;
    std::optional<QString> preview;
    std::optional<QString> question;
};

bool decode(const QJsonValue &v, FlowSSEEvent &out, QString &error);

// The event of one stream line: lines that do not start with "data: " and lines whose JSON is
// not a readable event give nothing.
std::optional<FlowSSEEvent> decodeFlowEventLine(QByteArrayView line);

// Removes the agent's machine-readable action blocks from displayed text: every complete
// "```action" fence, and a trailing one whose closing fence has not arrived yet; then trims
// blanks and line breaks at both ends.
QString stripActionBlocks(const QString &text);

// Minutes and two-digit seconds: 75 gives "1:15".
QString elapsedText(qint64 seconds);

// "1 account connected", "3 accounts connected".
QString connectedAccountsText(int count);

} // namespace velmora::flowstate
