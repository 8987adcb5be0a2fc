// The GLSL texts around mods' shader hooks: the library they are compiled against, the
// dispatcher that calls the surface hooks and the fragment program of the post-hook pass.
#include "core/env_var.h"
#include "render/glsl_translate.h"
#include "render/shader_hook.h"

#include <set>

namespace vesk::render {

namespace {

// Edges that meet (or cross) make GLSL's smoothstep undefined; there the ramp is a step.
const char* const kLibraryHead = R"(uniform float vesk_HookOn = 0.0;
uniform int vesk_SurfaceClass = 8;
uniform float vesk_HookItem = 0.0;
uniform mat4 vesk_HookInvViewProj;
uniform vec3 vesk_HookEye;
uniform float vesk_HookTime;
uniform float vesk_HookNight = 0.0;
uniform samplerCube vesk_EnvMap;
uniform sampler2D vesk_SurfaceMap;
uniform vec4 vesk_SurfaceMapRect;
uniform sampler2D vesk_HookTexture0;
vec4 vesk_HookOut = vec4(0.0);
struct VeskSurface {
  vec3 pos;
  vec3 normal;
  vec3 view;
  float dist;
  float fog;
  int surfaceClass;
  float time;
  float item;
  vec2 uv;
  vec2 uv1;
  float shadow;
  vec3 faceNormal;
};
float vesk_ramp(float a, float b, float x) { return b > a ? smoothstep(a, b, x) : step(a, x); }
vec4 vesk_texel0(vec2 uv) { return texture(vesk_HookTexture0, uv); }
vec2 vesk_mapUv(vec2 xz) { return (xz - vesk_SurfaceMapRect.xy) * vesk_SurfaceMapRect.zw; }
bool vesk_inMap(vec2 uv) { return uv.x >= 0.0 && uv.y >= 0.0 && uv.x <= 1.0 && uv.y <= 1.0; }
vec2 vesk_ringTap(int k, int r, float radius) {
  float a = float(k) * 0.7853982 + float(r) * 0.39;
  return vec2(cos(a), sin(a)) * radius * float(r);
}
int vesk_surfaceAt(vec2 xz) {
  if (vesk_SurfaceMapRect.z <= 0.0) return -1;
  vec2 uv = vesk_mapUv(xz);
  if (!vesk_inMap(uv)) return -1;
  ivec2 size = textureSize(vesk_SurfaceMap, 0);
  ivec2 p = min(ivec2(uv * vec2(size)), size - 1);
  return int(texelFetch(vesk_SurfaceMap, p, 0).r * 255.0 + 0.5) & 127;
}
float vesk_roadEdge(vec2 xz) {
  if (vesk_SurfaceMapRect.z <= 0.0) return -1.2;
  float sum = 2.0 * texture(vesk_SurfaceMap, vesk_mapUv(xz)).g;
  for (int r = 1; r <= 2; ++r)
    for (int k = 0; k < 8; ++k) sum += texture(vesk_SurfaceMap, vesk_mapUv(xz + vesk_ringTap(k, r, 0.6))).g;
  float share = sum / 18.0;
  float f = abs(share - 0.5) + 0.5;
  float d;
  if (f < 0.587) d = mix(0.0, 0.15, (f - 0.5) / 0.087);
  else if (f < 0.665) d = mix(0.15, 0.3, (f - 0.587) / 0.078);
  else if (f < 0.852) d = mix(0.3, 0.6, (f - 0.665) / 0.187);
  else if (f < 0.898) d = mix(0.6, 0.9, (f - 0.852) / 0.046);
  else d = mix(0.9, 1.2, (f - 0.898) / 0.102);
  d = clamp(d, 0.0, 1.2);
  return share >= 0.5 ? d : -d;
}
uniform sampler2D vesk_TopMap;
bool vesk_coveredValue(float r, float h) {
  float v = r * 65535.0;
  return v > 0.5 && v / 100.0 - 100.0 > h + 0.8;
}
bool vesk_coveredAt(vec2 xz, float h) {
  if (vesk_SurfaceMapRect.z <= 0.0) return false;
  vec2 uv = vesk_mapUv(xz);
  if (!vesk_inMap(uv)) return false;
  return vesk_coveredValue(texture(vesk_TopMap, uv).r, h);
}
float vesk_coveredSoft(vec2 xz, float h) {
  if (vesk_SurfaceMapRect.z <= 0.0) return 0.0;
  ivec2 size = textureSize(vesk_TopMap, 0);
  vec2 q = vesk_mapUv(xz) * vec2(size) - 0.5;
  vec2 base = floor(q);
  vec2 f = q - base;
  float c[4];
  for (int i = 0; i < 4; ++i) {
    ivec2 cell = ivec2(base) + ivec2(i & 1, i >> 1);
    bool inside = cell.x >= 0 && cell.y >= 0 && cell.x < size.x && cell.y < size.y;
    c[i] = inside && vesk_coveredValue(texelFetch(vesk_TopMap, clamp(cell, ivec2(0), size - 1), 0).r, h) ? 1.0 : 0.0;
  }
  return mix(mix(c[0], c[1], f.x), mix(c[2], c[3], f.x), f.y);
}
float vesk_shelterDepth(vec3 p) {
  if (vesk_SurfaceMapRect.z <= 0.0) return 0.0;
  float near = texture(vesk_TopMap, vesk_mapUv(p.xz + vec2(1.0, 1.0))).r +
               texture(vesk_TopMap, vesk_mapUv(p.xz + vec2(-1.0, 1.0))).r +
               texture(vesk_TopMap, vesk_mapUv(p.xz + vec2(1.0, -1.0))).r +
               texture(vesk_TopMap, vesk_mapUv(p.xz + vec2(-1.0, -1.0))).r;
  if (near <= 0.0) return 0.0;
  float sum = 2.0 * vesk_coveredSoft(p.xz, p.y);
  for (int r = 1; r <= 2; ++r)
    for (int k = 0; k < 8; ++k) sum += vesk_coveredSoft(p.xz + vesk_ringTap(k, r, 0.5), p.y);
  float share = sum / 18.0;
  return clamp(1.5 * (share - 0.5) + 2.5 * max(share - 0.85, 0.0), 0.0, 1.5);
}
uniform sampler2D vesk_LaneTraffic;
uniform vec4 vesk_LaneCells;
uniform vec4 vesk_TrafficRect;
vec4 vesk_laneData(int i, int k) { return texelFetch(vesk_LaneTraffic, ivec2(i % 256 + 256 * k, i / 256), 0); }
ivec3 vesk_laneCell(vec2 xz) {
  if (vesk_TrafficRect.z <= 0.0) return ivec3(0);
  ivec2 c = ivec2(floor((xz - vesk_TrafficRect.xy) / 2.0));
  if (c.x < 0 || c.y < 0 || c.x >= int(vesk_LaneCells.x) || c.y >= int(vesk_LaneCells.y)) return ivec3(0);
  int k = c.y * int(vesk_LaneCells.x) + c.x;
  int tx = int(vesk_LaneCells.z) + k / 2;
  vec4 t = texelFetch(vesk_LaneTraffic, ivec2(tx % 1024, tx / 1024), 0);
  vec2 v = (k % 2) == 0 ? t.xy : t.zw;
  int counts = int(v.y + 0.5);
  return ivec3(int(v.x + 0.5), counts & 63, counts >> 6);
}
int vesk_laneListEntry(int e) {
  int tx = e / 4;
  vec4 t = texelFetch(vesk_LaneTraffic, ivec2(tx % 1024, tx / 1024), 0);
  return int(t[e % 4] + 0.5);
}
vec2 vesk_bezier(vec2 p0, vec2 c1, vec2 c2, vec2 p1, float t) {
  float u = 1.0 - t;
  return u * u * u * p0 + 3.0 * u * u * t * c1 + 3.0 * u * t * t * c2 + t * t * t * p1;
}
vec2 vesk_bezierD(vec2 p0, vec2 c1, vec2 c2, vec2 p1, float t) {
  float u = 1.0 - t;
  return 3.0 * u * u * (c1 - p0) + 6.0 * u * t * (c2 - c1) + 3.0 * t * t * (p1 - c2);
}
float vesk_laneCurve(int i, vec2 q, out vec2 dir, out float beyond) {
  vec4 a = vesk_laneData(i, 1);
  vec4 b = vesk_laneData(i, 2);
  vec2 p0 = a.xy, c1 = a.zw, c2 = b.xy, p1 = b.zw;
  vec2 ch = p1 - p0;
  float t = clamp(dot(q - p0, ch) / max(dot(ch, ch), 1e-4), 0.0, 1.0);
  for (int n = 0; n < 2; ++n) {
    vec2 B = vesk_bezier(p0, c1, c2, p1, t);
    vec2 D = vesk_bezierD(p0, c1, c2, p1, t);
    if (dot(D, D) > 1e-6) t = clamp(t + dot(q - B, D) / dot(D, D), 0.0, 1.0);
  }
  vec2 B = vesk_bezier(p0, c1, c2, p1, t);
  vec2 D = vesk_bezierD(p0, c1, c2, p1, t);
  dir = dot(D, D) <= 1e-8 ? normalize(ch) : normalize(D);
  beyond = abs(dot(q - B, dir));
  return dot(q - B, vec2(-dir.y, dir.x));
}
float vesk_laneSoftTracks(vec2 xz, float edge, float gauge, float width2, out float onLane, out float tracks,
                          out float lateral, out vec2 dir) {
  ivec3 cell = vesk_laneCell(xz);
  onLane = 0.0;
  tracks = 0.0;
  lateral = 9.0;
  dir = vec2(1.0, 0.0);
  float best = 99.0;
  float sum = 0.0;
  float weight = 0.0;
  int count = min(cell.y, 24);
  for (int n = 0; n < count; ++n) {
    int i = vesk_laneListEntry(cell.x + n);
    float traffic = vesk_laneData(i, 0).r;
    vec2 ldir;
    float beyond;
    float lat = vesk_laneCurve(i, xz, ldir, beyond);
    float along = 1.0 - smoothstep(0.0, 1.5, beyond);
    float w = (1.0 - vesk_ramp(1.35 - 0.5 * edge, 1.35 + 0.5 * edge, abs(lat))) * along;
    float wl = abs(abs(lat) - gauge);
    tracks = max(tracks, exp(-wl * wl / width2) * smoothstep(0.02, 0.3, traffic) * along * step(abs(lat), 1.6));
    float score = abs(lat) + 4.0 * beyond;
    if (score < best) {
      best = score;
      lateral = lat;
      dir = ldir;
    }
    onLane = max(onLane, w);
    sum += w * traffic;
    weight += w;
  }
  return weight > 0.0 ? sum / weight : 0.0;
}
float vesk_laneSoft(vec2 xz, float edge, out float onLane, out float lateral, out vec2 dir) {
  float tracks;
  return vesk_laneSoftTracks(xz, edge, 0.8, 0.04, onLane, tracks, lateral, dir);
}
bool vesk_laneAt(vec2 xz, out float traffic, out float lateral, out vec2 dir) {
  float onLane;
  traffic = vesk_laneSoft(xz, 0.0, onLane, lateral, dir);
  return onLane > 0.5;
}
float vesk_laneTrafficSmooth(vec2 xz) {
  float onLane;
  float lateral;
  vec2 dir;
  float traffic = vesk_laneSoft(xz, 1.0, onLane, lateral, dir);
  return traffic * onLane;
}
float vesk_lanePlowed(vec2 xz, float reach, out float heap) {
  ivec3 cell = vesk_laneCell(xz);
  float plowed = 0.0;
  heap = 0.0;
  int count = min(cell.z, 40);
  for (int n = 0; n < count; ++n) {
    int i = vesk_laneListEntry(cell.x + n);
    vec4 d = vesk_laneData(i, 0);
    if (d.g <= 0.0 && d.b <= 0.0) continue;
    vec2 ldir;
    float beyond;
    float lat = abs(vesk_laneCurve(i, xz, ldir, beyond));
    float along = 1.0 - smoothstep(0.0, 1.5, beyond);
    plowed = max(plowed, (1.0 - smoothstep(1.05, 1.65, lat)) * along * d.g);
    heap = max(heap, d.b * (1.0 - vesk_ramp(1.35 + 0.6 * reach, 1.35 + reach, lat)) * along);
  }
  return plowed;
}
uniform sampler2D vesk_FootAtlas;
uniform vec4 vesk_FootRect;
float vesk_footTexel(ivec2 g) {
  ivec2 size = textureSize(vesk_FootAtlas, 0);
  if (g.x < 0 || g.y < 0) return 0.0;
  ivec2 tile = g / 32;
  if (tile.x >= size.x / 2 || tile.y >= size.y - 2048) return 0.0;
  int lo = int(texelFetch(vesk_FootAtlas, ivec2(2 * tile.x, 2048 + tile.y), 0).r * 255.0 + 0.5);
  int hi = int(texelFetch(vesk_FootAtlas, ivec2(2 * tile.x + 1, 2048 + tile.y), 0).r * 255.0 + 0.5);
  int slot = lo + hi * 256;
  int row = int(vesk_FootRect.w);
  if (slot == 0 || row < 1) return 0.0;
  ivec2 at = ivec2((slot - 1) % row, (slot - 1) / row) * 32 + g % 32;
  return texelFetch(vesk_FootAtlas, at, 0).r;
}
float vesk_footprintAt(vec2 xz) {
  if (vesk_FootRect.z <= 0.0) return 0.0;
  vec2 p = (xz - vesk_FootRect.xy) / vesk_FootRect.z - 0.5;
  ivec2 i = ivec2(floor(p));
  vec2 f = p - floor(p);
  return mix(mix(vesk_footTexel(i), vesk_footTexel(i + ivec2(1, 0)), f.x),
             mix(vesk_footTexel(i + ivec2(0, 1)), vesk_footTexel(i + ivec2(1, 1)), f.x), f.y);
}
float vesk_troddenAt(vec2 xz) {
  if (vesk_SurfaceMapRect.z <= 0.0) return 0.0;
  return texture(vesk_TopMap, vesk_mapUv(xz)).g;
}
)";

const char* const kDispatchHead = R"(void vesk_hooks(inout vec4 c) {
  if (vesk_SurfaceClass == 8) return;
  VeskSurface s;
  vec4 w = vesk_HookInvViewProj * vesk_HookClip;
  s.pos = w.xyz / w.w;
  vec3 e = s.pos - vesk_HookEye;
  s.dist = length(e);
  s.view = e / max(s.dist, 1e-4);
  vec3 n = normalize(cross(dFdx(s.pos), dFdy(s.pos)));
  s.faceNormal = dot(n, s.view) > 0.0 ? -n : n;
  s.normal = s.faceNormal;
  float ln = VESK_HOOK_SMOOTH_NORMAL ? length(vesk_HookNormal) : 0.0;
  if (ln > 1e-3) {
    vec3 m = vesk_HookNormal / ln;
    if (dot(m, s.faceNormal) < 0.0) m = -m;
    s.normal = normalize(mix(s.faceNormal, m, smoothstep(0.2, 0.45, dot(m, s.faceNormal))));
  }
  s.fog = clamp((s.dist - vesk_Fog.start) * vesk_Fog.scale, 0.0, 1.0);
  s.surfaceClass = vesk_SurfaceClass;
  s.time = vesk_HookTime;
  s.item = vesk_HookItem;
  s.uv = vesk_HookUV.xy;
  s.uv1 = vesk_HookUV.zw;
  s.shadow = vesk_HookOn > 1.5 ? 1.0 : 0.0;
)";

// What post hooks may use besides the library. `vesk_postWorld` and `vesk_postProject` are
// inverses as long as the two matrices are: uv (0.5, 0.5) with depth 0.75 becomes (0, 0, 0.5) in
// normalized device coordinates and is then unprojected, while projecting that point gives back
// (0.5, 0.5, 0.75), uv in xy and depth in z. A point at or behind the eye has no screen position;
// it yields z = -1, so a caller must check z before sampling at xy.
const char* const kPostDeclarations = R"(in vec4 texCoord;
out vec4 vesk_FragColor;
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform vec4 custom0;
uniform mat4 vesk_PostInvViewProj;
uniform mat4 vesk_PostViewProj;
struct VeskPost {
  vec2 uv;
  vec3 pos;
  vec3 view;
  float dist;
  float depth;
  float sky;
  float time;
  vec2 texel;
};
vec3 vesk_postColor(vec2 uv) { return texture(texture0, uv).rgb; }
float vesk_postDepth(vec2 uv) { return texture(texture1, uv).r; }
vec4 vesk_postData(vec2 uv) { return texture(texture2, uv); }
vec3 vesk_postWorld(vec2 uv) {
  vec4 w = vesk_PostInvViewProj * vec4(uv * 2.0 - 1.0, vesk_postDepth(uv) * 2.0 - 1.0, 1.0);
  return w.xyz / w.w;
}
vec3 vesk_postProject(vec3 p) {
  vec4 c = vesk_PostViewProj * vec4(p, 1.0);
  if (c.w <= 1e-4) return vec3(0.0, 0.0, -1.0);
  return c.xyz / c.w * 0.5 + 0.5;
}
)";

// Opens `main` and leaves it open for the hook calls. It reads vesk_HookEye and vesk_HookTime,
// which the library declares, so it has to follow that text. A depth of 0.99999 or more counts as
// sky, yet `pos`, `view` and `dist` are still computed there, from a point near the far plane: a
// hook that should spare the sky has to test `p.sky`. The lower bound on the divisor keeps `view`
// finite when the distance is zero.
const char* const kPostMainHead = R"(void main() {
  VeskPost p;
  p.uv = texCoord.xy;
  p.depth = vesk_postDepth(p.uv);
  p.sky = p.depth >= 0.99999 ? 1.0 : 0.0;
  p.pos = vesk_postWorld(p.uv);
  vec3 e = p.pos - vesk_HookEye;
  p.dist = length(e);
  p.view = e / max(p.dist, 1e-4);
  p.time = vesk_HookTime;
  p.texel = custom0.xy;
  vec3 c = vesk_postColor(p.uv);
)";

// Reads the environment on the first call only; the static keeps the answer, so every surface
// shader built in one run gets the same define.
bool smoothNormals() {
    // Present with any value, even empty or "0", turns smooth normals off.
    static const bool smooth = envVar("VESK_DEBUG_FACE_NORMAL") == nullptr;
    return smooth;
}

// Appends the sources of one kind of hook, surface or post, in list order. A hook entry names a
// function and the file it comes from, so several entries can share one source; `included` holds
// the names already written, because a second copy would define the same GLSL functions twice.
// Files land in one global scope, so their own helper names must not collide either.
void appendFiles(std::string& out, const std::vector<ShaderHook>& hooks, bool post, std::set<std::string>& included) {
    for (const ShaderHook& h : hooks) {
        // The kind is tested first, so a skipped hook doesn't mark its name as written. With a
        // surface and a post entry both named "a", the surface call writes the source and the post
        // call finds it there.
        if (h.post != post || !included.insert(h.name).second) continue;
        out += "// hook file ";
        out += h.name;
        out += "\n";
        out += h.source;
        // Ends the last line of a source without a newline, which could otherwise swallow the next
        // file's header or code.
        out += "\n";
    }
}

} // namespace

// Without `withPost` the sources found only among post hooks stay out: they may use VeskPost and
// the `vesk_post` functions, which a surface shader doesn't declare.
std::string hookLibrary(const std::vector<ShaderHook>& hooks, bool withPost) {
    // First, since GLSL needs declarations before use. A rect uniform that is never set is zero,
    // and its z turns lookups off: `vesk_surfaceAt` returns -1, `vesk_roadEdge` -1.2,
    // `vesk_footprintAt` 0. The top map stores hundredths offset by 100, with 0 for nothing: 10500
    // means height 5 and covers points below 4.2. A lane cell packs two counts: 133 is 5 entries
    // (low six bits) for `vesk_laneSoftTracks` and 2 for `vesk_lanePlowed`, both read from the
    // same list start. The ring sums divide by 18: the centre twice plus two rings of eight.
    std::string out = kLibraryHead;
    std::set<std::string> included;
    appendFiles(out, hooks, false, included);
    // The same set goes to both calls, and surface sources come first, so a post file can call
    // functions they define.
    if (withPost) appendFiles(out, hooks, true, included);
    return out;
}

// Builds the text that gives a fragment shader `vesk_hooks`. The three inputs must be written by
// the vertex stage under the same names. For a shadow-pass hook A, a plain hook B and a post hook
// P, the calls come out as "if (s.shadow > 0.5) { A; return; } A; B;", and P is left out. With no
// hooks the result is still a complete function that leaves the colour alone.
std::string surfaceHookCode(const std::vector<ShaderHook>& hooks) {
    std::string out = "\nin vec4 vesk_HookClip;\nin vec4 vesk_HookUV;\nin vec3 vesk_HookNormal;\n#define VESK_HOOK_SMOOTH_NORMAL ";
    // Ends the define's line; the dispatcher tests the macro, and "false" makes it keep the face
    // normal.
    out += smoothNormals() ? "true\n" : "false\n";
    out += hookLibrary(hooks, false);
    out += kDispatchHead;
    // `s.shadow` is 1 only when vesk_HookOn exceeds 1.5, so a value of 2 selects this branch and 1
    // goes past it.
    out += "  if (s.shadow > 0.5) {\n";
    for (const ShaderHook& h : hooks)
        if (h.shadowPass && !h.post) out += "    " + h.function + "(c, s);\n";
    // The return keeps the shadow pass from running the full list below as well.
    out += "    return;\n  }\n";
    // Shadow-pass hooks are called here too: the flag adds them to the shadow pass without taking
    // them out of the ordinary one. List order is call order, and a hook taking `c` as inout hands
    // its result to the next.
    for (const ShaderHook& h : hooks)
        if (!h.post) out += "  " + h.function + "(c, s);\n";
    out += "}\n";
    return out;
}

// The order is fixed by GLSL: the version line has to precede all other code, the post
// declarations have to precede the hook sources that use them, and `main` comes last because it
// calls those functions. With no post hooks the program copies texture0's colour.
std::string postHookFragment(const std::vector<ShaderHook>& hooks) {
    std::string out = "#version 330 core\n";
    out += glslCompatBlock();
    out += kPostDeclarations;
    out += hookLibrary(hooks, true);
    out += kPostMainHead;
    // Calls run in list order on one `c`, a vec3 here, where surface hooks get a vec4.
    for (const ShaderHook& h : hooks)
        if (h.post) out += "  " + h.function + "(c, p);\n";
    // Closes `main`; alpha is written as 1 whatever texture0 held.
    out += "  vesk_FragColor = vec4(c, 1.0);\n}\n";
    return out;
}

} // namespace vesk::render
