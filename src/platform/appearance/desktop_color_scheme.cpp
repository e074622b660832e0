#include "platform/appearance/desktop_color_scheme.h"

#include "platform/appearance/color_scheme_source.h"

#ifdef VELMORA_HAVE_DBUS
#include "platform/appearance/portal_color_scheme_source.h"

#include <QDBusConnection>
#endif

namespace velmora {

ColorSchemeSource *createDesktopColorSchemeSource(QObject *parent)
{
#ifdef VELMORA_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        return new PortalColorSchemeSource(bus, parent);
#endif
    return new ColorSchemeSource(parent);
}

} // namespace velmora
