#include "platform/keys/key_facility.h"

#include "platform/keys/evdev_key_source.h"
#include "platform/keys/portal_key_source.h"

#include "platform/desktop/portal_request.h"

#include <QPointer>

#include <chrono>

using namespace Qt::StringLiterals;

namespace velmora::keys {

QString keyFacilityName(KeyFacility facility)
{
    switch (facility) {
    case KeyFacility::Portal:
        return u"portal"_s;
    case KeyFacility::InputDevices:
        return u"input devices"_s;
    case KeyFacility::ToggleCommand:
        break;
    case KeyFacility::X11:
        return u"X11"_s;
    }
    return u"toggle command"_s;
}

KeyFacility chooseKeyFacility(const KeyFacilityOffer &offer)
{
    if (!offer.wayland)
        return KeyFacility::X11;
    if (offer.portal)
        return KeyFacility::Portal;
    if (offer.inputDevicesAllowed && offer.inputDevicesReadable)
        return KeyFacility::InputDevices;
    return KeyFacility::ToggleCommand;
}

void probeShortcutsPortal(const QDBusConnection &bus, QObject *context,
                          std::function<void(bool)> done)
{
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(
            context, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    QCoro::connect(portal::interfaceAvailable(bus, u"org.freedesktop.portal.GlobalShortcuts"_s,
                                              std::chrono::seconds(5)),
                   context, std::move(done));
}

ChoosingKeySource::ChoosingKeySource(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_chosen(m_options.wayland ? KeyFacility::ToggleCommand : KeyFacility::X11)
{
}

ChoosingKeySource::~ChoosingKeySource() = default;

void ChoosingKeySource::probe(const Options &options, QObject *context,
                              std::function<void(KeyFacility)> done)
{
    if (!options.wayland) {
        QMetaObject::invokeMethod(
            context, [done] { done(KeyFacility::X11); }, Qt::QueuedConnection);
        return;
    }
    const auto allowed = options.inputDevicesAllowed;
    const QString folder = options.inputFolder;
    probeShortcutsPortal(options.bus, context, [done, allowed, folder](bool portal) {
        KeyFacilityOffer offer;
        offer.wayland = true;
        offer.portal = portal;
        offer.inputDevicesAllowed = allowed && allowed();
        offer.inputDevicesReadable =
            offer.inputDevicesAllowed && EvdevKeySource::keyboardReadable(folder);
        done(chooseKeyFacility(offer));
    });
}

bool ChoosingKeySource::start(Handler handler)
{
    m_handler = std::move(handler);
    if (m_active)
        return m_active->start(m_handler);
    if (!m_options.wayland) {
        if (!m_options.makeX11)
            return false;
        use(KeyFacility::X11, m_options.makeX11());
        return m_active->start(m_handler);
    }
    auto portal = std::make_unique<PortalKeySource>(m_options.bus);
    PortalKeySource *raw = portal.get();
    // Later: the portal source is still inside its own answer when it gives up.
    raw->onFailed = [this, raw](const QString &) {
        QPointer<ChoosingKeySource> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, raw] {
                if (self && self->m_active.get() == raw)
                    self->afterPortal();
            },
            Qt::QueuedConnection);
    };
    if (!raw->start(m_handler)) {
        afterPortal();
        return true;
    }
    use(KeyFacility::Portal, std::move(portal));
    return true;
}

void ChoosingKeySource::afterPortal()
{
    KeyFacilityOffer offer;
    offer.wayland = true;
    offer.inputDevicesAllowed = m_options.inputDevicesAllowed && m_options.inputDevicesAllowed();
    offer.inputDevicesReadable =
        offer.inputDevicesAllowed && EvdevKeySource::keyboardReadable(m_options.inputFolder);
    if (chooseKeyFacility(offer) == KeyFacility::InputDevices) {
        auto devices = std::make_unique<EvdevKeySource>(m_options.inputFolder);
        devices->setDictationKey(m_dictationKey);
        if (devices->start(m_handler)) {
            use(KeyFacility::InputDevices, std::move(devices));
            return;
        }
    }
    use(KeyFacility::ToggleCommand, std::make_unique<CommandOnlyKeySource>());
}

void ChoosingKeySource::use(KeyFacility facility, std::unique_ptr<KeySource> source)
{
    m_active = std::move(source);
    m_active->setDictationKey(m_dictationKey);
    if (m_paused)
        m_active->pause();
    const bool changed = facility != m_chosen;
    m_chosen = facility;
    if (changed && onFacilityChanged)
        onFacilityChanged();
}

void ChoosingKeySource::restart()
{
    if (!m_options.wayland) {
        if (m_active)
            m_active->restart();
        return;
    }
    // Chosen afresh (the portal may have come, the user may have allowed the devices), from
    // the event loop: this may be asked from inside the active source's own report.
    QPointer<ChoosingKeySource> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            self->m_active.reset();
            if (self->m_handler)
                self->start(self->m_handler);
        },
        Qt::QueuedConnection);
}

void ChoosingKeySource::setDictationKey(DictationKey key)
{
    m_dictationKey = key;
    if (m_active)
        m_active->setDictationKey(key);
}

void ChoosingKeySource::setSpaceGrabbed(bool grabbed)
{
    if (m_active)
        m_active->setSpaceGrabbed(grabbed);
}

void ChoosingKeySource::pause()
{
    m_paused = true;
    if (m_active)
        m_active->pause();
}

void ChoosingKeySource::resume()
{
    m_paused = false;
    if (m_active)
        m_active->resume();
}

std::string ChoosingKeySource::facility() const
{
    return keyFacilityName(m_chosen).toStdString();
}

} // namespace velmora::keys
