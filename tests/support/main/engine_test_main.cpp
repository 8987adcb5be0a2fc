// The main of every test program that links the engine: the engine's process-wide tables and
// hooks (map-file sections, the simulation's side systems) are installed before the first test,
// as the tool's main installs them, so that a test reads and writes the same map files and runs
// the same frames whether it runs alone or after others that made an engine.
#include "engine/engine.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    vesk::engine::installEngineHooks();
    return RUN_ALL_TESTS();
}
