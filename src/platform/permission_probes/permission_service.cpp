/*
 * Sends each permission question to the probe set for it in PermissionPorts, and maps each
 * permission to a desktop settings page. A missing probe or opener gives false, so callers see the
 * same answer as a denied permission.
 */
#include "platform/permission_probes/permission_service.h"

#include "platform/permission_probes/permission_probes.h"

namespace velmora {

PermissionService::PermissionService(PermissionPorts ports) : m_ports(ports) {}

QCoro::Task<bool> PermissionService::isGranted(Permission permission)
{
    // Each case awaits its probe only when that port is set; a case with a null port breaks out to
    // the false at the end.
    switch (permission) {
    case Permission::Microphone:
        if (m_ports.microphone) {
            auto probe = m_ports.microphone->microphoneAvailable();
            co_return co_await std::move(probe);
        }
        break;
    case Permission::ScreenCapture:
        if (m_ports.screen) {
            auto probe = m_ports.screen->screenCaptureWorks();
            co_return co_await std::move(probe);
        }
        break;
    case Permission::KeyboardAccess:
        if (m_ports.keyboard) {
            auto probe = m_ports.keyboard->keyboardAccessAvailable();
            co_return co_await std::move(probe);
        }
        break;
    }
    co_return false;
}

bool PermissionService::openSettings(SettingsPage page)
{
    return m_ports.settingsPages && m_ports.settingsPages->open(page);
}

SettingsPage PermissionService::settingsPageFor(Permission permission)
{
    return permission == Permission::Microphone ? SettingsPage::Sound : SettingsPage::Privacy;
}

} // namespace velmora
