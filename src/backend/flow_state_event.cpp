/*
 * Decodes one JSON event of a Flow State stream into a FlowSSEEvent and maps its `type` and
 * `researchType` strings to enum values. decode reads every member through one FieldReader, taking
 * the string members from kFlowTextFields, and derives both kinds only after the whole read has
 * succeeded. setType and setResearchType keep the kinds in step for events built by hand.
 * decodeFlowEventLine passes a raw line to decodeDataLineWithDocument for this type.
 */
#include "flow_state_event.h"

#include "json_reader.h"
#include "sse_event.h"

#include <utility>

namespace velmora::flowstate {

using namespace Qt::StringLiterals;

// A linear scan with exact, case-sensitive matching: "done" gives Done, while "Done" or an
// unlisted name gives Unknown.
FlowSSEEvent::Kind FlowSSEEvent::kindOf(QStringView type)
{
    static constexpr std::pair<QLatin1StringView, Kind> kinds[] = {
        {QLatin1StringView("text"), Kind::Text},
        {QLatin1StringView("research_event"), Kind::ResearchEvent},
        {QLatin1StringView("tool_status"), Kind::ToolStatus},
        {QLatin1StringView("phase_advance"), Kind::PhaseAdvance},
        {QLatin1StringView("memory_saved"), Kind::MemorySaved},
        {QLatin1StringView("directive_saved"), Kind::DirectiveSaved},
        {QLatin1StringView("flow_complete"), Kind::FlowComplete},
        {QLatin1StringView("done"), Kind::Done},
        {QLatin1StringView("error"), Kind::Error},
    };
    for (const auto &[name, kind] : kinds)
        if (type == name)
            return kind;
    return Kind::Unknown;
}

FlowSSEEvent::ResearchKind FlowSSEEvent::researchKindOf(const std::optional<QString> &researchType)
{
    static constexpr std::pair<QLatin1StringView, ResearchKind> kinds[] = {
        {QLatin1StringView("agent_spawn"), ResearchKind::AgentSpawn},
        {QLatin1StringView("discovery"), ResearchKind::Discovery},
        {QLatin1StringView("investigation"), ResearchKind::Investigation},
        {QLatin1StringView("insight"), ResearchKind::Insight},
        {QLatin1StringView("status"), ResearchKind::Status},
    };
    // A missing researchType gives Unknown, the same as a name not in the table.
    if (researchType)
        for (const auto &[name, kind] : kinds)
            if (*researchType == name)
                return kind;
    return ResearchKind::Unknown;
}

void FlowSSEEvent::setType(QString value)
{
    type = std::move(value);
    kind = kindOf(type);
}

void FlowSSEEvent::setResearchType(std::optional<QString> value)
{
    researchType = std::move(value);
    researchKind = researchKindOf(researchType);
}

bool decode(const QJsonValue &v, FlowSSEEvent &out, QString &error)
{
    json::FieldReader r(v, "FlowSSEEvent");
    out.type = r.requiredString("type"_L1);
    // Each entry writes through its member pointer, so the JSON key "kind" lands in kindText; a
    // non-string value under any key makes the whole event fail.
    for (const FlowTextField &field : kFlowTextFields)
        out.*field.member = r.optionalString(field.key);
    // The phase must be an integral number: 2 or 2.0 is read, while 2.5 or "2" fails the event.
    out.phase = r.optionalInt("phase"_L1);
    // On failure, `out` keeps the members read before the first error, and its kinds are left
    // unchanged.
    if (!r.ok()) {
        error = r.error();
        return false;
    }
    out.kind = FlowSSEEvent::kindOf(out.type);
    // This is derived whatever the type is, so any event that carries researchType gets a
    // researchKind.
    out.researchKind = FlowSSEEvent::researchKindOf(out.researchType);
    return true;
}

std::optional<FlowSSEEvent> decodeFlowEventLine(QByteArrayView line)
{
    return decodeDataLineWithDocument<FlowSSEEvent>(line);
}

} // namespace velmora::flowstate
