#pragma once

#include "platform/keys/key_source.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

class QFileSystemWatcher;
class QSocketNotifier;

namespace velmora::keys {

// Keys read straight from the keyboard devices (/dev/input/event*), for Wayland desktops
// without a global shortcuts portal. Reading them needs membership of the `input` group (or a
// udev rule), which lets every program of the user read every keystroke: the app uses this
// only after the user has said yes to it. The devices report physical keys (struct
// input_event of linux/input.h), translated here into the hotkey vocabulary as the X11 source
// does. Nothing can be swallowed this way: Space locks a hold but still reaches the window.
class EvdevKeySource final : public QObject, public KeySource
{
    Q_OBJECT

public:
    // Watches `folder` for keyboards (new ones are taken up as they appear).
    explicit EvdevKeySource(QString folder = QStringLiteral("/dev/input"),
                            QObject *parent = nullptr);
    // Reads exactly these files, keyboard or not (tests feed a pipe).
    EvdevKeySource(QStringList devices, QObject *parent);
    ~EvdevKeySource() override;

    // Whether a keyboard in `folder` can be opened for reading by this process.
    static bool keyboardReadable(const QString &folder = QStringLiteral("/dev/input"));
    // The command that lets the user's processes read the keyboards (takes effect at the next
    // login).
    static QString grantCommand() { return QStringLiteral("sudo usermod -aG input $USER"); }

    // False when no keyboard could be opened.
    bool start(Handler handler) override;
    void restart() override;
    void setDictationKey(DictationKey key) override;
    void setSpaceGrabbed(bool) override {}
    void pause() override { m_paused = true; }
    void resume() override { m_paused = false; }

    // One raw event as a device reports it (type, code, value of struct input_event).
    void onRawEvent(unsigned type, unsigned code, int value);

private:
    using Role = KeyRole;
    struct Device;

    bool openDevices();
    void closeDevices();
    void readDevice(Device &device);
    void rescan();
    Role roleOf(unsigned code) const;

    QString m_folder;
    QStringList m_fixed; // the given files, when not scanning a folder
    std::vector<std::unique_ptr<Device>> m_devices;
    QFileSystemWatcher *m_watcher = nullptr;
    Handler m_handler;
    DictationKey m_dictationKey = DictationKey::RightCtrl;
    std::array<bool, 768> m_down{};
    bool m_paused = false;
    bool m_started = false;
};

} // namespace velmora::keys
