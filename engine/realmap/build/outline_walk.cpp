// Spots along the edge of a place's outline.
#include "engine/realmap/build/outline_walk.h"

#include "engine/map/grid.h"
#include "engine/realmap/geometry.h"

#include <cmath>
#include <cstddef>

namespace vesk::engine {

double osmPlaceReach(const GridData& map) { return 4.0 * (static_cast<double>(map.width) + map.height); }

double osmOutlinePerimeter(const std::vector<OsmPoint>& outline) {
    double length = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        // The modulo joins the last point to the first, so a square of side 10 given as four
        // points measures 40.
        const OsmPoint a = outline[i], b = outline[(i + 1) % outline.size()];
        length += std::hypot(b.x - a.x, b.z - a.z);
    }
    return length;
}

bool osmOutlineEdgeSpot(const std::vector<OsmPoint>& outline, double distance, double reach, OsmPoint& at, OsmPoint& normal) {
    double before = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const OsmPoint a = outline[i], b = outline[(i + 1) % outline.size()];
        const double dx = b.x - a.x, dz = b.z - a.z;
        const double len = std::hypot(dx, dz);
        // Negated so that a NaN length is skipped too.
        if (!(len >= 1e-9)) continue;
        if (before + len < distance) {
            before += len;
            continue;
        }
        // On a square of side 10, distance 13 passes the first edge and lands at (13 - 10) / 10 =
        // 0.3 of the second; distance 10 stays on the first, at f = 1.
        const double f = (distance - before) / len;
        at = {a.x + f * dx, a.z + f * dz};
        normal = {-dz / len, dx / len};
        // The right side is taken unchecked, so where the outline is narrower than `reach`,
        // neither point need lie inside.
        if (!osmInsidePolygon(outline, {at.x + reach * normal.x, at.z + reach * normal.z})) normal = {-normal.x, -normal.z};
        return true;
    }
    return false;
}

} // namespace vesk::engine
