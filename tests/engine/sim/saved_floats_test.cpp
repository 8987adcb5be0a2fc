// The sample city's saved map with one float field of the simulation's sections set, in every
// record that has it, to a value the simulation cannot use. Each copy loads through
// "loadFromFile" with one warning naming the section and the count, runs, and saves bytes that
// load and save again unchanged; the sanitizer build aborts on any conversion out of range. A
// record whose value has no default is dropped: its agent is not placed, its walker not made.
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/sim/save_format.h"
#include "engine/sim/state.h"
#include "tests/engine/sample_city_game.h"
#include "tests/support/city_map_builder.h"
#include "tests/support/sim_sections_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

namespace sim = engine::sim;
using sim::ChunkRef;
using sim::ChunkWalk;

using SampleCity = SampleCityGame;

// A chunk met in one of the four sections.
struct Found {
    std::uint32_t section;
    ChunkRef chunk;
};

// The payload bytes before a chunk's nested chunks; 0 for a chunk that has none.
std::size_t nestedAt(const Bytes& b, const ChunkRef& c) {
    switch (c.tag) {
    case sim::kAgentsSectionTag:
    case sim::kPedestriansSectionTag: return 8;
    case sim::kLinesSectionTag: return 16;
    case sim::kCitizensSectionTag: return 144;
    case sim::kAgentTag: return sim::kAgentFixed + 4 * std::size_t{engine::chunk::u16At(b, c.payload + 8)};
    case sim::kWalkerTag: return sim::kWalkerFixed;
    case sim::kLineTag: return sim::kLineFixed;
    case sim::kCitizenTag: return sim::kCitizenFixed;
    default: return 0;
    }
}

void collect(const Bytes& b, std::uint32_t section, const ChunkRef& c, std::vector<Found>& out) {
    out.push_back({section, c});
    const std::size_t skip = nestedAt(b, c);
    if (skip == 0 || c.payload + skip > c.end) return;
    ChunkWalk walk(b, c.payload + skip, c.end);
    for (ChunkRef sub; walk.next(sub);) collect(b, section, sub, out);
}

std::vector<Found> simChunks(const Bytes& map) {
    std::vector<Found> out;
    ChunkWalk walk(map, 32, sim::fileExtent(map));
    for (ChunkRef c; walk.next(c);)
        for (const std::uint32_t tag : sim::kSimSectionTags)
            if (c.tag == tag) collect(map, tag, c, out);
    return out;
}

// The map with a run-time node record (the city's consists run on item lanes only) nested in the
// record of its first consist of one unit that is no line vehicle, before the record's path
// chunk; the lengths around it grown to match. The loader places such a consist from that record
// and its nodes (a line vehicle comes back from the lines section, a longer consist takes the
// nodes of its last unit).
Bytes withInlineNode(const Bytes& map) {
    const std::string node = simInlineNode({});
    for (const Found& f : simChunks(map)) {
        if (f.chunk.tag != sim::kAgentTag || f.chunk.size() < sim::kAgentFixed) continue;
        const std::size_t p = f.chunk.payload;
        using engine::chunk::u32At;
        if (u32At(map, p + 16) != 0 || u32At(map, p + 20) != 0 || (u32At(map, p + 64) & 0x200) != 0) continue;
        Bytes out = map;
        const std::size_t at = f.chunk.payload + nestedAt(map, f.chunk);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), node.begin(), node.end());
        ChunkWalk walk(map, 32, sim::fileExtent(map));
        ChunkRef section;
        while (walk.next(section) && section.tag != sim::kAgentsSectionTag) {}
        for (const std::size_t length : {std::size_t{4}, section.begin + 4, f.chunk.begin + 4})
            engine::chunk::patchU32(out, length, engine::chunk::u32At(out, length) + static_cast<std::uint32_t>(node.size()));
        return out;
    }
    return map;
}

const char* sectionName(std::uint32_t tag) {
    switch (tag) {
    case sim::kAgentsSectionTag: return "agents";
    case sim::kPedestriansSectionTag: return "pedestrians";
    case sim::kLinesSectionTag: return "lines";
    default: return "citizens";
    }
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What a load made of the saved records: the traffic consists placed and the walkers made.
struct Placed {
    std::size_t consists = 0, walkers = 0;
};

Placed placedOf(SampleCity& g) {
    Placed p;
    const engine::SimState* s = sim::simOf(g.grid());
    if (!s) return p;
    for (const sim::Mover& mv : s->movers) p.consists += mv.state == sim::MoverState::Active && !mv.lineVehicle;
    for (const sim::Walker& w : s->walkers) p.walkers += w.active != 0;
    return p;
}

TEST(SavedFloats, UnusableFloatsOfTheSavedCityWarnOnceAndSaveStably) {
    SampleCity g;
    for (const std::string& e : g.errors) ADD_FAILURE() << e;
    const Bytes map = withInlineNode(Bytes(g.map.begin(), g.map.end()));
    const std::vector<Found> chunks = simChunks(map);
    Placed whole;
    {
        const std::size_t logBefore = g.log().size();
        ASSERT_TRUE(g.load(map));
        EXPECT_THAT(g.log().substr(logBefore), testing::Not(testing::HasSubstr("saved floats"))) << "the city whole";
        whole = placedOf(g);
        // Records to drop: the consist with the node and a walker at the least.
        ASSERT_GT(whole.consists, 0u);
        ASSERT_GT(whole.walkers, 0u);
    }
    // What an unusable value costs: nothing (a default is taken, or the writer makes the field
    // anew), the consist whose record holds it, or the walker.
    enum class Drops { Nothing, Consist, Walker };
    struct Field {
        std::uint32_t section, tag;
        std::size_t offset;
        const char* what;
        bool read;  // the loader uses it; the writer makes the others anew
        Drops drops = Drops::Nothing;
    };
    using namespace sim;
    const Field fields[] = {
        {kAgentsSectionTag, kAgentTag, 24, "agent speed", true},
        {kAgentsSectionTag, kAgentTag, 32, "agent stuck time", false},
        {kAgentsSectionTag, kAgentTag, 76, "agent drift x", true},
        {kAgentsSectionTag, kAgentTag, 80, "agent drift y", true},
        {kAgentsSectionTag, kAgentTag, 84, "agent drift z", true},
        {kAgentsSectionTag, kInlineNodeTag, 12, "run-time node p0 x", true, Drops::Consist},
        {kAgentsSectionTag, kInlineNodeTag, 16, "run-time node p0 y", true, Drops::Consist},
        {kAgentsSectionTag, kInlineNodeTag, 20, "run-time node p0 z", true, Drops::Consist},
        {kAgentsSectionTag, kInlineNodeTag, 24, "run-time node t0 x", true},
        {kAgentsSectionTag, kInlineNodeTag, 28, "run-time node t0 y", true},
        {kAgentsSectionTag, kInlineNodeTag, 32, "run-time node t0 z", true},
        {kAgentsSectionTag, kInlineNodeTag, 36, "run-time node t0 w", true},
        {kAgentsSectionTag, kInlineNodeTag, 40, "run-time node p1 x", true, Drops::Consist},
        {kAgentsSectionTag, kInlineNodeTag, 44, "run-time node p1 y", true, Drops::Consist},
        {kAgentsSectionTag, kInlineNodeTag, 48, "run-time node p1 z", true, Drops::Consist},
        {kAgentsSectionTag, kInlineNodeTag, 52, "run-time node t1 x", true},
        {kAgentsSectionTag, kInlineNodeTag, 56, "run-time node t1 y", true},
        {kAgentsSectionTag, kInlineNodeTag, 60, "run-time node t1 z", true},
        {kAgentsSectionTag, kInlineNodeTag, 64, "run-time node t1 w", true},
        {kAgentsSectionTag, kInlineNodeTag, 68, "run-time node length", false},
        {kAgentsSectionTag, kInlineNodeTag, 72, "run-time node speed cap", true, Drops::Consist},
        {kAgentsSectionTag, kInlineNodeTag, 76, "run-time node curve speed", true, Drops::Consist},
        {kAgentsSectionTag, kPathChunkTag, 8, "lane path travel time", false},
        {kPedestriansSectionTag, kWalkerTag, 48, "walker x", true, Drops::Walker},
        {kPedestriansSectionTag, kWalkerTag, 52, "walker height", true, Drops::Walker},
        {kPedestriansSectionTag, kWalkerTag, 56, "walker z", true, Drops::Walker},
        {kPedestriansSectionTag, kWalkerTag, 60, "walker velocity x", false},
        {kPedestriansSectionTag, kWalkerTag, 64, "walker velocity y", false},
        {kPedestriansSectionTag, kWalkerTag, 68, "walker velocity z", false},
        {kPedestriansSectionTag, kWalkerTag, 72, "walker heading", true},
        {kPedestriansSectionTag, kPathChunkTag, 8, "walk path steps", false},
        {kLinesSectionTag, kLineTag, 0, "line interval", true},
        {kLinesSectionTag, kLineTag, 20, "line second saved value", true},
        {kLinesSectionTag, kLineTag, 24, "line ticket price", true},
        {kLinesSectionTag, kLineStopTag, 8, "stop timer", true},
        {kLinesSectionTag, kLineStopTag, 16, "stop saved float", true},
        {kLinesSectionTag, kLineVehicleTag, 16, "vehicle stop time", true},
        {kLinesSectionTag, kLineVehicleTag, 40, "vehicle attractiveness", true},
        {kLinesSectionTag, kLineVehicleTag, 44, "vehicle odometer", true},
        {kCitizensSectionTag, kRouteTag, 0, "citizen route cost", true},
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, 3e9f};
    for (const Field& f : fields) {
        std::vector<std::size_t> at;
        for (const Found& c : chunks)
            if (c.section == f.section && c.chunk.tag == f.tag && c.chunk.size() >= f.offset + 4) at.push_back(c.chunk.payload + f.offset);
        // Every field is in the city: a case that damages nothing tests nothing.
        ASSERT_FALSE(at.empty()) << f.what;
        for (const float v : values) {
            const std::string what = std::string(f.what) + " = " + std::to_string(v);
            Bytes damaged = map;
            for (const std::size_t p : at) engine::chunk::patchU32(damaged, p, std::bit_cast<std::uint32_t>(v));
            const std::size_t logBefore = g.log().size();
            ASSERT_TRUE(g.load(damaged)) << what;
            const std::string log = g.log().substr(logBefore);
            const std::string warning = std::string("[warn] sim: ") + sectionName(f.section) + " section: ";
            if (f.read) {
                EXPECT_EQ(occurrences(log, "saved floats NaN, infinite or out of range"), 1u) << what << "\n" << log;
                EXPECT_THAT(log, testing::HasSubstr(warning + std::to_string(at.size()) + " saved floats NaN")) << what;
            } else {
                EXPECT_EQ(occurrences(log, "saved floats NaN, infinite or out of range"), 0u) << what << "\n" << log;
            }
            // A damaged record of a dropping field takes its consist or walker with it: the one
            // consist whose record holds the node, every walker (each record is damaged).
            const Placed placed = placedOf(g);
            EXPECT_EQ(placed.consists, whole.consists - (f.drops == Drops::Consist ? 1 : 0)) << what;
            EXPECT_EQ(placed.walkers, f.drops == Drops::Walker ? 0 : whole.walkers) << what;
            const Bytes once = g.save();
            for (int frame = 0; frame < 5; ++frame) g.engine->frame(1.0f / 30.0f);
            ASSERT_TRUE(g.load(once)) << what;
            const Bytes again = g.save();
            EXPECT_TRUE(once == again) << what << ": " << once.size() << " then " << again.size() << " bytes";
        }
    }
    for (const std::string& e : g.errors) ADD_FAILURE() << e;
}

} // namespace
} // namespace vesk::test
