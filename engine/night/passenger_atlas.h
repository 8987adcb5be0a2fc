#pragma once
// The passenger atlas: silhouettes of the game's citizen models in their idle pose, seen from
// eight directions, in one 8-bit texture the vehicle-window shading samples for its passengers.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk {
class Vfs;
}

namespace vesk::engine {

// Cells are 44 x 92 texels, eight angles per row, one row per model.
inline constexpr int kAtlasCellWidth = 44;
inline constexpr int kAtlasCellHeight = 92;
inline constexpr int kAtlasAngles = 8;
inline constexpr int kAtlasWidth = kAtlasCellWidth * kAtlasAngles;

struct PassengerAtlas {
    std::int32_t models = 0;           // rows; 0 when nothing was built
    std::vector<std::uint8_t> texels;  // kAtlasWidth x (models x 92), top row first
    std::vector<std::string> names;    // ".object" path of each row
};

// Finds, poses and rasterises the citizen models reachable through `vfs` into `atlas` (emptied
// first). True when at least one row was built. Writes nothing but the atlas and the log.
bool buildPassengerAtlas(const Vfs& vfs, PassengerAtlas& atlas);

// The atlas texture on the installed device, built and uploaded on the first call that finds a
// device and kept for the process; 0 when there is none. Writes (rows, 8, 2.3, 1.1) to `info`,
// rows 0 without a texture. Main thread.
std::uint32_t passengerAtlasTexture(const Vfs& vfs, float* info);

} // namespace vesk::engine
