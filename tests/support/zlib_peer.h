#pragma once
// System zlib as the outside reference for deflate streams (tests only).
#include "core/bytes.h"

#include <optional>

namespace vesk::test {

// windowBits as zlib takes them: 15 zlib stream, -15 raw deflate, 31 gzip.
// strategy: Z_DEFAULT_STRATEGY, Z_FIXED (fixed blocks only), Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED.
// Level 0 gives stored blocks.
Bytes zlibPeerCompress(ByteView in, int level = 6, int strategy = 0, int windowBits = 15);
// Decodes a whole stream; nothing when zlib rejects it.
std::optional<Bytes> zlibPeerUncompress(ByteView in, int windowBits = 15);

} // namespace vesk::test
