/*
 * Places tracer controls, the GUI markers that stand over world positions seen through a viewport.
 * Each placement takes a view record made from the viewport's camera, projects the target, tests
 * whether scenery or distance should fade it out, and then writes the control's position and
 * drawing variables. Records are kept in a TracerViews list, so tracers sharing a viewport and a
 * list read the camera once. organizeTracers places the tracers of one organizer, pushes
 * overlapping ones apart and adds the stereo shifts last. The sight test combines a ray through
 * the grid with segmentBlockedByItems, which checks item boxes.
 */
#include "engine/scene/tracers.h"

#include "engine/gui/control.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/objects/neighbours.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/frame_style.h"
#include "engine/scene/frame.h"
#include "engine/scene/sky.h"
#include "engine/scene/viewport_scene.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <unordered_map>

namespace vesk::engine {

using render::Vec3;
using script::Object;
using script::Tag;
using script::Value;

// When set, supplies the time in place of the steady clock. It must count in nanoseconds, because
// the recheck intervals and the fade speed are both worked out from it.
std::function<std::int64_t()> tracerClockOverride;

namespace {

constexpr float kTracerHidden = -10000.0f;  // x and y of a tracer whose target is not shown

// Stereo x shifts of the tracers of the organizer being laid out, added after the layout. Filled
// and emptied within one organizeTracers call, so the control addresses stay valid meanwhile.
std::unordered_map<const ControlObj*, float> tracerStereoShifts;

std::int64_t tracerNow() {
    if (tracerClockOverride) return tracerClockOverride();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Classes are looked up per call: a cached ClassInfo would dangle once its VM is gone.
bool tracerIsA(script::VM& vm, const Object* o, const char* name) {
    const script::ClassInfo* cls = vm.findClass(name);
    return cls && o && o->cls->isA(cls);
}

// A zero vector comes back unchanged, which avoids dividing by zero.
Vec3 tracerNormalized(Vec3 v) {
    const float l = len(v);
    return l > 0 ? scaled(v, 1 / l) : v;
}

// Returns false and leaves out untouched when the member is not a Vector, so a caller can try a
// second name with the same variable.
bool tracerVector(script::VM& vm, Object* o, std::u16string_view name, Vec3& out) {
    const Value v = memberOrUndefined(vm, o, name);
    if (!v.is(Tag::Vector)) return false;
    out = {v.component(0), v.component(1), v.component(2)};
    return true;
}

// Without a camera object the record comes back with valid false. tracerViewOf stores it all the
// same, so later tracers of that viewport skip placement without looking the camera up again.
TracerView makeTracerView(script::VM& vm, ControlObj* viewport) {
    TracerView view;
    view.viewport = script::Ref<Object>(viewport);
    const Value camera = memberOrUndefined(vm, viewport, u"camera");
    if (!camera.is(Tag::Object) || !camera.objectPtr()) return view;
    Vec3 eye, target, up;
    cameraFrame(vm, camera.objectPtr(), eye, target, up);
    // Head tracking changes eye and target, so it has to run before the axes and the camera
    // distance are derived from them.
    headTrackCamera(eye, target);
    view.valid = true;
    view.eye = eye;
    view.forward = tracerNormalized(sub(target, eye));
    view.right = tracerNormalized(cross(view.forward, up));
    view.up = cross(view.right, view.forward);
    view.width = viewport->width;
    view.height = viewport->height;
    const float fov = numberMemberOr(vm, camera.objectPtr(), u"fov", 60.0f);
    // Tangent of half the vertical field of view: degrees times pi / 360 is the half angle in
    // radians. A fov of 60 gives tan(30°), about 0.577.
    view.tanHalf = std::tan(fov * std::numbers::pi_v<float> / 360.0f);
    view.left = viewport->desktopLeft();
    view.top = viewport->desktopTop();
    view.cameraDistance = len(sub(target, eye));
    return view;
}

// The last record of the viewport, made and appended when there is none.
const TracerView& tracerViewOf(script::VM& vm, ControlObj* viewport, TracerViews& views) {
    // A stored record is returned as it is, never refreshed, so a list must not outlive the camera
    // state it was made from. The reference holds only until the next record is appended.
    for (auto it = views.views.rbegin(); it != views.views.rend(); ++it)
        if (it->viewport.get() == viewport) return *it;
    views.views.push_back(makeTracerView(vm, viewport));
    return views.views.back();
}

void hideTracer(ControlObj* control) {
    control->left = kTracerHidden;
    control->top = kTracerHidden;
}

// Removes the variable instead of storing a neutral value, so its presence alone tells that the
// effect applies.
void setOrErase(ControlObj* control, const std::u16string& name, bool set, float value) {
    if (set)
        control->var(name) = Value::number(value);
    else
        control->removeVar(name);
}

// One tracer placed against its view record.
void positionTracerIn(script::VM& vm, ControlObj* control, TracerViews& views, bool applyShift) {
    // This and the next checks return before the position is touched, so a control that is no
    // tracer, or has no usable viewport or camera, keeps the place it had.
    if (!tracerIsA(vm, control, "gsTracerCtrl")) return;
    const Value viewportValue = memberOrUndefined(vm, control, u"targetViewport");
    ControlObj* viewport = viewportValue.is(Tag::Object) ? liveControl(viewportValue.objectPtr()) : nullptr;
    if (!viewport || !(viewport->width > 0) || !(viewport->height > 0)) return;
    const TracerView view = tracerViewOf(vm, viewport, views);  // a copy: later records may move the list
    if (!view.valid) return;

    Vec3 p;
    tracerVector(vm, control, u"targetPosition", p);
    const Value moduleValue = memberOrUndefined(vm, control, u"targetModule");
    Object* module = moduleValue.is(Tag::Object) ? moduleValue.objectPtr() : nullptr;
    bool isStop = false;
    GridObj* grid = nullptr;
    // With a module, targetPosition is an offset from the module's globalPos, or from its position
    // when there is no globalPos vector. Without one it is a world position, and no grid is known
    // for the sight test.
    if (module) {
        Vec3 at;
        if (tracerVector(vm, module, u"globalPos", at) || tracerVector(vm, module, u"position", at)) p = add(p, at);
        isStop = tracerIsA(vm, module, "gsTransportStopController");
        grid = gridAbove(module->parent);
    }

    const Vec3 v = sub(p, view.eye);
    const float depth = dot(v, view.forward);
    // Written as a negated comparison so that NaN is hidden too. It also keeps the divisions by
    // depth below from meeting zero or a target behind the eye.
    if (!(depth > 0)) return hideTracer(control);
    // Runs from -1 to 1 across the viewport. The field of view is vertical, so only x takes the
    // width / height ratio.
    const float ndcX = dot(v, view.right) / (view.tanHalf * depth * view.width / view.height);
    const float ndcY = dot(v, view.up) / (view.tanHalf * depth);
    if (!(std::fabs(ndcX) <= 1) || !(std::fabs(ndcY) <= 1)) return hideTracer(control);

    const bool stereo = stereoEye() != 0;
    float termA = 0, termB = 0;
    const bool hasTerms = stereo && grid && mapViewDepthTerms(viewport, termA, termB);
    if (hasTerms) {
        // The depth is taken a little nearer than the target, 12 units for a stop and 4 otherwise,
        // and held to at least 0.5 so that the divisor stays positive.
        const float d = termB / std::max(0.5f, depth - (isStop ? 12.0f : 4.0f)) - termA;
        control->var(u"<veskDepth>") = Value::number(std::clamp(d, -1.0f, 1.0f));
    } else {
        control->removeVar(u"<veskDepth>");
    }

    // True when the camera looks less than about 40 degrees below the horizon (sine 0.64) and is
    // within 260 units of its target.
    const bool lowView = view.forward.y > -0.64f && view.cameraDistance > 0 && view.cameraDistance < 260;
    bool occlusionPath = false, stopRules = false, testOn = false;
    std::int64_t intervalNs = 0;
    // Stops take the occlusion path in every mode because the distance rule and the scaling live
    // there. The sight test itself is left out when depth terms exist. Other tracers enter the
    // path only in stereo, with a grid and without depth terms.
    if (isStop) {
        occlusionPath = stopRules = true;
        intervalNs = 150'000'000;
        testOn = !hasTerms && (lowView || stereo);
    } else if (stereo && grid && !hasTerms) {
        occlusionPath = testOn = true;
        // Spread over 64 ms by address, so that the tracers do not all test in one frame.
        const auto spread = static_cast<std::int64_t>((reinterpret_cast<std::uintptr_t>(control) >> 4) & 63);
        // Gives 250 to 313 ms. A control at an address ending in 0x1230 yields 0x123 & 63 = 35, so
        // it is tested again after 285 ms.
        intervalNs = (250 + spread) * 1'000'000;
    }

    float fade = 1;
    if (occlusionPath) {
        ControlObj::TracerState& st = control->tracerState;
        const bool first = !st.started;
        st.started = true;
        const std::int64_t now = tracerNow();
        const float dist = len(v);
        // The sight test is costly, so its result is kept in the control's state between checks.
        // Each check clears it first, so a tracer for which testing has been switched off becomes
        // visible again.
        if (first || now - st.lastCheck > intervalNs) {
            st.lastCheck = now;
            st.occluded = false;
            if (testOn && grid && dist > 1) {
                // For a target 48 units away s is 0.75 and the segment ends 36 units from the eye.
                // At 12 units or less it shrinks to the eye point itself.
                const float s = std::max(0.0f, 1 - 12 / dist);
                const Vec3 end = add(view.eye, scaled(v, s));  // 12 units short of the target's own item
                st.occluded = intersectGrid(vm, grid, view.eye, end, true, false, kNoPickLevel).t < 1 ||
                              segmentBlockedByItems(vm, grid, view.eye, end);
            }
        }
        // With a camera distance of 100, a stop fades out beyond 340 units from the eye.
        const bool tooFar = stopRules && view.cameraDistance > 0 && dist > view.cameraDistance * 2.2f + 120;
        const float target = tooFar || st.occluded ? 0.0f : 1.0f;
        // A first placement takes its target at once. Later ones move by 2 per second, so a full
        // fade lasts half a second. The time step is capped at 0.25 s, so a long pause moves the
        // fade by 0.5 at most, and a clock running backwards moves it by nothing.
        if (first) {
            st.fade = target;
        } else {
            const float dt = std::min(static_cast<float>(static_cast<double>(now - st.lastUpdate) * 1e-9), 0.25f);
            const float step = 2 * std::max(dt, 0.0f);
            st.fade = st.fade < target ? std::min(target, st.fade + step) : std::max(target, st.fade - step);
        }
        st.lastUpdate = now;
        fade = st.fade;
        if (fade < 0.01f) return hideTracer(control);
        if (stopRules && view.cameraDistance > 0) {
            // Shrinks stops that lie deeper than the camera's target. At twice the camera distance
            // k is 0.5^0.75, about 0.59. Nearer stops clamp to 1, and the variable is then
            // removed.
            const float k = std::clamp(std::pow(view.cameraDistance / std::max(1.0f, depth), 0.75f), 0.45f, 1.0f);
            setOrErase(control, u"<veskScale>", k < 0.99f, k);
        } else {
            control->removeVar(u"<veskScale>");
        }
    } else {
        control->removeVar(u"<veskScale>");
    }

    // Maps -1..1 to desktop pixels: ndcX 0.5 in a viewport 800 wide at left 100 gives 700. The y
    // axis is flipped because screen y grows downwards.
    float sx = (ndcX + 1) * 0.5f * view.width + view.left;
    const float sy = (1 - ndcY) * 0.5f * view.height + view.top;
    if (stereo) {
        const float shift = stereoEyeShift(view.eye, add(view.eye, scaled(view.forward, view.cameraDistance)),
                                           view.height / (view.width * view.tanHalf), 1 / view.tanHalf, depth) *
                            view.width * 0.5f;
        // During organizing the shift is only noted, so the overlap passes work on unshifted
        // positions.
        if (applyShift)
            sx += shift;
        else
            tracerStereoShifts[control] = shift;
    }

    // Relative to the parent's client origin, where the control's own left and top count from.
    float parentLeft = 0, parentTop = 0;
    if (ControlObj* parent = control->parentControl()) {
        parentLeft = parent->desktopLeft() + parent->marginLeft;
        parentTop = parent->desktopTop() + parent->marginTop;
    }
    const float anchorX = numberMemberOr(vm, control, u"anchorX", 0.5f);
    const float anchorY = numberMemberOr(vm, control, u"anchorY", 0.5f);
    // The anchor is the fraction of the control that sits on the projected point; the default 0.5
    // centres it.
    control->left = sx - control->width * anchorX - parentLeft;
    control->top = sy - control->height * anchorY - parentTop;

    tracerFade(vm, control, view.eye, p);

    const float blur = lensBlurRadiusAt(vm, depth, view.cameraDistance, (1 - ndcY) * 0.5f);
    setOrErase(control, u"<veskBlur>", blur >= 0.75f, blur);

    // The occlusion fade multiplies the distance fade when drawn; the children take it alone.
    if (fade < 1 || control->findVar(u"<veskFaded>")) {
        control->occlusionFade = fade;
        for (const auto& child : control->children)
            if (ControlObj* c = liveControl(child.get())) c->occlusionFade = fade;
        if (fade < 1)
            control->var(u"<veskFaded>") = Value::boolean(true);
        else
            control->removeVar(u"<veskFaded>");
    }
}

} // namespace

// With views null the camera is read for this call alone. Pass a shared list when placing several
// tracers.
void positionTracer(script::VM& vm, ControlObj* control, TracerViews* views, bool applyShift) {
    if (!control) return;
    TracerViews local;
    positionTracerIn(vm, control, views ? *views : local, applyShift);
}

void placeTracer(script::VM& vm, ControlObj* control, TracerViews* views) { positionTracer(vm, control, views, true); }

void organizeTracers(script::VM& vm, ControlObj* organizer, TracerViews* views) {
    if (!organizer || !vm.findClass("gsTracerCtrl")) return;
    // positionTracer with applyShift false also adds entries here, so the map is emptied before
    // this organizer's own shifts are gathered.
    tracerStereoShifts.clear();
    TracerViews local;
    TracerViews& list = views ? *views : local;
    struct Entry {
        float x;
        script::Ref<ControlObj> control;
    };
    std::vector<Entry> entries;
    // The children as they were: a script run by the placement cannot pull the list away.
    const std::vector<script::Ref<Object>> children = organizer->children;
    for (const auto& child : children) {
        ControlObj* c = liveControl(child.get());
        if (!c || !tracerIsA(vm, c, "gsTracerCtrl")) continue;
        positionTracerIn(vm, c, list, false);
        const Value organize = memberOrUndefined(vm, c, u"organize");
        // An organize value of 0 keeps a tracer out of the overlap passes. It has been placed by
        // now and still receives its stereo shift at the end.
        if (!organize.isUndefined() && vm.toInt(organize) == 0) continue;
        // Drops tracers wholly past the parent's left edge, which also covers hidden ones at
        // -10000.
        if (c->left > -c->width) entries.push_back({c->left, script::Ref<ControlObj>(c)});
    }
    // Sorting by x lets the inner loop below stop at the first tracer starting beyond the current
    // one's right edge. Entry.x keeps the sorted value while the controls move, so the order stays
    // valid. Equal x keeps child order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.x < b.x; });

    // Each pass compares a tracer with those collected to its right while they start within its
    // width: O(n^2) when all stand in one column.
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ControlObj* s = entries[i].control.get();
            for (std::size_t j = i + 1; j < entries.size() && entries[j].x < s->left + s->width; ++j) {
                ControlObj* d = entries[j].control.get();
                // a and b are a third of the distance needed to part the pair with s moving down
                // or up; both are positive only when they overlap vertically. Tops 100 and 110
                // with heights of 30 give a = 13.201 and b = 6.599. The small offsets settle ties:
                // at equal tops and heights b is smaller, so s goes up.
                const float a = (d->top + d->height - s->top) * 0.33f + 0.001f;
                const float b = (s->top + s->height - d->top) * 0.33f - 0.001f;
                if (!(a > 0 && b > 0)) continue;
                const float c = (s->left + s->width - d->left) * 0.33f - 0.002f;
                // The smallest push wins. Both tracers move by it, so a pass closes about two
                // thirds of an overlap: one of 20 pixels shrinks to about 6.8, and later passes
                // work on the rest.
                if (a < b && a < c) {
                    s->top += a;
                    d->top -= a;
                } else if (b >= c) {
                    s->left -= c;
                    d->left += c;
                } else {
                    s->top -= b;
                    d->top += b;
                }
            }
        }
    }

    for (const auto& [control, shift] : tracerStereoShifts) const_cast<ControlObj*>(control)->left += shift;
    tracerStereoShifts.clear();
}

// Tells whether the segment touches the box of a shown item at least 4 units high. It stops at the
// first hit and does not look for the nearest.
bool segmentBlockedByItems(script::VM& vm, GridObj* grid, const Vec3& from, const Vec3& to) {
    if (!grid || !grid->data) return false;
    // Holds the grid data for the whole call, so the map reference stays valid even if the grid is
    // given other data meanwhile.
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    const PickCache& cache = pickCache(vm, grid);
    if (cache.buckets.empty() || cache.blocksX <= 0 || cache.blocksZ <= 0 || !(map.cellSize > 0)) return false;
    const float cs = map.cellSize;
    const float halfW = static_cast<float>(map.width) * cs / 2, halfL = static_cast<float>(map.height) * cs / 2;
    // Cells as floats first: a far point must not overflow the integer conversion.
    const auto cellOf = [cs](float v, float half, int cells) {
        const float c = std::floor((v + half) / cs);
        return static_cast<int>(std::clamp(c, -1.0f, static_cast<float>(cells)));
    };
    const int minX = std::min(cellOf(from.x, halfW, map.width), cellOf(to.x, halfW, map.width));
    const int maxX = std::max(cellOf(from.x, halfW, map.width), cellOf(to.x, halfW, map.width));
    const int minZ = std::min(cellOf(from.z, halfL, map.height), cellOf(to.z, halfL, map.height));
    const int maxZ = std::max(cellOf(from.z, halfL, map.height), cellOf(to.z, halfL, map.height));
    const int bs = cache.blockSize;
    // Keeps -1 as -1, since integer division would round it to block 0.
    const auto blockOf = [bs](int cell) { return cell >= 0 ? cell / bs : -1; };
    // Widened by one block each way, so that an item listed in a neighbouring block but reaching
    // into the cell range is still met. With blocks of 16, cells 20 to 40 give blocks 1 to 2,
    // widened to 0 to 3.
    const int bx0 = std::max(blockOf(minX) - 1, 0), bx1 = std::min(blockOf(maxX) + 1, cache.blocksX - 1);
    const int bz0 = std::max(blockOf(minZ) - 1, 0), bz1 = std::min(blockOf(maxZ) + 1, cache.blocksZ - 1);
    const Value viewModeValue = memberOrUndefined(vm, grid, u"viewMode");
    const auto viewMode = static_cast<std::uint32_t>(viewModeValue.isUndefined() ? 0 : vm.toInt(viewModeValue));
    const Vec3 dir = sub(to, from);

    for (int bz = bz0; bz <= bz1; ++bz) {
        for (int bx = bx0; bx <= bx1; ++bx) {
            for (const std::uint32_t index : cache.buckets[static_cast<std::size_t>(bz * cache.blocksX + bx)]) {
                if (index >= map.items.size()) continue;
                const GridData::Item& it = map.items[index];
                if (it.templateIndex >= cache.templates.size()) continue;
                const PickTemplateInfo& t = cache.templates[it.templateIndex];
                if (!t.object) continue;
                // A bit of the mask set on either the template or the single item is enough to
                // skip it.
                if ((static_cast<std::uint32_t>(t.flags) | it.flags) & 0x580000u) continue;
                if (t.type == 19 || t.type == 21 || t.type == 22) continue;
                // Heights are stored in 1/256 of a cell: 128 with cells of 8 units is 4 units,
                // just enough to count.
                const float height = static_cast<float>(t.heightX256) * cs / 256;
                if (height < 4) continue;
                if (!itemShownInView(map.items, cache.templates, index, viewMode)) continue;
                const ItemFootprint fp = itemFootprint(t.width, t.length, static_cast<std::uint32_t>(t.diagonals), it.rotation);
                // A cheap reject in whole cells before the box is built. The footprint already
                // accounts for rotation; x 10 with sizeX 3 covers cells 10 to 12.
                if (it.x + fp.sizeX - 1 < minX || it.x > maxX || it.z + fp.sizeZ - 1 < minZ || it.z > maxZ) continue;
                const float x0 = static_cast<float>(it.x) * cs - halfW;
                const float z0 = static_cast<float>(it.z) * cs - halfL;
                const float y0 = static_cast<float>(it.height) * cs / 256;
                const float lo[3] = {x0, y0, z0};
                const float hi[3] = {x0 + static_cast<float>(fp.sizeX) * cs, y0 + height, z0 + static_cast<float>(fp.sizeZ) * cs};
                const float start[3] = {from.x, from.y, from.z};
                const float delta[3] = {dir.x, dir.y, dir.z};
                // t0..t1 is the part of the segment inside the box on the axes handled so far. If
                // x allows 0.4 to 0.6 and z 0.7 to 0.9, t0 passes t1 and the box is missed.
                float t0 = 0, t1 = 1;
                bool inside = true;
                for (int axis = 0; axis < 3 && inside; ++axis) {
                    // Almost no movement along this axis: dividing would blow up, so the start
                    // must already lie between the two faces. A segment of zero length thus
                    // becomes a point-in-box test.
                    if (std::fabs(delta[axis]) < 1e-6f) {
                        inside = start[axis] >= lo[axis] && start[axis] <= hi[axis];
                        continue;
                    }
                    float ta = (lo[axis] - start[axis]) / delta[axis];
                    float tb = (hi[axis] - start[axis]) / delta[axis];
                    if (ta > tb) std::swap(ta, tb);
                    t0 = std::max(t0, ta);
                    t1 = std::min(t1, tb);
                    inside = t0 <= t1;
                }
                if (inside) return true;
            }
        }
    }
    return false;
}

} // namespace vesk::engine
