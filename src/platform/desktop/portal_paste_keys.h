#pragma once

#include "platform/desktop/paste_keys.h"
#include "platform/desktop/portal_request.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The paste chord as key events from the desktop's RemoteDesktop portal, which reach every
// window, Wayland or X11. A keyboard-only session is made at the first paste (where the
// desktop asks the user, it asks then) and kept for the rest of the run; once refused or
// failed it is not asked for again until the next launch. The focused window is not known
// here: its class is always empty.
class PortalPasteKeys final : public QObject, public PasteKeys
{
    Q_OBJECT

public:
    struct Options
    {
        // How long the portal's dialog may wait for the user at the start.
        std::chrono::milliseconds startTimeout = std::chrono::minutes(2);
        // How long any other request may take.
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
        // Between the key events of a chord, so the window sees them in order.
        std::chrono::milliseconds keyPause = std::chrono::milliseconds(20);
    };

    explicit PortalPasteKeys(QDBusConnection bus = QDBusConnection::sessionBus());
    PortalPasteKeys(QDBusConnection bus, Options options);
    ~PortalPasteKeys() override;

    QCoro::Task<QString> focusedWindowClass() override;
    QCoro::Task<std::expected<void, QString>> sendChord(QString chord) override;

    // The keysyms of `chord` ("ctrl+v", "ctrl+shift+v", "shift+Insert"), modifiers first;
    // empty when a key is not known.
    static QList<int> keysymsFor(const QString &chord);

    // The session is running (keys can be sent without asking).
    bool hasSession() const { return !m_session.isEmpty(); }
    // Why the session was refused, once it was.
    std::optional<QString> refusal() const { return m_refusal; }
    // The user said no: cancelled the desktop's prompt, left the keyboard out, or ended the
    // session. Otherwise a refusal is the portal's failure (no answer, an error).
    bool refusedByUser() const { return m_refusedByUser; }

signals:
    void sessionSettled();

private slots:
    void onSessionClosed();

private:
    QCoro::Task<std::expected<void, QString>> ensureSession();
    QCoro::Task<std::expected<void, QString>> startSession();
    QDBusPendingCall notifyKey(const QString &session, int keysym, bool pressed);

    QDBusConnection m_bus;
    Options m_options;
    QString m_session;
    bool m_starting = false;
    std::optional<QString> m_refusal;
    bool m_refusedByUser = false;
};

// The chord through `portal` where `remoteDesktopAnswers` says the portal serves remote control
// (asked at the first paste), otherwise through `keyboard` (the compositor's virtual keyboard);
// also through `keyboard` when the portal fails to give the control, but never once the user
// refused it.
std::unique_ptr<PasteKeys> portalElseKeyboard(std::function<QCoro::Task<bool>()> remoteDesktopAnswers,
                                              std::unique_ptr<PortalPasteKeys> portal,
                                              std::unique_ptr<PasteKeys> keyboard);

} // namespace velmora
