#pragma once
// The GPU programs of scene materials: which combiner variant and ray mode a material takes in a
// pass, recording build results into the variant, preparing every program a draw list needs in
// one batch before the first draw, and the per-material cache of four pass keys. Main thread only.
#include "render/records.h"

#include <cstdint>
#include <string>
#include <utility>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
struct CombinerVariant;

// Bits of a pass key read here; the others are the combiner's environment flags.
inline constexpr std::uint32_t kPassShadowMap = 0x2;
inline constexpr std::uint32_t kPassRayReflections = 0x20000000;
inline constexpr std::uint32_t kPassRayShadows = 0x40000000;

// The variant a material is drawn with in a pass and its ray mode (1 ray-traced shadows, 2
// reflections, 3 both); a null variant when the material has none usable (no combiner, a failed
// variant, VESK_NO_COMBINER set).
std::pair<CombinerVariant*, std::uint32_t> chooseSceneVariant(script::VM& vm, const std::string& shader,
                                                              std::uint32_t matFlags, std::uint32_t passKey,
                                                              std::int32_t meshFlags, std::int32_t surfaceClass);

// Stores a build result in the variant's slot of `rayMode`; program 0 marks the slot failed and
// logs one warning with `log` (the variant then is never offered again for mode 0).
void recordVariantProgram(CombinerVariant& variant, std::uint32_t rayMode, std::uint32_t program,
                          const std::string& log, const std::string& shader, std::uint32_t matFlags,
                          std::uint32_t passKey);

// Makes sure every material of the items [first, last) has its program for `passKey` cached:
// queues the missing builds together, finishes them in order, then fills the caches.
void prepareScenePrograms(Display& display, script::VM& vm, const render::DrawItem* first,
                          const render::DrawItem* last, std::uint32_t passKey);

// The program of a material in a pass, built now when missing; 0 when none can be had.
std::uint32_t materialProgram(Display& display, script::VM& vm, const std::string& shader, std::uint32_t matFlags,
                              std::uint32_t passKey, std::int32_t meshFlags, std::int32_t surfaceClass);
// materialProgram for a material outside the mesh passes (no mesh flags, no surface class).
std::uint32_t combinerProgram(Display& display, script::VM& vm, const std::string& shader, std::uint32_t matFlags,
                              std::uint32_t passKey);

} // namespace vesk::engine
