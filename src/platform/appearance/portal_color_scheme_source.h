#pragma once

#include "platform/appearance/color_scheme_source.h"

#include <QDBusConnection>
#include <QString>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace velmora {

// Reads the desktop's colour-scheme preference from the XDG settings portal
// (org.freedesktop.portal.Settings) and follows its SettingChanged signal. The first read is
// asynchronous, so the preference stays empty until the portal answers; where no portal runs
// it stays empty for good. Portals older than version 2 lack ReadOne and are asked with Read.
class PortalColorSchemeSource : public ColorSchemeSource
{
    Q_OBJECT

public:
    static constexpr auto portalService = "org.freedesktop.portal.Desktop";
    static constexpr auto portalPath = "/org/freedesktop/portal/desktop";
    static constexpr auto settingsInterface = "org.freedesktop.portal.Settings";
    static constexpr auto appearanceNamespace = "org.freedesktop.appearance";
    static constexpr auto colorSchemeKey = "color-scheme";

    explicit PortalColorSchemeSource(const QDBusConnection &bus, QObject *parent = nullptr);

    // The first answer (or failure) has arrived.
    bool hasAnswered() const { return m_answered; }

signals:
    void answered();

private slots:
    void onSettingChanged(const QString &settingNamespace, const QString &key,
                          const QDBusVariant &value);

private:
    void read(const QString &method);
    void onReadFinished(QDBusPendingCallWatcher *watcher, const QString &method);
    void applyValue(const QVariant &value);
    void finishFirstRead();

    QDBusConnection m_bus;
    bool m_answered = false;
    bool m_changedBeforeAnswer = false;
};

} // namespace velmora
