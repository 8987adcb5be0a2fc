// The simulation's walkers on screen: animated and posed through the character animation of the
// scene pass, culled and drawn as characters, with the stride-shot series that follows one walker.
#include "engine/scene/models/walker_animation.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/draw.h"
#include "engine/scene/models/skinning.h"
#include "engine/sim/neighbours.h"
#include "engine/sim/unit_poses.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vesk::engine {

namespace {

// The list is positional, so its order must match the field order of CharacterAnimation;
// animateSimWalker copies the same seven values back and has to change together with this.
CharacterAnimation characterAnimationOf(const sim::WalkerAnimation& a) {
    return {a.current, a.previous, a.time, a.previousTime, a.blend, a.rate, a.previousRate};
}

// Characters are never drawn farther than this; skinned ones are posed only within kPoseRange.
constexpr float kCharacterRange = 350.0f;
constexpr float kPoseRange = 300.0f;

// VESK_STRIDE_SHOTS: the shots' file-name stem; empty when the switch is unset or empty.
const std::string& strideShotStem() {
    // Read once for the process, so changing the variable later has no effect. The null check is
    // needed because a std::string can't be built from a null pointer.
    static const std::string stem = [] {
        const char* v = envVar("VESK_STRIDE_SHOTS");
        return std::string(v ? v : "");
    }();
    return stem;
}

// The stride series of the process: it follows one walker (by row) for 16 shots.
struct StrideShots {
    // Counts collectCharacters calls, whether or not a walker is drawn; it delays the choice of
    // the walker to follow.
    long long calls = 0;
    std::int64_t followed = -1;
    long long framesMet = 0;
    int next = 0;
};

StrideShots& strideShots() {
    static StrideShots shots;
    return shots;
}

// The screen point of a walker on a 1600 x 900 frame.
struct StridePoint {
    float x = 0, y = 0;
};

void serveStrideShot(Display& display, const sim::Walker& walker, std::size_t row, float cx, float cy, float cw) {
    StrideShots& shots = strideShots();
    // The test on cw also keeps the divisions below from dividing by zero or mirroring a point
    // behind the camera.
    if (!(walker.timer < 0) || walker.pathPos >= walker.path.size() || !(cw > 0)) return;
    // Maps clip space to pixels, with y negated because rows count downward: cx / cw = 0.5 gives x
    // = 1200, cy / cw = 0.5 gives y = 225.
    const StridePoint p{((cx / cw) * 0.5f + 0.5f) * 1600.0f, ((-cy / cw) * 0.5f + 0.5f) * 900.0f};
    if (shots.followed < 0) {
        // The choice waits until after call 200 and takes the first walker well inside the frame.
        // It is never reset, so the series stays with that row.
        if (shots.calls <= 200 || !(p.x > 200 && p.x < 1400 && p.y > 100 && p.y < 750)) return;
        shots.followed = static_cast<std::int64_t>(row);
    }
    if (shots.followed != static_cast<std::int64_t>(row) || shots.next >= 16) return;
    // Takes every second qualifying frame, counted 0, 2, 4 and so on, so 16 shots span 31 such
    // frames.
    if (shots.framesMet++ % 2 != 0) return;
    const std::string name = strideShotStem() + "-" + std::to_string(shots.next++) + ".png";
    display.screenshotPath = name;
    logWrite(LogLevel::Info, formatString("sim: stride shot %s: walker at (%.0f, %.0f), speed %.2f", name.c_str(),
                                          double(p.x), double(p.y), double(walker.speed)));
}

// In the underground view: the walker stands more than 128 height units below the terrain of its
// cell, inside the map.
bool characterBelowGround(const GridData& map, const render::Vec3& pos) {
    if (!(map.cellSize > 0)) return false;
    // The map is centred on the world origin: with a width of 64, x = 0 falls in column 32. The
    // range is tested on the floats, before a negative or NaN value could reach the unsigned
    // casts.
    const float fx = std::floor(pos.x / map.cellSize + float(map.width) / 2);
    const float fz = std::floor(pos.z / map.cellSize + float(map.height) / 2);
    if (!(fx >= 0 && fz >= 0 && fx < float(map.width) && fz < float(map.height))) return false;
    const std::size_t cell = std::size_t(fz) * std::size_t(map.width) + std::size_t(fx);
    if (cell >= map.heights.size()) return false;
    // Heights are stored in 1/256 of a cell, so 128 is half a cell. With cellSize 16 and a height
    // of 512, pos.y = 20 gives 448 and counts as below; pos.y = 24 gives exactly 512 and does not.
    return float(map.heights[cell]) > pos.y * 256.0f / map.cellSize + 128.0f;
}

void drawCharacter(Display& display, script::VM& vm, ObjectObj* object, const sim::Walker& walker, float distanceSq,
                   std::vector<render::DrawItem>& items) {
    // Heading 0 points along +z and a quarter turn along +x; the direction has no vertical part.
    const render::Mat4 world =
        sim::poseMatrix({walker.pos, {std::sin(walker.heading), 0.0f, std::cos(walker.heading)}});
    if (isSkinnedModel(vm, object)) {
        std::shared_ptr<const std::vector<render::Mat4>> bones;
        // Farther out, bones stays null and the walker is still submitted, just without a computed
        // pose.
        if (distanceSq < kPoseRange * kPoseRange) bones = poseCharacter(vm, object, characterAnimationOf(walker.anim));
        collectSkinned(display, vm, object, world, std::move(bones), items, 0, 1.0f);
        return;
    }
    if (prepareObjectDraw(display, vm, *object)) items.push_back(objectDrawItem(*object, world));
}

} // namespace

// Advances the walker's animation by working on a converted copy and writing it back. Returns
// false, with anim untouched, when the model has no template object or no skeleton.
bool animateSimWalker(script::VM& vm, const sim::UnitModel& model, sim::WalkerAnimation& anim, int id, float dt, float rate) {
    if (!model.templateObject || !isSkinnedModel(vm, model.templateObject)) return false;
    CharacterAnimation character = characterAnimationOf(anim);
    animateCharacter(vm, model.templateObject, character, id, dt, rate);
    anim = {character.current, character.previous, character.time, character.previousTime, character.blend, character.rate,
            character.previousRate};
    return true;
}

namespace sim {

void collectCharacters(Display& display, script::VM& vm, SimState& state, const render::Vec3& eye,
                       const render::Mat4& viewProjection, float maxDistance, std::vector<render::DrawItem>& items) {
    // Stored before any culling, so it is updated even when no walker is drawn; with several calls
    // the last eye stays.
    state.viewPos = eye;
    state.viewPosKnown = true;
    ++strideShots().calls;
    // Without a grid or its data, map is null and underground is false, which is what makes the
    // dereference of map in the loop valid.
    const GridData* map = state.grid ? state.grid->data.get() : nullptr;
    const bool underground = map && state.grid->viewMode == kViewUnderground;
    const float range = std::min(maxDistance, kCharacterRange);
    const float rangeSq = range * range;
    const bool shots = !strideShotStem().empty();
    const float* m = viewProjection.m;
    for (std::size_t row = 0; row < state.walkers.size(); ++row) {
        const Walker& walker = state.walkers[row];
        // A timer of exactly 0 is drawn, but serveStrideShot accepts only negative ones.
        if (!walker.active || walker.model < 0 || walker.timer > 0) continue;
        const render::Vec3& p = walker.pos;
        const float dx = p.x - eye.x, dy = p.y - eye.y, dz = p.z - eye.z;
        const float distanceSq = dx * dx + dy * dy + dz * dz;
        // Written as a negation so that a NaN position is dropped too.
        if (!(distanceSq <= rangeSq)) continue;
        if (underground && !characterBelowGround(*map, p)) continue;
        const float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
        const float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
        const float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
        if (cw < -5) continue;
        // The margin widens with depth: cw = 100 allows 115, cw = 0 allows 5. At the limit of cw =
        // -5 it is still 0.5, so the bound never turns negative.
        const float bound = cw + 0.1f * std::fabs(cw) + 5;
        if (std::fabs(cx) > bound || std::fabs(cy) > bound) continue;
        if (shots) serveStrideShot(display, walker, row, cx, cy, cw);
        // Negative indices were rejected at the top of the loop, so the cast can't wrap.
        if (std::size_t(walker.model) >= state.models.size()) continue;
        ObjectObj* object = state.models[std::size_t(walker.model)].templateObject;
        if (!object || !object->model) continue;
        drawCharacter(display, vm, object, walker, distanceSq, items);
    }
}

} // namespace sim

} // namespace vesk::engine
