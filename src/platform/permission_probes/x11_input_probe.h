#pragma once

#include "platform/permission_probes/permission_probes.h"

namespace velmora {

// Whether keys can be observed and typed on this display: the X display opens and offers
// the RECORD and XTEST extensions. It takes a round trip to the X server; call it off the
// GUI thread.
bool x11KeyboardAccessAvailable();

// The check above, run on a worker thread.
class X11KeyboardAccessProbe final : public KeyboardAccessProbe
{
public:
    QCoro::Task<bool> keyboardAccessAvailable() override;
};

} // namespace velmora
