#pragma once
// Model files holding only named points: the 68-byte head (magic 0x02000000 and the size word),
// then one 72-byte chunk per point (tag 0x02600000, name at 12, position and rotation at 44).
#include "engine/map/chunk_bytes.h"

#include <cstring>
#include <string>
#include <vector>

namespace vesk::test {

struct ModelPointSpec {
    std::string name;
    float x = 0, y = 0, z = 0;
    float qx = 0, qy = 0, qz = 0, qw = 1;
};

inline Bytes modelFileWithPoints(const std::vector<ModelPointSpec>& points) {
    using namespace engine::chunk;
    Bytes out;
    putU32(out, 0x02000000u);
    putU32(out, 0);  // size word, patched below
    out.resize(68, 0);
    for (const ModelPointSpec& p : points) {
        putU32(out, 0x02600000u);
        putU32(out, 64);
        putU32(out, 0);
        std::string name = p.name.substr(0, 31);
        name.resize(32, '\0');
        out.insert(out.end(), name.begin(), name.end());
        for (float f : {p.x, p.y, p.z, p.qx, p.qy, p.qz, p.qw}) putF32(out, f);
    }
    patchU32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

inline std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

} // namespace vesk::test
