#pragma once
// The game's shader combiners: ".shader" script files run under "gsShaderCombiner_OGL" objects,
// and the program variants they expand into GLSL text from template components. Combiners,
// variants and components are made on first request and kept as long as the VM that ran them
// (one set of tables per VM, dropped with it). Main thread only.
#include "script/value.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace vesk::script {
class VM;
class Object;
class Code;
}

namespace vesk::engine {

// The material, mesh and environment words of a variant, compared in that order as unsigned.
using CombinerKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// One program variant of a combiner.
struct CombinerVariant {
    std::string vertex;    // the game's GLSL dialect (UTF-8)
    std::string fragment;
    std::uint32_t attributes = 0;
    std::uint32_t textures = 0;
    std::uint32_t parameters = 0;
    std::uint32_t program = 0;          // device program without ray tracing; 0 while not built
    std::uint32_t rayPrograms[4] = {};  // by ray mode 1 to 3 (0 is `program`)
    bool rayFailed[4] = {};
    bool failed = false;                // a stage did not expand: never built
};

// One loaded shader file.
struct ShaderCombiner {
    std::u16string path;                  // the requested path without its leading slashes
    script::Ref<script::Object> object;   // null: the file did not load
    ShaderCombiner* base = nullptr;       // owned by the same cache
    std::map<CombinerKey, CombinerVariant> variants;  // grows, never shrinks
    std::uint32_t matMask = 0;
    std::uint32_t meshMask = 0;
    std::uint32_t envMask = 0;
};

// One template component, cached per resolved path (failures too).
struct ShaderComponent {
    bool found = false;
    script::Ref<script::Code> code;  // null: not found, or its template did not compile
};

// What one stage expansion has written so far; "output" and "output_once" append to the current one.
struct StageOutput {
    std::u16string text;
    std::set<std::u16string> once;
};

// The default shader of materials that name none.
inline constexpr char16_t kDefaultShader[] = u"shaders/default/default.shader";
// The script name under which component templates compile and run.
inline constexpr char16_t kTemplateScriptName[] = u"memory/vesk/shader-template.script";

// The combiner of a shader file, loaded on first request; null when it cannot be loaded (then
// and for every later request of the same path, which logs nothing more).
ShaderCombiner* getCombiner(script::VM& vm, const std::u16string& path);

// The variant of the flag words after reducing them by the combiner's masks; made (and cached,
// failed or not) on first request. Never null for a non-null combiner; null for a null one.
CombinerVariant* combinerVariant(script::VM& vm, ShaderCombiner* combiner, std::uint32_t matFlags,
                                 std::uint32_t meshFlags, std::uint32_t envFlags);

// Expands one stage: `component` is a name or a non-empty map of names, run in key order into
// one shared output. False (with a warning for a missing or broken component) when any fails.
bool expandStage(script::VM& vm, ShaderCombiner* combiner, const script::Value& component, std::uint32_t matFlags,
                 std::uint32_t meshFlags, std::uint32_t envFlags, std::string& out);

// The cache entry of a resolved component path: read, patched, converted and compiled once.
const ShaderComponent& loadComponent(script::VM& vm, const std::u16string& path);

// The combiner whose script object is `object`, or null.
ShaderCombiner* combinerOfObject(script::VM& vm, const script::Object* object);
// The stage output that "output" and "output_once" write to, or null outside an expansion.
StageOutput* currentStageOutput(script::VM& vm);

// Template text (GLSL with "#" directive lines, "#once#" lines and "$name" values) as script
// source of "this.output(...)" calls. Never fails.
std::u16string templateToScript(std::u16string_view text);

// Applies the engine's textual patches to the component at `path` (matched by its ending); a
// rule whose anchor is missing logs its warning and leaves the text as it was.
std::u16string patchComponent(const std::u16string& path, std::u16string text);

// The night-light template blocks inserted into the default shaders' components.
const std::u16string& litWindowBlock();
const std::u16string& signBlock();
const std::u16string& lampBlock();

} // namespace vesk::engine
