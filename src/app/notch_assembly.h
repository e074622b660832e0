#pragma once

#include "notch/notch_panel_controller.h"
#include "notch/voice_command.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include <QQmlEngine>

namespace velmora {

struct ConversationAssembly;
struct CoreServices;
struct PlatformAdapters;
class NotchWindow;
class VoiceAssembly;

// The notch panel: its controller, wired to the hotkeys (Super+Shift+B toggles it, a recording
// expands it), and the voice command that answers in it, with the chat's tool runner. The panel
// is made and shown compact when the main window first shows.
class NotchAssembly : public QObject
{
    Q_OBJECT

public:
    NotchAssembly(CoreServices &core, ConversationAssembly &conversation, VoiceAssembly &voice,
                  PlatformAdapters &platform, std::function<void()> showMainWindow);
    ~NotchAssembly() override;

    // The engine the panel's view is made with (the main window's).
    void setEngine(QQmlEngine *engine) { m_engine = engine; }
    // The main window shows: the panel is configured (made the first time) and the voice
    // command reports to the application state.
    void mainWindowShown();

    NotchPanelController &controller() { return *m_controller; }
    VoiceCommand &command() { return *m_command; }
    // The panel's window, once made.
    NotchWindow *window() const { return m_window; }

private:
    std::unique_ptr<NotchSurface> makeWindow();

    VoiceService &m_voice;
    ConversationAssembly &m_conversation;
    CoreServices &m_core;
    PlatformAdapters &m_platform;
    QPointer<QQmlEngine> m_engine;
    NotchWindow *m_window = nullptr;
    std::unique_ptr<NotchPanelController> m_controller;
    std::unique_ptr<VoiceCommand> m_command;
};

} // namespace velmora
