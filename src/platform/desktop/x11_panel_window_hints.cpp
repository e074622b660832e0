#include "x11_panel_window_hints.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora {

namespace {

constexpr long kNetWmStateAdd = 1;
constexpr long kSourceApplication = 1;
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

void sendToRoot(Display *display, Window window, Atom type, long d0, long d1, long d2)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = d0;
    event.xclient.data.l[1] = d1;
    event.xclient.data.l[2] = d2;
    event.xclient.data.l[3] = kSourceApplication;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace

Qt::WindowFlags X11PanelWindowHints::windowFlags() const
{
    return m_form == Form::Unmanaged ? Qt::WindowFlags(Qt::BypassWindowManagerHint)
                                     : Qt::WindowFlags();
}

void X11PanelWindowHints::apply(QWindow &window)
{
    if (m_form == Form::Unmanaged)
        return; // no window manager reads the hints of an override-redirect window
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display())
        return;
    Display *display = x11->display();
    const Window id = Window(window.winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    const Atom wanted[] = {
        XInternAtom(display, "_NET_WM_STATE_STICKY", False),
        XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
        XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False),
        XInternAtom(display, "_NET_WM_STATE_ABOVE", False),
    };
    // Two at a time, as the message carries them.
    sendToRoot(display, id, state, kNetWmStateAdd, long(wanted[0]), long(wanted[1]));
    sendToRoot(display, id, state, kNetWmStateAdd, long(wanted[2]), long(wanted[3]));
    sendToRoot(display, id, desktop, long(kAllDesktops), 0, 0);
    // Also as a property, for a window manager that reads it only when it manages the window.
    const unsigned long all = kAllDesktops;
    XChangeProperty(display, id, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&all), 1);
    XFlush(display);
}

} // namespace velmora
