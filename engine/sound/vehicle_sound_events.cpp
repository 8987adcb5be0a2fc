// Sounds the scripts and the line-vehicle step ask for: stop announcements, bells and doors of line
// vehicles, "playSound" on a vehicle controller, and the grid's "veskVehicleSound" hooked onto
// passing vehicles.
#include "engine/map/grid_object.h"
#include "engine/particles/sim_particles.h"
#include "engine/sim/calls.h"
#include "engine/sim/transport_obj.h"
#include "engine/sim/unit_poses.h"
#include "engine/sound/sim_sounds.h"
#include "engine/sound/layer.h"
#include "engine/runtime/vec3_ops.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <utility>

namespace vesk::engine {

using render::Vec3;
using script::Object;
using script::Tag;
using script::Value;

namespace {

// The names serve both as the script fields bound in bindHookField and as the keys of the grid
// variables that hookSettings reads, so the two sides must keep using the same constants.
constexpr std::u16string_view kHookSound = u"veskVehicleSound";
constexpr std::u16string_view kHookGain = u"veskVehicleSoundGain";
// Limit on hook voices sounding together. runHookVoices tests it before searching for vehicles and
// again before each start.
constexpr std::size_t kMaxHookVoices = 5;

// Follows the vehicle's line to its next stop, the stop to its map item and the item to its
// template object, whose "bellSound" is played at the item's centre. Each index is checked before
// use, and a broken link ends the announcement silently.
void announceStop(script::VM& vm, SimState& state, SimSounds& sounds, const sim::VehicleState& v) {
    GridObj* grid = state.grid;
    if (!grid || !grid->data || v.line < 0 || static_cast<std::size_t>(v.line) >= state.lines.size()) return;
    const sim::LineState& line = state.lines[static_cast<std::size_t>(v.line)];
    if (v.nextStop < 0 || static_cast<std::size_t>(v.nextStop) >= line.stops.size()) return;
    const int item = line.stops[static_cast<std::size_t>(v.nextStop)].item;
    const GridData& map = *grid->data;
    if (item < 0 || static_cast<std::size_t>(item) >= map.items.size() || map.items[static_cast<std::size_t>(item)].removed)
        return;
    const std::uint16_t templ = map.items[static_cast<std::size_t>(item)].templateIndex;
    if (templ >= map.templateNames.size()) return;
    Object* templateObject = itemTemplateObject(grid, templ);
    if (!templateObject) return;
    const Value bell = soundMember(templateObject, u"bellSound");
    SoundTemplate sound;
    if (!bell.is(Tag::Object) || !soundTemplate(bell.objectPtr(), sound)) return;
    const Vec3 centre = sim::itemCentre(vm, grid, item, nullptr, nullptr);
    // A forced sound skips the distance test below, but still needs a listener that has been
    // placed once.
    const bool forced = soundsForced(v.object.get());
    Vec3 listener;
    if (!soundListener(listener)) return;
    // Squared distances avoid a root: with a maxDistance of 100 the limit is 10000, and a stop
    // exactly 100 away stays silent. The negated comparison also rejects a NaN distance.
    if (!forced && !(distSq(centre, listener) < sound.maxDistance * sound.maxDistance)) return;
    const int voice = worldSoundPlay(grid, sound, centre, {}, forced, false, 1.0f, 1.0f, "announcement");
    // Recorded with its template so that the voice can still be found and adjusted after this
    // call.
    if (voice != 0) sounds.oneShots.push_back(OneShotVoice{voice, sound, 1.0f});
}

// Returns an empty value on every path, so a script cannot tell whether the sound started. Bad
// arguments are ignored rather than raised as errors.
Value playSoundNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    if (argc < 1 || !self || !soundsEnabled()) return Value();
    const Value arg = vm.resolve(argv[0]);
    SoundTemplate sound;
    if (!arg.is(Tag::Object) || !soundTemplate(arg.objectPtr(), sound)) return Value();
    std::shared_ptr<SimState> state;
    int mover = -1;
    // A line vehicle knows its mover directly. For other controllers the parent must be the grid,
    // and the mover index comes from a field of the object.
    if (const sim::VehicleState* v = sim::vehicleOf(self)) {
        const TransportObj* t = sim::transport(self);
        // The transport holds the simulation weakly, so the lock gives null once it is gone. The
        // local shared pointer then keeps it alive until the sound has been started.
        state = t ? t->sim.lock() : nullptr;
        mover = v->mover;
    } else if (GridObj* grid = asGrid(self->parent)) {
        state = grid->simulation;
        // A missing field gives -1, which the range check below turns into a silent return.
        mover = sim::fieldInt(vm, self, u"<mover>", -1);
    }
    if (!state || mover < 0 || static_cast<std::size_t>(mover) >= state->movers.size()) return Value();
    playMoverOneShot(*state, simSoundsOf(*state), mover, sound, "playSound", 1.0f);
    return Value();
}

// The field keeps its value in the grid's variable of the same name, as the scripts set it.
void bindHookField(script::ClassInfo* grid, std::u16string_view name) {
    script::FieldInfo* f = fieldRecord(grid, std::u16string(name).c_str(), 0, false);
    const std::u16string key(name);
    // The lambda holds its own copy of the key because it outlives this function. A variable that
    // was never set reads as null.
    f->get = [key](script::VM&, Object* o) {
        const Value* v = o ? o->findVar(key) : nullptr;
        return v ? *v : Value::null();
    };
    f->set = [key](script::VM& vm, Object* o, const Value& v) {
        if (o) o->var(key) = vm.resolve(v);
    };
}

// The hook's gain and sound: false when the hook is off (no gain, a gain that is not a number or
// not positive, no sound, or a sound that is not loaded).
bool hookSettings(script::VM& vm, GridObj* grid, float& gain, SoundTemplate& sound) {
    if (!grid || !grid->findVar(kHookGain)) return false;
    // A gain that is not a number switches the hook off rather than raising inside the tick.
    const std::optional<Value> number = sim::numberMember(vm, grid, kHookGain);
    if (!number) return false;
    // The gain is written before the sound is checked, so a false result can still leave it
    // changed. The outputs count only when the result is true.
    gain = number->toFloat();
    if (!(gain > 0)) return false;
    const Value* held = grid->findVar(kHookSound);
    if (!held) return false;
    const Value v = vm.resolve(*held);
    return v.is(Tag::Object) && soundTemplate(v.objectPtr(), sound);
}

// Must hold before hookPlace is called, as that function takes the front unit without checking
// that there is one.
bool hookMoverPlaced(const SimState& state, const sim::Mover& m) {
    return m.state == sim::MoverState::Active && !m.track.nodes.empty() && !m.units.empty() && sim::unitModelOf(state, m.units.front());
}

// Where a hook voice sits, how fast it moves, and the speed weight w that sets both its pitch and
// its volume.
struct HookPlace {
    Vec3 position, velocity;
    float w = 0;
};

HookPlace hookPlace(const SimState& state, const sim::Mover& m) {
    const sim::PlacedPose pose = sim::unitPose(state, m, m.units.front(), m.pos);
    // The weight is speed / 15 held within 0.3..1: speed 3 gives 0.3, speed 9 gives 0.6, and 15 or
    // more gives 1. At 0.6 the callers use pitch 0.9 + 0.2 * 0.6 = 1.02 and volume 0.6 * gain.
    return {pose.pos, scaled(pose.dir, m.speed), std::clamp(m.speed / 15, 0.3f, 1.0f)};
}

} // namespace

void runHookVoices(script::VM& vm, GridObj* grid, SimState& state, SimSounds& sounds, const Vec3& listener, float dt) {
    // Ended voices go first, so that their places are free for the limit tests further down.
    std::erase_if(sounds.hookVoices, [](const HookVoice& h) { return !worldSoundAlive(h.voice); });
    // Cooldowns run down before the hook settings are read, so they keep expiring while the hook
    // is off.
    for (auto it = sounds.hookCooldowns.begin(); it != sounds.hookCooldowns.end();) {
        it->second -= dt;
        it = it->second <= 0 ? sounds.hookCooldowns.erase(it) : std::next(it);
    }
    float gain = 0;
    SoundTemplate sound;
    if (!hookSettings(vm, grid, gain, sound)) {
        for (const HookVoice& h : sounds.hookVoices) worldSoundStop(h.voice, "vehicle sound hook off");
        sounds.hookVoices.clear();
        return;
    }
    for (const HookVoice& h : sounds.hookVoices) {
        // A voice whose mover is out of range or no longer placed keeps its last position and
        // volume until it ends.
        if (h.mover < 0 || static_cast<std::size_t>(h.mover) >= state.movers.size()) continue;
        const sim::Mover& m = state.movers[static_cast<std::size_t>(h.mover)];
        if (!hookMoverPlaced(state, m)) continue;
        const HookPlace at = hookPlace(state, m);
        worldSoundUpdate(h.voice, sound, at.position, at.velocity, false, 0.9f + 0.2f * at.w, at.w * gain);
    }
    // A zero, negative or NaN step starts nothing, though the running voices above have been
    // updated.
    if (!(dt > 0) || sounds.hookVoices.size() >= kMaxHookVoices) return;

    const audio::ClipInfo info = audio::clipInfo(sound.clip);
    // Clip length in seconds, at least 1: 96000 frames at 48000 Hz give 2, and an unknown sample
    // rate gives 1. It is added to the cooldown below.
    const float clipSeconds =
        sound.clip ? std::max(1.0f, info.sampleRate ? static_cast<float>(info.frames) / static_cast<float>(info.sampleRate) : 0.0f)
                   : 6.0f;
    std::vector<std::pair<float, std::size_t>> candidates;  // squared distance, mover
    const float reach = sound.maxDistance * sound.maxDistance;
    for (std::size_t mi = 0; mi < state.movers.size(); ++mi) {
        const sim::Mover& m = state.movers[mi];
        // Written as a negated comparison so that a NaN speed is skipped along with speeds below
        // 3.
        if (!hookMoverPlaced(state, m) || m.parked || m.boat || m.aircraft || !(m.speed >= 3)) continue;
        if (sounds.hookCooldowns.count(static_cast<std::int64_t>(mi))) continue;
        const int node = sim::laneUnder(m);
        if (node < 0 || static_cast<std::size_t>(node) >= state.graph.nodes.size()) continue;
        const LaneNode& lane = sim::nodeAt(state, node);
        if (lane.flags & kLaneTunnel) continue;
        // Measured to the lane's p0 rather than to the vehicle, so the pose is worked out only for
        // the candidates that get as far as starting a voice.
        const float d2 = distSq(listener, lane.p0);
        if (d2 < reach) candidates.emplace_back(d2, mi);
    }
    // Nearest vehicles get the free places first. The stable sort keeps equal distances in mover
    // order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [d2, mi] : candidates) {
        if (sounds.hookVoices.size() >= kMaxHookVoices) break;
        const auto mover = static_cast<std::int64_t>(mi);
        // Tested apart from the cooldown, which can run out while the voice still sounds, since a
        // pitch below 1 stretches the clip.
        if (std::any_of(sounds.hookVoices.begin(), sounds.hookVoices.end(), [&](const HookVoice& h) { return h.mover == mover; }))
            continue;
        const HookPlace at = hookPlace(state, state.movers[mi]);
        const int voice =
            worldSoundPlay(grid, sound, at.position, at.velocity, false, false, 0.9f + 0.2f * at.w, at.w * gain, "vehicle hook");
        // A voice that did not start uses no place and sets no cooldown, so the vehicle can be
        // tried again on the next step.
        if (voice == 0) continue;
        sounds.hookVoices.push_back(HookVoice{mover, voice, at.w * gain});
        // With a random value of 0.5 and a 2-second clip the vehicle waits 2 + 3 + 2 = 7 seconds.
        sounds.hookCooldowns[mover] = 2 + 6 * simSoundRandom(sounds) + clipSeconds;
    }
}

void simSoundVehicleEvent(script::VM& vm, SimState& state, int vehicle, SimSoundEvent event) {
    // Recorded before any check, so the call is noted even when sounds are off or the index is
    // invalid.
    sim::recordSimCall("simSoundVehicleEvent", static_cast<float>(event));
    if (!soundsEnabled() || vehicle < 0 || static_cast<std::size_t>(vehicle) >= state.vehicles.size()) return;
    const sim::VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
    // The first unit's model selects the sound set, so a vehicle without one plays nothing,
    // announcements included.
    if (v.mover < 0 || static_cast<std::size_t>(v.mover) >= state.movers.size() || v.units.empty() || v.units.front().model < 0)
        return;
    SimSounds& sounds = simSoundsOf(state);
    const VehicleSoundSet& set = vehicleSoundSet(sounds, state, v.units.front().model);
    const auto played = [&](VehicleSound k, const char* tag) {
        if (!set.has[k]) return;
        // Copied: the set lives in soundSets, which the call may not touch but a later one could.
        const SoundTemplate sound = set.sounds[k];
        playMoverOneShot(state, sounds, v.mover, sound, tag, 1.0f);
    };
    switch (event) {
    case SimSoundEvent::Announcement: announceStop(vm, state, sounds, v); break;
    case SimSoundEvent::Bell: played(kBellSound, "bell"); break;
    case SimSoundEvent::DoorOpen: played(kDoorOpenSound, "door open"); break;
    case SimSoundEvent::DoorClose: played(kDoorCloseSound, "door close"); break;
    }
}

void registerSimSoundNatives(script::VM& vm) {
    // Without the grid class only the two hook fields are left out; "playSound" is still
    // registered.
    if (script::ClassInfo* grid = vm.findClass("gsGrid")) {
        bindHookField(grid, kHookSound);
        bindHookField(grid, kHookGain);
    }
    implement(vm, "gsGridVehicleController", u"playSound", playSoundNative);
}

} // namespace vesk::engine
