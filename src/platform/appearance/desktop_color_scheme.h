#pragma once

class QObject;

namespace velmora {

class ColorSchemeSource;

// The source for this session: the settings portal on the session bus where a bus is
// reachable, else a source that never answers.
ColorSchemeSource *createDesktopColorSchemeSource(QObject *parent = nullptr);

} // namespace velmora
