// The simulation's sound tick: the looping voices and horns of the movers near the listener, the
// one-shots tied to a mover, and the idle voices of standing walkers. Item loops, door bells
// (item_sounds.cpp), vehicle events and hook voices (vehicle_sound_events.cpp) run from here too.
#include "engine/sound/sim_sounds.h"

#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/skeleton_obj.h"
#include "engine/particles/sim_particles.h"
#include "engine/sim/calls.h"
#include "engine/sim/unit_poses.h"
#include "engine/sound/layer.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

using render::Vec3;
using script::Object;

namespace {

// vehicleSoundSet uses the position in this list as the index into has and sounds, so a change
// here must be matched in the VehicleSound enum, both array sizes and that function's loop bound.
constexpr std::u16string_view kVehicleSoundMembers[7] = {u"engineSound", u"moveSound",     u"moveTunnelSound",
                                                         u"hornSound",   u"bellSound",     u"doorOpenSound",
                                                         u"doorCloseSound"};

// Removes the one-shots whose voice has ended, keeping the order of the rest.
void dropEndedShots(std::vector<OneShotVoice>& shots) {
    // Only the slot's record goes; the entry in the layer's worldSounds is removed separately by
    // followWorldSounds.
    std::erase_if(shots, [](const OneShotVoice& s) { return !worldSoundAlive(s.voice); });
}

// The mover stands on a track with a lead unit that has a model.
bool moverPlaced(const SimState& state, const sim::Mover& m) {
    // The test for empty units must come before front(). Callers rely on this check before they
    // take the lead unit's model index and pose.
    return m.state == sim::MoverState::Active && !m.track.nodes.empty() && !m.units.empty() && sim::unitModelOf(state, m.units.front());
}

// Null when the mover has no valid lane. runVehicleVoices then takes it as out of range unless its
// sounds are forced, and as not in a tunnel.
const LaneNode* soundLaneUnder(const SimState& state, const sim::Mover& m) {
    const int node = sim::laneUnder(m);
    return node >= 0 && static_cast<std::size_t>(node) < state.graph.nodes.size() ? &sim::nodeAt(state, node) : nullptr;
}

// Only movers marked as line vehicles have a line here; both the vehicle index and the line index
// are checked against their lists before use.
const sim::LineState* moverLine(const SimState& state, const sim::Mover& m) {
    if (m.lineVehicle != 1 || m.vehicle < 0 || static_cast<std::size_t>(m.vehicle) >= state.vehicles.size()) return nullptr;
    const int line = state.vehicles[static_cast<std::size_t>(m.vehicle)].line;
    return line >= 0 && static_cast<std::size_t>(line) < state.lines.size() ? &state.lines[static_cast<std::size_t>(line)] : nullptr;
}

// A null sound means that no loop should play. Otherwise it points into the VehicleSoundSet given
// to chooseLoop and is valid only as long as that set stays in place.
struct LoopChoice {
    const SoundTemplate* sound = nullptr;
    float volume = 0, pitch = 0;
    bool tunnel = false;
};

// Picks the loop a mover should have now. An engine sound excludes the move and tunnel sounds, and
// within it aircraft and vehicles of air lines follow the rotor instead of the speed. Volume and
// pitch are factors that are later multiplied with the template's own.
LoopChoice chooseLoop(const SimState& state, const sim::Mover& m, const MoverSoundSlot& slot, const VehicleSoundSet& set,
                      bool tunnelLane, bool underground, bool forced, float dist) {
    LoopChoice c;
    const sim::LineState* line = moverLine(state, m);
    if (set.has[kEngineSound] && (m.aircraft || (line && line->type == sim::LineType::Air))) {
        const float x = std::max(m.rotor, 0.0f);
        // With rotor 8 and acceleration 0.7 the rotor part clamps to 1, so the volume is 0.7 and
        // the pitch 0.8. The volume does not fall below 0.4.
        c.volume = slot.acceleration < 0.4f ? 0.4f : std::min(std::clamp(0.2f * x, 0.4f, 1.0f), slot.acceleration);
        c.pitch = std::clamp(0.1f * x, 0.4f, 1.0f);
        c.sound = &set.sounds[kEngineSound];
    } else if (set.has[kEngineSound]) {
        c.volume = std::clamp(slot.acceleration, 0.4f, 1.0f);
        // Speed 3 gives pitch 0.6; below speed 2 the pitch stays at 0.4 and from speed 5 on at 1.
        c.pitch = std::clamp(0.2f * m.speed, 0.4f, 1.0f);
        c.sound = &set.sounds[kEngineSound];
    } else if (set.has[kMoveSound] || set.has[kTunnelSound]) {
        // A standing vehicle gets volume 0 but keeps its loop. Speed 2 gives volume 0.4 and pitch
        // 0.7, and speed 5 brings both to 1.
        c.volume = std::min(1.0f, 0.2f * m.speed);
        c.pitch = std::min(1.0f, 0.1f * m.speed + 0.5f);
        c.tunnel = tunnelLane && set.has[kTunnelSound];
        // A model with only a tunnel sound is silent outside tunnels.
        c.sound = c.tunnel ? &set.sounds[kTunnelSound] : set.has[kMoveSound] ? &set.sounds[kMoveSound] : nullptr;
    }
    // In the underground view, vehicles outside tunnels are muted unless their sounds are forced.
    if (underground && !tunnelLane && !forced) c.sound = nullptr;
    if (c.sound && !forced && dist >= c.sound->maxDistance) c.sound = nullptr;
    return c;
}

// Brings each mover's slot in line with the mover's present state: resets stale slots, smooths the
// acceleration, skips far movers cheaply, then handles the horn, the loop and the running
// one-shots. moverSlots must already be as long as state.movers, which simSoundsTick sees to.
void runVehicleVoices(GridObj* grid, SimState& state, SimSounds& sounds, const Vec3& listener, bool underground, float dt) {
    for (std::size_t mi = 0; mi < state.movers.size(); ++mi) {
        const sim::Mover& m = state.movers[mi];
        MoverSoundSlot& slot = sounds.moverSlots[mi];
        if (!moverPlaced(state, m) || m.parked) {
            if (slot.initialised || slot.voice != 0 || !slot.moverShots.empty()) resetMoverSlot(slot, "vehicle gone");
            continue;
        }
        const int modelIndex = m.units.front().model;
        const VehicleSoundSet& set = vehicleSoundSet(sounds, state, modelIndex);
        const Object* model = state.models[static_cast<std::size_t>(modelIndex)].templateObject;
        // Mover indices are reused, so a slot can still hold the loop of a former vehicle. The
        // template pointer is only compared, and it is set only while a loop plays.
        if (slot.initialised && slot.model && slot.model != model) resetMoverSlot(slot, "mover reused");
        if (!slot.initialised) {
            slot.initialised = true;
            // Starting from the current speed keeps a vehicle that appears at full speed from
            // counting as a sudden acceleration.
            slot.lastSpeed = m.speed;
        }
        if (dt > 0) {
            // The stored value moves toward the measured acceleration by at most 4 * dt. From 0,
            // with speed going from 2 to 3 in 0.1, the measured value is 10 but the result is 0.4.
            // A frame with dt 0 is left out, which avoids the division and keeps the values
            // through a pause.
            const float a = std::clamp((m.speed - slot.lastSpeed) / dt - slot.acceleration, -4 * dt, 4 * dt);
            slot.acceleration += a;
            slot.lastSpeed = m.speed;
        }
        if (!(set.range > 0) && slot.moverShots.empty()) continue;

        const bool forced = soundsForced(moverSoundObject(state, m));
        const LaneNode* node = soundLaneUnder(state, m);
        bool near = forced;
        if (!near && node) {
            // A rough test before the pose is computed. It measures to the start of the lane, so
            // the lane's length is added: range 100 and length 30 give a reach of 150.
            const float reach = set.range + node->length + 20;
            near = distSq(listener, node->p0) < reach * reach;
        }
        if (!near) {
            if (slot.voice != 0) {
                worldSoundStop(slot.voice, "out of range");
                slot.voice = 0;
                slot.model = nullptr;
            }
            dropEndedShots(slot.moverShots);
            continue;
        }
        const sim::PlacedPose pose = sim::unitPose(state, m, m.units.front(), m.pos);
        const Vec3 velocity = scaled(pose.dir, m.speed * 3);
        const float dist = len(sub(pose.pos, listener));

        if (set.has[kHornSound] && m.stuckTime > 5 &&
            (forced || dist < set.sounds[kHornSound].maxDistance)) {
            // Chance per tick is about dt / 50, so the horn rate does not depend on the frame
            // rate: with dt 0.1 the draw has to be below 0.002. At dt 0 the test fails and a
            // paused vehicle stays quiet.
            if (dt > 50 * simSoundRandom(sounds)) {
                const float pitch = 0.8f + 0.2f * simSoundRandom(sounds);
                // Copied: playing may grow moverSlots, and the set lives in soundSets.
                const SoundTemplate horn = set.sounds[kHornSound];
                playMoverOneShot(state, sounds, static_cast<int>(mi), horn, "horn", pitch);
            }
        }
        // Looked up afresh because playMoverOneShot is allowed to resize moverSlots, which would
        // leave the earlier reference dangling.
        MoverSoundSlot& s = sounds.moverSlots[mi];

        const bool tunnelLane = node && (node->flags & kLaneTunnel);
        const LoopChoice c = chooseLoop(state, m, s, set, tunnelLane, underground, forced, dist);
        if (s.voice != 0) {
            // A running loop is only adjusted while the same variant is wanted. On entering or
            // leaving a tunnel it is stopped, and the block below starts the other variant in the
            // same tick.
            if (c.sound && worldSoundAlive(s.voice) && s.tunnel == c.tunnel) {
                worldSoundUpdate(s.voice, *c.sound, pose.pos, velocity, forced, c.pitch, c.volume);
            } else {
                worldSoundStop(s.voice, c.sound ? "swapped" : "out of range");
                s.voice = 0;
                s.model = nullptr;
            }
        }
        if (c.sound && s.voice == 0) {
            const char* tag = set.has[kEngineSound] ? "engine" : c.tunnel ? "tunnel" : "move";
            s.voice = worldSoundPlay(grid, *c.sound, pose.pos, velocity, forced, true, c.pitch, c.volume, tag);
            s.tunnel = c.tunnel;
            // If no voice could be started, voice and model stay empty and the next tick tries
            // again.
            s.model = s.voice != 0 ? model : nullptr;
        }
        // Ended shots go first, so that only living voices are moved along with the vehicle.
        dropEndedShots(s.moverShots);
        for (const OneShotVoice& shot : s.moverShots)
            worldSoundUpdate(shot.voice, shot.sound, pose.pos, velocity, forced, shot.pitch, 1.0f);
    }
}

// The name is looked up on the first call only and the id kept for the rest of the run.
int idleAnimation() {
    static const int id = animNameId("idle");
    return id;
}

// Lets walkers in the idle animation speak now and then, using the sound in their model's horn
// entry. The cheap state tests come first and the random draw last, so only walkers within earshot
// or with forced sounds use up random numbers.
void runWalkerVoices(GridObj* grid, SimState& state, SimSounds& sounds, const Vec3& listener, float dt) {
    for (const sim::Walker& w : state.walkers) {
        if (!w.active || !(w.timer < 0) || w.model < 0 || w.anim.current != idleAnimation()) continue;
        const VehicleSoundSet& set = vehicleSoundSet(sounds, state, w.model);
        if (!set.has[kHornSound]) continue;
        const SoundTemplate& voice = set.sounds[kHornSound];
        const bool forced = soundsForced(w.object.get());
        if (!forced && !(distSq(w.pos, listener) < voice.maxDistance * voice.maxDistance)) continue;
        // The chance is about dt / 5 per tick, that is 2 percent with dt 0.1.
        if (!(dt > 5 * simSoundRandom(sounds))) continue;
        const float pitch = 0.8f + 0.2f * simSoundRandom(sounds);
        const int id = worldSoundPlay(grid, voice, w.pos, {}, forced, false, pitch, 1.0f, "voice");
        if (id != 0) sounds.oneShots.push_back(OneShotVoice{id, voice, 1.0f});
    }
}

} // namespace

// The voices run in the audio layer and would go on after this object is gone, loops above all, so
// they are stopped here. Entries with voice 0 are skipped by worldSoundStop.
SimSounds::~SimSounds() {
    for (MoverSoundSlot& slot : moverSlots) resetMoverSlot(slot, "simulation ends");
    for (const OneShotVoice& shot : oneShots) worldSoundStop(shot.voice, "simulation ends");
    for (const HookVoice& hook : hookVoices) worldSoundStop(hook.voice, "simulation ends");
    for (const ItemLoop& loop : itemLoops) worldSoundStop(loop.voice, "simulation ends");
    for (const auto& [item, door] : doorSounds) worldSoundStop(door.voice, "simulation ends");
}

float simSoundRandom(SimSounds& sounds) {
    // Schrage's method keeps state x 48271 within 32 bits.
    const auto s = static_cast<std::int32_t>(sounds.random);
    // Works because 48271 * 44488 + 3399 is 2147483647, the modulus. The starting state 12345
    // gives 595905495, and so a draw of about 0.2775. The state must not be 0, since 0 would lead
    // to the modulus itself.
    std::int32_t next = 48271 * (s % 44488) - 3399 * (s / 44488);
    if (next <= 0) next += 2147483647;
    sounds.random = static_cast<std::uint32_t>(next);
    return static_cast<float>(next - 1) * 0x1p-31f;
}

SimSounds& simSoundsOf(SimState& state) {
    if (!state.sounds) state.sounds = std::make_shared<SimSounds>();
    return *state.sounds;
}

// The returned reference points into soundSets, so it must not be kept across a call that may find
// more models and grow the vector. Later changes to the template's sound members have no effect,
// as a set is built once.
const VehicleSoundSet& vehicleSoundSet(SimSounds& sounds, const SimState& state, int model) {
    static const VehicleSoundSet empty;
    if (model < 0 || static_cast<std::size_t>(model) >= state.models.size()) return empty;
    if (sounds.soundSets.size() < state.models.size()) sounds.soundSets.resize(state.models.size());
    VehicleSoundSet& set = sounds.soundSets[static_cast<std::size_t>(model)];
    if (set.built) return set;
    // Set before the template is looked at, so a model without one is not examined again on each
    // call.
    set.built = true;
    Object* templateObject = state.models[static_cast<std::size_t>(model)].templateObject;
    if (!templateObject) return set;
    for (int k = 0; k < 7; ++k) {
        const script::Value v = soundMember(templateObject, kVehicleSoundMembers[k]);
        if (!v.is(script::Tag::Object)) continue;
        // A member that is no usable sound leaves has false. range grows to the largest
        // maxDistance found: sounds reaching 80 and 200 give 200, which the rough distance test in
        // runVehicleVoices uses.
        set.has[static_cast<std::size_t>(k)] = soundTemplate(v.objectPtr(), set.sounds[static_cast<std::size_t>(k)]);
        if (set.has[static_cast<std::size_t>(k)]) set.range = std::max(set.range, set.sounds[static_cast<std::size_t>(k)].maxDistance);
    }
    return set;
}

// Replacing the whole slot also clears initialised and the smoothed acceleration, so the next
// vehicle in it starts afresh.
void resetMoverSlot(MoverSoundSlot& slot, const char* reason) {
    worldSoundStop(slot.voice, reason);
    for (const OneShotVoice& shot : slot.moverShots) worldSoundStop(shot.voice, reason);
    slot = MoverSoundSlot{};
}

// A line vehicle with an invalid index yields null; the controller is not tried in its place.
Object* moverSoundObject(const SimState& state, const sim::Mover& mover) {
    if (mover.lineVehicle == 1) {
        if (mover.vehicle < 0 || static_cast<std::size_t>(mover.vehicle) >= state.vehicles.size()) return nullptr;
        return state.vehicles[static_cast<std::size_t>(mover.vehicle)].object.get();
    }
    return mover.controller.get();
}

bool soundsForced(Object* object) { return object && !object->destroyed && soundMember(object, u"forceSounds").toBool(); }

void playMoverOneShot(SimState& state, SimSounds& sounds, int m, const SoundTemplate& sound, const char* tag, float pitch) {
    if (m < 0 || static_cast<std::size_t>(m) >= state.movers.size()) return;
    const sim::Mover& mover = state.movers[static_cast<std::size_t>(m)];
    Vec3 listener;
    if (!moverPlaced(state, mover) || !soundListener(listener)) return;
    const bool forced = soundsForced(moverSoundObject(state, mover));
    const sim::PlacedPose pose = sim::unitPose(state, mover, mover.units.front(), mover.pos);
    // Squared distances are compared to save the square root.
    if (!forced && !(distSq(pose.pos, listener) < sound.maxDistance * sound.maxDistance)) return;
    const Vec3 velocity = scaled(pose.dir, mover.speed * 3);
    const int voice = worldSoundPlay(state.grid, sound, pose.pos, velocity, forced, false, pitch, 1.0f, tag);
    if (voice == 0) return;
    // Can be reached before simSoundsTick has sized the slots, so the list is grown here as well.
    // References to slots held by a caller may become invalid.
    if (sounds.moverSlots.size() < state.movers.size()) sounds.moverSlots.resize(state.movers.size());
    sounds.moverSlots[static_cast<std::size_t>(m)].moverShots.push_back(OneShotVoice{voice, sound, pitch});
}

// The slots are sized before runVehicleVoices indexes them. In a paused frame the vehicles are
// still handled, so their voices stay in step, while walkers are left out. Without enabled sounds
// or a known listener nothing runs, though the call is still recorded.
void simSoundsTick(script::VM& vm, GridObj* grid, SimState& state, float dt) {
    sim::recordSimCall("simSoundsTick", dt);
    Vec3 listener;
    if (!soundsEnabled() || !soundListener(listener)) return;
    SimSounds& sounds = simSoundsOf(state);
    if (sounds.moverSlots.size() < state.movers.size()) sounds.moverSlots.resize(state.movers.size());
    const bool underground = grid && grid->viewMode == kViewUnderground;
    runVehicleVoices(grid, state, sounds, listener, underground, dt);
    if (dt > 0) runWalkerVoices(grid, state, sounds, listener, dt);
    if (grid && grid->data) runItemSounds(vm, grid, state, sounds, listener, dt);
    runHookVoices(vm, grid, state, sounds, listener, dt);
    dropEndedShots(sounds.oneShots);
}

} // namespace vesk::engine
