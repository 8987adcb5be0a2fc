// Registration of the area template tool natives. Nothing is bound yet: their declared placeholders stay
// in place and count their calls as unimplemented.
#include "engine/registrations.h"

namespace vesk::engine {

void registerTemplateTools(script::VM&) {}

} // namespace vesk::engine
