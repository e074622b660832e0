#pragma once

#include "onboarding/flow_state_controller.h"
#include "onboarding/permissions_controller.h"

#include <QObject>
#include <QVariantMap>

#include <memory>

namespace velmora {

class MainWindowController;
struct CoreServices;
struct PlatformAdapters;

// The first-run screens: the permissions walkthrough and Flow State. Each showing of Flow State
// starts from its first phase with a controller of its own.
class OnboardingAssembly : public QObject
{
    Q_OBJECT

public:
    OnboardingAssembly(CoreServices &core, PlatformAdapters &platform,
                       MainWindowController &mainWindow);
    ~OnboardingAssembly() override;

    // The main window's properties this subsystem fills.
    void publish(QVariantMap &views);

    PermissionsController permissions;
    FlowStateController *flowState() const { return m_flowState.get(); }

signals:
    // A new Flow State controller replaced the last one.
    void flowStateRenewed(velmora::FlowStateController *controller);

private:
    void renewFlowState();

    CoreServices &m_core;
    PlatformAdapters &m_platform;
    MainWindowController &m_mainWindow;
    std::unique_ptr<FlowStateController> m_flowState;
};

} // namespace velmora
