// The satellite picture of an import.
#include "engine/realmap/satellite_picture.h"

#include "engine/realmap/state.h"
#include "engine/realmap/tile_service.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

// Sizes a picture from the area's cells, picks the tile zoom that gives it enough detail within a
// tile budget, fetches those tiles and blends them into a four-byte-per-pixel buffer. The buffer
// moves into the import record only once it is complete, so a cancelled or failed fetch leaves the
// record's picture as it was. Progress goes through the shared import state under its mutex, while
// the cancel flag is read without it.
constexpr std::int32_t kSatellitePixelsPerCell = 4;
constexpr std::int32_t kSatelliteMaxPixels = 4096;
constexpr std::int64_t kSatelliteMaxTiles = 900;

// Counts the tiles the frame touches, both edge tiles included: with n = 4, xmin 0.30 and xmax
// 0.55 give floor(2.2) - floor(1.2) + 1 = 2 columns.
std::int64_t satelliteTileCount(const OsmAreaFrame& f, int zoom) {
    const double n = std::ldexp(1.0, zoom);
    const auto columns = static_cast<std::int64_t>(std::floor(f.xmax * n) - std::floor(f.xmin * n) + 1);
    const auto rows = static_cast<std::int64_t>(std::floor(f.ymax * n) - std::floor(f.ymin * n) + 1);
    return columns * rows;
}

} // namespace

// Multiplies in 64 bits, so a huge cell count cannot overflow before the cap: 256 cells give 1024
// pixels, 1024 cells or more give 4096.
std::int32_t osmSatellitePixels(std::int32_t cells) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{kSatellitePixelsPerCell} * cells, kSatelliteMaxPixels));
}

int osmSatelliteZoom(std::int32_t pictureWidth, const OsmAreaFrame& frame) {
    // A tile is 256 pixels wide, so a 1024-pixel picture of a frame 1/1024 of the world wide needs
    // log2(1024 / 0.25) = 12.
    const double wanted = std::ceil(std::log2(pictureWidth / ((frame.xmax - frame.xmin) * 256.0)));
    // NaN (0 / 0) would pass through the clamp and make the cast undefined, so it is caught first.
    int zoom = std::isnan(wanted) ? 19 : static_cast<int>(std::clamp(wanted, 1.0, 19.0));
    while (zoom >= 2 && satelliteTileCount(frame, zoom) > kSatelliteMaxTiles) --zoom;
    return zoom;
}

bool osmSatelliteStep(ImportData& data, const OsmAreaFrame& f) {
    OsmState& s = osmState();
    const std::int32_t w = osmSatellitePixels(f.width), h = osmSatellitePixels(f.length);
    const int zoom = osmSatelliteZoom(w, f);
    {
        std::lock_guard<std::mutex> hold(s.importMutex);
        s.importStep = 3;
        s.importProgress = 0;
    }
    OsmTileSet tiles;
    // A failed fetch still counts as a finished step, so the import goes on without a picture;
    // only a cancel returns false.
    if (!osmFetchTiles(tiles, zoom, 1, 3, f.xmin, f.ymin, f.xmax, f.ymax)) return !s.importCancel.load();

    // Filling with 255 also sets the fourth byte of each pixel, which the loop below never writes.
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 255);
    for (std::int32_t r = 0; r < h; ++r) {
        // Samples at pixel centres, measured in cells: 256 cells on 1024 pixels put row 0 at
        // 0.125. Dividing by h keeps the whole area covered when the size is capped.
        const double v = (r + 0.5) * f.length / h;
        const double y = f.y + (v - f.length / 2.0) * f.cell;
        std::uint8_t* row = &picture[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) * 4];
        for (std::int32_t c = 0; c < w; ++c) {
            const double u = (c + 0.5) * f.width / w;
            const double x = f.x + (u - f.width / 2.0) * f.cell;
            OsmBlockSample sample;
            if (!osmSampleTiles(tiles, x, y, sample)) continue;  // a failed tile stays white
            const float weight[4] = {static_cast<float>((1 - sample.fx) * (1 - sample.fy)),
                                     static_cast<float>(sample.fx * (1 - sample.fy)),
                                     static_cast<float>((1 - sample.fx) * sample.fy),
                                     static_cast<float>(sample.fx * sample.fy)};
            std::uint8_t* out = row + static_cast<std::size_t>(c) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                float sum = 0;
                for (int i = 0; i < 4; ++i) sum += weight[i] * static_cast<float>(sample.pixel[i][channel]);
                out[channel] = static_cast<std::uint8_t>(std::clamp(sum, 0.0f, 255.0f));
            }
        }
    }
    data.satellite = std::move(picture);
    data.satelliteWidth = w;
    data.satelliteHeight = h;
    return true;
}

} // namespace vesk::engine
