// The generated water lanes: a lattice of one-way lanes over every block of 4 x 4 open-water
// cells, with straight lanes, turns between them and, on a checkerboard of blocks, diagonals.
#include "engine/map/grid.h"
#include "engine/sim/lane_graph.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace vesk::engine {

using render::Vec3;

namespace {

// A lane of the lattice in map-cell corner coordinates.
struct CellLane {
    int x0, z0, x1, z1;
};

class Lattice {
public:
    // Flags and output are held by reference, so both must outlive the lattice.
    Lattice(const GridData& map, const std::vector<std::uint16_t>& flags, std::vector<LaneNode>& out)
        : width_(map.width), height_(map.height), cellSize_(laneCellSize(map)), flags_(flags), out_(out) {}

    // Cells outside the map or past the end of the flag array count as land.
    bool water(int x, int z) const {
        if (x < 0 || z < 0 || x >= width_ || z >= height_) return false;
        const std::size_t i = static_cast<std::size_t>(z) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
        return i < flags_.size() && (flags_[i] & kCellWater);
    }

    // All sixteen cells, and the four cells beside each side that lies inside the block grid.
    bool openBlock(int j, int q, int bx, int bz) const {
        for (int z = 4 * q; z < 4 * q + 4; ++z)
            for (int x = 4 * j; x < 4 * j + 4; ++x)
                if (!water(x, z)) return false;
        for (int k = 0; k < 4; ++k) {
            if (q > 0 && !water(4 * j + k, 4 * q - 1)) return false;
            if (q < bz - 1 && !water(4 * j + k, 4 * q + 4)) return false;
            if (j > 0 && !water(4 * j - 1, 4 * q + k)) return false;
            if (j < bx - 1 && !water(4 * j + 4, 4 * q + k)) return false;
        }
        return true;
    }

    // Centres the map on the origin: with a width of 64, corner 32 lies at x = 0. All lanes share
    // one height, 1.25 cell sizes below zero.
    Vec3 world(int cx, int cz) const {
        return {(static_cast<float>(cx) - static_cast<float>(width_) * 0.5f) * cellSize_, -1.25f * cellSize_,
                (static_cast<float>(cz) - static_cast<float>(height_) * 0.5f) * cellSize_};
    }

    // Divides by the length unchecked, so the lane's ends must differ; those built in block() span
    // four cells on at least one axis.
    Vec3 direction(const CellLane& lane) const {
        const Vec3 a = world(lane.x0, lane.z0), b = world(lane.x1, lane.z1);
        const Vec3 d{b.x - a.x, b.y - a.y, b.z - a.z};
        const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        return {d.x / l, d.y / l, d.z / l};
    }

    void add(int x0, int z0, int x1, int z1, std::uint32_t flags, const Vec3& t0, const Vec3& t1) {
        LaneNode node;
        node.flags = flags;
        node.p0 = world(x0, z0);
        node.p1 = world(x1, z1);
        node.t0 = t0;
        node.t1 = t1;
        const float dx = node.p1.x - node.p0.x, dy = node.p1.y - node.p0.y, dz = node.p1.z - node.p0.z;
        // The length is the straight distance between the ends, exact for straight lanes and
        // shorter than the curve for turns.
        node.length = std::sqrt(dx * dx + dy * dy + dz * dz);
        node.speed = 6.0f;
        node.curveSpeed = 20.0f;
        out_.push_back(std::move(node));
    }

    void straight(const CellLane& lane, std::uint32_t flags) {
        const Vec3 t = direction(lane);
        add(lane.x0, lane.z0, lane.x1, lane.z1, flags, t, t);
    }

    // From the start of `leave` to the end of `join`.
    void turn(const CellLane& leave, const CellLane& join, std::uint32_t flags) {
        // In block (0, 0) the turn from a to b starts at corner (2, 0) heading +z and ends at (4,
        // 2) heading +x.
        add(leave.x0, leave.z0, join.x1, join.z1, flags, direction(leave), direction(join));
    }

    void block(int j, int q, int bx, int bz) {
        const int xc = 4 * j + 2, zc = 4 * q + 2;
        // Directions alternate in pairs: columns 0 and 1 run towards +z, 2 and 3 towards -z, and
        // rows do the same along x. As a's direction depends on j alone and b's on q alone, lanes
        // of neighbouring blocks join end to end.
        const bool aPlus = (j & 2) == 0, bPlus = (q & 2) == 0;
        const CellLane a = aPlus ? CellLane{xc, 4 * q, xc, 4 * q + 4} : CellLane{xc, 4 * q + 4, xc, 4 * q};
        const CellLane b = bPlus ? CellLane{4 * j, zc, 4 * j + 4, zc} : CellLane{4 * j + 4, zc, 4 * j, zc};
        std::uint32_t aEdge = 0, bEdge = 0;
        // On the border rows, a lane that begins at the map's edge becomes a source and one that
        // ends there a sink.
        if (q == 0)
            aEdge = aPlus ? kLaneSource : kLaneSink;
        else if (q == bz - 1)
            aEdge = aPlus ? kLaneSink : kLaneSource;
        if (j == 0)
            bEdge = bPlus ? kLaneSource : kLaneSink;
        else if (j == bx - 1)
            bEdge = bPlus ? kLaneSink : kLaneSource;
        straight(a, kLaneWater | aEdge);
        straight(b, kLaneWater | bEdge);
        constexpr std::uint32_t kCrossTurn = kLaneWater | kLaneJunction | kLaneRefused;
        constexpr std::uint32_t kDiagonalTurn = kLaneWater | kLaneJunction;
        turn(a, b, kCrossTurn);
        turn(b, a, kCrossTurn);
        // Blocks with an odd j + q stop here with four lanes: two straight ones and two turns.
        if (((j + q) & 1) != 0) return;
        // Diagonals on a checkerboard; they continue through the diagonal neighbours, whose
        // direction bits s1 (anti-diagonal) and s2 (main diagonal) are the same.
        const int s1 = (q + j) & 2;
        const CellLane e = s1 == 0 ? CellLane{4 * j + 4, 4 * q, 4 * j, 4 * q + 4} : CellLane{4 * j, 4 * q + 4, 4 * j + 4, 4 * q};
        straight(e, kLaneWater);
        // A diagonal is joined only to lanes that run the same way along their shared axis, z for
        // a and x for b, which keeps these turns to 45 degrees. In block (0, 0) e runs from (4, 0)
        // to (0, 4), so it joins a, which heads +z, but not b, which heads +x.
        if ((j & 2) == s1) {
            turn(a, e, kDiagonalTurn);
            turn(e, a, kDiagonalTurn);
        }
        if ((q & 2) != s1) {
            turn(b, e, kDiagonalTurn);
            turn(e, b, kDiagonalTurn);
        }
        // j - q may be negative, and the bit test still works: -2 & 2 is 2 and -4 & 2 is 0.
        const int s2 = (j - q) & 2;
        const CellLane f = s2 == 0 ? CellLane{4 * j + 4, 4 * q + 4, 4 * j, 4 * q} : CellLane{4 * j, 4 * q, 4 * j + 4, 4 * q + 4};
        straight(f, kLaneWater);
        if ((j & 2) != s2) {
            turn(a, f, kDiagonalTurn);
            turn(f, a, kDiagonalTurn);
        }
        if ((q & 2) != s2) {
            turn(b, f, kDiagonalTurn);
            turn(f, b, kDiagonalTurn);
        }
    }

private:
    int width_, height_;
    float cellSize_;
    const std::vector<std::uint16_t>& flags_;
    std::vector<LaneNode>& out_;
};

} // namespace

void waterLattice(const GridData& map, const std::vector<std::uint16_t>& cellFlags, std::vector<LaneNode>& out) {
    out.clear();
    // The division drops leftover cells: a width of 10 gives two blocks, and columns 8 and 9 get
    // no lanes. A map under 4 cells either way yields an empty list.
    const int bx = map.width / 4, bz = map.height / 4;
    if (bx <= 0 || bz <= 0) return;
    Lattice lattice(map, cellFlags, out);
    for (int q = 0; q < bz; ++q)
        for (int j = 0; j < bx; ++j)
            if (lattice.openBlock(j, q, bx, bz)) lattice.block(j, q, bx, bz);
}

} // namespace vesk::engine
