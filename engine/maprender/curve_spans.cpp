// Curved roads drawn from the game's road, track and bridge templates. The three meshes (roads,
// footpaths, the curve tool's preview) are rebuilt whenever the grid's curve generation changes
// and drawn as three draw items otherwise.
#include "engine/maprender/curve_spans.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/mesh.h"
#include "engine/curves/profile.h"
#include "engine/curves/stops.h"
#include "engine/curves/junction_mesh.h"
#include "engine/curves/mesh_shaping.h"
#include "engine/display.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/footpath_texture.h"
#include "engine/maprender/render_cache.h"
#include "engine/maprender/surface_map.h"
#include "engine/maprender/unculled_upload.h"
#include "engine/objects/model_obj.h"
#include "render/model_files.h"
#include "render/renderer_3d.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace vesk::engine {

using render::MeshData;
using render::Vec3;

namespace {

// The process-wide caches below only grow. Models are keyed by address and checked against a
// weak reference, so a model freed and another made at its address is sliced afresh.
struct SlicedModel {
    // Weak, so the cache does not keep a model alive that the rest of the program has let go.
    std::weak_ptr<const render::ObjectData> model;
    MeshData sliced;
    MeshData rightHalf;
    bool halved = false;
};

// Returns the cache entry by reference. Entries of a std::map do not move when others are added,
// so the reference holds, but its contents are replaced if a different model turns up at the same
// address. The model must not be null; callers test that with `modelled`.
SlicedModel& slicedModel(const std::shared_ptr<render::ObjectData>& model) {
    static std::map<const render::ObjectData*, SlicedModel> cache;
    SlicedModel& s = cache[model.get()];
    // A fresh entry and an expired model both lock to null and so differ from the model passed in.
    // Resetting the whole entry also drops the old half, which would otherwise belong to the wrong
    // model.
    if (s.model.lock() != model) {
        s = SlicedModel{};
        s.model = model;
        // Slices of 1.5 units let bending follow the curve closely.
        s.sliced = sliceMeshAlongX(model->mesh, 1.5f, 0);
    }
    return s;
}

const MeshData& slicedPiece(const std::shared_ptr<render::ObjectData>& model) { return slicedModel(model).sliced; }

const MeshData& rightHalfPiece(const std::shared_ptr<render::ObjectData>& model) {
    SlicedModel& s = slicedModel(model);
    // The half is cut on first demand from the sliced mesh, so it bends as finely as the whole
    // piece.
    if (!s.halved) {
        s.rightHalf = rightHalfOf(s.sliced);
        s.halved = true;
    }
    return s.rightHalf;
}

bool debugBridges() {
    // The environment is read once per process; setting the variable later has no effect.
    static const bool on = envVar("VESK_DEBUG_CURVES") != nullptr;
    return on;
}

bool debugSpans() {
    static const bool on = envVar("VESK_DEBUG_CURVES") != nullptr;
    return on;
}

bool named(const char* name) { return name != nullptr && name[0] != '\0'; }

// The kind's byte in a template's "connections" word.
int connectionShift(int kind) {
    // Kinds outside 0 to 9 are treated as the nearest end of that range. The result is a bit
    // shift: the dead end bit 0x40 of an avenue sits at 0x40 << 16 = 0x400000.
    switch (std::clamp(kind, 0, 9)) {
    case kCurveLargeRoad: return 8;
    case kCurveAvenue: return 16;
    case kCurveSmallRoad: case kCurveAlley: case kCurveRamp: return 0;
    default: return 24;
    }
}

// Level 1 selects the bridge pieces, 2 the tunnel pieces and 3 track laid in a street. Levels
// above 3 are drawn as plain roads, like 0.
int structureOf(const GridData::CurveRoad& curve) { return curve.level <= 3 ? curve.level : 0; }

// The cell under a world point; false outside the map.
bool cellUnder(const GridData& map, float x, float z, int& cx, int& cz) {
    if (map.cellSize <= 0.0f) return false;
    // World coordinates have their origin in the middle of the map: at a width of 256 and cells of
    // 8 units, x = -20 gives 128 - 2.5 = 125.5 and so cell 125. The floor is needed because a
    // plain cast would turn -0.5 into cell 0 and let points just off the map pass as inside.
    cx = static_cast<int>(std::floor(static_cast<float>(map.width) * 0.5f + x / map.cellSize));
    cz = static_cast<int>(std::floor(static_cast<float>(map.height) * 0.5f + z / map.cellSize));
    return cx >= 0 && cz >= 0 && cx < map.width && cz < map.height;
}

// Does no range check of its own; callers test the cell and the list's size before reading.
std::size_t cellIndex(const GridData& map, int x, int z) { return static_cast<std::size_t>(z) * map.width + x; }

Vec3 groundDirection(const Vec3& tangent) {
    const float len = std::sqrt(tangent.x * tangent.x + tangent.z * tangent.z);
    // Drops the slope and normalises what is left. A tangent with no ground part falls back to the
    // x axis instead of dividing by zero.
    return len > 0.0f ? Vec3{tangent.x / len, 0.0f, tangent.z / len} : Vec3{1.0f, 0.0f, 0.0f};
}

Vec3 add(Vec3 a, Vec3 b, float k = 1.0f) { return {a.x + k * b.x, a.y + k * b.y, a.z + k * b.z}; }

// Null for an object without a model as well as for a missing object, so one test covers both
// before the mesh is read.
ObjectObj* modelled(ObjectObj* object) { return object != nullptr && object->model ? object : nullptr; }

// Working state of one addSpanMeshes call.
struct SpanContext {
    // These are references, so a SpanContext must not outlive the addSpanMeshes call that made it.
    CurveBuildContext& ctx;
    const GridData::CurveRoad& curve;
    MeshData& out;
    const CurveProfile& profile;
    std::vector<CurveSample> samples;
    // The span is laid as n pieces, each stretched by `scale`, starting at arc trimStart.
    int n = 1;
    float scale = 1.0f;
    float trimStart = 0.0f;
    // Filled for express roads drawn with their plain piece and empty otherwise.
    std::vector<RampPort> ports;
    float capEdge = 0.0f;  // the road cap's edge, which a tram cap lines up with
};

// Bends one piece around the arc position `centre` and reports whether there was anything to
// place. Callers use a false result to fall back to another piece, and nothing has been appended
// in that case.
bool placeBentPiece(SpanContext& span, const std::string& piece, float centre, float side, float offset) {
    ObjectObj* object = nullptr;
    const int m = curveTemplate(span.ctx, piece, &object);
    if (m < 0 || !modelled(object)) return false;
    // One-way avenues in a roundabout show just the right half of their basic piece. Other pieces
    // on the same curve, such as tram track, stay whole.
    const bool half = span.curve.kind == kCurveAvenue && (span.curve.flags & kCurveOneWay) &&
                      (span.curve.flags & kCurveRoundabout) && piece == span.profile.basicPiece;
    const MeshData& src = half ? rightHalfPiece(object->model) : slicedPiece(object->model);
    appendBentMesh(src, m, span.samples, centre, side, offset, span.out, span.scale, 0.0f);
    return true;
}

// Chooses one piece for each slot along the span. A ramp port comes first, then the start piece in
// the first slot, the end piece in the last one, and the main piece wherever the special one is
// not wanted or cannot be placed.
void placeSpanPieces(SpanContext& span, const std::string& main, const char* start, const char* end, float startSide,
                     float endSide) {
    const float pieceLength = span.profile.pieceLength;
    for (int i = 0; i < span.n; ++i) {
        // The centre of slot i, in arc length from the untrimmed start of the curve. With pieces
        // of 24 units, a scale of 1.05 and a trim of 2, slot 1 is centred at 1.5 * 24 * 1.05 + 2 =
        // 39.8.
        const float c = (static_cast<float>(i) + 0.5f) * pieceLength * span.scale + span.trimStart;
        // Ramp ports replace the roadway itself. The test keeps them out of the second pass, which
        // lays tram track over the same slots.
        if (main == span.profile.basicPiece) {
            bool placed = false;
            for (const RampPort& port : span.ports) {
                if (port.piece != i) continue;
                float side = 0.0f, offset = 0.0f;
                rampPortBend(port, side, offset);
                // The assignment inside the condition is intended: it stops at the first port
                // whose piece could be placed and remembers that for the test after the loop.
                if ((placed = placeBentPiece(span, rampPortPiece(port.enter), c, side, offset))) break;
            }
            if (placed) continue;
        }
        if (i == 0 && named(start) && placeBentPiece(span, start, c, startSide, 0.0f)) continue;
        // The test for i != 0 leaves a span of a single piece with its start piece and no end
        // piece.
        if (i == span.n - 1 && i != 0 && named(end) && placeBentPiece(span, end, c, endSide, 0.0f)) continue;
        placeBentPiece(span, main, c, 1.0f, 0.0f);
    }
}

// Closes each free end with one cap. The call with `first` set must come before the other one,
// because it records the road cap's edge that the tram cap is shifted to.
void addDeadEndCaps(SpanContext& span, const char* cap, bool first, CurveEnds free) {
    if (!named(cap)) return;
    ObjectObj* object = nullptr;
    const int m = curveTemplate(span.ctx, cap, &object);
    if (m < 0 || !modelled(object)) return;
    const std::uint32_t bit = 0x40u << connectionShift(span.curve.kind);
    // A template without a "connections" member counts as connected.
    std::uint32_t connections = bit;
    if (const std::optional<script::Value> v = templateMember(span.ctx.vm, object, u"connections"))
        connections = static_cast<std::uint32_t>(span.ctx.vm.toInt(*v));
    const bool connected = (connections & bit) != 0;
    // The cap's edge that meets the road: its largest x when connected, else its smallest.
    const std::vector<float>& p = object->model->mesh.positions;
    // Starts beyond any real coordinate, so the first vertex replaces it. Positions are x, y, z
    // triples, hence the step of 3.
    float e = connected ? -1e9f : 1e9f;
    for (std::size_t i = 0; i + 2 < p.size(); i += 3) e = connected ? std::max(e, p[i]) : std::min(e, p[i]);
    float shift = 0.0f;
    if (first) span.capEdge = e;
    else shift = span.capEdge - e;
    for (int end : {0, 1}) {
        if (!(free & (end == 0 ? kCurveStart : kCurveEnd))) continue;
        Vec3 origin, A, B;
        curveCapFrame(span.curve, end, connected, origin, A, B);
        appendPlacedMesh(object->model->mesh, m, add(origin, A, shift), A, B, span.out);
    }
}

// The debug lines of one span: what was added, the middle against the ground, and every 2 units
// the road against the highest ground of its cell.
void logSpan(SpanContext& span, const char* piece, std::size_t firstVertex, float L, float last) {
    const GridData& map = span.ctx.map;
    const std::vector<float>& pos = span.out.positions;
    // The extremes start inside out, so any vertex narrows them; a span that added no vertices
    // shows the 1e9 limits in the log.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (std::size_t i = firstVertex * 3; i + 2 < pos.size(); i += 3)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], pos[i + k]), hi[k] = std::max(hi[k], pos[i + k]);
    logWrite(LogLevel::Info, formatString("curves: span %s, %zu vertices, x %.1f..%.1f y %.1f..%.1f z %.1f..%.1f", piece,
                                          pos.size() / 3 - firstVertex, lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]));
    const float cs = map.cellSize;
    const CurveSample mid = curveAt(span.samples, span.trimStart + L / 2.0f);
    int cx = 0, cz = 0;
    float ground = 0.0f;
    if (cellUnder(map, mid.position.x, mid.position.z, cx, cz) && cellIndex(map, cx, cz) < map.heights.size())
        ground = cs * static_cast<float>(map.heights[cellIndex(map, cx, cz)]) / 256.0f;
    logWrite(LogLevel::Info, formatString("curves:   middle %.1f %.1f %.1f, ground %.1f", mid.position.x,
                                          mid.position.y, mid.position.z, ground));
    // The arc is computed from a whole step number, so rounding does not build up over a long
    // road. The tolerance of 0.01 keeps the last point when it falls on a multiple of 2.
    for (int step = 0;; ++step) {
        const float a = 2.0f * static_cast<float>(step);
        if (a > last + 0.01f) break;
        const Vec3 p = curveAt(span.samples, a).position;
        cx = static_cast<int>(std::floor(static_cast<float>(map.width) * 0.5f + p.x / cs));
        cz = static_cast<int>(std::floor(static_cast<float>(map.height) * 0.5f + p.z / cs));
        // The highest of the cell's four corners. Corners off the map are skipped, and if none is
        // left the value stays at -32768.
        int top = -32768;
        for (auto [dx, dz] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
            const int x = cx + dx, z = cz + dz;
            if (x >= 0 && z >= 0 && x < map.width && z < map.height && cellIndex(map, x, z) < map.heights.size())
                top = std::max(top, static_cast<int>(map.heights[cellIndex(map, x, z)]));
        }
        const bool inside = cx >= 0 && cz >= 0 && cx < map.width && cz < map.height &&
                            cellIndex(map, cx, cz) < map.cellFlags.size();
        logWrite(LogLevel::Info, formatString("curves:   s %4.1f cell %d,%d road %.1f ground top %.1f flags %04x", a, cx,
                                              cz, p.y, cs / 256.0f * static_cast<float>(top),
                                              inside ? static_cast<unsigned>(map.cellFlags[cellIndex(map, cx, cz)]) : 0u));
    }
}

// Curved roads are top paint: the surface map's hooks see them over the terrain.
void paintCurveMesh(TerrainCache& cache, const MeshData& mesh, const std::vector<render::GpuMaterial>& materials) {
    surfaceMapPaint(*cache.surfaceMap, mesh, render::Mat4::identity(), materials, true);
}

void releaseCurveMesh(Display& display, render::GpuMesh& mesh, bool& uploaded) {
    // Destroys only what was uploaded, then resets slot and flag together, so a second release
    // does nothing and collectCurves will not draw an empty slot.
    if (uploaded) display.renderer3d.destroy(mesh);
    mesh = render::GpuMesh{};
    uploaded = false;
}

// Callers note the part count before they append, so this recolours just the parts added since and
// leaves earlier curves alone.
void setPartMaterials(MeshData& mesh, std::size_t firstPart, int material) {
    for (std::size_t p = firstPart; p < mesh.parts.size(); ++p) mesh.parts[p].material = material;
}

void shiftHeights(MeshData& mesh, float dy) {
    // Starts at index 1 and steps by 3, which touches the y of each vertex.
    for (std::size_t i = 1; i < mesh.positions.size(); i += 3) mesh.positions[i] += dy;
}

} // namespace

// Turns a template name into its material index and, on request, its object. The name is found in
// the map's table or added to it, the render cache is synchronised, and the slot behind the index
// leads to the draw template. On each early return of -1 the object has already been set to null.
int curveTemplate(CurveBuildContext& ctx, const std::string& name, ObjectObj** object) {
    if (object) *object = nullptr;
    if (name.empty()) return -1;
    std::vector<std::string>& names = ctx.map.templateNames;
    auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) {
        // A name is added only if the grid has a template object for it, so unknown names do not
        // fill the table.
        if (ctx.grid == nullptr || !ctx.grid->templateObjects.count(name)) return -1;
        names.push_back(name);
        // push_back may move the names, so the iterator is taken again. Adding at the end leaves
        // existing indices as they were.
        at = names.end() - 1;
    }
    const std::size_t index = static_cast<std::size_t>(at - names.begin());
    // Must follow the addition, because the slot list is indexed by the name table and a new name
    // needs its slot before it is read.
    syncGridItems(ctx.display, ctx.vm, ctx.grid, ctx.cache);
    if (index >= ctx.cache.templateSlots.size()) return -1;
    const int slot = ctx.cache.templateSlots[index];
    if (slot < 0 || static_cast<std::size_t>(slot) >= ctx.cache.templates.size()) return -1;
    const DrawTemplate& t = ctx.cache.templates[static_cast<std::size_t>(slot)];
    if (object) *object = t.object;
    return t.material;
}

// Enters every template a curve may draw with, ignoring the results. rebuildCurveMeshes does this
// for all curves before it reads the material indices it builds with.
void touchCurveTemplates(CurveBuildContext& ctx, const GridData::CurveRoad& curve) {
    const int k = curve.kind;
    const CurveProfile& profile = curveProfile(k);
    std::vector<const char*> names{profile.basicPiece, profile.deadEndPiece, profile.pillarPiece};
    if (k == kCurveExpressRoad)
        names.insert(names.end(), {rampPortPiece(true), rampPortPiece(false), expressTransitionPiece(1),
                                   expressTransitionPiece(2)});
    if (curve.flags & kCurveTram) names.insert(names.end(), {profile.tramPiece, curveTramDeadend(k)});
    const int s = structureOf(curve);
    if (s == 1) names.insert(names.end(), {curveBridgePiece(k), curveBridgePillar(k), curveBridgeEnd(k)});
    if (s == 2) names.insert(names.end(), {curveTunnelPiece(k), curveTunnelEnd(k)});
    // The tables hold null or empty names for pieces a kind does not have.
    for (const char* name : names)
        if (named(name)) curveTemplate(ctx, name);
    for (const GridData::CurveRoad::Stop& stop : curve.stops) curveTemplate(ctx, stopTemplateName(stop, k));
}

// Places each stop's model along the untrimmed curve at its stored position. The mesh is bent as
// it comes, without the slicing that road pieces get.
void addCurveStops(CurveBuildContext& ctx, const GridData::CurveRoad& curve, MeshData& out) {
    if (curve.stops.empty()) return;
    const std::vector<CurveSample> samples = curveShape(curve, 0);
    for (const GridData::CurveRoad::Stop& stop : curve.stops) {
        ObjectObj* object = nullptr;
        const int m = curveTemplate(ctx, stopTemplateName(stop, curve.kind), &object);
        if (m < 0 || !modelled(object)) continue;
        // A side above 0 gives 1; 0 and negative values give -1.
        appendBentMesh(object->model->mesh, m, samples, stop.position, stop.side > 0 ? 1.0f : -1.0f,
                       curveStopOffset(curve.kind, stop.type), out, 1.0f, 0.0f);
    }
}

// Lays a curve from repeated template pieces. A named `piece` means a bridge or tunnel span; null
// means the kind's basic piece. The roadway comes first, then the tram track over it, the pillars
// and last the caps at free ends, all placed by the same samples.
void addSpanMeshes(CurveBuildContext& ctx, const GridData::CurveRoad& curve, MeshData& out, const char* piece,
                   float trimStart, float trimEnd) {
    const int k = curve.kind;
    SpanContext span{ctx, curve, out, curveProfile(k), {}, 1, 1.0f, trimStart, {}, 0.0f};
    const float L = curveLength(curve) - trimStart - trimEnd;
    // Trims that leave 0.05 units or less mean there is nothing to draw, and no piece is squeezed
    // into the rest.
    if (L <= 0.05f) return;
    std::tie(span.n, span.scale) = curvePieces(curve, L);
    span.samples = curveShape(curve, 0);
    if (span.samples.empty()) return;
    // The arc of the last sample is the length of the untrimmed curve. Arc positions keep that
    // origin, so trimmed ends lie at trimStart and last - trimEnd.
    const float last = span.samples.back().arc;
    const std::size_t firstVertex = out.positions.size() / 3;
    const bool given = named(piece);
    const int s = structureOf(curve);

    // Footpaths climb smoothly over 3 units to the height of their end points inside a junction.
    if (k == kCurveAlley && (trimStart > 0.0f || trimEnd > 0.0f) && span.samples.size() >= 2) {
        // How far the curve's end point stands above the road at the trim. The difference is cut
        // at 0, so a path is raised to its junction and never lowered.
        const float h0 =
            trimStart > 0.0f ? std::max(0.0f, curve.startPoint[1] - curveAt(span.samples, trimStart).position.y) : 0.0f;
        const float h1 =
            trimEnd > 0.0f ? std::max(0.0f, curve.endPoint[1] - curveAt(span.samples, last - trimEnd).position.y) : 0.0f;
        if (h0 > 0.0f || h1 > 0.0f) {
            auto S = [](float t) { return t * t * (3.0f - 2.0f * t); };
            // With a trim of 2 and an h0 of 1, the lift is 1 up to arc 2, 0.5 at arc 3.5 and 0
            // from arc 5 on. On a short path both slopes overlap and the larger lift wins rather
            // than their sum. Only the local samples change, not the stored curve.
            for (CurveSample& sample : span.samples) {
                const float a = sample.arc;
                const float c = std::clamp((a - trimStart) / 3.0f, 0.0f, 1.0f);
                const float b = std::clamp(((last - trimEnd) - a) / 3.0f, 0.0f, 1.0f);
                sample.position.y += std::max((1.0f - S(b)) * h1, (1.0f - S(c)) * h0);
            }
        }
    }

    if (k == kCurveExpressRoad && !given)
        for (const RampPort& port : usedRampPorts(ctx.map))
            if (port.curve >= 0 && static_cast<std::size_t>(port.curve) < ctx.map.curves.size() &&
                sameCurve(ctx.map.curves[static_cast<std::size_t>(port.curve)], curve))
                span.ports.push_back(port);

    const char* startPiece = nullptr;
    const char* endPiece = nullptr;
    float startSide = 1.0f, endSide = 1.0f;
    if (given && s == 1) {
        // An end piece is used where no further curve carries the structure on. The value of -1
        // turns up at opposite ends: the end of a bridge, but the start of a tunnel.
        if (!curveEndContinues(ctx.map, curve, 0)) startPiece = curveBridgeEnd(k);
        // The comma keeps both assignments under the condition.
        if (!curveEndContinues(ctx.map, curve, 1)) endPiece = curveBridgeEnd(k), endSide = -1.0f;
    } else if (given && s == 2) {
        if (!curveEndContinues(ctx.map, curve, 0)) startPiece = curveTunnelEnd(k), startSide = -1.0f;
        if (!curveEndContinues(ctx.map, curve, 1)) endPiece = curveTunnelEnd(k);
    } else if (!given && k == kCurveExpressRoad) {
        const int startKind = curveExpressTransition(ctx.map, curve, 0);
        const int endKind = curveExpressTransition(ctx.map, curve, 1);
        // A negative transition means that this end needs no special piece.
        if (startKind >= 0) startPiece = expressTransitionPiece(startKind);
        if (endKind >= 0) endPiece = expressTransitionPiece(endKind), endSide = -1.0f;
    }
    const std::string main = given ? piece : span.profile.basicPiece;
    placeSpanPieces(span, main, startPiece, endPiece, startSide, endSide);

    if (given && debugSpans()) logSpan(span, piece, firstVertex, L, last);

    // The track uses the same slots and scale as the road, so both bend alike. It has no start or
    // end pieces of its own.
    if ((curve.flags & kCurveTram) && k != kCurveTramTrack && named(span.profile.tramPiece))
        placeSpanPieces(span, span.profile.tramPiece, nullptr, nullptr, 1.0f, 1.0f);

    // A ground frame at arc a: the point, the ground direction and the side normal.
    auto frame = [&](float a, Vec3& p, Vec3& t, Vec3& nrm) {
        const CurveSample c = curveAt(span.samples, a);
        p = c.position;
        t = groundDirection(c.tangent);
        nrm = c.side;
    };
    if (given && s == 1 && named(curveBridgePillar(k))) {
        ObjectObj* object = nullptr;
        const int m = curveTemplate(ctx, curveBridgePillar(k), &object);
        if (m >= 0 && modelled(object)) {
            // One pillar per full 24 units, spread evenly between the ends: L = 60 gives two, at
            // 20 and 40 past the trim. Below 24 units the count is 0 and the loop does not run.
            const int count = static_cast<int>(std::floor(L / 24.0f));
            // Ramps have their pillar model set 3 units below the road, other bridges 24.
            const float dy = k == kCurveRamp ? -3.0f : -24.0f;
            for (int j = 1; j <= count; ++j) {
                Vec3 p, t, nrm;
                frame(static_cast<float>(j) * L / static_cast<float>(count + 1) + trimStart, p, t, nrm);
                appendPlacedMesh(object->model->mesh, m, add(p, {0.0f, dy, 0.0f}), t, nrm, out);
            }
        }
    }
    if (named(span.profile.pillarPiece)) {
        ObjectObj* object = nullptr;
        const int m = curveTemplate(ctx, span.profile.pillarPiece, &object);
        if (m >= 0 && modelled(object))
            for (int j = 0; j <= span.n; ++j) {
                Vec3 p, t, nrm;
                frame(static_cast<float>(j) * span.profile.pieceLength * span.scale + trimStart, p, t, nrm);
                const Vec3 below = add(p, {0.0f, -3.0f, 0.0f});
                appendPlacedMesh(object->model->mesh, m, add(below, nrm, 3.0f), t, nrm, out);
                // Negating both directions turns the second pillar by half a turn, so it faces
                // away from the first.
                appendPlacedMesh(object->model->mesh, m, add(below, nrm, -3.0f), {-t.x, -t.y, -t.z},
                                 {-nrm.x, -nrm.y, -nrm.z}, out);
            }
    }

    const CurveEnds free = curveFreeEnds(ctx.map, curve);
    // The road's cap goes first, since it sets the edge the tram cap lines up with.
    addDeadEndCaps(span, span.profile.deadEndPiece, true, free);
    if (curve.flags & kCurveTram) addDeadEndCaps(span, curveTramDeadend(k), false, free);
}

// Picks the way a curve is drawn: tunnel span, track laid in a street, bridge span, or plain road.
// The first three return at once, so stops are added to plain roads only. A tunnel or bridge whose
// kind has no such piece falls through to the plain road.
void addCurveMesh(CurveBuildContext& ctx, const GridData::CurveRoad& curve, MeshData& out, bool asPreview,
                  float trimStart, float trimEnd) {
    const int k = curve.kind;
    const int s = structureOf(curve);
    if (s == 2 && named(curveTunnelPiece(k))) {
        addSpanMeshes(ctx, curve, out, curveTunnelPiece(k), trimStart, trimEnd);
        return;
    }
    if (s == 3 && (k == kCurveGroundMetro || k == kCurveElevatedMetro || k == kCurveDoubleTrack)) {
        // Laid as street track: the small tram piece sunk into the street.
        ObjectObj* object = nullptr;
        const int m = curveTemplate(ctx, "tram_small_basic", &object);
        if (m < 0 || !modelled(object)) return;
        const float L = curveLength(curve) - trimStart - trimEnd;
        if (L <= 0.05f) return;
        const auto [n, scale] = curvePieces(curve, L);
        const std::vector<CurveSample> samples = curveShape(curve, 0);
        const float pieceLength = curveProfile(k).pieceLength;
        // Placed by hand rather than through addSpanMeshes, so this track gets no pillars, end
        // pieces or caps.
        for (int i = 0; i < n; ++i)
            appendBentMesh(slicedPiece(object->model), m, samples,
                           (static_cast<float>(i) + 0.5f) * pieceLength * scale + trimStart, 1.0f, 0.0f, out, scale,
                           -0.18f);
        return;
    }
    if (s == 1 && named(curveBridgePiece(k))) {
        const float length = curveLength(curve);
        const float L = length - trimStart - trimEnd;
        // A bridge needs at least three quarters of a piece: with pieces of 24 units, anything
        // under 18 is drawn as plain road.
        const bool span = L >= 0.75f * curveProfile(k).pieceLength;
        if (debugBridges())
            logWrite(LogLevel::Info,
                     formatString("curves: bridge kind %d from %.1f %.1f %.1f to %.1f %.1f %.1f, length %.1f, trims "
                                  "%.1f / %.1f, %s",
                                  k, curve.startPoint[0], curve.startPoint[1], curve.startPoint[2], curve.endPoint[0],
                                  curve.endPoint[1], curve.endPoint[2], length, trimStart, trimEnd,
                                  span ? "span" : "plain road (short)"));
        if (span) {
            addSpanMeshes(ctx, curve, out, curveBridgePiece(k), trimStart, trimEnd);
            return;
        }
    }
    if (k != kCurveSmallRoad) {
        addSpanMeshes(ctx, curve, out, nullptr, trimStart, trimEnd);
    } else {
        // Small roads have a mesh computed for them instead of template pieces. A curve drawn as a
        // preview keeps no free ends and no openings, so the map is not searched for its
        // neighbours.
        CurveEnds ends = 0;
        bool startOpen = false, endOpen = false;
        if (!asPreview) {
            ends = curveFreeEnds(ctx.map, curve);
            curveOneWayMeets(ctx.map, curve, trimStart, trimEnd, startOpen, endOpen);
        }
        // The road uses three consecutive materials from D on. T is -1 when nothing on the map
        // needs tram track.
        buildCurveMesh(curve, ends, ctx.D, ctx.D + 1, ctx.D + 2, out, ctx.T, trimStart, trimEnd, startOpen, endOpen);
    }
    addCurveStops(ctx, curve, out);
}

PlanarUV junctionUV(CurveBuildContext& ctx, const std::string& name, int& material) {
    static std::map<std::string, PlanarUV> fits;
    ObjectObj* object = nullptr;
    // The material is looked up on every call, before the cached fit is returned, so a fit from an
    // earlier rebuild is never paired with an old index.
    material = curveTemplate(ctx, name, &object);
    if (auto at = fits.find(name); at != fits.end()) return at->second;
    // A failure is not stored, so a template that gains its model later is fitted then.
    if (material < 0 || !modelled(object)) return PlanarUV{};
    return fits[name] = fitPlanarUV(object->model->mesh, 0);
}

// Samples the path every 1.5 units and calls it paved when at least half of the samples on the map
// lie on paved cells. With 9 samples on the map 5 are enough and 4 are not. A path wholly off the
// map is unpaved.
bool footpathPaved(const GridData& map, const GridData::CurveRoad& curve) {
    int inside = 0, paved = 0;
    for (const CurveSample& s : sampleCurve(curve, 1.5f)) {
        int x = 0, z = 0;
        if (!cellUnder(map, s.position.x, s.position.z, x, z)) continue;
        ++inside;
        const std::size_t cell = cellIndex(map, x, z);
        const std::uint16_t flags = cell < map.cellFlags.size() ? map.cellFlags[cell] : 0;
        // The mark is set on cells levelled by a preview, among others; a built-up cell that
        // carries it does not count as a yard.
        const bool yard = (flags & kCellBuiltUp) && !(flags & kCellMark);
        if (yard || map.paintEdges.count(paintEdgeKey(x, z))) ++paved;
    }
    return inside > 0 && 2 * paved >= inside;
}

void uploadCurveMesh(Display& display, MeshData& mesh, render::GpuMesh& slot, bool& uploaded) {
    // An empty mesh leaves slot and flag alone. collectCurves has released them before the
    // rebuild, so the curve is then simply not drawn.
    if (mesh.positions.size() < 3) return;
    render::computeTangents(mesh);
    // A radius far beyond the map's size goes with the upload that is exempt from culling.
    mesh.radius = 1000000.0f;
    slot = uploadUnculled(display, mesh);
    uploaded = true;
}

// Steps of a rebuild after the curves changed: templates, the road and footpath meshes with
// their junctions, then the preview.
void rebuildCurveMeshes(Display& display, script::VM& vm, GridObj* grid, TerrainCache& cache) {
    GridData& map = *grid->data;
    CurveBuildContext ctx{map, grid, display, vm, cache, -1, -1, {}};
    // All names are entered first and the results dropped. D and T are read only once the table is
    // complete.
    curveTemplate(ctx, "road_small_basic");
    curveTemplate(ctx, "tram_small_basic");
    curveTemplate(ctx, curveProfile(kCurveAlley).basicPiece);
    for (std::size_t c = 0; c < map.curves.size(); ++c) touchCurveTemplates(ctx, map.curves[c]);
    if (grid->previewShown) touchCurveTemplates(ctx, grid->previewCurve);

    ctx.D = curveTemplate(ctx, "road_small_basic");
    // Without this template no curve of any kind is drawn until the next change, as the old meshes
    // are already released.
    if (ctx.D < 0) {
        logWrite(LogLevel::Warn, "curved roads: no template road_small_basic, not drawn");
        return;
    }
    bool tram = grid->previewShown && (grid->previewCurve.flags & kCurveTram);
    for (const GridData::CurveRoad& c : map.curves) tram = tram || (c.flags & kCurveTram) || c.kind == kCurveTramTrack;
    ctx.T = tram ? curveTemplate(ctx, "tram_small_basic") : -1;

    MeshData road, footpaths;
    const std::vector<CurveJunction> junctions = findCurveJunctions(map, nullptr);
    // Zero means there is no keyed footpath texture. Footpaths then go into the road mesh with
    // their ordinary material.
    const unsigned F = keyedFootpathTexture(vm, 0);
    ctx.paved.assign(map.curves.size(), 0);
    for (std::size_t c = 0; c < map.curves.size(); ++c)
        if (map.curves[c].kind == kCurveAlley) ctx.paved[c] = footpathPaved(map, map.curves[c]) ? 1 : 0;

    for (std::size_t c = 0; c < map.curves.size(); ++c) {
        float trimStart = 0.0f, trimEnd = 0.0f;
        // Cuts the curve back at both ends to leave room for the junction meshes built below.
        curveTrims(junctions, static_cast<int>(c), trimStart, trimEnd);
        const bool footpath = F != 0 && map.curves[c].kind == kCurveAlley;
        MeshData& target = footpath ? footpaths : road;
        const std::size_t firstPart = target.parts.size();
        addCurveMesh(ctx, map.curves[c], target, false, trimStart, trimEnd);
        // In the footpath mesh, materials 0 and 1 are positions in footpathMaterials, which is
        // filled as plain, then paved. The order there and the numbers here must change together.
        if (footpath) setPartMaterials(target, firstPart, ctx.paved[c] ? 1 : 0);
    }
    for (const CurveJunction& junction : junctions) {
        int m = -1;
        if (junction.kind == kCurveAlley) {
            const PlanarUV uv = junctionUV(ctx, curveProfile(kCurveAlley).basicPiece, m);
            MeshData& target = F != 0 ? footpaths : road;
            const std::size_t firstPart = target.parts.size();
            buildJunctionMesh(junction, m, uv, -1, target, -1, -1);
            if (F != 0) {
                // The arms vote: two paved and one plain give +1 and a paved junction, one of each
                // gives 0 and a plain one. An arm without a valid curve counts as plain.
                int votes = 0;
                for (const CurveArm& arm : junction.arms)
                    votes += arm.curve >= 0 && static_cast<std::size_t>(arm.curve) < ctx.paved.size() &&
                                     ctx.paved[static_cast<std::size_t>(arm.curve)]
                                 ? 1
                                 : -1;
                setPartMaterials(target, firstPart, votes > 0 ? 1 : 0);
            }
        } else {
            const PlanarUV uv = junctionUV(ctx, "road_small_basic", m);
            buildJunctionMesh(junction, m, uv, ctx.D + 2, road, ctx.D + 1, ctx.T);
        }
    }

    if (cache.surfaceMap && road.positions.size() >= 3) paintCurveMesh(cache, road, cache.materials);
    uploadCurveMesh(display, road, cache.curveMesh, cache.curveUploaded);

    const int m = curveTemplate(ctx, curveProfile(kCurveAlley).basicPiece);
    if (footpaths.positions.size() >= 3 && m >= 0 && static_cast<std::size_t>(m) < cache.materials.size()) {
        // Both materials start as copies of the cached one, so the cache's own entry keeps its
        // texture and offset.
        render::GpuMaterial paved = cache.materials[static_cast<std::size_t>(m)];
        paved.flags |= render::kMatAlphaTest;
        render::GpuMaterial plain = paved;
        if (!plain.textures.empty()) {
            plain.textures[0] = keyedFootpathTexture(vm, 0);
            paved.textures[0] = keyedFootpathTexture(vm, 1);
        }
        plain.depthOffset = paved.depthOffset = -3.0f;
        // Kept in the cache because the draw items point to this list.
        cache.footpathMaterials = {plain, paved};
        // Lowered before painting and uploading, so the surface map and the drawn mesh agree on
        // the height.
        shiftHeights(footpaths, -0.12f);
        if (cache.surfaceMap) paintCurveMesh(cache, footpaths, cache.footpathMaterials);
        uploadCurveMesh(display, footpaths, cache.footpathMesh, cache.footpathUploaded);
    }

    if (grid->previewShown) {
        MeshData preview;
        // A single preview curve is built like a real one, with caps at its free ends. When
        // further preview curves accompany it, all of them are built as previews.
        addCurveMesh(ctx, grid->previewCurve, preview, !grid->previewCurves.empty(), 0.0f, 0.0f);
        for (const GridData::CurveRoad& c : grid->previewCurves) addCurveMesh(ctx, c, preview, true, 0.0f, 0.0f);
        // Raised a little so that the preview does not share a plane with the road it is laid
        // over.
        shiftHeights(preview, 0.04f);
        uploadCurveMesh(display, preview, cache.previewMesh, cache.previewUploaded);
    }
}

// Rebuilds the meshes if the curves have changed, then adds up to three draw items that point into
// the cache. The cached meshes and material lists must therefore stay in place until the items
// have been drawn.
void collectCurves(Display& display, script::VM& vm, GridObj* grid, TerrainCache& cache,
                   std::vector<render::DrawItem>& out) {
    if (grid == nullptr || !grid->data) return;
    GridData& map = *grid->data;
    // The two upload flags keep this from returning while old meshes remain, so that deleting the
    // last curve still gets them released.
    if (map.curves.empty() && !grid->previewShown && !cache.curveUploaded && !cache.previewUploaded) return;

    if (grid->curveGeneration != cache.curveGeneration) {
        // Stored before the rebuild, so a rebuild that gives up early is not tried again, and not
        // logged again, on every call.
        cache.curveGeneration = grid->curveGeneration;
        releaseCurveMesh(display, cache.curveMesh, cache.curveUploaded);
        releaseCurveMesh(display, cache.previewMesh, cache.previewUploaded);
        releaseCurveMesh(display, cache.footpathMesh, cache.footpathUploaded);
        rebuildCurveMeshes(display, vm, grid, cache);
    }

    // Comes after the rebuild, so the meshes are up to date when the view returns to the surface.
    if (cache.viewMode == kViewUnderground) return;
    // Returns the item just added so that the caller can tint it; the reference is good until the
    // next item is pushed.
    auto draw = [&](const render::GpuMesh& mesh, const std::vector<render::GpuMaterial>& materials) -> render::DrawItem& {
        render::DrawItem item;
        item.mesh = &mesh;
        item.materials = &materials;
        item.transform = render::Mat4::identity();
        out.push_back(item);
        return out.back();
    };
    if (cache.curveUploaded && !cache.curveMesh.parts.empty()) draw(cache.curveMesh, cache.materials);
    if (cache.footpathUploaded && !cache.footpathMesh.parts.empty()) draw(cache.footpathMesh, cache.footpathMaterials);
    if (grid->previewShown && cache.previewUploaded && !cache.previewMesh.parts.empty()) {
        render::DrawItem& item = draw(cache.previewMesh, cache.materials);
        // Reddish when the preview is blocked, greenish when it can be built.
        const float blocked[4] = {1.0f, 0.35f, 0.3f, 1.0f}, clear[4] = {0.75f, 1.0f, 0.75f, 1.0f};
        std::copy(grid->previewBlocked ? blocked : clear, (grid->previewBlocked ? blocked : clear) + 4, item.color);
    }
}

} // namespace vesk::engine
