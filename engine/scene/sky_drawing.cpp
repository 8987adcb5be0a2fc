// Drawing the sky: the game's dome with the sky's material, a glowing disc per sun that asked for
// one, and the engine's own sky, which stands in for the game's dome while the game hides it.
// Every sky item is centred on the eye and scaled to the draw distance.
#include "core/env_var.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/scene/models/materials.h"
#include "engine/scene/frame.h"
#include "engine/scene/sky.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

constexpr std::uint32_t kOverlayClass = 8;  // hooks skip it; not in the ray-tracing scene
constexpr int kEngineSkySegments = 12;


// Red sits in the low byte here, unlike the 0xAARRGGBB colours of the palettes: (0, 0, 255, 255)
// is 0xFFFF0000.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;  // bytes r, g, b, a in memory order
}

// Replaces the part list by one part that spans the whole mesh, so it must run after the last
// vertex and index are added.
void onePart(render::MeshData& m) {
    render::MeshPart part;
    part.vertexCount = static_cast<std::uint32_t>(m.positions.size() / 3);
    part.indexCount = static_cast<std::uint32_t>(m.indices.size());
    part.color = 0xFFFFFFFF;
    m.parts = {part};
}

// All four arrays grow together, one vertex per call; positions.size() / 3 before a call is
// therefore the new vertex's index.
void addVertex(render::MeshData& m, render::Vec3 p, float u, float v, std::uint32_t color) {
    m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
    m.normals.insert(m.normals.end(), {0.0f, -1.0f, 0.0f});
    m.uv0.insert(m.uv0.end(), {u, v});
    m.colors.push_back(color);
}

render::Mat4 centred(render::Vec3 eye, float scale) {
    render::Mat4 t;
    t.m[0] = t.m[5] = t.m[10] = scale;
    t.m[12] = eye.x;
    t.m[13] = eye.y;
    t.m[14] = eye.z;
    return t;
}

// The item keeps bare pointers. The mesh and the material list must stay alive and in place until
// the item has been drawn.
render::DrawItem skyItem(const render::GpuMesh* mesh, const std::vector<render::GpuMaterial>* materials,
                         const render::Mat4& transform) {
    render::DrawItem item;
    item.mesh = mesh;
    item.materials = materials;
    item.transform = transform;
    for (float& c : item.color) c = 1;
    item.surfaceClass = kOverlayClass;
    return item;
}

// Meshes and materials kept for the process (the sun discs and the engine sky). Their device
// objects belong to the display that made them; its closing drops them all.
struct SkyDrawCache {
    struct Disc {
        std::shared_ptr<render::GpuMesh> mesh;
        std::vector<render::GpuMaterial> materials;
    };
    Display* owner = nullptr;
    std::map<std::pair<std::int32_t, float>, Disc> discs;  // by (segments, size); grows per distinct pair
    std::shared_ptr<render::GpuMesh> engineSky;
    std::vector<render::GpuMaterial> engineSkyMaterials;
};

SkyDrawCache& drawCache() {
    static SkyDrawCache cache;
    return cache;
}

void dropDrawCache(SkyDrawCache& cache, Display& display) {
    // The device objects are destroyed before the entries go, because the entries hold the
    // handles. Clearing the owner makes the next use register a new close hook.
    for (auto& [key, disc] : cache.discs)
        if (disc.mesh) display.renderer3d.destroy(*disc.mesh);
    if (cache.engineSky) display.renderer3d.destroy(*cache.engineSky);
    cache.discs.clear();
    cache.engineSky.reset();
    cache.owner = nullptr;
}

// The cache for `display`: another display's handles mean nothing on this one's device.
SkyDrawCache& drawCacheFor(Display& display) {
    SkyDrawCache& cache = drawCache();
    // A change of display empties the cache, which ends the life of meshes that earlier items
    // point to; draw one display's items before asking for another's cache.
    if (cache.owner == &display) return cache;
    if (cache.owner) {
        cache.discs.clear();
        cache.engineSky.reset();
    }
    cache.owner = &display;
    display.closeHooks.push_back([](Display& closing) {
        // The cache may have passed to another display by the time this one closes, so the hook
        // checks the owner first.
        if (drawCache().owner == &closing) dropDrawCache(drawCache(), closing);
    });
    return cache;
}

std::shared_ptr<render::GpuMesh> uploadShared(Display& display, const render::MeshData& data) {
    return std::make_shared<render::GpuMesh>(display.renderer3d.upload(data, render::SkinLayout{48, true}));
}

render::GpuMaterial sunMaterial(Display& display, VM& vm) {
    render::GpuMaterial m;
    m.flags = 0x4000020;
    // With the other light terms black, the disc's colour comes from its emission alone, which is
    // far above 1: 30 for red and green, 30 * 224 / 255 = 26.4 for blue.
    for (float* c : {m.ambient, m.diffuse, m.specular}) {
        c[0] = c[1] = c[2] = 0;
        c[3] = 1;
    }
    m.emission[0] = m.emission[1] = 30;
    m.emission[2] = 30 * 224 / 255.0f;
    m.emission[3] = 1;
    m.shininess = 1;
    m.shader = "effects/sky/sun.shader";
    script::Ref<TextureObj> texture = getTexture(vm, u"effects/sky/sun.dds");
    // A texture that cannot be had leaves handle 0, and the disc is still drawn.
    const std::uint32_t handle = texture ? display.texture(vm, texture.get()) : 0;
    m.textures = {handle};
    m.textureIsCube = {static_cast<std::uint8_t>(texture && texture->isCube ? 1 : 0)};
    return m;
}

bool noSkySwitch() {
    static const bool set = envVar("VESK_NO_SKY") != nullptr;
    return set;
}

} // namespace

render::MeshData buildSkyDome(std::int32_t n) {
    render::MeshData m;
    // The last vertex of a ring repeats the first one's place with u = 1, so the texture closes
    // without a seam. For n = 2 a ring has 9 vertices and the dome 2 * 9 + 1 = 19.
    const std::int32_t ring = 4 * n + 1;
    for (std::int32_t b = 0; b < n; ++b) {
        const float v = static_cast<float>(b) / static_cast<float>(n);
        const float phi = v * kSkyPi / 2;
        // The lowest ring is pulled down by half a radius, so the dome reaches below eye level.
        const float h = b == 0 ? 0.5f : 0.0f;
        // v stays below 1, so k is at most 128 and the unsigned subtraction below cannot wrap.
        const auto k = static_cast<std::uint32_t>(std::lround(128 * v));
        for (std::int32_t j = 0; j < ring; ++j) {
            const float lambda = static_cast<float>(j) / static_cast<float>(4 * n) * 2 * kSkyPi;
            addVertex(m, {std::cos(phi) * std::cos(lambda), std::sin(phi) - h, std::cos(phi) * std::sin(lambda)},
                      static_cast<float>(j) / static_cast<float>(4 * n), 0.95f - 0.9f * v,
                      rgba(128 - k, 128 - k, 255, 255));
        }
    }
    addVertex(m, {0, 1, 0}, 0, 0.05f, rgba(0, 0, 255, 255));
    // Two triangles for each cell between ring b - 1 and ring b; for n = 2 the first cell is 0, 1,
    // 9 and 9, 1, 10. With n = 1 this loop does not run and the fan below makes the whole dome.
    for (std::int32_t b = 1; b < n; ++b) {
        for (std::int32_t j = 0; j < 4 * n; ++j) {
            const auto i = static_cast<std::uint32_t>((b - 1) * ring + j);
            const auto r = static_cast<std::uint32_t>(ring);
            m.indices.insert(m.indices.end(), {i, i + 1, i + r, i + r, i + 1, i + r + 1});
        }
    }
    const auto top = static_cast<std::uint32_t>(n * ring);
    for (std::int32_t j = 0; j < 4 * n; ++j) {
        const auto i = static_cast<std::uint32_t>((n - 1) * ring + j);
        m.indices.insert(m.indices.end(), {i, i + 1, top});
    }
    onePart(m);
    return m;
}

render::MeshData buildSunDisc(std::int32_t segments, float r) {
    render::MeshData m;
    // The rim has segments + 1 vertices, the last on top of the first, which puts the centre at
    // index segments + 1.
    for (std::int32_t i = 0; i <= segments; ++i) {
        const float a = 2 * kSkyPi * static_cast<float>(i) / static_cast<float>(segments);
        addVertex(m, {r * std::cos(a), -r * std::sin(a), 1}, std::cos(a), -std::sin(a), 0xFFFFFFFF);
    }
    addVertex(m, {0, 0, 1}, 0.5f, 0.5f, 0xFFFFFFFF);
    const auto centre = static_cast<std::uint32_t>(segments + 1);
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(segments); ++i)
        m.indices.insert(m.indices.end(), {i, i + 1, centre});
    onePart(m);
    return m;
}

render::MeshData buildEngineSkyMesh() {
    render::MeshData m = buildSkyDome(kEngineSkySegments);
    // Taken before the vertex is added, so it is that vertex's index: 12 rings of 49 and the top
    // make 589.
    const auto bottom = static_cast<std::uint32_t>(m.positions.size() / 3);
    addVertex(m, {0, -1, 0}, 0, 0.95f, rgba(0, 0, 255, 255));
    // The order i + 1, i is the reverse of the top fan's, so that these triangles face the same
    // side, inwards or outwards, as the rest of the dome.
    for (std::uint32_t i = 0; i < 4 * kEngineSkySegments; ++i) m.indices.insert(m.indices.end(), {i + 1, i, bottom});
    // The part made by buildSkyDome does not cover the bottom fan, so it is made again.
    onePart(m);
    return m;
}

float sunDayFraction(VM& vm, Object* sun) {
    const Value clock = memberOrUndefined(vm, sun, u"clock");
    if (!clock.is(Tag::Object) || !clock.objectPtr()) return 0.6f;
    const Value time = computedMember(vm, clock.objectPtr(), u"time");
    // A time that is not a number counts as midnight. Whole days drop out below: 43200000 ms and
    // 129600000 ms both give 0.5.
    std::int32_t ms = 0;
    if (time.is(Tag::Int) || time.is(Tag::Float)) ms = vm.toInt(time);
    return static_cast<float>(std::fmod(ms / 1000.0, 86400.0) / 86400.0);
}

void addSkyItems(Display& display, VM& vm, Object* sky, const std::vector<Object*>& suns, render::Vec3 eye,
                 float drawDistance, std::vector<render::DrawItem>& items) {
    auto* dome = dynamic_cast<SkyObj*>(sky);
    if (dome && (dome->flags & Object::kVisible) && dome->meshSegments > 0) {
        if (!dome->mesh) dome->mesh = uploadShared(display, buildSkyDome(dome->meshSegments));
        const Value materialObject = memberOrUndefined(vm, dome, u"material");
        Object* source = materialObject.is(Tag::Object) ? materialObject.objectPtr() : nullptr;
        render::GpuMaterial m = scriptMaterial(display, vm, source);
        m.flags |= render::kMatNoShadow;
        // The material is built anew on each call so that changes made by scripts show. Programs
        // already stored are carried over while shader and flags are unchanged; the comparison
        // needs kMatNoShadow set first, since the old material has it too.
        for (const render::GpuMaterial& old : dome->materials) {
            if (old.shader == m.shader && old.flags == m.flags) {
                std::copy(std::begin(old.programs), std::end(old.programs), std::begin(m.programs));
                break;
            }
        }
        dome->materials = {std::move(m)};
        items.push_back(skyItem(dome->mesh.get(), &dome->materials, centred(eye, 0.99f * drawDistance)));
    }

    for (Object* sun : suns) {
        const Value* segments = sun ? sun->findVar(u"<meshSegments>") : nullptr;
        if (!segments) continue;
        std::int32_t m = segments->toInt();
        // Zero, negative and tiny counts become 3, the fewest segments that buildSunDisc takes.
        if (m < 4) m = 3;
        const Value* size = sun->findVar(u"<meshSize>");
        const float r = size ? size->toFloat() : 0.0f;
        SkyDrawCache& cache = drawCacheFor(display);
        // Suns with equal segments and size share one entry. Adding entries does not move the
        // others in a map, so pointers in items already appended stay good.
        SkyDrawCache::Disc& disc = cache.discs[{m, r}];
        if (!disc.mesh) {
            disc.mesh = uploadShared(display, buildSunDisc(m, r));
            disc.materials = {sunMaterial(display, vm)};
        }
        const float lat = sunLatitude(vm, sun);
        const float t = sunDayFraction(vm, sun);
        const float theta = sunTilt(t, lat);
        // Slightly less than the dome's 0.99, so the disc lies in front of it.
        const float s = 0.94f * drawDistance;
        const float a = 2 * kSkyPi * t;
        const render::Vec3 d = sunDirection(t, lat);
        render::Mat4 x;
        // Three perpendicular unit vectors, the third towards the sun. The disc's plane z = 1 thus
        // lands at distance s in that direction, and its apparent size depends on its radius, not
        // on the draw distance. At t = 0.5 the first column is (1, 0, 0).
        const float columns[3][3] = {{-std::cos(a), 0, -std::sin(a)},
                                     {-std::sin(theta) * std::sin(a), std::cos(theta), std::sin(theta) * std::cos(a)},
                                     {d.x, d.y, d.z}};
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row) x.m[4 * c + row] = s * columns[c][row];
        x.m[12] = eye.x;
        x.m[13] = eye.y;
        x.m[14] = eye.z;
        items.push_back(skyItem(disc.mesh.get(), &disc.materials, x));
    }
}

void portSkyParams(float custom[8][4], render::Vec3 sun, render::Vec3 moon, double hours, const float* fogColor,
                   float haze, float lightScale) {
    const float o = skyClamp01(haze);
    const float v = std::clamp(lightScale, 0.4f, 1.2f);
    // The day weight goes by the height of the sun's direction, not its angle: 0 at -0.1, 0.5 at 0
    // and 1 at 0.1. The glow g peaks at a height of 0.03, ends 0.2 away from it, and full haze
    // cuts it to a fifth.
    const float w = skySmooth(skyClamp01((0.1f + sun.y) / 0.2f));
    const float g = (1 - 0.8f * o) * skyClamp01(1 - std::fabs(sun.y - 0.03f) / 0.2f);
    auto mixw = [w](float a, float b) { return a + (b - a) * w; };
    // Each channel blends a night value with a day value, and both run linearly with the haze. Red
    // by day is 0.18 in clear air and 0.55 * v in full haze.
    const float zenith[3] = {mixw(0.023f * o + 0.005f, (0.55f * v - 0.18f) * o + 0.18f) * (1 - 0.3f * g),
                             mixw(0.02f * o + 0.009f, (0.57f * v - 0.38f) * o + 0.38f) * (1 - 0.3f * g),
                             mixw(0.01f * o + 0.024f, (0.61f * v - 0.76f) * o + 0.76f) * (1 - 0.3f * g)};
    const float horizon[3] = {mixw(0.015f * o + 0.03f, (0.67f * v - 0.68f) * o + 0.68f),
                              mixw(0.006f * o + 0.04f, (0.68f * v - 0.79f) * o + 0.79f),
                              mixw(-0.023f * o + 0.075f, (0.7f * v - 0.92f) * o + 0.92f)};
    // Using the fog's colour, when there is one, ties the sky's haze to the fog on the scene.
    const float* hazeColor = fogColor ? fogColor : horizon;
    // Equals hours * 2.16, so 12 hours give 25.92; hours within one day never reach the wrap at
    // 1000.
    const auto c = static_cast<float>(std::fmod(hours * 3600 * 0.0006, 1000.0));
    const float rows[7][4] = {
        {sun.x, sun.y, sun.z, w * (1 - 0.85f * o)},
        {zenith[0], zenith[1], zenith[2], 0.4f + 0.57f * o},
        {horizon[0], horizon[1], horizon[2], (1 - o) * (1 - w)},
        {hazeColor[0], hazeColor[1], hazeColor[2], (1 - 0.38f * o) * (0.915f * w + 0.035f) * v},
        {moon.x, moon.y, moon.z, skyClamp01(5 * moon.y) * (1 - w)},
        {1.0f, 0.5f, 0.22f, g},
        {c, 0.37f * c, 0, 0},
    };
    for (int i = 0; i < 7; ++i) std::copy(rows[i], rows[i] + 4, custom[i]);
}

const std::vector<render::GpuMaterial>& portSkyMaterials() {
    // No display is needed here because the list is made without device handles; it also outlives
    // dropDrawCache.
    SkyDrawCache& cache = drawCache();
    if (cache.engineSkyMaterials.empty()) {
        render::GpuMaterial m;
        m.flags = render::kMatNoShadow;
        m.shader = "vesk/shaders/sky.shader";
        cache.engineSkyMaterials = {std::move(m)};
    }
    return cache.engineSkyMaterials;
}

void addPortSky(Display& display, VM& vm, Object* sky, const std::vector<Object*>& suns, render::Vec3 eye,
                float drawDistance, const float* fogColor, float haze, float lightScale,
                std::vector<render::DrawItem>& items) {
    if (noSkySwitch()) return;
    auto* skyObj = dynamic_cast<SkyObj*>(sky);
    // A visible dome is left to addSkyItems, so one sky object never gets both skies.
    if (!skyObj || (skyObj->flags & Object::kVisible) || mainVariableObject(vm, u"sky") != sky) return;

    SkyDrawCache& cache = drawCacheFor(display);
    if (!cache.engineSky) cache.engineSky = uploadShared(display, buildEngineSkyMesh());
    // Called for its effect: the list must have its material before front() is used below.
    portSkyMaterials();

    render::Vec3 sun{0.3f, 0.6f, 0.7f}, moon{-0.3f, 0.5f, -0.7f};
    double hours = 0;
    if (!suns.empty()) {
        const float lat = sunLatitude(vm, suns.front());
        float t;
        // An active cycle gives its true hour. A sun that follows the scene clock would read the
        // shown hour, twelve hours off at night, and put the sun up in the dark.
        if (skyObj->active) {
            t = static_cast<float>(skyObj->hour / 24);
            hours = skyObj->hour;
        } else {
            t = sunDayFraction(vm, suns.front());
            hours = 24.0 * t;
        }
        sun = sunDirection(t, lat);
        // The moon runs half a day apart from the sun; dropping the whole part wraps it, so t =
        // 0.75 gives 1.25 and then 0.25.
        const float half = t + 0.5f;
        moon = sunDirection(half - std::trunc(half), lat);
    }
    // The parameters go into the one shared material, so an engine sky item appended earlier but
    // not yet drawn takes on these values too.
    portSkyParams(cache.engineSkyMaterials.front().custom, sun, moon, hours, fogColor, haze, lightScale);
    items.push_back(skyItem(cache.engineSky.get(), &cache.engineSkyMaterials, centred(eye, 0.99f * drawDistance)));
}

} // namespace vesk::engine
