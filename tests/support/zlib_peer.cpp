/*
 * Compresses and decompresses whole buffers with zlib, throwing when compression fails but
 * returning nothing when decompression does.
 */
#include "tests/support/zlib_peer.h"

#include <zlib.h>

#include <stdexcept>

namespace vesk::test {

Bytes zlibPeerCompress(ByteView in, int level, int strategy, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Room for the worst case, so that the single Z_FINISH call below can reach Z_STREAM_END
    // without a loop.
    Bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

std::optional<Bytes> zlibPeerUncompress(ByteView in, int windowBits) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    Bytes out;
    int rc = Z_OK;
    unsigned char buf[65536];
    // A stream that is cut off also ends the loop: with no input left and no progress possible,
    // inflate returns Z_BUF_ERROR, and the partial output is dropped below.
    while (rc == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

} // namespace vesk::test
