#pragma once
// The scripts' colour maps: a BMP read once, sampled by a position between 0 and 1.
#include "script/object.h"

#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// Of class "gsColorMap" (or "gsObjectVariant" where the API has no "gsColorMap"). A colour map
// whose file was not readable has no pixels.
class ColormapObj : public script::Object {
public:
    explicit ColormapObj(const script::ClassInfo* cls) : script::Object(cls) {}

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;  // row-major, top row first, 0xAARRGGBB
};

// The pixel at (u, v), u and v from 0 to 1 rounded to the nearest pixel (halves to even) and
// clamped into the image, as a signed value; -1 for an empty map.
std::int32_t colormapSample(const ColormapObj& map, float u, float v);

} // namespace vesk::engine
