// Deflate decoder: stored, fixed and dynamic blocks, raw and inside zlib streams.
//
// Safety model: the bit reader never touches memory past the input view; past the end it feeds zero
// "phantom" bytes and every decoding step checks that none of their bits was consumed. Every write is
// bounded by the output cap before the vector grows, so hostile data can neither overrun nor balloon.
#include "core/bytes.h"
#include "core/deflate.h"
#include "core/deflate_tables.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vesk {
namespace {

using namespace deflate_tables;

// Longest output one input byte can yield: a 258-byte match costs at least 2 bits (1-bit length and
// distance codes), so 129 bytes per bit.
constexpr std::uint64_t kMaxBytesPerInputByte = 1032;
// Upper bound on what is reserved up front from a caller's size hint; beyond it the output grows on demand.
constexpr std::uint64_t kMaxHintReserve = std::uint64_t{256} << 20;
// Writes may run up to 7 bytes past a match (word copies); the vector always holds this much slack.
constexpr std::uint64_t kSlack = 8;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

struct BitReader {
    const std::uint8_t* next;
    const std::uint8_t* end;
    std::uint64_t bits = 0;    // next unread bit in bit 0; bits above `count` are 0 or the true next bits
    std::int32_t count = 0;    // valid bits in `bits`
    std::uint64_t phantom = 0; // zero bytes fed after the input ran out

    // Leaves at least 56 valid bits.
    inline void refill() {
        if (end - next >= 8) {
            bits |= loadLe64(next) << count;
            next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count < 56) {
            std::uint64_t b = 0;
            if (next < end) b = *next++;
            else ++phantom;
            bits |= b << count;
            count += 8;
        }
    }
    inline void need(int n) {
        if (count < n) refill();
    }
    inline std::uint32_t take(int n) {
        std::uint32_t v = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
        bits >>= n;
        count -= n;
        return v;
    }
    // True once a bit past the end of the input has been consumed.
    inline bool overrun() const { return static_cast<std::uint64_t>(count) < 8 * phantom; }
};

struct InflateOutput {
    Bytes& v;
    std::uint64_t pos; // write position, from the start of the vector
    std::uint64_t cap; // writes past this position fail (the caller's output limit)
    // Nonzero: a write past `cap` starts again here instead of failing. The bytes below stay; what
    // follows is decoded and checked but not kept. At least 32768, so every distance stays inside.
    std::uint64_t rewindTo = 0;
    std::uint64_t dropped = 0; // bytes decoded and dropped by rewinds (their total is dropped + pos)
    // A rewind that takes `dropped` past this fails instead, with `stopped` set: a count that
    // only needs to know the total is above it ends there.
    std::uint64_t stopPast = UINT64_MAX;
    bool stopped = false;
};

struct HuffmanDecodeTable {
    std::uint16_t primary[1024]; // length * 512 + symbol, by the next 10 input bits; 0: no code <= 10 bits
    std::uint32_t limit[17];     // (first code + count) << (16 - L); limit[16] is the 0x10000 sentinel
    std::uint16_t firstCode[16];
    std::uint16_t firstSymbol[16];
    std::uint16_t symbolList[320]; // symbols with a code, by length then symbol
};

std::uint32_t reverseBits(std::uint32_t v, int n) {
    std::uint32_t r = 0;
    for (int i = 0; i < n; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

// Fails on an over-subscribed set of lengths; incomplete sets are accepted (unassigned codes fail when met).
bool buildDecodeTable(const std::uint8_t* lengths, int n, HuffmanDecodeTable& t) {
    int count[16] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        left = 2 * left - count[len];
        if (left < 0) return false;
    }
    std::uint32_t code = 0;
    int index = 0;
    std::uint16_t nextCode[16] = {};
    std::uint16_t offset[16] = {};
    t.firstCode[0] = 0;
    t.firstSymbol[0] = 0;
    for (int len = 1; len <= 15; ++len) {
        t.firstCode[len] = static_cast<std::uint16_t>(code);
        t.firstSymbol[len] = static_cast<std::uint16_t>(index);
        nextCode[len] = static_cast<std::uint16_t>(code);
        offset[len] = static_cast<std::uint16_t>(index);
        t.limit[len] = (code + count[len]) << (16 - len);
        index += count[len];
        code = (code + count[len]) << 1;
    }
    t.limit[0] = 0;
    t.limit[16] = 0x10000;
    std::memset(t.primary, 0, sizeof t.primary);
    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (len == 0) continue;
        t.symbolList[offset[len]++] = static_cast<std::uint16_t>(s);
        std::uint32_t c = nextCode[len]++;
        if (len > 10) continue;
        auto entry = static_cast<std::uint16_t>(len * 512 + s);
        for (std::uint32_t i = reverseBits(c, len); i < 1024; i += 1u << len) t.primary[i] = entry;
    }
    return true;
}

// Codes longer than 10 bits (and unassigned ones), from the next 16 bits. Gives the symbol and sets
// `len` to the code length; -1 when no code matches.
[[gnu::noinline]] int decodeLongSymbol(std::uint64_t bits, const HuffmanDecodeTable& t, int& len) {
    std::uint32_t k = reverseBits(static_cast<std::uint32_t>(bits & 0xFFFF), 16);
    len = 11;
    while (k >= t.limit[len]) ++len;
    if (len > 15) return -1;
    return t.symbolList[t.firstSymbol[len] + (k >> (16 - len)) - t.firstCode[len]];
}

// Needs 15 valid bits.
inline int decodeSymbol(BitReader& br, const HuffmanDecodeTable& t) {
    std::uint32_t e = t.primary[br.bits & 1023];
    if (e != 0) {
        br.take(static_cast<int>(e >> 9));
        return static_cast<int>(e & 0x1FF);
    }
    int len = 0;
    int sym = decodeLongSymbol(br.bits, t, len);
    if (sym >= 0) br.take(len);
    return sym;
}

struct FixedTables {
    HuffmanDecodeTable lit;
    HuffmanDecodeTable dist;
    FixedTables() {
        std::uint8_t l[288];
        std::fill(l, l + 144, 8);
        std::fill(l + 144, l + 256, 9);
        std::fill(l + 256, l + 280, 7);
        std::fill(l + 280, l + 288, 8);
        buildDecodeTable(l, 288, lit);
        std::uint8_t d[30];
        std::fill(d, d + 30, 5);
        buildDecodeTable(d, 30, dist);
    }
};

const FixedTables& fixedTables() {
    static const FixedTables tables; // thread-safe one-time build
    return tables;
}


// Makes room for `k` bytes at `pos` plus the slack; the caller has checked the cap already.
[[gnu::noinline]] void growOutput(InflateOutput& out, std::uint64_t pos, std::uint64_t k) {
    std::uint64_t need = pos + k + kSlack;
    std::uint64_t size = out.v.size();
    if (size >= need) return;
    std::uint64_t want = std::max<std::uint64_t>(pos + k + 4104, size > UINT64_MAX / 2 ? UINT64_MAX : 2 * size);
    // Never grow far past the caller's limit.
    want = std::min(want, saturatingAdd(out.cap, kSlack));
    want = std::max(want, need);
    out.v.resize(want);
}

inline void copyMatch(std::uint8_t* dst, std::uint32_t dist, std::uint32_t len) {
    const std::uint8_t* src = dst - dist;
    if (dist == 1) {
        std::memset(dst, src[0], len);
    } else if (dist < 8 || (len <= 4 && dist < 24)) {
        // Short copies from just-written bytes: byte moves forward from the stores, a word load would stall.
        for (std::uint32_t i = 0; i < len; ++i) dst[i] = src[i];
    } else {
        // Front to back; each word's source lies wholly before its destination. The last word may
        // write up to 7 bytes past the match, into the slack.
        std::uint32_t i = 0;
        if (len >= 25 && dist >= 32) {
            for (; i + 32 <= len; i += 32) std::memcpy(dst + i, src + i, 32);
        }
        for (; i < len; i += 8) std::memcpy(dst + i, src + i, 8);
    }
}

[[gnu::noinline]] void refillSlow(BitReader& br) {
    br.refill();
}

// Decodes symbols until the end-of-block code, or until the output reaches `limit`.
bool decodeHuffmanBlock(BitReader& reader, InflateOutput& out, const HuffmanDecodeTable& lit,
                        const HuffmanDecodeTable& dist, std::uint64_t limit) {
    // Plain locals keep the hot state in registers: byte stores through `data` could alias any memory.
    std::uint64_t bits = reader.bits;
    std::int32_t count = reader.count;
    const std::uint8_t* next = reader.next;
    const std::uint8_t* const end = reader.end;
    std::uint64_t phantom = reader.phantom;
    std::uint8_t* data = out.v.data();
    std::uint64_t size = out.v.size();
    std::uint64_t pos = out.pos;
    const std::uint64_t cap = out.cap;
    // Below `roomy` any literal or match (at most 258 bytes) fits under the cap and inside the slack.
    auto roomyFor = [&] {
        if (size < kSlack) return std::uint64_t{0};
        std::uint64_t top = std::min(cap, size - kSlack);
        return top >= 258 ? top - 258 : 0;
    };
    std::uint64_t roomy = roomyFor();
    auto spill = [&](BitReader& br) {
        br.bits = bits;
        br.count = count;
        br.next = next;
        br.phantom = phantom;
    };
    auto unspill = [&](const BitReader& br) {
        bits = br.bits;
        count = br.count;
        next = br.next;
        phantom = br.phantom;
    };
    auto decode = [&](const HuffmanDecodeTable& t) {
        std::uint32_t e = t.primary[bits & 1023];
        int len;
        int sym;
        if (e != 0) {
            len = static_cast<int>(e >> 9);
            sym = static_cast<int>(e & 0x1FF);
        } else {
            sym = decodeLongSymbol(bits, t, len);
            if (sym < 0) return -1;
        }
        bits >>= len;
        count -= len;
        return sym;
    };
    auto take = [&](int n) {
        auto v = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
        bits >>= n;
        count -= n;
        return v;
    };
    auto overrun = [&] { return static_cast<std::uint64_t>(count) < 8 * phantom; };
    // Makes room for k bytes at pos; false when they would pass the cap.
    auto room = [&](std::uint64_t k) {
        if (pos > cap || k > cap - pos) {
            if (out.rewindTo == 0) return false;
            out.dropped += pos - out.rewindTo;
            pos = out.rewindTo;
            if (out.dropped > out.stopPast) return !(out.stopped = true);
        }
        if (size < pos + k + kSlack) {
            growOutput(out, pos, k);
            data = out.v.data();
            size = out.v.size();
            roomy = roomyFor();
        }
        return true;
    };

    bool ok = false;
    while (pos < limit) {
        // One refill per symbol: 56 bits cover a length code, its extra bits, a distance code and its extra
        // bits (at most 48).
        if (end - next >= 8) {
            bits |= loadLe64(next) << count;
            next += (63 - count) >> 3;
            count |= 56;
        } else {
            BitReader br{next, end};
            spill(br);
            refillSlow(br);
            unspill(br);
        }
        int sym = decode(lit);
        if (sym < 0 || overrun()) break;
        if (sym < 256) {
            if (pos >= roomy && !room(1)) break;
            data[pos++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        if (sym == 256) {
            ok = true;
            break;
        }
        if (sym > 285) break;
        std::uint32_t len = kLengthBase[sym - 257] + take(kLengthExtra[sym - 257]);
        int dsym = decode(dist);
        if (dsym < 0 || dsym > 29) break;
        std::uint32_t d = kDistBase[dsym] + take(kDistExtra[dsym]);
        if (d > pos || overrun()) break;
        if (pos >= roomy && !room(len)) break;
        copyMatch(data + pos, d, len);
        pos += len;
    }
    if (pos >= limit) ok = true;
    spill(reader);
    out.pos = pos;
    return ok;
}

// How much of the code space a set of lengths leaves unused (0: complete, negative: over-subscribed),
// and how many symbols have a length.
int unusedCodeSpace(const std::uint8_t* lengths, int n, int& used) {
    int count[16] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    used = n - count[0];
    int left = 1;
    for (int len = 1; len <= 15; ++len) left = 2 * left - count[len];
    return left;
}

// The picture rules: at most 286 literal/length and 30 distance lengths, a complete code-length
// code, and complete codes (an incomplete one only with a single symbol).
bool pictureCodeOk(const std::uint8_t* lengths, int n, bool singleAllowed) {
    int used = 0;
    const int left = unusedCodeSpace(lengths, n, used);
    return left == 0 || (singleAllowed && left > 0 && used == 1);
}

bool readDynamicTables(BitReader& br, HuffmanDecodeTable& lit, HuffmanDecodeTable& dist, bool picture) {
    br.need(14);
    int hlit = static_cast<int>(br.take(5)) + 257;
    int hdist = static_cast<int>(br.take(5)) + 1;
    int hclen = static_cast<int>(br.take(4)) + 4;
    if (picture && (hlit > 286 || hdist > 30)) return false;
    std::uint8_t clLengths[19] = {};
    for (int i = 0; i < hclen; ++i) {
        br.need(3);
        clLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(br.take(3));
    }
    if (br.overrun()) return false;
    if (picture && !pictureCodeOk(clLengths, 19, false)) return false;
    HuffmanDecodeTable cl;
    if (!buildDecodeTable(clLengths, 19, cl)) return false;

    std::uint8_t lengths[288 + 32];
    const int total = hlit + hdist;
    int n = 0;
    while (n < total) {
        br.need(14); // code-length code (at most 7 bits) and its extra bits (at most 7)
        int sym = decodeSymbol(br, cl);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[n++] = static_cast<std::uint8_t>(sym);
        } else {
            std::uint8_t value = 0;
            int repeat;
            if (sym == 16) {
                if (n == 0) return false;
                value = lengths[n - 1];
                repeat = 3 + static_cast<int>(br.take(2));
            } else if (sym == 17) {
                repeat = 3 + static_cast<int>(br.take(3));
            } else {
                repeat = 11 + static_cast<int>(br.take(7));
            }
            if (n + repeat > total) return false;
            std::memset(lengths + n, value, static_cast<std::size_t>(repeat));
            n += repeat;
        }
        if (br.overrun()) return false;
    }
    if (picture && (!pictureCodeOk(lengths, hlit, true) || !pictureCodeOk(lengths + hlit, hdist, true))) return false;
    return buildDecodeTable(lengths, hlit, lit) && buildDecodeTable(lengths + hlit, hdist, dist);
}

// Decodes blocks until the final one ends or the output reaches `limit` (kInflateNoLimit for none).
// `picture`: the rules of zlibInflatePicture (stored lengths' complements unchecked, strict codes).
bool inflateBlocks(ByteView in, InflateOutput& out, std::uint64_t limit, bool picture = false) {
    const FixedTables& fixed = fixedTables();
    BitReader br{in.data(), in.data() + in.size()};
    for (;;) {
        if (out.pos >= limit) return true;
        br.need(3);
        bool final = br.take(1) != 0;
        std::uint32_t type = br.take(2);
        if (br.overrun()) return false;
        if (type == 0) {
            // Realign to the byte boundary and hand the unread whole bytes back to the input.
            br.take(br.count & 7);
            br.next -= static_cast<std::uint64_t>(br.count / 8) - br.phantom;
            br.bits = 0;
            br.count = 0;
            br.phantom = 0;
            if (br.end - br.next < 4) return false;
            std::uint32_t len = loadLe16(br.next);
            std::uint32_t nlen = loadLe16(br.next + 2);
            br.next += 4;
            if (!picture && (len ^ nlen) != 0xFFFF) return false;
            auto left = static_cast<std::uint64_t>(br.end - br.next);
            bool cut = len > left;
            if (cut && saturatingAdd(out.pos, left) < limit) return false;
            std::uint64_t k = cut ? left : len;
            if (out.pos > out.cap || k > out.cap - out.pos) {
                if (out.rewindTo == 0) return false;
                out.dropped += out.pos - out.rewindTo;
                out.pos = out.rewindTo;
                if (out.dropped > out.stopPast) return !(out.stopped = true);
            }
            if (out.v.size() < out.pos + k + kSlack) growOutput(out, out.pos, k);
            if (k != 0) std::memcpy(out.v.data() + out.pos, br.next, k);
            out.pos += k;
            br.next += k;
            if (cut) return true; // enough for the caller's head; nothing more to read
        } else if (type == 1) {
            if (!decodeHuffmanBlock(br, out, fixed.lit, fixed.dist, limit)) return false;
        } else if (type == 2) {
            HuffmanDecodeTable lit;
            HuffmanDecodeTable dist;
            if (!readDynamicTables(br, lit, dist, picture)) return false;
            if (!decodeHuffmanBlock(br, out, lit, dist, limit)) return false;
        } else {
            return false;
        }
        if (br.overrun()) return false;
        if (final) return true;
    }
}

bool zlibHeaderOk(ByteView in) {
    if (in.size() < 6) return false;
    unsigned cmf = in[0];
    unsigned flg = in[1];
    if ((cmf & 0x0F) != 8 || (flg & 0x20) != 0) return false;
    return (cmf * 256 + flg) % 31 == 0;
}

} // namespace

bool rawInflate(ByteView in, Bytes& out) {
    return rawInflate(in, out, 0);
}

namespace {

// Decodes `in` to `out` from position `base`; the bytes of `out` from `base` on are scratch (a reused
// buffer is not cleared first, which spares zero-filling it again).
bool inflateAt(ByteView in, Bytes& out, std::uint64_t base, std::uint64_t sizeHint, std::uint64_t maxOut,
               std::uint64_t reserveCeiling = kMaxHintReserve) {
    if (sizeHint != 0) {
        // A hint is only a promise of the caller's source: never reserve more than the input can
        // yield, than the caller allows, or than a fixed ceiling.
        std::uint64_t yield = in.size() > UINT64_MAX / kMaxBytesPerInputByte ? UINT64_MAX
                                                                             : in.size() * kMaxBytesPerInputByte;
        std::uint64_t reserve = std::min({sizeHint, maxOut, yield, reserveCeiling});
        if (reserve != 0 && out.size() < base + reserve + kSlack) out.resize(base + reserve + kSlack);
    }
    InflateOutput o{out, base, saturatingAdd(base, maxOut)};
    bool ok = inflateBlocks(in, o, kInflateNoLimit);
    out.resize(o.pos);
    return ok;
}

} // namespace

bool rawInflate(ByteView in, Bytes& out, std::uint64_t sizeHint, std::uint64_t maxOut) {
    return inflateAt(in, out, out.size(), sizeHint, maxOut);
}

bool zlibInflate(ByteView in, Bytes& out, std::uint64_t sizeHint, std::uint64_t maxOut) {
    if (!zlibHeaderOk(in)) return false;
    // The old contents are overwritten from the start, never read: distances cannot reach them.
    if (!inflateAt(in.subspan(2, in.size() - 6), out, 0, sizeHint, maxOut)) return false;
    const std::uint8_t* t = in.data() + in.size() - 4;
    return adler32(out) == loadBe32(t);
}

namespace {

// Above this size a stream's length is counted in a small cycling buffer before its output is
// allocated: the claimed size is the caller's word, and garbage that claims gigabytes must not get them.
constexpr std::uint64_t kCountFirstAbove = std::uint64_t{64} << 20;

// The number of bytes a raw deflate stream decodes to, counted in a buffer of about a megabyte
// (what it decodes is dropped); false when the stream is broken. Its time is bounded by the input:
// at most kMaxBytesPerInputByte bytes for each of its bytes.
bool countInflated(ByteView in, std::uint64_t& total) {
    Bytes scratch;
    const std::uint64_t rewindTo = 32768;
    InflateOutput o{scratch, 0, rewindTo + (std::uint64_t{1} << 20), rewindTo};
    const bool ok = inflateBlocks(in, o, kInflateNoLimit);
    total = o.dropped + o.pos;
    return ok;
}

} // namespace

bool zlibInflateSized(ByteView in, Bytes& out, std::uint64_t size) {
    if (!zlibHeaderOk(in)) return false;
    if (size > kCountFirstAbove) {
        std::uint64_t total = 0;
        if (!countInflated(in.subspan(2, in.size() - 6), total) || total != size) return false;
    }
    // One allocation for the whole output and the byte that tells a longer stream: growing by
    // doubling would hold the old and the new buffer at once (6 GiB for a 4 GiB entry).
    const std::uint64_t maxOut = saturatingAdd(size, 1);
    if (!inflateAt(in.subspan(2, in.size() - 6), out, 0, maxOut, maxOut, UINT64_MAX)) return false;
    if (out.size() != size) return false;
    const std::uint8_t* t = in.data() + in.size() - 4;
    return adler32(out) == loadBe32(t);
}

bool zlibInflatePicture(ByteView in, Bytes& out, std::uint64_t keep) {
    out.clear();
    if (in.size() < 2) return false;
    // Past `keep` (and past one window) the output only cycles through a fixed span.
    const std::uint64_t rewindTo = std::max<std::uint64_t>(keep, 32768);
    InflateOutput o{out, 0, saturatingAdd(rewindTo, std::uint64_t{1} << 20), rewindTo};
    const bool ok = inflateBlocks(in.subspan(2), o, kInflateNoLimit, true);
    out.resize(std::min(o.pos, keep));  // after a rewind pos is at least rewindTo, so keep
    return ok;
}

PictureDataSize pictureDataSize(ByteView in, std::uint64_t most, bool zlibHeader) {
    const std::size_t header = zlibHeader ? 2 : 0;
    if (in.size() < std::max<std::size_t>(header, 1)) return PictureDataSize::damaged;
    Bytes scratch;
    const std::uint64_t rewindTo = 32768;
    InflateOutput o{scratch, 0, rewindTo + (std::uint64_t{1} << 20), rewindTo};
    o.stopPast = most;
    const bool ok = inflateBlocks(in.subspan(header), o, kInflateNoLimit, true);
    if (o.stopped || o.dropped + o.pos > most) return PictureDataSize::tooLong;
    return ok ? PictureDataSize::fits : PictureDataSize::damaged;
}

bool zlibInflateHead(ByteView in, Bytes& out, std::uint64_t n) {
    out.clear();
    if (!zlibHeaderOk(in)) return false;
    InflateOutput o{out, 0, kInflateNoLimit};
    bool ok = inflateBlocks(in.subspan(2), o, n);
    out.resize(o.pos);
    if (!ok || o.pos < n) return false;
    out.resize(n);
    return true;
}

} // namespace vesk
