#pragma once
// The gamepad's conversions, apart from SDL so they can be tested with tables.
#include <cstdint>

namespace vesk::platform {

struct PadKind {
    int32_t type = 1, family = 0;
};
// By USB ids first (Valve's pads), then by whether SDL sees a PlayStation pad.
PadKind classifyPad(uint16_t vendor, uint16_t product, bool playStation);
// A raw axis (-32768 to 32767) as -1 to 1.
float padAxis(int16_t raw);
// A touchpad position (0 to 1 each, y down) as -1 to 1 with y up.
void touchpadPoint(float fx, float fy, float& x, float& y);

} // namespace vesk::platform
