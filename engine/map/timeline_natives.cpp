// Registration of the edit timeline natives. Only the class factory is bound yet (so that a
// timeline's recorded actions die with its object); the methods' declared placeholders stay in
// place and count their calls as unimplemented.
#include "engine/map/timeline.h"
#include "engine/registrations.h"
#include "script/vm.h"

namespace vesk::engine {

void registerTimelineNatives(script::VM& vm) {
    if (script::ClassInfo* cls = vm.findClass("gsGridTimeline"))
        cls->factory = [](const script::ClassInfo* c) -> script::Ref<script::Object> {
            return script::Ref<TimelineObj>(new TimelineObj(c));
        };
}

} // namespace vesk::engine
