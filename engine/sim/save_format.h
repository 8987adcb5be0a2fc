#pragma once
// The bytes of the simulation's four map-file sections (agents, pedestrians, lines, citizens):
// their tags, the bounded chunk walk every reader uses, name tables, counted lists, the packed
// lane and walk path codes and the orientation of saved run-time lane nodes. Pure: bytes in,
// values out.
#include "core/bytes.h"
#include "render/math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk::engine::sim {

constexpr std::uint32_t kAgentsSectionTag = 0x07040000;
constexpr std::uint32_t kAgentNamesTag = 0x07040100;
constexpr std::uint32_t kAgentTag = 0x07040200;
constexpr std::uint32_t kTrainListTag = 0x07040300;
constexpr std::uint32_t kAircraftListTag = 0x07040400;
constexpr std::uint32_t kBoatListTag = 0x07040500;
constexpr std::uint32_t kPedestriansSectionTag = 0x07050000;
constexpr std::uint32_t kWalkerNamesTag = 0x07050100;
constexpr std::uint32_t kWalkerTag = 0x07050200;
constexpr std::uint32_t kFlyingListTag = 0x07050300;
constexpr std::uint32_t kGroundListTag = 0x07050400;
constexpr std::uint32_t kLinesSectionTag = 0x07060000;
constexpr std::uint32_t kLineNamesTag = 0x07060100;
constexpr std::uint32_t kLineTag = 0x07060200;
constexpr std::uint32_t kLineVehicleTag = 0x07060210;
constexpr std::uint32_t kLineStopTag = 0x07060220;
constexpr std::uint32_t kRouteTag = 0x07061000;
constexpr std::uint32_t kCitizensSectionTag = 0x07070000;
constexpr std::uint32_t kCitizenTag = 0x07070100;
// The four sections, in the order a save appends the missing ones.
constexpr std::uint32_t kSimSectionTags[4] = {kAgentsSectionTag, kPedestriansSectionTag, kLinesSectionTag,
                                              kCitizensSectionTag};
constexpr std::uint32_t kPathChunkTag = 0x07030100;
constexpr std::uint32_t kInlineNodeTag = 0x07030200;

// Fixed parts of the records, in payload bytes.
constexpr std::size_t kAgentFixed = 88;
constexpr std::size_t kInlineNodeBytes = 84;
constexpr std::size_t kLineFixed = 36;
constexpr std::size_t kLineVehicleFixed = 60;
constexpr std::size_t kLineStopBytes = 20;
constexpr std::size_t kWalkerFixed = 80;
constexpr std::size_t kCitizenFixed = 64;
constexpr std::size_t kPathFixed = 20;
// Lane ids of an agent record that name the record's own inline nodes.
constexpr std::uint32_t kInlineLaneId = 0x80000000u;

// One chunk met by a walk: offsets into the walked bytes. `end` is cut to the enclosing extent.
struct ChunkRef {
    std::uint32_t tag = 0;
    std::size_t begin = 0;    // the tag
    std::size_t payload = 0;  // the byte after the length word
    std::size_t end = 0;      // min(payload + length, enclosing end)
    std::size_t size() const { return end - payload; }
};

// The chunks of [pos, end) in order. A chunk whose 8-byte header does not fit ends the walk; every
// chunk moves the walk forward by at least its header (64-bit arithmetic: no length wraps).
class ChunkWalk {
public:
    ChunkWalk(ByteView bytes, std::size_t pos, std::size_t end);
    bool next(ChunkRef& out);

private:
    ByteView bytes_;
    std::uint64_t pos_, end_;
};

// The extent of a map file's chunks: min(size, the header's size word + 8); 0 below 32 bytes.
std::size_t fileExtent(ByteView file);

// Up to `count` strings from [pos, end), each ended by a NUL byte or by `end`.
std::vector<std::string> readStringList(ByteView bytes, std::size_t pos, std::size_t end, std::int64_t count);
// A u32 count at `begin`, then up to that many u32 values that fit before `end`.
std::vector<std::uint32_t> readU32List(ByteView bytes, std::size_t begin, std::size_t end);

// A name table of a section being written: the names in order and their positions.
struct NameTable {
    std::vector<std::string> names;
    std::map<std::string, std::uint16_t> index;  // ordered: the order of the file never depends on hashing
};
// The 16-bit position of `name`, appended first when new (positions past 0xFFFF wrap, as the
// field is 16 bits).
std::uint16_t internName(NameTable& table, const std::string& name);
// Each name and a NUL byte, then zero bytes until out's size is a multiple of 4 (`out` holds the
// section from its tag).
void writeNameTable(const std::vector<std::string>& names, Bytes& out);

// Lane path codes. `links` lists, per step, the out-link number taken (0-based). False when a
// step takes out-link 9 or later (or a negative one): such a route cannot be packed.
bool packLaneSteps(const std::vector<int>& links, std::vector<std::uint8_t>& codes);
// Walk path codes from direction codes 0..7 per step.
void packWalkSteps(const std::vector<int>& directions, std::vector<std::uint8_t>& codes);
// Eight 4-bit codes a word, lowest nibble first; the last word's spare nibbles 0.
std::vector<std::uint32_t> packCodeWords(const std::vector<std::uint8_t>& codes);

// The out-link numbers a stored lane path code names, for at most `steps` steps, starting at
// cursor `start` (eighths of a code). Only the codes the words hold are read: `count` is cut to
// 8 x the word count. The result holds at most `steps` entries and never more than 8 per code.
std::vector<int> decodeLaneSteps(const std::vector<std::uint32_t>& words, std::uint32_t count,
                                 std::uint32_t start, std::int64_t steps);

// The quaternion (x, y, z, w) a saved run-time node stores for a direction of travel, and the
// direction a loader takes back from it (the rotation applied to (0, 0, -1)).
std::array<float, 4> directionQuat(const render::Vec3& t);
render::Vec3 quatDirection(const std::array<float, 4>& q);

// Magnitudes beyond which a saved float is of no use to the simulation (NaN never is). They keep
// every later conversion of such a value to an integer in range.
constexpr float kSavedCoordLimit = 1e6f;  // world units: positions and offsets
constexpr float kSavedSpeedLimit = 1e5f;  // speeds and speed caps
constexpr float kSavedQuatLimit = 2.0f;   // components of a saved rotation (at most 1 when whole)
constexpr float kSavedValueLimit = 1e9f;  // times, distances, prices and other plain values
inline bool savedFloatUsable(float v, float limit) { return v >= -limit && v <= limit; }
// `v` when usable, else `fallback`, counted in `unusable`.
inline float usableSavedFloat(float v, float limit, float fallback, std::size_t& unusable) {
    if (savedFloatUsable(v, limit)) return v;
    ++unusable;
    return fallback;
}
// The one warning of a load that met `count` unusable floats in the named section.
std::string unusableFloatsWarning(const char* section, std::size_t count);

// One walker record of the pedestrians section as the writer lays it out. Quarter-cell values
// (X, H, Z) are taken as given; for a flying animal the caller passes its anchor point.
struct WalkerRecord {
    std::uint16_t name = 0;    // index into the section's name table
    std::uint16_t animal = 0;  // the walker's animal value
    std::uint32_t x = 0;       // quarter-cell X (offset 4)
    std::uint32_t anchorH = 0; // H, or the anchor H of an animal (offset 8)
    std::int32_t h = 0;        // H (offset 12)
    std::uint32_t z = 0;       // quarter-cell Z (offset 16)
    int walkClass = 0;         // the 2-bit class of the quarter cell
    render::Vec3 position, velocity;
    float heading = 0;
    std::vector<int> walk;     // direction codes of the remaining walk; empty: the empty path chunk
};
// (pi - heading) reduced to [0, 2 pi): the angle a walker record stores.
float storedHeading(float heading);
// The walker record chunk (80 fixed bytes, then its walk path chunk) appended to `out`.
void writeWalkerRecord(const WalkerRecord& w, Bytes& out);

// A path chunk (tag, length, 20 fixed bytes and the words) appended to `out`. `time` is the lane
// path's travel time or the walk path's steps as a float.
void writePathChunk(Bytes& out, std::uint32_t steps, const std::vector<std::uint8_t>& codes, float time);

} // namespace vesk::engine::sim
