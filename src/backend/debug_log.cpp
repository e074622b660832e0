/*
 * Appends timestamped, redacted lines to a debug log file, opening and closing it anew for each
 * message.
 */
#include "debug_log.h"

#include "log_redaction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace velmora {

QString debugLogPath() { return QDir::homePath() + QStringLiteral("/velmora-debug.log"); }

void debugLogTo(const QString &filePath, const QString &message)
{
    // The time is taken in UTC, so the fixed "+0000" suffix is always correct.
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
        QStringLiteral(" +0000");
    const QByteArray line = (stamp + QStringLiteral(": ") + logging::redactSecrets(message) +
                             QLatin1Char('\n'))
                                .toUtf8();
    QFile file(filePath);
    // When the file cannot be opened, the message is dropped without any report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line);
}

void debugLog(const QString &message) { debugLogTo(debugLogPath(), message); }

} // namespace velmora
