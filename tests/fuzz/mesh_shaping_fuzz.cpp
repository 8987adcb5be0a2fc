// A template piece from arbitrary bytes (any floats, indices past the vertices, parts past the
// indices, short attribute arrays) sliced, halved, placed, bent and fitted: nothing reads outside
// its data, and every result is a consistent mesh (aligned arrays, every index of a part inside
// the vertices).
//
// Input: byte 0 the vertex count (mod 24), byte 1 the index count (mod 64), byte 2 the part count
// (mod 4), byte 3 which attribute arrays are short, byte 4 the slicing axis and step; then floats
// (positions, normals, UVs), one byte per index, and per part four bytes.
#include "engine/curves/sampling.h"
#include "engine/curves/mesh_shaping.h"
#include "engine/curves/planar_uv.h"
#include "engine/map/grid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vesk;

namespace {

struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    float number() {
        float f = 0;
        if (at + 4 <= size) std::memcpy(&f, data + at, 4);
        at += 4;
        return f;
    }
};

void expectConsistent(const render::MeshData& m, bool attributesAligned) {
    const size_t n = m.positions.size() / 3;
    if (m.positions.size() % 3) std::abort();
    if (attributesAligned && (m.normals.size() != 3 * n || m.uv0.size() != 2 * n || m.uv1.size() != 2 * n)) std::abort();
    for (const render::MeshPart& p : m.parts) {
        if (static_cast<size_t>(p.firstIndex) + p.indexCount > m.indices.size()) std::abort();
        for (uint32_t i = p.firstIndex; i < p.firstIndex + p.indexCount; ++i)
            if (m.indices[i] >= n) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const size_t vertices = r.byte() % 24, indices = r.byte() % 64, parts = r.byte() % 4;
    const uint8_t shortArrays = r.byte(), how = r.byte();
    render::MeshData piece;
    for (size_t k = 0; k < 3 * vertices; ++k) piece.positions.push_back(r.number());
    const size_t normals = (shortArrays & 1) ? vertices / 2 : vertices;
    for (size_t k = 0; k < 3 * normals; ++k) piece.normals.push_back(r.number());
    const size_t uvs = (shortArrays & 2) ? vertices / 2 : vertices;
    for (size_t k = 0; k < 2 * uvs; ++k) piece.uv0.push_back(r.number());
    if (shortArrays & 4)
        for (size_t k = 0; k < 2 * vertices; ++k) piece.uv1.push_back(r.number());
    for (size_t k = 0; k < indices; ++k) piece.indices.push_back(r.byte() % (vertices + 3));
    for (size_t k = 0; k < parts; ++k) {
        render::MeshPart p;
        p.firstIndex = r.byte() % 70;
        p.indexCount = r.byte() % 70;
        p.material = r.byte() % 8;
        p.vertexCount = r.byte() % 30;
        piece.parts.push_back(p);
    }
    const float steps[] = {1.5f, 0.25f, 0.0f, -1.0f, 1e-6f, 7.0f, 1e30f, 0.5f};
    const int axis = how % 3;
    const float step = steps[(how / 4) % 8];

    const render::MeshData sliced = engine::sliceMeshAlongX(piece, step, axis);
    expectConsistent(sliced, true);
    if (sliced.parts.size() != piece.parts.size()) std::abort();

    const render::MeshData half = engine::rightHalfOf(piece);
    if (half.positions.size() != piece.positions.size() ||
        (!piece.positions.empty() &&
         std::memcmp(half.positions.data(), piece.positions.data(), piece.positions.size() * sizeof(float)) != 0))
        std::abort();  // bytes, not values: NaN positions stay too
    for (const render::MeshPart& p : half.parts)
        for (uint32_t i = p.firstIndex; i < p.firstIndex + p.indexCount; ++i)
            if (half.indices[i] >= piece.positions.size() / 3) std::abort();

    render::MeshData target;
    target.positions = {0, 0, 0};  // a vertex without normal or UVs already there
    engine::appendPlacedMesh(sliced, 2, {1, 2, 3}, {0, 0, 1}, {-1, 0, 0}, target);
    engine::GridData::CurveRoad road;
    road.endPoint = {30, 0, 10};
    road.startHandle = road.endHandle = 10;
    const std::vector<engine::CurveSample> samples = engine::curveSamples(road);
    engine::appendBentMesh(sliced, 0, samples, 12, (how & 0x80) ? -1.0f : 1.0f, 0.5f, target, 1.5f, 0.2f);
    expectConsistent(target, target.positions.size() > 3);  // untouched when nothing was appended

    const engine::PlanarUV fit = engine::fitPlanarUV(piece, 0);
    if (fit.valid && !(fit.maxX - fit.minX >= 0.1f && fit.maxZ - fit.minZ >= 0.1f)) std::abort();
    return 0;
}
