// The clean-up of classified map data. Its steps are not built yet: the record stays as it is.
#include "engine/realmap/classification.h"

namespace vesk::engine {

void osmPostProcess(ImportData&, OsmWorkingLists&, const std::vector<double>&) {}

} // namespace vesk::engine
