// The map-file writers, the empty map, the whole-file writer and the save of a loaded map.
#include "core/format.h"
#include "core/log.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"

#include <algorithm>
#include <set>

namespace vesk::engine {

using chunk::beginChunk;
using chunk::endChunk;
using chunk::putF32;
using chunk::putU16;
using chunk::putU32;

namespace {

// Raised once by each savedGridFile call that gets past its size check, before any section is
// written, and read back through gridSaveSerial.
std::uint64_t g_saveSerial = 0;

// Appends exactly 32 bytes: seven 4-byte words and two 16-bit ones. savedGridFile copies a header
// of that length from the loaded file and starts its chunk walk at offset 32, so a field added
// here has to change that number too.
void putHeader(Bytes& out, std::int32_t width, std::int32_t height, float cellSize, std::int32_t shift,
               std::uint16_t baseHeight) {
    putU32(out, kGridMagic);
    putU32(out, 0);  // size word, patched when the file is complete
    putU32(out, static_cast<std::uint32_t>(width));
    putU32(out, static_cast<std::uint32_t>(height));
    putF32(out, cellSize);
    putU32(out, static_cast<std::uint32_t>(shift));
    putU16(out, baseHeight);
    putU16(out, 0);
    putU32(out, 0);
}

// The size word at offset 4 counts what follows the magic and the size word itself, so a bare
// 32-byte header gets 24. The offset is absolute: `out` must begin with the file header, and this
// must run after the last section.
void patchSize(Bytes& out) { chunk::patchU32(out, 4, static_cast<std::uint32_t>(out.size() - 8)); }

// Name bytes, a NUL and zero bytes up to a multiple of 4 for this name.
void putPaddedName(Bytes& out, const std::string& name) {
    out.insert(out.end(), name.begin(), name.end());
    // The division leaves room for at least one NUL: 3 characters take 4 bytes, 4 characters take
    // 8, and an empty name takes 4 zero bytes.
    const std::size_t field = (name.size() / 4 + 1) * 4;
    out.insert(out.end(), field - name.size(), 0);
}

// The scale test is written as a negated equality so that a NaN scale also counts as an extra; the
// `!=` tests do the same for the other fields.
bool hasExtras(const GridData::Item& item) {
    return item.angle != 0.0f || item.offsetX != 0.0f || item.offsetZ != 0.0f || !(item.scale == 1.0f);
}

} // namespace

// Writes one height and one flag word for each cell of the map. Height or flag arrays shorter than
// the cell count are filled up with zeros, so the section has its full length in any case.
void writeTerrainSection(const GridData& map, Bytes& out) {
    const std::size_t cells = map.cells();
    out.reserve(out.size() + 8 + 4 * cells);  // chunk header and four bytes a cell
    const std::size_t len = beginChunk(out, kTerrainTag);
    for (std::size_t i = 0; i < cells; ++i) {
        const std::int16_t h = i < map.heights.size() ? map.heights[i] : 0;
        const std::uint16_t f = i < map.cellFlags.size() ? map.cellFlags[i] : 0;
        // Heights in memory are relative to the map's base height, while the stored word is
        // relative to 512. With a base height of 600 a cell height of 100 is stored as 188; with
        // 512 it is stored unchanged. The cast keeps the low 16 bits.
        putU16(out, static_cast<std::uint16_t>(h + map.baseHeight - 512));
        putU16(out, f & kStoredCellFlags);
    }
    endChunk(out, len);
}

// A first pass over the items finds the live ones and the templates they use. The second writes a
// nested section: the two counts, then template names, item records and item names as sub-chunks.
// Removed items are skipped in the same way in each pass, which keeps the counts, records and
// names in step.
void writeItemSection(const GridData& map, Bytes& out) {
    const std::vector<std::uint32_t> refs = savedItemRefs(map);
    const std::size_t templates = map.templateNames.size();
    // Unused templates are left out and the rest renumbered without gaps in their old order: if
    // only 0 and 2 of three are used, they become 0 and 1.
    std::vector<std::uint32_t> newIndex(templates, 0);
    std::vector<bool> used(templates, false);
    std::uint32_t liveItems = 0;
    for (const GridData::Item& item : map.items) {
        if (item.removed) continue;
        ++liveItems;
        if (item.templateIndex < templates) used[item.templateIndex] = true;
    }
    std::uint32_t usedTemplates = 0;
    for (std::size_t t = 0; t < templates; ++t)
        if (used[t]) newIndex[t] = usedTemplates++;

    const std::size_t section = beginChunk(out, kItemSectionTag);
    putU32(out, usedTemplates);
    putU32(out, liveItems);

    std::size_t sub = beginChunk(out, kTemplateNamesTag);
    // Padding is measured from the start of the names, so it does not depend on where the section
    // lies in the file.
    const std::size_t namesStart = out.size();
    for (std::size_t t = 0; t < templates; ++t) {
        if (!used[t]) continue;
        out.insert(out.end(), map.templateNames[t].begin(), map.templateNames[t].end());
        out.push_back(0);
    }
    while ((out.size() - namesStart) % 4) out.push_back(0);
    endChunk(out, sub);

    sub = beginChunk(out, kItemsTag);
    for (const GridData::Item& item : map.items) {
        if (item.removed) continue;
        const std::uint32_t t = item.templateIndex < templates ? newIndex[item.templateIndex] : 0;
        // The template number has the low 14 bits and the rotation the top two: template 5 with
        // rotation 3 gives 0xC005.
        putU16(out, static_cast<std::uint16_t>((t & 0x3FFF) | (item.rotation & 3) << 14));
        putU16(out, static_cast<std::uint16_t>(item.x));
        putU16(out, static_cast<std::uint16_t>(item.height));
        putU16(out, static_cast<std::uint16_t>(item.z));
        // A link is the parent's index plus one, with 0 for none. It goes through `refs` because
        // removed items leave gaps in memory that the file does not have.
        putU32(out, item.link == 0 || item.link > refs.size() ? 0 : refs[item.link - 1]);
        putU32(out, (item.aux & 0xFF) | (item.flags & kStoredItemFlags));
    }
    endChunk(out, sub);

    sub = beginChunk(out, kItemNamesTag);
    static const std::string kNoName;
    for (std::size_t i = 0; i < map.items.size(); ++i)
        if (!map.items[i].removed) putPaddedName(out, i < map.itemNames.size() ? map.itemNames[i] : kNoName);
    endChunk(out, sub);
    endChunk(out, section);

    logWrite(LogLevel::Info, formatString("grid save: %u items of %u types, %zu removed since load", liveItems,
                                          usedTemplates, map.items.size() - liveItems));
}

// The first pass decides whether scales are stored at all, since every record must have the same
// length: 16 bytes, or 20 as soon as one live item is scaled. Without records nothing is written,
// not even a chunk header; savedGridFile still counts that as written, so an old extras section
// disappears.
void writeItemExtrasSection(const GridData& map, Bytes& out) {
    const std::vector<std::uint32_t> refs = savedItemRefs(map);
    bool scaled = false;
    std::uint32_t records = 0;
    for (const GridData::Item& item : map.items) {
        if (item.removed) continue;
        scaled = scaled || !(item.scale == 1.0f);
        records += hasExtras(item);
    }
    if (records == 0) return;
    const std::size_t len = beginChunk(out, kItemExtrasTag);
    // The count shares its word with two marks: bit 31 is always set and bit 30 says that records
    // carry a scale. Two records with a scale give 0xC0000002.
    putU32(out, records | std::uint32_t{scaled} << 30 | 0x80000000u);
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& item = map.items[i];
        if (item.removed || !hasExtras(item)) continue;
        putU32(out, refs[i]);
        putF32(out, item.angle);
        putF32(out, item.offsetX);
        putF32(out, item.offsetZ);
        if (scaled) putF32(out, item.scale);
    }
    endChunk(out, len);
}

Bytes emptyGridFile(int width, int height, int divisionShift) {
    width = std::clamp(width, 0, kMaxNewGridSide);
    height = std::clamp(height, 0, kMaxNewGridSide);
    divisionShift = std::max(divisionShift, 1);
    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Bytes out;
    // 80 bytes are the header (32), the terrain chunk header (8) and the whole item section (8 +
    // 32).
    out.reserve(80 + 4 * cells);
    putHeader(out, width, height, 3.0f, divisionShift, 512);
    putU32(out, kTerrainTag);
    putU32(out, static_cast<std::uint32_t>(4 * cells));
    for (std::size_t i = 0; i < cells; ++i) {
        putU16(out, 512);
        putU16(out, 0);
    }
    putU32(out, kItemSectionTag);
    // The length covers two zero counts (8 bytes) and three empty sub-chunks of 8 bytes each.
    putU32(out, 32);
    putU32(out, 0);
    putU32(out, 0);
    for (const std::uint32_t tag : {kTemplateNamesTag, kItemsTag, kItemNamesTag}) {
        putU32(out, tag);
        putU32(out, 0);
    }
    patchSize(out);
    return out;
}

// Runs the rows in table order. Rows that can only write from a grid object are passed over,
// because there is only map data here.
Bytes gridFileOf(const GridData& map) {
    Bytes out;
    putHeader(out, map.width, map.height, map.cellSize, map.divisionShift, map.baseHeight);
    for (const GridSection& row : gridSections())
        if (row.inWholeFile && row.write) row.write(map, out);
    patchSize(out);
    return out;
}

std::uint64_t gridSaveSerial() { return g_saveSerial; }

// Walks the loaded file chunk by chunk, keeping its order: a chunk with a working writer is
// written anew, any other is copied. Sections the file lacked are appended afterwards. On false
// `out` is left as it was.
bool savedGridFile(script::VM& vm, GridObj& grid, Bytes& out) {
    if (!grid.fileBytes || grid.fileBytes->size() < 32) return false;
    ++g_saveSerial;
    const Bytes& old = *grid.fileBytes;
    const GridData* map = grid.data.get();
    const std::vector<GridSection> rows = gridSections();
    const auto rowOf = [&](std::uint32_t tag) -> const GridSection* {
        for (const GridSection& r : rows)
            if (r.tag == tag) return &r;
        return nullptr;
    };
    // The saved file is about as long as the loaded one: one allocation instead of a growth
    // that copies the terrain.
    out.clear();
    out.reserve(old.size() + 4096);
    out.assign(old.begin(), old.begin() + 32);

    std::set<std::uint32_t> seen, rewritten;
    // The walk stops at the declared size or the real one, whichever is smaller. The sum is 64-bit
    // so that a huge size word cannot wrap round.
    const std::size_t bound = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{chunk::u32At(old, 4)} + 8, old.size()));
    for (std::size_t pos = 32; pos + 8 <= bound;) {
        const std::uint32_t tag = chunk::u32At(old, pos);
        // The end is cut to the bound, and `pos` moves on by at least 8 bytes each time, so a
        // wrong length word cannot stall the loop.
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(pos + 8 + std::uint64_t{chunk::u32At(old, pos + 4)}, bound));
        seen.insert(tag);
        // A section is rewritten whole from what the load made of all its copies: a damaged file's
        // second copy is left out, or every save would add the first one's content again.
        if (rewritten.count(tag)) {
            pos = end;
            continue;
        }
        const GridSection* row = rowOf(tag);
        bool written = false;
        if (row && row->write && map) {
            row->write(*map, out);
            written = true;
        } else if (row && row->writeFromGrid) {
            // A separate buffer, so that a writer that fails halfway leaves nothing in `out` and
            // the old chunk can be copied instead.
            Bytes section;
            if (row->writeFromGrid(vm, &grid, tag, section)) {
                out.insert(out.end(), section.begin(), section.end());
                written = true;
            }
        }
        if (!written) {
            const std::size_t at = out.size();
            out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(pos), old.begin() + static_cast<std::ptrdiff_t>(end));
            // A chunk that the file's end cut short keeps only what was copied: with its old
            // length it would take in the sections this save appends, and the next load would
            // not see them.
            chunk::patchU32(out, at + 4, static_cast<std::uint32_t>(end - pos - 8));
        }
        if (written) rewritten.insert(tag);
        pos = end;
    }
    for (const GridSection& row : rows) {
        // `seen` also holds the tags that were merely copied, so a section is not appended beside
        // its old copy.
        if (seen.count(row.tag) || !row.appendWhenMissing || !row.appendWhenMissing(map)) continue;
        if (row.write && map) {
            row.write(*map, out);
        } else if (row.writeFromGrid) {
            Bytes section;
            if (row.writeFromGrid(vm, &grid, row.tag, section)) out.insert(out.end(), section.begin(), section.end());
        }
    }
    patchSize(out);
    return true;
}

} // namespace vesk::engine
