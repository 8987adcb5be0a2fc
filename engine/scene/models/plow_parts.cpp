/*
 * Builds a snowplow's blade, arms and roof light as one mesh and appends it as a draw item.
 * collectPlowParts asks plowPartsFor for the record of the display and car model; the first
 * request builds the mesh with plowPartsMesh, uploads it and makes two material lists. Later
 * requests reuse the record, so a call then only picks a list by plowLightLit and places the mesh
 * by the pose. The records sit in one static list until a close hook of their display destroys the
 * device meshes.
 */
#include "engine/scene/models/plow_parts.h"

#include "engine/display.h"
#include "engine/objects/model_obj.h"
#include "render/vec3_ops.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace vesk::engine {

namespace {

using render::Vec3;

constexpr int kBladeRows = 9, kBladeColumns = 11;

// Builds the mesh part by part: triangles added since the last close become one part.
struct PlowMeshBuilder {
    render::MeshData mesh;
    std::uint32_t partStart = 0;

    std::uint32_t vertex(Vec3 p, Vec3 n) {
        mesh.positions.insert(mesh.positions.end(), {p.x, p.y, p.z});
        mesh.normals.insert(mesh.normals.end(), {n.x, n.y, n.z});
        mesh.uv0.insert(mesh.uv0.end(), {0.0f, 0.0f});
        return std::uint32_t(mesh.positions.size() / 3 - 1);
    }
    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { mesh.indices.insert(mesh.indices.end(), {a, b, c}); }
    void close(int material) {
        const auto end = std::uint32_t(mesh.indices.size());
        if (end == partStart) return;
        render::MeshPart part;
        part.firstIndex = partStart;
        part.indexCount = end - partStart;
        part.material = material;
        mesh.parts.push_back(part);
        partStart = end;
    }
    // Each face gets its own four vertices, 24 in all, because a vertex has one normal and the
    // edges must shade sharp. `lo` must not exceed `hi` on any axis, or triangles turn away from
    // their normals.
    void box(Vec3 lo, Vec3 hi) {
        // Per face: its normal and four corners, counter-clockwise seen from outside.
        const Vec3 faces[6][5] = {
            {{1, 0, 0}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}},
            {{-1, 0, 0}, {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {lo.x, hi.y, lo.z}, {lo.x, lo.y, lo.z}},
            {{0, 1, 0}, {lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, hi.y, lo.z}},
            {{0, -1, 0}, {lo.x, lo.y, hi.z}, {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}},
            {{0, 0, 1}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}, {lo.x, lo.y, hi.z}},
            {{0, 0, -1}, {lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z}},
        };
        for (const auto& f : faces) {
            const std::uint32_t a = vertex(f[1], f[0]), b = vertex(f[2], f[0]), c = vertex(f[3], f[0]), d = vertex(f[4], f[0]);
            triangle(a, b, c);
            triangle(a, c, d);
        }
    }
};

render::GpuMaterial plowMaterial(const float (&colour)[4], const float* emitting) {
    render::GpuMaterial m;
    std::copy(colour, colour + 4, m.diffuse);
    std::copy(colour, colour + 4, m.ambient);
    if (emitting) std::copy(emitting, emitting + 3, m.emission);
    return m;
}

// One record per display and car model. The key holds the model's template object, so that a
// later model can never be taken for it; the display's records go when it closes.
struct PlowPartsRecord {
    Display* display = nullptr;
    script::Ref<script::Object> templateObject;
    render::GpuMesh mesh;
    std::vector<render::GpuMaterial> lit, dark;
};

// Records of the open displays; a linear search (one record per plow model shown).
std::vector<std::unique_ptr<PlowPartsRecord>>& plowPartsRecords() {
    static std::vector<std::unique_ptr<PlowPartsRecord>> records;
    return records;
}

void dropPlowPartsOf(Display& closing) {
    auto& records = plowPartsRecords();
    std::erase_if(records, [&](const std::unique_ptr<PlowPartsRecord>& r) {
        if (r->display != &closing) return false;
        closing.renderer3d.destroy(r->mesh);
        return true;
    });
}

// The bounds are read only when the record is made. The returned reference survives growth of the
// list, since only the owning pointers move; draw items rely on that.
PlowPartsRecord& plowPartsFor(Display& display, const sim::UnitModel& model) {
    auto& records = plowPartsRecords();
    bool displaySeen = false;
    for (auto& r : records) {
        if (r->display != &display) continue;
        displaySeen = true;
        if (r->templateObject.get() == static_cast<script::Object*>(model.templateObject)) return *r;
    }
    // One hook drops all of a display's records, so it is added only with the first.
    if (!displaySeen) display.closeHooks.push_back(dropPlowPartsOf);
    auto record = std::make_unique<PlowPartsRecord>();
    record->display = &display;
    record->templateObject = static_cast<script::Object*>(model.templateObject);
    record->mesh = display.renderer3d.upload(plowPartsMesh(model.bounds), render::SkinLayout{});
    const float orange[4] = {0.92f, 0.46f, 0.05f, 1}, steel[4] = {0.16f, 0.16f, 0.17f, 1};
    const float amber[4] = {1.0f, 0.62f, 0.12f, 1}, amberGlow[3] = {1.0f, 0.55f, 0.08f};
    const float amberDark[4] = {0.45f, 0.25f, 0.05f, 1};
    // The place in a list is the material number given to close(). Both lists need the same length
    // and order; they differ only at 2, the light.
    record->lit = {plowMaterial(orange, nullptr), plowMaterial(steel, nullptr), plowMaterial(amber, amberGlow)};
    record->dark = {plowMaterial(orange, nullptr), plowMaterial(steel, nullptr), plowMaterial(amberDark, nullptr)};
    records.push_back(std::move(record));
    return *records.back();
}

} // namespace

render::MeshData plowPartsMesh(const std::array<float, 6>& bounds) {
    // The front is the least z, so ahead of the car means a smaller z. The blade is centred on x =
    // 0, not on the bounds.
    const float front = bounds[2], rear = bounds[5], top = bounds[4];
    const float width = (bounds[3] - bounds[0]) + 0.45f;
    const float sweep = std::tan(0.42f);
    const float z0 = front - 0.55f;
    // i runs up the blade, j across it. Indices outside the grid are clamped, so normals at the
    // border come from one-sided differences. The sine term hollows the middle toward the car and
    // the last term leans the top 0.14 forward: at i = 4, t is 0.5 and z moves by 0.17 - 0.035 =
    // 0.135.
    const auto bladePoint = [&](int i, int j) {
        i = std::clamp(i, 0, kBladeRows - 1);
        j = std::clamp(j, 0, kBladeColumns - 1);
        const float t = float(i) / float(kBladeRows - 1);
        const float x = -width / 2 + float(j) * width / float(kBladeColumns - 1);
        return Vec3{x, 0.06f + 0.76f * t, z0 + sweep * x + 0.17f * std::sin(std::numbers::pi_v<float> * t) - 0.14f * t * t};
    };
    PlowMeshBuilder b;
    std::uint32_t grid[kBladeRows][kBladeColumns];
    for (int i = 0; i < kBladeRows; ++i)
        for (int j = 0; j < kBladeColumns; ++j) {
            // Up crossed with +x points to -z, ahead of the car; swapped operands would turn the
            // normals backward.
            Vec3 n = render::cross(render::sub(bladePoint(i + 1, j), bladePoint(i - 1, j)),
                                   render::sub(bladePoint(i, j + 1), bladePoint(i, j - 1)));
            const float l = render::len(n);
            if (l > 0) n = render::scaled(n, 1 / l);
            grid[i][j] = b.vertex(bladePoint(i, j), n);
        }
    // Counter-clockwise seen from ahead, where the normals point, as the boxes: the renderer culls
    // the other side.
    const auto cell = [&](int i, int j) {
        b.triangle(grid[i][j], grid[i + 1][j + 1], grid[i][j + 1]);
        b.triangle(grid[i][j], grid[i + 1][j], grid[i + 1][j + 1]);
    };
    // Row 0 waits until after close(0), so that it takes material 1 while still sharing the
    // vertices of row 1.
    for (int i = 1; i < kBladeRows - 1; ++i)
        for (int j = 0; j < kBladeColumns - 1; ++j) cell(i, j);
    b.close(0);
    for (int j = 0; j < kBladeColumns - 1; ++j) cell(0, j);
    // The arms follow the sweep at their own x. With sweep about 0.447, the arm at -x begins at
    // front - 0.65 and the one at +x at front - 0.21.
    b.box({-0.55f, 0.30f, z0 - 0.5f * sweep + 0.12f}, {-0.45f, 0.42f, front + 0.25f});
    b.box({0.45f, 0.30f, z0 + 0.5f * sweep + 0.12f}, {0.55f, 0.42f, front + 0.25f});
    b.box({-0.55f, 0.32f, front - 0.02f}, {0.55f, 0.44f, front + 0.20f});
    b.close(1);
    const float bar = front + 0.42f * (rear - front);
    b.box({-0.32f, top - 0.03f, bar - 0.09f}, {0.32f, top + 0.03f, bar + 0.09f});
    b.close(1);
    b.box({-0.28f, top + 0.03f, bar - 0.07f}, {0.28f, top + 0.13f, bar + 0.07f});
    b.close(2);
    float radius = 0;
    for (float v : b.mesh.positions) radius = std::max(radius, std::fabs(v));
    b.mesh.radius = radius;
    return std::move(b.mesh);
}

// A cycle lasts 1 / 1.4, about 0.71 seconds. At time 0.15, p is 0.21, the second flash; at 0.5 it
// is 0.7, dark. A negative time gives p of 0 or less, which counts as lit.
bool plowLightLit(double time) {
    const double p = std::fmod(time * 1.4, 1.0);  // keeps the sign of the time
    return p < 0.1 || (0.2 < p && p < 0.3);
}

void collectPlowParts(Display& display, const sim::UnitModel& model, const sim::PlacedPose& pose, double time,
                      std::vector<render::DrawItem>& items) {
    PlowPartsRecord& record = plowPartsFor(display, model);
    render::DrawItem item;
    // The item points into the record, so it must be drawn before the display closes.
    item.mesh = &record.mesh;
    item.materials = plowLightLit(time) ? &record.lit : &record.dark;
    item.transform = sim::poseMatrix(pose);
    for (float& c : item.color) c = 1.0f;
    items.push_back(std::move(item));
}

} // namespace vesk::engine
