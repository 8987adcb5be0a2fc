// TEMPORARY stand-in until the deflate codec lands on main: writes and reads stored blocks only.
#include "core/deflate.h"

#include <algorithm>

namespace vesk {

// Both sums are reduced after each byte, so they stay below 65521 and cannot overflow. The single
// byte 0x61 gives a = 98 and b = 98, so the result is 0x00620062.
std::uint32_t adler32(ByteView in) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : in) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

Bytes zlibDeflate(ByteView in) {
    Bytes out{0x78, 0x01};
    size_t pos = 0;
    // The body runs once even for empty input, so the stream still gets a final block, of length
    // 0. An input of exactly 65535 bytes sets last in the first round and gets no extra empty
    // block.
    do {
        size_t n = std::min<size_t>(65535, in.size() - pos);
        bool last = pos + n == in.size();
        out.push_back(last ? 1 : 0);
        out.push_back(n & 0xFF);
        out.push_back(n >> 8);
        out.push_back(~n & 0xFF);
        out.push_back((~n >> 8) & 0xFF);
        out.insert(out.end(), in.begin() + pos, in.begin() + pos + n);
        pos += n;
    } while (pos < in.size());
    std::uint32_t a = adler32(in);
    for (int s = 24; s >= 0; s -= 8) out.push_back((a >> s) & 0xFF);
    return out;
}

namespace {
bool storedOnly(ByteView in, Bytes& out, std::uint64_t limit) {
    out.clear();
    if (in.size() < 2) return false;
    size_t pos = 2;
    for (;;) {
        // Tested before each block, so a prefix is enough once it holds the wanted bytes. Whole
        // blocks are appended, so out may overshoot the limit; zlibInflateHead trims it.
        if (out.size() >= limit) return true;
        if (pos + 5 > in.size()) return false;
        std::uint8_t h = in[pos];
        if ((h >> 1) != 0) return false;
        size_t n = in[pos + 1] | (in[pos + 2] << 8);
        pos += 5;
        if (pos + n > in.size()) return false;
        out.insert(out.end(), in.begin() + pos, in.begin() + pos + n);
        pos += n;
        if (h & 1) break;
    }
    // With a limit the final block may come early and still return true, so zlibInflateHead
    // compares the length itself.
    if (limit != UINT64_MAX) return true;
    if (pos + 4 > in.size()) return false;
    std::uint32_t want = (std::uint32_t(in[pos]) << 24) | (in[pos + 1] << 16) | (in[pos + 2] << 8) | in[pos + 3];
    return want == adler32(out);
}
} // namespace

bool zlibInflate(ByteView in, Bytes& out, std::uint64_t, std::uint64_t) { return storedOnly(in, out, UINT64_MAX); }

bool zlibInflateHead(ByteView in, Bytes& out, std::uint64_t n) {
    if (!storedOnly(in, out, n) || out.size() < n) return false;
    out.resize(n);
    return true;
}

} // namespace vesk
