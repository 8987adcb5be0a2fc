#pragma once
// The simulation's sounds: vehicle voices, walker voices, vehicle events, the scripts' hook
// voices, door bells and ambient item loops of a running map. Every voice is a world sound owned
// by the grid object. Main thread only, inside the simulation tick and the script natives.
#include "engine/sim/state.h"
#include "engine/sound/sounds.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace vesk::engine {

class GridObj;

// The world sounds' natives: the grid's vehicle-sound hook fields. The simulation's registration
// runs it as one of its steps, once installEngineHooks (engine/engine.h) has installed it.
void registerSimSoundNatives(script::VM& vm);
// Once per simulation frame (with 0 in a paused frame), a step of the simulation's frame that the
// engine's installEngineHooks installs; the call is also recorded (engine/sim/calls.h).
void simSoundsTick(script::VM& vm, GridObj* grid, SimState& state, float dt);
// Plays a line vehicle's sound for `event` (the line vehicles call it through the installed side
// systems); the call is recorded with the event as its step.
void simSoundVehicleEvent(script::VM& vm, SimState& state, int vehicle, SimSoundEvent event);

// The sounds of one unit model, in the order of kVehicleSoundMembers.
enum VehicleSound : int { kEngineSound, kMoveSound, kTunnelSound, kHornSound, kBellSound, kDoorOpenSound, kDoorCloseSound };

struct VehicleSoundSet {
    bool built = false;
    std::array<bool, 7> has{};
    std::array<SoundTemplate, 7> sounds;
    float range = 0;  // the largest maxDistance of the present sounds; 0 when none
};

// A one-shot voice and what it was started with, so that it can be moved along.
struct OneShotVoice {
    int voice = 0;
    SoundTemplate sound;
    float pitch = 1;
};

// The voices of one mover slot.
struct MoverSoundSlot {
    int voice = 0;       // the looping voice, 0 none
    bool tunnel = false;  // the looping voice is the tunnel variant
    const script::Object* model = nullptr;  // first unit's template while the loop plays; identity only
    float acceleration = 0;  // smoothed
    float lastSpeed = 0;
    bool initialised = false;
    std::vector<OneShotVoice> moverShots;
};

struct ItemLoop {
    std::uint32_t item = 0;
    render::Vec3 centre;
    SoundTemplate sound;
    int voice = 0;
    float outOfRangeTime = 0;
};

struct DoorSound {
    bool resolved = false;
    bool hasSound = false;
    SoundTemplate sound;
    int voice = 0;
    float outOfRangeTime = 0;
};

struct HookVoice {
    std::int64_t mover = 0;
    int voice = 0;
    float gain = 0;
};

struct SimSounds {
    SimSounds() = default;
    SimSounds(const SimSounds&) = delete;
    SimSounds& operator=(const SimSounds&) = delete;
    // Stops every voice it holds ("simulation ends").
    ~SimSounds();

    std::vector<VehicleSoundSet> soundSets;  // by unit model index, built lazily
    std::vector<MoverSoundSlot> moverSlots;  // by mover index
    std::vector<OneShotVoice> oneShots;      // walker voices and announcements
    std::vector<ItemLoop> itemLoops;         // ascending by item
    std::uint64_t mapStamp = ~std::uint64_t{0};   // the grid's mapGeneration itemLoops follows
    std::uint64_t itemStamp = ~std::uint64_t{0};  // the grid's itemStamp itemLoops is up to
    std::map<int, DoorSound> doorSounds;          // by door item
    std::vector<HookVoice> hookVoices;
    std::map<std::int64_t, float> hookCooldowns;  // mover -> seconds before its next hook voice
    std::uint32_t random = 12345;                 // minimal-standard generator state
};

// A draw in [0, 1) of the sounds' own generator (48271 mod 2^31 - 1).
float simSoundRandom(SimSounds& sounds);
// The simulation's sounds, made on first use.
SimSounds& simSoundsOf(SimState& state);
// The set of unit model `model`, built on first use; a negative or unknown index gives an empty set.
const VehicleSoundSet& vehicleSoundSet(SimSounds& sounds, const SimState& state, int model);
// Plays a one-shot at mover `m` and keeps it in the mover's slot; nothing when the mover is not
// placed, the listener is unknown or (unless forced) too far.
void playMoverOneShot(SimState& state, SimSounds& sounds, int m, const SoundTemplate& sound, const char* tag, float pitch);
// Stops the slot's voices with `reason` and clears it.
void resetMoverSlot(MoverSoundSlot& slot, const char* reason);
// The mover's script object ("forceSounds" is read there): its line vehicle's object, else its
// controller; null when it has neither.
script::Object* moverSoundObject(const SimState& state, const sim::Mover& mover);
// The object's "forceSounds" is true.
bool soundsForced(script::Object* object);

// Step 6 of the tick: the map items' loops and the door bells (the grid has a loaded map).
void runItemSounds(script::VM& vm, GridObj* grid, SimState& state, SimSounds& sounds, const render::Vec3& listener, float dt);
// Step 7: the voices the grid's "veskVehicleSound" hooks onto passing vehicles.
void runHookVoices(script::VM& vm, GridObj* grid, SimState& state, SimSounds& sounds, const render::Vec3& listener, float dt);

} // namespace vesk::engine
