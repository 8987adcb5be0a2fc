// Registration of the scene natives. So far only the model object's factory is in place; the
// declared placeholders of the rest stay and count their calls as unimplemented.
#include "engine/registrations.h"
#include "engine/scene/object_obj.h"

namespace vesk::engine {

void registerSceneNatives(script::VM& vm) { installObjectFactory(vm); }

} // namespace vesk::engine
