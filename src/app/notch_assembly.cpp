/*
 * Builds the notch panel's controller and the voice command, and wires them into the voice service
 * and the voice assembly's hotkey signals. The controller gets a factory that makes the panel
 * window from QML, and that factory yields nothing until an engine has been set. The voice command
 * reaches the chat through a lambda that runs tool calls. Configuring both against the
 * conversation's application state and the auth service waits for mainWindowShown. Teardown
 * unhooks the voice service's command handler before the command and the controller are destroyed.
 */
#include "notch_assembly.h"

#include "backend/auth_service.h"
#include "conversation_assembly.h"
#include "core_services.h"
#include "notch/notch_window.h"
#include "platform_adapters.h"
#include "voice_assembly.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace velmora {

NotchAssembly::NotchAssembly(CoreServices &core, ConversationAssembly &conversation,
                             VoiceAssembly &voice, PlatformAdapters &platform,
                             std::function<void()> showMainWindow)
    : m_voice(voice.voice()), m_conversation(conversation), m_core(core), m_platform(platform)
{
    VoiceService &voiceService = voice.voice();
    // The window factory captures this, so the controller must not outlive the assembly; the
    // destructor resets it explicitly.
    m_controller = std::make_unique<NotchPanelController>(
        NotchPanelController::Dependencies{voiceService,
                                           *platform.clipboard,
                                           [this] { return makeWindow(); },
                                           std::move(showMainWindow),
                                           {}});

    // Only the chat pointer is captured, not the assembly, so the lambda needs just the
    // conversation's chat to stay alive.
    ChatController *chat = &conversation.chat;
    m_command = std::make_unique<VoiceCommand>(VoiceCommand::Dependencies{
        core.api,
        voiceService,
        *m_controller,
        [chat](QString callId, QString tool, QVariantMap arguments) {
            // Runs on by itself, as the chat's own tool calls do.
            chat->runToolCall(std::move(callId), std::move(tool), std::move(arguments));
        },
        {}});
    VoiceCommand *command = m_command.get();
    // The handler holds a raw pointer to the command, which is why the destructor clears the
    // handler before the command goes.
    voiceService.setCommandHandler([command](QString text, QDateTime start) {
        return command->sendToBot(std::move(text), std::move(start));
    });

    NotchPanelController *controller = m_controller.get();
    connect(&voice, &VoiceAssembly::notchToggleRequested, controller,
            &NotchPanelController::toggle);
    connect(&voice, &VoiceAssembly::notchExpandRequested, controller,
            &NotchPanelController::expand);
}

NotchAssembly::~NotchAssembly()
{
    // The voice service outlives this assembly: it must not call into the command any more.
    m_voice.setCommandHandler({});
    // The command goes before the controller, because the command was given a reference to the
    // controller.
    m_command.reset();
    m_controller.reset();
}

void NotchAssembly::mainWindowShown()
{
    m_controller->configure(&m_conversation.appState, m_core.auth.get());
    m_command->setAppState(&m_conversation.appState);
}

std::unique_ptr<NotchSurface> NotchAssembly::makeWindow()
{
    // Without an engine no window can be made, and the controller receives a null surface.
    if (!m_engine)
        return nullptr;
    QQmlComponent component(m_engine, QUrl(u"qrc:/qt/qml/Velmora/Notch/NotchPanel.qml"_s));
    QObject *made = component.createWithInitialProperties(
        {{u"controller"_s, QVariant::fromValue<QObject *>(m_controller.get())}});
    auto *window = qobject_cast<QQuickWindow *>(made);
    if (!window) {
        qWarning("[notch] The panel's view did not load: %s", qPrintable(component.errorString()));
        // Whatever was created is deleted when it is not a window; deleting a null result does
        // nothing.
        delete made;
        return nullptr;
    }
    // The window's ownership passes to the surface that goes back to the caller; m_window keeps
    // only a non-owning pointer to it.
    auto surface = std::make_unique<NotchWindow>(std::unique_ptr<QQuickWindow>(window),
                                                 m_platform.panelHints.get());
    m_window = surface.get();
    return surface;
}

} // namespace velmora
