/*
 * Builds the onboarding's plain records: the fixed starting integration rows, research events and
 * chat messages stamped with a fresh uppercase UUID and the current UTC time, the string names
 * views use for their kinds, and small display helpers for action-block stripping, elapsed time
 * and the connected-accounts line.
 */
#include "flow_state_records.h"

#include <QRegularExpression>
#include <QUuid>

namespace velmora::flowstate {

using namespace Qt::StringLiterals;

namespace {

QString newId()
{
    // Ids are uppercase hex groups joined by dashes, without braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

std::vector<SetupIntegration> initialIntegrations()
{
    // Fields follow SetupIntegration's order (id, appId, name, description, icon, isConnected,
    // isRequired); all start disconnected, Gmail and Calendar are required and Slack is not, and
    // the Calendar row's id differs from its appId.
    return {
        {u"gmail"_s, u"gmail"_s, u"Gmail"_s,
         u"Inbox, sent mail, contacts — who you talk to and what about"_s, u"envelope.fill"_s,
         false, true},
        {u"gcal"_s, u"googlecalendar"_s, u"Google Calendar"_s,
         u"Meetings, schedule patterns, who you meet with"_s, u"calendar"_s, false, true},
        {u"slack"_s, u"slack"_s, u"Slack"_s,
         u"Channels, DMs, team dynamics — how you really communicate"_s,
         u"bubble.left.and.bubble.right.fill"_s, false, false},
    };
}

ResearchEvent ResearchEvent::make(Kind kind, QString text, std::optional<QString> agent,
                                  bool isHighlight)
{
    ResearchEvent e;
    e.id = newId();
    e.kind = kind;
    e.text = std::move(text);
    e.agent = std::move(agent);
    e.timestamp = QDateTime::currentDateTimeUtc();
    e.isHighlight = isHighlight;
    return e;
}

QString ResearchEvent::timeAgo(const QDateTime &now) const
{
    // secsTo is negative when the timestamp is later than now, which also reads as "now".
    const qint64 seconds = timestamp.secsTo(now);
    if (seconds < 5)
        return u"now"_s;
    if (seconds < 60)
        return QString::number(seconds) + u's';
    // Whole minutes by integer division: 150 seconds gives "2m"; there is no larger unit, so 3600
    // gives "60m".
    return QString::number(seconds / 60) + u'm';
}

QString kindName(ResearchEvent::Kind kind)
{
    switch (kind) {
    case ResearchEvent::Kind::AgentSpawn:
        return u"agentSpawn"_s;
    case ResearchEvent::Kind::Discovery:
        return u"discovery"_s;
    case ResearchEvent::Kind::Investigation:
        return u"investigation"_s;
    case ResearchEvent::Kind::Insight:
        return u"insight"_s;
    case ResearchEvent::Kind::Status:
        return u"status"_s;
    case ResearchEvent::Kind::Error:
        return u"error"_s;
    }
    // Reached only for a value outside the enumerators, which yields an empty name.
    return {};
}

FlowMessage FlowMessage::make(Kind kind, QString content, bool streaming)
{
    FlowMessage m;
    m.id = newId();
    m.kind = kind;
    m.content = std::move(content);
    m.timestamp = QDateTime::currentDateTimeUtc();
    m.isStreaming = streaming;
    return m;
}

QString kindName(FlowMessage::Kind kind)
{
    switch (kind) {
    case FlowMessage::Kind::User:
        return u"user"_s;
    case FlowMessage::Kind::Agent:
        return u"agent"_s;
    case FlowMessage::Kind::IntegrationPrompt:
        return u"integrationPrompt"_s;
    case FlowMessage::Kind::PhaseAdvance:
        return u"phaseAdvance"_s;
    case FlowMessage::Kind::MemorySaved:
        return u"memorySaved"_s;
    case FlowMessage::Kind::DirectiveSaved:
        return u"directiveSaved"_s;
    case FlowMessage::Kind::ToolStatus:
        return u"toolStatus"_s;
    case FlowMessage::Kind::FlowComplete:
        return u"flowComplete"_s;
    }
    return {};
}

QString stripActionBlocks(const QString &text)
{
    // A fence opened by ```action, optional blanks and a line break, up to the next ```.
    static const QRegularExpression completeBlock(uR"(```action\s*\n[\s\S]*?```)"_s);
    QString out = text;
    // The lazy match ends each block at its first closing fence, so "a```action\n{}```b" becomes
    // "ab" and the text between two separate blocks is kept.
    out.remove(completeBlock);
    // A block still arriving: its opening fence has no closing fence after it yet.
    static const QString opening = u"```action"_s;
    const qsizetype last = out.lastIndexOf(opening);
    // Only an opening with no closing fence after it is cut: "Hi ```action\n{" becomes "Hi",
    // hiding a block while it is still streaming in.
    if (last >= 0 && !QStringView(out).sliced(last + opening.size()).contains(u"```"))
        out.truncate(last);
    return out.trimmed();
}

QString elapsedText(qint64 seconds)
{
    // Minutes are not capped at 59: 3600 gives "60:00".
    return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

QString connectedAccountsText(int count)
{
    // Only a count of exactly one is singular: 0 gives "0 accounts connected".
    return QString::number(count) + u" account"_s + (count == 1 ? u""_s : u"s"_s) + u" connected"_s;
}

} // namespace velmora::flowstate
