#pragma once
// Reading back a mesh uploaded to the recording device: vertex positions, texture coordinates and
// indices as the upload wrote them (60-byte vertices: position, normal, uv0, uv1, ...).
#include "render/records.h"
#include "tests/support/recording_device.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk::test {

inline float uploadedFloat(const RecordingDevice& device, const render::GpuMesh& mesh, std::size_t vertex, int k) {
    const std::vector<std::uint8_t>& b = device.buffers.at(mesh.vertexBuffer);
    float f = 0;
    std::memcpy(&f, b.data() + vertex * 60 + static_cast<std::size_t>(k) * 4, 4);
    return f;
}
inline render::Vec3 uploadedPosition(const RecordingDevice& device, const render::GpuMesh& mesh, std::size_t vertex) {
    return {uploadedFloat(device, mesh, vertex, 0), uploadedFloat(device, mesh, vertex, 1),
            uploadedFloat(device, mesh, vertex, 2)};
}
inline std::vector<std::uint32_t> uploadedIndices(const RecordingDevice& device, const render::GpuMesh& mesh) {
    const std::vector<std::uint8_t>& b = device.buffers.at(mesh.indexBuffer);
    std::vector<std::uint32_t> out(b.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

} // namespace vesk::test
