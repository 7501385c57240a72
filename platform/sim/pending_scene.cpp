// Temporary scaffolding: the scene loader replaces this with scene files and the embedded
// default scene.
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"

namespace sim {
World initialWorld() { return basicWorld(); }
}  // namespace sim
