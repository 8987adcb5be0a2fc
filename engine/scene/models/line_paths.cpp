// The transport lines' path strips: one flat ribbon per leg between two stops, built from the
// leg's lane nodes when the leg changes and kept in the stop record, drawn with the line's path
// material (its temporary-path material next to a stop that is not committed yet).
#include "engine/scene/models/line_paths.h"

#include "core/env_var.h"
#include "engine/display.h"
#include "engine/objects/neighbours.h"
#include "engine/scene/models/draw.h"
#include "engine/scene/models/materials.h"
#include "render/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

using render::Vec3;
using sim::LineState;
using sim::LineStopState;

namespace {

// A cubic curve by its four control points.
struct StripCubic {
    Vec3 a, b, c, d;
    Vec3 at(float t) const {
        const float u = 1.0f - t;
        const float k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
        return {k0 * a.x + k1 * b.x + k2 * c.x + k3 * d.x, k0 * a.y + k1 * b.y + k2 * c.y + k3 * d.y,
                k0 * a.z + k1 * b.z + k2 * c.z + k3 * d.z};
    }
    // The derivative of `at`, not normalised. At t = 0 it is 3 * (b - a), so a control point
    // straight above its end gives a direction with no horizontal part.
    Vec3 slope(float t) const {
        const float u = 1.0f - t;
        const float k0 = 3 * u * u, k1 = 6 * u * t, k2 = 3 * t * t;
        return {k0 * (b.x - a.x) + k1 * (c.x - b.x) + k2 * (d.x - c.x), k0 * (b.y - a.y) + k1 * (c.y - b.y) + k2 * (d.y - c.y),
                k0 * (b.z - a.z) + k1 * (c.z - b.z) + k2 * (d.z - c.z)};
    }
};

const LaneNode* stripLaneNode(const SimState& state, std::int32_t id) {
    // Ids outside the graph give null, which callers must handle; the sign is tested before the
    // cast to an unsigned index.
    if (id < 0 || std::size_t(id) >= state.graph.nodes.size()) return nullptr;
    return &state.graph.nodes[std::size_t(id)];
}

// Boat legs this long are smoothed into pieces of about eight nodes each.
constexpr std::size_t kSmoothedBoatLeg = 16;

// Joins several cubics into one smooth raised path. The leg must have at least 8 nodes, or
// `pieces` would be 0 and divide by zero; stripMeshData sends 16 or more.
void boatPieces(const SimState& state, const std::vector<std::int32_t>& leg, render::MeshData& mesh) {
    const std::size_t count = leg.size();
    const std::size_t pieces = count >> 3;
    auto startOf = [&](std::size_t j) {
        // Spreads the starts evenly: 20 nodes make 2 pieces starting at nodes 0 and 10. Asking for
        // the start after the last piece would give index 20, which is held at 19.
        const LaneNode* n = stripLaneNode(state, leg[std::min(j * count / pieces, count - 1)]);
        return n ? n->p0 : Vec3{};
    };
    const LaneNode* last = stripLaneNode(state, leg[count - 1]);
    Vec3 a = startOf(0);
    Vec3 first = render::add(a, {0, 8, 0});
    float v = 0;
    for (std::size_t k = 1; k <= pieces; ++k) {
        Vec3 e, second;
        if (k < pieces) {
            e = render::add(startOf(k), {0, 6, 0});
            // The tangent at a joint follows the line from the previous joint to the next one, at
            // about a sixth of its length, so the path does not kink there.
            second = render::sub(e, render::scaled(render::sub(startOf(k + 1), a), 0.167f));
        } else {
            e = last ? last->p1 : Vec3{};
            second = render::add(e, {0, 8, 0});
        }
        const StripCubic curve{a, first, second, e};
        // The first control point lies straight above the start, so the slope at 0 has no
        // horizontal part to set the ribbon's side. It is sampled a sixteenth further in, and
        // likewise at 15/16 for the end.
        addStripPair(mesh, curve.at(0), curve.slope(1.0f / 16), false, v);
        for (int i = 1; i <= 16; ++i) {
            // The texture advances by 2 per step, 32 per piece, however long the piece is.
            v += 2;
            const float t = float(i) / 16;
            addStripPair(mesh, curve.at(t), curve.slope(i == 16 ? 15.0f / 16 : t), true, v);
        }
        // Mirrors the incoming control point about the joint, so that the next piece leaves in the
        // direction and at the speed this one arrived.
        first = render::sub(render::scaled(e, 2), second);
        a = e;
    }
}

void airLeg(const SimState& state, const LineStopState& stop, render::MeshData& mesh) {
    const LaneNode* from = stripLaneNode(state, stop.legStart);
    const LaneNode* to = stripLaneNode(state, stop.legEnd);
    if (!from || !to) return;
    const Vec3 s = from->p1, t = to->p0;
    // The controls sit 100 above the ends, but the curve does not reach them: between ends of
    // equal height the middle rises 0.75 * 100 = 75.
    const StripCubic curve{s, render::add(s, {0, 100, 0}), render::add(t, {0, 100, 0}), t};
    float v = 0;
    Vec3 previous = curve.at(0);
    addStripPair(mesh, previous, curve.slope(0), false, v);
    for (int i = 1; i <= 24; ++i) {
        const float u = float(i) / 24;
        const Vec3 p = curve.at(u);
        // The texture follows the chord length, one repeat per 4 units, so it is not stretched
        // where the samples lie further apart.
        v += 0.25f * render::len(render::sub(p, previous));
        addStripPair(mesh, p, curve.slope(u), true, v);
        previous = p;
    }
}

void nodeByNode(const SimState& state, const std::vector<std::int32_t>& leg, render::MeshData& mesh) {
    float v = 0;
    for (const std::int32_t id : leg) {
        const LaneNode* n = stripLaneNode(state, id);
        if (!n) continue;
        // A third of the length along each end tangent turns end points and tangents into the
        // control points of a cubic.
        const float h = n->length / 3;
        const StripCubic curve{n->p0, render::add(n->p0, render::scaled(n->t0, h)),
                               render::sub(n->p1, render::scaled(n->t1, h)), n->p1};
        // Each node starts a new ribbon, so no triangles bridge a gap or a skipped node. The
        // texture coordinate still carries on.
        addStripPair(mesh, curve.at(0), curve.slope(0), false, v);
        for (int i = 1; i <= 4; ++i) {
            // Four steps add a quarter of the length: a node of length 40 adds 2.5 per step and 10
            // in all.
            v += n->length / 16;
            const float t = float(i) / 4;
            addStripPair(mesh, curve.at(t), curve.slope(t), true, v);
        }
    }
}

// 64-bit FNV-1a over the leg's 32-bit words: its ends, the line type and its nodes.
std::uint64_t stripLegHash(const LineState& line, const LineStopState& stop) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The cast to 32 bits comes first, so that an id of -1 mixes in as 0xFFFFFFFF and is not
    // sign-extended to 64 bits.
    auto mix = [&h](std::int32_t w) { h = (h ^ std::uint64_t(std::uint32_t(w))) * 0x100000001b3ull; };
    mix(stop.legStart);
    mix(stop.legEnd);
    // The type belongs in the hash because it selects the strip's shape. The ends belong there
    // because an air leg is built from them alone.
    mix(static_cast<std::int32_t>(line.type));
    for (const std::int32_t n : stop.legPath) mix(n);
    return h;
}

bool linePathsHidden() {
    // Read once on the first call; changing the variable later in the same process has no effect.
    static const bool hidden = envVar("VESK_HIDE_LINE_PATHS") != nullptr;
    return hidden;
}

// The line object's material sub-object as a one-entry material list.
void lineMaterial(Display& display, script::VM& vm, script::Object* line, std::u16string_view member,
                  std::vector<render::GpuMaterial>& out) {
    const script::Value v = memberOrUndefined(vm, line, member);
    // Replaces the single entry on each call, so script changes show up the next time. A member
    // that is not an object gives the plain grey material.
    out.assign(1, scriptMaterial(display, vm, v.is(script::Tag::Object) ? v.objectPtr() : nullptr));
}

} // namespace

void addStripPair(render::MeshData& mesh, const Vec3& point, const Vec3& direction, bool continues, float v) {
    // Perpendicular to the direction in the ground plane: (0, 0, 5) gives (-5, 0, 0), hence the
    // side (-1, 0, 0). A vertical or zero direction has no such side and falls back to the x axis.
    const Vec3 flat{-direction.z, 0, direction.x};
    const float l = render::len(flat);
    const Vec3 side = l > 1e-6f ? render::scaled(flat, 1 / l) : Vec3{1, 0, 0};
    // The index of the first vertex about to be added, so it must be read before the loop.
    const std::uint32_t n = std::uint32_t(mesh.positions.size() / 3);
    int u = 0;
    for (const Vec3& p : {render::add(point, side), render::sub(point, side)}) {
        mesh.positions.insert(mesh.positions.end(), {p.x, p.y, p.z});
        mesh.normals.insert(mesh.normals.end(), {0, 1, 0});
        mesh.uv0.insert(mesh.uv0.end(), {float(u++), v});
    }
    // With n = 2 the triangles are 2, 1, 0 and 3, 1, 2, both facing up. A first point has no pair
    // before it and adds no triangles even if it claims to continue.
    if (continues && n >= 2) mesh.indices.insert(mesh.indices.end(), {n, n - 1, n - 2, n + 1, n - 1, n});
}

render::MeshData stripMeshData(const SimState& state, const LineState& line, const LineStopState& stop) {
    render::MeshData mesh;
    if (line.type == sim::LineType::Air)
        airLeg(state, stop, mesh);
    else if (line.type == sim::LineType::Water && stop.legPath.size() >= kSmoothedBoatLeg)
        boatPieces(state, stop.legPath, mesh);
    else
        nodeByNode(state, stop.legPath, mesh);
    if (mesh.positions.empty()) return mesh;
    float bound = 0;
    // The largest coordinate in either direction gives a box centred on the origin: a furthest
    // value of -350 makes it run from -350 to 350 on each axis.
    for (const float c : mesh.positions) bound = std::max(bound, std::fabs(c));
    render::MeshPart part;
    part.vertexCount = std::uint32_t(mesh.positions.size() / 3);
    part.indexCount = std::uint32_t(mesh.indices.size());
    mesh.parts.push_back(part);
    mesh.radius = bound;
    mesh.boundsMin = {-bound, -bound, -bound};
    mesh.boundsMax = {bound, bound, bound};
    return mesh;
}

std::shared_ptr<render::GpuMesh> buildStrip(Display& display, const SimState& state, const LineState& line,
                                            const LineStopState& stop) {
    const render::MeshData mesh = stripMeshData(state, line, stop);
    if (mesh.positions.empty()) return {};
    return ownUploadedMesh(display, display.renderer3d.upload(mesh, render::SkinLayout{}));
}

void collectLinePaths(Display& display, script::VM& vm, SimState& state, const Vec3& camera, float drawDistance,
                      std::vector<render::DrawItem>& out) {
    if (linePathsHidden()) return;
    const float reach = drawDistance + 600;
    for (LineState& line : state.lines) {
        if (line.deleted || !line.object || (line.object->flags & script::Object::kVisible) == 0) continue;
        if (line.stops.size() < 2) continue;
        lineMaterial(display, vm, line.object.get(), u"pathMaterial", line.pathMaterial);
        lineMaterial(display, vm, line.object.get(), u"tempPathMaterial", line.tempPathMaterial);
        const std::size_t count = line.stops.size();
        for (std::size_t i = 0; i < count; ++i) {
            // The last stop has a leg only on a closed line, back to stop 0. Three stops make two
            // legs when open and three when closed.
            if (i + 1 == count && !line.closed) break;
            LineStopState& stop = line.stops[i];
            if (!stop.legReachable) {
                // Drops the strip and its hash together, so that the leg is built afresh once it
                // can be reached again.
                stop.strip.reset();
                stop.stripHash = 0;
                continue;
            }
            // The leg touches two stops, and either one being temporary is enough.
            const bool temporary = sim::isTemporaryStop(stop) || sim::isTemporaryStop(line.stops[(i + 1) % count]);
            const std::uint64_t hash = stripLegHash(line, stop);
            // The strip is brought up to date before the distance test, so legs out of reach are
            // built as well. An empty result is stored as null and tried again on the next call.
            if (!stop.strip || stop.stripHash != hash) {
                stop.strip = buildStrip(display, state, line, stop);
                stop.stripHash = hash;
                if (!stop.strip) continue;
            }
            // Compared as squares to avoid a root. A leg whose start node is missing skips the
            // test and is drawn.
            if (const LaneNode* start = stripLaneNode(state, stop.legStart))
                if (render::distSq(camera, start->p0) > reach * reach) continue;
            render::DrawItem item;
            item.mesh = static_cast<const render::GpuMesh*>(stop.strip.get());
            // Points into the line's record, so the lines must stay in place until the items are
            // drawn.
            item.materials = temporary ? &line.tempPathMaterial : &line.pathMaterial;
            for (float& c : item.color) c = 1.0f;
            out.push_back(std::move(item));
        }
    }
}

} // namespace vesk::engine
