#pragma once
// The engine's per-frame sound step and its shutdown. Audio starts when the scripts first use a
// sound; until then (and always while the host is headless) both do nothing.
namespace vesk::script {
class VM;
}

namespace vesk::engine {

// One frame of sound: positions, fades and streaming of the sounds the scripts play.
void soundsFrame(script::VM& vm, float dt);
// Stops every sound and closes the audio device; safe to call when audio never started.
void soundsShutdown();

} // namespace vesk::engine
