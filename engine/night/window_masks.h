#pragma once
// Night-light masks of map item models: lit windows of buildings, lamp glass, signs and glowing
// props, as mask textures the night shading reads, and the per-building seed of window lighting.
// Mask images are BGRA8 (format 0) with a full mip chain; the texture functions run on the main
// thread and cache every result (0 included) for the life of the process; the make* and find*
// functions are pure and may run on any thread.
#include "render/image.h"
#include "render/math.h"
#include "render/model_files.h"

#include <string>
#include <utility>
#include <vector>

namespace vesk {
class Vfs;
}
namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;

// What one window-mask analysis found. The caller zeroes it and sets keepLarge; the analysis only
// counts up.
struct WindowMaskInfo {
    int windows = 0;   // areas accepted (shops included)
    int rejected = 0;  // areas dropped for their size
    int shop = 0;      // accepted areas below shop height
    int placed = 0;    // accepted areas located on the model through the mesh
    float glass = 0;   // glass threshold used, 0.2 to 0.4
    float litShare = 0;  // share of mask texels painted above half strength
    const char* reason = nullptr;  // why no mask was made; null after success
    bool keepLarge = false;        // keep glass areas of any size
};

// Analyses a specular map (and the illumination map, when given) into a window mask: one byte per
// class (blue, green, red; alpha for shops). `mesh` may be null (then materialIndex is ignored).
// True when `out` was replaced.
bool makeWindowMask(const render::Image& specular, const render::Image* illumination, render::Image& out,
                    WindowMaskInfo* info, const render::MeshData* mesh, int materialIndex);
// Appends the mip chain below the single level of a format-0 mask. Bit k of `flags` set: byte k
// of a texel is reduced by maximum, clear by rounded average.
void buildMaskMips(render::Image& image, int flags);

// Computes the window masks of all listed models (model, model path) on worker threads and caches
// them. `workers` 0: min(hardware threads, 8). Main thread.
void prepareWindowMasks(Display& display, script::VM& vm,
                        const std::vector<std::pair<const render::ObjectData*, std::string>>& models,
                        int workers = 0);
// The window mask texture of a material, 0 when it has none. Main thread.
int buildingWindowMask(Display& display, script::VM& vm, const render::MaterialDef& material,
                       const std::string& modelPath, const render::MeshData* mesh, int materialIndex);

// Lamp heads: just below the downward faces high up in a lamp mesh; empty when it is no lamp shape.
std::vector<render::Vec3> findLampHeads(const render::MeshData& mesh);
bool isLampTemplate(const std::string& name);
// True when a material's name holds "glow" (the model brings its own glowing parts).
bool hasGlowMaterial(const std::vector<render::MaterialDef>& materials);
// The glass of a lamp near its heads, read from the diffuse (and specular) texture. True when at
// least one texel was marked; then `out` was replaced. `count` may be null.
bool makeLampGlassMask(const render::MeshData& mesh, int materialIndex, const std::vector<render::Vec3>& heads,
                       const render::Image& diffuse, const render::Image* specular, render::Image& out, int* count);
// The cached lamp heads of a model (its identity is the key). Main thread.
const std::vector<render::Vec3>& lampHeadsOf(const render::ObjectData& model, const std::string& name);
int lampGlassMask(Display& display, script::VM& vm, const render::ObjectData& model, int materialIndex,
                  const std::string& modelPath);
// The diffuse map (texture 0) of a material with a diffuse map, and its specular map (texture
// 1 + flag bits 10-11) when it has one, read through `vfs`. False when the diffuse map is missing,
// unreadable or no DDS; `withSpecular` tells whether the specular map parsed. Any thread.
bool readMaterialMaps(const Vfs& vfs, const render::MaterialDef& material, render::Image& diffuse,
                      render::Image& specular, bool& withSpecular);

// Seed 1-255 of the window lighting of a building at a cell and height.
int buildingSeed(int x, int height, int y);

bool isSignTemplate(const std::string& name);
// The faces of a material that face the model's dominant direction (either side), W x H.
bool makeSignMask(const render::MeshData& mesh, int materialIndex, int width, int height, render::Image& out,
                  int* count);
int signMask(Display& display, script::VM& vm, const render::ObjectData& model, int materialIndex,
             const std::string& modelPath);
// 5 for clocks, 0 for props that do not glow.
int propGlowKind(const std::string& name);
bool makePropGlowMask(const render::MeshData& mesh, int materialIndex, int kind, const render::Image& diffuse,
                      render::Image& out, int* count);
// Also gives the glow kind through `kind`, set in every case.
int propGlowMask(Display& display, script::VM& vm, const render::ObjectData& model, int materialIndex,
                 const std::string& modelPath, int& kind);

} // namespace vesk::engine
