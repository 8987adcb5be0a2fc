/*
 * Installs the engine hooks before any command runs, then returns dispatch's result as the exit
 * code.
 */
#include "engine/engine.h"
#include "tool/commands.h"

int main(int argc, char** argv) {
    vesk::engine::installEngineHooks();
    return vesk::tool::dispatch(argc, argv);
}
