// Scene program variants, their build records and the batched preparation of a pass's programs.
#include "engine/scene/shading/programs.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/display.h"
#include "engine/particles/neighbours.h"
#include "engine/scene/shading/combiner.h"
#include "render/shader_hook.h"

#include <algorithm>
#include <set>
#include <vector>

namespace vesk::engine {

using render::GpuMaterial;

namespace {

// Read once and kept, so changing the variable later has no effect. When set, chooseSceneVariant
// picks nothing and materialProgram returns 0 for every material.
bool noCombiner() {
    static const bool set = envVar("VESK_NO_COMBINER") != nullptr;
    return set;
}

bool noShaderBatch() {
    static const bool set = envVar("VESK_NO_SHADER_BATCH") != nullptr;
    return set;
}

// Pass keys are stored signed, so the key is cast before comparing; one with the top bit set is
// held as a negative number. An entry whose program is 0 counts as cached too, which keeps failed
// materials from being tried again for that pass.
bool cachesKey(const GpuMaterial& m, std::uint32_t key) {
    return std::any_of(std::begin(m.programs), std::end(m.programs),
                       [key](const GpuMaterial::Program& p) { return p.pass == static_cast<std::int32_t>(key); });
}

// The program slot of a mode: `program` for 0, else the ray entry.
std::uint32_t builtProgram(const CombinerVariant& v, std::uint32_t mode) {
    return mode > 0 ? v.rayPrograms[mode] : v.program;
}

} // namespace

// Returns the variant and a ray mode from 0 to 3, or a null variant when there is nothing to
// build. A failed plain program marks the whole variant failed, so its ray programs are no longer
// offered either.
std::pair<CombinerVariant*, std::uint32_t> chooseSceneVariant(script::VM& vm, const std::string& shader,
                                                              std::uint32_t matFlags, std::uint32_t passKey,
                                                              std::int32_t meshFlags, std::int32_t surfaceClass) {
    if (noCombiner()) return {nullptr, 0};
    ShaderCombiner* combiner = getCombiner(vm, utf8ToUtf16(shader));
    if (!combiner) return {nullptr, 0};
    // The ray bits choose a program of the variant, not another variant.
    CombinerVariant* variant = combinerVariant(vm, combiner, matFlags, static_cast<std::uint32_t>(meshFlags),
                                               passKey & 0x9FFFFFFFu);
    if (!variant || variant->failed) return {nullptr, 0};
    // Bit 0 stands for ray shadows, which also need the shadow map bit, and bit 1 for reflections;
    // a pass with both gets mode 3, the index into rayPrograms.
    std::uint32_t mode = (passKey & kPassRayShadows) && (passKey & kPassShadowMap) ? 1u : 0u;
    if (passKey & kPassRayReflections) {
        if (variant->fragment.find("textureCube") != std::string::npos) mode |= 2u;
        else if (surfaceClass >= 3 && surfaceClass <= 5 && render::hooksReadEnvMap()) mode |= 2u;
    }
    return {variant, mode};
}

// Program 0 means the build failed. A ray failure rules out just that mode and leaves the plain
// program as the fallback, whereas a plain failure retires the variant. Either flag prevents
// another attempt, so the warning is not repeated.
void recordVariantProgram(CombinerVariant& variant, std::uint32_t rayMode, std::uint32_t program,
                          const std::string& log, const std::string& shader, std::uint32_t matFlags,
                          std::uint32_t passKey) {
    const char* name = shader.empty() ? "default" : shader.c_str();
    if (rayMode > 0 && rayMode < 4) {
        variant.rayPrograms[rayMode] = program;
        if (program) return;
        variant.rayFailed[rayMode] = true;
        logWrite(LogLevel::Warn, formatString("shader variant %s 0x%x/0x%x with rays %u: %s", name, matFlags, passKey,
                                              rayMode, log.c_str()));
        return;
    }
    variant.program = program;
    if (program) return;
    variant.failed = true;
    logWrite(LogLevel::Warn, formatString("shader variant %s 0x%x/0x%x: %s", name, matFlags, passKey, log.c_str()));
}

// Queues all missing programs first, finishes them next, then fills the materials' caches. The
// pending pointers lead into the items' material lists, so those must not change during the call.
void prepareScenePrograms(Display& display, script::VM& vm, const render::DrawItem* first,
                          const render::DrawItem* last, std::uint32_t passKey) {
    // Each material list once, in the order the items first name it.
    std::vector<const std::vector<GpuMaterial>*> lists;
    std::set<const std::vector<GpuMaterial>*> seen;
    for (const render::DrawItem* item = first; item != last; ++item)
        if (item->materials && seen.insert(item->materials).second) lists.push_back(item->materials);

    std::vector<const GpuMaterial*> pending;
    for (const auto* list : lists)
        for (const GpuMaterial& m : *list)
            if (!cachesKey(m, passKey)) pending.push_back(&m);
    if (pending.empty()) return;

    struct Queued {
        CombinerVariant* variant;
        std::uint32_t mode;
        unsigned ticket;
        const GpuMaterial* material;
    };
    std::vector<Queued> queue;
    std::set<std::pair<CombinerVariant*, std::uint32_t>> queuedPairs;
    render::Renderer3D& renderer = display.renderer3d;
    for (const GpuMaterial* m : pending) {
        auto [variant, mode] = chooseSceneVariant(vm, m->shader, m->flags, passKey, m->meshFlags, m->surfaceClass);
        if (!variant) continue;
        // Same fallback as in materialProgram, so the batch builds the program that the last loop
        // will ask for.
        if (mode > 0 && variant->rayFailed[mode]) mode = 0;
        if (builtProgram(*variant, mode)) continue;
        // Without batching nothing is queued, and the last loop builds the programs one at a time
        // through materialProgram.
        if (noShaderBatch()) break;
        // Different materials can reduce to the same variant and mode; one ticket serves them all.
        if (!queuedPairs.insert({variant, mode}).second) continue;
        std::string error;
        const unsigned ticket = renderer.queueProgram(variant->vertex, variant->fragment, &error, true, mode);
        if (!ticket) {
            recordVariantProgram(*variant, mode, 0, error, m->shader, m->flags, passKey);
            continue;
        }
        queue.push_back({variant, mode, ticket, m});
    }
    for (const Queued& q : queue) {
        std::string error;
        const unsigned program = renderer.finishProgram(q.ticket, &error);
        recordVariantProgram(*q.variant, q.mode, program, error, q.material->shader, q.material->flags, passKey);
    }

    // Mostly finds programs built above. If a ray program failed in the batch, its plain one was
    // not queued for that material, and materialProgram builds it here when needed.
    for (const GpuMaterial* m : pending) {
        const std::uint32_t program =
            materialProgram(display, vm, m->shader, m->flags, passKey, m->meshFlags, m->surfaceClass);
        // Shifts entries 0 to 2 up by one, dropping the oldest: a, b, c, d becomes a, a, b, c
        // before slot 0 is overwritten. The ranges overlap, so the copy has to run backwards.
        std::copy_backward(m->programs, m->programs + 3, m->programs + 4);
        m->programs[0] = {static_cast<std::int32_t>(passKey), program};
    }
}

// Tries the ray program first, building it unless that failed before, then falls through to the
// plain one. A result of 0 means neither is available.
std::uint32_t materialProgram(Display& display, script::VM& vm, const std::string& shader, std::uint32_t matFlags,
                              std::uint32_t passKey, std::int32_t meshFlags, std::int32_t surfaceClass) {
    auto [variant, mode] = chooseSceneVariant(vm, shader, matFlags, passKey, meshFlags, surfaceClass);
    if (!variant) return 0;
    render::Renderer3D& renderer = display.renderer3d;
    if (mode > 0) {
        if (variant->rayPrograms[mode]) return variant->rayPrograms[mode];
        if (!variant->rayFailed[mode]) {
            std::string error;
            const unsigned program = renderer.buildProgram(variant->vertex, variant->fragment, &error, true, mode);
            recordVariantProgram(*variant, mode, program, error, shader, matFlags, passKey);
            if (variant->rayPrograms[mode]) return variant->rayPrograms[mode];
        }
    }
    if (variant->program) return variant->program;
    std::string error;
    const unsigned program = renderer.buildProgram(variant->vertex, variant->fragment, &error, true, 0);
    recordVariantProgram(*variant, 0, program, error, shader, matFlags, passKey);
    return variant->program;
}

// Surface class -1 lies outside 3 to 5, so reflections are chosen here only when the fragment text
// itself contains "textureCube".
std::uint32_t combinerProgram(Display& display, script::VM& vm, const std::string& shader, std::uint32_t matFlags,
                              std::uint32_t passKey) {
    return materialProgram(display, vm, shader, matFlags, passKey, 0, -1);
}

} // namespace vesk::engine
