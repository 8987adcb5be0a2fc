// Signs and clocks at night: a sign's board found from the mesh alone, a clock's face from the
// white texels of its texture.
#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/night/mask_raster.h"
#include "engine/night/neighbours.h"
#include "engine/night/sign_direction.h"
#include "engine/night/window_masks.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace vesk::engine {

namespace {

// Works out which texels of a sign or clock material glow at night and hands back a texture id, 0
// meaning no mask. signMask and propGlowMask first decide by model name and material flags, then
// share diffuseMaskTexture, which looks in a cache and on a miss loads the diffuse map and runs
// makeSignMask or makePropGlowMask. Both makers draw mesh triangles in UV space into a mask of
// four bytes a texel. The caches outlive the calls and take no lock here, so calls must not
// overlap on different threads.
struct SignFace {
    std::uint32_t a = 0, b = 0, c = 0;
    render::Vec3 normal;
    float area = 0;
    int material = 0;
};

using GlowCache = std::map<std::pair<const render::ObjectData*, int>, unsigned>;

// The key holds the model's address, so an entry is right only while that address means the same
// model. The map is never deleted, which keeps the reference usable even while other statics are
// destroyed at exit.
GlowCache& signMaskCache() {
    static auto* cache = new GlowCache();
    return *cache;
}

// Kept apart from the sign cache because the key does not say which maker ran: a clock below
// /ad-props/ passes both name tests and may need two different masks for one material.
GlowCache& propGlowCache() {
    static auto* cache = new GlowCache();
    return *cache;
}

// Null for a negative index or one past the end; otherwise a pointer into model.materials, which
// lasts only as long as that vector is unchanged.
const render::MaterialDef* signMaterialAt(const render::ObjectData& model, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < model.materials.size()
               ? &model.materials[static_cast<std::size_t>(index)]
               : nullptr;
}

// The cached mask texture of a model's material, made on first request by
// make(diffuse, mask, count) from the material's parsed diffuse map (its first texture); 0, cached
// as well, when the map cannot be read or parsed or no texel glows. log(count) writes the debug line.
template <class Make, class Log>
int diffuseMaskTexture(Display& display, script::VM& vm, GlowCache& cache, const render::ObjectData& model,
                       int materialIndex, const render::MaterialDef& material, Make&& make, Log&& log) {
    const auto key = std::make_pair(&model, materialIndex);
    const auto found = cache.find(key);
    if (found != cache.end()) return static_cast<int>(found->second);
    unsigned id = 0;
    int count = 0;
    Bytes bytes;
    render::Image diffuse, mask;
    // Each step runs only when the one before succeeded, so count stays 0 after a failed read or
    // parse. textures[0] is taken unchecked: both callers turn away materials without textures
    // first.
    if (vm.vfs.read(material.textures[0], bytes) && render::parseDds(bytes, diffuse, nullptr) &&
        make(diffuse, mask, count))
        id = maskRenderer(display).createTexture(mask, 0);
    // Reached only on a cache miss, so repeated requests for a material do not repeat the line.
    if (nightmask::debugNight()) log(count);
    cache.emplace(key, id);
    return static_cast<int>(id);
}

} // namespace

// Below /ad-props/ the folder decides and only a file part with "graffiti" is refused; the word
// list is not consulted there. Elsewhere the file part must contain one of the words, so a folder
// called "wallsign" is not enough.
bool isSignTemplate(const std::string& name) {
    const std::string lowered = nightmask::lowerAscii(name);
    const std::string file = nightmask::filePartOf(lowered);
    if (lowered.find("/ad-props/") != std::string::npos) return file.find("graffiti") == std::string::npos;
    for (const char* word : {"wallsign", "casinosign", "beergardensign", "marketsign", "grocerysign"})
        if (file.find(word) != std::string::npos) return true;
    return false;
}

// Kind 5 selects the white-texel filter in makePropGlowMask; 0 means the prop gets no glow.
int propGlowKind(const std::string& name) {
    return nightmask::filePartOf(nightmask::lowerAscii(name)).find("clock") != std::string::npos ? 5 : 0;
}

// Faces of every material vote on the dominant direction, but only those of materialIndex are
// drawn, so all materials of a model are judged against the same board. width and height must not
// be negative, as they are cast to unsigned for the buffer size.
bool makeSignMask(const render::MeshData& mesh, int materialIndex, int width, int height, render::Image& out,
                  int* count) {
    const std::uint32_t vertices = nightmask::vertexCountOf(mesh);
    if (mesh.positions.size() < 3 || mesh.uv0.size() < 2 * std::size_t{vertices} || mesh.parts.empty()) {
        if (count) *count = 0;
        return false;
    }
    std::vector<SignFace> faces;
    nightmask::forEachPartTriangle(mesh, [&](const render::MeshPart& part, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t c) {
        const render::Vec3 cr = nightmask::maskEdgeCross(nightmask::maskVertex(mesh, a), nightmask::maskVertex(mesh, b),
                                                         nightmask::maskVertex(mesh, c));
        const float length = render::len(cr);
        // The cross product's length is twice the triangle's area: legs of 2 and 1 give length 2
        // and area 1. The negated test also rejects NaN, and with isfinite it keeps the division
        // valid and the areas positive and finite, as SignFaces demands.
        if (!(length >= 1e-8f) || !std::isfinite(length)) return;
        faces.push_back({a, b, c, {cr.x / length, cr.y / length, cr.z / length}, 0.5f * length, part.material});
    });
    // The direction most face area shares, either side: the first face of the most support.
    std::vector<float> nx(faces.size()), ny(faces.size()), nz(faces.size()), area(faces.size());
    // Same order as faces, because the index signDominantFace returns is used to look up the
    // normal in faces again.
    for (std::size_t i = 0; i < faces.size(); ++i) {
        nx[i] = faces[i].normal.x;
        ny[i] = faces[i].normal.y;
        nz[i] = faces[i].normal.z;
        area[i] = faces[i].area;
    }
    float best = -1;
    const std::ptrdiff_t first =
        nightmask::signDominantFace({nx.data(), ny.data(), nz.data(), area.data(), faces.size()}, best);
    if (first < 0) {
        if (count) *count = 0;
        return false;
    }
    const render::Vec3 dominant = faces[static_cast<std::size_t>(first)].normal;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Bytes mask(n * 4, 0);
    int found = 0;
    for (const SignFace& s : faces) {
        // fabs accepts the back of the board as well as the front. best is the summed area behind
        // the dominant direction, so with best = 2.0 a single triangle under 0.08 is dropped as
        // too small.
        if (s.material != materialIndex || std::fabs(render::dot(s.normal, dominant)) < 0.9f || s.area < 0.04f * best) continue;
        nightmask::rasteriseUvTriangle(mesh, s.a, s.b, s.c, width, height, -0.01f, [&](int x, int y, float, float, float) {
            std::uint8_t& red = mask[(static_cast<std::size_t>(y) * width + x) * 4 + 2];
            // Byte 2 of a texel is red. Testing it before writing makes found the number of
            // distinct texels, even where triangles overlap in UV space.
            if (red == 0) {
                red = 255;
                ++found;
            }
        });
    }
    if (count) *count = found;
    if (found == 0) return false;
    nightmask::storeMask(out, width, height, std::move(mask), 0);
    return true;
}

// Takes every triangle of the material, whatever its direction or size, and leaves the choice to
// the texel colours for kind 5; another kind would mark all covered texels. The mask has the size
// of the decoded level, so one index t serves both buffers.
bool makePropGlowMask(const render::MeshData& mesh, int materialIndex, int kind, const render::Image& diffuse,
                      render::Image& out, int* count) {
    if (count) *count = 0;
    Bytes colour;
    int w = 0, h = 0;
    const std::uint32_t vertices = nightmask::vertexCountOf(mesh);
    if (!nightmask::decodeAnalysisLevel(diffuse, colour, w, h) || mesh.positions.size() < 3 ||
        mesh.uv0.size() < 2 * std::size_t{vertices})
        return false;
    Bytes mask(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    int found = 0;
    nightmask::forEachPartTriangle(mesh, [&](const render::MeshPart& part, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t c) {
        if (part.material != materialIndex) return;
        nightmask::rasteriseUvTriangle(mesh, a, b, c, w, h, -0.01f, [&](int x, int y, float, float, float) {
            const std::size_t t = static_cast<std::size_t>(y) * w + x;
            if (kind == 5) {
                const float r = colour[4 * t], g = colour[4 * t + 1], b = colour[4 * t + 2];
                const float lum = (0.3f * r + 0.59f * g + 0.11f * b) / 255.0f;
                const float mx = std::max({r, g, b}) / 255.0f, mn = std::min({r, g, b}) / 255.0f;
                // Keeps bright, nearly grey texels. (200, 190, 180) has lum 0.75 and a spread of
                // 20 / 200 = 0.10 and stays; (255, 255, 0) is bright at 0.89 but its spread is 1,
                // and grey 120 reaches only 0.47, so both go.
                if (!(lum >= 0.55f && (mx <= 0 || (mx - mn) / mx <= 0.25f))) return;
            }
            if (mask[4 * t + 2] == 0) {
                mask[4 * t + 2] = 255;
                ++found;
            }
        });
    });
    if (count) *count = found;
    if (found == 0) return false;
    nightmask::storeMask(out, w, h, std::move(mask), 0);
    return true;
}

int signMask(Display& display, script::VM& vm, const render::ObjectData& model, int materialIndex,
             const std::string& modelPath) {
    if (!isSignTemplate(modelPath)) return 0;
    const render::MaterialDef* material = signMaterialAt(model, materialIndex);
    // Two bits are tested at once: 0x4000 must be set and 0x20000 clear, so flags of 0x4000 pass
    // while 0x24000 and 0 do not.
    if (!material || (material->flags & 0x24000) != 0x4000 || material->textures.empty()) return 0;
    if (nightmask::lowerAscii(material->name).find("painted") != std::string::npos) return 0;
    return diffuseMaskTexture(
        display, vm, signMaskCache(), model, materialIndex, *material,
        [&](const render::Image& diffuse, render::Image& mask, int& count) {
            int w = 0, h = 0;
            // The mask takes its size from the diffuse image, but makeSignMask never sees the
            // colours.
            nightmask::analysisSize(diffuse, w, h);
            return makeSignMask(model.mesh, materialIndex, w, h, mask, &count);
        },
        [&](int count) {
            logWrite(LogLevel::Info,
                     formatString("night: sign %s / %s: %d texels", modelPath.c_str(), material->name.c_str(), count));
        });
}

// kind is written before any other test, so it can be 5 while the result is 0. Unlike signMask,
// the 0x20000 flag is not looked at.
int propGlowMask(Display& display, script::VM& vm, const render::ObjectData& model, int materialIndex,
                 const std::string& modelPath, int& kind) {
    kind = propGlowKind(modelPath);
    if (kind == 0) return 0;
    const render::MaterialDef* material = signMaterialAt(model, materialIndex);
    if (!material || (material->flags & 0x4000) == 0 || material->textures.empty()) return 0;
    const int glow = kind;
    return diffuseMaskTexture(
        display, vm, propGlowCache(), model, materialIndex, *material,
        [&](const render::Image& diffuse, render::Image& mask, int& count) {
            return makePropGlowMask(model.mesh, materialIndex, glow, diffuse, mask, &count);
        },
        [&](int count) {
            logWrite(LogLevel::Info, formatString("night: glow %s / %s (kind %d): %d texels", modelPath.c_str(),
                                                  material->name.c_str(), glow, count));
        });
}

} // namespace vesk::engine
