#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class AuthService;

// The Account tab: the signed-in account's profile and plan cards, and signing out.
class AccountController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application with its services")
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY userChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY userChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY userChanged)
    Q_PROPERTY(QString email READ email NOTIFY userChanged)
    Q_PROPERTY(QString agentLine READ agentLine NOTIFY userChanged)
    Q_PROPERTY(QString planName READ planName NOTIFY userChanged)
    Q_PROPERTY(QString planStatus READ planStatus NOTIFY userChanged)

public:
    explicit AccountController(AuthService &auth, QObject *parent = nullptr);

    bool hasUser() const;
    QString initials() const;
    // The display name, or "User" when the account has none.
    QString displayName() const;
    QString email() const;
    // "Agent: " and the account's agent name.
    QString agentLine() const;
    // The plan with its first letter capitalised, or "Free" without a subscription.
    QString planName() const;
    // The subscription's status with its first letter capitalised, or "Active" without one.
    QString planStatus() const;

    // "Sign Out": forgets the tokens; the window then shows the sign-in screen.
    Q_INVOKABLE void signOut();

signals:
    void userChanged();

private:
    AuthService &m_auth;
};

} // namespace velmora
