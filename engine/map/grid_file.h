#pragma once
// The map file: a 32-byte header and chunks (u32 tag, u32 payload length, payload), all
// little-endian. The reader never reads outside the bytes it is given and never reserves from
// counts in the file; the writers are its mirror.
#include "core/bytes.h"
#include "engine/map/grid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

constexpr std::uint32_t kGridMagic = 0x07000000;
constexpr std::uint32_t kTerrainTag = 0x07010000;
constexpr std::uint32_t kItemSectionTag = 0x07020000;
constexpr std::uint32_t kTemplateNamesTag = 0x07020100;
constexpr std::uint32_t kOldItemsTag = 0x07020200;
constexpr std::uint32_t kItemsTag = 0x07020210;
constexpr std::uint32_t kItemsAltTag = 0x07020211;
constexpr std::uint32_t kOldItemNamesTag = 0x07020300;
constexpr std::uint32_t kItemNamesTag = 0x07020310;
constexpr std::uint32_t kItemExtrasTag = 0x07F10000;
// The sections of the floors above the map carry their tags in their owners' headers (the curves',
// the paint edges', the procedural buildings').

// The largest width or height the reader accepts (32767 is the most an item coordinate holds).
constexpr std::int32_t kMaxGridSide = 32767;
// The largest map "setSize" and "veskResize" make.
constexpr std::int32_t kMaxNewGridSide = 8192;

// Fills `map` (normally fresh) from the file. False with the reason in `error` ("not a grid
// file", "bad map size", "terrain section missing", "terrain section short": a section that would
// leave more cells 0 than the largest new map has); `map` is then unchanged for the first two. What
// was found damaged on the way is logged as warnings naming the section.
bool parseGridFile(ByteView file, GridData& map, std::string* error = nullptr);

// The bytes of a new flat map: header, terrain of (512, 0) cells, empty item section.
// 80 + 4 * width * height bytes; sizes are taken as 0..kMaxNewGridSide, the shift as at least 1.
Bytes emptyGridFile(int width, int height, int divisionShift);

// A complete file of the map: header and the sections whose rows are inWholeFile, in tag order
// (terrain, items, item extras and paint edges; no curve, procedural-building or simulation
// section).
Bytes gridFileOf(const GridData& map);

// Each appends its whole section (tag, length, payload) to `out`.
void writeTerrainSection(const GridData& map, Bytes& out);
void writeItemSection(const GridData& map, Bytes& out);
// Appends nothing when no item needs a record.
void writeItemExtrasSection(const GridData& map, Bytes& out);

// One section of the map file: its tag, the name the reader's warnings give it, and how the
// reader, the whole-file writer and the save treat it. The map registers its own sections
// (terrain, items, item extras); every other subsystem registers the rows of the sections it keeps
// with the map. Functions left null are not called.
struct GridSection {
    std::uint32_t tag = 0;
    const char* name = "";  // warnings say "<name> section (0x<tag>)"
    // Reads the payload [begin, end) of `file` into the map; the map's own sections are read by
    // the reader itself.
    void (*read)(ByteView file, std::size_t begin, std::size_t end, GridData& map) = nullptr;
    // A payload of `chunksAt` header bytes and then chunks, of which those tagged `recordTag`
    // are counted by the u32 at `countAt`: the reader reports chunks that do not fit and a count
    // that disagrees. Nothing is checked when `recordTag` is 0.
    struct Records {
        std::size_t chunksAt = 0, countAt = 0;
        std::uint32_t recordTag = 0;
    } records = {};
    // Appends the whole section from the map, or nothing (the save then drops the section).
    // Called only for a grid that holds a map.
    void (*write)(const GridData& map, Bytes& out) = nullptr;
    // For a section made from more than the map: appends the whole section to `out` (received
    // empty) and returns true, or returns false (the save keeps the loaded file's bytes).
    bool (*writeFromGrid)(script::VM& vm, GridObj* grid, std::uint32_t tag, Bytes& out) = nullptr;
    // Whether a save appends the section when the loaded file has none; `map` is null for a grid
    // without one.
    bool (*appendWhenMissing)(const GridData* map) = nullptr;
    // gridFileOf writes the section.
    bool inWholeFile = false;
};

// Adds the row, or replaces the row of its tag: registering the same rows again changes nothing.
// Process-wide, so that two engines in one process share one table.
void registerGridSection(const GridSection& section);
// The rows in tag order: the order in which a save appends the missing sections.
std::vector<GridSection> gridSections();
// An appendWhenMissing for sections a save adds whenever the grid holds a map.
bool gridHasMap(const GridData* map);

// Counts the calls of savedGridFile: a section writer tells one save from the next by it.
std::uint64_t gridSaveSerial();

// The bytes "saveToFile" writes for `grid`: the sections of its file rewritten from its map.
// False when the grid holds no file of at least 32 bytes.
bool savedGridFile(script::VM& vm, GridObj& grid, Bytes& out);

} // namespace vesk::engine
