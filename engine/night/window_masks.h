#pragma once
// Night-light masks of map item models: lit windows of buildings, lamp glass, signs and glowing
// props, as mask textures the night shading reads, and the per-building seed of window lighting.
// Not built yet: every mask is 0 (none) and the seed 0.
#include "render/model_files.h"

#include <string>
#include <utility>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;

// Seed 1-255 of the window lighting of a building at a cell and height.
int buildingSeed(int x, int height, int y);
// Computes the window masks of all listed models (model, model path) at once and caches them.
void prepareWindowMasks(Display& display, script::VM& vm,
                        const std::vector<std::pair<const render::ObjectData*, std::string>>& models);
// The window mask texture of a material, 0 when it has no windows.
int buildingWindowMask(Display& display, script::VM& vm, const render::MaterialDef& material,
                       const std::string& modelPath, const render::MeshData* mesh, int materialIndex);
int lampGlassMask(Display& display, script::VM& vm, const render::ObjectData& model, int materialIndex,
                  const std::string& modelPath);
int signMask(Display& display, script::VM& vm, const render::ObjectData& model, int materialIndex,
             const std::string& modelPath);
// Also gives the glow kind through `kind`.
int propGlowMask(Display& display, script::VM& vm, const render::ObjectData& model, int materialIndex,
                 const std::string& modelPath, int& kind);

} // namespace vesk::engine
