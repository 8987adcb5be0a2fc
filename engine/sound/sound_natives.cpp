// Registration of the sound natives. Nothing is bound yet: their declared placeholders stay
// in place and count their calls as unimplemented.
#include "engine/registrations.h"

namespace vesk::engine {

void registerSoundNatives(script::VM&) {}

} // namespace vesk::engine
