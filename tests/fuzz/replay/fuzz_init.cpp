// Linked into every libFuzzer program: the engine's process-wide tables and hooks (map-file
// sections, the simulation's side systems) are installed before the first input, as the tool's
// main installs them.
#include "engine/engine.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    vesk::engine::installEngineHooks();
    return 0;
}
