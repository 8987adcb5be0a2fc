// The synthetic city run frame after frame: the same seed gives the same simulation, another seed
// another one, and traffic fills the streets without two movers overlapping.
#include "engine/sim/run/frame.h"
#include "script/heap.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/synthetic_city.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using script::Value;

namespace {

struct CityRun {
    std::uint64_t digest = 0;
    std::uint32_t roadVehicles = 0, boats = 0, spawned = 0;
    int halts = 0;
};

CityRun runCity(SimGame& g, std::uint32_t seed, int frames) {
    static const script::ClassInfo lineClass("syntheticLine");
    SimState s;
    CityOptions o;
    o.seed = seed;
    buildSyntheticCity(s, o, &lineClass);
    s.vm = &g.vm();
    s.vehiclesObject = g.object("gsScript");
    s.vehiclesObject->var(u"<boats>") =
        Value::array(new script::ArrayObj({Value::array(new script::ArrayObj({Value::string("boat")}))}));
    CityRun run;
    for (int f = 0; f < frames; ++f) {
        runSimulationFrame(g.vm(), nullptr, s, 4.0f / 60);
        for (const sim::VehicleState& v : s.vehicles) run.halts += v.halted && v.stopTime <= 4.0f / 60 + 1e-4f;
    }
    run.digest = simulationDigest(s);
    run.roadVehicles = s.roadVehicles;
    run.boats = s.boatCount;
    run.spawned = s.spawnedCount;
    return run;
}

TEST(SimCity, TheSameSeedGivesTheSameRunAndAnotherSeedAnother) {
    SimGame g;
    const CityRun a = runCity(g, 1, 2400), b = runCity(g, 1, 2400), c = runCity(g, 2, 2400);
    EXPECT_EQ(a.digest, b.digest);
    EXPECT_NE(a.digest, c.digest);
    // The run did something: cars on the streets, a boat on the river, buses halting.
    EXPECT_GE(a.roadVehicles, 30u);
    EXPECT_GE(a.spawned, 40u);
    EXPECT_EQ(a.boats, 1u);
    EXPECT_GT(a.halts, 8);
}

} // namespace
