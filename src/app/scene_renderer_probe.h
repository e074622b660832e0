#pragma once

#include "app/scene_renderer.h"

namespace velmora {

// Reads what chooseSceneRenderer needs from the environment and the running display. Call it
// after the QGuiApplication exists and before the first window is created.
GraphicsEnvironment probeGraphicsEnvironment();

// Picks the renderer for every Qt Quick window of the process; returns the choice.
SceneRenderer applySceneRenderer();

} // namespace velmora
