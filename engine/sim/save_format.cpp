/*
 * Turns section bytes into values and values into section bytes, sharing no state beyond a walk's
 * own position. When reading, lengths and counts taken from the bytes are cut to what is really
 * there, so short or damaged input gives shorter results. When writing, steps become 4-bit codes,
 * codes become words and words go into a path chunk, which writeWalkerRecord nests in its record.
 * The lane packer and decodeLaneSteps share one code meaning and must change together.
 */
#include "engine/sim/save_format.h"

#include "core/format.h"
#include "engine/runtime/chunk_bytes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::engine::sim {

using chunk::u32At;

// Only the end is cut to the bytes; a start beyond it is left as given, and next() then reports no
// chunk.
ChunkWalk::ChunkWalk(ByteView bytes, std::size_t pos, std::size_t end)
    : bytes_(bytes), pos_(pos), end_(std::min<std::uint64_t>(end, bytes.size())) {}

bool ChunkWalk::next(ChunkRef& out) {
    // The first test keeps the unsigned subtraction from wrapping when the walk starts past its
    // end.
    if (pos_ > end_ || end_ - pos_ < 8) return false;
    out.tag = u32At(bytes_, static_cast<std::size_t>(pos_));
    const std::uint64_t length = u32At(bytes_, static_cast<std::size_t>(pos_ + 4));
    out.begin = static_cast<std::size_t>(pos_);
    out.payload = static_cast<std::size_t>(pos_ + 8);
    out.end = static_cast<std::size_t>(std::min(pos_ + 8 + length, end_));
    pos_ = out.end;
    return true;
}

std::size_t fileExtent(ByteView file) {
    if (file.size() < 32) return 0;
    // The sum is taken in 64 bits: a size word of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits.
    return static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{u32At(file, 4)} + 8, file.size()));
}

std::vector<std::string> readStringList(ByteView bytes, std::size_t pos, std::size_t end, std::int64_t count) {
    std::vector<std::string> out;
    end = std::min(end, bytes.size());
    // The signed comparison makes a negative count give no strings. The bytes "ab", NUL, NUL, "c"
    // with count 5 give "ab", an empty string and "c", the last one ended by `end`.
    while (static_cast<std::int64_t>(out.size()) < count && pos < end) {
        std::size_t stop = pos;
        while (stop < end && bytes[stop] != 0) ++stop;
        out.emplace_back(reinterpret_cast<const char*>(bytes.data() + pos), stop - pos);
        pos = stop + 1;
    }
    return out;
}

std::vector<std::uint32_t> readU32List(ByteView bytes, std::size_t begin, std::size_t end) {
    std::vector<std::uint32_t> out;
    end = std::min(end, bytes.size());
    if (begin > end || end - begin < 4) return out;
    const std::uint32_t count = u32At(bytes, begin);
    // The stored count only limits the loop and never sizes an allocation, so a huge count costs
    // nothing. A step of 4 is taken only after 4 bytes were found, so `end - pos` cannot wrap.
    for (std::size_t pos = begin + 4; out.size() < count && end - pos >= 4; pos += 4) out.push_back(u32At(bytes, pos));
    return out;
}

std::uint16_t internName(NameTable& table, const std::string& name) {
    // The position is worked out before the insertion, and emplace leaves a known name's entry
    // alone, so a repeated name returns its first position.
    const auto [it, added] = table.index.emplace(name, static_cast<std::uint16_t>(table.names.size()));
    if (added) table.names.push_back(name);
    return it->second;
}

void writeNameTable(const std::vector<std::string>& names, Bytes& out) {
    for (const std::string& n : names) {
        out.insert(out.end(), n.begin(), n.end());
        out.push_back(0);
    }
    while (out.size() % 4) out.push_back(0);
}

// Codes 0 to 7 stand for links 1 to 8, and codes 8 to 15 for a run of 1 to 8 steps on link 0.
// Links {0, 0, 0, 3} become {10, 2}. On false `codes` holds the part packed so far and must not be
// used.
bool packLaneSteps(const std::vector<int>& links, std::vector<std::uint8_t>& codes) {
    codes.clear();
    int run = 0;
    for (const int link : links) {
        if (link < 0 || link > 8) return false;
        if (link == 0) {
            // Eight is the longest run a code can hold, so it is flushed at once; nine zeros give
            // {15, 8}.
            if (++run == 8) {
                codes.push_back(15);
                run = 0;
            }
            continue;
        }
        if (run) codes.push_back(static_cast<std::uint8_t>(run + 7));
        run = 0;
        codes.push_back(static_cast<std::uint8_t>(link - 1));
    }
    if (run) codes.push_back(static_cast<std::uint8_t>(run + 7));
    return true;
}

// Unlike the lane codes, codes 8 to 15 here repeat the previous direction 1 to 8 more times.
// Directions {2, 2, 2, 5} become {2, 9, 5}.
void packWalkSteps(const std::vector<int>& directions, std::vector<std::uint8_t>& codes) {
    codes.clear();
    int last = -1, pending = 0;
    for (const int d : directions) {
        // After eight repeats the direction is written out again, so ten steps of 2 give {2, 15,
        // 2}.
        if (d == last && pending < 8) {
            ++pending;
            continue;
        }
        if (pending) codes.push_back(static_cast<std::uint8_t>(pending + 7));
        pending = 0;
        codes.push_back(static_cast<std::uint8_t>(d & 7));
        last = d;
    }
    if (pending) codes.push_back(static_cast<std::uint8_t>(pending + 7));
}

std::vector<std::uint32_t> packCodeWords(const std::vector<std::uint8_t>& codes) {
    std::vector<std::uint32_t> words((codes.size() + 7) / 8, 0);
    // Codes {1, 2, 3} give the single word 0x321.
    for (std::size_t i = 0; i < codes.size(); ++i) words[i / 8] |= std::uint32_t{codes[i] & 15u} << (4 * (i % 8));
    return words;
}

std::vector<int> decodeLaneSteps(const std::vector<std::uint32_t>& words, std::uint32_t count, std::uint32_t start,
                                 std::int64_t steps) {
    std::vector<int> out;
    // Only codes that are stored: a count beyond the words would read invented codes.
    const std::uint64_t codes = std::min<std::uint64_t>(count, std::uint64_t{words.size()} * 8);
    // The cursor counts eighths of a code so that it can stop inside a run of zeros.
    for (std::uint64_t a = start; a / 8 < codes && static_cast<std::int64_t>(out.size()) < steps;) {
        const std::uint64_t n = a / 8;
        const unsigned c = (words[static_cast<std::size_t>(n / 8)] >> (4 * (n % 8))) & 15u;
        if (c < 8) {
            out.push_back(static_cast<int>(c) + 1);
            a += 8;
        } else {
            out.push_back(0);
            // Entering a run skips the eighths it doesn't use, then each step takes one. Code 10
            // moves the cursor from 0 to 6, 7 and 8, which gives three zeros; code 15 uses all
            // eight eighths.
            a += a % 8 == 0 ? 16 - c : 1;
        }
    }
    return out;
}

std::array<float, 4> directionQuat(const render::Vec3& t) {
    const float yaw = std::atan2(-t.x, -t.z);
    // Rounding can push a unit vector's y just past 1, where asin would return NaN.
    const float pitch = std::asin(std::clamp(t.y, -1.0f, 1.0f));
    const float sy = std::sin(yaw / 2), cy = std::cos(yaw / 2);
    const float sp = std::sin(pitch / 2), cp = std::cos(pitch / 2);
    return {-cy * sp, -sy * cp, sy * sp, cy * cp};
}

// Negating x, y and z inverts the rotation only for a unit quaternion. Direction (1, 0, 0) is
// stored as about (0, 0.707, 0, 0.707) and comes back as (1, 0, 0).
render::Vec3 quatDirection(const std::array<float, 4>& q) {
    // The stored rotation turns the direction into (0, 0, -1); its inverse turns (0, 0, -1) back.
    const float x = -q[0], y = -q[1], z = -q[2], w = q[3];
    const float vx = 0, vy = 0, vz = -1;
    // v' = v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
    const float cx = y * vz - z * vy, cy = z * vx - x * vz, cz = x * vy - y * vx;
    const float ccx = y * cz - z * cy, ccy = z * cx - x * cz, ccz = x * cy - y * cx;
    return {vx + 2 * (w * cx + ccx), vy + 2 * (w * cy + ccy), vz + 2 * (w * cz + ccz)};
}

std::string unusableFloatsWarning(const char* section, std::size_t count) {
    return formatString("sim: %s section: %zu saved floats NaN, infinite or out of range; defaults taken or their records dropped",
                        section, count);
}

void writePathChunk(Bytes& out, std::uint32_t steps, const std::vector<std::uint8_t>& codes, float time) {
    const std::size_t len = chunk::beginChunk(out, kPathChunkTag);
    chunk::putU32(out, steps);
    // This counts codes, not words, so the spare nibbles of the last word are left out.
    chunk::putU32(out, static_cast<std::uint32_t>(codes.size()));
    chunk::putF32(out, time);
    chunk::putU32(out, 0);
    chunk::putU32(out, 0);
    for (const std::uint32_t w : packCodeWords(codes)) chunk::putU32(out, w);
    chunk::endChunk(out, len);
}

float storedHeading(float heading) {
    constexpr double kTurn = 2 * std::numbers::pi;
    if (!std::isfinite(heading)) return 0;
    double a = std::fmod(std::numbers::pi - static_cast<double>(heading), kTurn);
    // fmod keeps the sign of its first operand, so a heading of 1.5 pi leaves -0.5 pi, which
    // becomes 1.5 pi here.
    if (a < 0) a += kTurn;
    // Rounded to a float, an angle just below a full turn becomes 2 pi: that is 0.
    const float f = static_cast<float>(a);
    return f >= static_cast<float>(kTurn) ? 0.0f : f;
}

void writeWalkerRecord(const WalkerRecord& w, Bytes& out) {
    using chunk::putF32;
    using chunk::putU32;
    const std::size_t len = chunk::beginChunk(out, kWalkerTag);
    chunk::putU16(out, w.name);
    chunk::putU16(out, w.animal);
    putU32(out, w.x);
    putU32(out, w.anchorH);
    putU32(out, static_cast<std::uint32_t>(w.h));
    putU32(out, w.z);
    putU32(out, 0xFFFFFFFFu);
    // Both branches write 12 bytes, which keeps the later fields at fixed offsets.
    if (w.walkClass == 1) {
        putU32(out, w.x);
        putU32(out, static_cast<std::uint32_t>(w.h));
        putU32(out, w.z);
    } else {
        putU32(out, 0xFFFFFFFFu);
        putU32(out, 0);
        putU32(out, 0);
    }
    putU32(out, w.x);
    putU32(out, static_cast<std::uint32_t>(w.h));
    putU32(out, w.z);
    for (const float f : {w.position.x, w.position.y, w.position.z, w.velocity.x, w.velocity.y, w.velocity.z}) putF32(out, f);
    putF32(out, storedHeading(w.heading));
    putU32(out, 1);
    std::vector<std::uint8_t> codes;
    packWalkSteps(w.walk, codes);
    // Written before the record's endChunk, so the path lies inside the walker chunk; an empty
    // walk still gets one.
    writePathChunk(out, static_cast<std::uint32_t>(w.walk.size()), codes, static_cast<float>(w.walk.size()));
    chunk::endChunk(out, len);
}

} // namespace vesk::engine::sim
