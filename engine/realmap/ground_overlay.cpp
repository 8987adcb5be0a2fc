// The process-wide ground overlay record.
#include "engine/realmap/ground_overlay.h"

namespace vesk::engine {

GroundOverlay& groundOverlay() {
    static GroundOverlay overlay;
    return overlay;
}

} // namespace vesk::engine
