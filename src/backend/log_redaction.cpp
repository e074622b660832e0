/*
 * Strips tokens from log text by regular expressions and by a mutex-guarded registry of known
 * secrets, and chains a Qt message handler that passes on only the redacted text.
 */
#include "log_redaction.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>

namespace velmora::logging {

namespace {

// The message handler is process-wide by nature, so the registry that feeds it is too.
struct SecretRegistry
{
    QMutex mutex;
    QSet<QString> secrets;
};

SecretRegistry &registry()
{
    static SecretRegistry r;
    return r;
}

QtMessageHandler g_previous = nullptr;

// The redacted text goes to the handler installed before this one; with none recorded, the message
// is dropped.
void redactingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString clean = redactSecrets(message);
    if (g_previous)
        g_previous(type, context, clean);
}

} // namespace

QString redactSecrets(const QString &text)
{
    // The value after Bearer ends at whitespace, a quote, an apostrophe, a comma or a semicolon:
    // "Bearer ab.cd, x" becomes "Bearer [redacted], x".
    static const QRegularExpression bearer(QStringLiteral(R"re((Bearer\s+)[^\s"',;]+)re"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jsonToken(
        QStringLiteral(R"re(("(?:accessToken|refreshToken|access_token|refresh_token|password)"\s*:\s*")[^"]*("))re"));
    static const QRegularExpression formToken(
        QStringLiteral(R"re(((?:accessToken|refreshToken|access_token|refresh_token|password)=)[^&\s]+)re"));
    QString out = text;
    out.replace(bearer, QStringLiteral("\\1[redacted]"));
    out.replace(jsonToken, QStringLiteral("\\1[redacted]\\2"));
    out.replace(formToken, QStringLiteral("\\1[redacted]"));
    SecretRegistry &r = registry();
    // The lock is held for the whole scan, so registerSecret and forgetSecret wait until it ends.
    QMutexLocker lock(&r.mutex);
    for (const QString &secret : std::as_const(r.secrets)) {
        // Registered values shorter than 8 characters are kept but never replaced.
        if (secret.size() >= 8)
            out.replace(secret, QStringLiteral("[redacted]"));
    }
    return out;
}

void registerSecret(const QString &secret)
{
    if (secret.isEmpty())
        return;
    SecretRegistry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.secrets.insert(secret);
}

void forgetSecret(const QString &secret)
{
    SecretRegistry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.secrets.remove(secret);
}

void installRedactingMessageHandler()
{
    QtMessageHandler previous = qInstallMessageHandler(redactingHandler);
    // Installing twice would otherwise record this handler as its own predecessor and recurse.
    if (previous != redactingHandler)
        g_previous = previous;
}

} // namespace velmora::logging
