#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace velmora {

// The X11 extensions through which OpenGL reaches the GPU: Mesa's drivers use DRI3 or DRI2,
// NVIDIA's own driver adds NV-GLX. The probe asks the X server for these alone.
inline constexpr std::array<const char *, 3> hardwareOpenGLExtensions{"DRI3", "DRI2", "NV-GLX"};

// What the start-up knows about the display before the first window exists.
struct GraphicsEnvironment
{
    // The user picked Qt Quick's renderer through QT_QUICK_BACKEND or QSG_RHI_BACKEND.
    bool userChoseRenderer = false;
    QString platformName;          // the Qt platform plugin: "xcb", "wayland", ...
    QStringList displayExtensions; // on X11, which of hardwareOpenGLExtensions the server has
    bool renderNodeExists = false; // a /dev/dri/renderD* device the user may open
};

enum class SceneRenderer {
    Default,  // Qt's own choice: OpenGL through the graphics driver, or what the user set
    Software, // Qt Quick's raster renderer
};

// Where the display offers no hardware OpenGL (a virtual machine, a remote or virtual X
// server), OpenGL would be Mesa's software rasteriser: it maps all of LLVM and compiles every
// shader at start, which makes the window slow to appear and heavy to keep. Qt Quick's own
// raster renderer draws the same views faster there. A choice the user made stands.
SceneRenderer chooseSceneRenderer(const GraphicsEnvironment &environment);

} // namespace velmora
