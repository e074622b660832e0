#pragma once

#include "platform/keys/key_source.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

class QSocketNotifier;

namespace velmora::keys {

// Keys on X11: a RECORD context observes every key press and release on its own thread (its
// own display connection, blocked in the server's stream of events) and hands the X key code
// to the main thread, where it is translated. XGrabKey swallows Super+Shift+B (also with Num
// Lock or Caps Lock on) and, while asked, Space. Works for every X11 client; on Wayland it sees
// only XWayland windows, so the app does not use it there.
class X11RecordKeySource final : public QObject, public KeySource
{
    Q_OBJECT

public:
    explicit X11RecordKeySource(QObject *parent = nullptr);
    ~X11RecordKeySource() override;

    bool start(Handler handler) override;
    void restart() override;
    void setDictationKey(DictationKey key) override;
    void setSpaceGrabbed(bool grabbed) override;
    void pause() override;
    void resume() override;

    // The CPU time the observing thread has used so far, in microseconds (benchmarks).
    long recordThreadCpuMicros() const;

private:
    using Role = KeyRole;
    struct Displays;

    bool openRecord();
    void closeRecord();
    void buildRoles();
    void grabToggleChord();
    // Main thread: one raw X event seen by the observing thread.
    void onRaw(bool press, unsigned keyCode);
    void onRecordEnded();
    void drainControlEvents();

    std::unique_ptr<Displays> m_x;
    Handler m_handler;
    std::thread m_thread;
    std::atomic<long> m_threadCpuMicros{0};
    QSocketNotifier *m_notifier = nullptr;
    DictationKey m_dictationKey = DictationKey::RightCtrl;
    std::array<Role, 256> m_roles{};
    std::array<bool, 256> m_down{};
    bool m_spaceGrabbed = false;
    bool m_paused = false;
    bool m_stopping = false;
};

} // namespace velmora::keys
