// Heights: one value per grid vertex, vertex (x, y) at index y * width + x and at the world point
// ((x - width/2) * c, (y - height/2) * c); a world height Y is the value Y * 256 / c. Cell (x, y)
// shares the vertex's index; the four cells around vertex (x, y) are (x - 1 .. x, y - 1 .. y).
#include "engine/curves/terrain.h"

#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::engine {

using Curve = GridData::CurveRoad;
using render::Vec3;

namespace {

constexpr std::uint16_t kAnyCover = kCellItemCover;

bool hasHeights(const GridData& map) { return map.cells() > 0 && map.heights.size() >= map.cells(); }
bool hasFlags(const GridData& map) { return map.cells() > 0 && map.cellFlags.size() >= map.cells(); }

std::size_t indexOf(const GridData& map, int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
}

std::uint16_t flagsAt(const GridData& map, int x, int y) {
    return hasFlags(map) ? map.cellFlags[indexOf(map, x, y)] : std::uint16_t{0};
}

// Some of the (up to four) cells around vertex (x, y) has one of `bits`.
bool cellsAroundHave(const GridData& map, int x, int y, std::uint16_t bits) {
    for (int cy = y - 1; cy <= y; ++cy)
        for (int cx = x - 1; cx <= x; ++cx)
            if (cx >= 0 && cy >= 0 && cx < map.width && cy < map.height && (flagsAt(map, cx, cy) & bits)) return true;
    return false;
}

// The world ground point of grid coordinates (gx, gy).
void worldPoint(const GridData& map, float gx, float gy, float& x, float& z) {
    x = (gx - static_cast<float>(map.width) * 0.5f) * map.cellSize;
    z = (gy - static_cast<float>(map.height) * 0.5f) * map.cellSize;
}

// A height value rounded half away from zero and clamped to +-32767 in double first, so that
// nothing wraps; NaN gives nothing.
std::optional<std::int16_t> heightValue(float v) {
    if (v != v) return std::nullopt;
    const double d = std::clamp(static_cast<double>(v), -32767.0, 32767.0);
    return static_cast<std::int16_t>(std::lround(d));
}

// The lowest height of the four corners of cell (x, y), corners clamped to the map, in world units.
float lowestCorner(const GridData& map, int x, int y) {
    std::int16_t low = INT16_MAX;
    for (int cy = y; cy <= y + 1; ++cy)
        for (int cx = x; cx <= x + 1; ++cx)
            low = std::min(low, map.heights[indexOf(map, std::min(cx, map.width - 1), std::min(cy, map.height - 1))]);
    return static_cast<float>(low) * map.cellSize / 256.0f;
}

// One curve's shape with its free ends, and the tests that levelling and cover make against it.
class CurveGround {
public:
    CurveGround(const GridData& map, const Curve& curve)
        : curve_(curve), ends_(curveFreeEnds(map, curve)), shape_(curveShape(curve, ends_)),
          index_(shape_), halfWidth_(curveProfile(curve.kind).halfWidth), portals_(map, curve) {
        const std::uint8_t f = curve.flags;
        rightHalfOnly_ = curve.kind == kCurveAvenue && (f & kCurveOneWay) && (f & kCurveRoundabout);
        startDeadEnd_ = ((f & kCurveStartJoinsRoad) && (f & kCurveStartFree)) ||
                        (!(f & kCurveStartJoinsRoad) && (ends_ & kCurveStart));
        endDeadEnd_ = ((f & kCurveEndJoinsRoad) && (f & kCurveEndFree)) || (!(f & kCurveEndJoinsRoad) && (ends_ & kCurveEnd));
    }

    CurveGround(const CurveGround&) = delete;  // the index refers to the shape
    CurveGround& operator=(const CurveGround&) = delete;

    float halfWidth() const { return halfWidth_; }

    // The lateral distance d and the arc a of the nearest point of the shape. An avenue drawn as
    // its right half counts only that half.
    void nearest(float x, float z, float& d, float& a) const {
        float signedDistance = 0.0f;
        index_.nearest(x, z, signedDistance, a);
        d = rightHalfOnly_ && signedDistance < 0.0f ? 1e9f : std::fabs(signedDistance);
    }
    // True only when every point of the shape lies farther than `limit` from (x, z).
    bool fartherThan(float x, float z, float limit) const { return index_.fartherThan(x, z, limit); }
    // Beyond an end that is no dead end: nothing is levelled or covered there.
    bool endRejects(float x, float z) const {
        const auto& s = curve_.startPoint;
        const auto& e = curve_.endPoint;
        const bool beyondStart = (x - s[0]) * curve_.startDir[0] + (z - s[2]) * curve_.startDir[1] < -0.05f;
        const bool beyondEnd = (x - e[0]) * curve_.endDir[0] + (z - e[2]) * curve_.endDir[1] > 0.05f;
        return (beyondStart && !startDeadEnd_) || (beyondEnd && !endDeadEnd_);
    }
    bool tunnelOpen(float arc, float margin) const { return portals_.open(arc, ends_, margin); }
    float heightAt(float arc) const { return curveAt(shape_, arc).position.y; }

private:
    const Curve& curve_;
    CurveEnds ends_;
    std::vector<CurveSample> shape_;
    CurveNearestIndex index_;  // over shape_, declared after it
    float halfWidth_;
    TunnelPortals portals_;
    bool rightHalfOnly_ = false;
    bool startDeadEnd_ = false;
    bool endDeadEnd_ = false;
};

// Levelled and covered: on the ground or in a tunnel, and no elevated metro.
bool liesOnTerrain(const Curve& curve) {
    return curve.kind != kCurveElevatedMetro && curve.level != 1 && curve.level != 3;
}

// The bridges leaving a junction: ground under them beyond the other arms' width keeps its height.
class JunctionBridges {
public:
    JunctionBridges(const GridData& map, const CurveJunction& junction) : centre_(junction.center) {
        for (const CurveArm& arm : junction.arms) {
            if (arm.curve < 0 || static_cast<std::size_t>(arm.curve) >= map.curves.size()) continue;
            const Curve& curve = map.curves[static_cast<std::size_t>(arm.curve)];
            const float w = curveProfile(curve.kind).halfWidth;
            if (curve.level == 1) bridges_.push_back({curveSamples(curve), w});
            else others_ = std::max(others_, w);
        }
    }
    bool keepsGround(float x, float z) const {
        const float dx = x - centre_.x, dz = z - centre_.z;
        if (!(std::sqrt(dx * dx + dz * dz) > others_)) return false;
        for (const Bridge& b : bridges_) {
            float distance = 0.0f, arc = 0.0f;
            curveNearest(b.samples, x, z, distance, arc);
            if (std::fabs(distance) <= b.halfWidth + 1.5f) return true;
        }
        return false;
    }

private:
    struct Bridge {
        std::vector<CurveSample> samples;
        float halfWidth;
    };
    Vec3 centre_;
    std::vector<Bridge> bridges_;
    float others_ = 0.0f;
};

// The weight of the target at lateral distance d from a road of half width g: 1 up to g + 0.3,
// falling along the smootherstep curve to 0 at g + 3.
float levelWeight(float d, float g) {
    if (d <= g + 0.3f) return 1.0f;
    const float m = std::clamp((d - g - 0.3f) / 2.7f, 0.0f, 1.0f);
    return 1.0f - (6.0f * m * m * m * m * m - 15.0f * m * m * m * m + 10.0f * m * m * m);
}

bool rectsMeet(int ax0, int az0, int ax1, int az1, int bx0, int bz0, int bx1, int bz1) {
    return ax0 <= bx1 && bx0 <= ax1 && az0 <= bz1 && bz0 <= az1;
}

// The five test points of cell (x, y), in grid coordinates: its corners, then its centre.
constexpr float kCellPoints[5][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}};

void coverCell(GridData& map, int x, int y) {
    const std::size_t i = indexOf(map, x, y);
    if ((map.cellFlags[i] & kAnyCover) != kAnyCover) map.curveCover[i] = 1;
    map.cellFlags[i] |= kAnyCover;
}

} // namespace

void levelTerrainUnderCurve(GridObj* grid, const Curve& curve) {
    if (!grid || !grid->data) return;
    GridData& map = *grid->data;
    if (!hasHeights(map) || !liesOnTerrain(curve)) return;
    const CurveGround ground(map, curve);
    const float g = ground.halfWidth();
    const bool tunnel = curve.level == 2;
    const float toUnits = 256.0f / map.cellSize;
    int x0 = 0, z0 = 0, x1 = 0, z1 = 0;
    curveCells(map, curve, x0, z0, x1, z1);

    int minX = map.width, minY = map.height, maxX = -1, maxY = -1;
    for (int y = z0; y <= std::min(map.height - 1, z1 + 1); ++y) {
        for (int x = x0; x <= std::min(map.width - 1, x1 + 1); ++x) {
            if (flagsAt(map, x, y) & kCellHeightFixed) continue;
            const bool covered = cellsAroundHave(map, x, y, kAnyCover);
            float qx = 0.0f, qz = 0.0f;
            worldPoint(map, static_cast<float>(x), static_cast<float>(y), qx, qz);
            if (ground.endRejects(qx, qz) || ground.fartherThan(qx, qz, g + 3.0f)) continue;
            float d = 0.0f, a = 0.0f;
            ground.nearest(qx, qz, d, a);
            if (d > g + 3.0f || (d > g && covered)) continue;
            if (tunnel && (d > g + 1.5f || !ground.tunnelOpen(a, 3.0f))) continue;
            TerrainHeights::Ref height = map.heights[indexOf(map, x, y)];
            const float old = static_cast<float>(height);
            const float y0 = ground.heightAt(a);
            float target = (y0 - 0.25f) * toUnits;
            if (tunnel && !(d <= g && ground.tunnelOpen(a, 0.0f))) {
                // Beside a portal the ground is only lowered, to 5.8 above the road.
                target = (y0 + 5.8f) * toUnits;
                if (target >= old) continue;
            }
            if (covered && target >= old) continue;  // ground under items is only lowered
            const std::optional<std::int16_t> value = heightValue((target - old) * levelWeight(d, g) + old);
            if (!value || *value == height) continue;
            height = *value;
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
    }
    if (maxX >= 0) gridEditCellsChanged(grid, std::max(0, minX - 1), std::max(0, minY - 1), maxX, maxY, true);
}

void levelTerrainUnderJunctions(GridObj* grid, const Curve& curve) {
    if (!grid || !grid->data) return;
    GridData& map = *grid->data;
    if (!hasHeights(map)) return;
    for (const CurveJunction& junction : junctionsAtCurveEnds(map, curve)) {
        const std::vector<Vec3> outline = junctionOutline(junction, 1, 0.0f, 6);
        int x0 = 0, z0 = 0, x1 = 0, z1 = 0;
        junctionCells(map, junction, x0, z0, x1, z1);
        const std::optional<std::int16_t> target = heightValue((junction.center.y - 0.25f) * 256.0f / map.cellSize);
        const JunctionBridges bridges(map, junction);
        for (int y = z0; target && y <= std::min(map.height - 1, z1 + 1); ++y) {
            for (int x = x0; x <= std::min(map.width - 1, x1 + 1); ++x) {
                if (flagsAt(map, x, y) & kCellHeightFixed) continue;
                float qx = 0.0f, qz = 0.0f;
                worldPoint(map, static_cast<float>(x), static_cast<float>(y), qx, qz);
                if (!insideOutline(outline, qx, qz) || cellsAroundHave(map, x, y, kCellWater)) continue;
                if (bridges.keepsGround(qx, qz)) continue;
                map.heights[indexOf(map, x, y)] = *target;
            }
        }
        gridEditCellsChanged(grid, std::max(0, x0 - 1), std::max(0, z0 - 1), x1, z1, true);
    }
}

void applyCurveCover(GridData& map, int x0, int y0, int x1, int y1) {
    if (!hasFlags(map)) return;
    if (map.curveCover.size() != map.cells()) map.curveCover.assign(map.cells(), 0);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, map.width - 1);
    y1 = std::min(y1, map.height - 1);
    if (x0 > x1 || y0 > y1) return;
    for (int y = y0; y <= y1; ++y)
        std::fill_n(map.curveCover.begin() + static_cast<std::ptrdiff_t>(indexOf(map, x0, y)), x1 - x0 + 1, std::uint8_t{0});
    const bool heights = hasHeights(map);

    for (const Curve& curve : map.curves) {
        if (!liesOnTerrain(curve)) continue;
        int cx0 = 0, cz0 = 0, cx1 = 0, cz1 = 0;
        curveCells(map, curve, cx0, cz0, cx1, cz1);
        if (!rectsMeet(cx0, cz0, cx1, cz1, x0, y0, x1, y1)) continue;
        const CurveGround ground(map, curve);
        const float limit = ground.halfWidth() - 0.2f;
        for (int y = std::max(cz0, y0); y <= std::min(cz1, y1); ++y) {
            for (int x = std::max(cx0, x0); x <= std::min(cx1, x1); ++x) {
                bool passes = true;
                float centreArc = 0.0f;
                for (const auto& p : kCellPoints) {
                    float qx = 0.0f, qz = 0.0f;
                    worldPoint(map, static_cast<float>(x) + p[0], static_cast<float>(y) + p[1], qx, qz);
                    if (ground.fartherThan(qx, qz, limit)) {
                        passes = false;
                        break;
                    }
                    float d = 0.0f, a = 0.0f;
                    ground.nearest(qx, qz, d, a);
                    if (d > limit || ground.endRejects(qx, qz) || !ground.tunnelOpen(a, 3.0f)) {
                        passes = false;
                        break;
                    }
                    centreArc = a;
                }
                // A road running more than 1 above the ground there does not claim it.
                if (passes && heights && ground.heightAt(centreArc) - 1.0f > lowestCorner(map, x, y)) passes = false;
                if (passes) coverCell(map, x, y);
            }
        }
    }

    for (const CurveJunction& junction : findCurveJunctions(map)) {
        int jx0 = 0, jz0 = 0, jx1 = 0, jz1 = 0;
        junctionCells(map, junction, jx0, jz0, jx1, jz1);
        if (!rectsMeet(jx0, jz0, jx1, jz1, x0, y0, x1, y1)) continue;
        const std::vector<Vec3> outline = junctionOutline(junction, 1, -0.2f, 6);
        const JunctionBridges bridges(map, junction);
        for (int y = std::max(jz0, y0); y <= std::min(jz1, y1); ++y) {
            for (int x = std::max(jx0, x0); x <= std::min(jx1, x1); ++x) {
                float qx = 0.0f, qz = 0.0f;
                const bool inside = std::all_of(std::begin(kCellPoints), std::end(kCellPoints), [&](const auto& p) {
                    worldPoint(map, static_cast<float>(x) + p[0], static_cast<float>(y) + p[1], qx, qz);
                    return insideOutline(outline, qx, qz);
                });
                // qx, qz hold the centre when every point was inside.
                if (!inside || (flagsAt(map, x, y) & kCellWater)) continue;
                if (heights && junction.center.y - 1.0f > lowestCorner(map, x, y)) continue;
                if (bridges.keepsGround(qx, qz)) continue;
                coverCell(map, x, y);
            }
        }
    }
}

} // namespace vesk::engine
