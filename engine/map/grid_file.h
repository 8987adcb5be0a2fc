#pragma once
// The map file: a 32-byte header and chunks (u32 tag, u32 payload length, payload), all
// little-endian. The reader never reads outside the bytes it is given and never reserves from
// counts in the file; the writers are its mirror.
#include "core/bytes.h"
#include "engine/map/grid.h"

#include <cstdint>
#include <functional>
#include <string>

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
constexpr std::uint32_t kCurveSectionTag = 0x07F00000;
constexpr std::uint32_t kItemExtrasTag = 0x07F10000;
constexpr std::uint32_t kPaintEdgeSectionTag = 0x07F20000;
constexpr std::uint32_t kProcBuildingSectionTag = 0x07F30000;
// The saved simulation's sections, in the order a save appends the missing ones.
constexpr std::uint32_t kSimSectionTags[4] = {0x07040000, 0x07050000, 0x07060000, 0x07070000};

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

// A complete file of the map: header, terrain, items, item extras and paint edges; no curve,
// procedural-building or simulation section.
Bytes gridFileOf(const GridData& map);

// Each appends its whole section (tag, length, payload) to `out`.
void writeTerrainSection(const GridData& map, Bytes& out);
void writeItemSection(const GridData& map, Bytes& out);
// Appends nothing when no item needs a record.
void writeItemExtrasSection(const GridData& map, Bytes& out);

// The process-wide hook that writes the sections a map file carries for other subsystems (the
// simulation's). Given a tag it appends one whole section to `out` (received empty) and returns
// true, or returns false. An empty function removes it.
using GridSectionWriter = std::function<bool(script::VM&, GridObj*, std::uint32_t tag, Bytes& out)>;
void setGridSectionWriter(GridSectionWriter writer);

// Counts the calls of savedGridFile: the section writer tells one save from the next by it.
std::uint64_t gridSaveSerial();

// The bytes "saveToFile" writes for `grid`: the sections of its file rewritten from its map.
// False when the grid holds no file of at least 32 bytes.
bool savedGridFile(script::VM& vm, GridObj& grid, Bytes& out);

} // namespace vesk::engine
