#pragma once
// Track templates the engine derives from the game's own pieces when a map lacks them: the tram
// switches, the half track, the tram crossing and the barrier level crossings (a large one and
// four alley ones), each made once, when the last of its source pieces has been loaded. Main
// thread only.
#include "engine/curves/derived_templates.h"
#include "engine/map/neighbours.h"
#include "render/math.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}
namespace vesk::render {
struct MeshData;
struct SkeletonData;
}

namespace vesk::engine {

// portCrossingTemplates: declared with the map model that calls them (engine/map/neighbours.h).

class GridObj;
class ObjectObj;
class SkeletonObj;
struct TemplatePathDef;

// Makes the tram switches of the switch table that the grid lacks, once all four plain tram
// pieces are loaded.
void portSwitchTemplates(script::VM& vm, GridObj* grid);
// One switch: the main piece (quarter-turned when `turned`) with the branch piece laid over it,
// moved so that their footprints share a centre (times VESK_SWITCH_SHIFT).
void makeTramSwitch(script::VM& vm, GridObj* grid, const std::string& name, ObjectObj* main, ObjectObj* branch,
                    bool turned, std::uint32_t number);

// "track_double_half": the left track of the double track, centred.
void makeHalfTrack(script::VM& vm, GridObj* grid, ObjectObj* track);
// "tram_small_cross": the tram piece raised along the height profile of the level crossing.
void makeTramCross(script::VM& vm, GridObj* grid, ObjectObj* crossing, ObjectObj* tram);

// What the barrier makers know of a crossing's bones.
struct CrossingBones {
    std::uint64_t boneCount = 0;
    std::vector<bool> barrier;                // the bone's name holds "barrier"
    std::vector<render::Vec3> bonePositions;  // bind-pose position in model space
    std::vector<std::int32_t> boneAxis;       // 0 x, 1 y, 2 z: where the bone's vertices spread most
    std::vector<float> halfExtent;            // their largest distance along it, at least 0.5
    std::uint64_t staticBone = 0;             // the non-barrier bone carrying the most vertices
};

// A derived template with the live skeleton object its companion script made.
struct SkinnedTemplate {
    PendingTemplate object;
    SkeletonObj* skeleton = nullptr;  // null: no usable skeleton (the template is not made)
};

// addDerivedTemplate plus its skeleton object; without one (or with a skeleton that has no bones
// or lacks inverse binds) warns "port crossings: NAME has no skeleton" and gives no skeleton.
SkinnedTemplate addSkinnedTemplate(script::VM& vm, GridObj* grid, const std::string& name, ObjectObj* source);
CrossingBones analyseCrossingBones(const render::SkeletonData& skeleton, const render::MeshData& mesh);
// The dominant bone of a vertex (bone 0 for one out of range).
std::uint32_t dominantBone(const std::uint16_t bones[4], const float weights[4], std::uint64_t boneCount);
// Moves the barrier bones to their targets in a copy of the skeleton object's data (inverse binds
// made again parent first, whatever the bone order) and offsets their animation keys likewise.
void moveBarrierBones(SkeletonObj* skeleton, const CrossingBones& bones, const std::vector<render::Vec3>& targets);
// Four paths named prefix0..prefix3 from x = 12a' to -12a' (a' = -a) at height of the profile.
void addProfilePaths(const CrossingProfile& profile, std::vector<TemplatePathDef>& out, const std::string& prefix,
                     float a, float z);
// Level footpath paths "u-c<k>" (x -1.5, towards +z) and "u-d<k>" (x 1.5, towards -z) along the z list.
void addLevelPaths(std::vector<TemplatePathDef>& out, const std::vector<float>& zs, float height);

// "track_double_cross_large" from the small crossing and the large road.
void makeLargeCross(script::VM& vm, GridObj* grid, ObjectObj* crossing, ObjectObj* road);
// "track_double_cross_alley<i>" from the small crossing, the double track and the alley footpath.
void makeAlleyCross(script::VM& vm, GridObj* grid, ObjectObj* crossing, ObjectObj* track, ObjectObj* footpath, int i);

} // namespace vesk::engine
