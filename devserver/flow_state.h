// Flow State deep research: the scripted research run, its briefing and the
// replies to the user's answers, plus the per-user progress of a run.
#pragma once

#include "agent.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace devserver {

// Answers after which the flow is complete.
inline constexpr int kFlowQuestions = 2;

struct FlowInput
{
    QString userName;
    QStringList connected; // provider ids the user has connected
};

// The research stream up to and including the briefing and its "done".
void runResearch(TurnChannel &channel, const FlowInput &input);

// The reply to answer number `answerNumber` (1-based) with text `answer`. The reply to the
// last question ends with "flow_complete" and "done".
void runFlowAnswer(TurnChannel &channel, const FlowInput &input, const QString &answer,
                   int answerNumber);

class FlowStates
{
public:
    // Starts a new run for the user (answers back to 0); answers its run number.
    std::uint64_t start(const std::string &userId);
    // Counts one answer; answers its 1-based number.
    int addAnswer(const std::string &userId);
    void complete(const std::string &userId);
    // Waits until run `run` of the user completes (true), a newer run starts, `stop` is set or
    // `timeout` passes (false).
    bool waitForCompletion(const std::string &userId, std::uint64_t run,
                           std::chrono::milliseconds timeout, const std::atomic<bool> &stop);
    void wakeAll();

private:
    struct Progress
    {
        std::uint64_t run = 0;
        int answers = 0;
        bool complete = false;
    };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, Progress> m_users;
    std::uint64_t m_nextRun = 1;
};

} // namespace devserver
