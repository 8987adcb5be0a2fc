#include "engine/curves/crossing_templates.h"

namespace vesk::engine {

void portCrossingTemplates(script::VM&, GridObj*, const std::string&) {}

} // namespace vesk::engine
