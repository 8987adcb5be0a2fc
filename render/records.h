#pragma once
// Plain records shared by the producers of 3D geometry and the scene renderer. They have public
// fields and no behaviour. GPU objects inside them are device handles; 0 means none.
#include "render/math.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::render {

// One range of a MeshData's indices with its material.
struct MeshPart {
    uint32_t firstVertex = 0;  // from the model file; the upload ignores it
    uint32_t vertexCount = 0;
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;   // a multiple of 3
    int32_t material = 0;      // position in the draw item's material list
    uint32_t color = 0;        // colorize colour 0xAARRGGBB
};

// A mesh in CPU memory: separate per-vertex arrays; vertex count = positions.size() / 3.
// An array shorter than its per-vertex count times the vertex count counts as absent.
struct MeshData {
    std::vector<float> positions;   // x, y, z
    std::vector<float> normals;     // x, y, z; zero means "up" to the built-in program
    std::vector<float> uv0;         // u, v
    std::vector<float> uv1;         // u, v; empty: uv0 is used
    std::vector<float> tangents;    // x, y, z, w (w = bitangent sign); empty: (1, 0, 0, 1)
    std::vector<uint32_t> colors;   // bytes r, g, b, a in memory order; missing: opaque white
    std::vector<uint32_t> indices;  // three per triangle
    std::vector<MeshPart> parts;
    std::vector<uint16_t> boneIndices;  // four per vertex
    std::vector<float> boneWeights;     // four per vertex
    float radius = 0;                   // largest distance of a vertex from the origin
    Vec3 boundsMin;
    Vec3 boundsMax;
};

// How the upload lays out skinning data.
struct SkinLayout {
    int32_t maxBones = 48;  // bones per palette chunk; below 1 counts as 1
    bool indexed = true;    // four weights + four slots per vertex; false: eight slot weights
};

// A run of a skinned part's triangles that uses at most maxBones bones.
struct SkinChunk {
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    std::vector<uint16_t> bones;  // skeleton bone of each palette slot
};

// An uploaded mesh; its owner releases it with Renderer3D::destroy.
struct GpuMesh {
    struct Part {
        uint32_t firstIndex = 0;
        uint32_t indexCount = 0;
        int32_t material = 0;
        uint32_t color = 0;  // 0xAARRGGBB
        Vec3 center;         // of the box of the part's indexed vertices
        float radius = 0;    // 0 for a part without indices
        std::vector<SkinChunk> chunks;
    };
    uint32_t layout = 0;
    uint32_t vertexBuffer = 0;  // 60-byte vertices
    uint32_t indexBuffer = 0;   // 32-bit indices
    std::vector<Part> parts;
    uint32_t skinBuffer = 0;    // 32-byte skin vertices; 0 without bones
    uint32_t vertexCount = 0;
    Vec3 center;
    float radius = 0;
};

// Bits of GpuMaterial::flags.
enum MaterialFlag : uint32_t {
    kMatAlphaBlend = 0x1,
    kMatAlphaTest = 0x2,
    kMatSpecular = 0x4,
    kMatNormalMap = 0x8,
    kMatSpecularMap = 0x10,
    kMatSourceOne = 0x80,
    kMatDestOne = 0x100,
    kMatTwoSided = 0x1000,
    kMatReflection = 0x2000,
    kMatDiffuseMap = 0x4000,
    kMatDecal = 0x8000,
    kMatColorize = 0x10000,
    kMatIlluminationMap = 0x20000,
    kMatMultiply = 0x40000,
    kMatMultiply2 = 0x80000,
    kMatAoMap = 0x100000,
    kMatOverridable = 0x400000,
    kMatSortFarther = 0x2000000,
    kMatNoShadow = 0x4000000,
};

// Everything a draw needs besides geometry and transform. A default material stands in for a
// missing one.
struct GpuMaterial {
    struct Program {
        int32_t pass = -1;  // -1: empty slot
        uint32_t program = 0;
    };
    uint32_t flags = 0;
    std::vector<uint32_t> textures;  // by texture unit; unit 0 is the diffuse map
    float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
    float specular[4] = {0, 0, 0, 1};
    float emission[4] = {0, 0, 0, 1};
    float shininess = 1;
    float reflection = 0;
    uint32_t windowMask = 0;
    float cabin[2] = {};
    float cabinUpper[2] = {};
    float signA[3][4] = {};
    float signB[3][4] = {};
    float signC[3][4] = {};
    float signD[3][4] = {};
    int32_t signCount = 0;  // 0 to 3
    uint8_t nightKind = 0;  // 0 plain, 1 passenger vehicle, 2-3 third night factor, 4+ fourth
    uint32_t envMap = 0;
    std::vector<uint8_t> textureIsCube;  // per entry of textures
    float custom[8][4] = {};
    float depthOffset = 0;
    std::string shader;     // game shader path whose combiner makes the programs
    int32_t meshFlags = 0;  // 0x100 for skinned models
    uint8_t surfaceClass = 0;  // 8: overlay class that hooks skip
    bool building = false;     // a map item material of a building template
    uint8_t overrideTarget = 0;
    // Programs of the last four pass keys, the most recent first: a cache that program
    // preparation fills while draw items see their materials as const.
    mutable Program programs[4];
};

struct ParticleDrawList;

// One mesh drawn with one transform; every part of the mesh becomes a draw.
struct DrawItem {
    struct Sign {
        float entry = -1;
        float u = 0;
        float v = 0;
    };
    const GpuMesh* mesh = nullptr;  // null items are skipped
    const std::vector<GpuMaterial>* materials = nullptr;
    Mat4 transform;
    float color[4] = {};
    float alpha = 1;  // below 1 moves the parts to the blended list
    uint8_t shadowOnly = 0;
    float windowLight = 0;
    float cabinW = 0;
    float cabinUpperZ = 0;
    float signParam = 0;  // signs drawn only when above 0
    Sign signs[3];
    float cabinZ = 0;
    uint8_t custom4FromItem = 0;
    float custom4X = 0;
    float custom4Y = 0;
    std::shared_ptr<const std::vector<Mat4>> bones;  // null for unskinned items
    int32_t materialOverride = -1;
    uint8_t overrideSelect = 0;
    const float (*custom)[4] = nullptr;  // 8 x 4 floats replacing the material's
    int32_t surfaceClass = -1;
    float hookItem = 0;
};

struct SceneLight {
    Vec3 position;
    float ambient[4] = {};
    float diffuse[4] = {};
    float specular[4] = {};
};

// Everything about one pass that is the same for all its draws.
struct SceneView {
    Mat4 view;
    Mat4 proj;
    Vec3 eye;
    std::vector<SceneLight> lights;  // the first 8 are used
    float lightModelAmbient[4] = {};
    uint8_t fog = 0;
    float fogStart = 0, fogEnd = 0;
    float fogColor[4] = {};
    float time = 0;
    float emissionScale = 1;
    float lightScale = 1;
    float specularScale = 1;
    uint8_t hooks = 0;
    uint32_t envMap = 0;
    uint32_t surfaceMap = 0;
    uint32_t topMap = 0;
    float surfaceMapRect[4] = {};
    uint32_t laneTraffic = 0;
    float laneCells[4] = {};
    float trafficRect[4] = {};
    uint32_t footAtlas = 0;
    float footRect[4] = {};
    float night[4] = {};
    float shop = 0;
    uint32_t lampMap = 0;
    float lampMapXf[4] = {};
    float lampHeight[4] = {};
    uint32_t carMap = 0;
    float carMapXf[4] = {};
    float carLight[3] = {};
    uint32_t passengerAtlas = 0;
    uint32_t signAtlas = 0;
    float passengerInfo[4] = {};
    int32_t pass = 0;
    uint32_t shadowMap = 0;
    Mat4 shadowTransform;
    Mat4 shadowWarp;
    float shadowParams[4] = {};
    uint8_t cullFront = 0;
    int32_t cascadeCount = 0;
    Mat4 cascades[2];
    uint8_t sunOn = 0;
    Vec3 sun;
    uint8_t casterMode = 0;
    const ParticleDrawList* particles = nullptr;
};

// An offscreen target; its owner frees it with Renderer3D::destroyTarget.
struct RenderTarget {
    uint32_t framebuffer = 0;
    uint32_t color = 0;
    uint32_t depth = 0;  // renderbuffer, or a texture when depthIsTexture
    int32_t width = 0, height = 0;
    bool depthIsTexture = false;
    uint32_t msaaFramebuffer = 0;
    uint32_t msaaColor = 0;
    uint32_t msaaDepth = 0;
    int32_t samples = 0;
    uint32_t depthTexture = 0;
    uint32_t hookData = 0;
    uint32_t msaaHookData = 0;
};

// Any other value makes an 8-bit target.
enum class TargetFormat : int32_t { Rgba8 = 0, Rgba16F = 1 };

struct ParticleStyle {
    const GpuMaterial* material = nullptr;
    int32_t flags = 0;  // 0x80, 0x100 as in the material flags; 0: plain alpha blending
};

struct ParticleSprite {
    Vec3 position;
    float size = 0;      // half the side of the quad
    float rotation = 0;  // radians about the view axis
    uint32_t color = 0;  // 0xAARRGGBB
    int32_t style = 0;
    Vec3 stretch;        // all zero: camera-facing square
};

// Particles that share a style lie next to each other.
struct ParticleDrawList {
    std::vector<ParticleStyle> styles;
    std::vector<ParticleSprite> particles;
};

} // namespace vesk::render
