// The draw items of the simulation's vehicles: the culls, the lights, the passengers at the
// windows, the destination signs, the tint and the jam test's screenshot series, collected from a
// running city on the recording device.
#include "engine/night/lights.h"
#include "engine/night/sign_atlas.h"
#include "engine/scene/models/vehicle_collector.h"
#include "tests/engine/particles/sim_particle_city.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vesk::engine {
namespace {

using render::Vec3;
using script::Value;
using sim::Unit;
using test::SimParticleCity;

// The bus and the car as small box models, so that their units draw.
SimParticleCity vcCity() {
    // The bus box is 2 wide, 3 high and 10 long, the car box 1.8 by 1.5 by 4. The empty arguments
    // leave the rest of the city as the fixture makes it.
    return SimParticleCity({}, "",
                           {{"metro/m/bus.object", test::boxModelFile("bus", {-1, 0, -5}, {1, 3, 5})},
                            {"metro/m/car.object", test::boxModelFile("car", {-0.9f, 0, -2}, {0.9f, 1.5f, 2})}});
}

// A view-projection whose clip x and y are 0 and whose w is `w` wherever the point lies.
render::Mat4 vcConstantW(float w) {
    // With only the last element set, a point's own coordinates drop out of the product. Clip x
    // and y stay 0, inside any side limit, so a test can move w alone.
    render::Mat4 m;
    for (float& v : m.m) v = 0;
    m.m[15] = w;
    return m;
}

// The day-night cycle and the night factor for one test, set as the night-light pass sets them
// before the scene collects; restored after it.
struct VcLighting {
    // Both setters write through references to process-wide state, so the values hold for all
    // cities built while this object lives.
    VcLighting(bool cycle, float night) {
        vehicleCycleOn() = cycle;
        vehicleNight01() = night;
    }
    // It goes back to off and 0, not to the values found at the start, so two of these should not
    // be nested.
    ~VcLighting() {
        vehicleCycleOn() = false;
        vehicleNight01() = 0;
    }
};

// The hash a mover's lamps switch on by, as the collector forms it from its id and slot.
std::uint32_t vcLampHash(SimParticleCity& c, int m) {
    // The products wrap at 32 bits, hence the casts before multiplying. The result must equal the
    // collector's own hash bit for bit: the lamp level and the random value expected below are
    // both worked out from it.
    return (std::uint32_t(c.mover(m).id) * 0x9E3779B1u) ^ (std::uint32_t(m) * 40503u);
}

// A line vehicle of one bus unit on the first eastbound street; its mover. The line's object is a
// "gsTransportLine" the test sets members on.
int vcLineBus(SimParticleCity& c, float speed = 0) {
    // The fixture adds the new line and vehicle at the end of their lists, so back() reaches them.
    // The capacity of 40 is what the passenger tests divide by.
    const int m = c.lineBus(sim::LineType::Bus, speed);
    c.s().lines.back().object = c.vm().newObject(c.vm().findClass("gsTransportLine"), nullptr);
    c.s().vehicles.back().capacity = 40;
    return m;
}

// The pose is taken at the mover's own position whichever unit is asked for. For units behind the
// first, the lengths in front would have to be subtracted, as the multi-unit test below does.
Vec3 vcUnitAt(SimParticleCity& c, int m, std::size_t unit = 0) {
    return sim::unitPose(c.s(), c.mover(m), c.mover(m).units[unit], c.mover(m).pos).pos;
}

// By default nothing is culled: the limit of 1000 is generous, and a constant w of 1 puts every
// point in view.
std::vector<render::DrawItem> vcCollect(SimParticleCity& c, const Vec3& eye, float maxDistance = 1000,
                                        const render::Mat4& vp = vcConstantW(1)) {
    std::vector<render::DrawItem> items;
    collectSimVehicles(*c.world.display, c.vm(), c.grid(), eye, vp, maxDistance, items);
    // Vehicle units carry 1 in this field, so the filter leaves only them and the counts in the
    // tests are counts of drawn units.
    std::erase_if(items, [](const render::DrawItem& i) { return i.custom4FromItem != 1; });  // boat wakes
    return items;
}

// This acts on the line added last, so it must follow vcLineBus.
void vcSetLine(SimParticleCity& c, const char16_t* member, const Value& v) {
    c.vm().setMember(Value::object(c.s().lines.back().object.get()), member, v);
}

// --- Culls ------------------------------------------------------------------------------------------

TEST(VehicleCollector, CullsByDistanceClipAndTunnel) {
    struct Case {
        const char* name;
        float eyeAbove;     // the eye stands this far above the unit
        float maxDistance;
        float w;
        std::uint32_t viewMode;
        bool tunnel;        // the bus's lane carries the tunnel mark
        bool drawn;
    };
    // The pairs close in on each limit from both sides. The draw distance itself still draws (10
    // at a limit of 10, but not at 9.99), and a unit may lie up to about 20 behind the camera
    // plane. The last three rows show that the tunnel mark matters only in the underground view.
    const Case cases[] = {
        {"at the draw distance", 10, 10, 1, 254, false, true},
        {"just beyond it", 10, 9.99f, 1, 254, false, false},
        {"19 behind the camera plane", 1, 100, -19, 254, false, true},
        {"21 behind it", 1, 100, -21, 254, false, false},
        {"underground view, street", 1, 100, 1, 0x180, false, false},
        {"underground view, tunnel", 1, 100, 1, 0x180, true, true},
        {"other view mode, tunnel", 1, 100, 1, 0x100, true, true},
    };
    for (const Case& k : cases) {
        SimParticleCity c = vcCity();
        const int m = c.place({Unit{c.city.busModel}}, c.laneAlong(kLaneRoad, 1, 0), 1, 0);
        // The mark belongs to the lane node under the bus, not to the bus, so it is set on the
        // first node of the mover's track.
        if (k.tunnel) c.s().graph.nodes[static_cast<std::size_t>(c.mover(m).track.nodes[0])].flags |= 0x800000;
        c.grid()->viewMode = k.viewMode;
        const Vec3 at = vcUnitAt(c, m);
        // The eye is straight above the unit, so the distance to it is just eyeAbove.
        const auto items = vcCollect(c, {at.x, at.y + k.eyeAbove, at.z}, k.maxDistance, vcConstantW(k.w));
        EXPECT_EQ(items.size(), k.drawn ? 1u : 0u) << k.name;
    }
}

TEST(VehicleCollector, UnitsBeyondTheClipSquareAreDropped) {
    SimParticleCity c = vcCity();
    const int m = c.place({Unit{c.city.busModel}}, c.laneAlong(kLaneRoad, 1, 0), 1, 0);
    const Vec3 at = vcUnitAt(c, m);
    // Clip x = world x - shift with w 10: the bound is 10 x 0.1 + 20 + 10 = 31.
    for (const auto& [shift, drawn] : {std::pair{at.x - 30.0f, true}, std::pair{at.x - 32.0f, false}, std::pair{at.x + 32.0f, false}}) {
        // Element 0 scales x and element 12 shifts it. Shifts of at.x - 30, at.x - 32 and at.x +
        // 32 put the unit at clip x 30, 32 and -32: inside the bound of 31, past it, and past it
        // on the other side.
        render::Mat4 vp = vcConstantW(10);
        vp.m[0] = 1;
        vp.m[12] = -shift;
        EXPECT_EQ(vcCollect(c, at, 1000, vp).size(), drawn ? 1u : 0u) << "shift " << shift;
    }
}

TEST(VehicleCollector, AUnitWithoutModelDataDrawsNothingAndTheRestStillDraw) {
    // The boat's model file is not a model; the bus behind it draws.
    SimParticleCity c = vcCity();
    const int boat = c.place({Unit{c.city.boatModel}}, c.laneAlong(kLaneRoad, 1, 0), 1, 0);
    // The middle unit has model index -1. It draws nothing but still takes up room in the consist,
    // so the third unit must not move up into its place.
    const int bus = c.place({Unit{c.city.busModel}, Unit{-1}, Unit{c.city.busModel}}, c.laneAlong(kLaneRoad, 1, 0, 1), 20, 0);
    const auto items = vcCollect(c, vcUnitAt(c, boat));
    ASSERT_EQ(items.size(), 2u);
    // The second bus unit stands behind the gap of 6 and its own length.
    const Vec3 second = sim::unitPose(c.s(), c.mover(bus), c.mover(bus).units[2],
                                      c.mover(bus).pos - 6 - sim::unitLength(c.s(), c.mover(bus).units[2])).pos;
    // Elements 12 and 14 of the transform are the x and z of its translation.
    EXPECT_NEAR(items[1].transform.m[12], second.x, 1e-4);
    EXPECT_NEAR(items[1].transform.m[14], second.z, 1e-4);
}

// --- Lights -----------------------------------------------------------------------------------------

TEST(VehicleCollector, LightCodesFollowTheEndsTheLevelAndTheInterior) {
    // `night` below 0: halfway up this vehicle's own lamp ramp. `ends` is 4 x front + rear code with
    // the lamps on; the expected code is 10 + ends (+ 100 inside) + 0.9 x the lamp level, or the
    // interior's floor of 0.02 when the lamps are off.
    struct Case {
        const char* name;
        bool line;  // a line vehicle (interior lights)
        bool reversed;
        float speed;
        float night;
        int ends;
    };
    // A front code of 1 with a rear code of 3 is a standing vehicle, and the rear code drops to 2
    // when it moves. Reversing swaps the model's ends, so 4 x 1 + 3 = 7 becomes 4 x 3 + 1 = 13. An
    // entry of 0 means that the lamps are off.
    const Case cases[] = {
        {"bus standing at full night", true, false, 0, 1, 4 + 3},
        {"bus standing at dusk", true, false, 0, -1, 4 + 3},
        {"reversed bus standing", true, true, 0, 1, 4 * 3 + 1},
        {"bus driving", true, false, 1, 1, 4 + 2},
        {"bus by day keeps its interior floor", true, false, 0, 0, 0},
        {"bus before its lamps switch on", true, false, 0, 0.1f, 0},
        {"car at night", false, false, 0, 1, 4 + 3},
        {"car by day", false, false, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SimParticleCity c = vcCity();
        const int m = k.line ? vcLineBus(c, k.speed)
                             : c.place({Unit{c.city.carModel}}, c.laneAlong(kLaneRoad, 1, 0), 1, k.speed);
        c.mover(m).units[0].reversed = k.reversed ? 1 : 0;
        // The line vehicle holds a unit list of its own, so the change is copied over to keep both
        // lists the same.
        if (k.line) c.s().vehicles.back().units = c.mover(m).units;
        const std::uint32_t hash = vcLampHash(c, m);
        float night = k.night;
        // Vehicles switch on at different night factors, depending on their hash, so no fixed dusk
        // value would do. The loop raises the factor from 0.12 in steps of 0.0005 until this
        // vehicle's level reaches 0.5.
        if (night < 0)
            for (night = 0.12f; night < 0.6f && vehicleLightsOn(hash, night) < 0.5f; night += 0.0005f) {}
        const float t = vehicleLightsOn(hash, night);
        // This makes sure that the search really stopped halfway up the ramp and did not run out
        // at 0.6 or jump over it.
        if (k.night < 0) EXPECT_TRUE(t > 0.4f && t < 0.6f) << k.name << ": level " << t;
        if (k.night == 1) EXPECT_EQ(t, 1.0f) << k.name;
        VcLighting lighting(true, night);
        const auto items = vcCollect(c, vcUnitAt(c, m));
        ASSERT_EQ(items.size(), 1u) << k.name;
        // At full night a standing bus gives 10 + 7 + 100 + 0.9 = 117.9 and a standing car 17.9.
        // By day the bus still gives 110 + 0.018 for its interior, while the car gives a plain 0.
        const float expected = k.ends != 0 ? 10.0f + float(k.ends) + (k.line ? 100.0f : 0.0f) + 0.9f * t
                               : k.line    ? 10.0f + 100.0f + 0.9f * 0.02f
                                           : 0.0f;
        EXPECT_FLOAT_EQ(items[0].windowLight, expected) << k.name;
        // Cabin brightness runs from 0.5 with the lamps off to 1 at full level, and is 0 for
        // vehicles that have no interior lights.
        EXPECT_FLOAT_EQ(items[0].cabinW, k.line ? 0.5f + 0.5f * t : 0) << k.name;
        // The upper 16 bits of the hash become a fraction from 0 up to, but not including, 1, so
        // each vehicle keeps a steady random value.
        EXPECT_FLOAT_EQ(items[0].cabinUpperZ, float(hash >> 16) / 65536.0f) << k.name;
    }
}

TEST(VehicleCollector, AConsistLightsItsLeadingAndTrailingEnds) {
    VcLighting lighting(true, 1);
    SimParticleCity c = vcCity();
    // Position 20 leaves room on the lane for the two cars behind the first, and the speed of 2
    // selects the moving rear code.
    const int m = c.place({Unit{c.city.carModel}, Unit{c.city.carModel}, Unit{c.city.carModel}},
                          c.laneAlong(kLaneRoad, 1, 0), 20, 2);
    const auto items = vcCollect(c, vcUnitAt(c, m));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FLOAT_EQ(items[0].windowLight, 10 + 4 + 0.9f);   // head lights
    EXPECT_FLOAT_EQ(items[1].windowLight, 0);               // middle: dark
    // Neither end of the middle car is an end of the whole vehicle, so its end code is 0. With no
    // interior either, not even the base of 10 is added.
    EXPECT_FLOAT_EQ(items[2].windowLight, 10 + 2 + 0.9f);   // tail lights while moving
}

TEST(VehicleCollector, ParkedCarsBoatsAndTheCycleOffGetNoLightsButTheirParts) {
    struct Case {
        const char* name;
        bool cycle;
        int mark;  // 0 none, 1 parked, 2 boat, 3 aircraft
    };
    const Case cases[] = {{"cycle off", false, 0}, {"parked", true, 1}, {"boat", true, 2}, {"aircraft", true, 3}};
    for (const Case& k : cases) {
        VcLighting lighting(k.cycle, 1);
        SimParticleCity c = vcCity();
        // The bus gets a load, a line number and full night, so light, fill and sign would all
        // show if the case did not suppress them. The zeros below would otherwise prove nothing.
        const int m = vcLineBus(c);
        c.s().vehicles.back().aboard = 20;
        vcSetLine(c, u"$index", Value::integer(7));
        c.mover(m).units[0].paint = 0x336699;
        c.s().vehicles.back().units = c.mover(m).units;
        c.mover(m).parked = k.mark == 1;
        c.mover(m).boat = k.mark == 2;
        c.mover(m).aircraft = k.mark == 3;
        // The rotor values are set in every case, and the checks expect them passed on in every
        // case, not just for aircraft.
        c.mover(m).rotorPhase = 0.25f;
        c.mover(m).rotor = 3;
        const auto items = vcCollect(c, vcUnitAt(c, m));
        ASSERT_EQ(items.size(), 1u) << k.name;
        const render::DrawItem& i = items[0];
        EXPECT_EQ(i.windowLight, 0) << k.name;
        EXPECT_EQ(i.signParam, 0) << k.name;
        EXPECT_EQ(i.cabinZ, 0) << k.name;
        EXPECT_EQ(i.signs[0].entry, -1) << k.name;
        // The paint 0x336699 is split into its red, green and blue bytes, each divided by 255. The
        // tint must survive although the lights are off.
        EXPECT_FLOAT_EQ(i.color[0], 0x33 / 255.0f) << k.name;
        EXPECT_FLOAT_EQ(i.color[1], 0x66 / 255.0f) << k.name;
        EXPECT_FLOAT_EQ(i.color[2], 0x99 / 255.0f) << k.name;
        EXPECT_EQ(i.custom4FromItem, 1) << k.name;
        EXPECT_EQ(i.custom4X, 0.25f) << k.name;
        EXPECT_EQ(i.custom4Y, 3.0f) << k.name;
        EXPECT_EQ(i.surfaceClass, 7) << k.name;
        // Only the parked vehicle sets this value; boats, aircraft and the cycle-off case leave it
        // 0.
        EXPECT_EQ(i.hookItem, k.mark == 1 ? 1.0f : 0.0f) << k.name;
    }
}

// --- Passengers, signs and colour -------------------------------------------------------------------

TEST(VehicleCollector, PassengerFillAimsAtQuartersOfTheLoad) {
    struct Case {
        int aboard, capacity;
        float fill;
    };
    // The share rises to the next quarter: 3 / 40 = 0.075 gives 0.25, 21 / 40 = 0.525 gives 0.75,
    // and 10 / 40 stays at 0.25. An overfull bus stops at 1, and a capacity of 0 with one person
    // aboard still gives the lowest quarter.
    const Case cases[] = {{3, 40, 0.25f}, {21, 40, 0.75f}, {0, 40, 0}, {40, 40, 1}, {50, 40, 1}, {1, 0, 0.25f}, {10, 40, 0.25f}};
    for (const Case& k : cases) {
        // The cycle must be on, because with it off the fill is 0 whatever the load. Night may
        // stay 0, since passengers do not depend on the lamps.
        VcLighting lighting(true, 0);
        SimParticleCity c = vcCity();
        const int m = vcLineBus(c);
        c.s().vehicles.back().aboard = k.aboard;
        c.s().vehicles.back().capacity = k.capacity;
        // Because fills outlive the city, a partial step would start from what the previous case
        // left in the same slot. A full step makes the cases independent.
        c.vm().frameDt = 2;  // eases all the way in one call
        const auto items = vcCollect(c, vcUnitAt(c, m));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FLOAT_EQ(items[0].cabinZ, k.fill) << k.aboard << " of " << k.capacity;
    }
}

TEST(VehicleCollector, PassengerFillEasesOncePerCall) {
    VcLighting lighting(true, 0);
    SimParticleCity c = vcCity();
    const int m = vcLineBus(c);
    // A second unit must not ease the fill a second time.
    c.mover(m).units.push_back(Unit{c.city.busModel});
    // Both unit lists need the second bus, as in the light tests.
    c.s().vehicles.back().units = c.mover(m).units;
    // The fills are kept per mover slot for the process: start this slot empty.
    c.vm().frameDt = 2;
    vcCollect(c, vcUnitAt(c, m));
    // With 40 of 40 aboard the target becomes 1, while the stored fill is still 0.
    c.s().vehicles.back().aboard = 40;
    c.vm().frameDt = 0.25f;  // a fifth of the way per call
    auto items = vcCollect(c, vcUnitAt(c, m));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FLOAT_EQ(items[0].cabinZ, 0.2f);
    // Both units of one vehicle share the fill. Had the second unit eased it again, it would read
    // 0.36 here.
    EXPECT_FLOAT_EQ(items[1].cabinZ, 0.2f);
    items = vcCollect(c, vcUnitAt(c, m));
    // The second call covers a fifth of what is left: 0.2 + 0.2 x 0.8 = 0.36.
    EXPECT_FLOAT_EQ(items[0].cabinZ, 0.36f);
    // Within 0.01 of the target the fill snaps to it.
    c.vm().frameDt = 1.2375f;  // 0.99 of the way
    // The step alone would reach 0.36 + 0.99 x 0.64 = 0.9936. That is less than 0.01 from the
    // target, so the result is exactly 1.
    items = vcCollect(c, vcUnitAt(c, m));
    EXPECT_FLOAT_EQ(items[0].cabinZ, 1.0f);
}

TEST(VehicleCollector, SignsShowTheDestinationCutToFit) {
    struct Case {
        const char* name;
        std::u16string destination;
        std::u16string shortText;  // sign B after the number
    };
    // Up to 12 characters fit. Longer names keep their first 11 and a dot, and a space at the cut
    // is dropped: "Messe Nord " becomes "Messe Nord." without a gap. In "Zoo A" the space just
    // before the last letter goes although the name is short enough.
    const Case cases[] = {
        {"exactly 12", u"Hauptbahnhof", u"Hauptbahnhof"},
        {"13 cut to 11 and a dot", u"Hauptbahnhofs", u"Hauptbahnho."},
        {"a cut ending in a space", u"Messe Nord / ICC", u"Messe Nord."},
        {"short, second-to-last a space", u"Zoo A", u"ZooA"},
    };
    for (const Case& k : cases) {
        VcLighting lighting(true, 0);
        SimParticleCity c = vcCity();
        const int m = vcLineBus(c);
        vcSetLine(c, u"$index", Value::integer(7));
        vcSetLine(c, u"$name", Value::string(k.destination));
        const auto items = vcCollect(c, vcUnitAt(c, m));
        ASSERT_EQ(items.size(), 1u) << k.name;
        EXPECT_EQ(items[0].signParam, 7) << k.name;
        // Laid-out texts keep their strips: asking again finds the sign's.
        EXPECT_EQ(items[0].signs[0].entry, float(signText(c.vm(), k.destination).strip)) << k.name;
        // The three signs differ in content: the first has the full destination, the second the
        // number with the shortened name, the third the number alone.
        EXPECT_EQ(items[0].signs[1].entry, float(signText(c.vm(), u"7 " + k.shortText).strip)) << k.name;
        EXPECT_EQ(items[0].signs[2].entry, float(signText(c.vm(), u"7").strip)) << k.name;
        // An entry of -1 means no sign. This check rules out that the comparison above passed
        // because both sides were -1.
        EXPECT_GE(items[0].signs[1].entry, 0) << k.name;
    }
}

TEST(VehicleCollector, LineIndexZeroShowsNoSigns) {
    VcLighting lighting(true, 0);
    SimParticleCity c = vcCity();
    const int m = vcLineBus(c);
    vcSetLine(c, u"$index", Value::integer(0));
    // The name is set all the same, so that the index of 0 alone has to keep the signs away.
    vcSetLine(c, u"$name", Value::string(u"Zoo"));
    const auto items = vcCollect(c, vcUnitAt(c, m));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].signParam, 0);
    for (const auto& s : items[0].signs) {
        EXPECT_EQ(s.entry, -1.0f);
        EXPECT_EQ(s.u, 0);
        EXPECT_EQ(s.v, 0);
    }
}

TEST(VehicleCollector, TheLineColourTintsItsVehicles) {
    SimParticleCity c = vcCity();
    const int m = vcLineBus(c);
    // The paint differs from the line colour in all three channels, so the checks show which of
    // the two was used.
    c.mover(m).units[0].paint = 0x112233;
    c.s().vehicles.back().units = c.mover(m).units;
    vcSetLine(c, u"color", Value::integer(0xFF8000));
    auto items = vcCollect(c, vcUnitAt(c, m));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FLOAT_EQ(items[0].color[0], 1.0f);
    EXPECT_FLOAT_EQ(items[0].color[1], 128 / 255.0f);
    EXPECT_FLOAT_EQ(items[0].color[2], 0.0f);
    // A colour of 0 leaves the tint as it was.
    vcSetLine(c, u"color", Value::integer(0));
    items = vcCollect(c, vcUnitAt(c, m));
    EXPECT_FLOAT_EQ(items[0].color[0], 1.0f);
    // Blue tells the outcomes apart: 0 would be the earlier orange, 0x33 / 255 the paint, and 1 is
    // the untinted white expected for a colour of 0.
    EXPECT_FLOAT_EQ(items[0].color[2], 1.0f);
}

// --- Screenshot series ------------------------------------------------------------------------------

TEST(VehicleCollector, ScreenshotSeriesTakesEveryTwelfthCallOrFourthForHalts) {
    // The label decides the pace: one that starts with "halt-" is shot on every fourth call, the
    // other on every twelfth.
    for (const auto& [label, every] : {std::pair<std::string, int>{"follow-turn-", 12}, std::pair<std::string, int>{"halt-3-", 4}}) {
        SimParticleCity c = vcCity();
        c.s().shotsLeft = 16;
        c.s().shotName = label;
        std::vector<std::string> shots;
        for (int call = 1; call <= every * 3; ++call) {
            // The path is emptied before each call, so one found afterwards was set by that very
            // call and not left over from an earlier shot.
            c.world.display->screenshotPath.clear();
            vcCollect(c, {0, 0, 0});
            if (!c.world.display->screenshotPath.empty()) shots.push_back(std::to_string(call) + " " + c.world.display->screenshotPath.string());
        }
        // Each entry joins the call number with the file name, so both the pace and the numbering
        // from 0 are checked at once.
        const std::vector<std::string> expected = {std::to_string(every) + " " + label + "0.png",
                                                   std::to_string(2 * every) + " " + label + "1.png",
                                                   std::to_string(3 * every) + " " + label + "2.png"};
        EXPECT_EQ(shots, expected) << label;
        // Three of the 16 shots have been used, one for each path that was set.
        EXPECT_EQ(c.s().shotsLeft, 13) << label;
    }
}

// --- Line-up ----------------------------------------------------------------------------------------

// A vehicle model of `vertices` vertices (a fan of triangles) whose box runs from x -1 to 1, z -3 to 3.
std::string vcVehicleModel(int vertices) {
    // At least three vertices are needed: the z step divides by vertices - 1, and the index loop
    // makes no triangle from fewer. The count matters to the line-up, which leaves out small
    // models.
    test::ModelObject o;
    o.name = "vehicle";
    for (int i = 0; i < vertices; ++i) {
        test::ModelVertex v;
        v.pos[0] = i % 2 ? 1.0f : -1.0f;
        v.pos[1] = float(i % 3);
        // Vertices are spread evenly along z, so the first lies at -3 and the last at 3 and the
        // box has its full depth for any count.
        v.pos[2] = -3.0f + 6.0f * float(i) / float(vertices - 1);
        o.mesh.vertices.push_back(v);
    }
    // Every three neighbouring vertices make a triangle, so n vertices give n - 2 of them: 60
    // vertices make 58 triangles and 174 indices.
    for (int i = 0; i + 2 < vertices; ++i)
        o.mesh.indices.insert(o.mesh.indices.end(), {std::uint32_t(i), std::uint32_t(i + 1), std::uint32_t(i + 2)});
    // The single part spans the whole mesh, so its counts must match the vertex and index lists
    // built above.
    test::MaterialRecord part;
    part.name = "m";
    part.counts[1] = std::uint32_t(vertices);
    part.counts[3] = std::uint32_t(o.mesh.indices.size());
    o.mesh.parts = {part};
    return test::bytesText(test::objectFile(o));
}

TEST(VehicleCollector, DISABLED_LineupChild) {
    if (!test::isChildProcess()) return;
    // Three of the five models should be chosen. The double-decker has exactly 50 vertices and
    // just qualifies, bus-9 has 49 and falls short, and the taxi is large enough but in a folder
    // that is not wanted.
    SimParticleCity c({},
                      "$g.loadGridObject(\"b2\", \"/metro/objects/vehicles/bus-2/b.object\");\n"
                      "$g.loadGridObject(\"b1\", \"/metro/objects/vehicles/double-decker/b.object\");\n"
                      "$g.loadGridObject(\"t1\", \"/metro/objects/vehicles/tram-a/t.object\");\n"
                      "$g.loadGridObject(\"small\", \"/metro/objects/vehicles/bus-9/s.object\");\n"
                      "$g.loadGridObject(\"taxi\", \"/metro/objects/vehicles/taxi/x.object\");\n",
                      {{"metro/objects/vehicles/bus-2/b.object", vcVehicleModel(60)},
                       {"metro/objects/vehicles/double-decker/b.object", vcVehicleModel(50)},
                       {"metro/objects/vehicles/tram-a/t.object", vcVehicleModel(80)},
                       {"metro/objects/vehicles/bus-9/s.object", vcVehicleModel(49)},
                       {"metro/objects/vehicles/taxi/x.object", vcVehicleModel(60)}});
    // The collector runs twice on the same city, to show that a second call neither loses the
    // line-up nor adds it again.
    for (int call = 0; call < 2; ++call) {
        std::vector<render::DrawItem> items;
        collectSimVehicles(*c.world.display, c.vm(), c.grid(), {0, 0, 0}, vcConstantW(1), 1000, items);
        std::printf("call %d: %zu items\n", call, items.size());
        for (const render::DrawItem& i : items)
            std::printf("at %.1f %.3f %.1f turn %.1f light %.1f fill %.2f line %.0f random %.4f sign %d\n",
                        double(i.transform.m[12]), double(i.transform.m[13]), double(i.transform.m[14]),
                        double(i.transform.m[8]), double(i.windowLight), double(i.cabinZ), double(i.signParam),
                        double(i.cabinUpperZ), i.signs[0].entry >= 0 ? 1 : 0);
    }
    // The ground height is printed in the same three-decimal form as the items' y, so the parent
    // can compare the two as text.
    const GridData& map = *c.grid()->data;
    std::printf("ground %.3f\n", double(map.heights[0]) * map.cellSize / 256.0);
    // Without a grid the line-up still draws.
    std::vector<render::DrawItem> items;
    collectSimVehicles(*c.world.display, c.vm(), nullptr, {0, 0, 0}, vcConstantW(1), 1000, items);
    std::printf("no grid: %zu items\n", items.size());
}

TEST(VehicleCollector, TheLineupSwitchStandsTheLineModelsInRows) {
    test::ChildOptions o;
    // The switch is read once per process, so the line-up needs a child of its own.
    o.env["VESK_TEST_LINEUP"] = "10,20,0.5";  // the angle keeps its 90
    const test::ChildResult r = test::runTestInChild("VehicleCollector.DISABLED_LineupChild", o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Turned by 90 degrees a model of depth 6 takes (6 + 0) / 2 + 1.5 = 4.5 on each side; the bus
    // row (sorted by path) stands at z 20 - 40, the tram row at 20.
    const std::size_t g = r.out.find("ground ");
    ASSERT_NE(g, std::string::npos) << r.out;
    // The number starts 7 characters after the match, behind the word and its space, and ends at
    // the line break.
    const std::string ground = r.out.substr(g + 7, r.out.find('\n', g) - g - 7);
    // The first bus stands 4.5 past x -110 and the next one 9 further on. The light is 10 + 100 +
    // 4 + 2 + 0.9 = 116.9, a moving vehicle at full night. Line numbers rise by 37 and random
    // values by 0.618, keeping the fraction (1.236 becomes 0.236), and both run on from the bus
    // row into the tram row.
    const std::string expected = "call 1: 3 items\n"
                                 "at -105.5 " + ground + " -20.0 turn 1.0 light 116.9 fill 0.50 line 1 random 0.0000 sign 1\n"
                                 "at -96.5 " + ground + " -20.0 turn 1.0 light 116.9 fill 0.50 line 38 random 0.6180 sign 1\n"
                                 "at -105.5 " + ground + " 20.0 turn 1.0 light 116.9 fill 0.50 line 75 random 0.2361 sign 1\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("call 0: 3 items\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no grid: 3 items\n"), std::string::npos) << r.out;
    // The log goes to the error stream, while the item list went to standard output, so each is
    // searched in its own text. The empty metro row is reported as well.
    for (const char* line : {"lineup: x -105.5 z  -20  ", "lineup: x  -96.5 z  -20  ", "lineup: x -105.5 z   20  ",
                             "lineup: 2 bus parts in a row at z -20\n", "lineup: 1 tram parts in a row at z 20\n",
                             "lineup: 0 metro parts in a row at z 60\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find("taxi"), std::string::npos) << "other folders stay out";
    EXPECT_EQ(r.err.find("bus-9"), std::string::npos) << "fewer than 50 vertices";
}

// --- Passenger switch -------------------------------------------------------------------------------

TEST(VehicleCollector, DISABLED_ForcedPassengersChild) {
    if (!test::isChildProcess()) return;
    VcLighting lighting(true, 0);
    SimParticleCity c = vcCity();
    const int m = vcLineBus(c);
    c.vm().frameDt = 2;
    // Nobody was put aboard the bus, so a fill above 0 can only come from the switch.
    const auto items = vcCollect(c, vcUnitAt(c, m));
    // With no item the line reads -1, which matches none of the expected values, so the parent
    // fails instead of the child reading an empty list.
    std::printf("fill %.3f\n", items.empty() ? -1.0 : double(items[0].cabinZ));
}

TEST(VehicleCollector, TestPassengersSwitchForcesTheFill) {
    // Values outside the range 0 to 1 are clamped: 7 becomes a full vehicle and -2 an empty one.
    for (const auto& [value, shown] : {std::pair{"0.5", "0.500"}, std::pair{"7", "1.000"}, std::pair{"-2", "0.000"}}) {
        // Each value gets its own child, since a process keeps the first setting it reads.
        test::ChildOptions o;
        o.env["VESK_TEST_PASSENGERS"] = value;
        const test::ChildResult r = test::runTestInChild("VehicleCollector.DISABLED_ForcedPassengersChild", o);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("fill ") + shown + "\n"), std::string::npos) << value << ": " << r.out << r.err;
    }
}

} // namespace
} // namespace vesk::engine
