// Scene programs: building them from the game's translated texts, their tables of uniform
// locations and the uniforms set once per pass.
#include "core/env_var.h"
#include "render/glsl_translate.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "render/shader_hook.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace vesk::render {

int gProgramsLinked = 0;
double gLinkSeconds = 0.0;

namespace {

// Every program linked through queueLink gets these attribute indices, so one vertex layout fits
// them all. The order has a jump: the colour sits at 5, which puts texture coordinate sets 3 and 4
// at 6 and 7.
const gpu::AttributeBindings kSceneInputs = {
    {0, "vesk_Vertex"},         {1, "vesk_Normal"}, {2, "vesk_MultiTexCoord0"}, {3, "vesk_MultiTexCoord1"},
    {4, "vesk_MultiTexCoord2"}, {5, "vesk_Color"},  {6, "vesk_MultiTexCoord3"}, {7, "vesk_MultiTexCoord4"},
};

struct FixedSampler {
    const char* name;
    int unit;
};
// Units above the eight that setupProgram gives to texture0 to texture7. They must match the units
// hookState binds; finishLink writes them into a program once, because sampler values stay with
// the program.
const FixedSampler kFixedSamplers[] = {
    {"vesk_EnvMap", 8}, {"vesk_SurfaceMap", 9}, {"vesk_LaneTraffic", 10}, {"vesk_TopMap", 11}, {"vesk_FootAtlas", 12},
};

// Builds the table in the order of the constants in namespace loc; the two must change together,
// or a value goes to the wrong uniform.
std::vector<std::string> makeLocNames() {
    std::vector<std::string> n(loc::kCount);
    n[0] = "vesk_ModelViewMatrix";
    n[1] = "vesk_ProjectionMatrix";
    n[2] = "vesk_ModelViewProjectionMatrix";
    n[3] = "vesk_NormalMatrix";
    const char* material[] = {"emission", "ambient", "diffuse", "specular", "shininess"};
    for (int i = 0; i < 5; ++i) n[static_cast<size_t>(4 + i)] = std::string("vesk_FrontMaterial.") + material[i];
    n[9] = "vesk_LightModel.ambient";
    const char* fog[] = {"color", "start", "end", "scale", "density"};
    for (int i = 0; i < 5; ++i) n[static_cast<size_t>(10 + i)] = std::string("vesk_Fog.") + fog[i];
    const char* light[] = {"position", "ambient", "diffuse", "specular", "constantAttenuation", "spotCutoff",
                           "spotCosCutoff"};
    const char* product[] = {"ambient", "diffuse", "specular"};
    for (int i = 0; i < 8; ++i) {
        const std::string index = std::to_string(i);
        // Each light member has eight slots in a row, one per light. Diffuse is member 2, so light
        // 3 has it at 15 + 16 + 3 = 34, which is kLightDiffuse + 3.
        for (int m = 0; m < 7; ++m)
            n[static_cast<size_t>(15 + 8 * m + i)] = "vesk_LightSource[" + index + "]." + light[m];
        for (int m = 0; m < 3; ++m)
            n[static_cast<size_t>(71 + 8 * m + i)] = "vesk_FrontLightProduct[" + index + "]." + product[m];
        n[static_cast<size_t>(95 + i)] = "texture" + index;
        n[static_cast<size_t>(103 + i)] = "custom" + index;
    }
    const char* tail[] = {"matrix", "eyepos", "timer", "reflection", "worldup", "colorize", "vieworient",
                          "vesk_AlphaRef", "shadowTransform", "shadowWarp", "shadowParams", "bones", "vesk_HookOn",
                          "vesk_SurfaceClass", "vesk_HookInvViewProj", "vesk_HookEye", "vesk_HookTime",
                          "vesk_SurfaceMapRect", "vesk_HookItem", "vesk_TrafficRect", "vesk_FootRect", "vesk_HookNight",
                          "vesk_LaneCells"};
    // Fills 111 to 133. The next block starts at 140, so the names between stay empty and locs()
    // gives them -1.
    for (size_t i = 0; i < std::size(tail); ++i) n[111 + i] = tail[i];
    const char* night[] = {"vesk_SunPos", "vesk_EyePos", "vesk_ViewInverse", "vesk_ProjInverse", "vesk_Night",
                           "vesk_Shop", "vesk_Cabin", "vesk_WindowMask", "vesk_WindowOn", "vesk_LampMap",
                           "vesk_LampMapXf", "vesk_LampHeight", "vesk_CarMap", "vesk_CarMapXf", "vesk_CarLight",
                           "vesk_PassengerAtlas", "vesk_PassengerInfo", "vesk_PassengerAnim", "vesk_CabinUpper"};
    for (size_t i = 0; i < std::size(night); ++i) n[140 + i] = night[i];
    const char* sign = "ABCDT";
    // Three names per letter: C with i = 1 lands at 159 + 6 + 1 = 166, which is kSignC + 1, as
    // "vesk_SignC1".
    for (int s = 0; s < 5; ++s)
        for (int i = 0; i < 3; ++i)
            n[static_cast<size_t>(159 + 3 * s + i)] = std::string("vesk_Sign") + sign[s] + std::to_string(i);
    n[174] = "vesk_SignMeta";
    n[175] = "vesk_SignAtlas";
    return n;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void setUnsupported(std::string* error, const std::string& name) {
    if (error) *error = "unsupported built-in " + name;
}

// The environment is read on the first call only. An unset variable or text that does not start
// with a number gives 0.
int debugShade() {
    static const int value = [] {
        const char* v = envVar("VESK_DEBUG_SHADE");
        return v ? std::atoi(v) : 0;
    }();
    return value;
}

// The first answer is kept for the whole run, so hooks for shadow passes have to be registered
// before the first such pass asks.
bool shadowHooksOnce() {
    static const bool any = shadowHooksRegistered();
    return any;
}

// The fog uniforms; `scaled` says whether the scale may be non-zero.
void setFog(gpu::Device* d, const Renderer3D::ProgramLocs& l, const SceneView& view, bool scaled) {
    const int32_t* at = l.locations;
    d->uniform4fv(at[loc::kFogColor], 1, view.fogColor);
    // Without fog both distances move out to 1e30, beyond anything in the scene.
    const float start = view.fog ? view.fogStart : 1e30f, end = view.fog ? view.fogEnd : 1e30f;
    d->uniform1f(at[loc::kFogStart], start);
    d->uniform1f(at[loc::kFogEnd], end);
    // The comparison also keeps an empty or reversed range from dividing by zero or turning
    // negative; the scale is then 0. A range of 100 to 300 gives 1 / 200 = 0.005.
    d->uniform1f(at[loc::kFogScale], scaled && view.fogStart < view.fogEnd ? 1.0f / (view.fogEnd - view.fogStart) : 0.0f);
    d->uniform1f(at[loc::kFogDensity], 1.0f);
}

} // namespace

// Both statics live until exit, so the returned reference stays valid, also the empty string given
// for an index out of range.
const std::string& programLocName(int index) {
    static const std::vector<std::string> names = makeLocNames();
    static const std::string none;
    return index >= 0 && index < loc::kCount ? names[static_cast<size_t>(index)] : none;
}

unsigned Renderer3D::queueLink(const std::string& vertex, const std::string& fragment) {
    return gpu::dev()->queueProgram(vertex, fragment, kSceneInputs);
}

// Waits for a queued link and then sets the fixed sampler units. A failed link returns 0 before
// any program is made current.
unsigned Renderer3D::finishLink(unsigned queued, std::string* error) {
    gpu::Device* d = gpu::dev();
    const unsigned program = d->finishProgram(queued, error);
    if (program == 0) return 0;
    if (d->uniformLocation(program, "vesk_EnvMap") < 0 && d->uniformLocation(program, "vesk_SurfaceMap") < 0)
        return program;
    // uniform1i writes to the current program, so this one is made current for the loop and the
    // caller's program is put back afterwards.
    const unsigned previous = d->currentProgram();
    d->useProgram(program);
    for (const FixedSampler& s : kFixedSamplers) {
        const int at = d->uniformLocation(program, s.name);
        if (at >= 0) d->uniform1i(at, s.unit);
    }
    d->useProgram(previous);
    return program;
}

// Translates both stages, then queues and finishes the link in one go. An empty translation means
// failure, with the offending built-in left in `name`. Only the fragment stage receives `rays`;
// the vertex stage gets 0.
unsigned Renderer3D::buildProgram(const std::string& vertex, const std::string& fragment, std::string* error,
                                  bool hooks, unsigned rays) {
    std::string name;
    const std::string v = translateGlsl110(vertex, false, &name, hooks, 0);
    if (v.empty()) return setUnsupported(error, name), 0;
    const std::string f = translateGlsl110(fragment, true, &name, hooks, rays);
    if (f.empty()) return setUnsupported(error, name), 0;
    // The clock starts after translation here, while queueProgram counts its translation as well.
    const auto start = std::chrono::steady_clock::now();
    const unsigned program = finishLink(queueLink(v, f), error);
    ++gProgramsLinked;
    gLinkSeconds += secondsSince(start);
    return program;
}

// First half of buildProgram: the handle it returns goes to finishProgram, which collects the
// link. Only that second half raises gProgramsLinked, so a queued program is counted once, while
// both halves add their time. 0 means a text could not be translated and nothing was queued.
unsigned Renderer3D::queueProgram(const std::string& vertex, const std::string& fragment, std::string* error,
                                  bool hooks, unsigned rays) {
    const auto start = std::chrono::steady_clock::now();
    std::string name;
    const std::string v = translateGlsl110(vertex, false, &name, hooks, 0);
    if (v.empty()) return setUnsupported(error, name), 0;
    const std::string f = translateGlsl110(fragment, true, &name, hooks, rays);
    if (f.empty()) return setUnsupported(error, name), 0;
    const unsigned queued = queueLink(v, f);
    gLinkSeconds += secondsSince(start);
    return queued;
}

unsigned Renderer3D::finishProgram(unsigned queued, std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    const unsigned program = finishLink(queued, error);
    ++gProgramsLinked;
    gLinkSeconds += secondsSince(start);
    return program;
}

unsigned Renderer3D::linkProgram(const std::string& vertex, const std::string& fragment, std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    const unsigned program = finishLink(queueLink(vertex, fragment), error);
    ++gProgramsLinked;
    gLinkSeconds += secondsSince(start);
    return program;
}

// Only the vertex text is translated, with hooks off. The fragment text is generated from the
// hooks registered at this moment and goes to the link as it is.
unsigned Renderer3D::buildPostHookProgram(const std::string& vertex, std::string* error) {
    std::string name;
    const std::string v = translateGlsl110(vertex, false, &name, false, 0);
    if (v.empty()) return setUnsupported(error, name), 0;
    return linkProgram(v, postHookFragment(), error);
}

// Returns the program's location table, filled on first request. Small handles index a vector
// directly, larger ones go through a map. The tables are held by pointer, so a reference returned
// earlier survives when the vector grows.
Renderer3D::ProgramLocs& Renderer3D::locs(unsigned program) {
    std::unique_ptr<ProgramLocs>* slot;
    if (program <= 0xFFFF) {
        if (locsByHandle_.size() <= program) locsByHandle_.resize(static_cast<size_t>(program) + 1);
        slot = &locsByHandle_[program];
    } else {
        slot = &locsLarge_[program];
    }
    if (*slot) return **slot;
    *slot = std::make_unique<ProgramLocs>();
    ProgramLocs& l = **slot;
    gpu::Device* d = gpu::dev();
    // Either name marks a program that carries hook code. Others skip the ten lookups from
    // kSurfaceClass to kLaneCells and get -1 there.
    const bool hookNames =
        d->uniformLocation(program, "vesk_HookOn") >= 0 || d->uniformLocation(program, "vesk_PostInvViewProj") >= 0;
    for (int i = 0; i < loc::kCount; ++i) {
        const std::string& name = programLocName(i);
        const bool hookOnly = i >= loc::kSurfaceClass && i <= loc::kLaneCells;
        // -1 marks a uniform the program does not have. The setters below are mostly called
        // without checking for it.
        l.locations[i] = name.empty() || (hookOnly && !hookNames) ? -1 : d->uniformLocation(program, name.c_str());
    }
    return l;
}

// A miss is stored as -1 too, so the device is asked about a name only once per program.
int Renderer3D::extraLocation(unsigned program, const std::string& name) {
    ProgramLocs& l = locs(program);
    auto it = l.extra.find(name);
    if (it != l.extra.end()) return it->second;
    const int at = gpu::dev()->uniformLocation(program, name.c_str());
    l.extra.emplace(name, at);
    return at;
}

// Sets what stays the same for a whole pass. The program must already be current, because the
// setters take a location and no program.
void Renderer3D::setupProgram(const SceneView& view, unsigned program) {
    gpu::Device* d = gpu::dev();
    ProgramLocs& l = locs(program);
    const int32_t* at = l.locations;
    d->uniformMatrix4fv(at[loc::kProjection], 1, view.proj.m);
    d->uniform4fv(at[loc::kLightModelAmbient], 1, view.lightModelAmbient);
    for (int i = 0; i < 8; ++i) d->uniform1i(at[loc::kTexture + i], i);

    // The table has eight slots per light member, so further lights are dropped.
    const int lights = static_cast<int>(std::min<size_t>(view.lights.size(), 8));
    for (int i = 0; i < lights; ++i) {
        const SceneLight& light = view.lights[static_cast<size_t>(i)];
        const Mat4& v = view.view;
        const Vec3& p = light.position;
        float eye[3];
        // Light positions go over in eye space, as GLSL 1.10 defines them. With a view that only
        // shifts by (0, 0, -10), a light at (1, 2, 3) becomes (1, 2, -7); the w of 1 makes it a
        // positional light.
        for (int r = 0; r < 3; ++r) eye[r] = v.at(r, 0) * p.x + v.at(r, 1) * p.y + v.at(r, 2) * p.z + v.at(r, 3);
        d->uniform4f(at[loc::kLightPosition + i], eye[0], eye[1], eye[2], 1.0f);
        d->uniform4fv(at[loc::kLightAmbient + i], 1, light.ambient);
        d->uniform4fv(at[loc::kLightDiffuse + i], 1, light.diffuse);
        d->uniform4fv(at[loc::kLightSpecular + i], 1, light.specular);
        d->uniform1f(at[loc::kLightConstant + i], 1.0f);
        // A cutoff of 180 degrees, with its cosine of -1, is the fixed-function value for a light
        // that shines in all directions.
        d->uniform1f(at[loc::kLightSpotCutoff + i], 180.0f);
        d->uniform1f(at[loc::kLightSpotCos + i], -1.0f);
    }
    setFog(d, l, view, view.fog != 0);

    d->uniform3f(at[loc::kEyePos], view.eye.x, view.eye.y, view.eye.z);
    d->uniform1f(at[loc::kTimer], view.time);
    // The rotation part of the view matrix: the fourth element of each column and the translation
    // column are left out.
    const float orient[9] = {view.view.m[0], view.view.m[1], view.view.m[2], view.view.m[4],  view.view.m[5],
                             view.view.m[6], view.view.m[8], view.view.m[9], view.view.m[10]};
    d->uniformMatrix3fv(at[loc::kViewOrient], 1, orient);
    // The second column of the view matrix is the world's y axis as seen in view space.
    d->uniform3f(at[loc::kWorldUp], view.view.m[4], view.view.m[5], view.view.m[6]);
    d->uniformMatrix4fv(at[loc::kShadowTransform], 1, view.shadowTransform.m);
    d->uniformMatrix4fv(at[loc::kShadowWarp], 1, view.shadowWarp.m);
    d->uniform4fv(at[loc::kShadowParams], 1, view.shadowParams);

    const Mat4 inverse = rigidInverse(view.view);
    d->uniformMatrix4fv(at[loc::kViewInverse], 1, inverse.m);
    // Enough to undo a perspective projection: x = -z * (ndc.x + m[8]) / m[0], and likewise for y
    // with m[9] and m[5]. With m[0] = 2, m[8] = 0, ndc.x = 0.5 and z = -10, x is 2.5.
    d->uniform4f(at[loc::kProjInverse], 1.0f / view.proj.m[0], 1.0f / view.proj.m[5], view.proj.m[8], view.proj.m[9]);
    d->uniform4fv(at[loc::kNight], 1, view.night);
    d->uniform4f(at[loc::kSunPos], view.sun.x, view.sun.y, view.sun.z, view.sunOn ? 1.0f : 0.0f);
    if (at[loc::kEyePosition] != -1) d->uniform4f(at[loc::kEyePosition], view.eye.x, view.eye.y, view.eye.z, 1.0f);
    d->uniform1f(at[loc::kShop], view.shop);

    // These samplers all share unit 6 with texture6, so those of one sampler type read whatever
    // texture is bound there for the draw.
    d->uniform1i(at[loc::kWindowMask], 6);
    d->uniform1i(at[loc::kLampMap], 6);
    d->uniform4fv(at[loc::kLampMapXf], 1, view.lampMapXf);
    d->uniform4fv(at[loc::kLampHeight], 1, view.lampHeight);
    d->uniform1i(at[loc::kCarMap], 6);
    d->uniform1i(at[loc::kPassengerAtlas], 6);
    d->uniform1i(at[loc::kSignAtlas], 6);
    d->uniform4f(at[loc::kPassengerAnim], view.time, 0, 0, 0);
    d->uniform4fv(at[loc::kCarMapXf], 1, view.carMapXf);
    // The third value is forced to 0 while there is no car map.
    d->uniform4f(at[loc::kCarLight], view.carLight[0], view.carLight[1], view.carMap ? view.carLight[2] : 0.0f, 0.0f);

    if (at[loc::kHookOn] != -1) {
        bool on = (view.hooks & 1) != 0;
        const bool caster = (view.pass & (4 | 8)) != 0;
        // Of the two caster bits, only 4 lets hooks run, and only if some surface hook asked for
        // shadow passes. With hooks = 1, pass 8 gives 0, pass 4 gives 2 when such a hook exists,
        // and a pass with neither bit gives 1.
        if (caster) on = on && (view.pass & 4) != 0 && shadowHooksOnce();
        d->uniform1f(at[loc::kHookOn], on ? (caster ? 2.0f : 1.0f) : 0.0f);
        if (on) hookState(view, program);
    }
}

// Sets the hook inputs and binds their textures; the program must be current. setupProgram calls
// it only when hooks are on, and postHookState calls it for the post pass.
void Renderer3D::hookState(const SceneView& view, unsigned program) {
    gpu::Device* d = gpu::dev();
    const int32_t* at = locs(program).locations;
    Mat4 viewProj, inverse;
    matMul(viewProj, view.proj, view.view);
    // The product contains the projection, so the rigid inverse used for the view alone would not
    // do.
    inverseGeneral(inverse, viewProj);
    d->uniformMatrix4fv(at[loc::kHookInvViewProj], 1, inverse.m);
    d->uniform3f(at[loc::kHookEye], view.eye.x, view.eye.y, view.eye.z);
    d->uniform1f(at[loc::kHookTime], view.time);
    d->uniform1f(at[loc::kHookNight], view.night[3]);
    for (const auto& [name, value] : shaderHookUniforms()) {
        const int where = extraLocation(program, name);
        if (where != -1) d->uniform4f(where, value[0], value[1], value[2], value[3]);
    }
    d->uniform4fv(at[loc::kSurfaceMapRect], 1, view.surfaceMapRect);
    // Units 8 to 12 here pair with kFixedSamplers.
    d->bindTexture(8, view.envMap, true);
    d->bindTexture(9, view.surfaceMap, false);
    d->uniform4fv(at[loc::kTrafficRect], 1, view.trafficRect);
    d->uniform4fv(at[loc::kLaneCells], 1, view.laneCells);
    d->bindTexture(10, view.laneTraffic, false);
    d->bindTexture(11, view.topMap, false);
    d->uniform4fv(at[loc::kFootRect], 1, view.footRect);
    d->bindTexture(12, view.footAtlas, false);
    for (const HookTexture& t : shaderHookTextures()) {
        const int where = extraLocation(program, t.sampler);
        // A program without the sampler leaves that texture unit as it was.
        if (where == -1) continue;
        d->uniform1i(where, t.unit);
        d->bindTexture(t.unit, t.texture, false);
    }
}

// Makes the program current first, since hookState and the setters write to the current one, and
// leaves it current for the caller's draw.
void Renderer3D::postHookState(const SceneView& view, unsigned program) {
    gpu::Device* d = gpu::dev();
    d->useProgram(program);
    hookState(view, program);
    Mat4 viewProj, inverse;
    matMul(viewProj, view.proj, view.view);
    inverseGeneral(inverse, viewProj);
    d->uniformMatrix4fv(extraLocation(program, "vesk_PostInvViewProj"), 1, inverse.m);
    d->uniformMatrix4fv(extraLocation(program, "vesk_PostViewProj"), 1, viewProj.m);
    // Here only fog mode 1 gets a scale, while setupProgram accepts any non-zero mode. In mode 2
    // the start and end are still sent, but the scale is 0.
    setFog(d, locs(program), view, view.fog == 1);
}

// The counterpart of setupProgram for the built-in program, which must be current. Lights go over
// as whole arrays with a count instead of one uniform per member.
void Renderer3D::setupFallback(const SceneView& view) {
    gpu::Device* d = gpu::dev();
    const BuiltinLocs& b = builtinLocs;
    d->uniformMatrix4fv(b.proj, 1, view.proj.m);
    const int lights = static_cast<int>(std::min<size_t>(view.lights.size(), 8));
    d->uniform1i(b.lightCount, lights);
    if (lights > 0) {
        // Sized for eight lights, at three floats per position and four per colour, so the limit
        // above also keeps the loop inside the arrays.
        float pos[24], ambient[32], diffuse[32], specular[32];
        for (int i = 0; i < lights; ++i) {
            const SceneLight& light = view.lights[static_cast<size_t>(i)];
            const Mat4& v = view.view;
            for (int r = 0; r < 3; ++r)
                pos[3 * i + r] = v.at(r, 0) * light.position.x + v.at(r, 1) * light.position.y +
                                 v.at(r, 2) * light.position.z + v.at(r, 3);
            std::copy(light.ambient, light.ambient + 4, ambient + 4 * i);
            std::copy(light.diffuse, light.diffuse + 4, diffuse + 4 * i);
            std::copy(light.specular, light.specular + 4, specular + 4 * i);
        }
        d->uniform3fv(b.lightPos, lights, pos);
        d->uniform4fv(b.lightAmbient, lights, ambient);
        d->uniform4fv(b.lightDiffuse, lights, diffuse);
        d->uniform4fv(b.lightSpecular, lights, specular);
    }
    d->uniform4fv(b.modelAmbient, 1, view.lightModelAmbient);
    d->uniform1i(b.fog, view.fog);
    d->uniform4f(b.fogParams, view.fogStart, view.fogStart < view.fogEnd ? 1.0f / (view.fogEnd - view.fogStart) : 0.0f,
                 0, 0);
    // The rotation transposed, which is its inverse, so it turns view directions into world ones;
    // setupProgram sends the untransposed form as kViewOrient.
    const float toWorld[9] = {view.view.m[0], view.view.m[4], view.view.m[8], view.view.m[1], view.view.m[5],
                              view.view.m[9], view.view.m[2], view.view.m[6], view.view.m[10]};
    d->uniformMatrix3fv(d->uniformLocation(builtin, "uViewToWorld"), 1, toWorld);
    d->uniform4fv(b.fogColor, 1, view.fogColor);
    d->uniform1f(b.alphaRef, 0.2f);
    d->uniform1i(d->uniformLocation(builtin, "uDebug"), debugShade());
}

} // namespace vesk::render
