#include "platform/desktop/xdo_key_injector.h"

#include <QByteArray>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// X11 last: its headers define macros (None, Bool, Status, ...) that clash with Qt names.
#include <X11/Xlib.h>
extern "C" {
#include <xdo.h>
}

namespace velmora {

namespace {

std::expected<void, TypingFailure> typeInFocusedWindow(const QByteArray &utf8, unsigned delayUs)
{
    const QByteArray displayName = qgetenv("DISPLAY");
    if (displayName.isEmpty())
        return std::unexpected(
            TypingFailure{TypingFailure::Kind::Failed, QStringLiteral("No X display is set")});
    xdo_t *xdo = xdo_new(displayName.constData());
    if (!xdo)
        return std::unexpected(TypingFailure{TypingFailure::Kind::Failed,
                                             QStringLiteral("Cannot open the X display")});
    int opcode = 0;
    int event = 0;
    int error = 0;
    // Synthetic input needs the XTEST extension; without it the session does not allow typing.
    if (!XQueryExtension(xdo->xdpy, "XTEST", &opcode, &event, &error)) {
        xdo_free(xdo);
        return std::unexpected(TypingFailure{TypingFailure::Kind::NotPermitted, {}});
    }
    const int status = xdo_enter_text_window(xdo, CURRENTWINDOW, utf8.constData(), delayUs);
    XFlush(xdo->xdpy);
    xdo_free(xdo);
    if (status != 0)
        return std::unexpected(TypingFailure{TypingFailure::Kind::Failed,
                                             QStringLiteral("Some keys could not be sent")});
    return {};
}

} // namespace

QCoro::Task<std::expected<void, TypingFailure>> XdoKeyInjector::typeText(QString text)
{
    // Arguments are made before the await: GCC 12 mishandles temporaries in a co_await operand.
    const QByteArray utf8 = text.toUtf8();
    auto typing = QtConcurrent::run(typeInFocusedWindow, utf8, m_keyDelayUs);
    co_return co_await std::move(typing);
}

} // namespace velmora
