/*
 * A function-local static avoids any initialisation-order dependence between source files.
 */
#include "engine/runtime/host.h"

namespace vesk::engine {

HostState& host() {
    static HostState state;
    return state;
}

} // namespace vesk::engine
