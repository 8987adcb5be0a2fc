// Commands whose subsystems are not built yet: each says so and fails.
// A command moves out of this file into its own when it is built.
#include "tool/commands.h"

#include <cstdio>

namespace vesk::tool {

int notBuilt(char** argv) {
    std::fprintf(stderr, "vesk-tool: %s is not available in this build\n", argv[1]);
    return 1;
}

} // namespace vesk::tool
