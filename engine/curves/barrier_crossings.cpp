// The barrier level crossings: the small crossing stretched into a large one beside the large
// road, and cut down to its barrier arms beside an alley footpath over a straight double track.
#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/curves/crossing_templates.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/skeleton_obj.h"
#include "engine/objects/template_paths.h"
#include "engine/map/walk_maps.h"
#include "engine/curves/math.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

// Returns a reference so that callers can scale one axis in place; any axis other than 0 or 1
// means z.
float& component(render::Vec3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }


// Scales the tangent's xyz component on `axis` and normalises the xyz (w stays).
void scaleTangent(V& v, int axis, float factor) {
    // A tangent lies in the surface, so it takes the same factor as the positions, whereas callers
    // divide the normal by it.
    render::Vec3 t{v.tangent[0], v.tangent[1], v.tangent[2]};
    component(t, axis) *= factor;
    t = normalised(t);
    v.tangent[0] = t.x;
    v.tangent[1] = t.y;
    v.tangent[2] = t.z;
}

// Stretches a barrier-bone vertex by `factor` along the bone's axis about the bone and carries
// it to the bone's target.
void stretchAboutBone(V& v, const CrossingBones& bones, const std::vector<render::Vec3>& targets, std::uint32_t b,
                      float factor) {
    const int axis = bones.boneAxis[b];
    const render::Vec3& at = bones.bonePositions[b];
    // Working relative to the bone keeps the pivot end fixed to it: with factor 2, a vertex 1.5
    // along the axis from the bone ends 3 from the target, and its other two offsets are
    // unchanged.
    render::Vec3 l{v.position.x - at.x, v.position.y - at.y, v.position.z - at.z};
    component(l, axis) *= factor;
    v.position = {targets[b].x + l.x, targets[b].y + l.y, targets[b].z + l.z};
    // Normals take the inverse of the stretch. Multiplying them instead would tilt them off the
    // surface wherever it is oblique to the axis.
    component(v.normal, axis) /= factor;
    v.normal = normalised(v.normal);
    scaleTangent(v, axis, factor);
}

// The first barrier bone on the same side of z = 0 as `z`, or -1.
std::int64_t barrierOnSide(const CrossingBones& bones, float z) {
    // A z of exactly 0 counts as the negative side, for the bone as well as for the argument. With
    // several barriers on one side, the lowest bone index wins.
    for (std::uint64_t j = 0; j < bones.boneCount; ++j)
        if (bones.barrier[j] && (bones.bonePositions[j].z > 0) == (z > 0)) return static_cast<std::int64_t>(j);
    return -1;
}

// The crossing height: the start height of the first level path, 0.4 without one.
float crossingHeight(const std::vector<TemplatePathDef>& paths) {
    // Bit 0x1000 marks a level path; addLevelPaths sets it too, as part of 0x1010.
    for (const TemplatePathDef& p : paths)
        if (static_cast<std::uint32_t>(p.flags) & 0x1000) return p.p0.y;
    return 0.4f;
}

void setFields(script::VM& vm, ObjectObj* t, std::initializer_list<std::pair<const char16_t*, std::int32_t>> fields) {
    for (const auto& [name, value] : fields) setTemplateInt(vm, t, name, value);
}

} // namespace

// Equal weights keep the earlier slot: {0.4, 0.4, 0.2, 0} picks slot 0. An index out of range
// becomes bone 0, so the result may index per-bone arrays only when there is at least one bone.
std::uint32_t dominantBone(const std::uint16_t bones[4], const float weights[4], std::uint64_t boneCount) {
    int slot = 0;
    for (int i = 1; i < 4; ++i)
        if (weights[i] > weights[slot]) slot = i;
    return bones[slot] < boneCount ? bones[slot] : 0;
}

// The template is made before its skeleton is checked, so a result can hold an object and a null
// skeleton. Both callers test the skeleton and return before commit().
SkinnedTemplate addSkinnedTemplate(script::VM& vm, GridObj* grid, const std::string& name, ObjectObj* source) {
    SkinnedTemplate out{addDerivedTemplate(vm, grid, name, source), nullptr};
    SkeletonObj* skeleton = out.object ? modelSkeleton(vm, out.object.get()) : nullptr;
    // A bone number out of range stands for bone 0, and every bone needs its inverse bind: a
    // skeleton without bones or short of binds is no usable skeleton.
    if (skeleton && skeleton->skeleton && !skeleton->skeleton->bones.empty() &&
        skeleton->skeleton->inverseBind.size() >= skeleton->skeleton->bones.size()) {
        out.skeleton = skeleton;
    } else {
        logWrite(LogLevel::Warn, formatString("port crossings: %s has no skeleton", name.c_str()));
    }
    return out;
}

// Gathers what the builders need for each bone: rest position, whether its name marks a barrier,
// the axis its vertices reach furthest along, and that reach. Positions and mesh must both be in
// the undeformed rest pose, as vertices are measured directly against the bones.
CrossingBones analyseCrossingBones(const render::SkeletonData& skeleton, const render::MeshData& mesh) {
    CrossingBones out;
    const std::size_t n = skeleton.bones.size();
    out.boneCount = n;
    out.barrier.assign(n, false);
    out.bonePositions.assign(n, {});
    out.boneAxis.assign(n, 0);
    out.halfExtent.assign(n, 0.5f);
    for (std::size_t i = 0; i < n; ++i) {
        out.barrier[i] = skeleton.bones[i].name.find("barrier") != std::string::npos;
        if (i < skeleton.inverseBind.size()) {
            // Inverting the inverse bind gives the bone's rest matrix in model space, whose last
            // column, elements 12 to 14, is its position.
            const render::Mat4 bind = render::inverseAffine(skeleton.inverseBind[i]);
            out.bonePositions[i] = {bind.m[12], bind.m[13], bind.m[14]};
        }
    }
    // The vertex loop below writes to the entry of bone 0 at least, so an empty skeleton has to
    // leave here.
    if (n == 0) return out;
    std::vector<std::uint64_t> carried(n, 0);
    std::vector<render::Vec3> spread(n);
    const std::size_t vertices = mesh.positions.size() / 3;
    for (std::size_t v = 0; v < vertices; ++v) {
        std::uint32_t b = 0;
        // A vertex without a full set of four indices and weights is counted for bone 0.
        if (mesh.boneIndices.size() >= 4 * (v + 1) && mesh.boneWeights.size() >= 4 * (v + 1))
            b = dominantBone(&mesh.boneIndices[4 * v], &mesh.boneWeights[4 * v], n);
        ++carried[b];
        const render::Vec3& at = out.bonePositions[b];
        render::Vec3& s = spread[b];
        // The spread is the largest distance from the bone itself, not half the size of the part.
        // An arm reaching from its pivot to 4 on one side only gives 4.
        s.x = std::max(s.x, std::abs(mesh.positions[3 * v] - at.x));
        s.y = std::max(s.y, std::abs(mesh.positions[3 * v + 1] - at.y));
        s.z = std::max(s.z, std::abs(mesh.positions[3 * v + 2] - at.z));
    }
    // Among the bones that are not barriers, the one carrying the most vertices becomes the static
    // bone; on a tie the current choice stays. The builders attach the added road, track and
    // footpath geometry to it.
    for (std::size_t i = 0; i < n; ++i)
        if (!out.barrier[i] && carried[i] > carried[out.staticBone]) out.staticBone = i;
    for (std::size_t i = 0; i < n; ++i) {
        if (carried[i] == 0) continue;
        const render::Vec3& s = spread[i];
        // Equal spreads prefer x, then y.
        const int axis = s.x >= s.y && s.x >= s.z ? 0 : s.y >= s.z ? 1 : 2;
        const float extent = axis == 0 ? s.x : axis == 1 ? s.y : s.z;
        out.boneAxis[i] = axis;
        // The floor of 0.5 matters because makeAlleyCross divides by this value; it limits the
        // scale there to 3.6 / 0.5 = 7.2.
        out.halfExtent[i] = extent > 0.5f ? extent : 0.5f;
    }
    return out;
}

// Moves the barrier bones to their targets in a copy of the skeleton, then shifts their animation
// keys by the same amounts. It must get the targets the mesh was built with, otherwise arms and
// bones come apart. Skeleton and animations are replaced by copies because they are held by shared
// pointers and other holders must not see the change.
void moveBarrierBones(SkeletonObj* skeleton, const CrossingBones& bones, const std::vector<render::Vec3>& targets) {
    if (!skeleton || !skeleton->skeleton) return;
    // This reference points into the skeleton still held by the object, so it may only be read
    // until the copy is moved in below.
    const render::SkeletonData& before = *skeleton->skeleton;
    auto copy = std::make_shared<render::SkeletonData>(before);
    const std::size_t n = copy->bones.size();
    copy->inverseBind.resize(n);

    // Parents as used here: one in range, and not part of a parent cycle (those count as none).
    std::vector<std::int64_t> parent(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t p = copy->bones[i].parent;
        if (p >= 0 && static_cast<std::size_t>(p) < n) parent[i] = p;
    }
    std::vector<std::uint8_t> state(n, 0);  // 0 not seen, 1 on the current walk, 2 settled
    std::vector<std::size_t> order;         // parents before children
    order.reserve(n);
    std::vector<std::size_t> chain;
    // Each walk climbs from bone k to a root or to a settled bone, then appends its chain in
    // reverse. Parents {1, 2, -1} give the chain 0, 1, 2 and the order 2, 1, 0. For a loop, only
    // the bones on it lose their parents; a bone leading into it keeps its own and still comes
    // after it.
    for (std::size_t k = 0; k < n; ++k) {
        chain.clear();
        std::int64_t j = static_cast<std::int64_t>(k);
        while (j >= 0 && state[static_cast<std::size_t>(j)] == 0) {
            state[static_cast<std::size_t>(j)] = 1;
            chain.push_back(static_cast<std::size_t>(j));
            j = parent[static_cast<std::size_t>(j)];
        }
        if (j >= 0 && state[static_cast<std::size_t>(j)] == 1) {
            // The walk came back to a bone of its own chain: that loop has no parents.
            for (auto it = std::find(chain.begin(), chain.end(), static_cast<std::size_t>(j)); it != chain.end(); ++it)
                parent[*it] = -1;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            state[*it] = 2;
            order.push_back(*it);
        }
    }

    std::vector<render::Vec3> offsets(n);
    for (std::size_t i = 0; i < n && i < bones.boneCount && i < targets.size(); ++i) {
        if (!bones.barrier[i]) continue;
        const render::Vec3 d{targets[i].x - bones.bonePositions[i].x, targets[i].y - bones.bonePositions[i].y,
                             targets[i].z - bones.bonePositions[i].z};
        render::Vec3 offset = d;
        // Bone translations are relative to the parent, but the move is in model space. The 3 x 3
        // part of the parent's inverse bind converts it; the matrix translation is left out
        // because a difference between two points has no origin. Under a parent scaled by 2, a
        // move of 3 becomes 1.5.
        if (parent[i] >= 0 && static_cast<std::size_t>(parent[i]) < before.inverseBind.size()) {
            const render::Mat4& m = before.inverseBind[static_cast<std::size_t>(parent[i])];
            offset = {m.at(0, 0) * d.x + m.at(0, 1) * d.y + m.at(0, 2) * d.z,
                      m.at(1, 0) * d.x + m.at(1, 1) * d.y + m.at(1, 2) * d.z,
                      m.at(2, 0) * d.x + m.at(2, 1) * d.y + m.at(2, 2) * d.z};
        }
        render::Vec3& t = copy->bones[i].translation;
        t = {t.x + offset.x, t.y + offset.y, t.z + offset.z};
        offsets[i] = offset;
    }

    std::vector<render::Mat4> world(n);
    // World matrices are rebuilt parents first, and every inverse bind is renewed from them. The
    // mesh vertices already stand at the new places, so with the old binds the moved bones would
    // carry them a second time.
    for (std::size_t k : order) {
        const render::Bone& bone = copy->bones[k];
        const render::Mat4 local = render::boneLocal(bone.translation, bone.rotation, bone.scale);
        if (parent[k] >= 0) render::matMul(world[k], world[static_cast<std::size_t>(parent[k])], local);
        else world[k] = local;
        copy->inverseBind[k] = render::inverseAffine(world[k]);
    }
    skeleton->skeleton = std::move(copy);

    for (auto& [name, slot] : skeleton->slots) {
        if (!slot.animation) continue;
        // Keys replace the bone's translation during playback, so unshifted keys would pull the
        // arms back to where they were. Rotation and scale keys need no change.
        auto moved = std::make_shared<render::AnimationData>(*slot.animation);
        for (std::size_t i = 0; i < n && i < bones.boneCount && i < slot.boneTracks.size(); ++i) {
            if (!bones.barrier[i]) continue;
            const std::int32_t t = slot.boneTracks[i];
            // A negative track number, or one past the end, means the bone has nothing to shift in
            // this animation.
            if (t < 0 || static_cast<std::size_t>(t) >= moved->tracks.size()) continue;
            for (render::AnimKey& key : moved->tracks[static_cast<std::size_t>(t)].keys)
                key.translation = {key.translation.x + offsets[i].x, key.translation.y + offsets[i].y,
                                   key.translation.z + offsets[i].z};
        }
        slot.animation = std::move(moved);
    }
}

// The sign a, 1 or -1, is the direction of travel along x. With a = 1 the pieces run -12, -6, 0,
// 6, 12, and with a = -1 the reverse, so each piece starts where the previous one ended.
void addProfilePaths(const CrossingProfile& profile, std::vector<TemplatePathDef>& out, const std::string& prefix,
                     float a, float z) {
    static const float breaks[5] = {12, 6, 0, -6, -12};
    for (int s = 0; s < 4; ++s) {
        const float x0 = breaks[s] * -a, x1 = breaks[s + 1] * -a;
        TemplatePathDef p;
        p.name = prefix + std::to_string(s);
        p.flags = 0x510;
        p.p0 = {x0, profileHeight(profile, x0), z};
        p.p1 = {x1, profileHeight(profile, x1), z};
        // The height change follows the direction of travel, hence the slope is multiplied by a: a
        // slope of 0.1 driven with a = -1 gives (-1, -0.1, 0) before normalising.
        p.f0 = normalised({a, profileSlope(profile, x0) * a, 0});
        p.f1 = normalised({a, profileSlope(profile, x1) * a, 0});
        out.push_back(std::move(p));
    }
}

// The zs must ascend, because the directions are fixed at +z for x = -1.5 and -z for x = 1.5. For
// {-12, 0, 12} the first track runs -12 to 0 to 12 and the second 12 to 0 to -12, four paths in
// all. Fewer than two values add nothing.
void addLevelPaths(std::vector<TemplatePathDef>& out, const std::vector<float>& zs, float height) {
    const std::size_t n = zs.size();
    if (n < 2) return;
    for (std::size_t k = 0; k + 1 < n; ++k)
        out.push_back({"u-c" + std::to_string(k), 0x1010, {-1.5f, height, zs[k]}, {-1.5f, height, zs[k + 1]}, {0, 0, 1}, {0, 0, 1}});
    for (std::size_t k = 0; k + 1 < n; ++k)
        out.push_back({"u-d" + std::to_string(k), 0x1010, {1.5f, height, zs[n - 1 - k]}, {1.5f, height, zs[n - 2 - k]},
                       {0, 0, -1}, {0, 0, -1}});
}

// Builds the new template in a fixed sequence: analyse the bones, reshape the mesh, move the
// skeleton to match, then set paths, walk map and fields, and commit last. A missing object or
// model ends it before anything is created.
void makeLargeCross(script::VM& vm, GridObj* grid, ObjectObj* crossing, ObjectObj* road) {
    if (!crossing || !road || !crossing->model || !road->model) return;
    const script::Ref<ObjectObj> holdCrossing(crossing), holdRoad(road);
    const std::vector<TemplatePathDef> crossingPaths = templatePathDefs(vm, crossing);
    const CrossingProfile profile = crossingProfile(crossingPaths);
    SkinnedTemplate made = addSkinnedTemplate(vm, grid, "track_double_cross_large", crossing);
    if (!made.skeleton) return;
    const script::Ref<SkeletonObj> holdSkeleton(made.skeleton);
    const std::shared_ptr<render::ObjectData> source = crossing->model, roadModel = road->model;
    const CrossingBones bones = analyseCrossingBones(*made.skeleton->skeleton, source->mesh);
    std::vector<render::Vec3> targets;
    // Only z is doubled, matching the stretch of the ground mesh, so the barriers keep their
    // distance from the track in x.
    for (const render::Vec3& p : bones.bonePositions) targets.push_back({p.x, p.y, 2 * p.z});

    std::shared_ptr<render::ObjectData> model = newDerivedModel("track_double_cross_large", *source);
    const auto staticBone = static_cast<std::uint16_t>(bones.staticBone);
    appendClippedMesh(*model, *source, [&](V& v) {
        const std::uint32_t b = dominantBone(v.bones, v.weights, bones.boneCount);
        if (bones.barrier[b]) {
            // The arm doubles along its own axis, whichever that is, while its thickness stays.
            stretchAboutBone(v, bones, targets, b, 2.0f);
        } else if (std::abs(v.position.z) > 3.2f &&
                   (v.position.y > 0.6f || (v.position.y > 0.3f && std::abs(v.position.x) > 3.3f))) {
            // Raised parts far out in z, such as those next to the barriers, move as a whole with
            // the barrier on their side and keep their shape. Doubling z here would stretch them.
            // Without a barrier on that side they stay put.
            const std::int64_t j = barrierOnSide(bones, v.position.z);
            if (j >= 0) v.position.z += targets[static_cast<std::size_t>(j)].z - bones.bonePositions[static_cast<std::size_t>(j)].z;
        } else {
            // The remaining geometry is widened to twice its z. The normal's z is halved for it:
            // (0, 0.8, 0.6) becomes (0, 0.8, 0.3), then about (0, 0.936, 0.351) after normalising.
            v.position.z *= 2;
            v.normal.z *= 0.5f;
            v.normal = normalised(v.normal);
            scaleTangent(v, 2, 2.0f);
        }
    }, {{0, -6, true}, {0, 6, false}, {2, -12, true}, {2, 12, false}}, true, staticBone);
    // The crossing is cut to x between -6 and 6, and the large road supplies the parts beyond on
    // both sides, unchanged, so the pieces meet at the cutting planes without overlapping.
    const VertexTransform same = [](V&) {};
    appendClippedMesh(*model, *roadModel, same, {{0, -6, false}}, true, staticBone);
    appendClippedMesh(*model, *roadModel, same, {{0, 6, true}}, true, staticBone);
    setDerivedModel(made.object.get(), model);
    moveBarrierBones(made.skeleton, bones, targets);

    std::vector<TemplatePathDef> paths;
    // Two lanes run towards -x at negative z and two towards +x at positive z. With four pieces
    // each and the four level paths, the template gets 20 paths.
    addProfilePaths(profile, paths, "t-a", -1, -4.5f);
    addProfilePaths(profile, paths, "t-b", -1, -1.5f);
    addProfilePaths(profile, paths, "t-c", 1, 4.5f);
    addProfilePaths(profile, paths, "t-d", 1, 1.5f);
    addLevelPaths(paths, {-12, 0, 12}, crossingHeight(crossingPaths));
    setTemplatePaths(vm, made.object.get(), paths);

    std::vector<std::uint32_t> walk;
    // The walk map is taken from the large road; when its bitmap can't be read, this call sets
    // none.
    if (sim::readWalkBitmap(vm, road->modelPath, 8, 8, walk)) sim::setPortWalkMap(made.object.get(), walk);
    setFields(vm, made.object.get(), {{u"width", 8}, {u"length", 8}, {u"type", 5}, {u"connections", 0x11004400},
                                      {u"offsetx", -2}, {u"offsetz", -2}});
    made.object.commit();
    logWrite(LogLevel::Info, formatString("port crossings: track_double_cross_large (%zu tris, %zu paths, static bone %d)",
                                          derivedTriangles(*model), paths.size(), static_cast<int>(bones.staticBone)));
}

// Variant i, 0 to 3, selects which of the four cells along the track the footpath crosses. Any
// other i, or a missing object or model, leaves without creating a template.
void makeAlleyCross(script::VM& vm, GridObj* grid, ObjectObj* crossing, ObjectObj* track, ObjectObj* footpath, int i) {
    if (!crossing || !track || !footpath || !crossing->model || !track->model || !footpath->model || i < 0 || i > 3) return;
    const script::Ref<ObjectObj> holdCrossing(crossing), holdTrack(track), holdFootpath(footpath);
    const float height = crossingHeight(templatePathDefs(vm, crossing));
    const std::string name = "track_double_cross_alley" + std::to_string(i);
    SkinnedTemplate made = addSkinnedTemplate(vm, grid, name, crossing);
    if (!made.skeleton) return;
    const script::Ref<SkeletonObj> holdSkeleton(made.skeleton);
    const std::shared_ptr<render::ObjectData> source = crossing->model, trackModel = track->model,
                                              pathModel = footpath->model;
    const CrossingBones bones = analyseCrossingBones(*made.skeleton->skeleton, source->mesh);
    // The track piece is 12 long in z, four cells of 3, and this is the middle of cell i: -4.5,
    // -1.5, 1.5 or 4.5.
    const float zi = 3.0f * static_cast<float>(i) - 4.5f;
    std::vector<render::Vec3> targets = bones.bonePositions;
    std::vector<float> scales(bones.boneCount, 1.0f);
    for (std::size_t b = 0; b < bones.boneCount; ++b) {
        if (!bones.barrier[b]) continue;
        const render::Vec3& p = bones.bonePositions[b];
        // Barriers go to fixed places on either side of the footpath, keeping their height and the
        // side they were on. For i = 0 their z becomes -2.6 or -6.4.
        targets[b] = {p.x > 0 ? 4.6f : -4.6f, p.y, p.z > 0 ? zi + 1.9f : zi - 1.9f};
        // Scales each arm so that its longest reach from the bone becomes 3.6: a reach of 6 gives
        // 0.6.
        scales[b] = 3.6f / bones.halfExtent[b];
    }

    std::shared_ptr<render::ObjectData> model = newDerivedModel(name, *source);
    const auto staticBone = static_cast<std::uint16_t>(bones.staticBone);
    appendClippedMesh(*model, *trackModel, [](V& v) {
        // A quarter turn about the vertical axis, sending +x to -z. Position, normal and tangent
        // must all take it, or the lighting would no longer fit the turned track.
        auto turn = [](float& x, float& z) {
            const float oldX = x;
            x = z;
            z = -oldX;
        };
        turn(v.position.x, v.position.z);
        turn(v.normal.x, v.normal.z);
        turn(v.tangent[0], v.tangent[2]);
    }, {}, true, staticBone);
    // Two copies of the footpath lie side by side at x = -1.5 and 1.5. The extra 0.03 lifts them
    // clear of the crossing height so that the surfaces do not coincide.
    for (const float side : {-1.5f, 1.5f})
        appendClippedMesh(*model, *pathModel, [side, height, zi](V& v) {
            v.position = {v.position.x + side, v.position.y + height + 0.03f, v.position.z + zi};
        }, {}, true, staticBone);
    // Of the small crossing, only the barrier arms and the raised parts beyond 3.2 in z are
    // wanted; the rest is dropped, as track and footpath have already been added above.
    appendClippedMesh(*model, *source, [&](V& v) {
        const std::uint32_t b = dominantBone(v.bones, v.weights, bones.boneCount);
        if (bones.barrier[b]) {
            stretchAboutBone(v, bones, targets, b, scales[b]);
        } else if (v.position.y > 0.3f && std::abs(v.position.z) > 3.2f) {
            const std::int64_t j = barrierOnSide(bones, v.position.z);
            // Without a barrier on this side there is no displacement to follow, so the vertex is
            // kept where it is.
            if (j < 0) return;
            const auto k = static_cast<std::size_t>(j);
            // Unlike in the large crossing, the barriers also move in x here, so these parts
            // follow in all three axes.
            v.position = {v.position.x + targets[k].x - bones.bonePositions[k].x,
                          v.position.y + targets[k].y - bones.bonePositions[k].y,
                          v.position.z + targets[k].z - bones.bonePositions[k].z};
        } else {
            v.drop = true;
        }
    }, {}, true, staticBone);
    setDerivedModel(made.object.get(), model);
    moveBarrierBones(made.skeleton, bones, targets);

    std::vector<TemplatePathDef> paths;
    // Only the four track paths are set; the profile paths of the road have no place here.
    addLevelPaths(paths, {-6, 0, 6}, height);
    setTemplatePaths(vm, made.object.get(), paths);
    std::vector<std::uint32_t> walk(8, 0);
    // Two words of the map belong to each cell, counted against z: i = 0 fills words 6 and 7, i =
    // 3 fills words 0 and 1, and the others stay zero.
    walk[static_cast<std::size_t>(2 * (3 - i))] = walk[static_cast<std::size_t>(2 * (3 - i) + 1)] = 0xAAAAAAAA;
    sim::setPortWalkMap(made.object.get(), walk);
    setFields(vm, made.object.get(), {{u"width", 2}, {u"length", 4}, {u"type", 9}, {u"connections", 0x11000044},
                                      {u"variation", i}, {u"offsetx", 1}, {u"offsetz", 0}});
    made.object.commit();
    // One line stands for all four variants, so only the first call writes it.
    if (i == 0)
        logWrite(LogLevel::Info, formatString("port crossings: track_double_cross_alley0..3 (%zu tris, %zu paths)",
                                              derivedTriangles(*model), paths.size()));
}

} // namespace vesk::engine
