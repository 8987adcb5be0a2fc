/*
 * Rewrites old GLSL word by word and wraps the result in a new program text. The source first has
 * its cube lookups swapped when ray reflections are wanted, then loses its #version line, then
 * passes through a scanner that renames built-ins from the tables and gives up at the first one it
 * can't replace. The output is put together in a fixed order: version, extensions, shared
 * declarations, stage inputs and outputs, ray code, the renamed body, and last a new main that
 * calls the old one. That order matters because GLSL needs names declared before they are used.
 * The environment switches are read once and kept in function statics.
 */
#include "render/glsl_translate.h"

#include "core/env_var.h"

#include <cstring>

namespace vesk::render {

namespace {

// One whole-word replacement. With `callOnly` the word must be followed by an opening bracket, so
// a variable that happens to be called "smoothstep" keeps its name.
struct Rename {
    const char* from;
    const char* to;
    bool callOnly;
};

// Searched first, for both stages.
const Rename kCommon[] = {
    {"texture2D", "texture", true},
    {"textureCube", "texture", true},
    {"shadow2D", "vesk_shadow2D", true},
    {"smoothstep", "vesk_smoothstep", true},
    {"gl_ModelViewProjectionMatrix", "vesk_ModelViewProjectionMatrix", false},
    {"gl_ModelViewMatrix", "vesk_ModelViewMatrix", false},
    {"gl_ProjectionMatrix", "vesk_ProjectionMatrix", false},
    {"gl_NormalMatrix", "vesk_NormalMatrix", false},
    {"gl_FrontMaterial", "vesk_FrontMaterial", false},
    {"gl_LightSource", "vesk_LightSource", false},
    {"gl_FrontLightProduct", "vesk_FrontLightProduct", false},
    {"gl_LightModel", "vesk_LightModel", false},
    {"gl_Fog", "vesk_Fog", false},
};

// The same word can differ by stage: "varying" is an output here and an input in the fragment
// table, and "gl_Color" is the vertex attribute here but the interpolated front colour there.
const Rename kVertex[] = {
    {"attribute", "in", false},
    {"varying", "out", false},
    {"gl_Vertex", "vesk_Vertex", false},
    {"gl_Normal", "vesk_Normal", false},
    {"gl_Color", "vesk_Color", false},
    {"gl_FrontColor", "vesk_FrontColor", false},
    {"gl_MultiTexCoord0", "vesk_MultiTexCoord0", false},
    {"gl_MultiTexCoord1", "vesk_MultiTexCoord1", false},
    {"gl_MultiTexCoord2", "vesk_MultiTexCoord2", false},
    {"gl_MultiTexCoord3", "vesk_MultiTexCoord3", false},
    {"gl_MultiTexCoord4", "vesk_MultiTexCoord4", false},
    {"gl_MultiTexCoord5", "vesk_MultiTexCoord5", false},
    {"gl_MultiTexCoord6", "vesk_MultiTexCoord6", false},
    {"gl_MultiTexCoord7", "vesk_MultiTexCoord7", false},
};

const Rename kFragment[] = {
    {"varying", "in", false},
    {"gl_Color", "vesk_FrontColor", false},
    {"gl_FragColor", "vesk_FragColor", false},
};

// Built-ins that GLSL 3.30 core still has; they pass through under their own names.
const char* const kAllowed[] = {"gl_Position", "gl_FragCoord", "gl_FragDepth", "gl_PointSize", "gl_FrontFacing"};

bool isWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isWordStart(c) || isDigit(c); }

// Returns null when no table has the word, which leaves it unchanged. Whole words are compared, so
// "gl_ModelViewMatrixInverse" doesn't match "gl_ModelViewMatrix" and is turned down later by the
// built-in check.
const char* renamed(const std::string& word, bool call, bool fragment) {
    for (const Rename& r : kCommon)
        if (word == r.from && (!r.callOnly || call)) return r.to;
    if (fragment) {
        for (const Rename& r : kFragment)
            if (word == r.from && (!r.callOnly || call)) return r.to;
    } else {
        for (const Rename& r : kVertex)
            if (word == r.from && (!r.callOnly || call)) return r.to;
    }
    return nullptr;
}

bool allowedBuiltIn(const std::string& word) {
    for (const char* a : kAllowed)
        if (word == a) return true;
    return false;
}

// The salt goes in as a comment line, so it changes the program text without changing what the
// shader does. Unset, it adds nothing.
const std::string& shaderSalt() {
    static const std::string salt = [] {
        const char* v = envVar("VESK_SHADER_SALT");
        return v ? std::string("// ") + v + "\n" : std::string();
    }();
    return salt;
}

// The value is pasted into a #define that the reflection code tests: 1 paints each reflection
// lookup red, 2 paints ray hits green, 3 shows the plain surface colour of the hit, and the
// default 0 shades normally.
const std::string& reflectionDebug() {
    static const std::string value = [] {
        const char* v = envVar("VESK_RT_REFL_DEBUG");
        return std::string(v ? v : "0");
    }();
    return value;
}

// The built-in smoothstep is undefined when both edges are equal, so these versions fall back to a
// step there. The vector forms first put 1 in the divisor of equal components to avoid dividing by
// zero, then pick the step for those components. For edges 0 and 2 and x = 1, t is 0.5 and the
// result 0.25 * 2 = 0.5.
const char* const kCompat = R"(struct vesk_MaterialParameters {
  vec4 emission;
  vec4 ambient;
  vec4 diffuse;
  vec4 specular;
  float shininess;
};
struct vesk_LightSourceParameters {
  vec4 ambient;
  vec4 diffuse;
  vec4 specular;
  vec4 position;
  vec4 halfVector;
  vec3 spotDirection;
  float spotExponent;
  float spotCutoff;
  float spotCosCutoff;
  float constantAttenuation;
  float linearAttenuation;
  float quadraticAttenuation;
};
struct vesk_LightProducts {
  vec4 ambient;
  vec4 diffuse;
  vec4 specular;
};
struct vesk_LightModelParameters {
  vec4 ambient;
};
struct vesk_FogParameters {
  vec4 color;
  float density;
  float start;
  float end;
  float scale;
};
uniform vesk_MaterialParameters vesk_FrontMaterial;
uniform vesk_LightSourceParameters vesk_LightSource[8];
uniform vesk_LightProducts vesk_FrontLightProduct[8];
uniform vesk_LightModelParameters vesk_LightModel;
uniform vesk_FogParameters vesk_Fog;
uniform mat4 vesk_ModelViewMatrix;
uniform mat4 vesk_ProjectionMatrix;
uniform mat4 vesk_ModelViewProjectionMatrix;
uniform mat3 vesk_NormalMatrix;
float vesk_smoothstep(float a, float b, float x) {
  if (a == b) return step(a, x);
  float t = clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
vec2 vesk_smoothstep(vec2 a, vec2 b, vec2 x) {
  vec2 t = clamp((x - a) / mix(b - a, vec2(1.0), equal(a, b)), 0.0, 1.0);
  return mix(t * t * (3.0 - 2.0 * t), step(a, x), equal(a, b));
}
vec3 vesk_smoothstep(vec3 a, vec3 b, vec3 x) {
  vec3 t = clamp((x - a) / mix(b - a, vec3(1.0), equal(a, b)), 0.0, 1.0);
  return mix(t * t * (3.0 - 2.0 * t), step(a, x), equal(a, b));
}
vec4 vesk_smoothstep(vec4 a, vec4 b, vec4 x) {
  vec4 t = clamp((x - a) / mix(b - a, vec4(1.0), equal(a, b)), 0.0, 1.0);
  return mix(t * t * (3.0 - 2.0 * t), step(a, x), equal(a, b));
}
vec2 vesk_smoothstep(float a, float b, vec2 x) { return vesk_smoothstep(vec2(a), vec2(b), x); }
vec3 vesk_smoothstep(float a, float b, vec3 x) { return vesk_smoothstep(vec3(a), vec3(b), x); }
vec4 vesk_smoothstep(float a, float b, vec4 x) { return vesk_smoothstep(vec4(a), vec4(b), x); }
)";

// Casts one ray from the pixel towards the sun and gives 0 when anything is hit, 1 otherwise or
// when vesk_SunPos.w is below 0.5. The face normal comes from screen derivatives and is turned to
// the light; starting the ray slightly off the surface along it keeps the surface from shadowing
// itself. The shadow lookup multiplies this with the shadow map, so either one can darken the
// pixel.
const char* const kSunVisibility = R"(float vesk_sunVisible() {
  if (vesk_SunPos.w < 0.5) return 1.0;
  vec3 p = vesk_WorldPos;
  vec3 l = normalize(vesk_SunPos.xyz - p);
  vec3 n = cross(dFdx(p), dFdy(p));
  n = dot(n, n) <= 1e-12 ? l : normalize(n);
  if (dot(n, l) < 0.0) n = -n;
  rayQueryEXT q;
  rayQueryInitializeEXT(q, vesk_Scene, gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT, 0xFF,
                        p + n * 0.05 + l * 0.02, 0.0, l, 4000.0);
  while (rayQueryProceedEXT(q)) {}
  return rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionNoneEXT ? 1.0 : 0.0;
}
vec4 vesk_shadow2D(sampler2DShadow s, vec3 c) { return vec4(texture(s, c)) * vesk_sunVisible(); }
)";

// Traces a reflection ray and shades what it hits; a miss falls back to the cube map with the
// shader's own direction. Each hit record is 32 bytes, found by instance custom index plus
// geometry index: `a` holds the vertex and index addresses, b.x the texture (0 for none), b.y the
// packed colour. Vertices are 15 floats, with the normal at 3 and the texture coordinates at 6, so
// these numbers must match the vertex buffers. Blur grows with distance: t = 20 gives log2(2) * 2
// = mip level 2.
const char* const kReflection = R"(layout(set = 1, binding = 0) uniform texture2D vesk_Images[];
layout(set = 1, binding = 1) uniform sampler vesk_HitSampler;
layout(buffer_reference, std430, buffer_reference_align = 16) buffer VeskHitRecord { uvec4 a; uvec4 b; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer VeskU32 { uint v[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer VeskF32 { float v[]; };
uniform uvec2 vesk_HitTable;
uniform vec4 vesk_EyePos;
uvec2 vesk_addr(uvec2 base, uint offset) {
  uint low = base.x + offset;
  return uvec2(low, base.y + (low < base.x ? 1u : 0u));
}
vec3 vesk_vec3(VeskF32 f, uint i) { return vec3(f.v[i], f.v[i + 1u], f.v[i + 2u]); }
vec4 vesk_reflectCube(samplerCube s, vec3 dir) {
  vec3 view = normalize(vesk_WorldPos - vesk_EyePos.xyz);
  vec3 geo = cross(dFdx(vesk_WorldPos), dFdy(vesk_WorldPos));
  geo = dot(geo, geo) <= 1e-12 ? vec3(0.0, 1.0, 0.0) : normalize(geo);
  if (dot(geo, view) > 0.0) geo = -geo;
  vec3 d = normalize(mix(reflect(view, geo), normalize(dir), 0.25));
  float dg = dot(d, geo);
  if (dg < 0.02) d = normalize(d + geo * (0.02 - dg));
#if VESK_REFL_DEBUG == 1
  return vec4(1.0, 0.0, 0.0, 1.0);
#endif
  rayQueryEXT q;
  rayQueryInitializeEXT(q, vesk_Scene, gl_RayFlagsOpaqueEXT, 0xFF, vesk_WorldPos + d * 0.05, 0.05, d, 3000.0);
  while (rayQueryProceedEXT(q)) {}
  if (rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionNoneEXT) return texture(s, dir);
#if VESK_REFL_DEBUG == 2
  return vec4(0.0, 1.0, 0.0, 1.0);
#endif
  uint index = uint(rayQueryGetIntersectionInstanceCustomIndexEXT(q, true) +
                    rayQueryGetIntersectionGeometryIndexEXT(q, true));
  VeskHitRecord record = VeskHitRecord(vesk_addr(vesk_HitTable, index * 32u));
  uvec4 a = record.a;
  uvec4 b = record.b;
  vec4 albedo = unpackUnorm4x8(b.y);
#if VESK_REFL_DEBUG == 3
  return albedo;
#endif
  VeskU32 indices = VeskU32(a.zw);
  uint prim = uint(rayQueryGetIntersectionPrimitiveIndexEXT(q, true)) * 3u;
  uint i0 = indices.v[prim] * 15u;
  uint i1 = indices.v[prim + 1u] * 15u;
  uint i2 = indices.v[prim + 2u] * 15u;
  VeskF32 vertices = VeskF32(a.xy);
  vec2 bc = rayQueryGetIntersectionBarycentricsEXT(q, true);
  vec3 w = vec3(1.0 - bc.x - bc.y, bc.x, bc.y);
  vec3 n = vesk_vec3(vertices, i0 + 3u) * w.x + vesk_vec3(vertices, i1 + 3u) * w.y + vesk_vec3(vertices, i2 + 3u) * w.z;
  vec2 uv = vec2(vertices.v[i0 + 6u], vertices.v[i0 + 7u]) * w.x + vec2(vertices.v[i1 + 6u], vertices.v[i1 + 7u]) * w.y +
            vec2(vertices.v[i2 + 6u], vertices.v[i2 + 7u]) * w.z;
  n = mat3(rayQueryGetIntersectionObjectToWorldEXT(q, true)) * n;
  n = dot(n, n) <= 1e-12 ? -d : normalize(n);
  if (dot(n, d) > 0.0) n = -n;
  float t = rayQueryGetIntersectionTEXT(q, true);
  if (b.x != 0u)
    albedo *= textureLod(sampler2D(vesk_Images[nonuniformEXT(b.x)], vesk_HitSampler), uv,
                         clamp(log2(1.0 + t * 0.05) * 2.0, 0.0, 10.0));
  vec3 p = vesk_WorldPos + d * t;
  vec3 l = normalize(vesk_SunPos.xyz - p);
  float lit = max(dot(n, l), 0.0);
  if (lit > 0.0) {
    rayQueryEXT sq;
    rayQueryInitializeEXT(sq, vesk_Scene, gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT, 0xFF,
                          p + n * 0.05, 0.0, l, 4000.0);
    while (rayQueryProceedEXT(sq)) {}
    if (rayQueryGetIntersectionTypeEXT(sq, true) != gl_RayQueryCommittedIntersectionNoneEXT) lit = 0.0;
  }
  vec3 c = albedo.rgb * (vesk_LightModel.ambient.rgb + vesk_LightSource[0].ambient.rgb +
                         vesk_LightSource[0].diffuse.rgb * lit);
  c = mix(c, vesk_Fog.color.rgb, clamp((t - vesk_Fog.start) * vesk_Fog.scale, 0.0, 1.0));
  return vec4(c, 1.0);
}
)";

// Replaces "textureCube" standing as a whole word.
std::string reflectCubes(const std::string& source) {
    // Plain search finds the letters inside longer names too, so the characters on both sides are
    // checked; "textureCubeLod" stays as it is.
    static const std::string word = "textureCube";
    std::string out;
    size_t from = 0;
    for (size_t at = source.find(word); at != std::string::npos; at = source.find(word, at + word.size())) {
        const bool before = at > 0 && isWordChar(source[at - 1]);
        const size_t end = at + word.size();
        const bool after = end < source.size() && isWordChar(source[end]);
        // `from` doesn't move here, so the skipped text is copied along with the next piece, or by
        // the final append.
        if (before || after) continue;
        out.append(source, from, at - from);
        out += "vesk_reflectCube";
        from = end;
    }
    out.append(source, from, std::string::npos);
    return out;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty string is found at every position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

const std::string& glslCompatBlock() {
    static const std::string block = kCompat;
    return block;
}

std::string translateGlsl110(const std::string& source, bool fragment, std::string* error, bool hooks, unsigned rays) {
    // Uses the hook registry as it stands at this moment, so hooks registered later affect only
    // later translations.
    return translateGlsl110(shaderHooks(), source, fragment, error, hooks, rays);
}

std::string translateGlsl110(const std::vector<ShaderHook>& hookList, const std::string& source, bool fragment,
                             std::string* error, bool hooks, unsigned rays) {
    const bool hooksOn = hooks && !hookList.empty();
    const bool readsEnv = hooksOn && hooksReadEnvMap(hookList);
    // Both ray bits are ignored for the vertex stage, which then gets the plain shadow lookup.
    const bool rayShadows = fragment && (rays & kRayShadows);
    bool reflections = false;
    const std::string* text = &source;
    std::string reflected;
    // Cube lookups must be swapped before the word scan, which would turn "textureCube" into
    // "texture" and leave nothing to find. Hooks that read the environment map need the reflection
    // code even if the shader itself has no cube lookup.
    if (fragment && (rays & kRayReflections) && (source.find("textureCube") != std::string::npos || readsEnv)) {
        reflected = reflectCubes(source);
        text = &reflected;
        reflections = true;
    }
    const std::string& src = *text;
    const char* mainName = fragment ? "vesk_main" : "vesk_vmain";

    size_t i = 0;
    while (i < src.size() && (src[i] == ' ' || src[i] == '\t' || src[i] == '\r' || src[i] == '\n')) ++i;
    // The old #version line is dropped because the output starts with its own, and GLSL accepts
    // only one, at the top. Without such a line the scan starts at 0 and keeps the leading white
    // space.
    if (src.compare(i, 8, "#version") == 0) {
        const size_t nl = src.find('\n', i);
        i = nl == std::string::npos ? src.size() : nl + 1;
    } else {
        i = 0;
    }

    std::string body;
    // The replacement names are mostly longer than the originals, so an extra eighth is reserved
    // to save regrowing the string.
    body.reserve(src.size() + src.size() / 8);
    std::string previous;
    while (i < src.size()) {
        const char c = src[i];
        // A number is copied in one piece with its letters and dots, so the "e5" of "1e5" or the
        // "xFF" of "0xFF" is not taken for a word.
        if (isDigit(c)) {
            size_t j = i + 1;
            while (j < src.size() && (isWordChar(src[j]) || src[j] == '.')) ++j;
            body.append(src, i, j - i);
            i = j;
            continue;
        }
        // Everything that is neither word nor number is copied one character at a time. Comments
        // get no special treatment: words inside them are renamed and checked like code.
        if (!isWordStart(c)) {
            body += c;
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < src.size() && isWordChar(src[j])) ++j;
        const std::string word = src.substr(i, j - i);
        // White space and line breaks may stand between a name and its bracket, so "texture2D ("
        // still counts as a call.
        size_t k = j;
        while (k < src.size() && (src[k] == ' ' || src[k] == '\t' || src[k] == '\r' || src[k] == '\n')) ++k;
        const bool call = k < src.size() && src[k] == '(';
        std::string result = word;
        // "main" is renamed only where it follows "void" and has a bracket, that is, at its
        // definition; the new main added at the end takes over the name.
        if (const char* to = renamed(word, call, fragment)) result = to;
        else if (word == "main" && call && previous == "void") result = mainName;
        // The check looks at the name after renaming, so replaced built-ins have already lost
        // their "gl_" prefix. "gl_TexCoord" is in no table and ends the translation with that name
        // as the error.
        if (result.compare(0, 3, "gl_") == 0 && !allowedBuiltIn(result)) {
            if (error) *error = result;
            return {};
        }
        body += result;
        // Keeps the source word, not its replacement; the test for "void" before "main" depends on
        // it.
        previous = word;
        i = j;
    }

    std::string out = "#version 330 core\n";
    // Extension lines have to come before any declaration, so they directly follow the version
    // line.
    if (rayShadows || reflections) out += "#extension GL_EXT_ray_query : require\n";
    if (reflections)
        out += "#extension GL_EXT_buffer_reference : require\n#extension GL_EXT_buffer_reference_uvec2 : require\n"
               "#extension GL_EXT_nonuniform_qualifier : require\n";
    out += shaderSalt();
    out += glslCompatBlock();
    // The sun visibility code defines a function with the same signature, so just one of the two
    // may be present. The vec4 result matches the old shadow2D, whereas texture on a shadow
    // sampler returns a float.
    if (!rayShadows) out += "vec4 vesk_shadow2D(sampler2DShadow s, vec3 c) { return vec4(texture(s, c)); }\n";
    if (fragment) {
        out += "in vec4 vesk_FrontColor;\nlayout(location = 0) out vec4 vesk_FragColor;\n"
               "layout(location = 1) out vec4 vesk_HookData;\nin vec3 vesk_WorldPos;\nin float vesk_Seed;\n"
               "in vec3 vesk_ModelPos;\n";
        // Both ray snippets use the scene and the sun position, so these are declared once ahead
        // of them.
        if (rayShadows || reflections) out += "uniform accelerationStructureEXT vesk_Scene;\nuniform vec4 vesk_SunPos;\n";
        if (reflections) {
            // The #define must precede the reflection code, whose #if lines test it.
            out += "#define VESK_REFL_DEBUG " + reflectionDebug() + "\n";
            out += kReflection;
        }
        if (rayShadows) out += kSunVisibility;
    } else {
        out += "in vec4 vesk_Vertex;\nin vec3 vesk_Normal;\nin vec4 vesk_Color;\n";
        // Declares vesk_MultiTexCoord0 to vesk_MultiTexCoord7, the names the vertex table maps to.
        for (char d = '0'; d <= '7'; ++d) {
            out += "in vec4 vesk_MultiTexCoord";
            out += d;
            out += ";\n";
        }
        out += "out vec4 vesk_FrontColor;\nuniform mat4 vesk_ViewInverse;\nuniform vec4 vesk_ProjInverse;\n"
               "out vec3 vesk_WorldPos;\nout float vesk_Seed;\nout vec3 vesk_ModelPos;\n";
        if (hooksOn) out += "out vec4 vesk_HookClip;\nout vec4 vesk_HookUV;\nout vec3 vesk_HookNormal;\n";
    }
    out += body;

    if (fragment) {
        if (hooksOn) {
            std::string code = surfaceHookCode(hookList);
            // Hook code doesn't go through the word scan, so its environment map lookups are
            // redirected here.
            if (reflections && readsEnv) replaceAll(code, "texture(vesk_EnvMap,", "vesk_reflectCube(vesk_EnvMap,");
            out += code;
            // Hooks run before the alpha test, so the test sees the colour as they leave it. An
            // alpha equal to the reference is discarded as well.
            out += "\nuniform float vesk_AlphaRef = -1.0;\nvoid main() {\n  vesk_main();\n"
                   "  if (vesk_HookOn > 0.5) vesk_hooks(vesk_FragColor);\n"
                   "  if (vesk_FragColor.a <= vesk_AlphaRef) discard;\n  vesk_HookData = vesk_HookOut;\n}\n";
        } else {
            // Without hooks the second output is still written, as zeros, because an unwritten
            // output has an undefined value.
            out += "\nuniform float vesk_AlphaRef = -1.0;\nvoid main() {\n  vesk_main();\n"
                   "  if (vesk_FragColor.a <= vesk_AlphaRef) discard;\n  vesk_HookData = vec4(0.0);\n}\n";
        }
    } else {
        out += "\nvoid main() {\n  vesk_vmain();\n";
        if (hooksOn)
            out += "  vesk_HookClip = gl_Position;\n"
                   "  vesk_HookUV = vec4(vesk_MultiTexCoord0.xy, vesk_MultiTexCoord1.xy);\n"
                   "  vesk_HookNormal = mat3(vesk_ViewInverse) * (vesk_NormalMatrix * vesk_Normal);\n";
        // Works back from gl_Position, so vertices moved by the shader get their real world
        // position. In a perspective projection w is minus the eye depth: w = 10 gives an eye z of
        // -10. x and y then lose their offset terms (z and w of vesk_ProjInverse) and are scaled
        // by its x and y. This must come after vesk_vmain, which sets gl_Position.
        out += "  float vesk_ze = -gl_Position.w;\n"
               "  vec3 vesk_eye = vec3((gl_Position.x - vesk_ProjInverse.z * vesk_ze) * vesk_ProjInverse.x,\n"
               "                       (gl_Position.y - vesk_ProjInverse.w * vesk_ze) * vesk_ProjInverse.y, vesk_ze);\n"
               "  vesk_WorldPos = (vesk_ViewInverse * vec4(vesk_eye, 1.0)).xyz;\n"
               "  vesk_Seed = vesk_Color.a;\n"
               "  vesk_ModelPos = vesk_Vertex.xyz;\n}\n";
    }
    return out;
}

} // namespace vesk::render
