/*
 * Plays a scripted deep-research run over a TurnChannel and replies to the user's numbered
 * answers, while tracking each user's run. runResearch sends a fixed series of JSON events with
 * pauses between them, varied only by which provider ids are connected. It then streams the
 * briefing and the first question. runFlowAnswer picks its reply from the answer number, which
 * matches the 1-based count addAnswer returns. FlowStates keeps per-user run number, answer count
 * and completion under one mutex; start and complete notify a condition variable so a thread
 * blocked in waitForCompletion sees the change.
 */
#include "flow_state.h"

#include <QJsonObject>

namespace devserver {

namespace {

// Builds one "research_event" object whose "researchType" names the event kind, then copies each
// field pair onto it; a later pair with the same key overwrites an earlier one, and a field named
// "type" would replace the event type.
QJsonObject research(const char *researchType,
                     std::initializer_list<std::pair<const char *, QString>> fields)
{
    QJsonObject e{{"type", "research_event"}, {"researchType", researchType}};
    for (const auto &[key, value] : fields)
        e[QLatin1String(key)] = value;
    return e;
}

} // namespace

void runResearch(TurnChannel &ch, const FlowInput &in)
{
    // Each flag only changes wording or adds events; the run has the same shape with no
    // connections at all.
    const bool mail = in.connected.contains(QStringLiteral("gmail"));
    const bool calendar = in.connected.contains(QStringLiteral("googlecalendar"));
    const bool slack = in.connected.contains(QStringLiteral("slack"));
    // Counts every connected id, including ids none of the flags test.
    const int accounts = int(in.connected.size());

    ch.send(QJsonObject{{"type", "tool_status"},
                        {"tool", "deep_research"},
                        {"status", "Starting the research agents..."}});
    ch.pause(500);
    // Plural suffix from the count: 1 gives "account", while 0 or 3 give "accounts".
    ch.send(research("status",
                     {{"message", QStringLiteral("Reading %1 connected account%2")
                                      .arg(accounts)
                                      .arg(accounts == 1 ? QString() : QStringLiteral("s"))}}));
    ch.pause(400);
    ch.send(research("agent_spawn", {{"agent", "inbox-agent"},
                                     {"topic", mail ? "Mapping who you e-mail most"
                                                    : "Looking for your e-mail patterns"}}));
    ch.pause(300);
    ch.send(research("agent_spawn", {{"agent", "calendar-agent"},
                                     {"topic", calendar ? "Studying your meeting rhythm"
                                                        : "Looking for your schedule"}}));
    ch.pause(500);
    ch.send(research("discovery",
                     {{"agent", "inbox-agent"},
                      {"preview", "Most of your threads are with Maya Chen and Sam Okafor"}}));
    ch.pause(400);
    ch.send(research("discovery", {{"agent", "calendar-agent"},
                                   {"preview", "A stand-up at 09:30 every weekday"}}));
    ch.pause(400);
    ch.send(research("investigation",
                     {{"agent", "insight-agent"},
                      {"question", "Why are Tuesday and Thursday afternoons always free?"}}));
    ch.pause(500);
    // Phase numbers go 1 then 2, and the slack events below are sent inside phase 1 ("analysis").
    ch.send(QJsonObject{{"type", "phase_advance"}, {"phase", 1}, {"phaseName", "analysis"}});
    // Only with a connected slack id are a third agent spawn and its discovery sent; otherwise the
    // run goes straight to the insight.
    if (slack) {
        ch.pause(300);
        ch.send(research("agent_spawn",
                         {{"agent", "slack-agent"}, {"topic", "Reading how your team talks"}}));
        ch.pause(400);
        ch.send(research("discovery", {{"agent", "slack-agent"},
                                       {"preview", "You answer in #backend within minutes"}}));
    }
    ch.pause(500);
    ch.send(research("insight", {{"message", "You protect two afternoons a week for deep work"}}));
    ch.pause(400);
    ch.send(research("status", {{"status", "Writing your briefing..."}}));
    ch.pause(400);
    // The "Research complete" status and the phase-2 advance go out back to back, with no pause
    // between them.
    ch.send(QJsonObject{
        {"type", "tool_status"}, {"tool", "deep_research"}, {"status", "Research complete"}});
    ch.send(QJsonObject{{"type", "phase_advance"}, {"phase", 2}, {"phaseName", "briefing"}});
    ch.pause(500);

    // With an empty user name the greeting ends at "you" and no stray comma is added.
    const QString name = in.userName.isEmpty() ? QString() : ", " + in.userName;
    streamText(ch,
               "Here's what I learned about you" + name +
                   ".\n\nYou work closely with **Maya Chen** and **Sam Okafor**: most of your "
                   "e-mail threads are with them. Your days start with a stand-up at 09:30, and "
                   "you keep Tuesday and Thursday afternoons free for deep work.\n\n"
                   "```action\n{\"type\":\"save_memory\",\"key\":\"work_rhythm\",\"value\":"
                   "\"Deep work on Tuesday and Thursday afternoons\"}\n```\n\n"
                   "Two questions so I get the rest right.\n\n**1. Which project do you most want "
                   "my help with this month?**",
               25);
    // "done" closes the turn only after the whole briefing text has been streamed.
    ch.send(QJsonObject{{"type", "done"}});
}

// The FlowInput is unnamed because no reply here depends on it.
void runFlowAnswer(TurnChannel &ch, const FlowInput &, const QString &answer, int answerNumber)
{
    // simplified() collapses inner whitespace and line breaks so the quoted answer sits on one
    // line; past 80 characters it is cut and marked, e.g. a 100-character answer becomes 80
    // characters plus "..." (83).
    QString quotedAnswer = answer.simplified();
    if (quotedAnswer.size() > 80)
        quotedAnswer = quotedAnswer.left(80) + "...";
    ch.pause(300);
    // Answer 1 is tested before kFlowQuestions, so answer 1 always gets this reply.
    if (answerNumber == 1) {
        streamText(ch,
                   "Got it: **" + quotedAnswer +
                       "** goes to the top of my list.\n\n"
                       "```action\n{\"type\":\"save_memory\",\"key\":\"focus_project\"}\n```\n\n"
                       "**2. How should I report back to you: short summaries, or detailed "
                       "write-ups?**",
                   25);
        // The saved value is the shortened quote, not the raw answer.
        ch.send(QJsonObject{
            {"type", "memory_saved"}, {"key", "focus_project"}, {"value", quotedAnswer}});
        ch.send(QJsonObject{{"type", "done"}});
        return;
    }
    // Only the answer numbered kFlowQuestions sends "flow_complete"; any other number, such as 0
    // or 3, falls through to the already-complete message.
    if (answerNumber == kFlowQuestions) {
        streamText(ch,
                   "Perfect, I'll keep that in mind (\"" + quotedAnswer +
                       "\").\n\n"
                       "```action\n{\"type\":\"save_directive\",\"key\":\"report_style\"}\n```\n\n"
                       "That's everything I need. I know who you are, how you work, and what you "
                       "need. Let's get to it.",
                   25);
        ch.send(QJsonObject{
            {"type", "directive_saved"}, {"directive", "report_style"}, {"value", quotedAnswer}});
        ch.send(QJsonObject{{"type", "flow_complete"}});
        ch.send(QJsonObject{{"type", "done"}});
        return;
    }
    // Later answers change no state and only restate that the flow has ended.
    streamText(ch,
               QStringLiteral("Flow State is already complete. You can close this screen and "
                              "start using Velmora."),
               25);
    ch.send(QJsonObject{{"type", "done"}});
}

std::uint64_t FlowStates::start(const std::string &userId)
{
    std::uint64_t run;
    {
        std::lock_guard lock(m_mutex);
        // Run numbers come from one counter shared by all users and start at 1, so a run number is
        // never reused and never equals the 0 in a default Progress.
        run = m_nextRun++;
        // Replacing the entry resets the answer count and completion, so answers from an older run
        // no longer count.
        m_users[userId] = Progress{run, 0, false};
    }
    // Notified after the lock is released; a waiter on the older run wakes, sees a different run
    // number and returns false.
    m_cv.notify_all(); // an older run's wait ends
    return run;
}

int FlowStates::addAnswer(const std::string &userId)
{
    std::lock_guard lock(m_mutex);
    // operator[] creates an entry for an unknown user, whose run is 0, and counts the answer
    // there.
    return ++m_users[userId].answers;
}

void FlowStates::complete(const std::string &userId)
{
    {
        std::lock_guard lock(m_mutex);
        // Marks whatever run the user has now; it does not check which run the caller meant.
        m_users[userId].complete = true;
    }
    m_cv.notify_all();
}

bool FlowStates::waitForCompletion(const std::string &userId, std::uint64_t run,
                                   std::chrono::milliseconds timeout, const std::atomic<bool> &stop)
{
    std::unique_lock lock(m_mutex);
    bool complete = false;
    // The predicate is evaluated under the lock on every wake and at the timeout, so `complete`
    // holds the state as last checked.
    m_cv.wait_for(lock, timeout, [&] {
        // For an unknown user operator[] inserts a default entry with run 0; since real runs start
        // at 1, the wait ends at once with false.
        const auto &p = m_users[userId];
        complete = p.run == run && p.complete;
        // Stops waiting on completion, on a newer run replacing this one, or on `stop`; only the
        // first of these returns true.
        return complete || p.run != run || stop.load();
    });
    return complete;
}

void FlowStates::wakeAll()
{
    {
        // Taking and releasing the lock before notifying means a waiter that already checked
        // `stop` under the lock is blocked by now and receives the notification rather than
        // missing it.
        std::lock_guard lock(m_mutex);
    }
    m_cv.notify_all();
}

} // namespace devserver
