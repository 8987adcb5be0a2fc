#pragma once
// Whether the sound layer writes its debug log lines (VESK_DEBUG_AUDIO, read by the sound
// natives); other parts of the engine add their sound-related debug lines under it too.
namespace vesk::engine {

bool soundDebug();

} // namespace vesk::engine
