// The ".object" model file: header, render mesh, optional second mesh, part materials and
// named points.
#include "render/model_bytes.h"
#include "render/model_files.h"
#include "render/vec3_ops.h"

#include <cmath>

namespace vesk::render {

using modelbytes::Reader;
using modelbytes::walkChunks;

namespace {

// Turns the bytes of one model file into an ObjectData. loadObject checks the header, walks the
// top-level chunks and hands each mesh chunk to MeshReader, whose methods walk the nested chunks
// and fill a MeshData. Both meshes add to one material list, so a part's material index means the
// same thing in either. Only after the walk does a fixed sequence run on the complete data: bad
// triangles go first, then tangents are computed, then UV sets are swapped. That order matters,
// because the tangents are built from uv0 as the file stores it.
constexpr uint32_t kObjectTag = 0x02000000;
constexpr uint32_t kRenderMeshTag = 0x02010000;
constexpr uint32_t kSecondMeshTag = 0x02040000;
constexpr uint32_t kPointTag = 0x02600000;
// These tags live inside a mesh chunk. The bone weight and second UV chunks sit one level deeper,
// behind the vertex records, and kPartTag sits inside the parts chunk. kPartTag is also the tag
// that opens a .material file.
constexpr uint32_t kVerticesTag = 0x02011000;
constexpr uint32_t kIndicesTag = 0x02012000;
constexpr uint32_t kPartsTag = 0x02013000;
constexpr uint32_t kBoneWeightsTag = 0x02011100;
constexpr uint32_t kSecondUvTag = 0x02011200;
constexpr uint32_t kPartTag = 0x02013100;
// Position 12 bytes, normal 12, packed colour 4, uv 8.
constexpr uint64_t kVertexSize = 36;

// Holds references only, so it must not outlive loadObject's locals. `bytes` is the same buffer
// that `r` reads, kept because parseMaterialRecord takes the vector itself.
struct MeshReader {
    const Reader& r;
    const std::vector<uint8_t>& bytes;
    const std::string& baseDir;
    const ModelFileReader& read;
    std::vector<MaterialDef>& materials;

    void vertices(MeshData& mesh, uint64_t payload, uint64_t end) {
        const uint64_t n = r.u32(payload);
        const uint64_t records = payload + 4;
        // Dividing the room left avoids overflow in n * 36: a 76-byte payload has room for (76 -
        // 4) / 36 = 2 records, so a count of 3 is refused and the mesh stays as it was. The first
        // test must come first, or end - records could wrap around.
        if (payload + 4 > end || n > (end - records) / kVertexSize) return;
        mesh.positions.assign(n * 3, 0);
        mesh.normals.assign(n * 3, 0);
        mesh.uv0.assign(n * 2, 0);
        mesh.colors.assign(n, 0);
        // Skin and second UVs of an earlier vertex chunk describe other vertices.
        mesh.boneIndices.clear();
        mesh.boneWeights.clear();
        mesh.uv1.clear();
        float radius = 0;
        for (uint64_t v = 0; v < n; ++v) {
            const uint64_t at = records + v * kVertexSize;
            for (int i = 0; i < 3; ++i) {
                mesh.positions[v * 3 + i] = r.f32(at + 4 * i);
                mesh.normals[v * 3 + i] = r.f32(at + 12 + 4 * i);
            }
            mesh.colors[v] = r.u32(at + 24);
            mesh.uv0[v * 2] = r.f32(at + 28);
            mesh.uv0[v * 2 + 1] = r.f32(at + 32);
            const Vec3 p{mesh.positions[v * 3], mesh.positions[v * 3 + 1], mesh.positions[v * 3 + 2]};
            // The first vertex seeds the box; starting from zero would stretch it to the origin
            // for a mesh that lies away from it.
            if (v == 0) {
                mesh.boundsMin = p;
                mesh.boundsMax = p;
            }
            mesh.boundsMin = {std::min(mesh.boundsMin.x, p.x), std::min(mesh.boundsMin.y, p.y),
                              std::min(mesh.boundsMin.z, p.z)};
            mesh.boundsMax = {std::max(mesh.boundsMax.x, p.x), std::max(mesh.boundsMax.y, p.y),
                              std::max(mesh.boundsMax.z, p.z)};
            // The radius is measured from the model's origin, not from the centre of the box.
            radius = std::max(radius, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
        }
        mesh.radius = radius;

        // The optional chunks start right behind the last vertex record and carry no vertex count
        // of their own that is read here, so n is passed on to them.
        walkChunks(r, records + n * kVertexSize, end, [&](uint32_t tag, uint64_t sub, uint64_t) {
            if (tag == kBoneWeightsTag) boneWeights(mesh, n, sub);
            else if (tag == kSecondUvTag && r.u16(sub) == 2) {
                // Two floats per vertex start 4 bytes into the payload. Values past the end of the
                // file come out as 0, so uv1 gets the same size as uv0, which swapPrimaryUv
                // requires before it swaps anything.
                mesh.uv1.assign(n * 2, 0);
                for (uint64_t i = 0; i < n * 2; ++i) mesh.uv1[i] = r.f32(sub + 4 + 4 * i);
            }
        });
    }

    // The file stores k influences per vertex, each 8 bytes with a 16-bit bone index at 0 and a
    // float weight at 4. The mesh keeps exactly four slots: extra influences are skipped and
    // unused slots stay 0. With k = 6, slot 1 of vertex 2 is read at entries + (2 * 6 + 1) * 8 =
    // entries + 104.
    void boneWeights(MeshData& mesh, uint64_t n, uint64_t sub) {
        const uint64_t k = r.u16(sub);
        const uint64_t entries = sub + 4;
        // The limit is the end of the file, not of the chunk. A refused chunk returns before
        // either array is touched.
        if (k == 0 || entries > r.size() || n * k > (r.size() - entries) / 8) return;
        mesh.boneIndices.assign(n * 4, 0);
        mesh.boneWeights.assign(n * 4, 0);
        for (uint64_t v = 0; v < n; ++v) {
            float sum = 0;
            for (uint64_t slot = 0; slot < std::min<uint64_t>(k, 4); ++slot) {
                const uint64_t at = entries + (v * k + slot) * 8;
                mesh.boneIndices[v * 4 + slot] = r.u16(at);
                mesh.boneWeights[v * 4 + slot] = r.f32(at + 4);
                sum += mesh.boneWeights[v * 4 + slot];
            }
            // Rescaling makes the kept weights add up to 1 even when influences beyond the fourth
            // were left out. A zero sum would divide by zero, so those weights stay as read.
            if (sum != 0)
                for (int slot = 0; slot < 4; ++slot) mesh.boneWeights[v * 4 + slot] /= sum;
        }
    }

    // Index values are not compared with the vertex count here, since the vertices may come in a
    // later chunk; dropBadTriangles does that once everything is read.
    void indices(MeshData& mesh, uint64_t payload, uint64_t end) {
        const uint64_t m = r.u32(payload);
        if (payload + 4 > end || m > (end - payload - 4) / 4) return;
        mesh.indices.assign(m, 0);
        for (uint64_t i = 0; i < m; ++i) mesh.indices[i] = r.u32(payload + 4 + 4 * i);
    }

    // Returns the index of the material with this reference name, adding it on first use. A
    // .material file beside the model wins over the record embedded in the part, which is the
    // fallback when the file is unreadable, too short or has another tag.
    int32_t materialFor(const std::string& name, uint64_t payload, uint64_t partEnd) {
        for (size_t i = 0; i < materials.size(); ++i)
            if (materials[i].refName == name) return int32_t(i);
        MaterialDef def;
        std::vector<uint8_t> file;
        // The reader refers to `file`, so it sees the bytes that the read call below puts there.
        // The condition relies on its left-to-right order for this.
        const Reader fr{file};
        if (read(baseDir + name + ".material", file) && file.size() >= 80 && fr.u32(0) == kPartTag) {
            // Both sources use the same layout, with texture entries 72 bytes after the record's
            // start: 8 and 80 in a file behind its chunk header, payload and payload + 72 in a
            // part.
            def = parseMaterialRecord(file, 8, 80, modelbytes::chunkEnd(8, fr.u32(4), file.size()),
                                      baseDir);
        } else {
            def = parseMaterialRecord(bytes, payload, payload + 72, partEnd, baseDir);
        }
        // Set after parsing, because the assignment from the parser replaces the whole definition.
        // Later lookups compare this name, not the material's own.
        def.refName = name;
        if (def.name.empty()) def.name = name;
        materials.push_back(std::move(def));
        return int32_t(materials.size() - 1);
    }

    void parts(MeshData& mesh, uint64_t payload, uint64_t end) {
        const uint64_t count = r.u32(payload);
        walkChunks(r, payload + 4, end, [&](uint32_t tag, uint64_t part, uint64_t partEnd) {
            // The declared count caps the mesh's total number of parts, so surplus part chunks are
            // ignored and their materials are never loaded.
            if (tag != kPartTag || mesh.parts.size() >= count) return;
            MeshPart p;
            p.material = materialFor(r.name(part, 32), part, partEnd);
            // The ranges are stored as read, and may point outside the mesh until dropBadTriangles
            // clamps them.
            p.firstVertex = r.u32(part + 56);
            p.vertexCount = r.u32(part + 60);
            p.firstIndex = r.u32(part + 64);
            p.indexCount = r.u32(part + 68);
            p.color = 0xFFFFFFFF;
            mesh.parts.push_back(p);
        });
    }

    // The chunks may come in any order. A repeated vertex or index chunk that passes its size
    // check replaces the earlier data, while a repeated parts chunk appends.
    void mesh(MeshData& mesh, uint64_t payload, uint64_t end) {
        walkChunks(r, payload, end, [&](uint32_t tag, uint64_t inner, uint64_t innerEnd) {
            if (tag == kVerticesTag) vertices(mesh, inner, innerEnd);
            else if (tag == kIndicesTag) indices(mesh, inner, innerEnd);
            else if (tag == kPartsTag) parts(mesh, inner, innerEnd);
        });
    }
};

// A triangle naming a missing vertex would make the GPU read past the vertex buffer: drop such
// triangles (and a trailing incomplete one) and move the part ranges with the kept ones.
void dropBadTriangles(MeshData& mesh) {
    const uint64_t vertexCount = mesh.positions.size() / 3;
    const uint64_t triangles = mesh.indices.size() / 3;
    // keptBefore[t] is the number of good triangles before triangle t, which maps old positions to
    // new ones. With four triangles and number 1 bad it is 0, 1, 1, 2, 3; a part at index 3 with 6
    // indices covers triangles 1 and 2, and ends up at index 3 with (2 - 1) * 3 = 3 indices.
    std::vector<uint64_t> keptBefore(triangles + 1, 0);
    std::vector<uint32_t> kept;
    kept.reserve(triangles * 3);
    for (uint64_t t = 0; t < triangles; ++t) {
        const uint32_t* tri = &mesh.indices[t * 3];
        const bool ok = tri[0] < vertexCount && tri[1] < vertexCount && tri[2] < vertexCount;
        keptBefore[t + 1] = keptBefore[t] + (ok ? 1 : 0);
        if (ok) kept.insert(kept.end(), tri, tri + 3);
    }
    mesh.indices = std::move(kept);
    for (MeshPart& p : mesh.parts) {
        const uint64_t first = std::min<uint64_t>(p.firstIndex / 3, triangles);
        // The sum is taken in 64 bits so that a huge start plus count cannot wrap around to a
        // small number.
        const uint64_t last = std::min<uint64_t>((uint64_t(p.firstIndex) + p.indexCount) / 3, triangles);
        p.firstIndex = uint32_t(keptBefore[first] * 3);
        p.indexCount = uint32_t((keptBefore[std::max(first, last)] - keptBefore[first]) * 3);
        // firstVertex has to be clamped before the next line subtracts it from the vertex count,
        // otherwise the subtraction could wrap.
        p.firstVertex = uint32_t(std::min<uint64_t>(p.firstVertex, vertexCount));
        p.vertexCount = uint32_t(std::min<uint64_t>(p.vertexCount, vertexCount - p.firstVertex));
    }
}

// Zero stays zero, which lets a degenerate triangle or a tied vote leave the handedness undecided.
float sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }


} // namespace

// The first two failures leave `out` untouched, but "no render mesh" is found only after the name,
// header and chunks have been stored.
bool loadObject(const std::string& path, const ModelFileReader& read, ObjectData& out,
                std::string* error) {
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    std::vector<uint8_t> bytes;
    if (!read(path, bytes)) return fail("file not found");
    const Reader r{bytes};
    // 68 bytes are the 8-byte chunk header, a 32-byte name and seven floats; the nested chunks
    // start right behind them.
    if (bytes.size() < 68 || r.u32(0) != kObjectTag) return fail("not an .object file");
    const std::string baseDir = modelbytes::baseDirectory(path);
    out.name = r.name(8, 32);
    for (int i = 0; i < 7; ++i) out.header[i] = r.f32(40 + 4 * i);

    const uint64_t dataEnd = modelbytes::chunkEnd(8, r.u32(4), r.size());
    MeshReader meshes{r, bytes, baseDir, read, out.materials};
    if (dataEnd >= 76) {
        walkChunks(r, 68, dataEnd, [&](uint32_t tag, uint64_t payload, uint64_t end) {
            if (tag == kRenderMeshTag) {
                meshes.mesh(out.mesh, payload, end);
            } else if (tag == kSecondMeshTag) {
                out.hasSecondMesh = true;
                meshes.mesh(out.secondMesh, payload, end);
            } else if (tag == kPointTag && payload + 64 <= dataEnd) {  // the whole 72-byte chunk
                // The name starts 4 bytes into the payload and the seven values fill bytes 36 to
                // 63, hence the 64 required above. The values are kept as raw 32-bit words.
                ObjectPoint point;
                point.name = r.name(payload + 4, 31);
                for (int i = 0; i < 7; ++i) point.values[i] = r.u32(payload + 36 + 4 * i);
                out.points.push_back(std::move(point));
            }
        });
    }
    // A second mesh does not make up for a missing first one.
    if (out.mesh.positions.empty()) return fail("no render mesh");
    dropBadTriangles(out.mesh);
    computeTangents(out.mesh);
    if (out.hasSecondMesh) {
        dropBadTriangles(out.secondMesh);
        computeTangents(out.secondMesh);
    }
    swapPrimaryUv(out.mesh, out.materials);
    if (out.hasSecondMesh) swapPrimaryUv(out.secondMesh, out.materials);
    return true;
}

// Adds each triangle's tangent and handedness to its three corners, then makes each sum
// perpendicular to the vertex normal. The result has four floats per vertex: direction and sign.
void computeTangents(MeshData& mesh) {
    const size_t n = mesh.positions.size() / 3;
    std::vector<float> acc(n * 4, 0);
    auto pos = [&](uint32_t i) {
        return Vec3{mesh.positions[i * 3], mesh.positions[i * 3 + 1], mesh.positions[i * 3 + 2]};
    };
    auto uv = [&](uint32_t i, int c) { return i * 2 + c < mesh.uv0.size() ? mesh.uv0[i * 2 + c] : 0.0f; };
    for (size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= n || i1 >= n || i2 >= n) continue;
        const Vec3 e1 = sub(pos(i1), pos(i0));
        const Vec3 e2 = sub(pos(i2), pos(i0));
        const float ds1 = uv(i1, 0) - uv(i0, 0), dt1 = uv(i1, 1) - uv(i0, 1);
        const float ds2 = uv(i2, 0) - uv(i0, 0), dt2 = uv(i2, 1) - uv(i0, 1);
        // The triangle's edges are solved against its UV edges. For edges (1,0,0) and (0,1,0) with
        // UV steps (1,0) and (0,1), det is 1, tan is (1,0,0), bit is (0,1,0) and s is -1;
        // mirroring u turns s into +1.
        const float det = ds1 * dt2 - ds2 * dt1;
        // A triangle without UV area has det 0. All its coefficients become 0, so it adds nothing
        // instead of spreading infinities to its neighbours.
        auto coef = [&](float diff) { return (det == 0 || diff == 0) ? 0.0f : diff / det; };
        const float a = coef(dt2), b = -coef(dt1), c = coef(ds1), d = -coef(ds2);
        const Vec3 tan{a * e1.x + b * e2.x, a * e1.y + b * e2.y, a * e1.z + b * e2.z};
        const Vec3 bit{c * e2.x + d * e1.x, c * e2.y + d * e1.y, c * e2.z + d * e1.z};
        const float s = sign(dot(cross(cross(e2, e1), tan), bit));
        for (uint32_t v : {i0, i1, i2}) {
            acc[v * 4] += tan.x;
            acc[v * 4 + 1] += tan.y;
            acc[v * 4 + 2] += tan.z;
            acc[v * 4 + 3] += s;
        }
    }
    mesh.tangents.assign(n * 4, 0);
    for (size_t v = 0; v < n; ++v) {
        const Vec3 nrm = v * 3 + 2 < mesh.normals.size()
                             ? Vec3{mesh.normals[v * 3], mesh.normals[v * 3 + 1], mesh.normals[v * 3 + 2]}
                             : Vec3{};
        const Vec3 t{acc[v * 4], acc[v * 4 + 1], acc[v * 4 + 2]};
        // For a unit normal this double cross product is t with its part along the normal removed.
        // If nothing remains, the direction stays (0, 0, 0).
        const Vec3 dir = cross(cross(nrm, t), nrm);
        const float len = std::sqrt(dot(dir, dir));
        if (len > 0) {
            mesh.tangents[v * 4] = dir.x / len;
            mesh.tangents[v * 4 + 1] = dir.y / len;
            mesh.tangents[v * 4 + 2] = dir.z / len;
        }
        // The sign is a majority vote of the triangles around the vertex: -1, -1 and +1 give -1,
        // and a tie gives 0.
        mesh.tangents[v * 4 + 3] = sign(acc[v * 4 + 3]);
    }
}

void swapPrimaryUv(MeshData& mesh, const std::vector<MaterialDef>& materials) {
    // Without a complete second set nothing is swapped, which also keeps the uv1 accesses below in
    // range.
    if (mesh.uv1.size() < mesh.uv0.size()) return;
    const size_t n = mesh.uv0.size() / 2;
    // Parts may share vertices, and a second swap would undo the first. If flagged parts cover
    // vertices 0 to 99 and 50 to 149, vertices 50 to 99 are still swapped only once.
    std::vector<uint8_t> swapped(n, 0);
    for (const MeshPart& p : mesh.parts) {
        if (p.material < 0 || size_t(p.material) >= materials.size()) continue;
        if (!(materials[size_t(p.material)].flags & kMatSwapUv)) continue;
        const size_t first = std::min<size_t>(p.firstVertex, n);
        const size_t last = std::min<size_t>(first + size_t(p.vertexCount), n);
        for (size_t v = first; v < last; ++v) {
            if (swapped[v]) continue;
            swapped[v] = 1;
            std::swap(mesh.uv0[v * 2], mesh.uv1[v * 2]);
            std::swap(mesh.uv0[v * 2 + 1], mesh.uv1[v * 2 + 1]);
        }
    }
}

} // namespace vesk::render
