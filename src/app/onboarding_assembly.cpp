/*
 * Owns the permissions walkthrough controller and a replaceable Flow State controller, and keeps
 * both in step with the main window. Each time the main window switches to the Flow State screen,
 * a fresh Flow State controller replaces the old one and is announced through flowStateRenewed.
 * Dismissing or completing it closes that screen. Completing the permissions walkthrough marks
 * permissions setup as done on the main window.
 */
#include "onboarding_assembly.h"

#include "core_services.h"
#include "main_window_controller.h"
#include "platform_adapters.h"

using namespace Qt::StringLiterals;

namespace velmora {

OnboardingAssembly::OnboardingAssembly(CoreServices &core, PlatformAdapters &platform,
                                       MainWindowController &mainWindow)
    : permissions(core.permissions, *core.settings), m_core(core), m_platform(platform),
      m_mainWindow(mainWindow)
{
    // Made once here so that publish has a controller to hand out before any screen change
    // happens.
    renewFlowState();
    // Connected before the views load, so the new controller is in place before the window
    // builds the screen.
    connect(&mainWindow, &MainWindowController::screenChanged, this, [this] {
        if (m_mainWindow.screen() == MainWindowController::Screen::FlowState)
            renewFlowState();
    });
    connect(&permissions, &PermissionsController::isCompleteChanged, this, [this] {
        if (permissions.isComplete())
            m_mainWindow.setPermissionsSetupDone(true);
    });
}

OnboardingAssembly::~OnboardingAssembly() = default;

void OnboardingAssembly::publish(QVariantMap &views)
{
    views.insert(u"permissions"_s, QVariant::fromValue<QObject *>(&permissions));
    views.insert(u"flowState"_s, QVariant::fromValue<QObject *>(m_flowState.get()));
}

void OnboardingAssembly::renewFlowState()
{
    if (m_flowState)
        m_flowState.release()->deleteLater(); // its view may still hold it this turn
    m_flowState =
        std::make_unique<FlowStateController>(m_core.api, *m_platform.desktop, *m_core.settings);
    connect(m_flowState.get(), &FlowStateController::dismissed, &m_mainWindow,
            &MainWindowController::closeFlowState);
    connect(m_flowState.get(), &FlowStateController::completed, &m_mainWindow,
            &MainWindowController::closeFlowState);
    // Views published earlier still hold the old pointer, so listeners must take the new
    // controller from this signal.
    emit flowStateRenewed(m_flowState.get());
}

} // namespace velmora
