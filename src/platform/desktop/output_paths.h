#pragma once

#include <QDBusConnection>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace velmora {

// What the session offers the facilities that act on other windows (paste, clipboard, the
// panel, screenshots).
struct DesktopSession
{
    bool wayland = false;     // a Wayland session, whatever the app itself runs on
    bool x11Windows = false;  // the app's windows are X11 windows (Xorg, or XWayland)
    bool dataControl = false; // the compositor offers data-control and wl-copy is installed
    // The compositor offers the virtual keyboard and wtype is installed.
    bool virtualKeyboard = false;
};

// The session as this process sees it. Needs the GUI application.
DesktopSession detectDesktopSession();

// Before the GUI application exists: in a Wayland session with XWayland running, and unless
// the user chose a platform, has the app run through XWayland (QT_QPA_PLATFORM=xcb). Its
// panel can then place itself (Qt 6.4 cannot make a layer-shell surface) and its clipboard is
// one the compositor mirrors to Wayland windows without the focus, while the paste, the keys
// and the screenshots go through the portals. Answers whether it did.
bool preferXWayland();

// The path each facility takes in a session.
struct OutputPaths
{
    // "OrVirtualKeyboard": the portal where it serves remote control, the compositor's virtual
    // keyboard where it does not (settled at the first paste). "ThenXdotool": xdotool when
    // that fails, for a focused X11 window only.
    enum class Paste {
        Xdotool,
        Portal,
        PortalThenXdotool,
        PortalOrVirtualKeyboard,
        PortalOrVirtualKeyboardThenXdotool,
    };
    enum class Clipboard { X11, DataControl, XWaylandMirror, WaylandFocusedOnly };
    enum class Panel { X11Managed, XWaylandOverrideRedirect, WaylandUnplaced };
    enum class Screenshot { X11, Portal };
    Paste paste = Paste::Xdotool;
    Clipboard clipboard = Clipboard::X11;
    Panel panel = Panel::X11Managed;
    Screenshot screenshot = Screenshot::X11;

    friend bool operator==(const OutputPaths &, const OutputPaths &) = default;
};

OutputPaths chooseOutputPaths(const DesktopSession &session);

// Which of the portals the output paths use answer on the bus.
struct PortalPresence
{
    bool remoteDesktop = false;
    bool screenshot = false;
};
QCoro::Task<PortalPresence> probePortals(QDBusConnection bus);
// The portal serves remote control (RemoteDesktop); asks nothing of the user.
QCoro::Task<bool> remoteDesktopAnswers(QDBusConnection bus);

// One line per facility ("paste: portal, else xdotool (X11 windows only)"), as the self-test
// prints them; a portal path says when the portal does not answer.
QStringList describeOutputPaths(const OutputPaths &paths, const PortalPresence &portals);

} // namespace velmora
