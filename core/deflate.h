#pragma once
// TEMPORARY stand-in until the deflate codec lands on main: same names, stored blocks only.
#include "core/bytes.h"

#include <cstddef>
#include <cstdint>

namespace vesk {

bool zlibInflate(ByteView in, Bytes& out, std::uint64_t sizeHint);
bool zlibInflateHead(ByteView in, Bytes& out, std::size_t n);
Bytes zlibDeflate(ByteView in);
std::uint32_t adler32(ByteView in);

} // namespace vesk
