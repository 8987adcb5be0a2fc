/*
 * Finds the traffic lights among a grid's items and draws a glow for each lit lamp, plus an extra
 * night light for those near the eye after dark. addTrafficLights drives it: it refreshes the list
 * kept on the grid when items changed, turns the list into lamps with positions and a phase, then
 * appends sprites for the current time. Lamp positions come from the model's texture, analysed
 * once per living model. The glow material and the clock are shared by the whole process. The item
 * lists must stay sorted by item index, because partial updates merge them.
 */
#include "engine/maprender/traffic_lights.h"

#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_stamps.h"
#include "engine/maprender/render_cache.h"
#include "engine/night/light_map.h"
#include "engine/night/lights.h"
#include "engine/objects/model_obj.h"
#include "render/image.h"
#include "render/model_files.h"
#include "render/records.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

namespace vesk::engine {
namespace {

constexpr float kCycle = 40.0f;
// The cell must be at least as wide as the reach, because the junction search looks only one cell
// to each side.
constexpr float kJunctionCell = 32.0f, kJunctionReach = 30.0f;
constexpr uint32_t kRedColour = 0xFFFF2A14u, kAmberColour = 0xFFFFB414u, kGreenColour = 0xFF28FF6Eu;

render::Vec3 transformPoint(const render::Mat4& m, const render::Vec3& p) {
    return {m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12],
            m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13],
            m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]};
}

// The x-z direction normalised; unchanged when its length is 0.
render::Vec3 flatUnit(const render::Vec3& v) {
    const float length = std::sqrt(v.x * v.x + v.z * v.z);
    if (length <= 0.0f) return v;
    return {v.x / length, 0.0f, v.z / length};
}

// fmod keeps the sign of its input, so a negative sum is lifted by one cycle: 35 + 10 gives 5, and
// -3 gives 37.
float cyclePosition(float offset, float time) {
    float p = std::fmod(offset + time, kCycle);
    if (p < 0.0f) p += kCycle;
    return p;
}

bool isTrafficLightPath(const std::string& path) { return path.find("traffic-lights") != std::string::npos; }

// The model of a render-cache template; null when the template has none.
const ObjectObj* templateObject(const TerrainCache& cache, int slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= cache.templates.size()) return nullptr;
    return cache.templates[static_cast<size_t>(slot)].object;
}

int templateSlot(const GridData& map, const TerrainCache& cache, std::uint32_t item) {
    const uint16_t name = map.items[item].templateIndex;
    return name < cache.templateSlots.size() ? cache.templateSlots[name] : -1;
}

// One flag per render-cache template: its model path names a traffic light.
std::vector<std::uint8_t> trafficLightMask(const TerrainCache& cache) {
    // Searching the path once per template spares a full scan one string search per item.
    std::vector<std::uint8_t> mask(cache.templates.size(), 0);
    for (size_t i = 0; i < cache.templates.size(); ++i) {
        const ObjectObj* object = cache.templates[i].object;
        mask[i] = object && isTrafficLightPath(object->modelPath) ? 1 : 0;
    }
    return mask;
}

// Walks the items by rising index, so the result is sorted by item, as mergeTouched expects of its
// old list.
std::vector<TrafficLightItem> collectAll(const GridData& map, const TerrainCache& cache) {
    const std::vector<std::uint8_t> mask = trafficLightMask(cache);
    std::vector<TrafficLightItem> items;
    for (size_t i = 0; i < map.items.size(); ++i) collectTrafficLight(map, cache, static_cast<uint32_t>(i), &mask, items);
    return items;
}

// The old entries of untouched items and the new entries of touched ones, in item order.
std::vector<TrafficLightItem> mergeTouched(const std::vector<TrafficLightItem>& old,
                                           const std::vector<std::uint32_t>& touched,
                                           std::vector<TrafficLightItem>&& fresh) {
    // All three inputs must be sorted by item: binary_search needs it of `touched`, merge of the
    // other two. With old 3, 7, 9, touched 7, 8 and fresh 8 the result is 3, 8, 9; item 7 goes
    // because it was touched and gave no new entry.
    std::vector<TrafficLightItem> kept;
    kept.reserve(old.size() + fresh.size());
    for (const TrafficLightItem& entry : old)
        if (!std::binary_search(touched.begin(), touched.end(), entry.item)) kept.push_back(entry);
    std::vector<TrafficLightItem> out;
    out.reserve(kept.size() + fresh.size());
    std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
               std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()), std::back_inserter(out),
               [](const TrafficLightItem& a, const TrafficLightItem& b) { return a.item < b.item; });
    return out;
}

// Floats are compared exactly, since both lists come from the same calculation. Height and model
// are not compared.
bool sameItems(const std::vector<TrafficLightItem>& a, const std::vector<TrafficLightItem>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].item != b[i].item || a[i].position.x != b[i].position.x || a[i].position.z != b[i].position.z ||
            a[i].facing.x != b[i].facing.x || a[i].facing.z != b[i].facing.z)
            return false;
    }
    return true;
}

// Layouts by model. The address is only a key while the model lives: each entry keeps a weak
// reference and a model that died (and a new one at its address) is analysed afresh.
struct KnownLayout {
    std::weak_ptr<const render::ObjectData> model;
    LampLayout layout;
};
std::map<const render::ObjectData*, KnownLayout>& knownLayouts() {
    static std::map<const render::ObjectData*, KnownLayout> layouts;
    return layouts;
}

// The model must not be null. The reference points into a std::map, whose entries stay in place
// when others are added.
const LampLayout& layoutOf(script::VM& vm, const std::shared_ptr<const render::ObjectData>& model) {
    auto& layouts = knownLayouts();
    auto it = layouts.find(model.get());
    // A dead model locks to null and so differs from the living one passed in, which forces a new
    // analysis at a reused address.
    if (it == layouts.end() || it->second.model.lock() != model) {
        const LampLayout layout = analyseLampLayout(vm, *model);
        it = layouts.insert_or_assign(model.get(), KnownLayout{model, layout}).first;
    }
    return it->second.layout;
}

// Sums of the model-space points of one lamp colour's texels.
struct LampSums {
    double x = 0, y = 0, z = 0, yz2 = 0, n = 0;
    void add(const render::Vec3& p) {
        x += p.x, y += p.y, z += p.z, yz2 += double(p.y) * p.y + double(p.z) * p.z, n += 1;
    }
};

enum LampColour { kRed = 0, kAmber = 1, kGreen = 2, kNone = 3 };

// Channels run from 0 to 255 and the first match wins. (255, 42, 20) is red; (255, 180, 40) is
// not, as 180 is over 127.5, but it is amber, lying between 140.25 and 242.25; (40, 255, 110) is
// green. White matches none, since its green is not above 1.3 times its red.
LampColour classify(float r, float g, float b) {
    if (r > 130.0f && g < 0.5f * r && b < 0.5f * r) return kRed;
    if (r > 140.0f && g >= 0.55f * r && g < 0.95f * r && b < 0.45f * r) return kAmber;
    if (g > 100.0f && g > 1.3f * r && b < 1.1f * g) return kGreen;
    return kNone;
}

struct Texels {
    Bytes rgba;
    int width = 0, height = 0;
};

// The first level of the texture whose larger side is at most 1024 texels, decoded.
std::optional<Texels> readTexels(script::VM& vm, const std::string& path) {
    Bytes file;
    if (path.empty() || !vm.vfs.read(path, file)) return std::nullopt;
    render::Image image;
    if (!render::parseDds(file, image, nullptr)) return std::nullopt;
    // Starts at the smallest level, which is used when no level fits the limit. A 4096 x 2048
    // texture with full mips gives level 2, 1024 x 512.
    int level = std::max(image.mipCount, 1) - 1;
    for (int l = 0; l < image.mipCount; ++l) {
        if (std::max(std::max(1, image.width >> l), std::max(1, image.height >> l)) <= 1024) {
            level = l;
            break;
        }
    }
    Texels t;
    if (!render::decodeRgba(image, level, t.rgba, t.width, t.height) || t.width <= 0 || t.height <= 0)
        return std::nullopt;
    return t;
}

// Adds the lamp texels of one triangle facing +x above 2.5 units to `sums`.
void scanTriangle(const render::MeshData& mesh, const uint32_t idx[3], const Texels& tex, LampSums sums[3]) {
    render::Vec3 p[3];
    float u[3], v[3], meanY = 0, meanNx = 0;
    for (int k = 0; k < 3; ++k) {
        const size_t i = idx[k];
        p[k] = {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
        u[k] = mesh.uv0[2 * i];
        v[k] = mesh.uv0[2 * i + 1];
        meanY += p[k].y / 3.0f;
        meanNx += mesh.normals[3 * i] / 3.0f;
    }
    // Lamp faces look along the model's +x, the axis collectTrafficLight takes as the facing; the
    // height limit leaves out whatever is low on the model.
    if (meanY < 2.5f || meanNx < 0.6f) return;
    // Moves the coordinates of a repeated texture into the first tile: u of 3.2 to 3.4 becomes 0.2
    // to 0.4. What still runs past 1 is cut off by the clamped texel range below.
    const float baseU = std::floor(std::min({u[0], u[1], u[2]})), baseV = std::floor(std::min({v[0], v[1], v[2]}));
    float tx[3], ty[3];
    for (int k = 0; k < 3; ++k) {
        tx[k] = (u[k] - baseU) * static_cast<float>(tex.width);
        ty[k] = (v[k] - baseV) * static_cast<float>(tex.height);
    }
    // Twice the signed area, the divisor of the weights, so a triangle without area in the texture
    // is left out. The sign cancels in the division, so both windings work.
    const float area2 = (tx[1] - tx[0]) * (ty[2] - ty[0]) - (tx[2] - tx[0]) * (ty[1] - ty[0]);
    if (std::fabs(area2) < 1e-6f) return;
    const int c0 = std::max(0, static_cast<int>(std::floor(std::min({tx[0], tx[1], tx[2]}))));
    const int c1 = std::min(tex.width - 1, static_cast<int>(std::ceil(std::max({tx[0], tx[1], tx[2]}))));
    const int r0 = std::max(0, static_cast<int>(std::floor(std::min({ty[0], ty[1], ty[2]}))));
    const int r1 = std::min(tex.height - 1, static_cast<int>(std::ceil(std::max({ty[0], ty[1], ty[2]}))));
    for (int row = r0; row <= r1; ++row) {
        for (int col = c0; col <= c1; ++col) {
            const float cx = static_cast<float>(col) + 0.5f, cy = static_cast<float>(row) + 0.5f;
            // Barycentric weights from the sub-triangles' signed areas.
            const float w0 = ((tx[1] - cx) * (ty[2] - cy) - (tx[2] - cx) * (ty[1] - cy)) / area2;
            const float w1 = ((tx[2] - cx) * (ty[0] - cy) - (tx[0] - cx) * (ty[2] - cy)) / area2;
            const float w2 = 1.0f - w0 - w1;
            if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
            const uint8_t* px = &tex.rgba[(static_cast<size_t>(row) * static_cast<size_t>(tex.width) +
                                           static_cast<size_t>(col)) * 4];
            const LampColour colour = classify(px[0], px[1], px[2]);
            if (colour == kNone) continue;
            sums[colour].add({w0 * p[0].x + w1 * p[1].x + w2 * p[2].x, w0 * p[0].y + w1 * p[1].y + w2 * p[2].y,
                              w0 * p[0].z + w1 * p[1].z + w2 * p[2].z});
        }
    }
}

// The glow material of the process, made on first use through the display that draws it and
// dropped when that display closes (its texture and programs belong to that display's device).
struct Glow {
    render::GpuMaterial material;
    bool made = false;
};
Glow& glow() {
    static Glow g;
    return g;
}

const render::GpuMaterial& glowMaterial(Display& display) {
    Glow& g = glow();
    if (g.made) return g.material;
    makeGlowMaterial(g.material, display.renderer2d.createTexture(trafficGlowImage(), 0));
    g.made = true;
    // The hook captures nothing and goes back through glow(), so it acts on the state at closing
    // time; resetting that state lets a later display make the material anew.
    display.closeHooks.push_back([](Display& d) {
        Glow& closing = glow();
        if (!closing.made) return;
        for (const uint32_t t : closing.material.textures)
            if (t != 0) d.renderer2d.destroyTexture(t);
        closing = Glow{};
    });
    return g.material;
}

// The start is set on the first call, so time begins near 0 there. All grids share it, and the
// steady clock does not jump when the system time is changed.
float secondsSinceFirstLamps() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Appends at most one record. With a mask the path test is a lookup by slot, for full scans; a
// null mask tests the path itself, which suits a few touched items. Removed items, other models
// and items outside the divisions add nothing.
void collectTrafficLight(const GridData& map, const TerrainCache& cache, std::uint32_t item,
                         const std::vector<std::uint8_t>* mask, std::vector<TrafficLightItem>& items) {
    if (item >= map.items.size() || map.items[item].removed) return;
    const int slot = templateSlot(map, cache, item);
    const ObjectObj* object = templateObject(cache, slot);
    if (!object) return;
    const bool trafficLight = mask ? static_cast<size_t>(slot) < mask->size() && (*mask)[static_cast<size_t>(slot)] != 0
                                   : isTrafficLightPath(object->modelPath);
    if (!trafficLight) return;
    const int division = itemDivision(map, cache, item);
    if (division < 0 || static_cast<size_t>(division) >= cache.divisions.size()) return;
    TrafficLightItem record;
    // The placement is relative to the division, so the division's transform goes on the left to
    // reach world space.
    render::matMul(record.transform, cache.divisions[static_cast<size_t>(division)].transform,
                   itemPlacement(map, cache, item, division));
    record.position = {record.transform.m[12], record.transform.m[13], record.transform.m[14]};
    // The first matrix column, the model's +x axis in the world, flattened. It is not normalised
    // here; trafficLamps does that.
    record.facing = {record.transform.m[0], 0.0f, record.transform.m[2]};
    record.model = object->model;
    record.item = item;
    items.push_back(std::move(record));
}

LampLayout analyseLampLayout(script::VM& vm, const render::ObjectData& model) {
    LampSums sums[3];
    const render::MeshData& mesh = model.mesh;
    const size_t vertices = mesh.positions.size() / 3;
    // scanTriangle reads three normal and two uv values per vertex without checking, so a mesh
    // with too few is not scanned and the default layout stays.
    const bool usableMesh = vertices >= 3 && mesh.normals.size() >= vertices * 3 && mesh.uv0.size() >= vertices * 2;
    std::map<std::string, std::optional<Texels>> textures;  // each texture read once
    for (const render::MeshPart& part : usableMesh ? mesh.parts : std::vector<render::MeshPart>{}) {
        if (part.material < 0 || static_cast<size_t>(part.material) >= model.materials.size()) continue;
        const render::MaterialDef& material = model.materials[static_cast<size_t>(part.material)];
        if (material.textures.empty()) continue;
        const std::string& path = material.textures.front();
        auto known = textures.find(path);
        if (known == textures.end()) known = textures.emplace(path, readTexels(vm, path)).first;
        if (!known->second) continue;
        // Added in 64 bits, where two 32-bit values cannot wrap, and cut to the indices that
        // exist.
        const uint64_t end = std::min<uint64_t>(uint64_t{part.firstIndex} + part.indexCount, mesh.indices.size());
        for (uint64_t i = part.firstIndex; i + 3 <= end; i += 3) {
            const uint32_t idx[3] = {mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]};
            if (idx[0] >= vertices || idx[1] >= vertices || idx[2] >= vertices) continue;
            scanTriangle(mesh, idx, *known->second, sums);
        }
    }

    LampLayout layout;
    // All three colours are needed, with four texels or more each; otherwise the whole default
    // layout is kept rather than a mix.
    const bool found = sums[kRed].n >= 4 && sums[kAmber].n >= 4 && sums[kGreen].n >= 4;
    if (found) {
        layout.fromTexture = true;
        render::Vec3* centres[3] = {&layout.red, &layout.amber, &layout.green};
        float* radii[3] = {&layout.redRadius, &layout.amberRadius, &layout.greenRadius};
        for (int c = 0; c < 3; ++c) {
            const LampSums& s = sums[c];
            // The lamp centre is the mean of its texels, moved 0.03 out along +x so that the glow
            // lies in front of the face.
            const double my = s.y / s.n, mz = s.z / s.n;
            *centres[c] = {static_cast<float>(s.x / s.n + 0.03), static_cast<float>(my), static_cast<float>(mz)};
            // In an evenly filled disc the mean squared distance from the centre is half the
            // squared radius, so doubling it and taking the root gives the radius: 0.01125 gives
            // 0.15. The max absorbs a tiny negative from rounding.
            const double spread = std::sqrt(std::max(0.0, 2.0 * (s.yz2 / s.n - my * my - mz * mz)));
            *radii[c] = std::clamp(static_cast<float>(spread), 0.08f, 0.3f);
        }
    }
    logWrite(LogLevel::Info,
             formatString("traffic lights: %s: lamps %s (red %.2f %.2f %.2f r %.2f, amber %.2f %.2f %.2f, green %.2f "
                          "%.2f %.2f; %.0f/%.0f/%.0f texels)",
                          model.name.c_str(), found ? "from the texture" : "by default", layout.red.x, layout.red.y,
                          layout.red.z, layout.redRadius, layout.amber.x, layout.amber.y, layout.amber.z,
                          layout.green.x, layout.green.y, layout.green.z, sums[kRed].n, sums[kAmber].n,
                          sums[kGreen].n));
    return layout;
}

// Returns one lamp per item, in the same order. Lights of one junction take their timing from its
// seed, the member with the lowest index. An item without a model gets the default layout and sets
// missingModel, so that the caller can try again.
std::vector<TrafficLamp> trafficLamps(script::VM& vm, const std::vector<TrafficLightItem>& items, bool& missingModel) {
    missingModel = false;
    // Junctions: a flood fill over 32-unit cells joining lights less than 30 units apart.
    auto cellKey = [](const render::Vec3& p) {
        // floor and not a plain cast, which would put -5 and 5 both into cell 0; floor gives -1
        // and 0.
        const auto cx = static_cast<int64_t>(std::floor(p.x / kJunctionCell));
        const auto cz = static_cast<int64_t>(std::floor(p.z / kJunctionCell));
        return std::pair<int64_t, int64_t>{cx, cz};
    };
    std::map<std::pair<int64_t, int64_t>, std::vector<size_t>> cells;
    for (size_t i = 0; i < items.size(); ++i) cells[cellKey(items[i].position)].push_back(i);
    std::vector<size_t> seedOf(items.size(), SIZE_MAX);
    std::vector<size_t> stack;
    for (size_t i = 0; i < items.size(); ++i) {
        if (seedOf[i] != SIZE_MAX) continue;
        seedOf[i] = i;
        stack.assign(1, i);
        // Joining is transitive: lights at 0, 25 and 50 in a row form one junction, though the
        // ends are 50 apart.
        while (!stack.empty()) {
            const size_t member = stack.back();
            stack.pop_back();
            const auto [cx, cz] = cellKey(items[member].position);
            for (int64_t dz = -1; dz <= 1; ++dz) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    auto cell = cells.find({cx + dx, cz + dz});
                    if (cell == cells.end()) continue;
                    for (const size_t other : cell->second) {
                        if (seedOf[other] != SIZE_MAX) continue;
                        const float ex = items[other].position.x - items[member].position.x;
                        const float ez = items[other].position.z - items[member].position.z;
                        if (std::sqrt(ex * ex + ez * ez) >= kJunctionReach) continue;
                        seedOf[other] = i;
                        stack.push_back(other);
                    }
                }
            }
        }
    }

    static const LampLayout kDefault;
    std::vector<TrafficLamp> lamps;
    lamps.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const TrafficLightItem& item = items[i];
        const TrafficLightItem& seed = items[seedOf[i]];
        const render::Vec3 d = flatUnit(seed.facing), f = flatUnit(item.facing);
        const LampLayout* layout = &kDefault;
        if (item.model) {
            layout = &layoutOf(vm, item.model);
        } else {
            missingModel = true;
        }
        TrafficLamp lamp;
        lamp.red = transformPoint(item.transform, layout->red);
        lamp.amber = transformPoint(item.transform, layout->amber);
        lamp.green = transformPoint(item.transform, layout->green);
        lamp.redRadius = layout->redRadius;
        lamp.amberRadius = layout->amberRadius;
        lamp.greenRadius = layout->greenRadius;
        lamp.position = item.position;
        lamp.facing = f;
        // Lights along the junction's direction share the base offset; those across it run half a
        // cycle later.
        const float across = std::fabs(d.x * f.x + d.z * f.z) > 0.7071f ? 0.0f : 20.0f;
        // Taken from the seed, so the whole junction shifts together, and the start of green moves
        // along its direction at 12 units a second. A seed 120 units along gives 0 - 10 = -10,
        // lifted to 30, and 20 - 10 = 10 for the lights across.
        float offset = std::fmod(across - (seed.position.x * d.x + seed.position.z * d.z) / 12.0f, kCycle);
        if (offset < 0.0f) offset += kCycle;
        lamp.phaseOffset = offset;
        lamps.push_back(lamp);
    }
    return lamps;
}

// Bits: 1 red, 2 amber, 4 green; the phase runs from 0 to 40 seconds. Two directions half a cycle
// apart are never green together: while one is at 0 to 16, the other is at 20 to 36, which is red.
int litTrafficLamps(float phase) {
    if (phase < 16.0f) return 4;
    if (phase < 19.0f) return 2;
    if (phase < 39.0f) return 1;
    return 1 | 2;
}

void appendTrafficLampSprites(const std::vector<TrafficLamp>& lamps, float time, float night,
                              const render::SceneView& view, int style, render::ParticleDrawList& particles,
                              std::vector<ExtraNightLight>& lights) {
    // The glow doubles from day to full night: a radius of 0.15 gives a size of 0.24 at night 0
    // and 0.48 at night 1.
    const float scale = 1.6f * (1.0f + night);
    render::Mat4 inverseView, viewProjection;
    render::inverseGeneral(inverseView, view.view);
    render::matMul(viewProjection, view.proj, view.view);
    const float eyeX = inverseView.m[12], eyeZ = inverseView.m[14];
    auto row = [&](int r, const render::Vec3& p) {
        return viewProjection.at(r, 0) * p.x + viewProjection.at(r, 1) * p.y + viewProjection.at(r, 2) * p.z +
               viewProjection.at(r, 3);
    };
    for (const TrafficLamp& lamp : lamps) {
        const float p = cyclePosition(lamp.phaseOffset, time);
        // Comes before the view tests, so a light out of sight can still shine on what is in view.
        // It sits 1.6 units in front of the item's origin; the last value is 0 during green and 1
        // otherwise, amber included.
        if (night > 0.08f) {
            const float dx = lamp.position.x - eyeX, dz = lamp.position.z - eyeZ;
            if (std::sqrt(dx * dx + dz * dz) < 420.0f) {
                lights.push_back({lamp.position.x + 1.6f * lamp.facing.x, lamp.position.y + 1.6f * lamp.facing.y,
                                  lamp.position.z + 1.6f * lamp.facing.z, 3.2f, 0.32f, p < 16.0f ? 0.0f : 1.0f});
            }
        }
        const float x = row(0, lamp.amber), y = row(1, lamp.amber), w = row(3, lamp.amber);
        // The amber lamp stands for all three. The 5 percent margin keeps glows whose centre is
        // just past the screen edge, and the negated form also rejects NaN.
        if (!(w > 0.1f && w <= 900.0f && std::fabs(x) <= 1.05f * w && std::fabs(y) <= 1.05f * w)) continue;
        if ((eyeX - lamp.amber.x) * lamp.facing.x + (eyeZ - lamp.amber.z) * lamp.facing.z < 0.0f) continue;
        const int lit = litTrafficLamps(p);
        auto sprite = [&](const render::Vec3& at, float radius, uint32_t colour) {
            render::ParticleSprite s;
            s.position = at;
            s.size = radius * scale;
            s.color = colour;
            s.style = style;
            particles.particles.push_back(s);
        };
        if (lit & 1) sprite(lamp.red, lamp.redRadius, kRedColour);
        if (lit & 2) sprite(lamp.amber, lamp.amberRadius, kAmberColour);
        if (lit & 4) sprite(lamp.green, lamp.greenRadius, kGreenColour);
    }
}

// White throughout, with the shape in alpha, which leaves the colour to the sprite. Seven levels
// run from 64 texels a side down to 1.
render::Image trafficGlowImage() {
    render::Image image;
    image.format = render::Image::Format::Bgra8;
    image.width = image.height = 64;
    image.mipCount = 7;
    Bytes top(64 * 64 * 4);
    for (int j = 0; j < 64; ++j) {
        for (int k = 0; k < 64; ++k) {
            const double x = (k + 0.5) / 32.0 - 1.0, y = (j + 0.5) / 32.0 - 1.0, q = x * x + y * y;
            // The squared (1 - q) factor brings alpha and its slope to 0 at the rim of the disc,
            // so no edge shows. In the middle the two terms add up to nearly 1.2, which the min
            // below cuts to 1.
            const double a = q < 1.0 ? (0.95 * std::exp(-9.0 * q) + 0.25 * std::exp(-2.5 * q)) * (1.0 - q) * (1.0 - q)
                                     : 0.0;
            uint8_t* px = &top[static_cast<size_t>(j * 64 + k) * 4];
            px[0] = px[1] = px[2] = 255;
            px[3] = static_cast<uint8_t>(std::lround(255.0 * std::min(1.0, a)));
        }
    }
    image.levels.push_back(std::move(top));
    for (int size = 32; size >= 1; size /= 2) {
        const Bytes& above = image.levels.back();
        const int wide = size * 2;
        Bytes level(static_cast<size_t>(size * size) * 4);
        for (int j = 0; j < size; ++j) {
            for (int k = 0; k < size; ++k) {
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](int jj, int kk) { return above[static_cast<size_t>(jj * wide + kk) * 4 + c]; };
                    // Averages four texels with rounding: 10, 11, 11, 11 sum to 43, and 45 / 4
                    // gives 11 where plain division gives 10. `above` refers into image.levels, so
                    // the push must wait until the level is filled.
                    const int sum = at(2 * j, 2 * k) + at(2 * j, 2 * k + 1) + at(2 * j + 1, 2 * k) +
                                    at(2 * j + 1, 2 * k + 1);
                    level[static_cast<size_t>(j * size + k) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
                }
            }
        }
        image.levels.push_back(std::move(level));
    }
    return image;
}

void addTrafficLights(Display& display, script::VM& vm, const std::vector<GridObj*>& maps,
                      const render::SceneView& view, render::ParticleDrawList& particles) {
    std::vector<ExtraNightLight>& lights = extraNightLights();
    // Cleared before any early return, or lights from the previous call would stay when no grid is
    // drawn.
    lights.clear();

    GridObj* grid = nullptr;
    // The last map that qualifies wins.
    for (GridObj* candidate : maps)
        if (candidate && candidate->data && !candidate->data->items.empty() && candidate->renderCache) grid = candidate;
    if (!grid) return;
    const GridData& map = *grid->data;
    const TerrainCache& cache = *grid->renderCache;
    // Bits 12-14 and 16-19 do not count; 0x180 (tunnels shown alone) hides the glows.
    if ((cache.viewMode & ~0xF7000u) == kViewUnderground) return;

    if (!grid->trafficLights) grid->trafficLights = std::make_shared<TrafficLightCache>();
    TrafficLightCache& lightsCache = *grid->trafficLights;
    if (lightsCache.generation != grid->mapGeneration || lightsCache.version != grid->itemStamp ||
        lightsCache.dirty) {
        std::vector<std::uint32_t> touched;
        // The touched list is used only within the same map generation, where item indices still
        // mean the same items, and only when no missing model is outstanding.
        if (!lightsCache.dirty && lightsCache.generation == grid->mapGeneration &&
            renderItemsTouchedSince(grid, lightsCache.version, touched)) {
            std::vector<TrafficLightItem> fresh;
            for (const std::uint32_t item : touched)
                if (item < map.items.size()) collectTrafficLight(map, cache, item, nullptr, fresh);
            lightsCache.items = mergeTouched(lightsCache.items, touched, std::move(fresh));
            if (gridDebugItemCaches())
                gridItemCacheChecked("traffic lights", sameItems(lightsCache.items, collectAll(map, cache)));
        } else {
            lightsCache.items = collectAll(map, cache);
        }
        lightsCache.generation = grid->mapGeneration;
        lightsCache.version = grid->itemStamp;
        lightsCache.dirty = false;
        bool missingModel = false;
        lightsCache.lamps = trafficLamps(vm, lightsCache.items, missingModel);
        // Keeps the list dirty, so the next call collects in full and reads each object's model
        // again; a partial update would not revisit untouched items.
        if (missingModel) lightsCache.dirty = true;
    }
    // Leaves before the glow material is made, so a map without lights creates no texture.
    if (lightsCache.lamps.empty()) return;

    const render::GpuMaterial& material = glowMaterial(display);
    const float time = secondsSinceFirstLamps();
    const int style = static_cast<int>(particles.styles.size());
    particles.styles.push_back({&material, 0x100});
    appendTrafficLampSprites(lightsCache.lamps, time, vehicleNight01(), view, style, particles, lights);
}

} // namespace vesk::engine
