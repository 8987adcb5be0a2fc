// The pedestrians and citizens sections read into records.
#include "engine/sim/citizens/sections.h"

#include "engine/runtime/chunk_bytes.h"
#include "engine/sim/save_format.h"

#include <algorithm>

namespace vesk::engine::sim {

namespace {

using chunk::f32At;
using chunk::u32At;

// A fixed-offset field of a chunk payload; 0 past the chunk.
struct PeopleField {
    ByteView b;
    const ChunkRef& c;
    // All four bytes must lie inside the chunk: with a payload of 6 bytes, offset 0 is read and
    // offset 4 gives 0.
    std::uint32_t u32(std::size_t off) const { return c.size() >= off + 4 ? u32At(b, c.payload + off) : 0; }
    float f32(std::size_t off) const { return c.size() >= off + 4 ? f32At(b, c.payload + off) : 0.0f; }
};

// The walk codes of a path chunk from code index start / 8 below `end`, cut to the words present.
std::vector<std::uint8_t> walkCodes(ByteView b, const ChunkRef& path, std::uint32_t end, std::uint32_t start) {
    std::vector<std::uint8_t> codes;
    // Two 4-bit codes to a byte. The count is then rounded down to whole 32-bit words, since the
    // loop reads by word: 10 bytes hold 20 codes, of which 16 are used.
    const std::uint64_t present = path.size() > kPathFixed ? 2 * static_cast<std::uint64_t>(path.size() - kPathFixed) : 0;
    const std::uint64_t last = std::min<std::uint64_t>(end, present - present % 8);
    for (std::uint64_t i = start / 8; i < last; ++i) {
        const std::uint32_t word = u32At(b, path.payload + kPathFixed + 4 * (i / 8));
        // The lowest four bits of a word hold its first code: code 9 is in word 1, shifted down by
        // 4.
        codes.push_back(static_cast<std::uint8_t>((word >> (4 * (i % 8))) & 0xF));
    }
    return codes;
}

// A record that is too short or has no usable path still gives a walker, with hasPath false.
SavedWalker readWalker(ByteView b, const ChunkRef& c, std::size_t& unusable) {
    const PeopleField r{b, c};
    SavedWalker w;
    const std::uint32_t first = r.u32(0);
    // The high half of the first word; the low half is the name number, which readSavedPedestrians
    // reads itself because it needs the section's table.
    w.homeBlock = static_cast<std::uint16_t>(first >> 16);
    w.x = r.u32(4);
    w.goalHeight = r.u32(8);
    w.y = r.u32(16);
    w.pos = {r.f32(48), r.f32(52), r.f32(56)};
    for (const float v : {w.pos.x, w.pos.y, w.pos.z})
        if (!savedFloatUsable(v, kSavedCoordLimit)) ++unusable, w.usable = false;
    // An unusable angle reads as the one a heading of 0 is saved as.
    w.storedHeading = usableSavedFloat(r.f32(72), kSavedValueLimit, storedHeading(0.0f), unusable);
    if (c.size() < kWalkerFixed) return w;
    ChunkWalk nested(b, c.payload + kWalkerFixed, c.end);
    ChunkRef path;
    // Only the first nested chunk is looked at; a path standing behind another chunk is not found.
    if (!nested.next(path) || path.tag != kPathChunkTag || path.size() < kPathFixed) return w;
    // A path chunk cut by its record is not complete: none of its steps are taken.
    if (std::uint64_t{u32At(b, path.begin + 4)} > path.size()) return w;
    const PeopleField p{b, path};
    w.hasPath = true;
    w.steps = p.u32(0);
    w.codes = walkCodes(b, path, p.u32(4), p.u32(12));
    return w;
}

} // namespace

SavedPedestrians readSavedPedestrians(ByteView file) {
    SavedPedestrians out;
    ChunkWalk sections(file, 32, fileExtent(file));
    for (ChunkRef section; sections.next(section);) {
        if (section.tag != kPedestriansSectionTag) continue;
        const std::uint32_t nameCount = section.size() >= 4 ? u32At(file, section.payload) : 0;
        // Kept within the section, so one shorter than 8 bytes gives an empty range to walk.
        const std::size_t begin = std::min(section.payload + 8, section.end);
        const std::size_t base = out.names.size();
        // The names first, wherever their chunk stands; then the walkers.
        ChunkWalk names(file, begin, section.end);
        for (ChunkRef c; names.next(c);)
            if (c.tag == kWalkerNamesTag)
                for (std::string& n : readStringList(file, c.payload, c.end, nameCount)) out.names.push_back(std::move(n));
        const std::size_t count = out.names.size() - base;
        ChunkWalk records(file, begin, section.end);
        for (ChunkRef c; records.next(c);) {
            if (c.tag == kWalkerTag) {
                SavedWalker w = readWalker(file, c, out.unusableFloats);
                const std::uint32_t name = c.size() >= 4 ? u32At(file, c.payload) & 0xFFFF : 0;
                // Name numbers count within their own section, while out.names joins the tables.
                // With 5 earlier names and 3 in this section, number 2 becomes 7 and number 3
                // becomes -1.
                w.name = name < count ? static_cast<std::int64_t>(base + name) : -1;
                out.walkers.push_back(std::move(w));
            } else if (c.tag == kFlyingListTag) {
                const std::vector<std::uint32_t> list = readU32List(file, c.payload, c.end);
                // The numbers are copied as listed, without a check against the walkers read.
                out.flying.insert(out.flying.end(), list.begin(), list.end());
            }
        }
    }
    return out;
}

SavedCitizens readSavedCitizens(ByteView file) {
    SavedCitizens out;
    ChunkWalk sections(file, 32, fileExtent(file));
    ChunkRef found;
    for (ChunkRef section; sections.next(section);)
        if (section.tag == kCitizensSectionTag) {
            // A later section overwrites the earlier find, so the last one is read.
            found = section;
            out.present = true;
        }
    if (!out.present) return out;
    const PeopleField head{file, found};
    for (std::size_t i = 0; i < out.stats.size(); ++i) out.stats[i] = head.u32(4 + 4 * i);
    // The 35 counters start at byte 4 and end at 4 + 35 * 4 = 144, where the records begin.
    ChunkWalk records(file, std::min(found.payload + 144, found.end), found.end);
    for (ChunkRef c; records.next(c);) {
        if (c.tag != kCitizenTag) continue;
        const PeopleField r{file, c};
        SavedCitizen s;
        s.flags = r.u32(0);
        s.id = r.u32(4);
        s.plan = r.u32(8);
        s.usedTransport = r.u32(12);
        // The cast keeps the bits, so a saved 0xFFFFFFFF is read as -1.
        s.countdown = static_cast<std::int32_t>(r.u32(16));
        s.waited = static_cast<std::int32_t>(r.u32(20));
        s.walker = r.u32(24);
        s.agent = r.u32(28);
        s.entry = r.u32(32);
        s.vehicle = r.u32(36);
        s.home = r.u32(40);
        s.workplace = r.u32(44);
        s.start = r.u32(48);
        s.target = r.u32(52);
        s.charEntry = static_cast<std::int32_t>(r.u32(56));
        s.carEntry = static_cast<std::int32_t>(r.u32(60));
        if (c.size() > kCitizenFixed) {
            ChunkWalk subs(file, c.payload + kCitizenFixed, c.end);
            for (ChunkRef sub; subs.next(sub);) {
                if (sub.tag != kRouteTag) continue;
                const PeopleField q{file, sub};
                SavedCitizen::Route route;
                route.cost = usableSavedFloat(q.f32(0), kSavedValueLimit, 0.0f, out.unusableFloats);
                route.pos = q.u32(8);
                const std::uint32_t n = q.u32(4);
                // Whole entry numbers that fit behind the 12 fixed bytes: a chunk of 32 bytes
                // holds 5, so a count of 6 is incomplete.
                const std::size_t fit = sub.size() > 12 ? (sub.size() - 12) / 4 : 0;
                // Entries past the chunk read as 0, which no entry number is: such a route is
                // dropped whole, so its count is never trusted for memory.
                route.complete = n <= fit;
                // A route without entries leads nowhere and is marked the same way as a cut one.
                if (n == 0) route.complete = false;
                if (route.complete)
                    for (std::uint32_t i = 0; i < n; ++i) route.entries.push_back(u32At(file, sub.payload + 12 + 4 * std::size_t{i}));
                // An incomplete route is still added, with no entries, so the routes keep their
                // file order and the reader of the record must test `complete`.
                s.routes.push_back(std::move(route));
            }
        }
        out.citizens.push_back(std::move(s));
    }
    return out;
}

} // namespace vesk::engine::sim
