// Registration of the simulation natives.
#include "engine/objects/template_paths.h"
#include "engine/registrations.h"
#include "engine/sim/citizens.h"
#include "engine/sim/sim_save.h"
#include "engine/sim/transport_obj.h"

namespace vesk::engine {

void registerSimNatives(script::VM& vm) {
    // The line natives: the panels' natives first, the lines' own bindings after them.
    registerLinePanelNatives(vm);
    registerPathNatives(vm);
    installTransportFactories(vm);
    sim::registerCitizenNatives(vm);
    sim::registerSimSave();
}

} // namespace vesk::engine
