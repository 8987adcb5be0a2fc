// Placeholders until the night-light masks are built: no masks, seed 0.
#include "engine/night/window_masks.h"

namespace vesk::engine {

int buildingSeed(int, int, int) { return 0; }
void prepareWindowMasks(Display&, script::VM&, const std::vector<std::pair<const render::ObjectData*, std::string>>&) {}
int buildingWindowMask(Display&, script::VM&, const render::MaterialDef&, const std::string&, const render::MeshData*, int) {
    return 0;
}
int lampGlassMask(Display&, script::VM&, const render::ObjectData&, int, const std::string&) { return 0; }
int signMask(Display&, script::VM&, const render::ObjectData&, int, const std::string&) { return 0; }
int propGlowMask(Display&, script::VM&, const render::ObjectData&, int, const std::string&, int&) { return 0; }

} // namespace vesk::engine
