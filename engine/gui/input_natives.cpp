// Registration of the input natives. So far only the desktop factory is installed; the other
// bindings keep their declared placeholders, which count their calls as unimplemented.
#include "engine/gui/desktop.h"
#include "engine/registrations.h"
#include "script/vm.h"

namespace vesk::engine {

void registerInputNatives(script::VM& vm) {
    if (script::ClassInfo* desktop = vm.findClass("gsDesktop")) {
        desktop->factory = [](const script::ClassInfo* c) -> script::Ref<script::Object> {
            return script::Ref<DesktopObj>(new DesktopObj(c));
        };
    }
}

} // namespace vesk::engine
