/*
 * Opens a fresh X connection, queries the RECORD and XTEST extensions and closes it again; the
 * coroutine runs this blocking check on a QtConcurrent worker.
 */
#include "platform/permission_probes/x11_input_probe.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

// X11 last: its headers define macros that clash with other names.
#include <X11/Xlib.h>

namespace velmora {

bool x11KeyboardAccessAvailable()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Both queries write into these outputs and nothing reads them; only the returned flags
    // decide.
    int opcode = 0, event = 0, error = 0;
    const bool record = XQueryExtension(display, "RECORD", &opcode, &event, &error);
    const bool xtest = XQueryExtension(display, "XTEST", &opcode, &event, &error);
    XCloseDisplay(display);
    return record && xtest;
}

QCoro::Task<bool> X11KeyboardAccessProbe::keyboardAccessAvailable()
{
    auto probe = QtConcurrent::run(&x11KeyboardAccessAvailable);
    co_return co_await std::move(probe);
}

} // namespace velmora
