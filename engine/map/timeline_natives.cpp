// Registration of the edit timeline natives. Nothing is bound yet: their declared placeholders stay
// in place and count their calls as unimplemented.
#include "engine/registrations.h"

namespace vesk::engine {

void registerTimelineNatives(script::VM&) {}

} // namespace vesk::engine
