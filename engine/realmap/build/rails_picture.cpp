// The rails debug picture: one pixel per map cell showing the water mask, the imported railway
// lines, every curve of the map and the imported stations, for comparing imported rails with the
// track curves made from them.
#include "core/disk_file.h"
#include "engine/curves/sampling.h"
#include "engine/realmap/import_data.h"
#include "engine/realmap/build/level_crossings.h"
#include "render/png_write.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {

namespace {

using RailsColour = std::array<std::uint8_t, 4>;

// Paints the map in layers into an RGBA buffer, later layers covering earlier ones: water or
// background, imported rail lines, map curves, then stations. Imported data is already in cells,
// while curve samples are in world units and are converted first. Every layer above the ground
// goes through the canvas, which drops whatever falls outside the map, so callers need not clip.
// The pixel function does no file work; the writer encodes its result as PNG.
constexpr RailsColour kRailsBackground{20, 30, 20, 255};
constexpr RailsColour kRailsWater{40, 60, 140, 255};
constexpr RailsColour kRailsImported{120, 110, 30, 255};
constexpr RailsColour kRailsRaised{255, 160, 40, 255};   // bridge, tunnel or let into the road
constexpr RailsColour kRailsGround{255, 40, 40, 255};
constexpr RailsColour kRailsOtherCurve{110, 110, 110, 255};
constexpr RailsColour kRailsStation{40, 230, 60, 255};

struct RailsCanvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    void put(double column, double row, const RailsColour& colour) {
        // The range is tested on doubles, before the casts, so that a huge coordinate cannot
        // overflow an integer.
        const double c = std::floor(column), r = std::floor(row);
        if (!(c >= 0 && r >= 0 && c < width && r < height)) return;  // also drops NaN
        const std::size_t at = (static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)) * 4;
        for (std::size_t k = 0; k < 4; ++k) pixels[at + k] = colour[k];
    }
};

} // namespace

std::vector<std::uint8_t> osmRailsDebugPixels(const GridData& map, const ImportData& data) {
    RailsCanvas canvas;
    canvas.width = std::max(map.width, 0);
    canvas.height = std::max(map.height, 0);
    const std::size_t count = static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height);
    canvas.pixels.resize(count * 4);
    // A mask without exactly one entry per cell is ignored, and the ground is then all background.
    const bool water = data.waterCells.size() == count;
    for (std::size_t i = 0; i < count; ++i) {
        const RailsColour& colour = water && data.waterCells[i] ? kRailsWater : kRailsBackground;
        for (std::size_t k = 0; k < 4; ++k) canvas.pixels[i * 4 + k] = colour[k];
    }
    for (const OsmRoad& road : data.roads) {
        if (road.kind != OsmRoadKind::Rail || road.line.size() < 2) continue;
        for (std::size_t k = 0; k + 1 < road.line.size(); ++k) {
            const OsmPoint& p = road.line[k];
            const OsmPoint& q = road.line[k + 1];
            const double span = std::hypot(q.x - p.x, q.z - p.z);
            // Imported coordinates are outside input: a wild segment may not run for ever.
            const double steps = std::isfinite(span) ? std::min(std::floor(2.0 * span), 4.0e6) : 0.0;
            // m + 2 points, both ends included, lie under half a cell apart unless the cap
            // applies: a span of 3 gives m = 6 and 8 points about 0.43 apart. The divisor m + 1 is
            // at least 1, so a segment of zero length is harmless.
            const long long m = static_cast<long long>(steps);
            for (long long i = 0; i <= m + 1; ++i) {
                const double f = static_cast<double>(i) / static_cast<double>(m + 1);
                canvas.put(p.x + (q.x - p.x) * f + 1.0, p.z + (q.z - p.z) * f, kRailsImported);
            }
        }
    }
    const double s = map.cellSize;
    for (const GridData::CurveRoad& curve : map.curves) {
        // Kinds 4, 5 and 6 are drawn as rails; their level, when not 0, selects the raised colour.
        const bool rail = curve.kind == 4 || curve.kind == 5 || curve.kind == 6;
        const RailsColour& colour = !rail ? kRailsOtherCurve : curve.level != 0 ? kRailsRaised : kRailsGround;
        // Turns world units back into cells, with the world origin at the middle of the picture.
        for (const CurveSample& sample : sampleCurve(curve, 1.0f))
            canvas.put(sample.position.x / s + canvas.width / 2.0, sample.position.z / s + canvas.height / 2.0, colour);
    }
    // Each station is a square of 7 by 7 pixels, painted last so that no track hides it.
    for (const OsmStation& station : data.stations)
        for (int j = -3; j <= 3; ++j)
            for (int i = -3; i <= 3; ++i) canvas.put(station.x + i, station.z + j, kRailsStation);
    return canvas.pixels;
}

void osmWriteRailsDebugImage(const GridData& map, const ImportData& data, const std::string& path) {
    // An empty map writes no file.
    if (map.width <= 0 || map.height <= 0) return;
    const std::vector<std::uint8_t> pixels = osmRailsDebugPixels(map, data);
    const Bytes png = render::encodePng(pixels.data(), std::max(map.width, 0), std::max(map.height, 0));
    writeWholeFile(path, ByteView(png.data(), png.size()));
}

} // namespace vesk::engine
