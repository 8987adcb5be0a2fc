// The map-file reader. Every section and sub-chunk is bounded by its parent and by the real file
// size; counts in the file only bound loops over bytes that are present, never reservations.
#include "core/format.h"
#include "core/log.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/grid_file.h"
#include "engine/map/neighbours.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

using chunk::f32At;
using chunk::i16At;
using chunk::u16At;
using chunk::u32At;

namespace {

// What the reader found damaged; each finding is logged as a warning naming its section, so a map
// that loads without all it held never does so silently. Holds the section rows of this read.
struct Damage {
    std::vector<GridSection> rows = gridSections();
    std::vector<std::string> findings;
    void add(std::string text) { findings.push_back(std::move(text)); }
    const GridSection* row(std::uint32_t tag) const {
        for (const GridSection& r : rows)
            if (r.tag == tag) return &r;
        return nullptr;
    }
    std::string label(std::uint32_t tag) const {
        const GridSection* r = row(tag);
        return formatString("%s section (0x%08X)", r ? r->name : "unknown", tag);
    }
};

// Every tag of the format has 0x07 in its top byte; anything else is bytes read as a chunk head
// where no chunk starts (a length word that lies).
bool chunkTag(std::uint32_t tag) { return (tag >> 24) == 0x07; }

// Checks the chunks of [begin, end) inside section `tag`: each must be a chunk of the format and
// fit whole. Returns how many chunks of tag `counted` it met.
std::uint32_t checkChunks(ByteView file, std::uint32_t tag, std::size_t begin, std::size_t end, std::uint32_t counted,
                          Damage& damage) {
    std::uint32_t count = 0;
    std::size_t pos = begin;
    for (; pos + 8 <= end;) {
        const std::uint32_t sub = u32At(file, pos);
        const std::uint64_t declared = pos + 8 + std::uint64_t{u32At(file, pos + 4)};
        if (!chunkTag(sub)) {
            damage.add(formatString("%s damaged: no chunk at offset %zu", damage.label(tag).c_str(), pos));
            return count;
        }
        if (declared > end) {
            damage.add(formatString("%s damaged: chunk 0x%08X at offset %zu cut short", damage.label(tag).c_str(), sub, pos));
            return count + (sub == counted ? 1 : 0);
        }
        if (sub == counted) ++count;
        pos = static_cast<std::size_t>(declared);
    }
    if (pos != end) damage.add(formatString("%s damaged: %zu stray bytes at its end", damage.label(tag).c_str(), end - pos));
    return count;
}

// A section whose records are counted in its header (the row's Records).
void checkRecords(ByteView file, const GridSection& row, std::size_t begin, std::size_t end, Damage& damage) {
    const GridSection::Records& l = row.records;
    const std::uint32_t tag = row.tag;
    if (end - begin < l.chunksAt) {
        damage.add(formatString("%s damaged: %zu of %zu header bytes", damage.label(tag).c_str(), end - begin, l.chunksAt));
        return;
    }
    const std::uint32_t want = u32At(file, begin + l.countAt);
    const std::uint32_t found = checkChunks(file, tag, begin + l.chunksAt, end, l.recordTag, damage);
    if (found != want) damage.add(formatString("%s damaged: %u of %u records", damage.label(tag).c_str(), found, want));
}

struct ExtrasRecord {
    std::uint32_t item;
    float angle, offsetX, offsetZ, scale;
};

// Bytes from `pos` up to a NUL or `end`; `nul` receives the NUL's position (or end).
std::string nameAt(ByteView file, std::size_t pos, std::size_t end, std::size_t& nul) {
    nul = pos;
    while (nul < end && file[nul] != 0) ++nul;
    return std::string(reinterpret_cast<const char*>(file.data()) + pos, nul - pos);
}

// ISO 8859-1 bytes to UTF-8.
std::string latin1ToUtf8(const std::string& s) {
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(b & 0xBF));
        }
    }
    return out;
}

// Cells a short terrain section may leave 0 at most: as many as the largest map the engine makes
// holds. Beyond it a few bytes declaring a huge map would cost gigabytes of zeros.
constexpr std::size_t kMaxFilledCells = std::size_t{kMaxNewGridSide} * kMaxNewGridSide;

// False when the section is too short for the map to be filled up (nothing read then).
bool readTerrain(ByteView file, std::size_t begin, std::size_t end, GridData& map, Damage& damage) {
    const std::size_t cells = map.cells();
    if ((end - begin) / 4 < cells && cells - (end - begin) / 4 > kMaxFilledCells) return false;
    map.heights.resize(cells, 0);
    map.cellFlags.resize(cells, 0);
    const std::size_t records = std::min((end - begin) / 4, cells);
    for (std::size_t i = 0; i < records; ++i) {
        const std::size_t p = begin + 4 * i;
        map.heights[i] = static_cast<std::int16_t>(u16At(file, p) - map.baseHeight + 512);
        map.cellFlags[i] = u16At(file, p + 2);
    }
    if (records < cells)
        damage.add(formatString("%s damaged: %zu of %zu cells", damage.label(kTerrainTag).c_str(), records, cells));
    return true;
}

void readItemSection(ByteView file, std::size_t begin, std::size_t end, GridData& map, Damage& damage) {
    if (end - begin < 8) {
        damage.add(formatString("%s damaged: %zu of 8 header bytes", damage.label(kItemSectionTag).c_str(), end - begin));
        return;
    }
    const std::uint32_t templateCount = u32At(file, begin);
    const std::uint32_t itemCount = u32At(file, begin + 4);
    const std::size_t templatesBefore = map.templateNames.size(), itemsBefore = map.items.size();
    checkChunks(file, kItemSectionTag, begin + 8, end, 0, damage);
    for (std::size_t sub = begin + 8; sub + 8 <= end;) {
        const std::uint32_t tag = u32At(file, sub);
        const std::size_t start = sub + 8;
        const std::size_t subEnd = static_cast<std::size_t>(std::min<std::uint64_t>(start + std::uint64_t{u32At(file, sub + 4)}, end));
        std::size_t nul = 0;
        switch (tag) {
        case kTemplateNamesTag: {
            std::size_t pos = start;
            for (std::uint32_t n = 0; n < templateCount && pos < subEnd; ++n) {
                map.templateNames.push_back(nameAt(file, pos, subEnd, nul));
                pos = nul + 1;
            }
            break;
        }
        case kItemsTag:
        case kItemsAltTag:
            for (std::size_t k = 0, pos = start; k < itemCount && pos + 16 <= subEnd; ++k, pos += 16) {
                GridData::Item item;
                const std::uint16_t word = u16At(file, pos);
                item.templateIndex = word & 0x3FFF;
                item.rotation = static_cast<std::uint8_t>(word >> 14);
                item.x = i16At(file, pos + 2);
                item.height = i16At(file, pos + 4);
                item.z = i16At(file, pos + 6);
                item.link = u32At(file, pos + 8);
                const std::uint32_t flags = u32At(file, pos + 12);
                item.aux = flags & 0xFF;
                item.flags = flags & 0xFFFFFF00u;
                map.items.push_back(item);
            }
            break;
        case kItemNamesTag: {
            std::size_t pos = start;
            for (std::uint32_t n = 0; n < itemCount && pos < subEnd; ++n) {
                map.itemNames.push_back(nameAt(file, pos, subEnd, nul));
                pos += ((nul - pos) & ~std::size_t{3}) + 4;
            }
            break;
        }
        case kOldItemNamesTag: {
            map.itemNames.clear();
            std::size_t pos = start;
            for (std::uint32_t n = 0; n < itemCount && pos < subEnd; ++n) {
                map.itemNames.push_back(latin1ToUtf8(nameAt(file, pos, subEnd, nul)));
                pos = nul + 1;
            }
            break;
        }
        case kOldItemsTag:
            logWrite(LogLevel::Warn, "grid: old 8-byte item format is not supported yet");
            break;
        default:
            break;
        }
        sub = subEnd;
    }
    if (map.templateNames.size() - templatesBefore < templateCount)
        damage.add(formatString("%s damaged: %zu of %u template names", damage.label(kItemSectionTag).c_str(),
                                map.templateNames.size() - templatesBefore, templateCount));
    if (map.items.size() - itemsBefore < itemCount)
        damage.add(formatString("%s damaged: %zu of %u items", damage.label(kItemSectionTag).c_str(),
                                map.items.size() - itemsBefore, itemCount));
}

void readExtras(ByteView file, std::size_t begin, std::size_t end, std::vector<ExtrasRecord>& out) {
    if (end - begin < 4) return;
    const std::uint32_t header = u32At(file, begin);
    const std::uint32_t count = header & 0x3FFFFFFF;
    const bool hasScale = (header >> 30) & 1;
    const bool hasOffsets = (header >> 31) & 1;
    const std::size_t size = 8 + (hasOffsets ? 8 : 0) + (hasScale ? 4 : 0);
    std::size_t pos = begin + 4;
    for (std::uint32_t k = 0; k < count && pos + size <= end; ++k, pos += size) {
        ExtrasRecord r{u32At(file, pos), f32At(file, pos + 4), 0.0f, 0.0f, 1.0f};
        if (hasOffsets) {
            r.offsetX = f32At(file, pos + 8);
            r.offsetZ = f32At(file, pos + 12);
        }
        if (hasScale) r.scale = f32At(file, pos + size - 4);
        out.push_back(r);
    }
}

void applyExtras(const std::vector<ExtrasRecord>& records, GridData& map) {
    for (const ExtrasRecord& r : records) {
        if (r.item < 1 || r.item > map.items.size()) continue;
        if (!std::isfinite(r.angle) || !(std::fabs(r.offsetX) < 3.0f) || !(std::fabs(r.offsetZ) < 3.0f)) continue;
        GridData::Item& item = map.items[r.item - 1];
        item.angle = r.angle;
        item.offsetX = r.offsetX;
        item.offsetZ = r.offsetZ;
        item.scale = std::isfinite(r.scale) && r.scale >= 0.1f && r.scale <= 10.0f ? r.scale : 1.0f;
    }
}

// A damaged file can name templates it does not list, or link beyond its items: such items are
// marked removed (the writer needs every live item's template) and such links cut.
void repairItems(GridData& map) {
    std::size_t badTemplates = 0;
    for (GridData::Item& item : map.items) {
        if (item.templateIndex >= map.templateNames.size()) {
            item.removed = true;
            ++badTemplates;
        }
        if (item.link > map.items.size()) item.link = 0;
    }
    if (badTemplates)
        logWrite(LogLevel::Warn, formatString("grid: %zu items name a template the file does not list; removed",
                                              badTemplates));
}

} // namespace

bool parseGridFile(ByteView file, GridData& map, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (file.size() < 32 || u32At(file, 0) != kGridMagic) return fail("not a grid file");
    const auto width = static_cast<std::int32_t>(u32At(file, 8));
    const auto height = static_cast<std::int32_t>(u32At(file, 12));
    if (width < 0 || width > kMaxGridSide || height < 0 || height > kMaxGridSide) return fail("bad map size");
    map.width = width;
    map.height = height;
    map.cellSize = f32At(file, 16);
    map.divisionShift = static_cast<std::int32_t>(u32At(file, 20));
    // Both scale or cut every coordinate of the map: a cell of 1e-30 makes cell indices of 1e31, a
    // shift of 31 divisions of 2^31 cells. A value no map can have is replaced by a new map's.
    constexpr float kMinCellSize = 1.0f / 64, kMaxCellSize = 1024.0f;
    constexpr std::int32_t kMaxDivisionShift = 30;
    if (!(map.cellSize >= kMinCellSize && map.cellSize <= kMaxCellSize)) {
        logWrite(LogLevel::Warn, formatString("grid: cell size %g outside %g..%g; 3 used", static_cast<double>(map.cellSize),
                                              static_cast<double>(kMinCellSize), static_cast<double>(kMaxCellSize)));
        map.cellSize = 3.0f;
    }
    if (map.divisionShift < 0 || map.divisionShift > kMaxDivisionShift) {
        logWrite(LogLevel::Warn, formatString("grid: division shift %u outside 0..%d; 4 used", u32At(file, 20), kMaxDivisionShift));
        map.divisionShift = 4;
    }
    map.baseHeight = u16At(file, 24);
    const std::size_t bound = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{u32At(file, 4)} + 8, file.size()));

    Damage damage;
    if (std::uint64_t{u32At(file, 4)} + 8 > file.size())
        damage.add(formatString("file cut short: %zu of %llu bytes", file.size(),
                                static_cast<unsigned long long>(std::uint64_t{u32At(file, 4)} + 8)));
    std::vector<ExtrasRecord> extras;
    std::size_t pos = 32;
    std::uint32_t previous = 0;
    bool anySection = false, otherRecords = false;  // for telling a map that holds nothing
    while (pos + 8 <= bound) {
        anySection = true;
        const std::uint32_t tag = u32At(file, pos);
        const std::size_t begin = pos + 8;
        const std::uint64_t declared = begin + std::uint64_t{u32At(file, pos + 4)};
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(declared, bound));
        if (!chunkTag(tag))
            damage.add(formatString("no section at offset %zu, after the %s", pos,
                                    previous ? damage.label(previous).c_str() : "header"));
        else if (declared > bound)
            damage.add(formatString("%s cut short: %zu of %llu bytes", damage.label(tag).c_str(), end - begin,
                                    static_cast<unsigned long long>(declared - begin)));
        switch (tag) {
        case kTerrainTag:
            if (!readTerrain(file, begin, end, map, damage)) return fail("terrain section short");
            break;
        case kItemSectionTag: readItemSection(file, begin, end, map, damage); break;
        case kItemExtrasTag:
            readExtras(file, begin, end, extras);
            if (end > begin) otherRecords = true;
            break;
        default:
            if (end > begin) otherRecords = true;
            if (const GridSection* row = damage.row(tag)) {
                if (row->read) row->read(file, begin, end, map);
                if (row->records.recordTag) checkRecords(file, *row, begin, end, damage);
            }
            break;
        }
        if (chunkTag(tag)) previous = tag;
        pos = end;
    }
    if (pos < bound)
        damage.add(formatString("file cut short: %zu stray bytes after the %s", bound - pos,
                                previous ? damage.label(previous).c_str() : "header"));
    // The first findings name the damage; bytes read as chunks after a lying length can add many more.
    constexpr std::size_t kShown = 8;
    for (std::size_t i = 0; i < std::min(damage.findings.size(), kShown); ++i)
        logWrite(LogLevel::Warn, "grid: " + damage.findings[i]);
    if (damage.findings.size() > kShown)
        logWrite(LogLevel::Warn, formatString("grid: %zu more damaged places", damage.findings.size() - kShown));
    applyExtras(extras, map);
    repairItems(map);
    // A curve section in front of the item section found no items to anchor its stops to.
    refreshCurveAnchors(map);
    if (map.heights.size() != map.cells()) return fail("terrain section missing");
    // A map that holds nothing still loads, but is most likely a damaged file (its magic, then
    // zeros), so it is named.
    if (!anySection)
        logWrite(LogLevel::Warn, "grid: empty map: no section after the header");
    else if (map.width == 0 && map.height == 0 && map.items.empty() && map.templateNames.empty() && !otherRecords)
        logWrite(LogLevel::Warn, "grid: empty map: 0x0 cells and no items or other records");
    return true;
}

} // namespace vesk::engine
