// Deflate encoder (dynamic-Huffman blocks only) and Adler-32.
//
// The output is a pure function of the input: hash chains, tie-breaks in the Huffman construction and
// block boundaries are all fixed, so the same bytes always compress to the same stream.
#include "core/deflate.h"
#include "core/deflate_tables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <queue>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {
namespace {

using namespace deflate_tables;

// Literal: the byte (bit 31 clear). Match: bit 31, length (3..258) in bits 16-30, distance (1..32767) in 0-15.
using DeflateToken = std::uint32_t;

constexpr std::uint32_t kMatchFlag = 0x80000000u;
constexpr std::size_t kBlockTokens = 65536;
constexpr int kMaxChain = 48;
constexpr std::int32_t kMaxDistance = 32767;
constexpr int kLazyBelow = 32;
// Positions are signed 32-bit; from here on the match finder only emits literals.
constexpr std::uint64_t kMaxMatchPosition = 0x7FFFFFFF;


// Length -> index of the largest length base not above it; distance code by table for the first 256
// distances and by (d - 1) >> 7 above (every distance code from 16 on spans a multiple of 128).
struct SymbolTables {
    std::uint8_t lengthIndex[259];
    std::uint8_t distLow[257];
    std::uint8_t distHigh[257];
    SymbolTables() {
        for (int len = 3, i = 0; len <= 258; ++len) {
            while (i + 1 < 29 && kLengthBase[i + 1] <= len) ++i;
            lengthIndex[len] = static_cast<std::uint8_t>(i);
        }
        auto code = [](int d) {
            int j = 0;
            while (j + 1 < 30 && kDistBase[j + 1] <= d) ++j;
            return static_cast<std::uint8_t>(j);
        };
        for (int d = 1; d <= 256; ++d) distLow[d] = code(d);
        for (int h = 2; h < 256; ++h) distHigh[h] = code(h * 128 + 1);
    }
    int distCode(std::uint32_t d) const { return d <= 256 ? distLow[d] : distHigh[(d - 1) >> 7]; }
};

const SymbolTables& symbolTables() {
    static const SymbolTables tables;
    return tables;
}

struct BitWriter {
    Bytes& out;
    std::uint64_t buffer = 0;
    std::int32_t pending = 0;
};

// Appends `count` (at most 16) bits. Whole bytes leave the buffer 32 bits at a time; flushBits writes
// the rest, so the bytes are the same as writing each byte as soon as it is complete.
inline void putBits(BitWriter& w, std::uint32_t value, int count) {
    w.buffer |= static_cast<std::uint64_t>(value) << w.pending;
    w.pending += count;
    if (w.pending >= 32) {
        std::uint8_t b[4] = {static_cast<std::uint8_t>(w.buffer), static_cast<std::uint8_t>(w.buffer >> 8),
                             static_cast<std::uint8_t>(w.buffer >> 16), static_cast<std::uint8_t>(w.buffer >> 24)};
        w.out.insert(w.out.end(), b, b + 4);
        w.buffer >>= 32;
        w.pending -= 32;
    }
}

// Writes the complete bytes still buffered, then the pending bits padded with zeros to a byte.
void flushBits(BitWriter& w) {
    while (w.pending > 0) {
        w.out.push_back(static_cast<std::uint8_t>(w.buffer));
        w.buffer >>= 8;
        w.pending -= 8;
    }
    w.buffer = 0;
    w.pending = 0;
}

// Huffman code lengths with a length limit. Ties in the heap go to the lower node number (leaves are
// numbered in symbol order, inner nodes after them), so the result is fully determined by the counts.
std::vector<std::uint8_t> huffmanCodeLengths(const std::uint32_t* freq, int n, int maxLength) {
    std::vector<std::uint8_t> lengths(static_cast<std::size_t>(n), 0);
    std::vector<std::uint64_t> weight(freq, freq + n);
    std::vector<int> leafSymbol;
    for (int s = 0; s < n; ++s)
        if (weight[s] != 0) leafSymbol.push_back(s);
    const int leaves = static_cast<int>(leafSymbol.size());
    if (leaves == 0) return lengths;
    if (leaves == 1) {
        lengths[leafSymbol[0]] = 1;
        return lengths;
    }
    using Node = std::pair<std::uint64_t, int>;
    std::vector<int> parent(static_cast<std::size_t>(2 * leaves - 1));
    std::vector<int> depth(parent.size());
    for (;;) {
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
        for (int i = 0; i < leaves; ++i) heap.emplace(weight[leafSymbol[i]], i);
        int nextNode = leaves;
        while (heap.size() >= 2) {
            Node a = heap.top();
            heap.pop();
            Node b = heap.top();
            heap.pop();
            parent[a.second] = nextNode;
            parent[b.second] = nextNode;
            heap.emplace(a.first + b.first, nextNode++);
        }
        const int root = nextNode - 1;
        depth[root] = 0;
        int longest = 0;
        for (int i = root - 1; i >= 0; --i) {
            depth[i] = depth[parent[i]] + 1;
            if (i < leaves) longest = std::max(longest, depth[i]);
        }
        if (longest <= maxLength) {
            for (int i = 0; i < leaves; ++i) lengths[leafSymbol[i]] = static_cast<std::uint8_t>(depth[i]);
            return lengths;
        }
        // Flatten the distribution; "| 1" keeps every used symbol in the code.
        for (int i = 0; i < leaves; ++i) weight[leafSymbol[i]] = (weight[leafSymbol[i]] >> 1) | 1;
    }
}

// Canonical codes, each bit-reversed over its length so it can be written least significant bit first.
std::vector<std::uint16_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
    int count[16] = {};
    for (std::uint8_t l : lengths) ++count[l];
    count[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (int len = 1; len <= 15; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        int len = lengths[s];
        if (len == 0) continue;
        std::uint32_t c = next[len]++;
        std::uint32_t r = 0;
        for (int i = 0; i < len; ++i) r |= ((c >> i) & 1u) << (len - 1 - i);
        codes[s] = static_cast<std::uint16_t>(r);
    }
    return codes;
}

void writeDynamicBlock(BitWriter& w, const std::vector<DeflateToken>& tokens, bool final) {
    const SymbolTables& st = symbolTables();
    std::uint32_t litFreq[286] = {};
    std::uint32_t distFreq[30] = {};
    for (DeflateToken t : tokens) {
        if ((t & kMatchFlag) == 0) {
            ++litFreq[t];
        } else {
            ++litFreq[257 + st.lengthIndex[(t >> 16) & 0x7FFF]];
            ++distFreq[st.distCode(t & 0xFFFF)];
        }
    }
    litFreq[256] = 1;
    std::vector<std::uint8_t> litLen = huffmanCodeLengths(litFreq, 286, 15);
    std::vector<std::uint8_t> distLen = huffmanCodeLengths(distFreq, 30, 15);

    // Decoders want at least two distance codes; with exactly two, both take one bit.
    int used = static_cast<int>(std::count_if(distLen.begin(), distLen.end(), [](std::uint8_t l) { return l != 0; }));
    for (int s = 0; used < 2 && s < 30; ++s) {
        if (distLen[s] == 0) {
            distLen[s] = 1;
            ++used;
        }
    }
    if (used == 2)
        for (std::uint8_t& l : distLen)
            if (l != 0) l = 1;

    int hlit = 286;
    while (hlit > 257 && litLen[hlit - 1] == 0) --hlit;
    int hdist = 30;
    while (hdist > 1 && distLen[hdist - 1] == 0) --hdist;

    // Run-length code the lengths as one sequence; runs may cross from literal/length into distance.
    std::vector<std::uint8_t> seq(litLen.begin(), litLen.begin() + hlit);
    seq.insert(seq.end(), distLen.begin(), distLen.begin() + hdist);
    struct RunSymbol {
        std::uint8_t symbol;
        std::uint8_t extra;
    };
    std::vector<RunSymbol> runs;
    std::uint32_t clFreq[19] = {};
    const std::size_t total = seq.size();
    for (std::size_t i = 0; i < total;) {
        std::uint8_t v = seq[i];
        std::size_t r = 1;
        while (i + r < total && seq[i + r] == v) ++r;
        if (v == 0 && r >= 3 && r <= 10) {
            runs.push_back({17, static_cast<std::uint8_t>(r - 3)});
            i += r;
        } else if (v == 0 && r >= 11) {
            std::size_t k = std::min<std::size_t>(r, 138);
            runs.push_back({18, static_cast<std::uint8_t>(k - 11)});
            i += k;
        } else if (v != 0 && r >= 4) {
            std::size_t k = std::min<std::size_t>(r - 1, 6);
            runs.push_back({v, 0});
            runs.push_back({16, static_cast<std::uint8_t>(k - 3)});
            i += 1 + k;
        } else {
            runs.push_back({v, 0});
            i += 1;
        }
    }
    for (RunSymbol rs : runs) ++clFreq[rs.symbol];
    std::vector<std::uint8_t> clLen = huffmanCodeLengths(clFreq, 19, 7);
    std::vector<std::uint16_t> clCode = canonicalCodes(clLen);
    int hclen = 19;
    while (hclen > 4 && clLen[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

    std::vector<std::uint16_t> litCode = canonicalCodes(litLen);
    std::vector<std::uint16_t> distCode = canonicalCodes(distLen);

    putBits(w, final ? 1 : 0, 1);
    putBits(w, 2, 2);
    putBits(w, static_cast<std::uint32_t>(hlit - 257), 5);
    putBits(w, static_cast<std::uint32_t>(hdist - 1), 5);
    putBits(w, static_cast<std::uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i) putBits(w, clLen[kCodeLengthOrder[i]], 3);
    for (RunSymbol rs : runs) {
        putBits(w, clCode[rs.symbol], clLen[rs.symbol]);
        if (rs.symbol == 16) putBits(w, rs.extra, 2);
        else if (rs.symbol == 17) putBits(w, rs.extra, 3);
        else if (rs.symbol == 18) putBits(w, rs.extra, 7);
    }
    for (DeflateToken t : tokens) {
        if ((t & kMatchFlag) == 0) {
            putBits(w, litCode[t], litLen[t]);
            continue;
        }
        std::uint32_t len = (t >> 16) & 0x7FFF;
        std::uint32_t dist = t & 0xFFFF;
        int li = st.lengthIndex[len];
        int ls = 257 + li;
        putBits(w, litCode[ls], litLen[ls]);
        putBits(w, len - kLengthBase[li], kLengthExtra[li]);
        int dc = st.distCode(dist);
        putBits(w, distCode[dc], distLen[dc]);
        putBits(w, dist - kDistBase[dc], kDistExtra[dc]);
    }
    putBits(w, litCode[256], litLen[256]);
}

// Hash chains over 3-byte prefixes: head by hash, previous by position & 0x7FFF; -1 means none.
class MatchFinder {
public:
    explicit MatchFinder(ByteView in) : in_(in.data()), len_(in.size()), head_(32768, -1), prev_(32768, -1) {}

    static int hash(const std::uint8_t* b) { return ((b[0] & 0x1F) << 10) ^ (b[1] << 5) ^ b[2]; }
    std::int32_t headAt(std::uint64_t p) const { return head_[hash(in_ + p)]; }

    void insert(std::uint64_t p) {
        if (p + 2 >= len_ || p > kMaxMatchPosition) return;
        int h = hash(in_ + p);
        prev_[p & 0x7FFF] = head_[h];
        head_[h] = static_cast<std::int32_t>(p);
    }
    void insertRange(std::uint64_t from, std::uint64_t to) { // [from, to)
        for (std::uint64_t p = from; p < to; ++p) insert(p);
    }

    // Longest match at p from candidate c; the nearest wins among equal lengths.
    std::pair<std::uint32_t, std::uint32_t> longest(std::uint64_t p, std::int32_t c) const {
        const auto maxLen = static_cast<std::uint32_t>(std::min<std::uint64_t>(258, len_ - p));
        const std::uint8_t* cur = in_ + p;
        std::uint32_t best = 0;
        std::uint32_t bestDist = 0;
        for (int examined = 1;; ++examined) {
            if (static_cast<std::uint64_t>(c) >= p || p - static_cast<std::uint64_t>(c) > kMaxDistance) break;
            const std::uint8_t* cand = in_ + c;
            if (cand[best] == cur[best]) {
                std::uint32_t l = commonLength(cand, cur, maxLen);
                if (l > best) {
                    best = l;
                    bestDist = static_cast<std::uint32_t>(p - static_cast<std::uint64_t>(c));
                    if (best == maxLen) break;
                }
            }
            std::int32_t next = prev_[c & 0x7FFF];
            if (next == -1 || next >= c || examined >= kMaxChain) break;
            c = next;
        }
        return {best, bestDist};
    }

private:
    static std::uint32_t commonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t maxLen) {
        std::uint32_t n = 0;
        while (n + 8 <= maxLen) {
            std::uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) {
                std::uint64_t diff = x ^ y;
                return n + static_cast<std::uint32_t>((std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                                               : std::countl_zero(diff)) >> 3);
            }
            n += 8;
        }
        while (n < maxLen && a[n] == b[n]) ++n;
        return n;
    }

    const std::uint8_t* in_;
    std::uint64_t len_;
    std::vector<std::int32_t> head_;
    std::vector<std::int32_t> prev_;
};

// Adler-32 sums of `blocks` 16-byte blocks (at most 347, so that no 32-bit lane overflows): adds the byte
// sum to `asum` and the sum of (16 * blocks - t) * byte t to `bsum`.
void blockSums(const std::uint8_t* p, std::size_t blocks, std::uint32_t& asum, std::uint64_t& bsum) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sum = zero;      // bytes so far (in 32-bit lanes 0 and 2)
    __m128i prefixes = zero; // sum over blocks of the bytes before each block
    __m128i weighted = zero; // (16 - k) * byte k within each block
    for (std::size_t j = 0; j < blocks; ++j, p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        prefixes = _mm_add_epi32(prefixes, sum);
        sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
    }
    alignas(16) std::uint32_t s[4];
    alignas(16) std::uint32_t pre[4];
    alignas(16) std::uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sum);
    _mm_store_si128(reinterpret_cast<__m128i*>(pre), prefixes);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
    asum += s[0] + s[2];
    bsum += 16 * (static_cast<std::uint64_t>(pre[0]) + pre[2]) + w[0] + w[1] + w[2] + w[3];
#else
    // By columns: col[k] sums byte k of every block; acc[k] sums the running col[k] after each block,
    // so byte k of block j is counted (blocks - j) times.
    std::uint32_t col[16] = {};
    std::uint32_t acc[16] = {};
    for (std::size_t j = 0; j < blocks; ++j, p += 16) {
        for (int k = 0; k < 16; ++k) col[k] += p[k];
        for (int k = 0; k < 16; ++k) acc[k] += col[k];
    }
    for (int k = 0; k < 16; ++k) {
        asum += col[k];
        bsum += 16 * static_cast<std::uint64_t>(acc[k] - col[k]) + static_cast<std::uint64_t>(16 - k) * col[k];
    }
#endif
}

} // namespace

std::uint32_t adler32(ByteView in) {
    constexpr std::uint32_t kMod = 65521;
    constexpr std::size_t kRun = 5552; // largest run whose sums cannot overflow 32 bits (a multiple of 16)
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    const std::uint8_t* p = in.data();
    std::size_t left = in.size();
    while (left > 0) {
        std::size_t n = std::min(left, kRun);
        left -= n;
        // Whole 16-byte blocks: b grows by len * a plus the sum of (len - t) * byte t over the run.
        const std::size_t blocks = n / 16;
        if (blocks > 0) {
            std::uint32_t asum = 0;
            std::uint64_t bsum = static_cast<std::uint64_t>(blocks) * 16 * a;
            blockSums(p, blocks, asum, bsum);
            p += blocks * 16;
            a = (a + asum) % kMod;
            b = static_cast<std::uint32_t>((b + bsum) % kMod);
            n -= blocks * 16;
        }
        for (; n > 0; --n) {
            a += *p++;
            b += a;
        }
        a %= kMod;
        b %= kMod;
    }
    return (b << 16) | a;
}

Bytes zlibDeflate(ByteView in) {
    Bytes out;
    out.reserve(in.size() / 2 + 64);
    out.push_back(0x78);
    out.push_back(0x9C);
    const std::uint32_t check = adler32(in);
    if (in.empty()) {
        // One final fixed block holding only the end-of-block code.
        out.insert(out.end(), {0x03, 0x00});
    } else {
        BitWriter w{out};
        MatchFinder mf(in);
        std::vector<DeflateToken> tokens;
        tokens.reserve(std::min<std::size_t>(kBlockTokens + 1, in.size() + 1));
        const std::uint64_t len = in.size();
        auto literal = [&](std::uint64_t p) { tokens.push_back(in[p]); };
        auto match = [&](std::uint32_t l, std::uint32_t d) { tokens.push_back(kMatchFlag | (l << 16) | d); };
        std::uint64_t p = 0;
        while (p < len) {
            std::int32_t c = (p + 3 > len || p > kMaxMatchPosition) ? -1 : mf.headAt(p);
            if (p + 3 > len) {
                literal(p);
                p += 1;
            } else if (c == -1) {
                literal(p);
                mf.insert(p);
                p += 1;
            } else {
                auto [ml, md] = mf.longest(p, c);
                if (ml < 3) {
                    literal(p);
                    mf.insert(p);
                    p += 1;
                } else if (ml >= kLazyBelow) {
                    match(ml, md);
                    mf.insertRange(p, p + ml);
                    p += ml;
                } else {
                    mf.insert(p);
                    std::uint32_t ml2 = 0;
                    std::uint32_t md2 = 0;
                    if (p + 4 <= len && p + 1 <= kMaxMatchPosition) {
                        std::int32_t c1 = mf.headAt(p + 1);
                        if (c1 != -1) std::tie(ml2, md2) = mf.longest(p + 1, c1);
                    }
                    if (ml2 >= 3 && ml2 > ml) {
                        literal(p);
                        match(ml2, md2);
                        mf.insertRange(p + 1, p + 1 + ml2);
                        p += 1 + ml2;
                    } else {
                        match(ml, md);
                        mf.insertRange(p + 1, p + ml);
                        p += ml;
                    }
                }
            }
            if (tokens.size() >= kBlockTokens && p < len) {
                writeDynamicBlock(w, tokens, false);
                tokens.clear();
            }
        }
        writeDynamicBlock(w, tokens, true);
        flushBits(w);
    }
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(check >> shift));
    return out;
}

} // namespace vesk
