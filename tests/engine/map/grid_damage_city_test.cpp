// Damaged copies of the synthetic city's map, run by `vesk-tool run`: cut short, or with a chunk
// whose length word is 0. Each loads with a warning that names the damaged section, and what it
// saves comes back the same: load, save, load, save gives identical bytes.
#include "engine/runtime/chunk_bytes.h"
#include "engine/sim/save_format.h"
#include "tests/support/child_process.h"
#include "tests/support/city_game_folder.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::sim::ChunkRef;
using engine::sim::ChunkWalk;

// The top-level sections of a map file by tag.
std::map<std::uint32_t, ChunkRef> sectionsOf(const std::string& file) {
    const Bytes bytes(file.begin(), file.end());
    std::map<std::uint32_t, ChunkRef> out;
    ChunkWalk walk(bytes, 32, engine::sim::fileExtent(bytes));
    for (ChunkRef c; walk.next(c);) out[c.tag] = c;
    return out;
}

// The first chunk inside a section, from `skip` bytes into its payload.
std::size_t firstChunk(const ChunkRef& section, std::size_t skip) { return section.payload + skip; }

std::string withLengthZero(std::string file, std::size_t chunk) {
    for (int i = 0; i < 4; ++i) file[chunk + 4 + i] = 0;
    return file;
}

TEST(GridDamageCity, DamagedCopiesWarnAndSaveStably) {
    CityMapOptions o;
    o.frames = 1;
    TempDir probe;
    const GameFiles files = syntheticCityGame(o, probe.path().string());
    std::string map;
    for (const auto& [path, content] : files)
        if (path == "maps/city.grid") map = content;
    ASSERT_FALSE(map.empty());
    std::map<std::uint32_t, ChunkRef> s = sectionsOf(map);
    for (std::uint32_t tag : {0x07010000u, 0x07020000u, 0x07040000u, 0x07060000u}) ASSERT_TRUE(s.count(tag)) << std::hex << tag;
    const auto middle = [&](std::uint32_t tag) { return map.substr(0, (s[tag].payload + s[tag].end) / 2); };

    struct Case {
        const char* what;
        std::string file;
        const char* warning;
    };
    const Case cases[] = {
        {"whole", map, nullptr},
        {"cut in the items", middle(0x07020000), "[warn] grid: items section (0x07020000) cut short: "},
        {"cut in the agents", middle(0x07040000), "[warn] grid: agents section (0x07040000) cut short: "},
        {"cut in the lines", middle(0x07060000), "[warn] grid: lines section (0x07060000) cut short: "},
        {"agents' first chunk of length 0", withLengthZero(map, firstChunk(s[0x07040000], 8)),
         "[warn] grid: agents section (0x07040000) damaged: "},
        {"lines' first chunk of length 0", withLengthZero(map, firstChunk(s[0x07060000], 16)),
         "[warn] grid: lines section (0x07060000) damaged: "},
    };
    for (const Case& c : cases) {
        TempDir user;
        GameFiles damaged = syntheticCityGame(o, user.path().string());
        for (auto& [path, content] : damaged)
            if (path == "maps/city.grid") content = c.file;
        ChildOptions options;
        options.timeoutSeconds = 300;
        const ChildResult r = runCityGame(damaged, o.frames, user, options);
        ASSERT_EQ(r.exitCode, 0) << c.what << r.out << r.err;
        EXPECT_THAT(r.out, testing::HasSubstr("[script] city true true\n[script] again true true true true\n")) << c.what;
        if (c.warning) EXPECT_THAT(r.out + r.err, testing::HasSubstr(c.warning)) << c.what;
        else EXPECT_THAT(r.out + r.err, testing::Not(testing::HasSubstr("[warn] grid: "))) << c.what;
        const Bytes once = savedCityFile(user, "once.grid");
        const Bytes again = savedCityFile(user, "again.grid");
        const Bytes again2 = savedCityFile(user, "again2.grid");
        EXPECT_TRUE(once == again) << c.what << ": " << once.size() << " / " << again.size();
        EXPECT_TRUE(again == again2) << c.what << ": " << again.size() << " / " << again2.size();
        // What the damaged map's save holds reads whole.
        EXPECT_EQ(engine::chunk::u32At(once, 4) + 8, once.size()) << c.what;
    }
}

} // namespace
} // namespace vesk::test
