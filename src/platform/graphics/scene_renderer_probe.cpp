#include "platform/graphics/scene_renderer_probe.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <array>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace velmora {
namespace {

QStringList hardwareExtensionsOf(xcb_connection_t *connection)
{
    const auto &names = hardwareOpenGLExtensions;
    std::array<xcb_query_extension_cookie_t, names.size()> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_query_extension(connection, std::strlen(names[i]), names[i]);
    QStringList present;
    for (std::size_t i = 0; i < names.size(); ++i) {
        xcb_query_extension_reply_t *reply =
            xcb_query_extension_reply(connection, cookies[i], nullptr);
        if (reply && reply->present)
            present << QString::fromLatin1(names[i]);
        std::free(reply);
    }
    return present;
}

bool userCanOpenRenderNode()
{
    const QFileInfoList nodes =
        QDir(QStringLiteral("/dev/dri")).entryInfoList({QStringLiteral("renderD*")}, QDir::System);
    for (const QFileInfo &node : nodes)
        if (node.isReadable() && node.isWritable())
            return true;
    return false;
}

} // namespace

GraphicsEnvironment probeGraphicsEnvironment()
{
    GraphicsEnvironment environment;
    environment.userChoseRenderer = qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
                                    qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
    environment.platformName = QGuiApplication::platformName();
    // Only what the choice reads on this platform is asked for: this runs before the window.
    if (environment.userChoseRenderer)
        return environment;
    if (auto *x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (xcb_connection_t *connection = x11->connection())
            environment.displayExtensions = hardwareExtensionsOf(connection);
    } else if (environment.platformName == QLatin1String("wayland")) {
        environment.renderNodeExists = userCanOpenRenderNode();
    }
    return environment;
}

void applySceneRenderer()
{
    if (chooseSceneRenderer(probeGraphicsEnvironment()) == SceneRenderer::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace velmora
