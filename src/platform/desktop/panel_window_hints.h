#pragma once

#include <QtCore/qnamespace.h>

class QWindow;

namespace velmora {

// What the desktop is told about a floating panel window that Qt's window flags do not say: it
// shows on every workspace and stays out of the taskbar and the pager.
class PanelWindowHints
{
public:
    virtual ~PanelWindowHints() = default;

    // Flags the window takes, beside its own, before it is first shown.
    virtual Qt::WindowFlags windowFlags() const { return {}; }

    // Call once the window is shown; harmless to call again.
    virtual void apply(QWindow &window) = 0;
};

} // namespace velmora
