#include "platform/appearance/portal_color_scheme_source.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>

namespace velmora {

namespace {

// ReadOne answers the value in one variant, Read in a variant inside a variant.
QVariant unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

PortalColorSchemeSource::PortalColorSchemeSource(const QDBusConnection &bus, QObject *parent)
    : ColorSchemeSource(parent), m_bus(bus)
{
    m_bus.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                  QString::fromLatin1(settingsInterface), QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(QStringLiteral("ReadOne"));
}

void PortalColorSchemeSource::read(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
        QString::fromLatin1(settingsInterface), method);
    call << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(colorSchemeKey);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher *w) { onReadFinished(w, method); });
}

void PortalColorSchemeSource::onReadFinished(QDBusPendingCallWatcher *watcher,
                                             const QString &method)
{
    watcher->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    if (reply.isError()) {
        if (method == u"ReadOne" && reply.error().type() == QDBusError::UnknownMethod) {
            read(QStringLiteral("Read"));
            return;
        }
        // No portal, or one without this setting: the palette decides.
        finishFirstRead();
        return;
    }
    // A change signalled while the read was in flight is newer than this answer.
    if (!m_changedBeforeAnswer)
        applyValue(reply.argumentAt<0>().variant());
    finishFirstRead();
}

void PortalColorSchemeSource::onSettingChanged(const QString &settingNamespace, const QString &key,
                                               const QDBusVariant &value)
{
    if (settingNamespace != QLatin1String(appearanceNamespace) ||
        key != QLatin1String(colorSchemeKey))
        return;
    if (!m_answered)
        m_changedBeforeAnswer = true;
    applyValue(value.variant());
}

void PortalColorSchemeSource::applyValue(const QVariant &value)
{
    bool ok = false;
    const uint raw = unwrap(value).toUInt(&ok);
    if (ok)
        setPreference(fromPortalValue(raw));
}

void PortalColorSchemeSource::finishFirstRead()
{
    if (m_answered)
        return;
    m_answered = true;
    emit answered();
}

} // namespace velmora
