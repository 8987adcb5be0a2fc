// The stop mode (10) and the tram-track mode (17) on curve roads: over a curve the mode shows the
// stop it would add to the curve's stop list, or the curve (with the rest of its roundabout)
// carrying tram tracks; a press on the curve arms the mode and the finish writes the curve
// records. Away from the curves the handlers registered before the wrap run unchanged.
#include "engine/tools/curve_road/aware_modes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/format.h"
#include "core/log.h"
#include "engine/curves/edits.h"
#include "engine/curves/ends.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/curves/sections.h"
#include "engine/curves/stops.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/curve_road/tool.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "engine/tools/preview.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

namespace {

constexpr int kWrappedTramMode = 17;
// A stop keeps this far from its curve's ends and from the next stop on its side.
constexpr float kStopEndClearance = 7.0f;
constexpr float kStopSpacing = 14.0f;
// A shorter move along the same curve on the same side keeps the stop target.
constexpr float kStopTargetStep = 0.75f;
// Curve ends closer than this in x and in z meet.
constexpr float kCurveEndsJoin = 0.2f;

// This test is the one switch between the two behaviours: a wrap with any other mode number is
// handled as the stop mode.
bool tramMode(const Wrap& wrap) { return wrap.mode == kWrappedTramMode; }

// An integer member of the map view; `fallback` when missing or undefined.
std::optional<int> wrapViewInt(script::VM& vm, script::Object* view, std::u16string_view name) {
    const script::Value v = storedMember(vm, view, name);
    // A missing member gives no value instead of 0, so aimStop can tell "not set", for which it
    // falls back to 0, from a mode number it has to refuse.
    if (v.is(script::Tag::Undefined)) return std::nullopt;
    return vm.toInt(v);
}

// The curve's nearest point to (x, z) on the plain samples: its arc and side (+1 or -1).
std::pair<float, int> stopPlace(const GridData::CurveRoad& curve, float x, float z) {
    float distance = 0.0f, arc = 0.0f;
    curveNearest(curveShape(curve, 0), x, z, distance, arc);
    // The sign of the distance gives the side; a pointer exactly on the centre line counts as side
    // 1.
    return {arc, distance < 0.0f ? -1 : 1};
}

// Shows the target on the grid's curve highlight; the tram mode adds the rest of the ring.
void showCurveTarget(script::VM& vm, ControlObj* control, GridObj* grid, const Wrap& wrap) {
    // Expects a target that hoverCurveTarget has just aimed on this map: the ring indices in the
    // chain are used on the curve list as they are.
    const CurveTarget& t = wrap.target;
    grid->previewCurve = t.curve;
    grid->previewCurves.clear();
    grid->previewShown = true;
    grid->previewBlocked = !t.ok;
    if (tramMode(wrap))
        for (int index : t.chain) {
            // The tram flag is set on a copy, so the map's own ring curves stay as they are until
            // the commit.
            GridData::CurveRoad ring = grid->data->curves[static_cast<std::size_t>(index)];
            ring.flags |= kCurveTram;
            grid->previewCurves.push_back(std::move(ring));
        }
    ++grid->curveGeneration;
    vm.fireEvent(toolObjectOf(control), u"onHoverConstruct", {});
}

// The tram-track target: the curve and its ring with tram tracks, shown by preview pieces.
void aimTramTracks(script::VM& vm, ControlObj* control, GridObj* grid, CurveTarget& t) {
    const GridData& map = *grid->data;
    const GridData::CurveRoad& hovered = map.curves[static_cast<std::size_t>(t.hoverCurve)];
    const CurveProfile& profile = curveProfile(hovered.kind);
    // The chain leaves out the hovered curve and stays empty for a curve without the roundabout
    // flag, so length and track state start from the hovered curve and the ring is added to them.
    t.chain = (hovered.flags & kCurveRoundabout) ? roundaboutChain(map, t.hoverCurve) : std::vector<int>{};
    float length = curveLength(hovered);
    // One curve without tracks is enough to accept the target. A ring that carries tracks all
    // round is refused, and so is a kind whose profile names no tram piece.
    bool lacksTracks = !(hovered.flags & kCurveTram);
    for (int index : t.chain) {
        const GridData::CurveRoad& ring = map.curves[static_cast<std::size_t>(index)];
        length += curveLength(ring);
        lacksTracks = lacksTracks || !(ring.flags & kCurveTram);
    }
    const std::string tramPiece = profile.tramPiece ? profile.tramPiece : "";
    t.ok = lacksTracks && !tramPiece.empty();
    t.curve.flags |= kCurveTram;
    // One-way curves count half their length. With a piece length of 12, a one-way ring of 100
    // gives 50 / 12 = 4.17, rounded up to 5 pieces; a very short curve still gets one.
    if (hovered.flags & kCurveOneWay) length *= 0.5f;
    const int pieces = std::max(1, static_cast<int>(std::ceil(length / profile.pieceLength)));
    // A refused target ends here without preview pieces; showCurveTarget still draws the curve, as
    // blocked.
    if (!t.ok) return;
    const float cs = map.cellSize;
    // World positions have their origin in the middle of the map, cells in its corner. With width
    // 100, cell size 8 and a start at x = -40 this gives 50 - 5 = cell 45. Heights count 256 to a
    // cell, so y = 4 becomes 128.
    const int cellX = static_cast<int>(static_cast<float>(map.width) * 0.5f + hovered.startPoint[0] / cs);
    const int cellZ = static_cast<int>(static_cast<float>(map.height) * 0.5f + hovered.startPoint[2] / cs);
    const int height = static_cast<int>(hovered.startPoint[1] * 256.0f / cs);
    GridEditBatch batch(vm, grid);
    for (int i = 0; i < pieces; ++i) {
        // All pieces go into the cell where the curve starts; their number follows the length, not
        // their position. Each index is entered in curveAnchors and has to be taken out again when
        // the preview goes, which clearTargetPreview does.
        const int added = toolAddPreview(vm, toolObjectOf(control), grid, tramPiece, cellX, height, cellZ, 0, 0, -1);
        if (added >= 0 && grid->data) grid->data->curveAnchors.insert(static_cast<std::uint32_t>(added));
    }
}

// The stop target: a new stop at the nearest point of the curve, its item as a preview.
void aimStop(script::VM& vm, ControlObj* control, GridObj* grid, CurveTarget& t, float x, float z) {
    script::Object* view = toolObjectOf(control);
    // Taken as a copy, since the preview added further down changes the map this record lives in.
    const GridData::CurveRoad hovered = grid->data->curves[static_cast<std::size_t>(t.hoverCurve)];
    GridData::CurveRoad::Stop stop;
    stop.design = 1;
    bool refused = false;
    const std::optional<int> mode = wrapViewInt(vm, view, u"toolMode");
    // Modes other than 0 and 1 are no stop type. The target is refused, but the function runs on
    // so that the pointer still shows something, with design 1.
    if (mode && *mode != 0 && *mode != 1) {
        refused = true;
    } else {
        stop.type = static_cast<std::uint8_t>(mode.value_or(0));
        // The view counts designs from 0, the record from 1 to 3: toolType 0 or a missing one
        // gives 1, toolType 2 gives 3, and larger values stay at 3.
        stop.design = static_cast<std::uint8_t>(std::clamp(wrapViewInt(vm, view, u"toolType").value_or(0) + 1, 1, 3));
    }
    const bool tramStop = stop.type == 1;
    const bool kindFits = hovered.kind == kCurveSmallRoad || hovered.kind == kCurveLargeRoad ||
                          hovered.kind == kCurveAvenue || (hovered.kind == kCurveDoubleTrack && tramStop);
    const float length = curveLength(hovered);
    const auto [arc, side] = stopPlace(hovered, x, z);
    stop.position = arc;
    stop.side = static_cast<std::int8_t>(side);
    t.arc = arc;
    t.side = side;
    // On a curve of length 40 a stop fits from arc 7 to arc 33. A curve shorter than 14 has no
    // such place and refuses every stop.
    refused = refused || !kindFits || arc < kStopEndClearance || arc > length - kStopEndClearance;
    // A tram stop needs tracks: either the curve's tram flag or the double-track kind, which
    // passes without the flag.
    refused = refused || (tramStop && !(hovered.flags & kCurveTram) && hovered.kind != kCurveDoubleTrack);
    // Spacing counts per side, so stops may face each other. With a stop at 10, the next on the
    // same side fits from 24 on, because a gap of exactly 14 is accepted.
    for (const GridData::CurveRoad::Stop& other : hovered.stops)
        if (other.side == stop.side && std::fabs(other.position - arc) < kStopSpacing) refused = true;
    // The stop joins the target's copy of the curve even when refused, so the highlight can show
    // it; the map's record changes in commitCurveTarget. This has to come before stopAnchor, which
    // is given the curve with the stop in its list.
    t.curve.stops.push_back(stop);

    const GridData& map = *grid->data;
    int cellX = 0, cellZ = 0, rotation = 0;
    stopAnchor(map, t.curve, stop, cellX, cellZ, rotation);
    const CurveSample at = curveAt(curveShape(t.curve, 0), std::clamp(arc, 0.0f, length));
    const std::string name = stopTemplateName(stop, hovered.kind);
    const int height = static_cast<int>(at.position.y * 256.0f / map.cellSize);
    int added = -1;
    {
        GridEditBatch batch(vm, grid);
        added = toolAddPreview(vm, view, grid, name, cellX, height, cellZ, rotation, 0, -1);
        if (added >= 0 && grid->data) {
            grid->data->curveAnchors.insert(static_cast<std::uint32_t>(added));
            // A refused stop keeps its preview item, flagged as an error. The flag is set inside
            // the batch that added the item.
            if (refused) grid->data->items[static_cast<std::size_t>(added)].flags |= kItemError;
        }
    }
    t.anchorPreview = added;
    // A stop whose preview could not be added is refused too, as the commit places that preview
    // item.
    t.ok = !refused && added >= 0;
    if (curveToolDebug())
        logWrite(LogLevel::Info,
                 formatString("curve tool: stop target kind %d design %d at s %.1f of %.1f side %d, anchor %d (%s), %s",
                              stop.type, stop.design, arc, length, side, added, name.c_str(),
                              t.ok ? "fits" : "refused"));
}

// Tram track dragged across a curve: the preview pieces lying on a curve are shown conflicting.
void markTracksOnCurves(script::VM& vm, ControlObj* control, GridObj* grid) {
    const ToolState& state = *toolState(toolObjectOf(control));
    if (!grid->data || grid->data->curves.empty() || state.previewItems.empty()) return;
    // The previews and curves are copied because the loop calls grid functions that select items;
    // the shapes are sampled once per curve instead of once per piece.
    const std::vector<std::uint32_t> previews = state.previewItems;
    const std::vector<GridData::CurveRoad> curves = grid->data->curves;
    std::vector<std::vector<CurveSample>> shapes;
    shapes.reserve(curves.size());
    for (const GridData::CurveRoad& curve : curves) shapes.push_back(curveShape(curve, 0));
    bool marked = false;
    for (std::uint32_t item : previews) {
        if (!grid->data || item >= grid->data->items.size()) continue;
        int x = 0, z = 0, width = 0, length = 0;
        gridItemRect(vm, grid, item, x, z, width, length);
        const GridData& map = *grid->data;
        // The centre of the piece in world units. With x = 52, width 4, map width 100 and cell
        // size 8 this is (52 + 2 - 50) * 8 = 32.
        const float cx = (static_cast<float>(x) + static_cast<float>(width) * 0.5f - static_cast<float>(map.width) * 0.5f) * map.cellSize;
        const float cz = (static_cast<float>(z) + static_cast<float>(length) * 0.5f - static_cast<float>(map.height) * 0.5f) * map.cellSize;
        for (std::size_t i = 0; i < curves.size(); ++i) {
            // The range test below reads the last sample, so a curve without samples has to be
            // passed over.
            if (shapes[i].empty()) continue;
            float distance = 0.0f, arc = 0.0f;
            curveNearest(shapes[i], cx, cz, distance, arc);
            // The last unit at either end does not count, so track that meets a curve's end is not
            // marked. On a curve of length 40, centres at arcs between 1 and 39 conflict when they
            // are nearer to the line than the half width.
            if (std::fabs(distance) < curveProfile(curves[i].kind).halfWidth && arc > 1.0f && arc < shapes[i].back().arc - 1.0f) {
                grid->data->items[item].flags |= kItemError;
                gridSetSelected(vm, grid, item, true, true);
                marked = true;
                break;
            }
        }
    }
    if (marked) vm.fireEvent(toolObjectOf(control), u"onHoverConstruct", {});
}

// The target was made on another map: its indices name other items and curves here, so it is
// forgotten without touching this map.
void dropStaleTarget(GridObj* grid, Wrap& wrap) {
    CurveTarget& t = wrap.target;
    // With neither a curve nor an anchor preview there is no index that could belong to another
    // map.
    if (t.hoverCurve < 0 && t.anchorPreview < 0) return;
    if (onCurveMap(t.on, grid)) return;
    t.hoverCurve = -1;
    t.anchorPreview = -1;
    t.ok = false;
    t.armed = false;
    t.chain.clear();
    if (grid) clearCurveHighlight(grid);
}

// Writes the armed target into the curve records.
void commitCurveTarget(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap) {
    CurveTarget& t = wrap.target;
    const bool tram = tramMode(wrap);
    // Everything needed from the target and the map is copied before the first edit, because the
    // edits below change the curve list these indices point into. The caller has checked
    // hoverCurve and t.ok.
    const GridData::CurveRoad oldCurve = grid->data->curves[static_cast<std::size_t>(t.hoverCurve)];
    const GridData::CurveRoad newCurve = t.curve;
    const std::vector<int> chain = t.chain;
    script::Object* view = toolObjectOf(control);
    const script::Ref<script::Object> timeline(playerTimeline(vm, view));
    std::string result;
    {
        GridEditBatch batch(vm, grid);
        // The group spans the item placement, the curve exchange and the dead-end straightening,
        // so they form one timeline entry.
        TimelineGroupScope group(vm, timeline.get(), tram ? "%6" : "%8");
        bool exchange = true;
        if (tram) {
            // The tram pieces were just for show: they are removed, not placed, and the tracks
            // exist as a flag on the curve. For a stop the preview item itself is committed.
            ToolState& state = *toolState(view);
            if (grid->data && toolPreviewOnMap(state, grid))
                for (std::uint32_t item : state.previewItems) grid->data->curveAnchors.erase(item);
            clearTargetPreview(vm, control, grid);
        } else {
            int placed = 0;
            toolCommit(vm, view, grid, [&placed](std::uint32_t, std::uint32_t) { ++placed; });
            // Without its item the stop must not enter the record, so the exchange is left out and
            // the curve stays as it was.
            if (placed == 0) {
                result = " refused (its stop item did not fit)";
                exchange = false;
            }
        }
        if (exchange && grid->data) {
            // All old and new records are collected before the first exchange, so no ring index is
            // used once the list has begun to change.
            std::vector<std::pair<GridData::CurveRoad, GridData::CurveRoad>> pairs{{oldCurve, newCurve}};
            if (tram)
                for (int index : chain)
                    if (index >= 0 && static_cast<std::size_t>(index) < grid->data->curves.size()) {
                        GridData::CurveRoad ring = grid->data->curves[static_cast<std::size_t>(index)];
                        GridData::CurveRoad withTracks = ring;
                        withTracks.flags |= kCurveTram;
                        pairs.emplace_back(std::move(ring), std::move(withTracks));
                    }
            // A record is changed by taking out the old one and putting in the new one, each step
            // recorded on the timeline right after it is applied.
            for (const auto& [before, after] : pairs) {
                applyCurveEdit(vm, grid, before, false);
                timelineRecordCurve(vm, timeline.get(), before, false);
                applyCurveEdit(vm, grid, after, true);
                timelineRecordCurve(vm, timeline.get(), after, true);
            }
            // This runs after the exchange because it goes by the curves that carry tracks on the
            // map, which now include these.
            if (tram) straightenTramDeadEnds(vm, control, grid, timeline.get());
        }
    }
    logWrite(LogLevel::Info,
             formatString("curve tool: %s on a curve%s", tram ? "tram tracks" : "a stop", result.c_str()));
    // Forgetting the curve makes the next move aim afresh. Otherwise hoverCurveTarget would see
    // the same curve under the pointer and keep a target built from the old record.
    t.hoverCurve = -1;
    t.anchorPreview = -1;
    clearCurveHighlight(grid);
}

void wrappedMove(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap, float x, float y) {
    hoverCurveTarget(vm, control, grid, wrap, x, y);
}

// Decides who owns the press. Over a curve the target is armed, even a refused one, and the saved
// handler is not told, so the item tool starts nothing; elsewhere the press is passed on.
void wrappedPress(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap) {
    const ToolState& state = *toolState(toolObjectOf(control));
    if (grid) dropStaleTarget(grid, wrap);
    // A press may arrive with no target from a move, so one is sought at the press point. With
    // leftPressed already set, that search passes over the curves.
    if (grid && wrap.target.hoverCurve < 0) hoverCurveTarget(vm, control, grid, wrap, state.pressX, state.pressY);
    if (curveToolDebug() && grid) {
        const ToolPick pick = toolPick(vm, control, state.pressX, state.pressY, false);
        // The value -2 marks a pick without a hit or a grid without a map, as distinct from a
        // search that found no curve.
        const int under = pick.hit && grid->data ? curveUnderPoint(*grid->data, pick.point) : -2;
        logWrite(LogLevel::Info,
                 formatString("curve tool: press mode %d on curve %d at %.0f,%.0f: hit %d at %.1f %.1f, under %d, inProgress %d",
                              wrap.mode, wrap.target.hoverCurve, state.pressX, state.pressY, pick.hit ? 1 : 0,
                              pick.point.x, pick.point.z, under, state.leftPressed ? 1 : 0));
    }
    if (wrap.target.hoverCurve < 0) {
        if (wrap.saved.press) wrap.saved.press(vm, control, grid);
    } else {
        wrap.target.armed = true;
    }
}

// Disarms first, so a finish that follows does not write the target. The curve target is then
// cleared before the saved cancel runs; if none was saved, clearing the preview stands in for it.
void wrappedCancel(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap) {
    if (curveToolDebug())
        logWrite(LogLevel::Info,
                 formatString("curve tool: cancel mode %d (armed %d)", wrap.mode, wrap.target.armed ? 1 : 0));
    wrap.target.armed = false;
    if (grid) {
        dropStaleTarget(grid, wrap);
        leaveCurveTarget(vm, control, grid, wrap);
        if (wrap.saved.cancel) wrap.saved.cancel(vm, control, grid);
        else toolClearPreview(vm, toolObjectOf(control), grid);
    } else if (wrap.saved.cancel) {
        wrap.saved.cancel(vm, control, grid);
    }
}

} // namespace

// The key names a map by its grid, the grid's map generation and the map data. It is kept with a
// target to tell later whether its indices still apply.
CurveMapKey curveMapKeyOf(const GridObj* grid) {
    if (!grid) return {};
    return {grid->serial, grid->mapGeneration, grid->data};
}

// The key does not keep the map alive: once the data is gone, lock() gives null. As grid->data
// must be set, an expired or default key never matches.
bool onCurveMap(const CurveMapKey& key, const GridObj* grid) {
    return grid && grid->data && key.gridSerial == grid->serial && key.mapGeneration == grid->mapGeneration &&
           key.map.lock() == grid->data;
}

// The two wraps live as long as the process, which the handlers registered by wrapTool rely on,
// since they hold a reference to their wrap.
Wrap& tramTrackWrap() {
    static Wrap wrap;
    return wrap;
}

Wrap& stopWrap() {
    static Wrap wrap;
    return wrap;
}

// Call this once per mode, after its own handlers are registered. A second call would save the
// wrapped handlers as the originals, and they would then call themselves without end.
void wrapTool(int mode, Wrap& wrap) {
    const ToolMode* registered = findToolMode(mode);
    wrap.saved = registered ? *registered : ToolMode{};
    wrap.mode = mode;
    // Starting from the saved mode keeps its other members; move, finish, cancel and press are
    // replaced.
    ToolMode wrapped = wrap.saved;
    wrapped.move = [&wrap](script::VM& vm, ControlObj* c, GridObj* g, float x, float y) { wrappedMove(vm, c, g, wrap, x, y); };
    wrapped.finish = [&wrap](script::VM& vm, ControlObj* c, GridObj* g) { return wrapFinish(vm, c, g, wrap); };
    wrapped.cancel = [&wrap](script::VM& vm, ControlObj* c, GridObj* g) { wrappedCancel(vm, c, g, wrap); };
    wrapped.press = [&wrap](script::VM& vm, ControlObj* c, GridObj* g) { wrappedPress(vm, c, g, wrap); };
    registerToolMode(mode, std::move(wrapped));
}

// An armed press is settled here and reported as handled, whether the target was written or
// dropped. Otherwise the saved finish runs, or a plain toolCommit when there is none.
bool wrapFinish(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap) {
    CurveTarget& t = wrap.target;
    if (curveToolDebug())
        logWrite(LogLevel::Info, formatString("curve tool: finish mode %d, armed %d, curve %d, ok %d", wrap.mode,
                                              t.armed ? 1 : 0, t.hoverCurve, t.ok ? 1 : 0));
    if (t.armed) {
        // Disarmed before anything else, so that each press is finished at most once.
        t.armed = false;
        if (grid) {
            dropStaleTarget(grid, wrap);
            const bool valid = grid->data && t.hoverCurve >= 0 &&
                               static_cast<std::size_t>(t.hoverCurve) < grid->data->curves.size();
            if (valid && t.ok) commitCurveTarget(vm, control, grid, wrap);
            else leaveCurveTarget(vm, control, grid, wrap);
        }
        return true;
    }
    const bool result = wrap.saved.finish ? wrap.saved.finish(vm, control, grid)
                                          : toolCommit(vm, toolObjectOf(control), grid);
    // Newly laid track may end at a curve that carries trams, so the dead ends are straightened
    // after the commit.
    if (tramMode(wrap)) straightenTramDeadEnds(vm, control, grid, playerTimeline(vm, toolObjectOf(control)));
    return result;
}

// Chooses between curve and item tool for the pointer. A curve hit without a held button becomes
// the target; a miss or a running drag goes to the saved move handler. An armed target is left
// alone, so the finish writes what was shown at the press.
void hoverCurveTarget(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap, float x, float y) {
    ToolState& state = *toolState(toolObjectOf(control));
    CurveTarget& t = wrap.target;
    if (!grid || !grid->data) return;
    dropStaleTarget(grid, wrap);
    if (t.armed) return;
    int candidate = -1;
    ToolPick pick;
    if (!state.leftPressed) {
        pick = toolPick(vm, control, x, y, false);
        candidate = pick.hit ? curveUnderPoint(*grid->data, pick.point) : -1;
        if (curveToolDebug() && candidate != t.hoverCurve)
            logWrite(LogLevel::Info, formatString("curve tool: mode %d hover %d -> %d (hit %d at %.1f %.1f)", wrap.mode,
                                                  t.hoverCurve, candidate, pick.hit ? 1 : 0, pick.point.x, pick.point.z));
    }
    if (candidate >= 0 && candidate == t.hoverCurve) {
        if (tramMode(wrap)) return;
        const auto [arc, side] = stopPlace(grid->data->curves[static_cast<std::size_t>(candidate)], pick.point.x, pick.point.z);
        // With the target at arc 20, a move to 20.5 on the same side keeps it; a move to 21 or
        // across the centre line builds a new one. For tram tracks the place does not matter, so
        // the same curve is kept at once.
        if (side == t.side && std::fabs(arc - t.arc) < kStopTargetStep) return;
    }
    if (candidate < 0) {
        // Off the curves: the item tool has the pointer.
        if (t.hoverCurve >= 0) leaveCurveTarget(vm, control, grid, wrap);
        if (wrap.saved.move) wrap.saved.move(vm, control, grid, x, y);
        if (tramMode(wrap) && state.leftPressed && grid->data) markTracksOnCurves(vm, control, grid);
        return;
    }
    // Coming from the item tool, its hovered cell is still selected and has to be released, as its
    // move handler is not called while the pointer is over a curve.
    if (state.hoverX != -1 && t.hoverCurve < 0) {
        GridEditBatch batch(vm, grid);
        gridUnselectArea(vm, grid, state.hoverX, state.hoverZ, 1, 1);
        state.hoverX = state.hoverZ = -1;
    }
    leaveCurveTarget(vm, control, grid, wrap);
    if (!grid->data || static_cast<std::size_t>(candidate) >= grid->data->curves.size()) return;
    t.hoverCurve = candidate;
    t.on = curveMapKeyOf(grid);
    // A copy for the aim functions to change. The chain is emptied because aimStop does not set
    // it.
    t.curve = grid->data->curves[static_cast<std::size_t>(candidate)];
    t.chain.clear();
    if (tramMode(wrap)) aimTramTracks(vm, control, grid, t);
    else aimStop(vm, control, grid, t, pick.point.x, pick.point.z);
    if (!grid->data || t.hoverCurve < 0 || static_cast<std::size_t>(t.hoverCurve) >= grid->data->curves.size()) return;
    showCurveTarget(vm, control, grid, wrap);
}

// Takes the preview, the anchor entry and the highlight away but leaves `armed` as it is; callers
// that end a press clear that themselves. The anchor is erased just on the map it was made on,
// where its index has a meaning.
void leaveCurveTarget(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap) {
    CurveTarget& t = wrap.target;
    clearTargetPreview(vm, control, grid);
    if (t.anchorPreview >= 0 && grid && grid->data && onCurveMap(t.on, grid))
        grid->data->curveAnchors.erase(static_cast<std::uint32_t>(t.anchorPreview));
    t.hoverCurve = -1;
    t.anchorPreview = -1;
    t.ok = false;
    clearCurveHighlight(grid);
}

void clearTargetPreview(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    ToolState& state = *toolState(view);
    // Lists made on another map only go (toolClearPreview empties them).
    if (grid && grid->data && toolPreviewOnMap(state, grid)) {
        // The list is copied, and each piece is unselected while it still exists, because its
        // rectangle is read from the item. toolClearPreview therefore comes last.
        const std::vector<std::uint32_t> previews = state.previewItems;
        for (std::uint32_t item : previews) {
            if (!grid->data) break;
            grid->data->curveAnchors.erase(item);
            if (item < grid->data->items.size() && !grid->data->items[item].removed) {
                int x = 0, z = 0, width = 0, length = 0;
                gridItemRect(vm, grid, item, x, z, width, length);
                gridUnselectArea(vm, grid, x, z, width, length);
            }
        }
        const std::set<std::uint32_t> replaced = state.replacedItems;
        for (std::uint32_t item : replaced) gridSetSelected(vm, grid, item, false, false);
    }
    toolClearPreview(vm, view, grid);
}

// Height is not compared, and the limit holds per axis: ends 0.15 apart in both x and z meet,
// although their distance is about 0.21.
bool curveEndsMeet(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return std::fabs(a[0] - b[0]) <= kCurveEndsJoin && std::fabs(a[2] - b[2]) <= kCurveEndsJoin;
}

// Collects the one-way curves of the same kind joined end to start with the given one, first
// forwards, then backwards, without the curve itself. For a ring 0, 1, 2, 3 and curve 1 this gives
// 2, 3, 0; the backward walk then meets 0 again and stops. For an open row 0, 1, 2 it gives 2, 0.
// An invalid index gives an empty list.
std::vector<int> roundaboutChain(const GridData& map, int curve) {
    std::vector<int> chain;
    if (curve < 0 || static_cast<std::size_t>(curve) >= map.curves.size()) return chain;
    const GridData::CurveRoad& given = map.curves[static_cast<std::size_t>(curve)];
    for (const bool forwards : {true, false}) {
        int current = curve;
        for (std::size_t steps = 0; steps < map.curves.size(); ++steps) {
            const GridData::CurveRoad& at = map.curves[static_cast<std::size_t>(current)];
            int next = -1;
            for (std::size_t i = 0; i < map.curves.size() && next < 0; ++i) {
                const GridData::CurveRoad& c = map.curves[i];
                if (static_cast<int>(i) == current || !(c.flags & kCurveOneWay) || c.kind != given.kind) continue;
                // Where several curves meet at one end, the one with the lowest index is followed.
                if (forwards ? curveEndsMeet(c.startPoint, at.endPoint) : curveEndsMeet(c.endPoint, at.startPoint)) next = static_cast<int>(i);
            }
            if (next < 0 || next == curve || std::find(chain.begin(), chain.end(), next) != chain.end()) break;
            chain.push_back(next);
            current = next;
        }
    }
    return chain;
}

} // namespace vesk::engine
