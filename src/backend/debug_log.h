#pragma once

#include <QString>

namespace velmora {

// Appends "<date>: <message>\n" to the file "velmora-debug.log" in the home folder, the date
// in the form "2026-12-12 02:46:41 +0000" (UTC). Every failure is ignored.
void debugLog(const QString &message);

// The same, to a file of the caller's choice (tests).
void debugLogTo(const QString &filePath, const QString &message);

QString debugLogPath();

} // namespace velmora
