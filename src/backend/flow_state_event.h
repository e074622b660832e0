#pragma once

#include <QByteArrayView>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace velmora::flowstate {

// The JSON object of one "data: " line of either Flow State stream (the deep research and the
// replies to the user's answers). Only `type` is required; every other member may be missing
// or null, and a member of the wrong type makes the line unreadable. The decoder reads `type`
// once into `kind`, and a research event's `researchType` into `researchKind`.
struct FlowSSEEvent
{
    enum class Kind {
        ToolStatus,
        ResearchEvent,
        PhaseAdvance,
        Text,
        MemorySaved,
        DirectiveSaved,
        FlowComplete,
        Done,
        Error,
        Unknown, // any other type: ignored
    };
    enum class ResearchKind { AgentSpawn, Discovery, Investigation, Insight, Status, Unknown };

    Kind kind = Kind::Unknown;
    ResearchKind researchKind = ResearchKind::Unknown;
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
    std::optional<QString> kindText; // the JSON member "kind"
    std::optional<QString> tool;
    std::optional<QString> status;
    std::optional<QString> researchType;
    std::optional<QString> agent;
    std::optional<QString> parent;
    std::optional<QString> topic;
    std::optional<QString> preview;
    std::optional<QString> question;

    static Kind kindOf(QStringView type);
    static ResearchKind researchKindOf(const std::optional<QString> &researchType);
    // Set `type` or `researchType` together with the kind they name.
    void setType(QString value);
    void setResearchType(std::optional<QString> value);

    bool operator==(const FlowSSEEvent &) const = default;
};

// The string members by JSON key: the one list the decoder reads, so a new string member is
// declared above and named here, nowhere else.
struct FlowTextField
{
    QLatin1StringView key;
    std::optional<QString> FlowSSEEvent::*member;
};
inline constexpr FlowTextField kFlowTextFields[] = {
    {QLatin1StringView("text"), &FlowSSEEvent::text},
    {QLatin1StringView("error"), &FlowSSEEvent::error},
    {QLatin1StringView("app"), &FlowSSEEvent::app},
    {QLatin1StringView("message"), &FlowSSEEvent::message},
    {QLatin1StringView("phaseName"), &FlowSSEEvent::phaseName},
    {QLatin1StringView("key"), &FlowSSEEvent::key},
    {QLatin1StringView("value"), &FlowSSEEvent::value},
    {QLatin1StringView("directive"), &FlowSSEEvent::directive},
    {QLatin1StringView("kind"), &FlowSSEEvent::kindText},
    {QLatin1StringView("tool"), &FlowSSEEvent::tool},
    {QLatin1StringView("status"), &FlowSSEEvent::status},
    {QLatin1StringView("researchType"), &FlowSSEEvent::researchType},
    {QLatin1StringView("agent"), &FlowSSEEvent::agent},
    {QLatin1StringView("parent"), &FlowSSEEvent::parent},
    {QLatin1StringView("topic"), &FlowSSEEvent::topic},
    {QLatin1StringView("preview"), &FlowSSEEvent::preview},
    {QLatin1StringView("question"), &FlowSSEEvent::question},
};

bool decode(const QJsonValue &v, FlowSSEEvent &out, QString &error);

// The event of one stream line: lines that do not start with "data: " and lines whose JSON is
// not a readable event give nothing.
std::optional<FlowSSEEvent> decodeFlowEventLine(QByteArrayView line);

} // namespace velmora::flowstate
