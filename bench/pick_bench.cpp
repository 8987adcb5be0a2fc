// Picking a line of sight on a large map, against Embree on the same geometry.
//
// The map: 1024 x 1024 cells of rolling terrain, 100k boxes (1 x 1 and 2 x 2, one or two cells
// high) at random cells, and 5k stand-in vehicles on random cells. Each query is a view segment
// from 150 above a random point, slanting 300 units sideways down to 250 below the ground: the
// longest segments the map view makes (far plane x the largest view distance) cross about a
// hundred cells. BM_Pick times intersectGrid with the vehicles looked at through the cull volume
// (the stand-in simulation passes over vehicles outside its cell box, as the real one does) and
// without it (every vehicle tested); cull:2 leaves the vehicles out (items and terrain only,
// against Embree's whole scene: what the pass over the vehicles costs). The stand-in keeps its
// vehicles as the simulation keeps its movers for picking: the first culled pick after they moved
// passes over all of them and notes them, the next buckets them by the 16-cell block under them,
// and later ones test only the vehicles of the blocks the cull's cell range meets, in their order
// (on the noted places, as the simulation tests its movers' noted reaches).
// Nothing moves here, as in a paused or quiet simulation, so the timed picks use the buckets;
// on cull:1, us_first and us_second time the two picks right after the vehicles are marked moved
// (the pass over all of them; the bucketing). The peer is Embree with the same item plates,
// vehicle rectangles and terrain triangles (two per cell) in one scene; "ratio" is our time over
// Embree's, and a query counts as agreeing when both find the same distance within 1e-3 of the
// segment. BM_PickMoving picks once a frame while the vehicles move (see there).
#include "core/log.h"
#include "core/vfs.h"
#include "engine/map/grid_object.h"
#include "engine/sim/pick_buckets.h"
#include "engine/sim/pick_views.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

#ifdef VESK_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vesk;
using Clock = std::chrono::steady_clock;
using render::Vec3;

namespace {

constexpr int kSide = 1024;
constexpr float kCell = 3.0f;

struct PickWorld {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo objectClass{"gsGridObject"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    std::vector<engine::SimVehicleView> vehicles;
    std::vector<script::Ref<script::Object>> vehicleObjects;
    bool honourCull = true;
    // The stand-in's index of its vehicles, as the simulation keeps one of its movers.
    bool vehiclesMoved = true, bucketed = false;
    float bucketFrame[3] = {};
    engine::PickBuckets buckets;
    std::vector<engine::PickPoint> points;
    std::vector<std::uint32_t> found;

    PickWorld() {
        auto map = std::make_shared<engine::GridData>();
        map->width = map->height = kSide;
        map->cellSize = kCell;
        map->heights.resize(static_cast<std::size_t>(kSide) * kSide);
        map->cellFlags.assign(static_cast<std::size_t>(kSide) * kSide, 0);
        for (int z = 0; z < kSide; ++z)
            for (int x = 0; x < kSide; ++x)
                map->heights[static_cast<std::size_t>(z) * kSide + x] =
                    static_cast<std::int16_t>(600 * std::sin(x * 0.05) * std::cos(z * 0.04));
        grid->data = map;
        addTemplate("box", 1, 1);
        addTemplate("block", 2, 2);
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> cell(0, kSide - 2);
        for (int i = 0; i < 100000; ++i) {
            engine::GridData::Item item;
            item.templateIndex = static_cast<std::uint16_t>(i & 1);
            item.x = static_cast<std::int16_t>(cell(rng));
            item.z = static_cast<std::int16_t>(cell(rng));
            item.height = static_cast<std::int16_t>(terrain(item.x, item.z) + 512);
            map->items.push_back(item);
        }
        for (int i = 0; i < 5000; ++i) {
            const int x = cell(rng), z = cell(rng);
            vehicleObjects.emplace_back(new script::Object(&objectClass));
            engine::SimVehicleView v;
            v.object = vehicleObjects.back().get();
            v.pos = v.centre = {(x + 0.5f - kSide / 2) * kCell, terrain(x, z) * kCell / 256 + 3, (z + 0.5f - kSide / 2) * kCell};
            v.dir = {std::cos(i * 0.7f), 0, std::sin(i * 0.7f)};
            v.halfSize = {1.2f, 1.5f, 6};
            vehicles.push_back(v);
        }
        engine::forEachSimVehicleOverride = [this](engine::GridObj*, const std::function<void(const engine::SimVehicleView&)>& fn,
                                                   const engine::SimPickCull* cull) {
            const auto meets = [&](float x, float z) {
                const int c = static_cast<int>((cull->columnOffset + x) / cull->cellSize);
                const int r = static_cast<int>((cull->rowOffset + z) / cull->cellSize);
                return c >= cull->minColumn && c <= cull->maxColumn && r >= cull->minRow && r <= cull->maxRow;
            };
            if (!cull || !honourCull) {
                for (const engine::SimVehicleView& v : vehicles) fn(v);
                return;
            }
            // As the simulation with its movers: the first culled pick after they moved passes
            // over all of them and notes them, the next buckets them by the block under them,
            // and the later ones visit the candidates of the cull's cell range in order.
            const bool sameFrame = bucketFrame[0] == cull->cellSize && bucketFrame[1] == cull->columnOffset &&
                                   bucketFrame[2] == cull->rowOffset;
            if (vehiclesMoved || !sameFrame) {
                points.clear();
                for (const engine::SimVehicleView& v : vehicles) {
                    points.push_back({v.pos.x, v.pos.z, 0});
                    if (meets(v.pos.x, v.pos.z)) fn(v);
                }
                bucketFrame[0] = cull->cellSize, bucketFrame[1] = cull->columnOffset, bucketFrame[2] = cull->rowOffset;
                vehiclesMoved = false;
                bucketed = false;
                return;
            }
            if (!bucketed) {
                buckets.build(-cull->columnOffset, -cull->rowOffset, 16 * cull->cellSize, kSide / 16, kSide / 16, points);
                bucketed = true;
            }
            const float cs = cull->cellSize;
            buckets.query(float(cull->minColumn - 1) * cs - cull->columnOffset, float(cull->minRow - 1) * cs - cull->rowOffset,
                          float(cull->maxColumn + 1) * cs - cull->columnOffset, float(cull->maxRow + 1) * cs - cull->rowOffset, found);
            // The cell test on the index's own copy of where they stand, as the simulation
            // tests its movers' noted reaches.
            for (const std::uint32_t i : found)
                if (meets(points[i].x, points[i].z)) fn(vehicles[i]);
        };
    }
    ~PickWorld() { engine::forEachSimVehicleOverride = nullptr; }
    int terrain(int x, int z) const { return grid->data->heights[static_cast<std::size_t>(z) * kSide + x]; }
    void addTemplate(const std::string& name, int side, int height) {
        script::Ref<script::Object> t(new script::Object(&objectClass));
        t->var(u"width") = script::Value::integer(side);
        t->var(u"length") = script::Value::integer(side);
        t->var(u"type") = script::Value::integer(4);
        t->var(u"height") = script::Value::integer(height);
        grid->templateObjects[name] = t;
        grid->data->templateNames.push_back(name);
    }
};

struct Segment {
    Vec3 from, to;
};

std::vector<Segment> segments(std::size_t n) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> spot(-kSide * kCell * 0.45f, kSide * kCell * 0.45f), turn(0, 6.2831853f);
    std::vector<Segment> out(n);
    for (Segment& s : out) {
        const float x = spot(rng), z = spot(rng), a = turn(rng);
        s.from = {x, 150, z};
        s.to = {x + 300 * std::cos(a), -250, z + 300 * std::sin(a)};
    }
    return out;
}

#ifdef VESK_HAVE_EMBREE
// The same plates, vehicle rectangles and terrain cells as triangles in one Embree scene.
struct EmbreeScene {
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    std::vector<float> vertices;
    std::vector<unsigned> triangles;

    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
        const auto base = static_cast<unsigned>(vertices.size() / 3);
        for (const Vec3& p : {a, b, c, d}) vertices.insert(vertices.end(), {p.x, p.y, p.z});
        triangles.insert(triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    // movable: the vehicles in a scene of their own that moveVehicles refits, as a game whose
    // vehicles move every frame would keep them (a pick casts into both scenes); otherwise
    // everything in one geometry of one scene.
    explicit EmbreeScene(PickWorld& w, bool movable = false) {
        const engine::GridData& map = *w.grid->data;
        const float half = kSide * kCell / 2;
        auto height = [&](int x, int z) {
            x = std::min(x, kSide - 1);
            z = std::min(z, kSide - 1);
            return map.heights[static_cast<std::size_t>(z) * kSide + x] * kCell / 256;
        };
        for (int z = 0; z < kSide; ++z)
            for (int x = 0; x < kSide; ++x) {
                const float x0 = x * kCell - half, z0 = z * kCell - half, h0 = height(x, z);
                quad({x0, h0, z0}, {x0 + kCell, height(x + 1, z), z0}, {x0 + kCell, height(x + 1, z) + height(x, z + 1) - h0, z0 + kCell},
                     {x0, height(x, z + 1), z0 + kCell});
            }
        for (const engine::GridData::Item& it : map.items) {
            const int side = it.templateIndex == 0 ? 1 : 2;
            const float y = (it.height + (it.templateIndex == 0 ? 16 : 32)) * kCell / 256;
            const float x0 = (it.x - kSide / 2) * kCell - 0.05f, z0 = (it.z - kSide / 2) * kCell - 0.05f, e = side * kCell + 0.1f;
            quad({x0, y, z0}, {x0 + e, y, z0}, {x0 + e, y, z0 + e}, {x0, y, z0 + e});
        }
        if (!movable) addVehicles(w);
        attach(scene, RTC_BUILD_QUALITY_MEDIUM);
        rtcCommitScene(scene);
        if (movable) {
            // Refitting is a geometry's build quality; a scene takes LOW, MEDIUM or HIGH only
            // (REFIT there is refused and every commit would build the scene anew).
            vehicleScene = rtcNewScene(device);
            rtcSetSceneFlags(vehicleScene, RTC_SCENE_FLAG_DYNAMIC);
            rtcSetSceneBuildQuality(vehicleScene, RTC_BUILD_QUALITY_LOW);
            addVehicles(w);
            vehicleGeometry = attach(vehicleScene, RTC_BUILD_QUALITY_REFIT);
            rtcCommitScene(vehicleScene);
        }
    }
    void addVehicles(const PickWorld& w) {
        for (const engine::SimVehicleView& v : w.vehicles) {
            const Vec3 f = scaledUnit(v.dir), side = scaledUnit(engine::cross({0, 1, 0}, f)), up = engine::cross(f, side);
            const Vec3 c = engine::add(engine::add(engine::add(v.pos, engine::scaled(f, -v.halfSize.z)), engine::scaled(side, -1.3f)),
                                       engine::scaled(up, 0.8f));
            const Vec3 a = engine::scaled(f, 2 * v.halfSize.z), b = engine::scaled(side, 2.6f);
            quad(c, engine::add(c, a), engine::add(engine::add(c, a), b), engine::add(c, b));
        }
    }
    // The triangles gathered so far as one geometry of `to` (the lists start empty again).
    RTCGeometry attach(RTCScene to, RTCBuildQuality quality) {
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetGeometryBuildQuality(geometry, quality);
        std::copy(vertices.begin(), vertices.end(),
                  static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), vertices.size() / 3)));
        std::copy(triangles.begin(), triangles.end(),
                  static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                 3 * sizeof(unsigned), triangles.size() / 3)));
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(to, geometry);
        rtcReleaseGeometry(geometry);
        vertices.clear();
        triangles.clear();
        return geometry;
    }
    // The moved vehicles' quads written again into their geometry's vertex buffer, marked
    // changed (movable scenes only); refit() then commits the geometry and the scene.
    void writeVehicles(const PickWorld& w) {
        addVehicles(w);
        auto* out = static_cast<float*>(rtcGetGeometryBufferData(vehicleGeometry, RTC_BUFFER_TYPE_VERTEX, 0));
        std::copy(vertices.begin(), vertices.end(), out);
        vertices.clear();
        triangles.clear();
        rtcUpdateGeometryBuffer(vehicleGeometry, RTC_BUFFER_TYPE_VERTEX, 0);
    }
    void refit() {
        rtcCommitGeometry(vehicleGeometry);
        rtcCommitScene(vehicleScene);
    }
    // The device's first error since the last call (RTC_ERROR_NONE when none), which it clears.
    RTCError error() const { return rtcGetDeviceError(device); }
    RTCScene vehicleScene = nullptr;
    RTCGeometry vehicleGeometry = nullptr;  // owned by vehicleScene
    ~EmbreeScene() {
        if (vehicleScene) rtcReleaseScene(vehicleScene);
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    static Vec3 scaledUnit(Vec3 v) { return engine::scaled(v, 1.0f / engine::len(v)); }
    float t(const Segment& s) const {
        const float first = t(scene, s);
        return vehicleScene ? std::min(first, t(vehicleScene, s)) : first;
    }
    static float t(RTCScene in, const Segment& s) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh{};
        rh.ray.org_x = s.from.x, rh.ray.org_y = s.from.y, rh.ray.org_z = s.from.z;
        const Vec3 d = engine::sub(s.to, s.from);
        rh.ray.dir_x = d.x, rh.ray.dir_y = d.y, rh.ray.dir_z = d.z;
        rh.ray.tnear = 0;
        rh.ray.tfar = 1;
        rh.ray.mask = ~0u;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(in, &context, &rh);
        return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? 1.0f : rh.ray.tfar;
    }
};
#endif

template <class F>
double microseconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_Pick(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    PickWorld w;
    w.honourCull = state.range(0) != 0;
    const bool sims = state.range(0) != 2;
    const std::vector<Segment> queries = segments(500);
    engine::pickCache(w.vm, w.grid.get());
    std::vector<float> ours(queries.size());
    double usOurs = 0;
    for (auto _ : state) {
        usOurs += microseconds([&] {
            for (std::size_t i = 0; i < queries.size(); ++i)
                ours[i] = engine::intersectGrid(w.vm, w.grid.get(), queries[i].from, queries[i].to, false, sims, engine::kNoPickLevel).t;
        });
    }
    const double perQuery = usOurs / static_cast<double>(state.iterations() * queries.size());
    state.counters["us_ours"] = perQuery;
    if (state.range(0) == 1) {
        // The first pick after the vehicles moved (the plain pass, noting them) and the one after
        // it (bucketing them).
        double usFirst = 0, usSecond = 0;
        for (std::size_t i = 0; i + 1 < queries.size(); i += 2) {
            w.vehiclesMoved = true;
            usFirst += microseconds([&] {
                ours[i] = engine::intersectGrid(w.vm, w.grid.get(), queries[i].from, queries[i].to, false, sims, engine::kNoPickLevel).t;
            });
            usSecond += microseconds([&] {
                ours[i + 1] =
                    engine::intersectGrid(w.vm, w.grid.get(), queries[i + 1].from, queries[i + 1].to, false, sims, engine::kNoPickLevel).t;
            });
        }
        state.counters["us_first"] = usFirst / static_cast<double>(queries.size() / 2);
        state.counters["us_second"] = usSecond / static_cast<double>(queries.size() / 2);
    }
#ifdef VESK_HAVE_EMBREE
    EmbreeScene peer(w);
    double usPeer = 0;
    int agree = 0;
    for (int round = 0; round < 5; ++round)
        usPeer += microseconds([&] {
            for (std::size_t i = 0; i < queries.size(); ++i) {
                // Our vehicles are pulled 2 units toward the eye; Embree's are where they stand.
                const float t = peer.t(queries[i]);
                if (std::fabs(t - ours[i]) < 1e-3f || std::fabs(t - 2 / engine::len(engine::sub(queries[i].to, queries[i].from)) - ours[i]) < 1e-3f)
                    ++agree;
            }
        });
    state.counters["us_embree"] = usPeer / (5.0 * queries.size());
    state.counters["ratio"] = perQuery / (usPeer / (5.0 * queries.size()));
    state.counters["agree"] = agree / 5.0 / static_cast<double>(queries.size());
#endif
}
BENCHMARK(BM_Pick)->Arg(1)->Arg(0)->Arg(2)->ArgName("cull")->Unit(benchmark::kMillisecond);

// A bounding sphere of each mover, centred where it stands with the radius of its half size:
// the plain pass a pick could make over them without any index, returning the smallest entry
// fraction along the segment (1 when it meets none).
float sphereSweep(const std::vector<engine::SimVehicleView>& vehicles, const Segment& s) {
    const Vec3 d = engine::sub(s.to, s.from);
    const float dd = engine::dot(d, d);
    float best = 1.0f;
    for (const engine::SimVehicleView& v : vehicles) {
        const Vec3 m = engine::sub(s.from, v.centre);
        const float r2 = engine::dot(v.halfSize, v.halfSize);
        const float b = engine::dot(m, d), c = engine::dot(m, m) - r2;
        const float disc = b * b - dd * c;
        if (disc < 0.0f) continue;
        const float t = (-b - std::sqrt(disc)) / dd;
        const float entry = t < 0.0f ? (c <= 0.0f ? 0.0f : 2.0f) : t;
        if (entry < best) best = entry;
    }
    return best;
}

// A running simulation: every frame each vehicle moves 0.4 along its heading (back and forth, so
// that they stay on the map) and the game picks once. us_ours is that pick, the first after the
// vehicles moved. Embree keeps the vehicles in a dynamic scene of their own (built at LOW) whose
// one geometry refits (REFIT) when its vertices change; its frame is three steps, timed apart:
// us_embree_write (the moved vehicles' quads written into the vertex buffer), us_embree_refit
// (the geometry and the scene committed: the refit) and us_embree_pick (the first cast after
// it, into the static scene and the vehicles'); us_embree_frame is their sum and ratio_frame
// us_ours over it. us_spheres is a plain pass over the vehicles' bounding spheres (no index)
// and ratio_spheres us_ours over it; us_ours_still is our pick of the same segment with the
// vehicles left out (terrain and items only), so us_ours less it is what the vehicles cost us. The benchmark fails when Embree reports an error after its
// set-up or after the frames. agree as in BM_Pick, frame by frame.
void BM_PickMoving(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    PickWorld w;
    const std::vector<Segment> queries = segments(500);
    engine::pickCache(w.vm, w.grid.get());
    const auto move = [&](std::size_t frame) {
        const float step = (frame / 8) % 2 == 0 ? 0.4f : -0.4f;
        for (engine::SimVehicleView& v : w.vehicles) {
            v.pos = engine::add(v.pos, engine::scaled(v.dir, step));
            v.centre = engine::add(v.centre, engine::scaled(v.dir, step));
        }
        w.vehiclesMoved = true;
    };
#ifdef VESK_HAVE_EMBREE
    EmbreeScene peer(w, true);
    if (const RTCError e = peer.error(); e != RTC_ERROR_NONE) {
        state.SkipWithError(("Embree refused the set-up of the moving scene: error " + std::to_string(int(e))).c_str());
        return;
    }
#endif
    double usOurs = 0, usStill = 0, usSpheres = 0, usWrite = 0, usRefit = 0, usPick = 0;
    int agree = 0;
    float sink = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < queries.size(); ++i, ++frames) {
            move(frames);
            float ours = 1;
            usOurs += microseconds([&] {
                ours = engine::intersectGrid(w.vm, w.grid.get(), queries[i].from, queries[i].to, false, true, engine::kNoPickLevel).t;
            });
            usStill += microseconds([&] {
                sink += engine::intersectGrid(w.vm, w.grid.get(), queries[i].from, queries[i].to, false, false, engine::kNoPickLevel).t;
            });
            usSpheres += microseconds([&] { sink += sphereSweep(w.vehicles, queries[i]); });
#ifdef VESK_HAVE_EMBREE
            float t = 1;
            usWrite += microseconds([&] { peer.writeVehicles(w); });
            usRefit += microseconds([&] { peer.refit(); });
            usPick += microseconds([&] { t = peer.t(queries[i]); });
            if (std::fabs(t - ours) < 1e-3f || std::fabs(t - 2 / engine::len(engine::sub(queries[i].to, queries[i].from)) - ours) < 1e-3f)
                ++agree;
#endif
        }
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(frames);
    state.counters["us_ours"] = usOurs / n;
    state.counters["us_ours_still"] = usStill / n;
    state.counters["us_spheres"] = usSpheres / n;
    state.counters["ratio_spheres"] = usOurs / usSpheres;
#ifdef VESK_HAVE_EMBREE
    if (const RTCError e = peer.error(); e != RTC_ERROR_NONE) {
        state.SkipWithError(("Embree reported an error during the frames: error " + std::to_string(int(e))).c_str());
        return;
    }
    state.counters["us_embree_write"] = usWrite / n;
    state.counters["us_embree_refit"] = usRefit / n;
    state.counters["us_embree_pick"] = usPick / n;
    state.counters["us_embree_frame"] = (usWrite + usRefit + usPick) / n;
    state.counters["ratio_frame"] = usOurs / (usWrite + usRefit + usPick);
    state.counters["agree"] = agree / n;
#endif
}
BENCHMARK(BM_PickMoving)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
