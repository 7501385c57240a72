// Scene files: the simulated desktop described as JSON, and the world the helper starts with.
#pragma once

#include <string>

#include "platform/sim/world.h"

namespace sim {

// The world the process starts with: the scene file named by VENNICK_SIM_SCENE, or else the
// embedded default scene. A scene file that cannot be read ends the process with status 2 after
// a message on standard error naming the file and the place in it. Also starts the control
// channel when VENNICK_SIM_CONTROL names a path.
World initialWorld();

}  // namespace sim
