// The JSON reader of the map module.
#include "engine/realmap/json.h"

#include "core/text.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace vesk::engine {

// Bump allocation in blocks that only grow: a tree's values, texts and child runs are never
// freed one by one, only all at once with the store. A request beyond half a block gets a block
// of its own, so the current block's rest is not lost to it. The largest blocks of a freed tree
// are kept for the next tree on the same thread (up to kSpareBlocks of them): the map data is
// read answer after answer, and fresh pages from the system cost as much as filling them.
class OsmJsonStore {
public:
    OsmJsonStore() = default;
    OsmJsonStore(const OsmJsonStore&) = delete;
    OsmJsonStore& operator=(const OsmJsonStore&) = delete;
    ~OsmJsonStore() {
        SpareBlocks* spares = spareBlocks();
        while (blocks_) {
            Block* next = blocks_->next;
            if (spares && blocks_->size == kLargestBlock && spares->count < kSpareBlocks) {
                blocks_->next = spares->first;
                spares->first = blocks_;
                ++spares->count;
            } else {
                std::free(blocks_);
            }
            blocks_ = next;
        }
    }

    // `bytes` at an 8-byte boundary.
    void* take(std::size_t bytes) {
        bytes = (bytes + 7) & ~std::size_t{7};
        if (bytes <= static_cast<std::size_t>(end_ - cur_)) {
            void* at = cur_;
            cur_ += bytes;
            return at;
        }
        return takeSlow(bytes);
    }

    // A copy of `text` followed by a NUL.
    const char* keep(std::string_view text) {
        char* at = static_cast<char*>(take(text.size() + 1));
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\0';
        return at;
    }

private:
    struct Block {
        Block* next;
        std::size_t size;  // the bytes after this header
    };
    static constexpr std::size_t kFirstBlock = std::size_t{4} << 10, kLargestBlock = std::size_t{1} << 20;
    static constexpr int kSpareBlocks = 16;

    struct SpareBlocks {
        Block* first = nullptr;
        int count = 0;
        ~SpareBlocks() {
            while (first) {
                Block* next = first->next;
                std::free(first);
                first = next;
            }
            sparesGone() = true;
        }
    };
    // Trivially destroyed, so still readable once the thread's spares are gone (a tree that
    // outlives them, as a static one does the main thread's, frees its blocks at once).
    static bool& sparesGone() {
        thread_local bool gone = false;
        return gone;
    }
    // This thread's spares, or null once they are gone.
    static SpareBlocks* spareBlocks() {
        if (sparesGone()) return nullptr;
        thread_local SpareBlocks spares;
        return &spares;
    }

    void* takeSlow(std::size_t bytes) {
        SpareBlocks* spares = spareBlocks();
        char* at = nullptr;
        if (spares && spares->first && bytes <= kLargestBlock / 2) {
            Block* block = spares->first;
            spares->first = block->next;
            --spares->count;
            block->next = blocks_;
            blocks_ = block;
            at = reinterpret_cast<char*>(block + 1);
            nextBlock_ = kLargestBlock;
        } else if (bytes > nextBlock_ / 2) {
            return newBlock(bytes);  // the current block stays current
        } else {
            at = newBlock(nextBlock_);
        }
        cur_ = at + bytes;
        end_ = at + nextBlock_;
        nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
        return at;
    }

    char* newBlock(std::size_t bytes) {
        void* raw = std::malloc(sizeof(Block) + bytes);
        if (!raw) throw std::bad_alloc();
        Block* block = static_cast<Block*>(raw);
        block->next = blocks_;
        block->size = bytes;
        blocks_ = block;
        return reinterpret_cast<char*>(block + 1);
    }

    Block* blocks_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t nextBlock_ = kFirstBlock;
};

// A value while its tree is built: what an OsmJson holds, without the owner, in two words, so
// that it passes in registers (a value copied through memory right after it was written field
// by field waits for the stores).
struct OsmJsonBuildValue {
    std::uint64_t head = 0;     // the type, the flag from bit 8, the size from bit 32
    std::uint64_t payload = 0;  // a number's bits, or the address of a text or run

    static OsmJsonBuildValue of(std::uint8_t type, bool flag = false, std::uint32_t size = 0, std::uint64_t payload = 0) {
        return {type | std::uint64_t{flag} << 8 | std::uint64_t{size} << 32, payload};
    }
    static OsmJsonBuildValue run(std::uint8_t type, const void* data, std::size_t size) {
        return of(type, false, static_cast<std::uint32_t>(size), reinterpret_cast<std::uintptr_t>(data));
    }
    std::uint8_t type() const { return static_cast<std::uint8_t>(head); }
};

namespace {

constexpr int kJsonMaxDepth = 200;

bool jsonIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Clears `ok`, keeping the first error's kind and place.
void jsonFail(OsmJsonReader& r, OsmJsonFault fault) {
    if (r.ok && r.fault == OsmJsonFault::None) {
        r.fault = fault;
        r.faultAt = r.cur;
    }
    r.ok = false;
}

// Takes `bytes` from the tree budget; false (and the reader stopped) when it does not hold them.
bool jsonCharge(OsmJsonReader& r, std::size_t bytes) {
    if (bytes <= r.budget) {
        r.budget -= bytes;
        return true;
    }
    r.budget = 0;
    r.ok = false;
    r.overBudget = true;
    r.cur = r.end;
    return false;
}

bool jsonChargeText(OsmJsonReader& r, std::size_t size) { return size <= kOsmJsonInlineText || jsonCharge(r, size + 1); }

void jsonSkipSpace(OsmJsonReader& r) {
    while (r.cur < r.end && jsonIsSpace(*r.cur)) ++r.cur;
}

// Moves on by `count` bytes, never past the end; fewer left means the input was cut.
void jsonAdvance(OsmJsonReader& r, std::size_t count) {
    const auto left = static_cast<std::size_t>(r.end - r.cur);
    if (count > left) r.cut = true;
    r.cur += std::min(count, left);
}

// Characters the C library's number conversion may consume: white space, signs, digits, the
// letters of hexadecimal, exponent, "inf" and "nan" forms, the point and a nan payload's
// brackets. The run of them is copied out so the conversion ends at a NUL of ours.
bool jsonNumberByte(unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '(' || c == ')' || c == '_' ||
           c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool jsonDigit(char c) { return c >= '0' && c <= '9'; }

// The powers of ten a double holds exactly.
constexpr double kJsonExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The short decimals of map data ("52.5123456", "-3", "1.5e3"): when the digits make a whole
// number a double holds exactly (at most 2^53) and the power of ten is one too, a single
// multiplication or division rounds once, correctly, to what from_chars gives. It reads the same
// form from_chars reads (digits, a point and digits, an exponent only with digits after it);
// false leaves the rest to from_chars.
bool jsonReadShortDecimal(const char* p, const char* end, double& value, const char*& stop) {
    const bool negative = *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    int count = 0, scale = 0;
    for (; p < end && jsonDigit(*p); ++p, ++count) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    if (p < end && *p == '.') {
        ++p;
        for (; p < end && jsonDigit(*p); ++p, ++count, --scale) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (count > 19) return false;  // the digits may have wrapped
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool down = q < end && *q == '-';
        if (q < end && (*q == '-' || *q == '+')) ++q;
        if (q < end && jsonDigit(*q)) {
            int exponent = 0;
            for (; q < end && jsonDigit(*q); ++q) {
                if (exponent > 1000) return false;
                exponent = exponent * 10 + (*q - '0');
            }
            scale += down ? -exponent : exponent;
            p = q;
        }
    }
    if (digits > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double whole = static_cast<double>(digits);
    const double magnitude = scale < 0 ? whole / kJsonExactTens[-scale] : whole * kJsonExactTens[scale];
    value = negative ? -magnitude : magnitude;
    stop = p;
    return true;
}

// JSON's own number form (a digit first, or a minus and a digit) converts alike with
// std::from_chars and the C library, both correctly rounded, and from_chars is several times
// faster. Where the two could part the C library decides: a hexadecimal "0x" (from_chars would
// stop at the x) and a value out of range.
bool jsonReadPlainNumber(double& out, OsmJsonReader& r) {
    const char* p = r.cur;
    if (!(jsonDigit(*p) || (*p == '-' && r.end - p >= 2 && jsonDigit(p[1])))) return false;
    double value = 0;
    const char* stop = nullptr;
    if (!jsonReadShortDecimal(p, r.end, value, stop)) {
        const auto [longStop, ec] = std::from_chars(p, r.end, value);
        if (ec != std::errc()) return false;
        stop = longStop;
    }
    if (stop < r.end && (*stop == 'x' || *stop == 'X')) return false;
    out = value;
    r.cur = stop;
    return true;
}

OsmJsonBuildValue jsonNumber(double value) { return OsmJsonBuildValue::of(2, false, 0, std::bit_cast<std::uint64_t>(value)); }

OsmJsonBuildValue jsonReadNumber(OsmJsonReader& r) {
    double plain = 0;
    if (jsonReadPlainNumber(plain, r)) return jsonNumber(plain);
    const char* runEnd = r.cur;
    while (runEnd < r.end && jsonNumberByte(static_cast<unsigned char>(*runEnd))) ++runEnd;
    const std::size_t length = static_cast<std::size_t>(runEnd - r.cur);
    char small[64];
    std::string large;
    const char* copy = small;
    if (length < sizeof small) {
        std::memcpy(small, r.cur, length);
        small[length] = '\0';
    } else {
        large.assign(r.cur, length);
        copy = large.c_str();
    }
    char* stop = nullptr;
    const double value = std::strtod(copy, &stop);
    if (stop == copy) {
        jsonFail(r, OsmJsonFault::NoNumber);
        jsonAdvance(r, 1);
        return {};
    }
    r.cur += stop - copy;
    return jsonNumber(value);
}

int jsonHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // any other character still counts as a digit
}

// Up to four digits; fewer only at the end of the input.
std::uint32_t jsonReadHex4(OsmJsonReader& r) {
    std::uint32_t value = 0;
    int i = 0;
    for (; i < 4 && r.cur < r.end; ++i) value = value * 16 + static_cast<std::uint32_t>(jsonHexValue(*r.cur++));
    if (i < 4) r.cut = true;
    return value;
}

} // namespace

// The reader's side of a tree: the store it fills and the runs of the arrays and objects still
// open, innermost last. A finished array or object moves its run into the store in one piece
// of exactly its size, and the run is cut back to where it began.
struct OsmJsonBuild {
    OsmJsonStore& store;
    std::vector<OsmJsonBuildValue> items;
    std::vector<std::pair<std::string_view, OsmJsonBuildValue>> members;
    std::string text;  // a text with escapes while it is decoded

    // An entry's room is made before its value is read, and the value, returned in two
    // registers, goes straight into it: were the room made after (a call that may grow the
    // run), the value would pass through memory and wait for its own two stores.
    static void put(OsmJsonBuildValue& slot, OsmJsonBuildValue value) {
        std::uint64_t head = value.head, payload = value.payload;
        // Kept in their registers: the compiler would otherwise join the two words through
        // memory into one wide store.
        asm("" : "+r"(head), "+r"(payload));
        slot.head = head;
        slot.payload = payload;
    }

    static void set(OsmJson& to, const OsmJsonBuildValue& from) {
        to.type = from.type();
        to.flag = (from.head >> 8) & 1;
        to.size_ = static_cast<std::uint32_t>(from.head >> 32);
        if (to.type == 2)
            to.number = std::bit_cast<double>(from.payload);
        else
            to.data_ = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(from.payload));
    }

    OsmJsonBuildValue finishItems(std::size_t first) {
        const std::size_t count = items.size() - first;
        OsmJson* run = static_cast<OsmJson*>(store.take(count * sizeof(OsmJson)));
        for (std::size_t i = 0; i < count; ++i) set(*new (run + i) OsmJson(), items[first + i]);
        items.resize(first);
        return OsmJsonBuildValue::run(4, run, count);
    }

    OsmJsonBuildValue finishMembers(std::size_t first) {
        const std::size_t count = members.size() - first;
        OsmJsonMember* run = static_cast<OsmJsonMember*>(store.take(count * sizeof(OsmJsonMember)));
        for (std::size_t i = 0; i < count; ++i) {
            OsmJsonMember* member = new (run + i) OsmJsonMember{members[first + i].first, OsmJson()};
            set(member->second, members[first + i].second);
        }
        members.resize(first);
        return OsmJsonBuildValue::run(5, run, count);
    }

    // What a value is, without where its text or run lies or who owns it.
    static void copyHead(OsmJson& to, const OsmJson& from) {
        to.type = from.type;
        to.flag = from.flag;
        to.number = from.number;
        to.size_ = from.size_;
    }

    // `from` and all below it into `to`, with its texts and runs in `into`.
    static void copyTree(OsmJson& to, const OsmJson& from, OsmJsonStore& into) {
        copyHead(to, from);
        to.data_ = nullptr;
        if (!from.data_) return;
        if (from.type == 3) {
            to.data_ = into.keep(from.text());
        } else if (from.type == 4) {
            OsmJson* run = static_cast<OsmJson*>(into.take(from.size_ * sizeof(OsmJson)));
            for (std::uint32_t i = 0; i < from.size_; ++i) copyTree(*new (run + i) OsmJson(), from.items()[i], into);
            to.data_ = run;
        } else if (from.type == 5) {
            OsmJsonMember* run = static_cast<OsmJsonMember*>(into.take(from.size_ * sizeof(OsmJsonMember)));
            for (std::uint32_t i = 0; i < from.size_; ++i) {
                const OsmJsonMember& member = from.members()[i];
                OsmJsonMember* copy = new (run + i) OsmJsonMember{std::string_view(into.keep(member.first), member.first.size()), OsmJson()};
                copyTree(copy->second, member.second, into);
            }
            to.data_ = run;
        }
    }

    // `to` takes over `from` (a root, or a value that holds no texts or runs); `from` is left null.
    static void take(OsmJson& to, OsmJson& from) {
        copyHead(to, from);
        to.data_ = from.data_;
        to.store_ = from.store_;
        copyHead(from, OsmJson());
        from.data_ = nullptr;
        from.store_ = nullptr;
    }

    static void copyRoot(OsmJson& to, const OsmJson& from) {
        if (!from.data_) {
            copyHead(to, from);
            return;
        }
        to.store_ = new OsmJsonStore();
        copyTree(to, from, *to.store_);
    }

    static std::size_t keepItems(OsmJson& array, const std::function<bool(const OsmJson&)>& keep) {
        // The run is the tree's own, made by finishItems or copyTree, never a constant.
        OsmJson* run = const_cast<OsmJson*>(static_cast<const OsmJson*>(array.data_));
        const std::size_t count = array.size_;
        std::uint32_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!keep(run[i])) continue;
            if (kept != i) {
                copyHead(run[kept], run[i]);
                run[kept].data_ = run[i].data_;
            }
            ++kept;
        }
        array.size_ = kept;
        return count;
    }

    static void start(OsmJson& root) { root.store_ = new OsmJsonStore(); }
    static OsmJsonStore& storeOf(OsmJson& root) { return *root.store_; }
};

namespace {

// A run's length is held in 32 bits: a longer text, array or object is more than any budget
// this reader is given for (and than the input of any service) and counts as over the budget.
bool jsonRunFits(OsmJsonReader& r, std::size_t count) {
    if (count <= UINT32_MAX) return true;
    r.budget = 0;
    jsonCharge(r, 1);
    return false;
}

// The first quote or backslash from `p` on, or `end`: eight bytes at a time while eight are
// left, on a little-endian machine (a byte equal to the one sought is a zero byte of the
// difference; the lowest flagged byte, the first in memory, is always a true one).
const char* jsonPlainRunEnd(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    while (std::endian::native == std::endian::little && end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t quotes = word ^ (kOnes * '"'), backslashes = word ^ (kOnes * '\\');
        const std::uint64_t found = ((quotes - kOnes) & ~quotes & kHighs) | ((backslashes - kOnes) & ~backslashes & kHighs);
        if (found) return p + std::countr_zero(found) / 8;
        p += 8;
    }
    while (p < end && *p != '"' && *p != '\\') ++p;
    return p;
}

// After the opening quote, a text with an escape: its bytes into `out`. An unterminated string
// ends at the end of the input.
void jsonDecodeString(std::string& out, OsmJsonReader& r) {
    while (r.cur < r.end) {
        // Copy the plain run in one go.
        const char* runEnd = jsonPlainRunEnd(r.cur, r.end);
        if (runEnd != r.cur) out.append(r.cur, runEnd);
        r.cur = runEnd;
        if (r.cur >= r.end) break;
        if (*r.cur++ == '"') return;
        if (r.cur >= r.end) {
            out += '\\';
            r.cut = true;
            return;
        }
        const char e = *r.cur++;
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            std::uint32_t code = jsonReadHex4(r);
            if (code >= 0xD800 && code <= 0xDBFF && r.end - r.cur >= 2 && r.cur[0] == '\\' && r.cur[1] == 'u') {
                r.cur += 2;
                const std::uint32_t low = jsonReadHex4(r);
                // The low half is taken as it comes: an unpaired value still gives some code point.
                code = code * 1024 + low - 0x35FDC00;
            }
            appendUtf8(out, code);
            break;
        }
        default: out += e; break;
        }
    }
    r.cut = true;  // no closing quote
}

// After the opening quote: the text, kept in the store. Most texts have no escape and are
// copied at once.
std::string_view jsonReadString(OsmJsonBuild& b, OsmJsonReader& r) {
    const char* runEnd = jsonPlainRunEnd(r.cur, r.end);
    if (runEnd < r.end && *runEnd == '"') {
        const std::string_view text(r.cur, static_cast<std::size_t>(runEnd - r.cur));
        r.cur = runEnd + 1;
        return {b.store.keep(text), text.size()};
    }
    b.text.clear();
    jsonDecodeString(b.text, r);
    return {b.store.keep(b.text), b.text.size()};
}

OsmJsonBuildValue jsonReadValue(OsmJsonReader& r, OsmJsonBuild& b, int depth);

OsmJsonBuildValue jsonReadArray(OsmJsonReader& r, OsmJsonBuild& b, int depth) {
    jsonSkipSpace(r);
    if (r.cur < r.end && *r.cur == ']') {
        ++r.cur;
        return OsmJsonBuildValue::of(4);
    }
    if (!jsonCharge(r, kOsmJsonValueBytes)) return OsmJsonBuildValue::of(4);  // the room beyond the first item
    const std::size_t first = b.items.size();
    for (;;) {
        const std::size_t at = b.items.size();
        b.items.emplace_back();
        const OsmJsonBuildValue item = jsonReadValue(r, b, depth + 1);
        OsmJsonBuild::put(b.items[at], item);
        jsonSkipSpace(r);
        if (r.cur >= r.end) {
            r.cut = true;
            break;
        }
        if (*r.cur == ',') {
            ++r.cur;
            jsonSkipSpace(r);
            if (r.cur >= r.end) {
                r.cut = true;
                break;
            }
            if (*r.cur == ']') {  // a trailing comma
                ++r.cur;
                break;
            }
            continue;
        }
        if (*r.cur == ']') ++r.cur;
        break;
    }
    if (!jsonRunFits(r, b.items.size() - first)) b.items.resize(first + UINT32_MAX);
    return b.finishItems(first);
}

OsmJsonBuildValue jsonReadObject(OsmJsonReader& r, OsmJsonBuild& b, int depth) {
    jsonSkipSpace(r);
    if (r.cur < r.end && *r.cur == '}') {
        ++r.cur;
        return OsmJsonBuildValue::of(5);
    }
    if (!jsonCharge(r, kOsmJsonMemberBytes)) return OsmJsonBuildValue::of(5);  // the room beyond the first member
    const std::size_t first = b.members.size();
    for (;;) {
        jsonSkipSpace(r);
        if (r.cur >= r.end) {
            r.cut = true;
            break;
        }
        if (*r.cur != '"') {
            jsonFail(r, OsmJsonFault::UnquotedKey);
            break;
        }
        ++r.cur;
        const std::string_view key = jsonReadString(b, r);
        // The key's room beside its value, which charges itself.
        if (!jsonRunFits(r, key.size()) || !jsonCharge(r, kOsmJsonKeyBytes) || !jsonChargeText(r, key.size())) {
            b.members.emplace_back(key, OsmJsonBuildValue());
            break;
        }
        jsonSkipSpace(r);
        if (r.cur < r.end && *r.cur == ':') ++r.cur;  // a missing colon is let pass
        const std::size_t at = b.members.size();
        b.members.emplace_back(key, OsmJsonBuildValue());
        const OsmJsonBuildValue value = jsonReadValue(r, b, depth + 1);
        OsmJsonBuild::put(b.members[at].second, value);
        jsonSkipSpace(r);
        if (r.cur >= r.end) {
            r.cut = true;
            break;
        }
        if (*r.cur == ',') {
            ++r.cur;
            continue;
        }
        if (*r.cur == '}') ++r.cur;
        break;
    }
    if (!jsonRunFits(r, b.members.size() - first)) b.members.resize(first + UINT32_MAX);
    return b.finishMembers(first);
}

// One value.
OsmJsonBuildValue jsonReadValue(OsmJsonReader& r, OsmJsonBuild& b, int depth) {
    jsonSkipSpace(r);
    if (r.cur >= r.end || depth > kJsonMaxDepth) {
        if (r.cur >= r.end && depth > 0) r.cut = true;
        jsonFail(r, r.cur >= r.end ? OsmJsonFault::EndOfInput : OsmJsonFault::TooDeep);
        return {};
    }
    if (!jsonCharge(r, kOsmJsonValueBytes)) return {};
    switch (*r.cur) {
    case '"': {
        ++r.cur;
        const std::string_view text = jsonReadString(b, r);
        if (!jsonRunFits(r, text.size())) return OsmJsonBuildValue::of(3);
        jsonChargeText(r, text.size());
        return OsmJsonBuildValue::run(3, text.data(), text.size());
    }
    case '[': ++r.cur; return jsonReadArray(r, b, depth);
    case '{': ++r.cur; return jsonReadObject(r, b, depth);
    // The words are not spelled out: their length is skipped, up to the end of the input.
    case 't': jsonAdvance(r, 4); return OsmJsonBuildValue::of(1, true);
    case 'f': jsonAdvance(r, 5); return OsmJsonBuildValue::of(1, false);
    case 'n': jsonAdvance(r, 4); return {};
    default: return jsonReadNumber(r);
    }
}

} // namespace

OsmJson::~OsmJson() { delete store_; }

OsmJson::OsmJson(const OsmJson& other) { OsmJsonBuild::copyRoot(*this, other); }

OsmJson::OsmJson(OsmJson&& other) noexcept {
    // A value inside a tree has no store of its own: it is copied, as the tree may go first.
    if (other.store_ || !other.data_)
        OsmJsonBuild::take(*this, other);
    else
        OsmJsonBuild::copyRoot(*this, other);
}

OsmJson& OsmJson::operator=(const OsmJson& other) {
    if (this != &other) {
        OsmJson copy(other);
        *this = std::move(copy);
    }
    return *this;
}

OsmJson& OsmJson::operator=(OsmJson&& other) noexcept {
    if (this != &other) {
        OsmJson held(std::move(other));  // before this tree goes: `other` may be a value within it
        delete store_;
        store_ = nullptr;
        OsmJsonBuild::take(*this, held);
    }
    return *this;
}

void osmJsonParse(OsmJson& out, OsmJsonReader& r, int depth) {
    out = OsmJson();  // a caller's value may still hold an earlier tree
    OsmJsonBuild::start(out);
    OsmJsonBuild build{OsmJsonBuild::storeOf(out), {}, {}, {}};
    OsmJsonBuild::set(out, jsonReadValue(r, build, depth));
}

bool osmJsonParseText(OsmJson& out, const char* bytes, std::size_t size) {
    OsmJsonReader reader;
    reader.cur = bytes;
    reader.end = bytes + size;
    osmJsonParse(out, reader, 0);
    return reader.ok;
}

OsmJsonDocument osmJsonParseDocument(OsmJson& out, const char* bytes, std::size_t size, std::size_t treeBudget,
                                     std::size_t* stoppedAt, OsmJsonFault* fault) {
    OsmJsonReader reader;
    reader.cur = bytes;
    reader.end = bytes + size;
    reader.budget = treeBudget;
    osmJsonParse(out, reader, 0);
    if (reader.overBudget) {
        out = OsmJson();  // half a tree of that size is no use to anyone
        return OsmJsonDocument::TooLarge;
    }
    if (reader.cut) return OsmJsonDocument::Cut;
    if (!reader.ok) {
        if (fault) *fault = reader.fault;
        if (stoppedAt && reader.faultAt) *stoppedAt = static_cast<std::size_t>(reader.faultAt - bytes);
        return OsmJsonDocument::NotJson;
    }
    jsonSkipSpace(reader);
    if (reader.cur == reader.end) return OsmJsonDocument::Whole;
    if (stoppedAt) *stoppedAt = static_cast<std::size_t>(reader.cur - bytes);
    return OsmJsonDocument::Malformed;
}

std::string osmJsonDocumentProblem(OsmJsonDocument read, const char* bytes, std::size_t size, std::size_t stoppedAt,
                                   OsmJsonFault fault, const char* budgetText) {
    const std::string at = std::to_string(stoppedAt);
    switch (read) {
    case OsmJsonDocument::Whole: return {};
    case OsmJsonDocument::Cut: return "cut off after " + std::to_string(size) + " bytes";
    case OsmJsonDocument::TooLarge: return std::string("its tree would pass ") + budgetText;
    case OsmJsonDocument::Malformed: return "malformed at byte " + at;
    case OsmJsonDocument::NotJson: break;
    }
    std::size_t first = 0;
    while (first < size && jsonIsSpace(bytes[first])) ++first;
    if (first == size) return "not JSON: empty";
    if (bytes[first] == '<') return "not JSON: an HTML page";
    switch (fault) {
    case OsmJsonFault::TooDeep: return "too deep at byte " + at + " (more than " + std::to_string(kJsonMaxDepth) + " levels)";
    case OsmJsonFault::UnquotedKey: return "not JSON at byte " + at + " (a key without quotes)";
    default: return "not JSON at byte " + at + " (no value there)";
    }
}

const OsmJson* osmJsonMember(const OsmJson& value, const std::string& name) {
    for (const auto& [key, member] : value.members())
        if (key == name) return &member;
    return nullptr;
}

std::string osmJsonString(const OsmJson& value, const std::string& name) {
    const OsmJson* member = osmJsonMember(value, name);
    if (!member) return {};
    if (member->type == 3) return std::string(member->text());
    if (member->type == 2) return std::to_string(member->number);  // "%f"
    return {};
}

double osmJsonNumber(const OsmJson& value, const std::string& name, double fallback) {
    const OsmJson* member = osmJsonMember(value, name);
    if (!member) return fallback;
    if (member->type == 2) return member->number;
    if (member->type == 3) return std::strtod(member->text().data(), nullptr);
    return fallback;
}

std::size_t osmJsonKeepItems(OsmJson& tree, const std::string& name, const std::function<bool(const OsmJson&)>& keep) {
    const OsmJson* array = osmJsonMember(tree, name);
    if (!array || array->type != 4) return 0;
    // The tree is the caller's to change; its values are only handed out for reading.
    return OsmJsonBuild::keepItems(const_cast<OsmJson&>(*array), keep);
}

} // namespace vesk::engine
