// The classification of map elements into the import record. The tag rules are not built yet:
// the record keeps empty lists.
#include "engine/realmap/classification.h"

namespace vesk::engine {

void osmClassifyElements(ImportData&, const OsmJson&, const OsmImportRequest&, OsmWorkingLists&) {}

} // namespace vesk::engine
