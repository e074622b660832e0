#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace velmora {

// What `velmora --self-test` reports about the desktop: one "facility: path" line per
// facility (for example "global keys: portal"), as this session would use it. Nothing is
// started or asked of the user to find out. `done` is called once, from the event loop.
void collectFacilityLines(QObject *context, std::function<void(const QStringList &lines)> done);

} // namespace velmora
