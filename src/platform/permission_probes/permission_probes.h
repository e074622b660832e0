#pragma once

#include <qcoro/qcorotask.h>

namespace velmora {

// Whether the microphone can be recorded: the sound server answers and its default source
// exists. Nothing asks the user; the answer is read afresh on each call.
class MicrophoneProbe
{
public:
    virtual ~MicrophoneProbe() = default;
    virtual QCoro::Task<bool> microphoneAvailable() = 0;
};

// Whether the screen can be captured: a 1 x 1 grab of its top-left corner gives an image.
class ScreenCaptureProbe
{
public:
    virtual ~ScreenCaptureProbe() = default;
    virtual QCoro::Task<bool> screenCaptureWorks() = 0;
};

// Whether keys can be observed and typed into other windows (on X11: the display opens and
// has the RECORD and XTEST extensions).
class KeyboardAccessProbe
{
public:
    virtual ~KeyboardAccessProbe() = default;
    virtual QCoro::Task<bool> keyboardAccessAvailable() = 0;
};

} // namespace velmora
