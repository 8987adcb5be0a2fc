#pragma once
// Bounded little-endian reads shared by the model file readers: a value past the end of the
// file reads as 0, so truncated files never read out of bounds.
#include "core/bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::render::modelbytes {

struct Reader {
    const std::vector<uint8_t>& b;

    uint64_t size() const { return b.size(); }
    uint8_t u8(uint64_t at) const { return at < b.size() ? b[at] : 0; }
    uint16_t u16(uint64_t at) const {
        if (at < b.size() && b.size() - at >= 2) return loadLe16(b.data() + at);
        return uint16_t(u8(at) | u8(at + 1) << 8);
    }
    uint32_t u32(uint64_t at) const {
        if (at < b.size() && b.size() - at >= 4) return loadLe32(b.data() + at);
        return uint32_t(u8(at)) | uint32_t(u8(at + 1)) << 8 | uint32_t(u8(at + 2)) << 16 |
               uint32_t(u8(at + 3)) << 24;
    }
    int32_t i32(uint64_t at) const { return int32_t(u32(at)); }
    float f32(uint64_t at) const {
        const uint32_t bits = u32(at);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // Characters up to the first NUL or `max` of them.
    std::string name(uint64_t at, size_t max) const {
        std::string s;
        for (size_t i = 0; i < max; ++i) {
            const uint8_t c = u8(at + i);
            if (c == 0) break;
            s.push_back(char(c));
        }
        return s;
    }
};

// End of a chunk's payload, never past the enclosing end.
inline uint64_t chunkEnd(uint64_t payload, uint32_t size, uint64_t enclosingEnd) {
    return std::min(payload + size, enclosingEnd);
}

// Calls visit(tag, payload, payloadEnd) for each chunk from `pos` while a whole 8-byte header
// fits before `end`; payloadEnd never passes `end`, the next chunk follows the declared size.
template <class Visit>
void walkChunks(const Reader& r, uint64_t pos, uint64_t end, Visit visit) {
    while (pos + 8 <= end) {
        const uint32_t tag = r.u32(pos);
        const uint32_t size = r.u32(pos + 4);
        const uint64_t payload = pos + 8;
        visit(tag, payload, chunkEnd(payload, size, end));
        pos = payload + size;
    }
}

// Path up to and including the last '/' or '\\'; empty when there is none.
inline std::string baseDirectory(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace vesk::render::modelbytes
