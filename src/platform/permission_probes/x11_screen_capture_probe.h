#pragma once

#include "platform/permission_probes/permission_probes.h"

namespace velmora {

// Reads the top-left pixel of the X root window over a display connection of its own, on a
// worker thread.
class X11ScreenCaptureProbe final : public ScreenCaptureProbe
{
public:
    QCoro::Task<bool> screenCaptureWorks() override;

    // The probe itself, blocking the calling thread.
    static bool probe();
};

} // namespace velmora
