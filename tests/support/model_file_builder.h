#pragma once
// Writers of the game's model files for tests: ".object", ".material", ".skeleton" and
// ".animation", the mirror of render/model_files.h. Every chunk is tag, payload size, payload.
#include "engine/runtime/chunk_bytes.h"
#include "render/math.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::test {

using ModelBytes = std::vector<uint8_t>;

void putU16(ModelBytes& b, uint16_t v);
void putU32(ModelBytes& b, uint32_t v);
void putF32(ModelBytes& b, float v);
// `size` bytes: the name's characters, NUL padded (no NUL when it fills them).
void putName(ModelBytes& b, const std::string& name, size_t size);
ModelBytes chunk(uint32_t tag, const ModelBytes& payload);

struct TextureEntry {
    uint32_t tag = 0x02013110;  // diffuse
    std::string name;
    uint8_t modeA = 0, modeB = 0;
    uint8_t first = 0;  // must be 0 to count
};

struct MaterialRecord {
    std::string name;
    uint8_t kind = 0;       // byte 32
    uint8_t options = 0;    // byte 33
    uint8_t twoSided = 0;   // byte 34
    uint8_t opacity = 255;
    uint8_t specularLevel = 0, glossiness = 0, selfIllumination = 0, reflection = 0;
    uint8_t ambient[4] = {}, diffuse[4] = {}, specular[4] = {}, emission[4] = {};
    uint32_t counts[4] = {};  // first vertex, vertex count, first index, index count
    std::vector<TextureEntry> textures;
};

// The 72-byte record followed by its texture entries.
ModelBytes materialRecordBytes(const MaterialRecord& m);
ModelBytes materialFile(const MaterialRecord& m);

struct ModelVertex {
    float pos[3] = {};
    float normal[3] = {0, 1, 0};
    uint32_t color = 0xFFFFFFFF;
    float uv[2] = {};
};

struct BoneInfluence {
    uint16_t bone = 0;
    float weight = 0;
};

struct ModelMesh {
    std::vector<ModelVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<MaterialRecord> parts;  // counts[] hold the part's ranges
    uint16_t influencesPerVertex = 0;  // K; 0: no bone-weight chunk
    std::vector<BoneInfluence> influences;  // vertices × K
    std::vector<float> uv1;  // pairs; empty: no second-UV chunk
    uint16_t uv1Marker = 2;
    std::vector<ModelBytes> extraChunks;  // appended raw inside the mesh payload
};

struct ModelPoint {
    std::string name;
    uint32_t values[7] = {};
};

struct ModelObject {
    std::string name = "model";
    float header[7] = {};
    ModelMesh mesh;
    bool hasSecondMesh = false;
    ModelMesh secondMesh;
    std::vector<ModelPoint> points;
};

ModelBytes meshPayload(const ModelMesh& mesh);
ModelBytes objectFile(const ModelObject& o);

// A model file (as text, for the game files of a test) of one triangle whose box runs from `lo`
// to `hi`, named `name`.
inline std::string boxModelFile(const std::string& name, render::Vec3 lo, render::Vec3 hi) {
    ModelObject o;
    o.name = name;
    ModelVertex a, b, c;
    a.pos[0] = lo.x, a.pos[1] = lo.y, a.pos[2] = lo.z;
    b.pos[0] = hi.x, b.pos[1] = hi.y, b.pos[2] = hi.z;
    c.pos[0] = lo.x, c.pos[1] = hi.y, c.pos[2] = hi.z;
    o.mesh.vertices = {a, b, c};
    o.mesh.indices = {0, 1, 2};
    MaterialRecord part;
    part.name = "m";
    part.counts[1] = 3;
    part.counts[3] = 3;
    o.mesh.parts = {part};
    const ModelBytes bytes = objectFile(o);
    return std::string(bytes.begin(), bytes.end());
}

struct SkeletonBone {
    std::string name;
    int32_t parent = -1;
    float translation[3] = {};
    float scale[3] = {1, 1, 1};
    float rotation[4] = {0, 0, 0, 1};
};
ModelBytes skeletonFile(const std::vector<SkeletonBone>& bones);

struct AnimationKey {
    float translation[3] = {};
    float scale[3] = {1, 1, 1};
    float rotation[4] = {0, 0, 0, 1};
};
struct AnimationTrack {
    std::string name;
    std::vector<AnimationKey> keys;
};
ModelBytes animationFile(float duration, const std::vector<AnimationTrack>& tracks);

// A model of two bones: an upright quad of height 2 whose lower vertices follow bone 0
// ("root") and upper vertices bone 1 ("top", child of root at y 1); a skeleton to match; and
// an animation of `duration` seconds with two keys per bone moving "top" by +1 in x.
struct SkinnedFixture {
    ModelBytes object, skeleton, animation;
};
SkinnedFixture twoBoneFixture(float duration);

// Skeleton and animation files, sound and damaged, each with the first fault its loader names
// (empty for a sound file) and how many bones or tracks it reads. The skeletons' bones are "root"
// and "top"; the animations drive "top".
struct SkeletonAnimationCase {
    const char* name;
    bool skeleton;  // else an animation
    ModelBytes file;
    std::string fault;
    size_t count;  // kAnyCount: what the chunks after a lying size hold
    static constexpr size_t kAnyCount = ~size_t{0};
};
std::vector<SkeletonAnimationCase> skeletonAnimationCases();

// A model of one unit quad per part, side by side along x (part i spans x = 2i to 2i + 1), each
// drawn with its material record (the record's counts are filled in here).
ModelBytes quadsObjectFile(std::vector<MaterialRecord> parts);

// A model file holding only named points: the 68-byte head (magic 0x02000000 and the size word),
// then one 72-byte chunk per point (tag 0x02600000, name at 12, position and rotation at 44).
struct ModelPointSpec {
    std::string name;
    float x = 0, y = 0, z = 0;
    float qx = 0, qy = 0, qz = 0, qw = 1;
};

inline Bytes modelFileWithPoints(const std::vector<ModelPointSpec>& points) {
    using namespace engine::chunk;
    Bytes out;
    putU32(out, 0x02000000u);
    putU32(out, 0);  // size word, patched below
    out.resize(68, 0);
    for (const ModelPointSpec& p : points) {
        putU32(out, 0x02600000u);
        putU32(out, 64);
        putU32(out, 0);
        std::string name = p.name.substr(0, 31);
        name.resize(32, '\0');
        out.insert(out.end(), name.begin(), name.end());
        for (float f : {p.x, p.y, p.z, p.qx, p.qy, p.qz, p.qw}) putF32(out, f);
    }
    patchU32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

inline std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

} // namespace vesk::test
