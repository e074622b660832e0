#pragma once

#include "platform/graphics/scene_renderer.h"

namespace velmora {

// Reads what chooseSceneRenderer needs from the environment and the running display (only
// what it reads for this platform). Call it after the QGuiApplication exists and before the
// first window is created.
GraphicsEnvironment probeGraphicsEnvironment();

// Picks the renderer for every Qt Quick window of the process.
void applySceneRenderer();

} // namespace velmora
