#pragma once

#include <QString>

namespace velmora::logging {

// Replaces secrets in a log text with "[redacted]": the value after "Bearer ", the values of
// token members in JSON or form text, and every token registered with `registerSecret`.
QString redactSecrets(const QString &text);

// Token values the client currently holds; they are redacted wherever they appear.
void registerSecret(const QString &secret);
void forgetSecret(const QString &secret);

// Routes every Qt log message through `redactSecrets` before the previous handler prints it.
void installRedactingMessageHandler();

} // namespace velmora::logging
