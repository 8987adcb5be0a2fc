// Mesh upload: interleaved scene vertices, 32-bit indices, bounding spheres per part, and the
// split of skinned meshes into chunks that fit one bone palette.
#include "render/gpu/device.h"
#include "render/renderer_3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::render {

namespace {

constexpr size_t kSceneVertexBytes = 60;
constexpr size_t kSkinVertexBytes = 32;

// Ranges clamped to the index list, so nothing reads or draws past its end.
void clampRange(uint32_t& first, uint32_t& count, size_t indexCount) {
    const uint64_t size = indexCount;
    if (first > size) first = static_cast<uint32_t>(size);
    if (count > size - first) count = static_cast<uint32_t>(size - first);
}

bool has(const std::vector<float>& a, size_t perVertex, size_t j) { return a.size() >= perVertex * (j + 1); }

void sceneVertex(const MeshData& m, size_t j, uint8_t* out) {
    float f[14] = {};
    for (int k = 0; k < 3; ++k) f[k] = m.positions[3 * j + static_cast<size_t>(k)];
    if (has(m.normals, 3, j))
        for (int k = 0; k < 3; ++k) f[3 + k] = m.normals[3 * j + static_cast<size_t>(k)];
    if (has(m.uv0, 2, j)) f[6] = m.uv0[2 * j], f[7] = m.uv0[2 * j + 1];
    if (has(m.uv1, 2, j)) f[8] = m.uv1[2 * j], f[9] = m.uv1[2 * j + 1];
    else f[8] = f[6], f[9] = f[7];
    if (has(m.tangents, 4, j)) {
        for (int k = 0; k < 3; ++k) f[10 + k] = m.tangents[4 * j + static_cast<size_t>(k)] * 32767.0f;
        f[13] = m.tangents[4 * j + 3];
    } else {
        f[10] = 1.0f, f[11] = 0.0f, f[12] = 0.0f, f[13] = 1.0f;
    }
    const uint32_t color = j < m.colors.size() ? m.colors[j] : 0xFFFFFFFFu;
    std::memcpy(out, f, sizeof f);
    std::memcpy(out + 56, &color, 4);
}

// Bounding sphere of the positions the indices name (indices at or past `n` are skipped): the
// box's centre and the largest distance from it. Radius 0 when no position was named.
template <typename IndexAt>
void sphere(const std::vector<float>& p, size_t n, size_t count, IndexAt indexAt, Vec3& center, float& radius) {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i < count; ++i) {
        const size_t v = indexAt(i);
        if (v >= n) continue;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[3 * v + static_cast<size_t>(k)]);
            hi[k] = std::max(hi[k], p[3 * v + static_cast<size_t>(k)]);
        }
    }
    radius = 0;
    if (!(lo[0] <= hi[0])) return;
    center = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
    float best = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t v = indexAt(i);
        if (v >= n) continue;
        const float dx = p[3 * v] - center.x, dy = p[3 * v + 1] - center.y, dz = p[3 * v + 2] - center.z;
        best = std::max(best, dx * dx + dy * dy + dz * dz);
    }
    radius = std::sqrt(best);
}

// A triangle of a skinned part: its vertices and the distinct bones their weighted influences name.
struct SkinTriangleBones {
    uint32_t vertex[3];
    uint16_t bone[12];
    int boneCount;
};

bool skinned(const MeshData& m) {
    const size_t n = m.positions.size() / 3;
    return m.positions.size() >= 3 && m.boneIndices.size() >= 4 * n && m.boneWeights.size() >= 4 * n;
}

} // namespace

SkinnedSplit splitSkinnedMesh(const MeshData& src, const SkinLayout& layout) {
    SkinnedSplit out;
    MeshData& dst = out.mesh;
    const size_t n = src.positions.size() / 3;
    const size_t maxBones = static_cast<size_t>(std::max(1, layout.maxBones));
    const bool copyUv1 = src.uv1.size() >= 2 * n, copyTangents = src.tangents.size() >= 4 * n;
    std::vector<int32_t> remap(n, -1);
    std::vector<int32_t> slotOf;  // bone -> palette slot, -1 none; grown on demand
    // The output holds every used vertex once plus the ones repeated across chunk borders;
    // room for the source's vertices up front saves most of the moves while the arrays grow.
    const size_t most = n + n / 8;
    dst.positions.reserve(3 * most);
    dst.normals.reserve(3 * most);
    dst.uv0.reserve(2 * most);
    if (copyUv1) dst.uv1.reserve(2 * most);
    if (copyTangents) dst.tangents.reserve(4 * most);
    dst.colors.reserve(most);
    dst.indices.reserve(src.indices.size());
    out.skin.reserve(8 * most);

    for (const MeshPart& part : src.parts) {
        uint32_t first = part.firstIndex, count = part.indexCount;
        clampRange(first, count, src.indices.size());
        std::vector<uint16_t> palette;
        std::vector<uint32_t> chunkVertices;
        std::vector<SkinChunk> chunks;
        const size_t partVertexStart = dst.positions.size() / 3, partIndexStart = dst.indices.size();
        size_t chunkFirst = dst.indices.size();

        auto slot = [&](uint16_t bone) { return bone < slotOf.size() ? slotOf[bone] : -1; };
        auto closeChunk = [&] {
            if (dst.indices.size() > chunkFirst)
                chunks.push_back({static_cast<uint32_t>(chunkFirst), static_cast<uint32_t>(dst.indices.size() - chunkFirst),
                                  palette});
            for (uint16_t bone : palette) slotOf[bone] = -1;
            palette.clear();
            // A vertex used by the next chunk as well is stored again there.
            for (uint32_t v : chunkVertices) remap[v] = -1;
            chunkVertices.clear();
            chunkFirst = dst.indices.size();
        };

        // The bones of each valid triangle, gathered once since a triangle may be looked at by
        // several passes: 3 indices and up to 12 bones each.
        std::vector<SkinTriangleBones> tris;
        for (size_t i = first; i + 2 < static_cast<size_t>(first) + count; i += 3) {
            SkinTriangleBones t{{src.indices[i], src.indices[i + 1], src.indices[i + 2]}, {}, 0};
            if (t.vertex[0] >= n || t.vertex[1] >= n || t.vertex[2] >= n) continue;
            for (uint32_t v : t.vertex)
                for (size_t k = 0; k < 4; ++k) {
                    if (!(src.boneWeights[4 * v + k] > 0)) continue;
                    const uint16_t bone = src.boneIndices[4 * v + k];
                    if (std::find(t.bone, t.bone + t.boneCount, bone) == t.bone + t.boneCount) t.bone[t.boneCount++] = bone;
                }
            tris.push_back(t);
        }

        auto emit = [&](const SkinTriangleBones& t) {
            for (int b = 0; b < t.boneCount; ++b) {
                if (slot(t.bone[b]) >= 0 || palette.size() >= maxBones) continue;
                if (t.bone[b] >= slotOf.size()) slotOf.resize(static_cast<size_t>(t.bone[b]) + 1, -1);
                slotOf[t.bone[b]] = static_cast<int32_t>(palette.size());
                palette.push_back(t.bone[b]);
            }
            for (uint32_t v : t.vertex) {
                if (remap[v] < 0) {
                    remap[v] = static_cast<int32_t>(dst.positions.size() / 3);
                    dst.positions.insert(dst.positions.end(), src.positions.begin() + 3 * v, src.positions.begin() + 3 * v + 3);
                    for (size_t k = 0; k < 3; ++k) dst.normals.push_back(has(src.normals, 3, v) ? src.normals[3 * v + k] : 0.0f);
                    for (size_t k = 0; k < 2; ++k) dst.uv0.push_back(has(src.uv0, 2, v) ? src.uv0[2 * v + k] : 0.0f);
                    if (copyUv1) dst.uv1.insert(dst.uv1.end(), src.uv1.begin() + 2 * v, src.uv1.begin() + 2 * v + 2);
                    if (copyTangents)
                        dst.tangents.insert(dst.tangents.end(), src.tangents.begin() + 4 * v, src.tangents.begin() + 4 * v + 4);
                    dst.colors.push_back(v < src.colors.size() ? src.colors[v] : 0xFFFFFFFFu);
                    float skin[8] = {};
                    for (size_t k = 0; k < 4; ++k) {
                        const float w = src.boneWeights[4 * v + k];
                        const int s = slot(src.boneIndices[4 * v + k]);
                        if (!(w > 0) || s < 0) continue;
                        if (layout.indexed) {
                            skin[k] = w * 32767.0f;
                            skin[4 + k] = static_cast<float>(s);
                        } else if (s <= 7) {
                            skin[s] += w * 32767.0f;
                        }
                    }
                    out.skin.insert(out.skin.end(), skin, skin + 8);
                    chunkVertices.push_back(v);
                }
                dst.indices.push_back(static_cast<uint32_t>(remap[v]));
            }
        };

        // Each pass fills one chunk: its palette starts from the first triangle left and takes
        // every later triangle whose bones fit, in source order; the others wait for the next
        // pass. Scattered triangles thus still share a palette with their neighbours instead of
        // closing a chunk at nearly every triangle. A pass looks at every triangle left, so the
        // looks are capped; past the cap a triangle that does not fit closes the chunk in place,
        // which keeps hostile meshes (every triangle its own bones) linear.
        std::vector<uint32_t> left(tris.size()), waiting;
        for (size_t t = 0; t < tris.size(); ++t) left[t] = static_cast<uint32_t>(t);
        size_t looks = 0;
        const size_t maxLooks = 128 * tris.size() + 65536;
        while (!left.empty()) {
            waiting.clear();
            for (uint32_t t : left) {
                const SkinTriangleBones& tri = tris[t];
                int fresh = 0;
                for (int b = 0; b < tri.boneCount; ++b) fresh += slot(tri.bone[b]) < 0;
                if (!palette.empty() && palette.size() + static_cast<size_t>(fresh) > maxBones) {
                    if (++looks <= maxLooks) {
                        waiting.push_back(t);
                        continue;
                    }
                    closeChunk();
                }
                emit(tri);
            }
            closeChunk();
            left.swap(waiting);
        }
        MeshPart rebuilt;
        rebuilt.firstVertex = static_cast<uint32_t>(partVertexStart);
        rebuilt.vertexCount = static_cast<uint32_t>(dst.positions.size() / 3 - partVertexStart);
        rebuilt.firstIndex = static_cast<uint32_t>(partIndexStart);
        rebuilt.indexCount = static_cast<uint32_t>(dst.indices.size() - partIndexStart);
        rebuilt.material = part.material;
        rebuilt.color = part.color;
        dst.parts.push_back(rebuilt);
        out.chunks.push_back(std::move(chunks));
    }
    dst.radius = src.radius;
    dst.boundsMin = src.boundsMin;
    dst.boundsMax = src.boundsMax;
    return out;
}

namespace {

GpuMesh uploadPlain(const MeshData& m, const std::vector<float>* skin) {
    gpu::Device* d = gpu::dev();
    GpuMesh g;
    const size_t n = m.positions.size() / 3;
    std::vector<uint8_t> vertices(m.positions.size() > 2 ? n * kSceneVertexBytes : 0);
    for (size_t j = 0; j < n && !vertices.empty(); ++j) sceneVertex(m, j, vertices.data() + j * kSceneVertexBytes);
    // Triangles naming a vertex that does not exist become degenerate, so no draw reads past
    // the vertex buffer; ranges keep their places.
    std::vector<uint32_t> indices = m.indices;
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
        if (indices[i] >= n || indices[i + 1] >= n || indices[i + 2] >= n)
            indices[i] = indices[i + 1] = indices[i + 2] = 0;
    if (n == 0) indices.clear();
    else if (indices.size() % 3)
        for (size_t i = indices.size() - indices.size() % 3; i < indices.size(); ++i)
            if (indices[i] >= n) indices[i] = 0;

    g.vertexBuffer = d->createBuffer();
    d->bufferData(g.vertexBuffer, vertices.size(), vertices.empty() ? nullptr : vertices.data(), false);
    g.indexBuffer = d->createBuffer();
    d->bufferData(g.indexBuffer, indices.size() * 4, indices.empty() ? nullptr : indices.data(), false);
    std::vector<gpu::VertexAttribute> attribs = {
        {0, 3, 0, g.vertexBuffer, 60, 0},  {1, 3, 0, g.vertexBuffer, 60, 12}, {2, 2, 0, g.vertexBuffer, 60, 24},
        {3, 2, 0, g.vertexBuffer, 60, 32}, {4, 4, 0, g.vertexBuffer, 60, 40}, {5, 4, 1, g.vertexBuffer, 60, 56},
    };
    if (skin) {
        g.skinBuffer = d->createBuffer();
        d->bufferData(g.skinBuffer, skin->size() * sizeof(float), skin->empty() ? nullptr : skin->data(), false);
        attribs.push_back({6, 4, 0, g.skinBuffer, static_cast<int32_t>(kSkinVertexBytes), 0});
        attribs.push_back({7, 4, 0, g.skinBuffer, static_cast<int32_t>(kSkinVertexBytes), 16});
    }
    g.layout = d->createVertexLayout(attribs.data(), static_cast<int>(attribs.size()), g.indexBuffer);
    g.vertexCount = static_cast<uint32_t>(n);

    for (const MeshPart& p : m.parts) {
        GpuMesh::Part part;
        part.firstIndex = p.firstIndex;
        part.indexCount = p.indexCount;
        clampRange(part.firstIndex, part.indexCount, indices.size());
        part.material = p.material;
        part.color = p.color;
        const uint32_t first = part.firstIndex;
        sphere(m.positions, n, part.indexCount, [&](size_t i) { return static_cast<size_t>(m.indices[first + i]); },
               part.center, part.radius);
        g.parts.push_back(std::move(part));
    }
    sphere(m.positions, n, n, [](size_t i) { return i; }, g.center, g.radius);
    return g;
}

} // namespace

GpuMesh Renderer3D::upload(const MeshData& mesh, const SkinLayout& layout) {
    if (!skinned(mesh)) return uploadPlain(mesh, nullptr);
    SkinnedSplit split = splitSkinnedMesh(mesh, layout);
    GpuMesh g = uploadPlain(split.mesh, &split.skin);
    for (size_t i = 0; i < g.parts.size() && i < split.chunks.size(); ++i) g.parts[i].chunks = std::move(split.chunks[i]);
    return g;
}

void Renderer3D::destroy(GpuMesh& mesh) {
    gpu::Device* d = gpu::dev();
    for (auto it = blasCache.begin(); it != blasCache.end();) {
        if (it->first.first == mesh.layout && mesh.layout != 0) {
            if (it->second) d->destroyBlas(it->second);
            it = blasCache.erase(it);
        } else {
            ++it;
        }
    }
    if (mesh.layout) d->destroyVertexLayout(mesh.layout);
    if (mesh.indexBuffer) d->destroyBuffer(mesh.indexBuffer);
    if (mesh.skinBuffer) d->destroyBuffer(mesh.skinBuffer);
    if (mesh.vertexBuffer) d->destroyBuffer(mesh.vertexBuffer);
    mesh = GpuMesh{};
}

} // namespace vesk::render
