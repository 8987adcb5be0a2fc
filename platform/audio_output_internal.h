#pragma once
// The SDL2 side of the playback devices, apart so that its channel maps can be tested.
#include "platform/audio_output.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::platform {

std::unique_ptr<AudioBackend> openSdlAudioBackend();

// SDL2 knows channel counts only, each with a fixed order (1 to 8 channels).
std::vector<uint8_t> sdlChannelPositions(uint32_t channels);

// The smallest SDL channel count whose order holds every wanted position, and the slot of each
// wanted position in it. False when no count up to 8 holds them all.
bool sdlChannelSlots(const std::vector<uint8_t>& wanted, uint32_t& sdlChannels, std::vector<uint32_t>& slots);

// Writes `frames` frames of slots.size() channels from `mix` into `out`, frames of `sdlChannels`
// floats, channel c into slot slots[c]; the other slots are left as they are.
void spreadFrames(const float* mix, uint32_t frames, const std::vector<uint32_t>& slots, float* out,
                  uint32_t sdlChannels);

} // namespace vesk::platform
