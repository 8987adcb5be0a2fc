// Street lamps at night: where the heads of a lamp mesh are, which texels of its texture are the
// glass near them, and the per-item light seed.
#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/night/mask_raster.h"
#include "engine/night/neighbours.h"
#include "engine/night/window_masks.h"
#include "script/vm.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace vesk::engine {

namespace {

// A downward face high up in a lamp mesh.
struct LampFace {
    render::Vec3 centre;
    // Weights the face when centres are averaged. The faces kept have at least 1e-5, so a group's
    // area sum is above zero and can be divided by.
    float area = 0;
    float lowY = 0;
    // The face's box in the x-z plane, used to test whether two faces lie close enough to belong
    // to one head.
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
};

// Area-weighted sums of the faces of one lamp head.
struct LampGroup {
    // Running sums, not means: a centre coordinate is sx / area or sz / area, so two groups merge
    // by plain addition.
    float sx = 0, sy = 0, sz = 0, area = 0;
    // Lowest vertex height of the faces, a minimum rather than a weighted sum.
    float lowY = 0;
};

// Finds the representative of a face's cluster. Each step links a node to its grandparent, which
// shortens the chains for later calls without changing which faces belong together.
std::size_t lampRoot(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// One head at the mean of the vertices in the top 0.3 units, when the mesh shows no shade.
std::vector<render::Vec3> lampTopHead(const render::MeshData& mesh, std::uint32_t vertices, float maxY) {
    const float top = maxY - 0.3f;
    float sx = 0, sz = 0;
    int count = 0;
    for (std::uint32_t v = 0; v < vertices; ++v) {
        const render::Vec3 p = nightmask::maskVertex(mesh, v);
        // A vertex exactly 0.3 below the top is left out, and one non-finite coordinate would
        // spoil the whole sum.
        if (p.y > top && std::isfinite(p.x) && std::isfinite(p.z)) {
            sx += p.x;
            sz += p.z;
            ++count;
        }
    }
    if (count == 0) return {};
    // Only x and z are averaged; the height is the lower edge of the band, so a mesh topping out
    // at 5.0 gets its head at 4.7.
    return {render::Vec3{sx / static_cast<float>(count), top, sz / static_cast<float>(count)}};
}

// The map is allocated on first use and never deleted, so no destructor runs at program exit. An
// empty list is a valid entry and means no heads were found.
std::map<const render::ObjectData*, std::vector<render::Vec3>>& lampHeadCache() {
    static auto* cache = new std::map<const render::ObjectData*, std::vector<render::Vec3>>();
    return *cache;
}

// Keyed by model and material index, since each material of a lamp has its own texture. The value
// is a texture id, with 0 recording that there is no mask.
std::map<std::pair<const render::ObjectData*, int>, unsigned>& lampGlassCache() {
    static auto* cache = new std::map<std::pair<const render::ObjectData*, int>, unsigned>();
    return *cache;
}

} // namespace

// The exclusions come first because "traffic-lights" and "lighthouse" both contain "light" and
// would pass the second test. Only the file part of the path counts, so a folder named "lamps"
// does not make its contents lamps.
bool isLampTemplate(const std::string& name) {
    const std::string file = nightmask::filePartOf(nightmask::lowerAscii(name));
    if (file.find("traffic") != std::string::npos || file.find("lighthouse") != std::string::npos) return false;
    return file.find("lamp") != std::string::npos || file.find("light") != std::string::npos ||
           file.find("lantern") != std::string::npos;
}

// One material with "glow" anywhere in its name, in either case, is enough. lampGlassMask then
// makes no mask for any material of that model.
bool hasGlowMaterial(const std::vector<render::MaterialDef>& materials) {
    return std::any_of(materials.begin(), materials.end(), [](const render::MaterialDef& m) {
        return nightmask::lowerAscii(m.name).find("glow") != std::string::npos;
    });
}

// Gathers the downward faces in the upper part of the mesh, joins neighbouring ones into clusters,
// splits clusters that span the pole, merges groups standing close together and drops the small
// ones. Meshes without such faces fall back to lampTopHead. The result is empty when vertex data
// is missing or the mesh is under 1.5 units high.
std::vector<render::Vec3> findLampHeads(const render::MeshData& mesh) {
    const std::uint32_t vertices = nightmask::vertexCountOf(mesh);
    if (mesh.positions.size() < 3 || mesh.normals.size() < 3 * static_cast<std::size_t>(vertices)) return {};
    float minY = 1e30f, maxY = -1e30f;
    for (std::uint32_t v = 0; v < vertices; ++v) {
        const float y = mesh.positions[3 * std::size_t{v} + 1];
        if (!std::isfinite(y)) continue;
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // Also catches a mesh with no finite height at all, where maxY is still below minY.
    if (maxY - minY < 1.5f) return {};
    if (mesh.indices.size() < 3) return lampTopHead(mesh, vertices, maxY);

    // Keeps the underside of a base or foot from counting as a shade: a lamp from y 0 to 4 only
    // considers faces centred at 2.2 or higher.
    const float cutoff = minY + 0.55f * (maxY - minY);
    std::vector<LampFace> faces;
    for (std::size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
        const std::uint32_t a = mesh.indices[k], b = mesh.indices[k + 1], c = mesh.indices[k + 2];
        if (a >= vertices || b >= vertices || c >= vertices) continue;
        if (!nightmask::triangleFinite(mesh, a, b, c)) continue;
        const render::Vec3 p0 = nightmask::maskVertex(mesh, a), p1 = nightmask::maskVertex(mesh, b), p2 = nightmask::maskVertex(mesh, c);
        const float area = 0.5f * render::len(nightmask::maskEdgeCross(p0, p1, p2));
        // Slivers carry no useful weight, and dropping them keeps the later divisions by area away
        // from zero.
        if (area < 1e-5f) continue;
        const float ny = (mesh.normals[3 * std::size_t{a} + 1] + mesh.normals[3 * std::size_t{b} + 1] +
                          mesh.normals[3 * std::size_t{c} + 1]) / 3.0f;
        // Written as a negation so that a NaN normal is rejected too.
        if (!(ny <= -0.6f)) continue;
        const render::Vec3 centre{(p0.x + p1.x + p2.x) * 0.33333334f, (p0.y + p1.y + p2.y) * 0.33333334f,
                                  (p0.z + p1.z + p2.z) * 0.33333334f};
        if (centre.y < cutoff) continue;
        faces.push_back({centre, area, std::min({p0.y, p1.y, p2.y}), std::min({p0.x, p1.x, p2.x}),
                         std::max({p0.x, p1.x, p2.x}), std::min({p0.z, p1.z, p2.z}), std::max({p0.z, p1.z, p2.z})});
    }
    if (faces.empty()) return lampTopHead(mesh, vertices, maxY);

    // Clusters of faces whose boxes touch within 0.2 units at about the same height. Quadratic in
    // the downward faces of the lamp's upper part (a few hundred).
    const std::size_t n = faces.size();
    std::vector<std::size_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) parent[i] = i;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            const LampFace& fa = faces[a];
            const LampFace& fb = faces[b];
            // The boxes may be up to 0.2 apart in x and z. Joining is transitive, so a chain of
            // small faces forms one cluster even if its ends are far apart.
            if (fa.minX - 0.2f <= fb.maxX && fa.maxX >= fb.minX - 0.2f && fb.maxZ >= fa.minZ - 0.2f &&
                fa.maxZ >= fb.minZ - 0.2f && std::fabs(fa.centre.y - fb.centre.y) < 1.0f) {
                const std::size_t ra = lampRoot(parent, a), rb = lampRoot(parent, b);
                if (ra != rb) parent[ra] = rb;
            }
        }
    // Extents per cluster; only the entries at a root index are filled and read.
    std::vector<float> lowX(n, 1e30f), highX(n, -1e30f), lowZ(n, 1e30f), highZ(n, -1e30f);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = lampRoot(parent, i);
        lowX[r] = std::min(lowX[r], faces[i].minX);
        highX[r] = std::max(highX[r], faces[i].maxX);
        lowZ[r] = std::min(lowZ[r], faces[i].minZ);
        highZ[r] = std::max(highZ[r], faces[i].maxZ);
    }

    // A cluster across the pole of a two-armed lamp splits into its two sides.
    std::vector<LampGroup> groups;
    std::map<std::size_t, std::size_t> groupOfKey;
    for (std::size_t i = 0; i < n; ++i) {
        const LampFace& f = faces[i];
        const std::size_t r = lampRoot(parent, i);
        // Doubling the root leaves room for a second half: root 3 gives key 6, or 7 for the
        // positive side of a split cluster, and no other root can produce either.
        std::size_t key = 2 * r;
        const bool alongX = highX[r] - lowX[r] >= highZ[r] - lowZ[r];
        const float lo = alongX ? lowX[r] : lowZ[r], hi = alongX ? highX[r] : highZ[r];
        // Splits only when the cluster reaches more than 0.8 past the model's origin on both sides
        // of its longer axis. An arm from -1.5 to 1.5 becomes two groups, one from -0.3 to 1.5
        // stays whole.
        if (lo < -0.8f && hi > 0.8f && (alongX ? f.centre.x : f.centre.z) > 0.0f) key += 1;
        auto [it, fresh] = groupOfKey.emplace(key, groups.size());
        // lowY starts from this face, because a start of 0 would win the minimum for every head
        // above the ground.
        if (fresh) groups.push_back({0, 0, 0, 0, f.lowY});
        LampGroup& g = groups[it->second];
        g.sx += f.area * f.centre.x;
        g.sy += f.area * f.centre.y;
        g.sz += f.area * f.centre.z;
        g.area += f.area;
        g.lowY = std::min(g.lowY, f.lowY);
    }
    // Largest first, so that smaller groups are merged into the dominant ones; equal areas keep
    // their face order, which makes the result repeatable.
    std::stable_sort(groups.begin(), groups.end(), [](const LampGroup& a, const LampGroup& b) { return a.area > b.area; });

    std::vector<LampGroup> kept;
    for (const LampGroup& g : groups) {
        const float gx = g.sx / g.area, gz = g.sz / g.area;
        LampGroup* into = nullptr;
        for (LampGroup& k : kept) {
            const float dx = k.sx / k.area - gx, dz = k.sz / k.area - gz;
            // 1.44 is 1.2 squared. The distance runs to the kept group's current weighted centre,
            // which moves with each merge, and if several are in reach the last one takes the
            // group.
            if (dx * dx + dz * dz < 1.44f) into = &k;
        }
        if (!into) {
            kept.push_back(g);
            continue;
        }
        into->sx += g.sx;
        into->sy += g.sy;
        into->sz += g.sz;
        into->area += g.area;
        into->lowY = std::min(into->lowY, g.lowY);
    }
    float maxArea = 0;
    for (const LampGroup& k : kept) maxArea = std::max(maxArea, k.area);
    std::vector<render::Vec3> heads;
    for (const LampGroup& k : kept)
        if (k.area >= 0.25f * maxArea) heads.push_back({k.sx / k.area, k.lowY - 0.05f, k.sz / k.area});
    return heads;
}

// Marks the texels whose surface lies near a head, then keeps the undersides and those sideways
// texels that look like lit glass. Returns false with `out` untouched when there are no heads, the
// diffuse image can't be decoded, the mesh lacks uvs or normals, or no texel qualifies.
bool makeLampGlassMask(const render::MeshData& mesh, int materialIndex, const std::vector<render::Vec3>& heads,
                       const render::Image& diffuse, const render::Image* specular, render::Image& out, int* count) {
    if (heads.empty()) return false;
    Bytes colour;
    int w = 0, h = 0;
    if (!nightmask::decodeAnalysisLevel(diffuse, colour, w, h)) return false;
    Bytes shine;
    int sw = 0, sh = 0;
    // A missing or undecodable specular image is no failure; it only leaves out the shine test.
    const bool withShine = specular && nightmask::decodeAnalysisLevel(*specular, shine, sw, sh);
    const std::uint32_t vertices = nightmask::vertexCountOf(mesh);
    if (vertices == 0 || mesh.uv0.size() < 2 * std::size_t{vertices} || mesh.normals.size() < 3 * std::size_t{vertices})
        return false;

    // 1: a downward texel near a head (the head's underside), 2: a sideways one near a head.
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<std::uint8_t> mark(n, 0);
    nightmask::forEachPartTriangle(mesh, [&](const render::MeshPart& part, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t c) {
        if (part.material != materialIndex) return;
        nightmask::rasteriseUvTriangle(mesh, a, b, c, w, h, -0.02f, [&](int x, int y, float w0, float w1, float w2) {
            float p[3], nrm[3];
            nightmask::interpolate3(mesh.positions, a, b, c, w0, w1, w2, p);
            nightmask::interpolate3(mesh.normals, a, b, c, w0, w1, w2, nrm);
            const bool near = std::any_of(heads.begin(), heads.end(), [&](const render::Vec3& head) {
                const float dx = p[0] - head.x, dz = p[2] - head.z;
                // An upright cylinder around the head: radius 0.8 (0.64 squared), from 1.5 below
                // to 1.0 above it.
                return dx * dx + dz * dz < 0.64f && head.y - 1.5f < p[1] && p[1] < head.y + 1.0f;
            });
            if (!near) return;
            std::uint8_t& m = mark[static_cast<std::size_t>(y) * w + x];
            // Where triangles share a texel the higher mark wins, so one sideways use is enough to
            // make the texel pass the colour test below.
            m = std::max<std::uint8_t>(m, nrm[1] < -0.6f ? 1 : 2);
        });
    });

    auto luminance = [&](std::size_t t) {
        return (0.3f * colour[4 * t] + 0.59f * colour[4 * t + 1] + 0.11f * colour[4 * t + 2]) / 255.0f;
    };
    std::vector<float> sideways;
    for (std::size_t t = 0; t < n; ++t)
        if (mark[t] == 2) sideways.push_back(luminance(t));
    float median = 0;
    if (!sideways.empty()) {
        // The upper middle value, for example the third smallest of four. nth_element reorders the
        // list, which is not needed afterwards.
        const auto middle = sideways.begin() + static_cast<std::ptrdiff_t>(sideways.size() / 2);
        std::nth_element(sideways.begin(), middle, sideways.end());
        median = *middle;
    }
    // Glass has to stand out from the surrounding sideways texels: a median of 0.5 asks for more
    // than 0.65, while a dark one of 0.1 is held at the floor of 0.4.
    const float bright = std::max(median + 0.15f, 0.4f);

    Bytes glass(n * 4, 0);
    int found = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t t = static_cast<std::size_t>(y) * w + x;
            if (mark[t] == 0) continue;
            const float r = colour[4 * t] / 255.0f, g = colour[4 * t + 1] / 255.0f, b = colour[4 * t + 2] / 255.0f;
            const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
            const float lum = 0.3f * r + 0.59f * g + 0.11f * b;
            float texelShine = 0;
            if (withShine) {
                // Nearest texel of the specular image, which may differ in size: x 100 of 256
                // reads column 25 of 64. The 64-bit product can't overflow, and x < w keeps the
                // result below sw.
                const std::size_t sx = static_cast<std::size_t>(static_cast<std::int64_t>(x) * sw / w);
                const std::size_t sy = static_cast<std::size_t>(static_cast<std::int64_t>(y) * sh / h);
                const std::uint8_t* s = &shine[(sy * static_cast<std::size_t>(sw) + sx) * 4];
                texelShine = static_cast<float>(std::max({s[0], s[1], s[2]})) / 255.0f;
            }
            // Low saturation, so coloured paint is refused however bright it is. (1.0, 0.8, 0.6)
            // gives 0.4 and passes; black is let through here to avoid dividing by zero, and then
            // needs shine to count.
            const bool whiteish = mx <= 0 || (mx - mn) / mx < 0.45f;
            // Undersides are taken whatever their colour; only sideways texels must be pale and
            // also bright or shiny.
            if (mark[t] == 1 || (whiteish && (lum > bright || texelShine > 0.5f))) {
                glass[4 * t + 2] = 255;
                ++found;
            }
        }
    // Written before the empty check, so the caller gets 0 when the scan found nothing; the
    // earlier returns leave it unchanged.
    if (count) *count = found;
    if (found == 0) return false;
    nightmask::storeMask(out, w, h, std::move(glass), 0);
    return true;
}

// `name` is used only for the debug line, not for the lookup.
const std::vector<render::Vec3>& lampHeadsOf(const render::ObjectData& model, const std::string& name) {
    auto& cache = lampHeadCache();
    const auto found = cache.find(&model);
    if (found != cache.end()) return found->second;
    std::vector<render::Vec3> heads = findLampHeads(model.mesh);
    if (nightmask::debugNight()) {
        std::string list;
        for (const render::Vec3& head : heads)
            list += formatString(" (%f, %f, %f)", static_cast<double>(head.x), static_cast<double>(head.y),
                                 static_cast<double>(head.z));
        logWrite(LogLevel::Info, formatString("night: lamp %s: %zu heads%s", name.c_str(), heads.size(), list.c_str()));
    }
    // The returned reference stays valid as more models are added, since std::map does not move
    // its entries on insertion.
    return cache.emplace(&model, std::move(heads)).first->second;
}

// Returns the texture id of the glass mask for one material, or 0 for none. The mask is computed
// on the first call for a model and material, and later calls return the stored id.
int lampGlassMask(Display& display, script::VM& vm, const render::ObjectData& model, int materialIndex,
                  const std::string& modelPath) {
    if (!isLampTemplate(modelPath) || hasGlowMaterial(model.materials)) return 0;
    auto& cache = lampGlassCache();
    const auto key = std::make_pair(&model, materialIndex);
    const auto found = cache.find(key);
    if (found != cache.end()) return static_cast<int>(found->second);

    // Stays 0 if the material index is out of range, the maps can't be read or no glass is found.
    // That 0 is cached as well, so a failed attempt is not repeated on later calls.
    unsigned id = 0;
    int count = 0;
    const render::MaterialDef* material = materialIndex >= 0 && static_cast<std::size_t>(materialIndex) < model.materials.size()
                                              ? &model.materials[static_cast<std::size_t>(materialIndex)]
                                              : nullptr;
    render::Image diffuse, specular;
    bool withSpecular = false;
    if (material && readMaterialMaps(vm.vfs, *material, diffuse, specular, withSpecular)) {
        const std::vector<render::Vec3>& heads = lampHeadsOf(model, modelPath);
        render::Image mask;
        if (makeLampGlassMask(model.mesh, materialIndex, heads, diffuse, withSpecular ? &specular : nullptr, mask, &count))
            id = maskRenderer(display).createTexture(mask, 0);
    }
    if (nightmask::debugNight())
        logWrite(LogLevel::Info, formatString("night: lamp glass %s / %s: %d texels", modelPath.c_str(),
                                              material ? material->name.c_str() : "", count));
    cache.emplace(key, id);
    return static_cast<int>(id);
}

// Hashes three integers to a seed from 1 to 255. The same input gives the same seed on every run,
// so nothing has to be stored.
int buildingSeed(int x, int height, int y) {
    // The casts make negative coordinates wrap in a defined way, and the separate factors keep
    // swapped values apart: (1, 0, 0) gives 73856093, (0, 0, 1) gives 19349663.
    const std::uint32_t d = (static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(height) * 83492791u) ^
                            (static_cast<std::uint32_t>(y) * 19349663u);
    // The shifts fold high bits into the low ones between the multiplications, so that nearby
    // positions don't get seeds in a visible pattern.
    std::uint32_t e = ((d >> 16) ^ d) * 0x7FEB352Du;
    e ^= e >> 15;
    e *= 0x846CA68Bu;
    e ^= e >> 16;
    // The remainder is 0 to 254 and the added 1 keeps the seed from being 0: all-zero input hashes
    // to 0 and returns 1.
    return static_cast<int>(e % 255u) + 1;
}

} // namespace vesk::engine
