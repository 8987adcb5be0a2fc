// Linked into every benchmark program (bench/CMakeLists.txt): the engine's process-wide tables and
// hooks (map-file sections, the simulation's side systems) are installed before main, as the
// tool's main installs them, so that a benchmark's maps and frames are the engine's own.
#include "engine/engine.h"

namespace {

const bool installed = (vesk::engine::installEngineHooks(), true);

} // namespace
