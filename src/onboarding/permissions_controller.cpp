/*
 * Tracks whether microphone and screen capture are granted, asking PermissionService, and writes
 * the permissions-done setting when the user finishes. Each invokable starts a coroutine and
 * returns without waiting for it; after every await the coroutine checks a QPointer, because the
 * controller may be destroyed before the probe answers. allGrantedChanged is emitted only when the
 * combined value actually flips.
 */
#include "permissions_controller.h"

#include "backend/settings.h"
#include "platform/permission_probes/permission_service.h"

#include <QPointer>

namespace velmora {

using namespace Qt::StringLiterals;

PermissionsController::PermissionsController(PermissionService &permissions, Settings &settings,
                                             QObject *parent)
    : QObject(parent), m_permissions(permissions), m_settings(settings)
{
}

QString PermissionsController::mainButtonText() const
{
    // The main button offers skipping until both permissions are granted.
    return allGranted() ? u"Get Started"_s : u"Skip for Now"_s;
}

void PermissionsController::setMicGranted(bool on)
{
    setGranted(m_micGranted, on, &PermissionsController::micGrantedChanged);
}

void PermissionsController::setScreenGranted(bool on)
{
    setGranted(m_screenGranted, on, &PermissionsController::screenGrantedChanged);
}

void PermissionsController::setGranted(bool &granted, bool on,
                                       void (PermissionsController::*changed)())
{
    if (granted == on)
        return;
    // The combined value is read before the change so allGrantedChanged fires only when it really
    // changes, not on every single flag.
    const bool all = allGranted();
    granted = on;
    emit(this->*changed)();
    if (all != allGranted())
        emit allGrantedChanged();
}

void PermissionsController::refresh()
{
    refreshStatuses();
}

void PermissionsController::requestMicrophone()
{
    requestMicrophoneAndWait();
}

void PermissionsController::openScreenRecordingSettings()
{
    openScreenRecordingSettingsAndWait();
}

// The probes may run on worker threads; the controller may be gone when they answer.
QCoro::Task<> PermissionsController::refreshStatuses()
{
    QPointer<PermissionsController> self(this);
    // The probe task is created first and then moved into co_await, which hands its result to
    // micAvailable.
    auto mic = m_permissions.isGranted(Permission::Microphone);
    const bool micAvailable = co_await std::move(mic);
    if (!self)
        co_return;
    setMicGranted(micAvailable);
    // The screen probe only starts after the microphone answer has been applied, so the two checks
    // run one after the other.
    auto screen = m_permissions.isGranted(Permission::ScreenCapture);
    const bool screenWorks = co_await std::move(screen);
    if (!self)
        co_return;
    setScreenGranted(screenWorks);
}

QCoro::Task<> PermissionsController::requestMicrophoneAndWait()
{
    QPointer<PermissionsController> self(this);
    auto mic = m_permissions.isGranted(Permission::Microphone);
    const bool micAvailable = co_await std::move(mic);
    if (!self)
        co_return;
    setMicGranted(micAvailable);
    // A microphone that is not granted sends the user to the Sound settings page.
    if (!micAvailable)
        m_permissions.openSettings(SettingsPage::Sound);
}

QCoro::Task<> PermissionsController::openScreenRecordingSettingsAndWait()
{
    QPointer<PermissionsController> self(this);
    auto screen = m_permissions.isGranted(Permission::ScreenCapture);
    co_await std::move(screen);
    // The probe's answer is not used; the Privacy page opens once it has answered, provided the
    // controller still exists.
    if (!self)
        co_return;
    m_permissions.openSettings(SettingsPage::Privacy);
}

void PermissionsController::finish()
{
    // The setting and completed are emitted on every call, while isCompleteChanged fires only the
    // first time.
    m_settings.setPermissionsSetupDone(true);
    if (!m_isComplete) {
        m_isComplete = true;
        emit isCompleteChanged();
    }
    emit completed();
}

} // namespace velmora
