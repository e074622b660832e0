// The scripted agent behind POST /api/chat. It recognises a few plain requests (run a command,
// read or write a file, clipboard, screenshot, open an address or app, type text, mail and
// calendar, a self-revising draft, a simulated failure) and plays a script of chat events for
// each, calling the client's local tools through the channel.
#pragma once

#include "tool_calls.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>

namespace devserver {

// Where a turn's events go. The HTTP layer implements it over the response stream; tests use
// a fake.
class TurnChannel
{
public:
    virtual ~TurnChannel() = default;
    // Writes one event; does nothing once the client is gone.
    virtual void send(const QJsonObject &event) = 0;
    // Sleeps `ms` milliseconds, scaled by the server's pace; returns early when stopping.
    virtual void pause(int ms) = 0;
    // The client is still reading and the server is not stopping.
    virtual bool alive() const = 0;
    // Sends a "tool_call" event for `tool` with `arguments` and waits for the client's result;
    // nullopt when none came in time.
    virtual std::optional<ToolOutcome> callTool(const QString &tool,
                                                const QJsonObject &arguments) = 0;
    // Whether the user has connected the integration `provider` (a catalogue id).
    virtual bool isConnected(const std::string &provider) = 0;
    // Keeps an idle stream open (a line clients ignore) when nothing was written for a
    // while. May be called from another thread than the turn's.
    virtual void keepAlive() {}
    // Keeps a fact the agent learned in the user's memory graph; the node's id, or empty when
    // it was not kept.
    virtual std::string remember(const QString &type, const QString &name, const QString &content)
    {
        (void)type, (void)name, (void)content;
        return {};
    }
};

struct TurnInput
{
    QString message;
    QString agentName = QStringLiteral("Agent");
    QString userName; // display name or e-mail's local part; may be empty
    QString timezone; // IANA id sent by the client; may be empty
    int toolTimeoutSeconds = 60;
};

enum class IntentKind {
    Help,
    Greeting,
    Identity,
    Time,
    RunCommand,
    ReadFile,
    WriteFile,
    EditFile,
    Screenshot,
    ReadClipboard,
    CopyToClipboard,
    OpenUrl,
    OpenApp,
    TypeText,
    Mail,
    Calendar,
    Service, // another integration of the catalogue, `a` = provider id
    MeetingNotes,
    Revise,
    Fail,
};

struct Intent
{
    IntentKind kind = IntentKind::Help;
    QString a; // command, path, text, address, app name or provider id
    QString b; // content, replacement text
    QString c; // edit_file: the new text
};

Intent recognise(const QString &message);

// Plays the whole turn (everything after the "session" event) on `channel`.
void runTurn(TurnChannel &channel, const TurnInput &input);

// Streams `text` as "text" events, one word (with the blanks after it) per event.
void streamText(TurnChannel &channel, const QString &text, int wordDelayMs = 30);

} // namespace devserver
