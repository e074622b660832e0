#pragma once

#include "notch_geometry.h"

#include <functional>
#include <optional>

namespace velmora {

// The window that shows the notch panel, as the controller sees it: the screen it sits on, its
// frame (moved at once or over a short animation) and bringing it to the front without
// taking the focus.
class NotchSurface
{
public:
    virtual ~NotchSurface() = default;

    // The primary screen; nothing when there is none.
    virtual std::optional<notch::ScreenArea> screenArea() const = 0;
    virtual void setFrame(const QRect &frame, bool animate) = 0;
    virtual void orderFront() = 0;

    // Called when the primary screen or its geometry changes.
    std::function<void()> onScreenChanged;
};

} // namespace velmora
