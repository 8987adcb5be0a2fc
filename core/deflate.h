#pragma once
// TEMPORARY stand-in until the deflate codec lands on main: same names, stored blocks only.
#include "core/bytes.h"

#include <cstddef>
#include <cstdint>

namespace vesk {

inline constexpr std::uint64_t kInflateNoLimit = UINT64_MAX;
bool zlibInflate(ByteView in, Bytes& out, std::uint64_t sizeHint, std::uint64_t maxOut = kInflateNoLimit);
bool zlibInflateHead(ByteView in, Bytes& out, std::uint64_t n);
Bytes zlibDeflate(ByteView in);
std::uint32_t adler32(ByteView in);

} // namespace vesk
