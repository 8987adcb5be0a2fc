#pragma once
// Readers of the game's model files (.object, .material, .skeleton, .animation) and the bone
// math of skinning. The readers are pure: they fetch bytes only through the callback they are
// given, keep no state, and read every value past the end of a file as 0.
#include "render/records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::render {

// Fills `bytes` with the whole file at a virtual path; false when it cannot be read.
using ModelFileReader = std::function<bool(const std::string& path, std::vector<uint8_t>& bytes)>;

// A material record of a model part or of a ".material" file. Flags are the kMat* bits of
// GpuMaterial plus 0x1000000 (swap the UV sets) and 0x8000000.
struct MaterialDef {
    std::string name;
    std::string refName;  // the name an .object part refers to it by; empty for a lone file
    uint32_t flags = 0;
    float ambient[4] = {};
    float diffuse[4] = {};
    float specular[4] = {};
    float emission[4] = {};
    uint8_t opacity = 255;
    uint8_t specularLevel = 0;
    uint8_t glossiness = 0;
    uint8_t selfIllumination = 0;
    uint8_t reflection = 0;
    // Diffuse, specular map, normal map, illumination map, AO map, environment map, each when
    // present. A map entry without a name keeps an empty path so the later maps keep their place.
    std::vector<std::string> textures;
};

inline constexpr uint32_t kMatSwapUv = 0x1000000;

struct ObjectPoint {
    std::string name;
    uint32_t values[7] = {};
};

struct ObjectData {
    std::string name;
    float header[7] = {0, 0, 0, 0, 0, 0, 1};
    MeshData mesh;
    MeshData secondMesh;
    bool hasSecondMesh = false;
    std::vector<MaterialDef> materials;  // shared by the parts of both meshes
    std::vector<ObjectPoint> points;
    // The band where a vehicle model's lamps sit (the engine's lightFrame: lamp near and far z,
    // half width, base, height), measured on first use and kept here so that it ends with the data.
    mutable float lampFrame[5] = {};
    mutable bool lampFrameKnown = false;
};

struct Bone {
    std::string name;
    int32_t parent = -1;  // an earlier bone, or -1 for a root
    Vec3 translation;
    Vec3 scale;
    Quat rotation;
};

struct SkeletonData {
    std::vector<Bone> bones;
    std::vector<Mat4> inverseBind;  // per bone: inverse of its model-space bind matrix

    // Index of the first bone with exactly this name, -1 when none.
    int32_t find(const std::string& name) const;
};

struct AnimKey {
    Vec3 translation;
    Vec3 scale;
    Quat rotation;
};

struct AnimTrack {
    std::string name;            // the bone it drives
    std::vector<AnimKey> keys;   // spread evenly over the duration
};

struct AnimationData {
    float duration = 0;
    std::vector<AnimTrack> tracks;
};

// Parses one material record at `record` with texture entries from `entries` up to `chunkEnd`;
// relative texture names are resolved against `baseDir`.
MaterialDef parseMaterialRecord(const std::vector<uint8_t>& bytes, uint64_t record, uint64_t entries,
                                uint64_t chunkEnd, const std::string& baseDir);

// False (out untouched) when the file cannot be read or is no material file.
bool loadMaterialFile(const std::string& path, const ModelFileReader& read, MaterialDef& out);

// `out` should be freshly constructed. False with "file not found", "not an .object file" or
// "no render mesh" in *error (when given). Triangles naming a missing vertex are dropped and
// part ranges are clamped to the mesh.
bool loadObject(const std::string& path, const ModelFileReader& read, ObjectData& out,
                std::string* error = nullptr);

void computeTangents(MeshData& mesh);
void swapPrimaryUv(MeshData& mesh, const std::vector<MaterialDef>& materials);

// False (out untouched) with "file not found" or "not a .skeleton file". True otherwise, with the
// first fault of a damaged file (cut short, chunks past the end, stray bytes, short chunks) in
// *error, which is emptied for a sound file: the bones the data holds are read either way.
bool loadSkeleton(const std::string& path, const ModelFileReader& read, SkeletonData& out,
                  std::string* error = nullptr);
// False (out untouched) with "file not found" or "not an .animation file". True otherwise, with
// the first fault of a damaged file in *error as loadSkeleton.
bool loadAnimation(const std::string& path, const ModelFileReader& read, AnimationData& out,
                   std::string* error = nullptr);

// T·R·S as one matrix.
Mat4 boneLocal(const Vec3& translation, const Quat& rotation, const Vec3& scale);
// Inverse of a matrix whose last row is (0, 0, 0, 1); identity when its 3x3 part is singular.
Mat4 inverseAffine(const Mat4& m);
// Pose of a track at `time`. A key index past the end becomes the last key with `clamp`, else
// the first (looping animations wrap).
void sampleTrack(const AnimTrack& track, float duration, float time, bool clamp, Vec3& translation,
                 Vec3& scale, Quat& rotation);
// One matrix per bone carrying a bind-pose vertex to its posed position. Missing pose entries
// count as the identity transform.
void skinPalette(const SkeletonData& skeleton, const std::vector<Vec3>& translations,
                 const std::vector<Quat>& rotations, const std::vector<Vec3>& scales,
                 std::vector<Mat4>& out);

} // namespace vesk::render
