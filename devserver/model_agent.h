// The agent behind POST /api/chat when a model is configured: the session's history and a
// system prompt go to the model, its streamed text becomes "text" events, its tool calls run
// on the user's desktop through the app ("tool_call"), and their results go back to the model
// until it answers without a tool call or the step limit is reached.
#pragma once

#include "agent.h"
#include "model_client.h"

#include <QJsonArray>

#include <string>
#include <vector>

namespace devserver {

struct HistoryMessage
{
    std::string role; // "user" or "assistant"
    std::string content;
};

// A rough token count of `text` for budgeting (about four bytes a token, as for English).
int estimateTokens(const std::string &text);

// The newest messages of `history` whose estimated tokens fit `budget`, oldest dropped
// first; the last message (the current request) is always kept. Consecutive messages of one
// role are joined, since some chat templates refuse two in a row.
QJsonArray boundedHistory(const std::vector<HistoryMessage> &history, int budget);

// The function schemas of the local tools and of the connect request, built once.
const QJsonArray &agentTools();

// The system prompt for this user and turn.
QString systemPrompt(const TurnInput &in);

// What the model sees of a tool's outcome: screenshots are described instead of sent as
// Base64 text, which would fill the model's context.
std::string toolResultForModel(const ToolOutcome &outcome);

struct ModelTurnResult
{
    bool answered = false;  // the model gave its final answer ("done" was sent)
    QJsonArray sentToModel; // the messages of the last request to the model
};

// Plays the turn (everything after the "session" event) on `channel`; `history` ends with the
// user's current message.
ModelTurnResult runModelTurn(TurnChannel &channel, const ModelClient &client, const TurnInput &in,
                             const std::vector<HistoryMessage> &history);

// Rewrites `text` with the tone's prompt through the model, within `limit`.
std::expected<std::string, ModelError> rewriteWithModel(const ModelClient &client,
                                                        const QString &tonePrompt,
                                                        const QString &text,
                                                        std::chrono::milliseconds limit);

} // namespace devserver
