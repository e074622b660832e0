#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class AuthService;

// The sign-in screen: sign-in and sign-up modes, the four fields, the main button's state and
// the error line. The fields are cleared once the user is signed in, as a screen that goes
// away would lose them: a later sign-out shows an empty form, never the last password.
class SignInController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application with its services")
    Q_PROPERTY(bool isSignup READ isSignup NOTIFY isSignupChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY fieldsChanged)
    Q_PROPERTY(QString agentName READ agentName WRITE setAgentName NOTIFY fieldsChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY isSignupChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY isSignupChanged)
    Q_PROPERTY(QString switchPrompt READ switchPrompt NOTIFY isSignupChanged)
    Q_PROPERTY(QString switchAction READ switchAction NOTIFY isSignupChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(qreal buttonOpacity READ buttonOpacity NOTIFY fieldsChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    explicit SignInController(AuthService &auth, QObject *parent = nullptr);

    bool isSignup() const { return m_isSignup; }
    QString email() const { return m_email; }
    void setEmail(const QString &text);
    QString password() const { return m_password; }
    void setPassword(const QString &text);
    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString &text);
    QString agentName() const { return m_agentName; }
    void setAgentName(const QString &text);

    // "Create your account" or "Welcome back".
    QString subtitle() const;
    // "Create Account" or "Sign In" (a spinner replaces it while loading).
    QString buttonText() const;
    // "Don't have an account?" / "Already have an account?", followed by the action in bold:
    // "Sign Up" / "Sign In".
    QString switchPrompt() const;
    QString switchAction() const;

    bool isLoading() const;
    // The main button is enabled with both e-mail and password filled and nothing in flight.
    bool canSubmit() const;
    // 1 with both fields filled (loading or not), else 0.6.
    qreal buttonOpacity() const;

    bool hasError() const { return !errorMessage().isEmpty(); }
    // The service's last sign-in or sign-up failure, unless the mode was switched since.
    QString errorMessage() const;

    // The main button: signs up with the four fields or signs in with e-mail and password,
    // passed as typed. Does nothing while the button is disabled.
    Q_INVOKABLE void submit();
    QCoro::Task<> submitAndWait();
    // The link below the button: switches between sign-in and sign-up and clears the error.
    Q_INVOKABLE void switchMode();
    // Empties the form and returns to sign-in mode.
    Q_INVOKABLE void reset();

signals:
    void isSignupChanged();
    void fieldsChanged();
    void isLoadingChanged();
    void canSubmitChanged();
    void errorMessageChanged();

private:
    void setField(QString &field, const QString &text);
    void setErrorHidden(bool hidden);

    AuthService &m_auth;
    bool m_isSignup = false;
    QString m_email;
    QString m_password;
    QString m_displayName;
    QString m_agentName = QStringLiteral("Agent");
    bool m_canSubmit = false;
    // The service keeps its last failure until the next attempt; switching modes hides it.
    bool m_errorHidden = false;
};

} // namespace velmora
