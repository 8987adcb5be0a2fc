// Unit poses on tracks and the pose members of their script objects.
#include "engine/sim/unit_poses.h"

#include "engine/objects/model_obj.h"
#include "engine/sim/calls.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace vesk::engine::sim {

using render::Vec3;
using script::Value;

namespace {

// A zero vector comes back unchanged rather than divided by zero; unitFrame counts on this to
// notice a direction that has no horizontal side.
Vec3 normalised(Vec3 a) {
    const float l = len(a);
    return l > 0 ? scaled(a, 1 / l) : a;
}

// Side and up of a direction: side = dir x (0, 1, 0), (1, 0, 0) when dir is vertical or zero.
void unitFrame(Vec3 dir, Vec3& side, Vec3& up) {
    side = normalised(Vec3{-dir.z, 0, dir.x});
    // The side has length 1 or 0 here, so 0.5 separates the two cases. For dir (0, 0, -1) the side
    // is (1, 0, 0) and up is (0, 1, 0).
    if (dot(side, side) < 0.5f) side = {1, 0, 0};
    up = cross(side, dir);
}

const LaneNode& node(const LaneGraph& graph, int index) { return graph.nodes[static_cast<std::size_t>(index)]; }

// A model index outside the table, -1 included, gives null. unitPose indexes the table without
// this test, so units that may lack a model are checked here first.
const UnitModel* modelOf(const SimState& state, const Unit& unit) {
    return unit.model >= 0 && static_cast<std::size_t>(unit.model) < state.models.size()
               ? &state.models[static_cast<std::size_t>(unit.model)]
               : nullptr;
}

// The slot of a member: a declared field's value (stable while the object lives) or a variable.
Value* memberSlot(script::Object* obj, const char16_t* name) {
    if (obj->cls && obj->cls->findField(name)) return &obj->fieldValues[name];
    return &obj->var(name);
}

// Compares bit patterns: 0 and -0 count as different, while a NaN matches a NaN with the same
// bits.
bool sameBits(const Value& a, const Value& b, int n) {
    for (int i = 0; i < n; ++i) {
        const float x = a.component(i), y = b.component(i);
        if (std::memcmp(&x, &y, sizeof x) != 0) return false;
    }
    return true;
}

// Points the listed slots at their members. Looking up a missing variable creates it, which may
// move the other variables: a second round (after the stamp check has cleared the cache) then
// finds them all in place.
void ensureSlots(script::Object* obj, FieldSlots& slots,
                 std::initializer_list<std::pair<Value* FieldSlots::*, const char16_t*>> members) {
    for (int round = 0; round < 2; ++round) {
        fieldSlots(obj, slots);
        for (const auto& [member, name] : members)
            if (!(slots.*member)) slots.*member = memberSlot(obj, name);
    }
}

void writePoseMembers(script::Object* obj, FieldSlots* slots, const Vec3& pos, float qx, float qy, float qz, float qw) {
    const Value position = Value::vector(pos.x, pos.y, pos.z);
    const Value orientation = Value::quat(qx, qy, qz, qw);
    // Without a cache each member is looked up right before its write, so no pointer is held while
    // a later lookup creates a variable.
    if (!slots) {
        *memberSlot(obj, u"position") = position;
        *memberSlot(obj, u"globalPos") = position;
        *memberSlot(obj, u"orientation") = orientation;
        return;
    }
    ensureSlots(obj, *slots, {{&FieldSlots::position, u"position"},
                              {&FieldSlots::globalPos, u"globalPos"},
                              {&FieldSlots::orientation, u"orientation"}});
    setSlot(*slots->position, position);
    setSlot(*slots->globalPos, position);
    setSlot(*slots->orientation, orientation);
}

} // namespace

// Each node is drawn as a cubic Bezier curve. At an inner joint both nodes use the midpoint of
// their meeting ends and the normalised sum of their directions, so they meet in one point with
// one tangent. Distances up to 0 give the first node's start, an empty track the origin.
Vec3 trackPoint(const LaneGraph& graph, const Track& track, float x) {
    if (track.nodes.empty()) return {};
    if (x <= 0) return node(graph, track.nodes.front()).p0;
    const std::size_t e = track.at(x);
    const LaneNode& n = node(graph, track.nodes[e]);
    Vec3 a0 = n.p0, a = n.t0, b0 = n.p1, b = n.t1;
    if (e > 0) {
        const LaneNode& p = node(graph, track.nodes[e - 1]);
        a0 = scaled(add(p.p1, n.p0), 0.5f);
        a = normalised(add(p.t1, n.t0));
    }
    if (e + 1 < track.nodes.size()) {
        const LaneNode& q = node(graph, track.nodes[e + 1]);
        b0 = scaled(add(n.p1, q.p0), 0.5f);
        b = normalised(add(n.t1, q.t0));
    }
    const float l = n.length;
    const Vec3 c1 = add(a0, scaled(a, l / 3));
    const Vec3 c2 = sub(b0, scaled(b, l / 3));
    const float start = e < track.starts.size() ? track.starts[e] : 0.0f;
    // For a node that starts at 10 with length 6, x = 12 gives t = 1/3 and control points 2 from
    // each end. The clamp holds x beyond the node at its end, and a node of zero length yields its
    // start.
    const float t = l > 0 ? std::clamp((x - start) / l, 0.0f, 1.0f) : 0.0f;
    const float u = 1 - t;
    return add(add(scaled(a0, u * u * u), scaled(c1, 3 * u * u * t)), add(scaled(c2, 3 * u * t * t), scaled(b0, t * t * t)));
}

// Puts both anchors on the track and the unit's origin between them, so long units cut across
// curves. With d = 10, rearOffset = 2, rearAnchor = 1 and frontAnchor = 3 the anchors lie at 11
// and 15, and the origin a quarter of the way along, at 12 on a straight track.
PlacedPose unitPose(const SimState& state, const Mover& mover, const Unit& unit, float d) {
    const UnitModel& m = state.models[static_cast<std::size_t>(unit.model)];
    const float r = d + m.rearOffset - m.rearAnchor;
    const float f = d + m.rearOffset + m.frontAnchor;
    const Vec3 a = trackPoint(state.graph, mover.track, r);
    const Vec3 b = trackPoint(state.graph, mover.track, f);
    const float span = m.frontAnchor + m.rearAnchor;
    Vec3 v = sub(b, a);
    PlacedPose pose;
    pose.pos = span > 0 ? add(a, scaled(v, m.rearAnchor / span)) : a;
    if (span < 0.22f) v.y = 0;  // short units stay level
    // Both anchors can fall on one point, for instance when both distances are clamped to the
    // track's start; the node's entry direction then stands in.
    if (dot(v, v) < 1e-8f) v = node(state.graph, mover.track.nodes[mover.track.at(r)]).t0;
    // For a reversed unit dir points against the travel, the way its model faces. Code that needs
    // the direction of travel has to flip it back, as lampEnd does.
    if (unit.reversed) v = scaled(v, -1);
    pose.dir = normalised(v);
    pose.pos = add(pose.pos, mover.drift);
    return pose;
}

// The third column is -dir, so a model's -z axis ends up pointing along dir.
render::Mat4 poseMatrix(const PlacedPose& pose) {
    Vec3 s, u;
    unitFrame(pose.dir, s, u);
    render::Mat4 m;
    const Vec3 columns[4] = {s, u, scaled(pose.dir, -1), pose.pos};
    for (int c = 0; c < 4; ++c) {
        m.at(0, c) = columns[c].x;
        m.at(1, c) = columns[c].y;
        m.at(2, c) = columns[c].z;
        m.at(3, c) = c == 3 ? 1.0f : 0.0f;
    }
    return m;
}

FieldSlots& fieldSlots(script::Object* obj, FieldSlots& slots) {
    // Replacing the whole cache drops every stored pointer at once; ensureSlots then looks up the
    // ones it needs again.
    if (slots.stamp != obj->id || slots.varStamp != obj->varStamp) slots = FieldSlots{obj->id, obj->varStamp};
    return slots;
}

// Only the four tags listed here are compared. A change of tag, or any other tag such as null, is
// always written.
void setSlot(Value& slot, const Value& v) {
    if (slot.tag() == v.tag()) {
        switch (v.tag()) {
        case script::Tag::Vector:
            if (sameBits(slot, v, 3)) return;
            break;
        case script::Tag::Quat:
            if (sameBits(slot, v, 4)) return;
            break;
        case script::Tag::Bool:
            if (slot.asBool() == v.asBool()) return;
            break;
        case script::Tag::Object:
            if (slot.objectPtr() == v.objectPtr()) return;
            break;
        default: break;
        }
    }
    slot = v;
}

void setPoseFields(script::Object* obj, const PlacedPose& pose, FieldSlots* slots) {
    Vec3 s, u;
    unitFrame(pose.dir, s, u);
    const Vec3 back = scaled(pose.dir, -1);
    // R has the columns s, u, -dir; m[r][c] is row r, column c.
    const float m[3][3] = {{s.x, u.x, back.x}, {s.y, u.y, back.y}, {s.z, u.z, back.z}};
    // The branches divide by four times a quaternion component that is well away from zero. For
    // dir (0, 0, -1) the matrix is the identity, trace 3, S = 4 and w = 1; for dir (0, 0, 1) the
    // trace is -1 and the third branch gives y = 1, a half turn.
    const float trace = m[0][0] + m[1][1] + m[2][2];
    float w, x, y, z;
    if (trace > 0) {
        const float S = 2 * std::sqrt(trace + 1);
        w = S / 4, x = (m[2][1] - m[1][2]) / S, y = (m[0][2] - m[2][0]) / S, z = (m[1][0] - m[0][1]) / S;
    } else if (m[0][0] > m[2][2] && m[0][0] > m[1][1]) {
        const float S = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        w = (m[2][1] - m[1][2]) / S, x = S / 4, y = (m[0][1] + m[1][0]) / S, z = (m[0][2] + m[2][0]) / S;
    } else if (m[1][1] > m[2][2]) {
        const float S = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        w = (m[0][2] - m[2][0]) / S, x = (m[0][1] + m[1][0]) / S, y = S / 4, z = (m[1][2] + m[2][1]) / S;
    } else {
        const float S = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        w = (m[1][0] - m[0][1]) / S, x = (m[0][2] + m[2][0]) / S, y = (m[1][2] + m[2][1]) / S, z = S / 4;
    }
    // The script orientation is the inverse of R.
    writePoseMembers(obj, slots, pose.pos, -x, -y, -z, w);
}

void setCharacterPoseFields(script::Object* obj, const Vec3& pos, float heading, FieldSlots* slots) {
    const float h = heading / 2;
    float c = std::cos(h), s = std::sin(h);
    // Both signs describe the same rotation; this picks the one setPoseFields would write. The
    // trace there would be 1 - 2 * cos(heading), so below 0.5 w is kept from being negative,
    // otherwise y from being positive. Heading 0 gives y = -1.
    if (std::cos(heading) < 0.5f ? s < 0 : c > 0) {
        c = -c;
        s = -s;
    }
    writePoseMembers(obj, slots, pos, 0, c, 0, s);
}

bool vehicleDoorPoint(const SimState& state, const VehicleState& vehicle, const Vec3& from, Vec3& out) {
    if (vehicle.mover < 0 || static_cast<std::size_t>(vehicle.mover) >= state.movers.size()) return false;
    const Mover& mover = state.movers[static_cast<std::size_t>(vehicle.mover)];
    if (mover.state != MoverState::Active || mover.track.nodes.empty() || mover.units.empty()) return false;
    bool found = false;
    float best = 0;
    float d = mover.pos;
    for (std::size_t i = 0; i < mover.units.size(); ++i) {
        const Unit& unit = mover.units[i];
        // d is the rear end of the current unit. With pos = 30 and a second unit of length 8 it
        // becomes 22. The step comes before the model test, so a unit without a model still takes
        // up its length.
        if (i > 0) d -= unitLength(state, unit);
        const UnitModel* m = modelOf(state, unit);
        if (!m) continue;
        const PlacedPose pose = unitPose(state, mover, unit, d);
        Vec3 s, u;
        unitFrame(pose.dir, s, u);
        const auto& bx = m->bounds;
        // The bounds hold the minimum corner, then the maximum. Local z runs against dir, hence
        // the subtraction.
        const Vec3 c = add(add(pose.pos, scaled(s, (bx[0] + bx[3]) / 2)), sub(scaled(u, (bx[1] + bx[4]) / 2), scaled(pose.dir, (bx[2] + bx[5]) / 2)));
        const float hx = (bx[3] - bx[0]) / 2;
        const float hz = (bx[5] - bx[2]) / 2 - 0.5f;
        const Vec3 side = normalised(cross({0, 1, 0}, pose.dir));
        const Vec3 k = sub(from, c);
        // The door lies 0.4 outside the box on the side where `from` is. The sign of `side`
        // therefore does not matter.
        const float lateral = dot(k, side) < 0 ? -(hx + 0.4f) : hx + 0.4f;
        // Keeps the door half a unit away from both ends: a box 8 long allows -3.5 to 3.5 around
        // its centre. A box of length 1 or less gets its door at the centre.
        const float along = hz > 0 ? std::clamp(dot(k, pose.dir), -hz, hz) : 0.0f;
        const Vec3 p = add(add(c, scaled(side, lateral)), scaled(pose.dir, along));
        const Vec3 door{p.x, pose.pos.y, p.z};
        const float dist = dot(sub(door, from), sub(door, from));
        // Distances are squared, and on a tie the unit further forward wins. `out` stays untouched
        // until a unit with a model is found.
        if (!found || dist < best) {
            found = true;
            best = dist;
            out = door;
        }
    }
    return found;
}

void syncVehicleFields(SimState& state) {
    recordSimCall("syncVehicleFields", 0);
    for (VehicleState& v : state.vehicles) {
        script::Object* obj = v.object.get();
        if (!obj) continue;
        const UnitModel* model = v.units.empty() ? nullptr : modelOf(state, v.units.front());
        // These two members must be written before setPoseFields, which may create variables and
        // so clear the cached pointers.
        ensureSlots(obj, v.slots, {{&FieldSlots::model, u"<model>"}, {&FieldSlots::instance, u"<instance>"}});
        if (model) setSlot(*v.slots.model, model->templateObject ? Value::object(model->templateObject) : Value::null());
        const Mover* mover = v.mover >= 0 && static_cast<std::size_t>(v.mover) < state.movers.size()
                                 ? &state.movers[static_cast<std::size_t>(v.mover)]
                                 : nullptr;
        const bool placed = model && mover && mover->state == MoverState::Active && !mover->track.nodes.empty();
        setSlot(*v.slots.instance, Value::boolean(placed));
        // Only the first unit's pose is shown. A vehicle that is not placed keeps its last pose
        // members; "<instance>" tells the difference.
        if (placed) setPoseFields(obj, unitPose(state, *mover, v.units.front(), mover->pos), &v.slots);
    }
    for (Mover& m : state.movers) {
        if (m.state != MoverState::Active || m.lineVehicle || !m.controller || m.track.nodes.empty() || m.units.empty() ||
            !modelOf(state, m.units.front()))
            continue;
        setPoseFields(m.controller.get(), unitPose(state, m, m.units.front(), m.pos), &m.slots);
    }
}

} // namespace vesk::engine::sim
