#include "platform/permission_probes/x11_screen_capture_probe.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// X11 last: its headers define macros (None, Bool, Status, ...) that clash with Qt names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora {

QCoro::Task<bool> X11ScreenCaptureProbe::screenCaptureWorks()
{
    auto future = QtConcurrent::run(&X11ScreenCaptureProbe::probe);
    co_return co_await std::move(future);
}

bool X11ScreenCaptureProbe::probe()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool grabbed = image != nullptr;
    if (image)
        XDestroyImage(image);
    XCloseDisplay(display);
    return grabbed;
}

} // namespace velmora
