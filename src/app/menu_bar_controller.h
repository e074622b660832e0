#pragma once

#include "tone_chip_model.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class AppState;
class AuthService;
class Settings;

// The tray panel: the agent's name and connection state, the plan badge, the rows that bring
// the main window forward, the voice tone chips and quitting. It keeps no state of its own;
// bringing the window forward and quitting are signals the composition root connects.
class MenuBarController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application with its services")
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(QString agentName READ agentName NOTIFY agentNameChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString connectionText READ connectionText NOTIFY isConnectedChanged)
    Q_PROPERTY(bool hasPlanBadge READ hasPlanBadge NOTIFY planChanged)
    Q_PROPERTY(QString planBadgeText READ planBadgeText NOTIFY planChanged)
    Q_PROPERTY(bool planBadgeIsPro READ planBadgeIsPro NOTIFY planChanged)
    Q_PROPERTY(velmora::ToneChipModel *toneChips READ toneChips CONSTANT)

public:
    MenuBarController(AppState &appState, AuthService &auth, Settings &settings,
                      QObject *parent = nullptr);

    bool isLoggedIn() const;
    QString agentName() const;
    bool isConnected() const;
    QString connectionText() const;

    // Shown when the signed-in account has a subscription: its plan upper-cased, in the
    // accent colours when the plan is exactly "pro", in gray otherwise.
    bool hasPlanBadge() const;
    QString planBadgeText() const;
    bool planBadgeIsPro() const;

    ToneChipModel *toneChips() { return &m_toneChips; }

    // "Open Velmora" and "Sign In to Velmora".
    Q_INVOKABLE void openMainWindow();
    // "New Conversation": forgets the current session and empties the conversation, then
    // brings the main window forward; the next message starts a new session.
    Q_INVOKABLE void newConversation();
    // A tone chip: selects the preset with this id (empty: "Off"), which the application
    // state persists as "selectedToneId", and records the choice as JSON under
    // "velmora_selected_tone" (the preset's record, or null for "Off").
    Q_INVOKABLE void selectTone(const QString &toneId);
    // "Quit Velmora".
    Q_INVOKABLE void quit();

signals:
    void isLoggedInChanged();
    void agentNameChanged();
    void isConnectedChanged();
    void planChanged();
    // Bring the main window forward (it is not created when it is closed).
    void showMainWindow();
    // End the application.
    void quitRequested();

private:
    AppState &m_appState;
    AuthService &m_auth;
    Settings &m_settings;
    ToneChipModel m_toneChips;
};

} // namespace velmora
