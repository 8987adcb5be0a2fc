// The emitters a script lists on the grid: "veskVehicleEmitters" at the rear of the road vehicles
// nearest to the eye, "veskTreeEmitters" in the crowns of the nearest trees.
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_stamps.h"
#include "engine/objects/members.h"
#include "engine/objects/model_obj.h"
#include "engine/particles/sim_particles.h"
#include "engine/sim/unit_poses.h"
#include "engine/runtime/vec3_ops.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

using render::Vec3;
using script::Object;
using script::Value;
using script::VM;

namespace {

// These two limits bound the work of one call: however many vehicles or trees are in range, at
// most the 24 or 500 nearest are considered.
constexpr std::size_t kListedVehiclesNear = 24;
constexpr std::size_t kListedTreesNear = 500;
// The spawn caps apply per call to each pair of one emitter and one vehicle or tree, not to the
// call as a whole.
constexpr std::int32_t kVehicleSpawnCap = 200;
constexpr std::int32_t kTreeSpawnCap = 50;
constexpr float kTreeTwoPi = 6.2831855f;

// The live, autoemitting emitters of the grid's list `name`, in array order. Counted references:
// a density term may run script code that changes the array.
std::vector<script::Ref<ParticleEmitterObj>> listedEmitters(VM& vm, GridObj* grid, const char16_t* name) {
    std::vector<script::Ref<ParticleEmitterObj>> out;
    const std::optional<Value> list = templateMember(vm, grid, name);
    // A member that is missing or holds something other than an array counts as an empty list, so
    // both callers simply return.
    if (!list || !list->is(script::Tag::Array)) return out;
    for (const Value& element : list->arrayObj()->elements) {
        auto* e = element.is(script::Tag::Object) ? dynamic_cast<ParticleEmitterObj*>(element.objectPtr()) : nullptr;
        if (e && !e->destroyed && e->autoemit) out.emplace_back(e);
    }
    return out;
}

// Squared distance and index, ordered nearest first.
using ListedNear = std::pair<float, std::size_t>;

// Keeps the `keep` nearest entries ordered by distance when there are more; else leaves them.
void keepNearestListed(std::vector<ListedNear>& entries, std::size_t keep) {
    // With no more than `keep` entries the order stays as collected, which is enough because the
    // callers then visit every entry anyway.
    if (entries.size() <= keep) return;
    const auto byDistance = [](const ListedNear& a, const ListedNear& b) { return a.first < b.first; };
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep), entries.end(), byDistance);
    entries.resize(keep);
}

// Returns a zero vector unchanged instead of dividing by zero; a NaN length fails the test too and
// also comes back as it was.
Vec3 listedUnitOrSame(Vec3 v) {
    const float l = len(v);
    return l > 0 ? scaled(v, 1 / l) : v;
}

// The road vehicles that can carry a listed emitter, nearest first when more than can emit.
std::vector<ListedNear> listedVehicleCandidates(const SimState& state, float range) {
    std::vector<ListedNear> out;
    // The test below measures to the start of the lane node, not to the vehicle's rear, so 40
    // units of slack are added. A range of 150 culls at 190, squared 36100; the caller repeats the
    // test exactly with the rear point.
    const float cull = (range + 40) * (range + 40);
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        const sim::Mover& mover = state.movers[m];
        // The two empty() tests protect the nodes lookup below and the caller's units.back(). The
        // speed test is written negated so that a NaN speed is rejected along with anything slower
        // than 0.5.
        if (mover.state != sim::MoverState::Active || mover.parked || mover.boat || mover.aircraft || mover.track.nodes.empty() ||
            mover.units.empty() || !(mover.speed >= 0.5f))
            continue;
        const int node = mover.track.nodes[mover.track.at(mover.pos)];
        if (node < 0 || static_cast<std::size_t>(node) >= state.graph.nodes.size()) continue;
        const LaneNode& lane = sim::nodeAt(state, node);
        if (lane.flags & kLaneTunnel) continue;
        const float d2 = distSq(lane.p0, state.viewPos);
        if (d2 < cull) out.emplace_back(d2, m);
    }
    keepNearestListed(out, kListedVehiclesNear);
    return out;
}

// A maxDistance of 0 or less means the script set no limit; the callers then pass 150 for vehicles
// and 200 for trees.
float listedReach(const ParticleEmitterObj& e, float fallback) { return e.maxDistance > 0 ? e.maxDistance : fallback; }

// --- Trees -----------------------------------------------------------------------------------------

bool makeTreeSpot(VM& vm, GridObj* grid, std::vector<std::string>& models, std::uint32_t item,
                  std::vector<std::uint8_t>* known, std::vector<TreeKind>* kinds, TreeSpot& out) {
    const GridData& map = *grid->data;
    if (item >= map.items.size()) return false;
    const GridData::Item& it = map.items[item];
    // The template index is checked here because it is used unchecked to index `known` and `kinds`
    // below.
    if (it.removed || it.templateIndex >= map.templateNames.size()) return false;
    TreeKind kind;
    if (known && (*known)[it.templateIndex]) {
        kind = (*kinds)[it.templateIndex];
    } else {
        kind = classifyTreeTemplate(vm, grid, models, it.templateIndex);
        if (known) {
            (*known)[it.templateIndex] = 1;
            (*kinds)[it.templateIndex] = kind;
        }
    }
    // Trees of height 0.5 or less are dropped, and the negated comparison drops a NaN height as
    // well.
    if (kind.kind != 2 || !(kind.height > 0.5f)) return false;
    out = TreeSpot{sim::itemCentre(vm, grid, static_cast<int>(item), nullptr, nullptr), kind.height, kind.crownRadius,
                   kind.model, item};
    return true;
}

// Scans the whole map, classifying each template at most once however many items use it. The
// result is in ascending item order, and `models` grows by the names met on the way.
std::vector<TreeSpot> allTreeSpots(VM& vm, GridObj* grid, std::vector<std::string>& models) {
    const GridData& map = *grid->data;
    std::vector<std::uint8_t> known(map.templateNames.size(), 0);
    std::vector<TreeKind> kinds(map.templateNames.size());
    std::vector<TreeSpot> out;
    TreeSpot spot;
    for (std::uint32_t i = 0; i < map.items.size(); ++i)
        if (makeTreeSpot(vm, grid, models, i, &known, &kinds, spot)) out.push_back(spot);
    return out;
}

bool sameTrees(const std::vector<TreeSpot>& a, const std::vector<std::string>& aModels, const std::vector<TreeSpot>& b,
               const std::vector<std::string>& bModels) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const TreeSpot& x, const TreeSpot& y) {
        // Model indices are compared through their names, because the two lists may have been
        // filled in a different order: index 1 in one can be the same model as index 0 in the
        // other.
        return x.item == y.item && x.position.x == y.position.x && x.position.y == y.position.y &&
               x.position.z == y.position.z && x.height == y.height && aModels[x.model] == bModels[y.model];
    });
}

void logTreeSpots(const SimParticles& particles) {
    logWrite(LogLevel::Info, formatString("particles: %zu trees of %zu kinds for the tree emitters",
                                          particles.trees.size(), particles.treeModels.size()));
    for (const std::string& name : particles.treeModels)
        logWrite(LogLevel::Info, formatString("particles:   tree kind %s", name.c_str()));
    std::map<std::pair<std::int64_t, std::int64_t>, int> cells;
    for (const TreeSpot& s : particles.trees) {
        // Converting a non-finite float to an integer is undefined, so such trees are left out of
        // the cell counts.
        if (!std::isfinite(s.position.x) || !std::isfinite(s.position.z)) continue;
        // Cells are 60 units wide and floor keeps them even across zero: x = 130 falls in cell 2,
        // logged by its centre 150, and x = -10 in cell -1, logged as -30.
        ++cells[{static_cast<std::int64_t>(std::floor(s.position.x / 60)), static_cast<std::int64_t>(std::floor(s.position.z / 60))}];
    }
    std::vector<std::tuple<int, std::int64_t, std::int64_t>> busiest;
    for (const auto& [cell, count] : cells) busiest.emplace_back(count, cell.first, cell.second);
    // The count comes first in the tuple, so the descending order puts the fullest cells in front
    // and only the first eight are logged.
    std::sort(busiest.begin(), busiest.end(), std::greater<>());
    for (std::size_t k = 0; k < std::min<std::size_t>(busiest.size(), 8); ++k) {
        const auto& [count, x, z] = busiest[k];
        logWrite(LogLevel::Info, formatString("particles:   %d trees around %d,%d", count, static_cast<int>(x * 60 + 30),
                                              static_cast<int>(z * 60 + 30)));
    }
}

// Brings the cached trees up to date with the grid, either by redoing just the touched items or,
// when followItemEdits returns false, by a full scan.
void updateTreeList(VM& vm, GridObj* grid, SimParticles& particles) {
    const auto follow = [&](const std::vector<std::uint32_t>& touched) {
        std::vector<TreeSpot> fresh;
        TreeSpot spot;
        // No template cache is passed, so each touched item is classified anew. New names are only
        // appended to treeModels, which keeps the model indices of untouched trees valid. An item
        // that is no longer a tree adds nothing to `fresh`.
        for (const std::uint32_t item : touched)
            if (makeTreeSpot(vm, grid, particles.treeModels, item, nullptr, nullptr, spot)) fresh.push_back(spot);
        particles.trees = mergeTouchedEntries(std::move(particles.trees), touched, std::move(fresh), [](TreeSpot&, TreeSpot&) {});
        if (gridDebugItemCaches()) {
            // The check rebuilds the list from scratch with a model list of its own, so it leaves
            // the cached one alone.
            std::vector<std::string> models;
            const std::vector<TreeSpot> scratch = allTreeSpots(vm, grid, models);
            gridItemCacheChecked("tree emitters", sameTrees(particles.trees, particles.treeModels, scratch, models));
        }
    };
    if (followItemEdits(grid, particles.treesEpoch, particles.treesStamp, follow)) return;
    // Both marks are read before the scan, so they do not vouch for any edit that happens while it
    // runs.
    const std::uint64_t epoch = grid->mapGeneration, stamp = grid->itemStamp;
    // Trees and model names must be cleared together, since every tree's model is an index into
    // treeModels.
    particles.trees.clear();
    particles.treeModels.clear();
    particles.treesEpoch = epoch;
    particles.treesStamp = stamp;
    particles.trees = allTreeSpots(vm, grid, particles.treeModels);
    if (debugParticles()) logTreeSpots(particles);
}

} // namespace

// Decides from the template's object whether it is a tree: it needs a model and a `type` of 19,
// else a default TreeKind is returned. Models with the same name share one entry of `models`.
TreeKind classifyTreeTemplate(VM& vm, GridObj* grid, std::vector<std::string>& models, std::size_t templateIndex) {
    auto* object = dynamic_cast<ObjectObj*>(itemTemplateObject(grid, templateIndex));
    if (!object || !object->model || sim::fieldInt(vm, object, u"type", 0) != 19) return {};
    const render::ObjectData& model = *object->model;
    TreeKind kind;
    kind.kind = 2;
    const auto named = std::find(models.begin(), models.end(), model.name);
    // For a new name the index equals the current size, which is where the push_back puts it: with
    // two names stored it is 2. It has to be computed first, as push_back can invalidate the
    // iterator.
    kind.model = static_cast<std::uint32_t>(named - models.begin());
    if (named == models.end()) models.push_back(model.name);
    const render::Vec3& lo = model.mesh.boundsMin;
    const render::Vec3& hi = model.mesh.boundsMax;
    // Height is the top of the bounds above the model's origin. The crown radius is the largest
    // horizontal reach from that origin: x from -3 to 2 and z from -1 to 1 give 3.
    kind.height = hi.y;
    kind.crownRadius = std::max({std::fabs(lo.x), std::fabs(lo.z), std::fabs(hi.x), std::fabs(hi.z)});
    return kind;
}

void runListedVehicleEmitters(VM& vm, GridObj* grid, SimState& state, SimParticles& particles,
                              ParticleEngineObj* engine, float dt) {
    const std::vector<script::Ref<ParticleEmitterObj>> list = listedEmitters(vm, grid, u"veskVehicleEmitters");
    if (list.empty()) return;
    float range = 0;
    // The candidates are gathered once for the farthest-reaching emitter; each emitter's own reach
    // is tested in the inner loop.
    for (const auto& e : list) range = std::max(range, listedReach(*e, 150));
    for (const auto& [d2, m] : listedVehicleCandidates(state, range)) {
        const sim::Mover& mover = state.movers[m];
        const sim::Unit& last = mover.units.back();
        // Only a unit with a model has a pose.
        if (!sim::unitModelOf(state, last)) continue;
        float distance = mover.pos;
        // Steps back from the mover's position by the length of every unit after the first. At
        // position 100, with later units 10 and 12 long, the last unit is placed at 78.
        for (std::size_t u = 1; u < mover.units.size(); ++u) distance -= sim::unitLength(state, mover.units[u]);
        const sim::PlacedPose pose = sim::unitPose(state, mover, last, distance);
        const Vec3 dir = listedUnitOrSame(pose.dir);
        // A horizontal vector at right angles to the heading; a heading of (0, 0, 1) gives (-1, 0,
        // 0).
        const Vec3 side = listedUnitOrSame({-dir.z, 0, dir.x});
        const Vec3 rear = sub(pose.pos, scaled(dir, 0.5f * sim::unitLength(state, last)));
        const float dist = len(sub(rear, state.viewPos));
        const render::Mat4 orientation = sim::poseMatrix(pose);
        // Used squared below, so emission rises with the square of the speed: a quarter of the
        // density at speed 5, all of it at 10, and four times from 20 upwards.
        const float f = std::min(mover.speed / 10, 2.0f);
        for (std::size_t j = 0; j < list.size(); ++j) {
            ParticleEmitterObj& e = *list[j];
            if (!(dist < listedReach(e, 150))) continue;
            float& t = particles.vehicleTimers[listedEmitterKey(m, j)];
            t += emitterDensity(vm, e) * dt * f * f;
            // A huge or broken script density must not become an undefined conversion: the count
            // is bounded as a float, and an accumulator that is no number starts again.
            if (!std::isfinite(t)) {
                t = 0;
                continue;
            }
            const float whole = std::trunc(t);
            if (!(whole >= 1)) continue;
            // The fraction stays for the next call: 2.7 emits 2 and keeps 0.7. The whole part is
            // taken off before the cap, so with 500 due, 200 are spawned and the other 300 are not
            // carried over.
            t -= whole;
            const std::int32_t n = boundedCount(whole, kVehicleSpawnCap);
            // The emitter's position is read in the vehicle's frame from the rear: x along `side`,
            // y straight up, and z backwards, away from the vehicle.
            const Vec3 point = add(add(rear, scaled(side, e.position.x)), sub(Vec3{0, e.position.y, 0}, scaled(dir, e.position.z)));
            for (std::int32_t k = 0; k < n; ++k) spawnParticle(vm, engine, e, point, orientation, scaled(dir, mover.speed));
        }
    }
}

void runListedTreeEmitters(VM& vm, GridObj* grid, SimState& state, SimParticles& particles,
                           ParticleEngineObj* engine, float dt) {
    std::vector<script::Ref<ParticleEmitterObj>> list = listedEmitters(vm, grid, u"veskTreeEmitters");
    // Emitters without a positive density go first, so a call with nothing to emit never touches
    // the tree list. The masks are built after this step and share the list's indices.
    std::erase_if(list, [&](const auto& e) { return !(emitterDensity(vm, *e) > 0); });
    // A grid without a viewMode gets 254, which has the bit of value 8 set, so the emitters run by
    // default.
    if (list.empty() || !(sim::fieldInt(vm, grid, u"viewMode", 254) & 8)) return;
    // Must come before the masks are built, because it can add names to treeModels and the masks
    // have one entry per name.
    updateTreeList(vm, grid, particles);
    if (particles.trees.empty()) return;

    std::vector<std::vector<bool>> masks(list.size());
    float range = 0;
    for (std::size_t j = 0; j < list.size(); ++j) {
        const ParticleEmitterObj& e = *list[j];
        // An emitter that names no kinds accepts every model; otherwise all entries start false
        // and the loop sets those whose name is listed.
        masks[j].resize(particles.treeModels.size(), e.treeKinds.empty());
        for (std::size_t k = 0; k < particles.treeModels.size() && !e.treeKinds.empty(); ++k)
            masks[j][k] = std::find(e.treeKinds.begin(), e.treeKinds.end(), particles.treeModels[k]) != e.treeKinds.end();
        range = std::max(range, listedReach(e, 200));
    }
    std::vector<ListedNear> near;
    for (std::size_t i = 0; i < particles.trees.size(); ++i) {
        const float d2 = distSq(particles.trees[i].position, state.viewPos);
        if (d2 < range * range) near.emplace_back(d2, i);
    }
    keepNearestListed(near, kListedTreesNear);

    const render::Mat4 identity;
    for (const auto& [d2, index] : near) {
        const TreeSpot spot = particles.trees[index];
        for (std::size_t j = 0; j < list.size(); ++j) {
            ParticleEmitterObj& e = *list[j];
            const float reach = listedReach(e, 200);
            if (!masks[j][spot.model] || !(d2 < reach * reach)) continue;
            // The random addend rounds by chance, so no timer per tree is needed: density 6 at dt
            // 0.05 gives 0.3, and about three calls in ten spawn one particle.
            const std::int32_t n = boundedCount(emitterDensity(vm, e) * dt + particleRandom(), kTreeSpawnCap);
            for (std::int32_t k = 0; k < n; ++k) {
                // Separate declarators are evaluated left to right, which fixes the order of the
                // three draws.
                const float r1 = particleRandom(), r2 = particleRandom(), r3 = particleRandom();
                const float a = kTreeTwoPi * r1;
                // The square root spreads points evenly over the disc instead of crowding them at
                // the trunk. The disc covers 70% of the crown radius: r2 = 0.25 gives 0.35 of it.
                const float rho = std::sqrt(r2) * 0.7f * spot.crownRadius;
                // Points lie between 45% and 90% of the height, so 4.5 to 9 up a tree of height
                // 10.
                const float h = (0.45f + 0.45f * r3) * spot.height;
                const Vec3 point{spot.position.x + rho * std::cos(a), spot.position.y + h, spot.position.z + rho * std::sin(a)};
                // A full engine would refuse the remaining spawns as well, so the whole pass ends
                // here. Getting past this line also means that back() below is the particle just
                // made.
                if (!spawnParticle(vm, engine, e, point, identity, {})) return;
                // The ground is taken at the tree's foot, raised by 0.05 and half the particle's
                // size: a size of 0.2 gives 0.15 above it.
                engine->particles.back().groundY = spot.position.y + 0.05f + 0.5f * e.particleSize;
            }
        }
    }
}

} // namespace vesk::engine
