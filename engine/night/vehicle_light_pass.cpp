// The vehicles' light map: headlight beams, market stands and signal lamps rendered around the
// view into the lower half of the light-map texture, with glow sprites for unmasked vehicle lamps.
#include "engine/night/light_map.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/night/neighbours.h"
#include "engine/night/lights.h"
#include "engine/night/vehicle_lamps.h"
#include "render/gpu/device.h"
#include "render/records.h"
#include "render/renderer_3d.h"
#include "render/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace vesk::engine {

namespace {

// Per-vehicle smoothing, indexed by the vehicle's index; grows, never shrinks. Slots beyond
// kMaxBeamSlot (or negative) are not smoothed, so a wild index cannot grow the arrays without end.
constexpr std::int32_t kMaxBeamSlot = 1 << 20;
// The two arrays are resized together in planVehicleLights, so an index valid in one is valid in
// the other.
struct BeamSmoothing {
    std::vector<float> free;    // 1 while the road ahead is free
    std::vector<float> length;  // world units; -1 until first used
};
// One state shared by all calls of planVehicleLights, without a lock; it carries the beams from
// one pass to the next until resetVehicleBeams replaces it.
BeamSmoothing& beamSmoothing() {
    static BeamSmoothing beams;
    return beams;
}

// The 32-unit cell of a coordinate, limited so that far or non-finite points stay countable.
std::int32_t lightHashCell(float v) {
    // Floor, not truncation, keeps the cells equally wide across zero: -1 falls in cell -1, which
    // covers [-32, 0), rather than sharing cell 0 with +1. The limits below also leave room for
    // the +1 and -1 steps of a probe.
    const double c = std::floor(static_cast<double>(v) / 32.0);
    if (!(c > -1e6)) return -1000000;  // also NaN
    return c < 1e6 ? static_cast<std::int32_t>(c) : 1000000;
}

// Each half goes through uint32_t first. Widened directly, a negative cz would set all the upper
// bits and wipe out cx; this way cz = -1 fills the lower half alone.
std::uint64_t lightHashKey(std::int32_t cx, std::int32_t cz) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) | static_cast<std::uint32_t>(cz);
}

// Lights listed by the 32-unit cells of their front and rear points; lives for one pass.
// Each light is in at most two lists; a probe looks at nine cells.
class LightHash {
public:
    // Only indices into `lights` are stored, so they mean something just for that vector in that
    // order.
    explicit LightHash(const std::vector<VehicleLightSource>& lights) {
        for (std::size_t i = 0; i < lights.size(); ++i) {
            add(lights[i].frontPoint, static_cast<std::uint32_t>(i));
            add(lights[i].rearPoint, static_cast<std::uint32_t>(i));
        }
    }
    // Calls fn for each listing in the 3 x 3 cells around the point, which takes in everything
    // within 32 units of it on either axis. A light can be passed more than once, as when both its
    // ends lie in these cells, and fn has no way to stop the walk.
    template <class Fn>
    void around(float x, float z, Fn&& fn) const {
        const std::int32_t cx = lightHashCell(x), cz = lightHashCell(z);
        for (std::int32_t dz = -1; dz <= 1; ++dz)
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
                const auto found = cells_.find(lightHashKey(cx + dx, cz + dz));
                if (found == cells_.end()) continue;
                for (const std::uint32_t i : found->second) fn(i);
            }
    }

private:
    void add(const render::Vec3& p, std::uint32_t i) { cells_[lightHashKey(lightHashCell(p.x), lightHashCell(p.z))].push_back(i); }
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

// (x, 0, z) normalised; zero for a zero vector.
render::Vec3 flatUnit(float x, float z) {
    const float l = std::sqrt(x * x + z * z);
    return l > 0 ? render::Vec3{x / l, 0, z / l} : render::Vec3{0, 0, 0};
}

// A built-up cell near any of the probe points ahead (three lanes from 8 to 56 units), or a
// street that the lamp map shows lit within 44 units.
bool beamBlockedByCity(const VehicleLightSource& L, const render::Vec3& side, const BuiltUpState& cells,
                       const LampMapState& lamps) {
    const render::Vec3& F = L.frontPoint;
    const render::Vec3& dir = L.frontDir;
    // Positive texel sizes keep the divisions below defined, and the exact byte count (four a
    // texel) keeps the computed offsets inside `pixels`.
    const bool lampMapUsable = lamps.width > 0 && lamps.height > 0 && lamps.texelX > 0 && lamps.texelZ > 0 &&
                               lamps.pixels.size() == static_cast<std::size_t>(lamps.width) * lamps.height * 4;
    // Probes at 8, 14, ... 56. Each of the three lanes tests a 3 x 3 block of cells, so a fully
    // free road costs 9 * 3 * 9 = 243 lookups, while a built-up cell ends the search at once.
    for (int s = 8; s <= 56; s += 6) {
        for (const float q : {-6.0f, 0.0f, 6.0f}) {
            const float px = F.x + s * dir.x + q * side.x, pz = F.z + s * dir.z + q * side.z;
            for (int dz = -1; dz <= 1; ++dz)
                for (int dx = -1; dx <= 1; ++dx)
                    if (cells.builtUpAt(px + dx * cells.cellSize, pz + dz * cells.cellSize)) return true;
        }
        // The lamp map is read on the centre line only. This goes on instead of leaving the loop
        // because the built-up probes at 50 and 56 are still to come.
        if (s > 44 || !lampMapUsable) continue;
        const double u = (static_cast<double>(F.x) + s * dir.x - lamps.transform[0]) / lamps.texelX;
        const double v = (static_cast<double>(F.z) + s * dir.z - lamps.transform[1]) / lamps.texelZ;
        // The range is checked before the casts, since converting a NaN or a huge value to int is
        // undefined. The negated form rejects NaN; u = -0.5 passes and becomes column 0.
        if (!(u > -1.0 && u < lamps.width && v > -1.0 && v < lamps.height)) continue;  // truncated toward zero
        const std::size_t at = (static_cast<std::size_t>(static_cast<int>(v)) * lamps.width + static_cast<int>(u)) * 4;
        if (lamps.pixels[at + 2] >= 51) return true;
    }
    return false;
}

// Another vehicle's lamps inside the cone ahead, within 96 units along the road.
bool beamBlockedByVehicle(const std::vector<VehicleLightSource>& lights, const LightHash& hash, std::size_t self,
                          const render::Vec3& side) {
    const VehicleLightSource& L = lights[self];
    const render::Vec3& F = L.frontPoint;
    const render::Vec3& dir = L.frontDir;
    bool hit = false;
    // Four probes at 0, 32, 64 and 96, one hash cell apart. Their neighbourhoods overlap, so a
    // vehicle may be tested repeatedly; that is harmless, as the outcome is a single flag.
    for (int s = 0; s <= 96 && !hit; s += 32) {
        hash.around(F.x + s * dir.x, F.z + s * dir.z, [&](std::uint32_t j) {
            const VehicleLightSource& M = lights[j];
            // around() cannot be cut short, so after a hit the remaining calls return here.
            // Comparing slots keeps a vehicle from being blocked by its own lamps.
            if (hit || M.slot == L.slot) return;
            for (const render::Vec3* Q : {&M.frontPoint, &M.rearPoint}) {
                const render::Vec3 rel = render::sub(*Q, F);
                const float along = render::dot(rel, dir);
                const float across = std::fabs(render::dot(rel, side));
                // The cone widens with distance: a lamp 20 ahead counts up to 0.3 * 20 + 4 = 10 to
                // either side. The lower bound on `along` leaves out vehicles beside or behind,
                // and the height test those on another level of road.
                if (along > 1 && along < 90 && across < 0.3f * along + 4 && std::fabs(Q->y - F.y) < 8) hit = true;
            }
        });
    }
    return hit;
}

render::ParticleSprite glowSprite(const render::Vec3& at, float size, float alpha01, std::uint32_t rgb, int style) {
    render::ParticleSprite s;
    s.position = at;
    s.size = size;
    // Alpha goes to the top byte, so `rgb` must have its own top byte clear or the bits would mix.
    // An alpha of 0.5 gives 127.5, rounded to 128, thus 0x80.
    s.color = static_cast<std::uint32_t>(std::lround(std::clamp(alpha01, 0.0f, 1.0f) * 255.0f)) << 24 | rgb;
    s.style = style;
    return s;
}

// Length, forward and side stay at LightShape's defaults. vehicleLightMesh draws a disc when
// length is not positive and spreads its corners along forward and side, so a disc depends on
// those defaults.
LightShape discShape(float x, float y, float z, float radius, float intensity, float height, float warm) {
    LightShape d;
    d.originX = x;
    d.originY = y;
    d.originZ = z;
    d.w0 = radius;
    d.intensity = intensity;
    d.height = height;
    d.warm = warm;
    return d;
}

// The distance from (x, z) to the nearest edge of the light map's window.
float windowEdgeDistance(float x, float z, float originX, float originZ) {
    // Negative outside the window. A disc whose radius is at most this distance therefore lies
    // wholly inside.
    return std::min({x - originX, originX + kCarMapSpan - x, z - originZ, originZ + kCarMapSpan - z});
}

// The attributes are only carriers and must match the order vehicleLightMesh writes them in. Along
// and across differ between corners and are interpolated; the other six values are the same at all
// four corners and reach each fragment unchanged.
const char* const kVehicleLightVertex = R"(// The vehicles' light map: shapes come in the light map's clip space.
varying vec4 lightShapeA;
varying vec4 lightShapeB;
void main() {
  gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);
  lightShapeA = vec4(gl_Vertex.z, gl_Normal.xyz);
  lightShapeB = vec4(gl_MultiTexCoord0.xy, gl_MultiTexCoord1.xy);
}
)";

// A beam fades across its width (the falling edge written as 1 - smoothstep, which the shading
// language defines for rising edges only) and along its length; a disc falls off quadratically.
const char* const kVehicleLightFragment = R"(// along, across, length, w0 in lightShapeA; w1, intensity, height - base, warm in lightShapeB.
varying vec4 lightShapeA;
varying vec4 lightShapeB;
void main() {
  float along = lightShapeA.x;
  float across = lightShapeA.y;
  float len = lightShapeA.z;
  float w0 = lightShapeA.w;
  float l = 0.0;
  if (len > 0.0) {
    float al = along / len;
    float hwid = w0 + (lightShapeB.x - w0) * clamp(al, 0.0, 1.0);
    float q = abs(across) / hwid;
    if (al > 0.0 && al < 1.0 && q < 1.0)
      l = (1.0 - smoothstep(0.35, 1.0, q)) * (0.7 + 0.3 * (1.0 - q * q)) * smoothstep(0.0, 0.1, al) * pow(1.0 - al, 1.6);
  } else {
    float q = 1.0 - (along * along + across * across) / (w0 * w0);
    if (q > 0.0) l = q * q;
  }
  l = l * lightShapeB.y;
  gl_FragColor = vec4(l, l * lightShapeB.w, l * lightShapeB.z, 0.0);
}
)";

// The pass's GPU objects, made through the display that draws them and dropped when it closes.
struct VehicleLightGpu {
    // 0 means not built yet; the display's closing handler sets it back to 0 so that the next
    // display builds again.
    unsigned program = 0;
    render::GpuMesh mesh;
    bool disabled = false;  // the pass failed once: not tried again in this process
};
VehicleLightGpu& vehicleLightGpu() {
    static VehicleLightGpu gpu;
    return gpu;
}

// The quads of all shapes in the light map's clip space, one part, material 0.
render::MeshData vehicleLightMesh(const std::vector<LightShape>& shapes, float originX, float originZ, float base) {
    render::MeshData m;
    m.positions.reserve(shapes.size() * 12);
    m.normals.reserve(shapes.size() * 12);
    m.uv0.reserve(shapes.size() * 8);
    m.uv1.reserve(shapes.size() * 8);
    m.indices.reserve(shapes.size() * 6);
    for (const LightShape& s : shapes) {
        // The shape's first vertex, taken before its corners are appended; the six indices below
        // count from it.
        const std::uint32_t a = static_cast<std::uint32_t>(m.positions.size() / 3);
        float corners[4][2];  // (along, across)
        if (s.length > 0) {
            // The quad is half a unit larger than the shape all round, so the outline falls inside
            // it. The fragment shader works with the unpadded sizes and gives 0 beyond them, so
            // the margin adds no light.
            const float w0 = s.w0 + 0.5f, w1 = s.w1 + 0.5f, end = s.length + 0.5f;
            const float c[4][2] = {{-0.5f, -w0}, {-0.5f, w0}, {end, w1}, {end, -w1}};
            std::copy(&c[0][0], &c[0][0] + 8, &corners[0][0]);
        } else {
            const float r = s.w0 + 0.5f;
            const float c[4][2] = {{-r, -r}, {-r, r}, {r, r}, {r, -r}};
            std::copy(&c[0][0], &c[0][0] + 8, &corners[0][0]);
        }
        for (const auto& c : corners) {
            const float x = s.originX + c[0] * s.forwardX + c[1] * s.sideX;
            const float z = s.originZ + c[0] * s.forwardZ + c[1] * s.sideZ;
            // The window maps to -1..1 on both axes: originX gives -1, originX + kCarMapSpan gives
            // 1. The third component is the distance along the shape, not a depth; the vertex
            // shader writes depth 0 itself.
            m.positions.insert(m.positions.end(),
                               {2 * (x - originX) / kCarMapSpan - 1, 2 * (z - originZ) / kCarMapSpan - 1, c[0]});
            m.normals.insert(m.normals.end(), {c[1], s.length, s.w0});
            m.uv0.insert(m.uv0.end(), {s.w1, s.intensity});
            m.uv1.insert(m.uv1.end(), {s.height - base, s.warm});
        }
        m.indices.insert(m.indices.end(), {a, a + 1, a + 2, a, a + 2, a + 3});
    }
    render::MeshPart part;
    part.vertexCount = static_cast<std::uint32_t>(m.positions.size() / 3);
    part.indexCount = static_cast<std::uint32_t>(m.indices.size());
    m.parts.push_back(part);
    return m;
}

} // namespace

// Afterwards each slot starts over: free at 0 and length at -1, so the next pass takes its beam
// length directly instead of easing from an old one.
void resetVehicleBeams() {
    beamSmoothing() = BeamSmoothing{};
}

const char* vehicleLightVertexSource() {
    return kVehicleLightVertex;
}

const char* vehicleLightFragmentSource() {
    return kVehicleLightFragment;
}

// Works out shapes and sprites without touching the GPU, but advances the shared smoothing by dt,
// so a second call for the same frame would move the beams twice. An empty `lampsMasked` counts
// all lamps as unmasked.
VehicleLightPlan planVehicleLights(const std::vector<VehicleLightSource>& lights, const BuiltUpState& cells,
                                   const LampMapState& lamps, const render::SceneView& view, float dt, float night,
                                   float hour, int glowStyle,
                                   const std::function<bool(const render::ObjectData&, bool rear)>& lampsMasked) {
    VehicleLightPlan plan;
    carMapOrigin(view, plan.originX, plan.originZ);
    const float originX = plan.originX, originZ = plan.originZ;
    const LightHash hash(lights);
    // NaN is handled first because clamp would let it through. The cap means a stalled frame moves
    // `free` by at most 30 % and the length by at most 40 % of the way to its goal.
    dt = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, 0.1f);
    const float rFree = std::min(3 * dt, 1.0f), rLen = std::min(4 * dt, 1.0f);
    BeamSmoothing& beams = beamSmoothing();
    for (std::size_t i = 0; i < lights.size(); ++i) {
        const VehicleLightSource& L = lights[i];
        const render::Vec3& dir = L.frontDir;
        const render::Vec3& F = L.frontPoint;
        const render::Vec3 side = flatUnit(dir.z, -dir.x);
        float scratchFree = 0, scratchLength = -1;
        float* f = &scratchFree;
        float* len = &scratchLength;
        if (L.slot >= 0 && L.slot < kMaxBeamSlot) {
            const std::size_t slot = static_cast<std::size_t>(L.slot);
            if (beams.free.size() <= slot) {
                beams.free.resize(slot + 1, 0.0f);
                beams.length.resize(slot + 1, -1.0f);
            }
            // These pointers hold until the arrays next grow, which happens no earlier than the
            // next vehicle.
            f = &beams.free[slot];
            len = &beams.length[slot];
        }
        const bool blocked = L.rail || beamBlockedByCity(L, side, cells, lamps) || beamBlockedByVehicle(lights, hash, i, side);
        // Eased even when the lamps are off, so the value is current when they come on. From 0 on
        // a free road with dt = 0.1 it goes 0.3, 0.51, 0.657.
        const float target = blocked ? 0.0f : 1.0f;
        *f = *f + (target - *f) * rFree;
        const float level = vehicleLightsOn(L.hash, night);
        if (!(level > 0)) continue;
        const float hs = std::max(0.68f * L.halfWidth, 0.3f);
        // A reversed model has its rear end at the vehicle's front, so the front asks for rear
        // lamps when reversed, and the rear end asks for them when it is not.
        const bool frontMasked = L.frontModel && lampsMasked && lampsMasked(*L.frontModel, L.frontReversed != 0);
        const bool rearMasked = L.rearModel && lampsMasked && lampsMasked(*L.rearModel, L.rearReversed == 0);
        // Only the sprites depend on the lamp being in view; the beam below is planned either way.
        if (!frontMasked && pointInView(view, F)) {
            const render::Vec3 ahead = render::add(F, render::scaled(dir, 0.04f));
            const render::Vec3 up{0, L.frontHeight, 0};
            const float size = 0.32f + 0.18f * *f;
            for (const float k : {-hs, hs})
                plan.sprites.push_back(
                    glowSprite(render::add(render::add(ahead, render::scaled(side, k)), up), size, level, 0xFFF4E0, glowStyle));
        }
        const render::Vec3& R = L.rearPoint;
        if (!rearMasked && pointInView(view, R)) {
            const render::Vec3& rdir = L.rearDir;
            // The rear has its own direction, so its lamps need their own sideways axis.
            const render::Vec3 rside = flatUnit(rdir.z, -rdir.x);
            const render::Vec3 behind = render::sub(R, render::scaled(rdir, 0.04f));
            const render::Vec3 up{0, L.rearHeight, 0};
            // A vehicle at or near a standstill shows larger, brighter tail lamps: at level 0.5
            // their alpha is 0.5, against 0.35 when moving.
            const bool stopping = L.speed < 0.5f;
            const float size = stopping ? 0.28f : 0.2f, strength = stopping ? 1.0f : 0.7f;
            for (const float k : {-hs, hs})
                plan.sprites.push_back(glowSprite(render::add(render::add(behind, render::scaled(rside, k)), up), size,
                                                  level * strength, 0xFF1E0C, glowStyle));
        }
        // From 15 (17 for a tall vehicle) on a blocked road up to 42 (44) on a free one.
        float l0 = 27 * *f + (L.tall ? 17.0f : 15.0f);
        if (l0 > 1)
            for (float s = 1; s < l0; s += 0.75f)
                if (cells.builtUpAt(F.x + s * dir.x, F.z + s * dir.z)) {
                    // The beam ends 1.5 past the first built-up sample but never shorter than 4: a
                    // hit at s = 10 gives 11.5, a hit at s = 1 gives 4.
                    l0 = std::max(s + 1.5f, 4.0f);
                    break;
                }
        *len = *len < 0 ? l0 : *len + (l0 - *len) * rLen;
        const float edge = windowEdgeDistance(F.x, F.z, originX, originZ);
        const float fd = beamDistanceFade(render::len(render::sub(F, view.eye)));
        const float fe = beamEdgeFade(edge);
        const float I = fe * level * (1 + 0.25f * *f) * fd;
        // Negated so that a NaN intensity is dropped along with zero.
        if (!(I > 0)) continue;
        LightShape beam;
        beam.originX = F.x + 0.1f * dir.x;
        beam.originY = F.y + 0.1f * dir.y;
        beam.originZ = F.z + 0.1f * dir.z;
        const render::Vec3 forward = flatUnit(dir.x, dir.z);
        beam.forwardX = forward.x;
        beam.forwardY = 0;
        beam.forwardZ = forward.z;
        beam.sideX = side.x;
        beam.sideY = 0;
        beam.sideZ = side.z;
        beam.length = *len;
        beam.w0 = std::max(0.95f * L.halfWidth, 0.7f);
        // Half-width at the far end, 3.4 when blocked and 4.8 when free.
        beam.w1 = 1.4f * *f + 3.4f;
        beam.intensity = I;
        beam.height = F.y;
        beam.warm = 0;
        plan.shapes.push_back(beam);
    }
    // The ramp's argument is 0 at night 0.1 and 1 at night 0.4.
    const float dusk = nightRamp((night - 0.1f) / 0.3f);
    const float c = marketLightAt(hour);
    if (c > 0)
        for (const MarketLight& m : cells.marketLights) {
            const float s = marketStandLevel(m.key, c, dusk);
            // Discs have no edge fade as beams do, so one that would cross the window's border is
            // left out whole.
            if (s > 0 && windowEdgeDistance(m.x, m.z, originX, originZ) >= m.radius)
                plan.shapes.push_back(discShape(m.x, m.y, m.z, m.radius, 0.75f * s, m.y - 0.6f, 1));
        }
    if (dusk > 0)
        for (const ExtraNightLight& e : extraNightLights())
            if (windowEdgeDistance(e.x, e.z, originX, originZ) >= e.radius)
                plan.shapes.push_back(discShape(e.x, e.y, e.z, e.radius, e.intensity * dusk, e.y, e.state));
    return plan;
}

// Returns false without changing `view` when the pass is disabled or has no target; the view's
// fields are filled only after the map is drawn.
bool renderVehicleLights(Display& display, const std::vector<LightShape>& shapes, float originX, float originZ,
                         render::SceneView& view) {
    VehicleLightGpu& gpu = vehicleLightGpu();
    if (gpu.disabled) return false;
    render::Renderer3D& renderer = nightRenderer3D(display);
    if (!gpu.program) {
        std::string error;
        gpu.program = renderer.buildProgram(kVehicleLightVertex, kVehicleLightFragment, &error, false, 0);
        if (!gpu.program || !lightMapTarget(display)) {
            if (!gpu.program && error.empty()) error = "the program does not build";
            if (gpu.program && error.empty()) error = "no light map texture";
            logWrite(LogLevel::Warn,
                     formatString("night lights: the vehicles' light map pass is not available (%s)", error.c_str()));
            // Lasts for the process: neither a new display nor the closing handler clears it.
            gpu.disabled = true;
            return false;
        }
        // The program and mesh are the device's: the next display builds its own.
        whenThisDisplayCloses(display, [&display] {
            // Runs later and holds `display` by reference, so the display must still exist when
            // its handlers are called.
            VehicleLightGpu& g = vehicleLightGpu();
            nightRenderer3D(display).destroy(g.mesh);
            g.program = 0;
        });
    }
    // The mesh stores heights relative to this value and the view receives it as carLight[0]; both
    // must come from the same call.
    const float base = lightShapesBase(shapes);
    // The mesh is rebuilt at each call, so the previous one is released before its handle is
    // overwritten.
    renderer.destroy(gpu.mesh);
    gpu.mesh = renderer.upload(vehicleLightMesh(shapes, originX, originZ, base), render::SkinLayout{});
    maskRenderer(display).flush();
    render::RenderTarget* target = lightMapTarget(display);
    // A target missing here fails this call alone; the pass stays enabled and tries again next
    // time.
    if (!target) return false;
    // Every fragment counts, also those of alpha 0 (the alpha test's reference is set, as a
    // device need not honour the program's default).
    render::gpu::Device* d = render::gpu::dev();
    d->useProgram(gpu.program);
    // The uniform is set on the program in use, hence after useProgram. A negative location means
    // the program has no such active uniform.
    if (const int alphaRef = d->uniformLocation(gpu.program, "vesk_AlphaRef"); alphaRef >= 0) d->uniform1f(alphaRef, -1.0f);
    int width = 0, height = 0;
    nightWindowSize(display, width, height);
    renderer.splat(*target, gpu.program, gpu.mesh, width, height, kLampMapFirstRow);
    view.carMap = target->color;
    view.carMapXf[0] = originX;
    view.carMapXf[1] = originZ;
    // With the origin above, (x - originX) * carMapXf[2] runs from 0 to 1 across the window.
    view.carMapXf[2] = 1.0f / kCarMapSpan;
    view.carMapXf[3] = 1.0f / kCarMapSpan;
    view.carLight[0] = base;
    view.carLight[1] = 0;
    view.carLight[2] = 3.2f;
    return true;
}

void vehicleLightPass(Display& display, script::VM& vm, GridObj& grid, LampMapState& lamps, render::SceneView& view,
                      int glowStyle, float night, float hour, std::vector<render::ParticleSprite>& sprites) {
    std::vector<VehicleLightSource> lights;
    simVehicleLights(&grid, view.eye, 650.0f, lights);
    BuiltUpState& cells = builtUpStateOf(grid);
    NightMapInfo map;
    // The built-up cells are recomputed only when the map's generation or stamp differs from
    // theirs; without map information the cells are used as they are.
    if (nightMapInfo(grid, map) && (cells.generation != map.generation || cells.stamp != map.stamp))
        updateBuiltUpCells(grid, cells);
    auto masked = [&](const render::ObjectData& model, bool rear) {
        const VehicleLampInfo info = vehicleLamps(display, vm, model);
        return (rear ? info.rear : info.front) > 0;
    };
    VehicleLightPlan plan =
        planVehicleLights(lights, cells, lamps, view, vm.frameDt, night, hour, glowStyle, masked);
    // Appended to the caller's list before drawing, so the glow sprites remain even if the light
    // map cannot be rendered.
    sprites.insert(sprites.end(), plan.sprites.begin(), plan.sprites.end());
    // With no shapes nothing is drawn and the view's light-map fields stay as the caller set them.
    if (!plan.shapes.empty()) renderVehicleLights(display, plan.shapes, plan.originX, plan.originZ, view);
}

} // namespace vesk::engine
