#include "app/scene_renderer.h"

namespace velmora {

SceneRenderer chooseSceneRenderer(const GraphicsEnvironment &environment)
{
    if (environment.userChoseRenderer)
        return SceneRenderer::Default;
    if (environment.platformName == QLatin1String("xcb")) {
        // Mesa's drivers reach the GPU through DRI3 or DRI2; NVIDIA's own driver adds NV-GLX.
        // An X server with none of them renders OpenGL in software.
        for (const char *hardware : {"DRI3", "DRI2", "NV-GLX"})
            if (environment.displayExtensions.contains(QLatin1String(hardware)))
                return SceneRenderer::Default;
        return SceneRenderer::Software;
    }
    if (environment.platformName == QLatin1String("wayland"))
        return environment.renderNodeExists ? SceneRenderer::Default : SceneRenderer::Software;
    return SceneRenderer::Default;
}

} // namespace velmora
