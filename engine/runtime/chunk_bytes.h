#pragma once
// Little-endian fields of the chunk files (map, timeline). Reads beyond the end give 0, so a
// reader can take a fixed-offset field of a short record without a separate check.
#include "core/bytes.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vesk::engine::chunk {

inline std::uint8_t u8At(ByteView b, std::size_t pos) { return pos < b.size() ? b[pos] : 0; }
inline std::uint16_t u16At(ByteView b, std::size_t pos) {
    return static_cast<std::uint16_t>(u8At(b, pos) | u8At(b, pos + 1) << 8);
}
inline std::uint32_t u32At(ByteView b, std::size_t pos) {
    if (pos <= b.size() && b.size() - pos >= 4) return loadLe32(b.data() + pos);
    return std::uint32_t{u16At(b, pos)} | std::uint32_t{u16At(b, pos + 2)} << 16;
}
inline std::int16_t i16At(ByteView b, std::size_t pos) { return static_cast<std::int16_t>(u16At(b, pos)); }
inline float f32At(ByteView b, std::size_t pos) { return std::bit_cast<float>(u32At(b, pos)); }

inline void putU8(Bytes& out, std::uint8_t v) { out.push_back(v); }
inline void putU16(Bytes& out, std::uint16_t v) { appendLe16(out, v); }
inline void putU32(Bytes& out, std::uint32_t v) { appendLe32(out, v); }
inline void putF32(Bytes& out, float v) { putU32(out, std::bit_cast<std::uint32_t>(v)); }
inline void patchU32(Bytes& out, std::size_t pos, std::uint32_t v) { storeLe32(out.data() + pos, v); }

// Starts a chunk: tag and a length placeholder. Returns the placeholder's offset for endChunk.
inline std::size_t beginChunk(Bytes& out, std::uint32_t tag) {
    putU32(out, tag);
    putU32(out, 0);
    return out.size() - 4;
}
// Patches the length to the bytes written after the placeholder.
inline void endChunk(Bytes& out, std::size_t lengthPos) {
    patchU32(out, lengthPos, static_cast<std::uint32_t>(out.size() - lengthPos - 4));
}

} // namespace vesk::engine::chunk
