// .object reader on arbitrary bytes. The first two bytes (little-endian) give the length of the
// tail that the reader gets for every ".material" file; the rest is the model file.
#include "render/model_files.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The clamp keeps the tail inside the bytes after the length: with 10 input bytes and a length
    // of 65535, the tail is 8 and the model is empty.
    const size_t tail = std::min<size_t>(size_t(data[0] | data[1] << 8), size - 2);
    const std::vector<uint8_t> model(data + 2, data + size - tail);
    const std::vector<uint8_t> material(data + size - tail, data + size);
    auto read = [&](const std::string& path, std::vector<uint8_t>& bytes) {
        // Reads always succeed, so a rejection comes from the bytes and not from an absent file.
        bytes = path == "models/a.object" ? model : material;
        return true;
    };
    vesk::render::ObjectData o;
    std::string error;
    if (!vesk::render::loadObject("models/a.object", read, o, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const vesk::render::MeshData* mesh : {&o.mesh, &o.secondMesh}) {
        const size_t n = mesh->positions.size() / 3;
        if (mesh->normals.size() != n * 3 || mesh->uv0.size() != n * 2) std::abort();
        if (mesh->indices.size() % 3 != 0) std::abort();
        for (uint32_t i : mesh->indices)
            if (i >= n) std::abort();
        // Four floats per vertex; the second mesh is exempt while the object reports having none.
        if (mesh->tangents.size() != n * 4 && !(mesh == &o.secondMesh && !o.hasSecondMesh)) std::abort();
        // Bone indices are optional, but once present they cover every vertex.
        if (!mesh->boneIndices.empty() && mesh->boneIndices.size() != n * 4) std::abort();
        for (const vesk::render::MeshPart& p : mesh->parts) {
            // Widened first, because in 32 bits 4294967295 + 2 wraps to 1 and would pass.
            if (uint64_t(p.firstIndex) + p.indexCount > mesh->indices.size()) std::abort();
            if (uint64_t(p.firstVertex) + p.vertexCount > n) std::abort();
            // With an empty material list, any part at all aborts here.
            if (p.material < 0 || size_t(p.material) >= o.materials.size()) std::abort();
        }
    }
    return 0;
}
