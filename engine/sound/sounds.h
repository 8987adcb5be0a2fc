#pragma once
// The engine's sound layer: world sounds the engine starts itself, the per-frame sound step and
// the shutdown. Audio opens when the scripts call "enable_sounds"; until then (and always while
// the host is headless) the frame and the shutdown do nothing.
#include "render/math.h"

#include <memory>
#include <string>

namespace vesk::audio {
struct Clip;
}
namespace vesk::script {
class VM;
class Object;
} // namespace vesk::script

namespace vesk::engine {

// Everything needed to start a world sound, taken from a script sound object.
struct SoundTemplate {
    std::shared_ptr<audio::Clip> clip;
    bool positional = false;
    float volume = 1.0f;
    float pitch = 1.0f;
    float minDistance = 10.0f;
    float maxDistance = 100.0f;
    std::string name; // the sound's file name, UTF-8
};

bool soundsEnabled();
// Where the listener was last placed; false (out untouched) before the first placement.
bool soundListener(render::Vec3& out);
// False (out untouched) for null, a non-sound object, one without a clip or a destroyed one.
bool soundTemplate(script::Object* object, SoundTemplate& out);
// Starts a voice at a world position; 0 when sounds are off, the template has no clip, the owner
// is disabled or inaudible, or the voice did not start. A forced sound sits at the listener.
int worldSoundPlay(script::Object* owner, const SoundTemplate& sound, const render::Vec3& position,
                   const render::Vec3& velocity, bool forced, bool loop, float pitch, float volume,
                   const char* tag);
// Moves a world sound and sets its volume and pitch; nothing for voice 0.
void worldSoundUpdate(int voice, const SoundTemplate& sound, const render::Vec3& position,
                      const render::Vec3& velocity, bool forced, float pitch, float volume);
bool worldSoundAlive(int voice);
// Stops the voice, world sound or not; nothing for voice 0.
void worldSoundStop(int voice, const char* reason);

// One frame of sound: group volumes, the listener, the sound objects' audibility, the world
// sounds' owners, the audio upkeep and the debug statistics. Nothing while sounds are off.
void soundsFrame(script::VM& vm, float dt);
// Stops every sound and closes the audio device; safe to call when audio never started.
void soundsShutdown();

} // namespace vesk::engine
