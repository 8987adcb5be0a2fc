#pragma once
// The scene renderer: uploads meshes, makes render targets, builds the scene programs from the
// game's translated shaders and sets their per-pass uniforms. Every GPU call goes through the
// installed device; main thread only. The display owns one, started once the device exists.
#include "render/math.h"
#include "render/records.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::render {

// Positions in ProgramLocs::locations of the uniforms the renderer sets by table.
namespace loc {
inline constexpr int kModelView = 0, kProjection = 1, kModelViewProjection = 2, kNormalMatrix = 3;
inline constexpr int kMaterialEmission = 4;  // then ambient, diffuse, specular, shininess
inline constexpr int kLightModelAmbient = 9;
inline constexpr int kFogColor = 10, kFogStart = 11, kFogEnd = 12, kFogScale = 13, kFogDensity = 14;
inline constexpr int kLightPosition = 15, kLightAmbient = 23, kLightDiffuse = 31, kLightSpecular = 39;
inline constexpr int kLightConstant = 47, kLightSpotCutoff = 55, kLightSpotCos = 63;
inline constexpr int kProductAmbient = 71, kProductDiffuse = 79, kProductSpecular = 87;
inline constexpr int kTexture = 95, kCustom = 103;
inline constexpr int kMatrix = 111, kEyePos = 112, kTimer = 113, kReflection = 114, kWorldUp = 115;
inline constexpr int kColorize = 116, kViewOrient = 117, kAlphaRef = 118;
inline constexpr int kShadowTransform = 119, kShadowWarp = 120, kShadowParams = 121, kBones = 122;
inline constexpr int kHookOn = 123, kSurfaceClass = 124, kHookInvViewProj = 125, kHookEye = 126, kHookTime = 127;
inline constexpr int kSurfaceMapRect = 128, kHookItem = 129, kTrafficRect = 130, kFootRect = 131;
inline constexpr int kHookNight = 132, kLaneCells = 133;
inline constexpr int kSunPos = 140, kEyePosition = 141, kViewInverse = 142, kProjInverse = 143, kNight = 144;
inline constexpr int kShop = 145, kCabin = 146, kWindowMask = 147, kWindowOn = 148, kLampMap = 149;
inline constexpr int kLampMapXf = 150, kLampHeight = 151, kCarMap = 152, kCarMapXf = 153, kCarLight = 154;
inline constexpr int kPassengerAtlas = 155, kPassengerInfo = 156, kPassengerAnim = 157, kCabinUpper = 158;
inline constexpr int kSignA = 159, kSignB = 162, kSignC = 165, kSignD = 168, kSignT = 171;
inline constexpr int kSignMeta = 174, kSignAtlas = 175;
inline constexpr int kCount = 176;
}  // namespace loc

// The uniform name of each table position ("" for the unused 134 to 139).
const std::string& programLocName(int index);

// Programs linked and seconds spent building them, for the frame statistics.
extern int gProgramsLinked;
extern double gLinkSeconds;
// Raised by natives while a result must not wait for background pipeline builds: draws may
// proceed without their pipelines only while it is 0.
extern int gWaitForPipelines;

// A skinned mesh rebuilt so that every chunk of a part needs at most `maxBones` bone matrices.
struct SkinnedSplit {
    MeshData mesh;                                // parts, vertices and indices of the chunks
    std::vector<float> skin;                      // 8 floats a vertex of `mesh`
    std::vector<std::vector<SkinChunk>> chunks;   // per part of `mesh`
};
// Triangles with an index at or beyond the vertex count are skipped; part ranges are clamped to
// the index list.
SkinnedSplit splitSkinnedMesh(const MeshData& mesh, const SkinLayout& layout);

class Renderer3D {
public:
    struct ProgramLocs {
        int32_t locations[loc::kCount];
        std::map<std::string, int32_t> extra;  // hook uniforms, looked up on first use
        uint64_t setupPass = 0;                // drawList call that last ran setupProgram
    };
    // Uniform locations of the built-in program that draws what has no program of its own.
    struct BuiltinLocs {
        int modelView = -1, proj = -1, normalMatrix = -1, flags = -1, colorize = -1;
        int matAmbient = -1, matDiffuse = -1, matSpecular = -1, matEmission = -1, shininess = -1;
        int lightCount = -1, lightPos = -1, lightAmbient = -1, lightDiffuse = -1, lightSpecular = -1;
        int modelAmbient = -1, fog = -1, fogParams = -1, fogColor = -1, alphaRef = -1;
    };

    Renderer3D();
    ~Renderer3D();
    Renderer3D(const Renderer3D&) = delete;
    Renderer3D& operator=(const Renderer3D&) = delete;

    unsigned builtin = 0;
    BuiltinLocs builtinLocs;
    unsigned quadLayout = 0, quadBuffer = 0;  // full-screen quad, made on first use
    uint64_t drawLists = 0;                   // drawList calls so far
    // Acceleration structures by (vertex layout, material list); 0 when nothing can be traced.
    std::map<std::pair<unsigned, const void*>, unsigned> blasCache;
    unsigned particleLayout = 0, particleVertices = 0, particleIndices = 0;
    size_t particleCapacity = 0;
    std::vector<uint8_t> particleScratch;
    std::vector<Mat4> palette;  // scratch for bone palettes

    // Builds the built-in program; false with the device's log in `error`.
    bool init(std::string* error);

    GpuMesh upload(const MeshData& mesh, const SkinLayout& layout);
    // Frees the mesh's GPU objects and zeroes the record (a second call does nothing).
    void destroy(GpuMesh& mesh);

    bool makeTarget(RenderTarget& t, int width, int height, TargetFormat format, bool depth, bool clampToEdge);
    bool makeDepthTarget(RenderTarget& t, int width, int height);
    bool makeSceneTarget(RenderTarget& t, int width, int height, int samples, bool depthTexture, TargetFormat format,
                         bool hookData);
    void resolve(RenderTarget& t);
    // (x, y) is the target's top-left corner in the window, top-left origin.
    void blitToBack(RenderTarget& t, int x, int y, int width, int height, int windowHeight);
    void blitDepthScaled(RenderTarget& from, RenderTarget& to, int fromWidth, int fromHeight, int toWidth,
                         int toHeight);
    void blitDepth(RenderTarget& from, RenderTarget& to, int width, int height);
    void blitHookData(RenderTarget& from, RenderTarget& to, int width, int height);
    // Adds the mesh drawn with `program` into the target's first `rows` rows (all when out of
    // range), then restores the usual state and the window viewport.
    void splat(RenderTarget& t, unsigned program, const GpuMesh& mesh, int restoreWidth, int restoreHeight, int rows);
    void destroyTarget(RenderTarget& t);

    // The texture's red channel as floats: at once, or through a queued read that `takeRed`
    // collects without waiting (false, `out` untouched, until one has finished).
    void readRed(unsigned texture, int width, int height, std::vector<float>& out);
    void queueRed(unsigned texture, int width, int height);
    bool takeRed(unsigned texture, std::vector<float>& out);

    // Scene programs from the game's GLSL 1.10 texts; 0 with the reason in `error`.
    unsigned buildProgram(const std::string& vertex, const std::string& fragment, std::string* error, bool hooks,
                          unsigned rays);
    unsigned queueProgram(const std::string& vertex, const std::string& fragment, std::string* error, bool hooks,
                          unsigned rays);
    unsigned finishProgram(unsigned queued, std::string* error);
    // Texts that need no translation.
    unsigned linkProgram(const std::string& vertex, const std::string& fragment, std::string* error);
    unsigned queueLink(const std::string& vertex, const std::string& fragment);
    unsigned finishLink(unsigned queued, std::string* error);
    unsigned buildPostHookProgram(const std::string& vertex, std::string* error);

    ProgramLocs& locs(unsigned program);
    void setupProgram(const SceneView& view, unsigned program);
    void hookState(const SceneView& view, unsigned program);
    void postHookState(const SceneView& view, unsigned program);
    void setupFallback(const SceneView& view);

    // Draws the items of one pass: on devices that build pipelines, first a gathering run over
    // the view without particles, then the real draw.
    void draw(const SceneView& view, const std::vector<DrawItem>& items);
    // Sorts the items' parts into the solid, alpha-tested and blended lists and draws them, then
    // the view's particles.
    void drawList(const SceneView& view, const std::vector<DrawItem>& items);
    // One part with the built-in program (current, with the item's matrices set).
    void drawPart(const SceneView& view, const DrawItem& item, const GpuMesh::Part& part);
    // One part with a scene program (current, with the item's matrices set).
    void drawCombined(const SceneView& view, const DrawItem& item, const GpuMesh::Part& part,
                      const GpuMaterial& material, const ProgramLocs& locs, float alphaRef);
    // The list's particles as camera-facing or stretched quads, one draw per run of a style.
    void drawParticles(const SceneView& view, const ParticleDrawList& list);
    // Hands the device the frame's ray-query scene, building each (mesh, material list)'s
    // structure once; false, with nothing done, when the device has no ray queries.
    bool buildRayScene(const std::vector<DrawItem>& items);

    // Starts a pass on `target` (null: the window, with (x, y) from its top-left corner): binds
    // it, sets viewport and scissor, clears depth (and colour 0xRRGGBB when `clearColor`), and
    // sets the scene's depth, culling and blend state. The eighth argument is not used. The
    // cleared alpha is `clearAlpha` (0 to 1): 0 for the passes whose alpha later steps read.
    void begin(const RenderTarget* target, int x, int y, int width, int height, uint32_t clearRgb, bool clearColor,
               int unused, int windowHeight, float clearAlpha = 0.0f);
    // Ends a pass: the window bound with a full (0, 0, width, height) viewport.
    void end(int width, int height);
    // Draws `rect` (x0, y0, x1, y1 in 0..1, y down; null: the whole target) with `program`; each
    // corner of the rectangle carries its row of `corners` (top-left, top-right, bottom-right,
    // bottom-left). Null arrays are not set; `multiply` multiplies onto the target.
    void drawQuad(unsigned program, const unsigned* textures, int textureCount, const float* custom0,
                  const float corners[4][4], const float* rect, const float* custom1, const float* matrix,
                  bool multiply, const float* custom2);

private:
    int extraLocation(unsigned program, const std::string& name);

    std::vector<std::unique_ptr<ProgramLocs>> locsByHandle_;  // handles up to 0xFFFF
    std::map<unsigned, std::unique_ptr<ProgramLocs>> locsLarge_;
};

} // namespace vesk::render
