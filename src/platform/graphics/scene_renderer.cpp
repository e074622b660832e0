#include "platform/graphics/scene_renderer.h"

namespace velmora {

SceneRenderer chooseSceneRenderer(const GraphicsEnvironment &environment)
{
    if (environment.userChoseRenderer)
        return SceneRenderer::Default;
    if (environment.platformName == QLatin1String("xcb")) {
        // An X server with none of them renders OpenGL in software.
        for (const char *hardware : hardwareOpenGLExtensions)
            if (environment.displayExtensions.contains(QLatin1String(hardware)))
                return SceneRenderer::Default;
        return SceneRenderer::Software;
    }
    if (environment.platformName == QLatin1String("wayland"))
        return environment.renderNodeExists ? SceneRenderer::Default : SceneRenderer::Software;
    return SceneRenderer::Default;
}

} // namespace velmora
