// Registration of the GUI natives. So far the texture class: its factory and its fields "width"
// and "height"; the other declared GUI natives keep their placeholders and count their calls as
// unimplemented.
#include "engine/gui/texture_registry.h"
#include "engine/registrations.h"

namespace vesk::engine {

void registerUiNatives(script::VM& vm) { registerTextureClass(vm); }

} // namespace vesk::engine
