#pragma once

#include "platform/keys/key_source.h"

#include <vector>

// A key source for tests: the test feeds events in the hotkey vocabulary through `deliver`;
// `available` decides whether start() succeeds. Records the grab and
// pause requests.
class FakeKeySource final : public velmora::keys::KeySource
{
public:
    bool available = true;
    int starts = 0;
    int restarts = 0;
    bool spaceGrabbed = false;
    bool paused = false;
    velmora::keys::DictationKey dictationKey = velmora::keys::DictationKey::RightCtrl;
    Handler handler;

    bool start(Handler h) override
    {
        ++starts;
        if (!available)
            return false;
        handler = std::move(h);
        return true;
    }
    void restart() override { ++restarts; }
    void setDictationKey(velmora::keys::DictationKey key) override { dictationKey = key; }
    void setSpaceGrabbed(bool grabbed) override { spaceGrabbed = grabbed; }
    void pause() override { paused = true; }
    void resume() override { paused = false; }

    // Delivers an event as the platform would (dropped while paused).
    void deliver(const velmora::keys::KeyEvent &event)
    {
        if (handler && !paused)
            handler(event);
    }
};
