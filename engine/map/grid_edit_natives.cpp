// Registration of the grid edit natives. Nothing is bound yet: their declared placeholders stay
// in place and count their calls as unimplemented.
#include "engine/registrations.h"

namespace vesk::engine {

void registerGridEditNatives(script::VM&) {}

} // namespace vesk::engine
