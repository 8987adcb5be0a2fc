// The applier's progress as the map dialog reads it, and where a grid-mode road meets the border.
#include "engine/realmap/state.h"
#include "engine/realmap/build/streets/graph.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

// Publishes the applier's step and fraction under the import mutex, and turns cell positions into
// raster origins. A border crossing is cut out of its segment first, sent through osmSnapToRaster,
// then forced onto the border side, so the raster rules have to be restored at the end.
void osmReportApplyProgress(std::int32_t step, float progress) {
    OsmState& state = osmState();
    std::lock_guard<std::mutex> lock(state.importMutex);
    state.importState = OsmImportState::Applying;
    state.importStep = step;
    state.importProgress = progress;
}

namespace {

// Rounds halves away from zero into an int; values beyond any grid are held at a bound first,
// small enough that eight times the result still fits.
std::int32_t borderRound(double v) {
    return static_cast<std::int32_t>(std::round(std::clamp(v, -1e8, 1e8)));
}

} // namespace

OsmCellPoint osmSnapToRaster(const OsmGridRaster& raster, double px, double pz) {
    if (raster.coarse) return {8 * borderRound((px - 4) / 8), 8 * borderRound((pz - 4) / 8)};
    const double qx = (px - 2) / 4, qz = (pz - 2) / 4;
    const double rx = std::round(std::clamp(qx, -1e8, 1e8)), rz = std::round(std::clamp(qz, -1e8, 1e8));
    std::int32_t x = 4 * static_cast<std::int32_t>(rx);
    std::int32_t z = 4 * static_cast<std::int32_t>(rz);
    // With parity, x + z must be a multiple of 8. Otherwise the axis with the larger rounding
    // error moves one step towards the point: (7.5, 3) rounds to (4, 0) and becomes (8, 0).
    if (raster.parity && ((x + z) & 4)) {
        const double fx = qx - rx, fz = qz - rz;
        if (std::fabs(fx) > std::fabs(fz))
            x += fx > 0 ? 4 : -4;
        else
            z += fz > 0 ? 4 : -4;
    }
    return {x, z};
}

OsmCellPoint osmSnapBorderCrossing(const OsmGridRaster& raster, double x0, double z0, double x1, double z1) {
    const double E = raster.E, F = raster.F;
    double g = 1;
    const double dx = x1 - x0, dz = z1 - z0;
    // g shrinks to the part of the segment before the border: from x0 = 10 to x1 = -6 it is (2 -
    // 10) / -16 = 0.5.
    if (dx != 0) {
        if (x1 < 2) g = std::min(g, (2 - x0) / dx);
        if (x1 > E + 2) g = std::min(g, (E + 2 - x0) / dx);
    }
    if (dz != 0) {
        if (z1 < 2) g = std::min(g, (2 - z0) / dz);
        if (z1 > F + 2) g = std::min(g, (F + 2 - z0) / dz);
    }
    const OsmCellPoint snapped = osmSnapToRaster(raster, x0 + g * dx, z0 + g * dz);
    std::int32_t x = snapped.x, z = snapped.z;
    if (x1 < 2 || x1 > E + 2) {
        x = x1 < 2 ? 0 : raster.E;
        z = std::clamp(z, 0, std::max(0, raster.F));
    } else {
        z = z1 < 2 ? 0 : raster.F;
        x = std::clamp(x, 0, std::max(0, raster.E));
    }
    if (raster.coarse) {
        auto floor8 = [](std::int32_t v) { return v >= 0 ? v / 8 * 8 : -((-v + 7) / 8 * 8); };
        x = floor8(x);
        z = floor8(z);
    } else if (raster.parity && ((x + z) & 4)) {
        // The parity step slides along the border, not off it, and turns back where +4 would pass
        // the far edge.
        if (x == 0 || x == raster.E)
            z = z + 4 > raster.F ? z - 4 : z + 4;
        else
            x = x + 4 > raster.E ? x - 4 : x + 4;
    }
    return {x, z};
}

} // namespace vesk::engine
