/*
 * Decides how paste, clipboard, panel and screenshots reach other windows. detectDesktopSession
 * gathers facts from environment variables, the Qt platform name, installed helper programs and
 * the compositor's Wayland globals. chooseOutputPaths maps those facts to one path per facility,
 * and probePortals asks the bus which portals answer. describeOutputPaths turns the paths and the
 * portal presence into readable lines. preferXWayland must run before the QGuiApplication exists,
 * while detectDesktopSession needs it to exist.
 */
#include "platform/desktop/output_paths.h"

#include "platform/desktop/portal_request.h"
#include "platform/desktop/wayland_globals.h"

#include <QGuiApplication>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

bool waylandSession()
{
    // Either the declared session type or a set Wayland display name is enough to count as
    // Wayland.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString portalNote(bool present)
{
    // Empty when the portal answers, so the described line then carries no note.
    return present ? QString() : u" (the portal does not answer)"_s;
}

} // namespace

DesktopSession detectDesktopSession()
{
    DesktopSession session;
    session.wayland = waylandSession();
    // Read in every session, because Qt's platform plugin is xcb under Xorg and XWayland alike.
    session.x11Windows = QGuiApplication::platformName() == u"xcb";
    // Outside Wayland the data-control and virtual keyboard flags stay false.
    if (!session.wayland)
        return session;
    // The data-control clipboard needs both helpers. The globals are fetched only when at least
    // one helper is found, and an empty globals result leaves both flags false.
    const bool wlClipboard = !QStandardPaths::findExecutable(u"wl-copy"_s).isEmpty() &&
                             !QStandardPaths::findExecutable(u"wl-paste"_s).isEmpty();
    const bool wtype = !QStandardPaths::findExecutable(u"wtype"_s).isEmpty();
    if (wlClipboard || wtype) {
        const auto globals = waylandGlobals();
        session.dataControl = wlClipboard && globals && offersDataControl(*globals);
        session.virtualKeyboard = wtype && globals && offersVirtualKeyboard(*globals);
    }
    return session;
}

bool preferXWayland()
{
    // Gives up when the session is not Wayland, when no X display exists for XWayland, or when a
    // platform was already chosen, so an explicit choice stands.
    if (!waylandSession() || qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return false;
    // Qt reads this variable when the GUI application is constructed, hence the precondition.
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

OutputPaths chooseOutputPaths(const DesktopSession &session)
{
    OutputPaths paths;
    // Outside Wayland every facility keeps its X11 default.
    if (!session.wayland)
        return paths;
    // xdotool reaches X11 windows only; it stays for them when the portal is refused (or the
    // virtual keyboard fails).
    if (session.virtualKeyboard)
        paths.paste = session.x11Windows ? OutputPaths::Paste::PortalOrVirtualKeyboardThenXdotool
                                         : OutputPaths::Paste::PortalOrVirtualKeyboard;
    else
        paths.paste = session.x11Windows ? OutputPaths::Paste::PortalThenXdotool
                                         : OutputPaths::Paste::Portal;
    // Data-control comes first, then the compositor-mirrored XWayland clipboard when the app's
    // windows are X11, and otherwise the plain Wayland clipboard.
    if (session.dataControl)
        paths.clipboard = OutputPaths::Clipboard::DataControl;
    else if (session.x11Windows)
        paths.clipboard = OutputPaths::Clipboard::XWaylandMirror;
    else
        paths.clipboard = OutputPaths::Clipboard::WaylandFocusedOnly;
    paths.panel = session.x11Windows ? OutputPaths::Panel::XWaylandOverrideRedirect
                                     : OutputPaths::Panel::WaylandUnplaced;
    paths.screenshot = OutputPaths::Screenshot::Portal;
    return paths;
}

QCoro::Task<PortalPresence> probePortals(QDBusConnection bus)
{
    using namespace std::chrono_literals;
    PortalPresence presence;
    // The two probes run one after the other, each bounded by three seconds, so two silent portals
    // can hold this for about six seconds.
    auto remote = remoteDesktopAnswers(bus);
    presence.remoteDesktop = co_await std::move(remote);
    auto screenshot = portal::interfaceAvailable(bus, u"org.freedesktop.portal.Screenshot"_s, 3s);
    presence.screenshot = co_await std::move(screenshot);
    co_return presence;
}

QCoro::Task<bool> remoteDesktopAnswers(QDBusConnection bus)
{
    using namespace std::chrono_literals;
    auto answer = portal::interfaceAvailable(bus, u"org.freedesktop.portal.RemoteDesktop"_s, 3s);
    co_return co_await std::move(answer);
}

QStringList describeOutputPaths(const OutputPaths &paths, const PortalPresence &portals)
{
    QStringList lines;
    // The portal's refusal by the user is final; its failure gives way to the virtual keyboard.
    const QString keyboardOrPortal =
        portals.remoteDesktop ? u"paste: portal (if it fails, the virtual keyboard (wtype))"_s
                              : u"paste: virtual keyboard (wtype)"_s;
    switch (paths.paste) {
    case OutputPaths::Paste::Xdotool:
        lines << u"paste: xdotool"_s;
        break;
    case OutputPaths::Paste::Portal:
        // For example, a silent portal gives "paste: portal (the portal does not answer), else
        // none (the text stays in the panel)".
        lines << u"paste: portal"_s + portalNote(portals.remoteDesktop) +
                     u", else none (the text stays in the panel)"_s;
        break;
    case OutputPaths::Paste::PortalThenXdotool:
        lines << u"paste: portal"_s + portalNote(portals.remoteDesktop) +
                     u", else xdotool (X11 windows only)"_s;
        break;
    case OutputPaths::Paste::PortalOrVirtualKeyboard:
        lines << keyboardOrPortal + u", else none (the text stays in the panel)"_s;
        break;
    case OutputPaths::Paste::PortalOrVirtualKeyboardThenXdotool:
        lines << keyboardOrPortal + u", else xdotool (X11 windows only)"_s;
        break;
    }
    switch (paths.clipboard) {
    case OutputPaths::Clipboard::X11:
        lines << u"clipboard: x11"_s;
        break;
    case OutputPaths::Clipboard::DataControl:
        lines << u"clipboard: data-control (wl-copy)"_s;
        break;
    case OutputPaths::Clipboard::XWaylandMirror:
        lines << u"clipboard: xwayland (mirrored by the compositor)"_s;
        break;
    case OutputPaths::Clipboard::WaylandFocusedOnly:
        lines << u"clipboard: wayland (only while a Velmora window has the focus)"_s;
        break;
    }
    switch (paths.panel) {
    case OutputPaths::Panel::X11Managed:
        lines << u"panel: x11"_s;
        break;
    case OutputPaths::Panel::XWaylandOverrideRedirect:
        lines << u"panel: xwayland override-redirect"_s;
        break;
    case OutputPaths::Panel::WaylandUnplaced:
        lines << u"panel: wayland window (placed by the compositor)"_s;
        break;
    }
    switch (paths.screenshot) {
    case OutputPaths::Screenshot::X11:
        lines << u"screenshot: x11"_s;
        break;
    case OutputPaths::Screenshot::Portal:
        lines << u"screenshot: portal"_s +
                     portalNote(portals.screenshot);
        break;
    }
    return lines;
}

} // namespace velmora
