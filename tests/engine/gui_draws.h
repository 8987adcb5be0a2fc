#pragma once
// The 2D batcher's draws as the recording device kept them, turned back into the quads and
// lines the GUI code handed in: each batch of six triangle vertices A B C, A C D is the quad
// A B C D; each line batch is a list of two-point lines.
#include "render/renderer_2d.h"
#include "tests/support/recording_device.h"

#include <cstring>
#include <vector>

namespace vesk::test {

struct DrawnQuad {
    unsigned texture = 0;  // 0: untextured
    render::GuiVertex v[4];
    bool scissorOn = false;
    int scissor[4] = {};   // device rectangle (bottom-left origin)
    int viewport[4] = {};
    unsigned program = 0;
};

inline std::vector<render::GuiVertex> drawnVertices(const RecordingDevice::Draw& d) {
    std::vector<render::GuiVertex> out(d.vertices.size() / sizeof(render::GuiVertex));
    if (!out.empty()) std::memcpy(out.data(), d.vertices.data(), out.size() * sizeof(render::GuiVertex));
    return out;
}

inline unsigned drawnTexture(const RecordingDevice::Draw& d) {
    auto textured = d.uniforms.find("uTextured");
    if (textured != d.uniforms.end() && !textured->second.empty() && textured->second[0] == 0) return 0;
    for (const RecordingDevice::BoundTexture& t : d.textures)
        if (t.unit == 0) return t.texture;
    return 0;
}

// The quads of the triangle draws from position `from` of the device's draw list on.
inline std::vector<DrawnQuad> drawnQuads(const RecordingDevice& device, size_t from = 0) {
    std::vector<DrawnQuad> out;
    for (size_t i = from; i < device.draws.size(); ++i) {
        const RecordingDevice::Draw& d = device.draws[i];
        if (d.primitive != 0) continue;
        const std::vector<render::GuiVertex> v = drawnVertices(d);
        for (size_t q = 0; q + 5 < v.size(); q += 6) {
            DrawnQuad dq;
            dq.texture = drawnTexture(d);
            dq.v[0] = v[q];
            dq.v[1] = v[q + 1];
            dq.v[2] = v[q + 2];
            dq.v[3] = v[q + 5];
            dq.scissorOn = d.scissorTest;
            std::memcpy(dq.scissor, d.scissor, sizeof dq.scissor);
            std::memcpy(dq.viewport, d.viewport, sizeof dq.viewport);
            dq.program = d.program;
            out.push_back(dq);
        }
    }
    return out;
}

} // namespace vesk::test
