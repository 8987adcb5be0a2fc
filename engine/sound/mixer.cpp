#include "engine/sound/audio_state.h"

#include <algorithm>

namespace vesk::audio {

// No voice is rendered yet: every block is silence.
void mixBlock(AudioState& s, float* out, uint32_t frames) {
    std::fill(out, out + size_t{frames} * s.deviceChannels, 0.0f);
}

} // namespace vesk::audio
