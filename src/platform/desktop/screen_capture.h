#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>

namespace velmora {

// Captures the whole screen, cursor included, into a PNG file.
class ScreenCapture
{
public:
    virtual ~ScreenCapture() = default;
    // Writes the PNG to `path`; on failure answers the reason.
    virtual QCoro::Task<std::expected<void, QString>> captureToPng(QString path) = 0;
};

} // namespace velmora
