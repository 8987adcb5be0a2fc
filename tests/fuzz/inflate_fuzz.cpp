// Inflate on arbitrary bytes: never crash, never exceed the limit, agree with system zlib on every
// stream zlib accepts (also under the picture rules), and agree with itself (head decoding,
// re-encoding).
#include "core/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint64_t kLimit = 1 << 18;

void check(bool condition) {
    if (!condition) std::abort();
}

// zlib's raw inflate into at most kLimit + 1 bytes; true only for a complete stream within the limit.
bool peerInflate(const std::uint8_t* data, std::size_t size, vesk::Bytes& out) {
    static std::vector<std::uint8_t> buf(kLimit + 1);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&z, Z_FINISH);
    std::size_t n = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || n > kLimit) return false;
    out.assign(buf.begin(), buf.begin() + static_cast<long>(n));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::ByteView in(data, size);
    vesk::Bytes out;
    // The input's first bytes double as a (possibly lying) size hint.
    std::uint64_t hint = 0;
    if (size >= 4) std::memcpy(&hint, data, 4);
    bool ok = vesk::rawInflate(in, out, hint, kLimit);
    check(out.size() <= kLimit);

    vesk::Bytes peer;
    const bool peerOk = peerInflate(data, size, peer);
    if (peerOk) check(ok && out == peer);

    // As a zlib stream, and its head: the same data.
    vesk::Bytes stream{0x78, 0x01};
    stream.insert(stream.end(), data, data + size);
    std::uint32_t a = vesk::adler32(out);
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(a >> shift));
    // The picture rules take every stream zlib takes, and keep no more than asked.
    vesk::Bytes picture;
    const bool pictureOk = vesk::zlibInflatePicture(stream, picture, kLimit / 2);
    check(picture.size() <= kLimit / 2);
    if (peerOk) check(pictureOk && std::equal(picture.begin(), picture.end(), peer.begin()) &&
                      picture.size() == std::min<std::size_t>(peer.size(), kLimit / 2));

    if (ok) {
        vesk::Bytes z;
        check(vesk::zlibInflate(stream, z, out.size(), out.size() + 1) && z == out);
        std::uint64_t n = size == 0 ? 0 : out.size() * data[size - 1] / 255;
        vesk::Bytes head;
        check(vesk::zlibInflateHead(stream, head, n) && head.size() == n &&
              std::equal(head.begin(), head.end(), out.begin()));
        if (out.size() <= 16384) {
            vesk::Bytes again;
            vesk::Bytes packed = vesk::zlibDeflate(out);
            check(vesk::zlibInflate(packed, again, out.size()) && again == out);
        }
    } else {
        vesk::Bytes head;
        vesk::zlibInflateHead(stream, head, kLimit / 2);
    }
    return 0;
}
