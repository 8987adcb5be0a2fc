#pragma once
// Textures and meshes for the night-mask tests: images made by reading DDS files written with the
// shared builder, and meshes of quads with chosen positions, normals and texture corners.
#include "core/vfs.h"
#include "render/image.h"
#include "render/model_files.h"
#include "render/records.h"
#include "tests/support/dds_builder.h"
#include "script/vm.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// Uncompressed 32-bit DDS bytes of `levels` levels, texel (x, y) of level l from colour(l, x, y).
inline std::vector<std::uint8_t> nightDdsChain(int width, int height, int levels,
                                               const std::function<Rgb(int, int, int)>& colour) {
    std::vector<std::uint8_t> bgra;
    for (int l = 0; l < levels; ++l) {
        const int w = std::max(1, width >> l), h = std::max(1, height >> l);
        std::size_t at = bgra.size();
        bgra.resize(at + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, at += 4) {
                const Rgb c = colour(l, x, y);
                bgra[at] = c.b;
                bgra[at + 1] = c.g;
                bgra[at + 2] = c.r;
                bgra[at + 3] = 255;
            }
    }
    DdsShape shape;
    shape.width = width;
    shape.height = height;
    shape.mipCount = levels;
    return buildDds(shape, bgra);
}

inline std::vector<std::uint8_t> nightDdsBytes(int width, int height, const std::function<Rgb(int, int)>& colour) {
    return nightDdsChain(width, height, 1, [&](int, int x, int y) { return colour(x, y); });
}

// The image of those bytes as the engine reads it.
inline render::Image nightImage(const std::vector<std::uint8_t>& dds) {
    render::Image image;
    std::string error;
    EXPECT_TRUE(render::parseDds(dds, image, &error)) << error;
    return image;
}

inline render::Image nightImage(int width, int height, const std::function<Rgb(int, int)>& colour) {
    return nightImage(nightDdsBytes(width, height, colour));
}

// A grey specular map with glass rectangles (x0, y0, x1, y1 exclusive) of value `glass`.
inline render::Image specularWith(int width, int height, std::uint8_t background, std::uint8_t glass,
                                  const std::vector<std::array<int, 4>>& windows) {
    return nightImage(width, height, [&](int x, int y) {
        for (const auto& w : windows)
            if (x >= w[0] && x < w[2] && y >= w[1] && y < w[3]) return Rgb{glass, glass, glass};
        return Rgb{background, background, background};
    });
}

// Byte `channel` of texel (x, y) of level 0 of a format-0 mask.
inline int maskByte(const render::Image& mask, int x, int y, int channel) {
    return mask.levels.at(0).at((static_cast<std::size_t>(y) * mask.width + x) * 4 + channel);
}

// Corners of a quad: positions, one normal for all four, texture coordinates.
struct NightQuad {
    std::array<std::array<float, 3>, 4> pos;
    std::array<float, 3> normal{0, 1, 0};
    std::array<std::array<float, 2>, 4> uv;
};

// Appends quads as parts (one part per call) of a mesh.
struct NightMesh {
    render::MeshData mesh;

    NightMesh& part(int material, const std::vector<NightQuad>& quads, bool reversed = false) {
        render::MeshPart p;
        p.material = material;
        p.firstIndex = static_cast<std::uint32_t>(mesh.indices.size());
        for (const NightQuad& q : quads) {
            const auto first = static_cast<std::uint32_t>(mesh.positions.size() / 3);
            for (int k = 0; k < 4; ++k) {
                mesh.positions.insert(mesh.positions.end(), q.pos[k].begin(), q.pos[k].end());
                mesh.normals.insert(mesh.normals.end(), q.normal.begin(), q.normal.end());
                mesh.uv0.insert(mesh.uv0.end(), q.uv[k].begin(), q.uv[k].end());
            }
            const std::array<std::uint32_t, 6> order =
                reversed ? std::array<std::uint32_t, 6>{0, 2, 1, 0, 3, 2} : std::array<std::uint32_t, 6>{0, 1, 2, 0, 2, 3};
            for (std::uint32_t k : order) mesh.indices.push_back(first + k);
        }
        p.indexCount = static_cast<std::uint32_t>(mesh.indices.size()) - p.firstIndex;
        mesh.parts.push_back(p);
        return *this;
    }
};

// A horizontal square at height y centred on (x, z), facing down, on the UV rectangle.
inline NightQuad downSquare(float x, float y, float z, float half, std::array<float, 4> uv = {0, 0, 1, 1}) {
    return {{{{x - half, y, z - half}, {x + half, y, z - half}, {x + half, y, z + half}, {x - half, y, z + half}}},
            {0, -1, 0},
            {{{uv[0], uv[1]}, {uv[2], uv[1]}, {uv[2], uv[3]}, {uv[0], uv[3]}}}};
}

// An upright rectangle in the plane z = z0 from (x0, y0) to (x1, y1), facing +z, u along x and v
// along y.
inline NightQuad uprightQuad(float x0, float y0, float x1, float y1, float z0, std::array<float, 4> uv = {0, 0, 1, 1}) {
    return {{{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}},
            {0, 0, 1},
            {{{uv[0], uv[1]}, {uv[2], uv[1]}, {uv[2], uv[3]}, {uv[0], uv[3]}}}};
}

// A box bus 2.5 wide, 3 high and 10 long (x -1.25..1.25, y 0..3, z -5..5) whose front is its -z
// end. Texture layout (u, v): the front face at [0, 0.25] x [0, 0.5], the rear face at
// [0.25, 0.5] x [0, 0.5], both with u growing with x and v with depth below the roof; the left
// side (x = -1.25) at [0, 1] x [0.5, 1], u along z from the front. The end faces are split at
// x = 0 and y = 1.5 so that the body has vertices at mid height.
inline render::MeshData busMesh(int material = 0) {
    NightMesh m;
    const auto endFace = [](float z, float nz, float u0) {
        std::vector<NightQuad> quads;
        const float xs[3] = {-1.25f, 0.0f, 1.25f}, ys[3] = {0.0f, 1.5f, 3.0f};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const float x0 = xs[i], x1 = xs[i + 1], y0 = ys[j], y1 = ys[j + 1];
                const auto uv = [&](float x, float y) {
                    return std::array<float, 2>{u0 + (x + 1.25f) / 2.5f * 0.25f, (3.0f - y) / 3.0f * 0.5f};
                };
                quads.push_back({{{{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}},
                                 {0, 0, nz},
                                 {{uv(x0, y0), uv(x1, y0), uv(x1, y1), uv(x0, y1)}}});
            }
        return quads;
    };
    std::vector<NightQuad> faces = endFace(-5.0f, -1.0f, 0.0f);
    for (const NightQuad& q : endFace(5.0f, 1.0f, 0.25f)) faces.push_back(q);
    const auto sideUv = [](float z, float y) { return std::array<float, 2>{(z + 5.0f) / 10.0f, 0.5f + (3.0f - y) / 3.0f * 0.5f}; };
    faces.push_back({{{{-1.25f, 0, -5}, {-1.25f, 0, 5}, {-1.25f, 3, 5}, {-1.25f, 3, -5}}},
                     {-1, 0, 0},
                     {{sideUv(-5, 0), sideUv(5, 0), sideUv(5, 3), sideUv(-5, 3)}}});
    m.part(material, faces);
    m.mesh.boundsMin = {-1.25f, 0, -5};
    m.mesh.boundsMax = {1.25f, 3, 5};
    return m.mesh;
}

// The model at `path` read through the VM's file system. Loaded models live as long as the
// process, as the engine's model cache keeps them: the mask caches know a model by its address.
inline const render::ObjectData& keptNightModel(script::VM& vm, const std::string& path) {
    static std::deque<std::unique_ptr<render::ObjectData>> models;
    models.push_back(std::make_unique<render::ObjectData>());
    const render::ModelFileReader read = [&vm](const std::string& p, std::vector<std::uint8_t>& bytes) {
        return vm.vfs.read(p, bytes);
    };
    std::string error;
    EXPECT_TRUE(render::loadObject(path, read, *models.back(), &error)) << path << ": " << error;
    return *models.back();
}

// An ".object" file of that mesh: part i drawn with materials[i] (its counts are filled in).
inline std::string nightObjectFile(const render::MeshData& mesh, std::vector<MaterialRecord> materials) {
    ModelObject o;
    o.name = "night";
    const std::size_t vertices = mesh.positions.size() / 3;
    for (std::size_t v = 0; v < vertices; ++v) {
        ModelVertex mv;
        for (int k = 0; k < 3; ++k) {
            mv.pos[k] = mesh.positions[3 * v + k];
            mv.normal[k] = mesh.normals[3 * v + k];
        }
        mv.uv[0] = mesh.uv0[2 * v];
        mv.uv[1] = mesh.uv0[2 * v + 1];
        o.mesh.vertices.push_back(mv);
    }
    o.mesh.indices = mesh.indices;
    for (std::size_t i = 0; i < mesh.parts.size() && i < materials.size(); ++i) {
        MaterialRecord m = materials[i];
        m.counts[0] = 0;
        m.counts[1] = static_cast<std::uint32_t>(vertices);
        m.counts[2] = mesh.parts[i].firstIndex;
        m.counts[3] = mesh.parts[i].indexCount;
        o.mesh.parts.push_back(m);
    }
    const ModelBytes bytes = objectFile(o);
    return std::string(bytes.begin(), bytes.end());
}

// A material record with a diffuse map and, when given, a specular map.
inline MaterialRecord nightMaterial(const std::string& name, const std::string& diffuse, const std::string& specular = "") {
    MaterialRecord m;
    m.name = name;
    TextureEntry d;
    d.name = diffuse;
    m.textures.push_back(d);
    if (!specular.empty()) {
        TextureEntry s;
        s.tag = 0x02013130;
        s.name = specular;
        m.textures.push_back(s);
    }
    return m;
}

} // namespace vesk::test
