#pragma once
// Test programs that read or write map files without making an engine first: the sections that
// the engine's start registers (curves, paint edges, procedural buildings, the simulation's), so
// that a file read or written here holds what it would in the engine. Registering again, as each
// engine does, changes nothing.
#include "engine/registrations.h"

namespace vesk::test {

inline const bool kGridSectionsRegistered = (engine::registerGridSections(), true);

} // namespace vesk::test
