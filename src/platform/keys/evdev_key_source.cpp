#include "platform/keys/evdev_key_source.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::keys {

struct EvdevKeySource::Device
{
    QString path;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray pending; // a part of an event a pipe delivered short
    ~Device()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

constexpr std::size_t kLongBits = sizeof(unsigned long) * 8;

bool hasBit(const unsigned long *bits, unsigned bit)
{
    return (bits[bit / kLongBits] >> (bit % kLongBits)) & 1UL;
}

// A device that has letters and Space is a keyboard (not a power button or a mouse).
bool isKeyboard(int fd)
{
    unsigned long bits[(KEY_MAX + kLongBits) / kLongBits] = {};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof(bits)), bits) < 0)
        return false;
    return hasBit(bits, KEY_SPACE) && hasBit(bits, KEY_A) && hasBit(bits, KEY_Z) &&
           hasBit(bits, KEY_B);
}

int openForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

QStringList eventFiles(const QString &folder)
{
    QStringList files;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files);
    for (const QString &name : names)
        files.append(folder + u'/' + name);
    return files;
}

} // namespace

EvdevKeySource::EvdevKeySource(QString folder, QObject *parent)
    : QObject(parent), m_folder(std::move(folder))
{
}

EvdevKeySource::EvdevKeySource(QStringList devices, QObject *parent)
    : QObject(parent), m_fixed(std::move(devices))
{
}

EvdevKeySource::~EvdevKeySource()
{
    closeDevices();
}

bool EvdevKeySource::keyboardReadable(const QString &folder)
{
    for (const QString &path : eventFiles(folder)) {
        const int fd = openForReading(path);
        if (fd < 0)
            continue;
        const bool keyboard = isKeyboard(fd);
        ::close(fd);
        if (keyboard)
            return true;
    }
    return false;
}

bool EvdevKeySource::start(Handler handler)
{
    m_handler = std::move(handler);
    return openDevices();
}

void EvdevKeySource::restart()
{
    closeDevices();
    openDevices();
}

bool EvdevKeySource::openDevices()
{
    if (m_started)
        return true;
    m_down.fill(false);
    if (m_fixed.isEmpty()) {
        m_watcher = new QFileSystemWatcher({m_folder}, this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &EvdevKeySource::rescan);
    }
    m_started = true;
    rescan();
    if (m_devices.empty()) {
        closeDevices();
        return false;
    }
    return true;
}

void EvdevKeySource::rescan()
{
    const QStringList candidates = m_fixed.isEmpty() ? eventFiles(m_folder) : m_fixed;
    for (const QString &path : candidates) {
        const bool open = std::any_of(m_devices.begin(), m_devices.end(),
                                      [&](const auto &d) { return d->path == path; });
        if (open)
            continue;
        const int fd = openForReading(path);
        if (fd < 0)
            continue;
        if (m_fixed.isEmpty() && !isKeyboard(fd)) {
            ::close(fd);
            continue;
        }
        auto device = std::make_unique<Device>();
        device->path = path;
        device->fd = fd;
        device->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        Device *raw = device.get();
        connect(device->notifier.get(), &QSocketNotifier::activated, this,
                [this, raw] { readDevice(*raw); });
        m_devices.push_back(std::move(device));
    }
}

void EvdevKeySource::closeDevices()
{
    delete m_watcher;
    m_watcher = nullptr;
    m_devices.clear();
    m_started = false;
}

void EvdevKeySource::readDevice(Device &device)
{
    char buffer[sizeof(input_event) * 32];
    bool gone = false;
    for (;;) {
        const ssize_t n = ::read(device.fd, buffer, sizeof(buffer));
        if (n > 0) {
            device.pending.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: all read. End of file or another error (ENODEV): the device went away.
        gone = n == 0 || errno != EAGAIN;
        break;
    }
    const qsizetype whole = device.pending.size() / qsizetype(sizeof(input_event));
    for (qsizetype i = 0; i < whole; ++i) {
        input_event event;
        std::memcpy(&event, device.pending.constData() + i * qsizetype(sizeof(input_event)),
                    sizeof(event));
        onRawEvent(event.type, event.code, event.value);
    }
    device.pending.remove(0, whole * qsizetype(sizeof(input_event)));
    if (!gone)
        return;

    // Dropped later: this runs inside the device's own notifier.
    QPointer<EvdevKeySource> self(this);
    const QString path = device.path;
    device.notifier->setEnabled(false);
    QMetaObject::invokeMethod(
        this,
        [self, path] {
            if (!self)
                return;
            std::erase_if(self->m_devices, [&](const auto &d) { return d->path == path; });
            // The last keyboard is gone: the monitor hears of it and starts again.
            if (self->m_devices.empty() && self->m_started && self->m_handler)
                self->m_handler(KeyEvent{kDisabledByUserInput, 0, 0});
        },
        Qt::QueuedConnection);
}

void EvdevKeySource::setDictationKey(DictationKey key)
{
    m_dictationKey = key;
    m_down.fill(false);
}

EvdevKeySource::Role EvdevKeySource::roleOf(unsigned code) const
{
    const bool dictation = (m_dictationKey == DictationKey::RightCtrl && code == KEY_RIGHTCTRL) ||
                           (m_dictationKey == DictationKey::RightAlt && code == KEY_RIGHTALT) ||
                           (m_dictationKey == DictationKey::Menu && code == KEY_COMPOSE) ||
                           (m_dictationKey == DictationKey::CapsLock && code == KEY_CAPSLOCK);
    if (dictation)
        return Role::Dictation;
    switch (code) {
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
        return Role::Command;
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
        return Role::Option;
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
        return Role::Shift;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
        return Role::Control;
    case KEY_SPACE:
        return Role::Space;
    case KEY_B:
        return Role::B;
    default:
        return Role::Other;
    }
}

void EvdevKeySource::onRawEvent(unsigned type, unsigned code, int value)
{
    // Key events only (not the sync and scan-code reports between them); value 1 is a press,
    // 2 its autorepeat, 0 the release.
    if (type != EV_KEY || code >= m_down.size() || value < 0 || value > 2)
        return;
    const bool press = value != 0;
    const bool wasDown = m_down[code];
    m_down[code] = press;
    if (m_paused || !m_handler)
        return;

    std::uint64_t flags = 0;
    for (unsigned c = 0; c < m_down.size(); ++c)
        if (m_down[c])
            flags |= modifierFlag(roleOf(c));

    const KeyRole role = roleOf(code);
    KeyEvent event;
    if (!translateKey(role, press, wasDown, std::int64_t(code), flags, event))
        return;
    m_handler(event);
}

} // namespace velmora::keys
