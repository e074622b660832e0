#pragma once

#include "app_options.h"
#include "platform_adapters.h"
#include "voice/hotkey_monitor.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace velmora {

struct ConversationAssembly;
struct CoreServices;
class NotchAssembly;
class OnboardingAssembly;
struct ShellAssembly;
class TrayPresenter;
class VoiceAssembly;
class MeetingsAssembly;
class MemoryAssembly;
struct IntegrationsAssembly;

// The composition root: builds the shared services once on the platform's adapters, then each
// subsystem's part in dependency order, hands them to the views, and owns the main window and
// the tray. A subsystem adds its assembly here and its properties to the main window.
class VelmoraApp : public QObject
{
    Q_OBJECT

public:
    using Options = AppOptions;

    VelmoraApp(Options options, PlatformAdapters platform, QObject *parent = nullptr);
    ~VelmoraApp() override;

    // Reads the stored tokens, then builds the services and shows the main window. Answers
    // false when the views could not be loaded (the reason is logged).
    QCoro::Task<bool> start();
    // Brings the main window forward (tray panel rows, a second launch, the notch panel).
    void showMainWindow();
    // "New Conversation" from outside the window (the desktop entry's action): forgets the
    // current session, empties the conversation and brings the main window forward.
    void newConversation();
    // `velmora --dictation ...` / `--voice-command ...` from a later launch: drives the hold
    // as its keys would. Nothing before the services are built.
    void holdCommand(HotkeyMonitor::Hold hold, HotkeyMonitor::HoldCommand command);
    QQuickWindow *mainWindow() const;
    // The notch panel, once the services are built (tests).
    NotchAssembly *notch() const { return m_notch.get(); }
    // What the QML engine warned about so far (binding errors and the like).
    const QStringList &qmlWarnings() const { return m_qmlWarnings; }

private:
    void assembleSubsystems();
    bool loadViews();
    void showTray();

    Options m_options;
    PlatformAdapters m_platform;
    std::unique_ptr<CoreServices> m_core;
    std::unique_ptr<ConversationAssembly> m_conversation;
    std::unique_ptr<ShellAssembly> m_shell;
    std::unique_ptr<OnboardingAssembly> m_onboarding;
    std::unique_ptr<VoiceAssembly> m_voice;
    std::unique_ptr<NotchAssembly> m_notch;
    std::unique_ptr<MeetingsAssembly> m_meetings;
    std::unique_ptr<MemoryAssembly> m_memory;
    std::unique_ptr<IntegrationsAssembly> m_integrations;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<TrayPresenter> m_tray;
    QPointer<QQuickWindow> m_window;
    QStringList m_qmlWarnings;
};

} // namespace velmora
