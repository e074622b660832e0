#include "platform/desktop/x11_screen_capture.h"

#include <QImage>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <bit>
#include <cstring>

// X11 last: its headers define macros (None, Bool, Status, ...) that clash with Qt names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace velmora {

namespace {

// Scales a pixel's channel selected by `mask` to 0..255.
int channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long maximum = mask >> shift;
    return int(((pixel & mask) >> shift) * 255 / maximum);
}

QImage toQImage(XImage *image)
{
    QImage out(image->width, image->height, QImage::Format_RGB32);
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                        image->blue_mask == 0xff;
    for (int y = 0; y < image->height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        if (direct) {
            std::memcpy(row, image->data + qsizetype(y) * image->bytes_per_line,
                        size_t(image->width) * 4);
            for (int x = 0; x < image->width; ++x)
                row[x] |= 0xff000000u;
            continue;
        }
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            row[x] = qRgb(channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                          channel(pixel, image->blue_mask));
        }
    }
    return out;
}

void drawCursor(Display *display, QImage &screen)
{
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase))
        return;
    XFixesCursorImage *cursor = XFixesGetCursorImage(display);
    if (!cursor)
        return;
    QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
    // The pixels are premultiplied ARGB in the low 32 bits of each (64-bit) long.
    for (int y = 0; y < cursor->height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < cursor->width; ++x)
            row[x] = QRgb(cursor->pixels[qsizetype(y) * cursor->width + x] & 0xffffffffu);
    }
    QPainter painter(&screen);
    painter.drawImage(cursor->x - cursor->xhot, cursor->y - cursor->yhot, image);
    XFree(cursor);
}

std::expected<void, QString> capture(const QString &path)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return std::unexpected(QStringLiteral("Cannot open the X display"));
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage *grabbed = XGetImage(display, root, 0, 0, unsigned(attributes.width),
                                unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!grabbed) {
        XCloseDisplay(display);
        return std::unexpected(QStringLiteral("The screen could not be read"));
    }
    QImage screen = toQImage(grabbed);
    XDestroyImage(grabbed);
    drawCursor(display, screen);
    XCloseDisplay(display);
    if (!screen.save(path, "PNG"))
        return std::unexpected(QStringLiteral("Cannot write ") + path);
    return {};
}

} // namespace

QCoro::Task<std::expected<void, QString>> X11ScreenCapture::captureToPng(QString path)
{
    co_return co_await QtConcurrent::run(capture, path);
}

} // namespace velmora
