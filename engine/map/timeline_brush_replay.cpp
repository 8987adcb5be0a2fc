// Replay of recorded brush strokes: round brushes through gridRoundBrush, square brushes (the
// terrain tools' brushes with the round-brush setting off) by their own cell loops.
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/terrain_brushes.h"
#include "engine/map/timeline_replay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace vesk::engine {

namespace {

// The square kinds handled below run from 1 to 22, so they never have this bit set.
constexpr std::uint8_t kRoundBrush = 0x40;

void replayRoundBrush(GridObj* grid, const Action& a, bool preview) {
    const int mode = a.brushKind & 0x3F;
    // The low six bits give the radius and the top two the outline: size 0x83 means radius 3.5 and
    // outline 2.
    const float radius = static_cast<float>(a.brushSize & 0x3F) + 0.5f;
    const int outline = a.brushSize >> 6;
    const std::vector<BrushPoint>& p = a.brushPoints;
    // Round points are in eighths of a cell.
    const auto centre = [](const BrushPoint& b) { return std::pair<float, float>{b.x / 8.0f, b.z / 8.0f}; };
    if (a.brushAmount == 2 && mode >= 1 && mode <= 9 && !preview) {
        // Paint strokes are stored as pairs (previous, current).
        for (std::size_t j = 1; j < p.size(); j += 2) {
            // Points 0 and 1 form the first pair, 2 and 3 the second; an unpaired last point is
            // not drawn. The stored amount of 2 only marks the pairing here, so 0 is passed on.
            const auto [x, z] = centre(p[j]);
            const auto [px, pz] = centre(p[j - 1]);
            const float previous[2] = {px, pz};
            gridRoundBrush(grid, mode, radius, x, z, 0, false, outline, previous);
        }
        return;
    }
    for (const BrushPoint& b : p) {
        const auto [x, z] = centre(b);
        gridRoundBrush(grid, mode, radius, x, z, a.brushAmount, preview, outline, nullptr);
    }
}

// One square brush on one map. L is the reach in cells, L2 its square and Lf the same as a float,
// set to 1 for L = 0 so that falloffOf never divides by zero. Both users fill it by position, so
// the order of the fields matters, and prepare() must run before point().
struct SquareBrush {
    GridData& map;
    int kind;
    std::int64_t L, L2;
    float Lf;
    std::int64_t amount;

    bool inside(std::int64_t x, std::int64_t z) const { return x >= 0 && z >= 0 && x < map.width && z < map.height; }
    std::size_t at(std::int64_t x, std::int64_t z) const { return static_cast<std::size_t>(z * map.width + x); }
    // Offsets 0 and 1 both count as distance 0, which centres the brush between them and makes its
    // range -L to L + 1 symmetric: -2 and 3 both give 4.
    static std::int64_t cornerDistance(std::int64_t i, std::int64_t j) {
        const std::int64_t a = i <= 0 ? i * i : (i - 1) * (i - 1);
        const std::int64_t b = j <= 0 ? j * j : (j - 1) * (j - 1);
        return a + b;
    }
    std::vector<double> falloffs;  // by corner distance 0..L2, made once for the whole stroke

    // 1 at the point, 0 at distance L2.
    double falloffOf(std::int64_t d) const {
        // Half a sine wave: d = 0 gives sin(pi/2) and so 1, half of L2 gives 0.5, and L2 gives
        // sin(3pi/2) and so 0.
        const float pi = 3.1415927f;
        return 0.5 * std::sin(static_cast<double>(pi * (static_cast<float>(d) / Lf + 0.5f))) + 0.5;
    }
    // Only asked for distances up to L2.
    double falloff(std::int64_t d) const { return falloffs[static_cast<std::size_t>(d)]; }
    void prepare() {
        falloffs.clear();
        for (std::int64_t d = 0; d <= L2; ++d) falloffs.push_back(falloffOf(d));
    }
    // The offsets from -L to L + 1 that keep p + offset inside 0..size - 1 (an empty range when none).
    std::int64_t first(std::int64_t p) const { return std::max(-L, -p); }
    std::int64_t last(std::int64_t p, std::int32_t size) const { return std::min(L + 1, std::int64_t{size} - 1 - p); }
    // NaN becomes 0 and the range is clamped first, because casting a double that does not fit the
    // integer type is undefined.
    static std::int64_t rint(double v) {
        if (!(v == v)) return 0;
        return static_cast<std::int64_t>(std::nearbyint(std::clamp(v, -1.0e9, 1.0e9)));
    }
    // Keeps the low 16 bits, so a height out of range wraps round and is not clamped: 40000 is
    // stored as -25536.
    void store(std::size_t cell, std::int64_t h) {
        map.heights[cell] = static_cast<std::int16_t>(static_cast<std::uint16_t>(h & 0xFFFF));
    }

    // Applies the brush once. Kinds 20 to 22 have loops of their own and return early; the other
    // kinds share the last loop. Throughout, i is the offset in z and j the offset in x.
    void point(std::int64_t x, std::int64_t z, bool preview) {
        // Offsets whose cell lies outside the map touch nothing: the loops skip them whole.
        const std::int64_t i0 = first(z), i1 = last(z, map.height), j0 = first(x), j1 = last(x, map.width);
        if (kind == 20 || kind == 22) {
            for (std::int64_t i = i0; i <= i1; ++i)
                for (std::int64_t j = j0; j <= j1; ++j) {
                    const std::int64_t cx = x + j, cz = z + i, d = cornerDistance(i, j);
                    if (!inside(cx, cz) || d > L2) continue;
                    const std::size_t c = at(cx, cz);
                    std::uint16_t& f = map.cellFlags[c];
                    if (f & kCellHeightFixed) continue;
                    if (kind == 20) {
                        std::int64_t h = map.heights[c] + rint(static_cast<double>(amount) * falloff(d));
                        // The lowest height this kind leaves is -1536: lowering -1500 by 100 gives
                        // -1600, which is stored as -1536.
                        if (h < -1535) h = -1536;
                        store(c, h);
                    } else {
                        if (f & (kCellBuiltUp | kCellOverlay)) continue;
                        const double k = std::rand() & 31;
                        // The random part scales the strength by 0.0068 to 0.0099, so at full
                        // falloff an amount of 500 adds between 3 and 5.
                        const std::int64_t v = rint(static_cast<double>(amount) * falloff(d) * 0.0001 * (k + 68));
                        // The sum is clamped to 0..7 before it goes back, so it cannot spill into
                        // the neighbouring flag bits: 6 plus 3 stays 7.
                        f = static_cast<std::uint16_t>((f & ~kCellPaintMask) |
                                                       std::clamp<std::int64_t>((f & kCellPaintMask) + v, 0, 7));
                    }
                }
            return;
        }
        if (kind == 21) {
            // The heights before smoothing, one cell further out on every side.
            const std::int64_t lo = -(L + 1), hi = L + 2, side = hi - lo + 1;
            // Smoothing reads from this copy so that cells already smoothed do not influence their
            // neighbours. For L = 2 the side is 8. Slots outside the map stay 0 but are never
            // added in, as each neighbour is tested first.
            std::vector<std::int64_t> copy(static_cast<std::size_t>(side * side), 0);
            const auto slot = [&](std::int64_t i, std::int64_t j) {
                return static_cast<std::size_t>((i - lo) * side + (j - lo));
            };
            for (std::int64_t i = std::max(lo, -z); i <= std::min(hi, std::int64_t{map.height} - 1 - z); ++i)
                for (std::int64_t j = std::max(lo, -x); j <= std::min(hi, std::int64_t{map.width} - 1 - x); ++j)
                    if (inside(x + j, z + i)) copy[slot(i, j)] = map.heights[at(x + j, z + i)];
            for (std::int64_t i = i0; i <= i1; ++i)
                for (std::int64_t j = j0; j <= j1; ++j) {
                    const std::int64_t cx = x + j, cz = z + i;
                    if (!inside(cx, cz) || cornerDistance(i, j) > L2) continue;
                    if (map.cellFlags[at(cx, cz)] & kCellHeightFixed) continue;
                    std::int64_t sum = copy[slot(i, j)], count = 1;
                    const std::int64_t around[4][2] = {{i, j - 1}, {i, j + 1}, {i - 1, j}, {i + 1, j}};
                    for (const auto& n : around)
                        if (inside(x + n[1], z + n[0])) {
                            sum += copy[slot(n[0], n[1])];
                            ++count;
                        }
                    // The mean of the cell and its neighbours inside the map: five values in the
                    // open, three in a corner of the map. Integer division drops the fraction
                    // towards zero.
                    store(at(cx, cz), sum / count);
                }
            return;
        }
        for (std::int64_t i = i0; i <= i1; ++i)
            for (std::int64_t j = j0; j <= j1; ++j) {
                const std::int64_t cx = x + j, cz = z + i;
                if (!inside(cx, cz)) continue;
                const std::size_t c = at(cx, cz);
                std::uint16_t& f = map.cellFlags[c];
                const std::int64_t d = cornerDistance(i, j);
                if (kind == 19 && d <= L2 && !(f & kCellHeightFixed)) {
                    const std::int64_t h = map.heights[c];
                    // Moves the height towards the target by the falloff: from 100 with amount 200
                    // and falloff 0.5 it becomes 150, and at the point itself exactly 200.
                    store(c, h + rint(static_cast<double>(amount - h) * falloff(d)));
                }
                // Flags change in a smaller area than heights: offsets up to L only, within a
                // circle of radius L + 1. For L = 3, offset (3, 2) gives 13 and is in, while (3,
                // 3) gives 18, above 16, and is out.
                if (j > L || i > L || i * i + j * j > (L + 1) * (L + 1)) continue;
                // The key packs z into the high 16 bits and x into the low ones: x = 5, z = 2 is
                // 131077.
                if (kind >= 1 && kind <= 9 && !preview)
                    map.paintEdges.erase((static_cast<std::uint32_t>(cz) << 16) | static_cast<std::uint32_t>(cx));
                // The real stroke stores kind - 1 in the low bits, so kind 3 stores 2. A preview
                // only marks cells and passes over those already built up.
                if (kind >= 1 && kind <= 8) {
                    if (!preview) f = static_cast<std::uint16_t>((f & ~0x6F) | (kind - 1) | kCellBuiltUp);
                    else if (!(f & kCellBuiltUp)) f = static_cast<std::uint16_t>((f & 0xFF90) | kCellMark);
                } else if (kind == 9) {
                    // No preview test is needed from here on, since replaySquareBrush turns
                    // previews away for kinds outside 1 to 8.
                    f &= 0xFFF0;
                } else if (kind >= 10 && kind <= 17) {
                    f = static_cast<std::uint16_t>((f & ~0x2F) | (kind - 10) | kCellOverlay);
                } else if (kind == 18) {
                    f &= 0xFFD8;
                }
            }
    }

    // Water leaves the cells around the point whose corners all ended at -320 or above.
    void drain(std::int64_t x, std::int64_t z) {
        for (std::int64_t i = first(z); i <= last(z, map.height); ++i)
            for (std::int64_t j = first(x); j <= last(x, map.width); ++j) {
                const std::int64_t cx = x + j, cz = z + i;
                if (!inside(cx, cz)) continue;
                std::uint16_t& f = map.cellFlags[at(cx, cz)];
                if ((f & kCellWater) && !gridCellLow(map.heights, map.width, map.height, static_cast<int>(cx), static_cast<int>(cz)))
                    f &= ~kCellWater;
            }
    }
};

void replaySquareBrush(GridObj* grid, const Action& a, bool preview) {
    const int kind = a.brushKind;
    // Only kinds 1 to 8 have a preview form; any other would change the map for real.
    if (preview && (kind < 1 || kind > 8)) return;
    GridData& map = *grid->data;
    // The size byte is read as signed: 255 becomes -1, whose offsets run from 1 to 0, so the brush
    // touches no cell.
    const std::int64_t L = static_cast<std::int8_t>(a.brushSize);
    SquareBrush brush{map, kind, L, L * L, L == 0 ? 1.0f : static_cast<float>(L * L), a.brushAmount, {}};
    brush.prepare();
    const bool terrain = kind >= 19 && kind <= 21;
    for (const BrushPoint& p : a.brushPoints) {
        brush.point(p.x, p.z, preview);
        // Reports one cell more than the brush reaches on every side: at x = 10 with L = 2 the
        // offsets cover 8 to 13 and the reported range is 7 to 14.
        gridEditCellsChanged(grid, static_cast<int>(p.x - L - 1), static_cast<int>(p.z - L - 1), static_cast<int>(p.x + L + 2),
                             static_cast<int>(p.z + L + 2), terrain);
    }
    // Runs after the whole stroke, because a later point may still change heights around an
    // earlier one.
    if (terrain)
        for (const BrushPoint& p : a.brushPoints) brush.drain(p.x, p.z);
}

} // namespace

// Applies a single point of kinds 19 to 22 and nothing more: unlike the replay, it neither reports
// changed cells nor drains water.
void gridSquareBrush(GridObj* grid, int kind, int size, int x, int z, int amount) {
    if (!grid || !grid->data || kind < 19 || kind > 22 || size < 0) return;
    GridData& map = *grid->data;
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) return;
    const std::int64_t L = size;
    SquareBrush brush{map, kind, L, L * L, L == 0 ? 1.0f : static_cast<float>(L * L), amount, {}};
    brush.prepare();
    brush.point(x, z, false);
}

void replayTimelineBrush(TimelineReplay& replay, const Action& brush, bool preview) {
    GridObj* grid = replay.grid;
    if (!grid || !grid->data) return;
    const GridData& map = *grid->data;
    // The brush code indexes both arrays by cell without further checks, so a map whose arrays do
    // not match its size is left untouched.
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) return;
    if (brush.brushKind & kRoundBrush) replayRoundBrush(grid, brush, preview);
    else replaySquareBrush(grid, brush, preview);
}

} // namespace vesk::engine
