#include "platform/desktop/xdo_paste_keys.h"

#include <QByteArray>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// X11 last: its headers define macros (None, Bool, Status, ...) that clash with Qt names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
extern "C" {
#include <xdo.h>
}

namespace velmora {

namespace {

QString windowClassOfFocus()
{
    xdo_t *xdo = xdo_new(nullptr);
    if (!xdo)
        return {};
    Window window = 0;
    QString result;
    if (xdo_get_focused_window_sane(xdo, &window) == 0 && window) {
        XClassHint hint{};
        if (XGetClassHint(xdo->xdpy, window, &hint)) {
            result = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
        }
    }
    xdo_free(xdo);
    return result;
}

std::expected<void, QString> pressChord(const QByteArray &chord)
{
    xdo_t *xdo = xdo_new(nullptr);
    if (!xdo)
        return std::unexpected(QStringLiteral("Cannot open the X display"));
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(xdo->xdpy, "XTEST", &opcode, &event, &error)) {
        xdo_free(xdo);
        return std::unexpected(QStringLiteral("The display does not accept synthetic keys"));
    }
    const int status = xdo_send_keysequence_window(xdo, CURRENTWINDOW, chord.constData(), 0);
    XFlush(xdo->xdpy);
    xdo_free(xdo);
    if (status != 0)
        return std::unexpected(QStringLiteral("The paste keys could not be sent"));
    return {};
}

} // namespace

QCoro::Task<QString> XdoPasteKeys::focusedWindowClass()
{
    auto lookup = QtConcurrent::run(&windowClassOfFocus);
    co_return co_await std::move(lookup);
}

QCoro::Task<std::expected<void, QString>> XdoPasteKeys::sendChord(QString chord)
{
    const QByteArray bytes = chord.toLatin1();
    auto press = QtConcurrent::run(&pressChord, bytes);
    co_return co_await std::move(press);
}

} // namespace velmora
