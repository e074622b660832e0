#pragma once

#include "platform/desktop/screen_capture.h"

namespace velmora {

// Grabs the X root window and draws the current cursor (XFixes) over it. The grab and the PNG
// encoding run on a worker thread with a display connection of their own.
class X11ScreenCapture final : public ScreenCapture
{
public:
    QCoro::Task<std::expected<void, QString>> captureToPng(QString path) override;
};

} // namespace velmora
