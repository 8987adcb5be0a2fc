// A procedural building record from arbitrary bytes built into a mesh that already holds a
// triangle: the builder never reads or writes outside its data, and what it appends is a
// consistent mesh (every index inside its part, parts back to back after what was there).
#include "engine/buildings/mesh.h"
#include "engine/buildings/record.h"
#include "engine/map/grid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::GridData::ProcBuilding building;
    if (engine::procBuildingFromRecord(data, size, building) == 0) return 0;
    render::MeshData mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    mesh.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0};
    mesh.uv0 = {0, 0, 1, 0, 0, 1};
    mesh.indices = {0, 2, 1};
    engine::buildProcBuildingMesh(building, mesh);
    const std::size_t vertices = mesh.positions.size() / 3;
    if (mesh.positions.size() % 3 || mesh.normals.size() != mesh.positions.size() || mesh.uv0.size() != vertices * 2)
        std::abort();
    std::uint32_t nextVertex = 3, nextIndex = 3;
    int lastSlot = -1;
    for (const render::MeshPart& p : mesh.parts) {
        if (p.firstVertex != nextVertex || p.firstIndex != nextIndex || p.indexCount == 0 || p.indexCount % 3 ||
            p.material <= lastSlot || p.material > 65)
            std::abort();
        for (std::uint32_t i = p.firstIndex; i < p.firstIndex + p.indexCount; ++i)
            if (mesh.indices[i] < p.firstVertex || mesh.indices[i] >= p.firstVertex + p.vertexCount) std::abort();
        nextVertex += p.vertexCount;
        nextIndex += p.indexCount;
        lastSlot = p.material;
    }
    if (nextVertex != vertices || nextIndex != mesh.indices.size()) std::abort();
    return 0;
}
