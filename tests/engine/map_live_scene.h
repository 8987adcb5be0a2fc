#pragma once
// Helpers of the live map tests on the scene harness: flat materials for the grid, frames seen
// straight from above, and the built-in program's colour of a lit surface.
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/lights.h"
#include "render/shader_hook.h"
#include "tests/support/scene_harness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// A material object whose ambient and diffuse are `colour` (0xAARRGGBB).
inline script::Object* flatMaterial(SceneHarness& h, std::uint32_t colour) {
    script::Object* m = h.make("gsObject", nullptr, false).get();
    m->var(u"ambient") = script::Value::integer(static_cast<std::int32_t>(colour));
    m->var(u"diffuse") = script::Value::integer(static_cast<std::int32_t>(colour));
    return m;
}

// The scene's grid object with a flat ground material; null when the grid was not made.
inline engine::GridObj* makeGrid(SceneHarness& h, std::uint32_t ground) {
    script::Ref<script::Object> g = h.make("gsGrid", h.scene.get());
    engine::GridObj* grid = engine::asGrid(g.get());
    if (grid) grid->var(u"material") = script::Value::object(flatMaterial(h, ground));
    return grid;
}

// An object loaded from model file `file`, kept as the grid's template `name`.
inline engine::ObjectObj* loadTemplate(SceneHarness& h, engine::GridObj& grid, const std::string& name,
                                       const std::u16string& file) {
    auto* t = dynamic_cast<engine::ObjectObj*>(h.make("gsObject", nullptr, false).get());
    h.vm().call(h.vm().getMember(script::Value::object(t), u"loadFromFile"), {script::Value::string(file)});
    grid.templateObjects[name] = t;
    return t;
}

// Two frames over (x, z) from 100 above, the second one. The collector's time limits are off as
// while a loading screen prewarms (a slow machine would otherwise spread the divisions over many
// frames), so the first frame builds every division in view.
inline Picture lookDown(SceneHarness& h, float x, float z, const std::string& name) {
    h.orbit({x, 0, z}, 100, -90);
    ++render::gWaitForPipelines;
    Picture p;
    for (int i = 0; i < 2; ++i) p = h.frame(name);
    --render::gWaitForPipelines;
    return p;
}

// The built-in program's colour at `point` of a surface of base colour `rgb` (0..1, for ambient
// and diffuse alike) facing `normal` (unit length) under the sun.
inline std::vector<int> litColour(SceneHarness& h, const float (&rgb)[3], render::Vec3 point, render::Vec3 normal) {
    render::SceneLight sun;
    EXPECT_TRUE(engine::sunLight(h.vm(), h.sun.get(), sun));
    const render::Vec3 l{sun.position.x - point.x, sun.position.y - point.y, sun.position.z - point.z};
    const float cosine =
        std::max(0.0f, (l.x * normal.x + l.y * normal.y + l.z * normal.z) / std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z));
    std::vector<int> want;
    for (int c = 0; c < 3; ++c) {
        const float v = (0.1f + sun.ambient[c]) * rgb[c] + cosine * sun.diffuse[c] * rgb[c];
        want.push_back(static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)));
    }
    return want;
}

// The same of a flat, upward surface of `colour` (0xAARRGGBB).
inline std::vector<int> litColour(SceneHarness& h, std::uint32_t colour, render::Vec3 point) {
    float rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<float>((colour >> (16 - 8 * c)) & 0xFF) / 255.0f;
    return litColour(h, rgb, point, {0, 1, 0});
}

} // namespace vesk::test
