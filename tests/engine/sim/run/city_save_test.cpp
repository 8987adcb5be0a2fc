// The synthetic city saved after 2400 frames: the same bytes on every save and every run of a
// seed, and every saved consist placed again by the loader.
#include "engine/sim/transport/load.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/city_save.h"
#include "tests/support/sim_sections_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

using namespace engine::sim;

TEST(SimCitySave, SectionsAreTheSameOnEverySaveAndRunOfASeed) {
    SimGame g;
    CitySaveRun first = runCityForSave(g.vm(), *g.grid(), 1, 2400);
    const std::array<Bytes, 4> a = citySections(g.vm(), *g.grid());
    EXPECT_EQ(citySections(g.vm(), *g.grid()), a);
    // The run saved moving traffic and its lines; citizens are off: that section is declined.
    EXPECT_GT(a[0].size(), 2000u);
    EXPECT_GT(a[2].size(), 500u);
    EXPECT_TRUE(a[3].empty());
    std::size_t consists = 0;
    for (std::size_t m = 0; m < first.state->movers.size(); ++m) {
        const Mover& mv = first.state->movers[m];
        consists += mv.state == MoverState::Active && !mv.lineVehicle;
    }
    ASSERT_GT(consists, 20u);

    CitySaveRun again = runCityForSave(g.vm(), *g.grid(), 1, 2400);
    EXPECT_EQ(citySections(g.vm(), *g.grid()), a);
    CitySaveRun other = runCityForSave(g.vm(), *g.grid(), 2, 2400);
    EXPECT_NE(citySections(g.vm(), *g.grid())[0], a[0]);

    // A fresh city of the same seed takes every saved traffic consist back.
    CitySaveRun fresh = runCityForSave(g.vm(), *g.grid(), 1, 0);
    SimState& s = *fresh.state;
    const std::string file = simMapFile(2, {std::string(a[0].begin(), a[0].end())});
    const std::vector<SavedAgent> agents = readSavedAgents(asBytes(file), [&](const std::string& name) {
        const auto it = s.modelByName.find(name);
        return it == s.modelByName.end() ? -1 : it->second;
    });
    std::vector<SavedAgentRef> refs;
    loadTraffic(g.vm(), s, agents, refs);
    std::size_t placed = 0;
    for (const SavedAgentRef r : refs) placed += r >= 0;
    EXPECT_EQ(placed, consists);
    EXPECT_THAT(g.g.log(), testing::HasSubstr("parked, 0 not placed (0 boats with flag 1)"));
    g.grid()->simulation.reset();
}

} // namespace
} // namespace vesk::test
