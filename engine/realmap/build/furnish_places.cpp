// The place pass of the furnishing phase: sports pitches as rows of courts, allotment gardens as
// bands of plots along painted paths, playgrounds, beer gardens and outdoor seating, café
// terraces, markets and the places summary line; then the squares (furnish_squares.cpp).
// Every choice comes from hashes of positions, so the same record furnishes the same way.
#include "engine/realmap/build/furnishing_phase.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnish_places.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vesk::engine {

// Courts, animations and things on one pitch stop here (a court's animation may go one over).
constexpr std::int32_t kPitchThingLimit = 24;
// Plots of one allotment area.
constexpr std::int32_t kAllotmentPlotLimit = 200;

std::string osmFirstKnownOf(const GridObj* grid, std::initializer_list<const char*> names) {
    return osmFirstKnownTemplate(grid, names.begin(), names.size());
}

// On a map of 100 by 60 cells the reach is 2 * 100 + 64 = 264, so x must lie between -264 and 364
// and z between -264 and 324.
bool osmPlaceInReach(const std::vector<OsmPoint>& outline, std::int32_t width, std::int32_t length) {
    // Outlines reaching far beyond the map would make the layout loops run for ages over cells
    // that cannot take anything; such records are passed over.
    const double reach = 2.0 * std::max(width, length) + 64.0;
    // The bounds are written as a negated conjunction because a NaN coordinate fails every
    // comparison; testing for "outside" instead would let it through.
    for (const OsmPoint& p : outline)
        if (!(p.x > -reach && p.x < width + reach && p.z > -reach && p.z < length + reach)) return false;
    // An empty outline falls through the loop and is turned down here. Callers rely on that,
    // because they read outline.front() straight after this check.
    return !outline.empty();
}

OsmPoint osmBoxPoint(const OsmBox& box, double along, double across) {
    return {box.centreX + along * box.longX + across * box.shortX, box.centreZ + along * box.longZ + across * box.shortZ};
}

OsmPoint osmPointAlong(OsmPoint p, OsmPoint d, double k) { return {p.x + k * d.x, p.z + k * d.z}; }

bool osmOpenCellAt(const OsmApplyState& state, std::int32_t width, std::int32_t length, OsmPoint p) {
    // Rounding goes down, not towards zero: x = -0.3 becomes column -1, where a plain cast would
    // give column 0.
    const auto x = static_cast<std::int32_t>(std::floor(p.x)), z = static_cast<std::int32_t>(std::floor(p.z));
    // This test has to come before the index is built, since a negative column or row would turn
    // into a huge unsigned number.
    if (x < 1 || z < 1 || x > width - 2 || z > length - 2) return false;
    const std::size_t at = static_cast<std::size_t>(z) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    if (at >= state.cells.size()) return false;
    const std::uint8_t c = state.cells[at];
    return c == static_cast<std::uint8_t>(OsmCellClass::Free) || c == static_cast<std::uint8_t>(OsmCellClass::Paved);
}

namespace {

// Tallies for the closing summary line. allotmentThings adds up single objects, while the other
// fields count places that received at least one thing.
struct PlacePassCounts {
    std::int32_t markets = 0, playgrounds = 0, pitches = 0, allotmentThings = 0, beerGardens = 0, terraces = 0;
};

std::uint32_t placePassHash(std::uint64_t key) { return static_cast<std::uint32_t>(osmFmix64(key)); }

// The rectangle `along` x `across` around q, its sides along the unit d and n = (-d.z, d.x).
std::vector<OsmPoint> placePassRect(OsmPoint q, OsmPoint d, double along, double across) {
    const OsmPoint n{-d.z, d.x};
    // The corners run around the rectangle from the low one. With q = (10, 10), d = (1, 0), along
    // 8 and across 4 they are (6, 8), (14, 8), (14, 12) and (6, 12).
    const OsmPoint lo = osmPointAlong(osmPointAlong(q, d, -along / 2), n, -across / 2);
    const OsmPoint a = osmPointAlong(lo, d, along);
    return {lo, a, osmPointAlong(a, n, across), osmPointAlong(lo, n, across)};
}

// The direction of the street nearest q within `radius`, or (1, 0) without one.
OsmPoint placePassStreetDirection(OsmPoint q, double radius) {
    const OsmStreetPoint* s = osmNearestStreet(q.x, q.z, radius);
    return s ? OsmPoint{s->dirX, s->dirZ} : OsmPoint{1, 0};
}

// One run of the place pass. Its steps read the same import record and place into the same grid
// and apply state; they pass nothing to each other except the tallies. The step methods walk the
// areas of their kind first, and those that also accept single points then build a rectangle
// around each point and furnish it as if it were an outline.
struct PlacePass {
    OsmFurnishing& phase;
    const ImportData& data;
    GridData& map;
    PlacePassCounts counts;
    // Positions of fountains, memorials, monuments and artworks, collected before the first step
    // runs and handed to osmFurnishMarket.
    std::vector<OsmPoint> keepClear;

    std::int32_t width() const { return map.width; }
    std::int32_t length() const { return map.height; }
    std::uint8_t cellClass(std::int32_t x, std::int32_t z) const {
        const std::size_t at = static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
        // A cell past the end of the class map reads as Building, so it counts as taken. Only the
        // index is checked: a column outside the row would land in a neighbouring row, so callers
        // test innerCell first or derive x and z from a cell index.
        return at < phase.state.cells.size() ? phase.state.cells[at] : static_cast<std::uint8_t>(OsmCellClass::Building);
    }
    bool innerCell(std::int32_t x, std::int32_t z) const { return x >= 1 && z >= 1 && x <= width() - 2 && z <= length() - 2; }
    bool openCellAt(OsmPoint p) const { return osmOpenCellAt(phase.state, width(), length(), p); }
    std::int32_t log(const char* kind, std::int32_t things, OsmPoint at) const {
        return osmLogFurnishedPlace(width(), length(), map.cellSize, kind, things, at.x, at.z);
    }
    // Picks from the planting list, wrapping the index around its size. The result is a reference
    // that may refer to `none`, so the caller's string has to outlive its use.
    const std::string& treeAt(std::uint32_t index, const std::string& none) const {
        const std::vector<std::string>& trees = phase.planting.trees;
        return trees.empty() ? none : trees[index % trees.size()];
    }
    // Places one thing within the outline; a negative result of the placement call means that
    // nothing was placed.
    bool area(const std::vector<OsmPoint>& outline, const std::string& name, OsmPoint at, OsmPoint facing) {
        return osmPlaceAreaThing(phase.vm, phase.grid, phase.state, outline, name, at.x, at.z, facing.x, facing.z) >= 0;
    }

    void pitches();
    void allotments();
    void playgrounds();
    void beerGardens();
    void terraces();
    std::int32_t terrace(const OsmFurniturePoint& point);
    void markets();
};

// Fits each pitch with a centred block of n by m equal courts inside its oriented box, all facing
// the same way. Courts that the placement call refuses are left out without moving the others.
void PlacePass::pitches() {
    for (const OsmArea& a : data.areas) {
        if (a.kind != kAreaPitch || !osmPlaceInReach(a.outline, width(), length())) continue;
        const OsmPoint mean = osmOutlineMean(a.outline);
        // The seed comes from the first corner, so the choice of animated courts depends on the
        // outline alone and not on the order of the areas.
        const std::uint32_t s = osmPlaceSeed(a.outline.front());
        OsmBox box;
        if (!osmOrientedBox(a.outline.data(), a.outline.data() + a.outline.size(), box)) continue;
        const double L = box.longSide, Wd = box.shortSide;
        const char* court = "basketball-field";
        const char* animation = "basketball-anim";
        // Sub 1 gets the tennis court whatever its size, while sub 0 is judged by its box: 12 by 7
        // cells becomes a tennis court, 12 by 9 stays a basketball field.
        if (a.sub == 1 || (a.sub == 0 && L >= 10.5 && Wd >= 6.5 && Wd < 8.5)) {
            court = "tenniscourt";
            animation = "tennisanim";
        } else if (a.sub == 3) {
            court = "football-anim";
            // The null name keeps animationKnown false below, so nothing is laid over this
            // template.
            animation = nullptr;
        }
        if (!osmTemplateKnown(phase.grid, court)) continue;
        const OsmFootprint fp = osmTemplateFootprint(phase.vm, phase.grid, court);
        // Half a cell is added to both sides of the footprint as the gap between neighbouring
        // courts.
        const double cw = fp.width + 0.5, cl = fp.length + 0.5;
        // The court's length runs along the long side if it fits there; otherwise the court is
        // turned a quarter and its width runs along the long side. The facing follows whichever
        // axis carries the length.
        const bool lengthwise = L >= cl && Wd >= cw;
        const double along = lengthwise ? cl : cw, across = lengthwise ? cw : cl;
        const OsmPoint facing = lengthwise ? OsmPoint{box.longX, box.longZ} : OsmPoint{box.shortX, box.shortZ};
        // The half cell taken off leaves at least a quarter cell free at each end. With a
        // footprint of 7 by 14 in a box of 30 by 16, along is 14.5 and across 7.5, so n =
        // trunc(29.5 / 14.5) = 2 and m = trunc(15.5 / 7.5) = 2.
        const auto n = static_cast<std::int32_t>(std::trunc((L - 0.5) / along));
        const auto m = static_cast<std::int32_t>(std::trunc((Wd - 0.5) / across));
        // The box is too small for even one court in the chosen direction.
        if (n < 1 || m < 1) continue;
        const bool animationKnown = animation && osmTemplateKnown(phase.grid, animation);
        std::int32_t things = 0;
        for (std::int32_t i = 0; i < n && things < kPitchThingLimit; ++i)
            for (std::int32_t j = 0; j < m && things < kPitchThingLimit; ++j) {
                // The offsets are symmetrical about the box centre: two courts stand at -0.5 and
                // 0.5 times the spacing, three at -1, 0 and 1.
                const OsmPoint at = osmBoxPoint(box, (i + 0.5 - n / 2.0) * along, (j + 0.5 - m / 2.0) * across);
                if (!area(a.outline, court, at, facing)) continue;
                ++things;
                const std::uint32_t key = s + 17u * static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(j);
                // The lowest hash bit gives about half of the placed courts an animation. It goes
                // on the court's own centre through osmPlaceDirect, not through area(), and counts
                // towards the limit as well.
                if (animationKnown && (placePassHash(key) & 1u) &&
                    osmPlaceDirect(phase.vm, phase.grid, phase.state, animation, at, facing, osmPitchAnimationUse()) >= 0)
                    ++things;
            }
        // Logged even when nothing was placed, whereas the tally below takes only pitches with at
        // least one thing.
        log("pitch", things, mean);
        if (things > 0) ++counts.pitches;
    }
}

// Works in box coordinates. Each band takes 10.5 cells of the short side, 1.5 for the path and 9
// for the plots behind it, and is cut into plots 7 cells wide along the long side. A plot's shed,
// tree, beds and ornaments all come from the bits of one hash.
void PlacePass::allotments() {
    const std::string noTree;
    for (const OsmArea& a : data.areas) {
        if (a.kind != kAreaAllotments || !osmPlaceInReach(a.outline, width(), length())) continue;
        const std::vector<OsmPoint>& outline = a.outline;
        const OsmPoint mean = osmOutlineMean(outline);
        const std::uint32_t s97 = osmPlaceSeed(outline.front()) * 97u;
        OsmBox box;
        if (!osmOrientedBox(outline.data(), outline.data() + outline.size(), box)) continue;
        const double L = box.longSide, Wd = box.shortSide;
        if (Wd < 10 || L < 7) continue;
        const OsmPoint facing{-box.shortX, -box.shortZ};  // towards the band's path
        const std::string hedge = osmFirstKnownOf(phase.grid, {"hedge", "hedge-single-01"});
        const std::string treeName = osmFirstKnownOf(phase.grid, {"cherry-tree", "tree1"});
        // Turns a row-major cell index back into x and z. Only Free cells whose centre lies inside
        // the outline are painted, so the path leaves paved and built cells alone although its
        // strip spans the whole box.
        const auto pathCell = [&](std::int32_t index) {
            const std::int32_t x = index % width(), z = index / width();
            return cellClass(x, z) == static_cast<std::uint8_t>(OsmCellClass::Free) &&
                   osmInsidePolygon(outline, {x + 0.5, z + 0.5});
        };
        std::int32_t plots = 0, things = 0;
        // Here b is the edge between a band's path and its plots. With Wd = 22 it takes the values
        // -9.5 and 1; the next one, 11.5, would end at 20.5, past the limit of 11, so there are
        // two bands.
        for (double b = 1.5 - Wd / 2; b + 9 <= Wd / 2 && plots < kAllotmentPlotLimit; b += 10.5) {
            osmPaintPath(phase.paint,
                         {osmBoxPoint(box, -L / 2, b - 1.5), osmBoxPoint(box, L / 2, b - 1.5), osmBoxPoint(box, L / 2, b),
                          osmBoxPoint(box, -L / 2, b)},
                         pathCell);
            const auto n = static_cast<std::int32_t>(std::trunc(L / 7));
            for (std::int32_t k = 0; k < n && plots < kAllotmentPlotLimit; ++k) {
                // The length left over is split between both ends. With L = 30 there are n = 4
                // plots and 2 cells over, so the plots start at -14, -7, 0 and 7 and the last ends
                // at 14.
                const double x = (L - 7.0 * n) / 2 - L / 2 + 7.0 * k;
                // Plot coordinates: da runs from 0 to 7 along the band and db from 0 to 9 away
                // from the path.
                const auto at = [&](double da, double db) { return osmBoxPoint(box, x + da, b + db); };
                // All four corners, drawn in by 0.3, have to lie inside the outline, which drops
                // plots that stick out at slanted edges. A dropped plot does not raise `plots`.
                if (!osmInsidePolygon(outline, at(0.3, 0.3)) || !osmInsidePolygon(outline, at(6.7, 0.3)) ||
                    !osmInsidePolygon(outline, at(0.3, 8.7)) || !osmInsidePolygon(outline, at(6.7, 8.7)))
                    continue;
                // The key holds the running number of the kept plots, so dropping or adding one
                // plot changes the look of those after it in the same area.
                const std::uint32_t h = placePassHash(s97 + static_cast<std::uint32_t>(plots) + 1u);
                const bool odd = (h & 1u) != 0;
                // The shed and the tree take opposite back corners: an odd hash puts the shed at
                // 1.6 and the tree at 5.5, an even one puts them at 5.4 and 1.5.
                things += area(outline, "garden-shed", at(odd ? 1.6 : 5.4, 7.4), facing) ? 1 : 0;
                const OsmPoint treeAtPoint = at(odd ? 5.5 : 1.5, 7.5);
                const auto tx = static_cast<std::int32_t>(std::floor(treeAtPoint.x));
                const auto tz = static_cast<std::int32_t>(std::floor(treeAtPoint.z));
                // osmPlantTree is given a cell and not a point, so the cell is tested here.
                // innerCell comes first because cellClass does not check columns.
                if (innerCell(tx, tz) && cellClass(tx, tz) == static_cast<std::uint8_t>(OsmCellClass::Free)) {
                    // Two of the three remainders choose the fruit tree or its fallback; the third
                    // takes a tree from the planting list.
                    const std::string& name = (h >> 3) % 3 != 0 ? treeName : treeAt(h, noTree);
                    things += osmPlantTree(phase.vm, phase.grid, phase.state, name, tx, tz, h) ? 1 : 0;
                }
                // Counted once the corners fit, however many things were placed, so the limit
                // bounds the work as well as the result.
                ++plots;
                // Two to four beds in a row near the path, at 1.3, 2.7, 4.1 and 5.5 along the
                // plot, so the fourth still falls within the 7 cells. Bits 7 to 10 choose the
                // variety of each.
                const std::uint32_t beds = ((h >> 5) % 3) + 2;
                for (std::uint32_t i = 0; i < beds; ++i)
                    things += area(outline, (h >> (7 + i)) & 1u ? "flowerbed-02" : "flowerbed-01", at(1.3 + 1.4 * i, 1.6),
                                   facing)
                                  ? 1
                                  : 0;
                // Separate hash bits decide on the extras: three remainders in ten bring a gnome,
                // and two in ten a swing in the middle of the plot.
                if ((h >> 12) % 10 < 3) things += area(outline, "gnome", at(odd ? 3.6 : 3.4, 7.5), facing) ? 1 : 0;
                if ((h >> 16) % 10 < 2) things += area(outline, "gardenswing", at(3.5, 5), facing) ? 1 : 0;
                // The hedge stands on the border with the next plot position, so the last position
                // of a band gets none.
                if (k + 1 < n)
                    for (double db : {3.0, 5.0, 7.0}) things += area(outline, hedge, at(7, db), facing) ? 1 : 0;
            }
        }
        log("allotments", things, mean);
        counts.allotmentThings += things;
    }
}

// Furnishes the mapped areas first and then the single points, which get a square turned to line
// up with a nearby street.
void PlacePass::playgrounds() {
    for (const OsmArea& a : data.areas) {
        if (a.kind != kAreaPlayground || !osmPlaceInReach(a.outline, width(), length())) continue;
        const std::int32_t things = osmFurnishPlayground(phase.vm, phase.grid, phase.state, a.outline,
                                                         osmPlaceSeed(a.outline.front()), phase.planting);
        log("playground", things, osmOutlineMean(a.outline));
        if (things > 0) ++counts.playgrounds;
    }
    for (const OsmFurniturePoint& point : data.furniturePoints) {
        if (point.kind != kFurnPlayground) continue;
        const OsmPoint p{point.x, point.z};
        // A point inside a playground area belongs to that area. This holds even if the area was
        // out of reach or stayed empty, so the point does not become a second playground.
        const bool mapped = std::any_of(data.areas.begin(), data.areas.end(), [&](const OsmArea& a) {
            return a.kind == kAreaPlayground && osmInsidePolygon(a.outline, p);
        });
        if (mapped) continue;
        const std::vector<OsmPoint> square = placePassRect(p, placePassStreetDirection(p, 20), 8, 8);
        // At least 60 percent of the 8 by 8 square has to be free; otherwise the point is dropped
        // without trying another spot.
        if (osmFreeCellShare(phase.state.cells, width(), length(), square) < 0.6) continue;
        const std::int32_t things =
            osmFurnishPlayground(phase.vm, phase.grid, phase.state, square, osmPlaceSeed(p), phase.planting);
        log("playground (point)", things, p);
        if (things > 0) ++counts.playgrounds;
    }
}

// Outdoor seating shares the layout of beer gardens and differs only in the flag passed on, which
// is false for it. Points are treated as beer gardens.
void PlacePass::beerGardens() {
    for (const OsmArea& a : data.areas) {
        if ((a.kind != kAreaBeerGarden && a.kind != kAreaOutdoorSeating) || !osmPlaceInReach(a.outline, width(), length())) continue;
        const std::int32_t things = osmFurnishBeerGarden(phase.vm, phase.grid, phase.state, a.outline,
                                                         osmPlaceSeed(a.outline.front()), a.kind == kAreaBeerGarden, phase.planting);
        if (things > 0) ++counts.beerGardens;
    }
    for (const OsmFurniturePoint& point : data.furniturePoints) {
        if (point.kind != kFurnBeerGarden) continue;
        const OsmPoint p{point.x, point.z};
        const OsmPoint d = placePassStreetDirection(p, 20);
        const OsmPoint n{-d.z, d.x};
        // Tries the point itself, then 6 cells to either side across the street direction. The
        // first rectangle that takes at least one thing ends the search, so a point yields at most
        // one garden; the seed is the same for all three tries.
        for (double offset : {0.0, 6.0, -6.0}) {
            const std::vector<OsmPoint> rect = placePassRect(osmPointAlong(p, n, offset), d, 10, 8);
            if (osmFreeCellShare(phase.state.cells, width(), length(), rect) < 0.7) continue;
            if (osmFurnishBeerGarden(phase.vm, phase.grid, phase.state, rect, osmPlaceSeed(p), true, phase.planting) > 0) {
                ++counts.beerGardens;
                break;
            }
        }
    }
}

// Returns the number of things placed for one eatery. The first choice is a row of tables on open
// ground between the eatery and the street; if that ground is too shallow, a row goes on the
// sidewalk. Below, e points from the eatery to the street and t runs along the street, both of
// length one.
std::int32_t PlacePass::terrace(const OsmFurniturePoint& point) {
    const OsmPoint p{point.x, point.z};
    const std::int32_t kind = point.sub;
    const std::uint32_t h = osmPlaceSeed(p);
    const OsmStreetPoint* street = osmNearestStreet(p.x, p.z, 14);
    if (!street) return 0;
    const OsmPoint s{street->x, street->z};
    const double D = std::hypot(s.x - p.x, s.z - p.z);
    // The point lies on the street point itself, so there is no direction to divide out.
    if (D < 1e-6) return 0;
    const OsmPoint e{(s.x - p.x) / D, (s.z - p.z) / D};
    OsmPoint t{street->dirX, street->dirZ};
    const double tl = std::hypot(t.x, t.z);
    // A street direction without length is replaced by the perpendicular of e.
    t = tl < 1e-6 ? OsmPoint{-e.z, e.x} : OsmPoint{t.x / tl, t.z / tl};

    // The open ground in front of the eatery, in half cells towards the street.
    double k0 = -1, run = 0;
    // Walks from the eatery towards the street for the first open cell, because the point itself
    // may lie in a building. k0 stays -1 when there is none.
    for (std::int32_t step = 0; step * 0.5 < D; ++step)
        if (openCellAt(osmPointAlong(p, e, step * 0.5))) {
            k0 = step * 0.5;
            break;
        }
    if (k0 >= 0 && k0 < D + 2) {
        double last = k0;
        // Follows the open ground to at most 2 cells past the street point and stops at the first
        // gap. If it is open from k0 = 1.5 to 3.0, the run is 3.0 - 1.5 + 0.5 = 2, just enough for
        // the front row.
        for (double k = k0; k < D + 2 && openCellAt(osmPointAlong(p, e, k)); k += 0.5) last = k;
        run = last - k0 + 0.5;
    }

    std::int32_t things = 0;
    if (k0 >= 0 && run >= 2) {
        // Kind 4 asks for two table sets, kind 2 for two to five and the others for two to four.
        const std::uint32_t wanted = kind == 4 ? 2u : kind == 2 ? (h % 4) + 2 : (h % 3) + 2;
        // Kind 1 spaces its sets wider because umbrellas go between them.
        const double S = kind == 1 ? 3.2 : 2.4;
        const OsmPoint Q = osmPointAlong(p, e, k0 + 1);
        const std::vector<OsmPoint> tables = placePassRect(Q, t, 7 * S, 2.4);
        // The row is built around this middle set. If it is refused the terrace ends here, without
        // falling back to the sidewalk.
        if (!area(tables, "markettableset", Q, e)) return 0;
        std::uint32_t sets = 1;
        std::int32_t lowest = 0, highest = 0;
        for (std::int32_t b = 1; b <= 8 && sets < wanted; ++b) {
            // Alternates outwards from the middle: b = 1, 2, 3, 4 gives o = 1, -1, 2, -2. A
            // refused spot is passed over and the next one tried.
            const std::int32_t o = b % 2 == 1 ? (b + 1) / 2 : -b / 2;
            if (!area(tables, "markettableset", osmPointAlong(Q, t, S * o), e)) continue;
            ++sets;
            lowest = std::min(lowest, o);
            highest = std::max(highest, o);
        }
        things = static_cast<std::int32_t>(sets);
        // One umbrella halfway between neighbouring positions from end to end: with lowest = -1
        // and highest = 1 they stand at -0.5 and 0.5 times S.
        if (kind == 1)
            for (std::int32_t o = lowest; o < highest; ++o)
                things += area(tables, "marketumbrella", osmPointAlong(Q, t, S * (o + 0.5)), e) ? 1 : 0;
        // The end pieces need a longer strip than the tables. With highest = 3 and S = 2.4 the pot
        // stands 9.3 from Q, beyond the 8.4 that `tables` reaches but within the 12 of `wide`.
        const std::vector<OsmPoint> wide = placePassRect(Q, t, 10 * S, 2.4);
        const std::string first = kind == 3 ? osmFirstKnownOf(phase.grid, {"beergardensign", "flowerpot-03"})
                                            : osmFirstKnownOf(phase.grid, {(h >> 4) & 1u ? "flowerpot-01" : "flowerpot-02",
                                                                            "flowerpot-03"});
        const std::string second =
            osmFirstKnownOf(phase.grid, {(h >> 5) & 1u ? "flowerpot-01" : "flowerpot-02", "flowerpot-03"});
        things += area(wide, first, osmPointAlong(Q, t, S * (lowest - 0.5) - 0.9), e) ? 1 : 0;
        things += area(wide, second, osmPointAlong(Q, t, S * (highest + 0.5) + 0.9), e) ? 1 : 0;
        return things;
    }

    // No front worth a terrace: a row of tables on the sidewalk.
    const double w = street->halfWidth - street->carriageHalfWidth;
    // What is left beside the carriageway is too narrow for a table.
    if (w < 0.6) return 0;
    const std::uint32_t wanted = kind == 4 ? 2u : (h % 3) + 2;
    // Goes back from the street point towards the eatery, over the carriageway and 55 percent of
    // the sidewalk, but stays 0.45 short of its outer edge. For w = 2 that is 1.1 past the
    // carriageway; for w = 0.8 the second term wins with 0.35.
    const OsmPoint R = osmPointAlong(s, e, -(street->carriageHalfWidth + std::min(0.55 * w, w - 0.45)));
    // Things on the sidewalk face the eatery, whereas those of the front row face the street.
    const OsmPoint back{-e.x, -e.z};
    const auto sidewalk = [&](const char* name, OsmPoint at) {
        return osmPlaceTerraceThing(phase.vm, phase.grid, phase.state, name, at.x, at.z, back.x, back.z) >= 0;
    };
    std::uint32_t sets = 0;
    // Up to seven spots, 2.2 apart, tried in the order 0, 1, -1, 2, -2, 3, -3 until enough sets
    // stand.
    for (std::int32_t g = 0; g <= 6 && sets < wanted; ++g) {
        const std::int32_t o = g % 2 == 1 ? (g + 1) / 2 : -g / 2;
        sets += sidewalk("markettableset", osmPointAlong(R, t, 2.2 * o)) ? 1 : 0;
    }
    things = static_cast<std::int32_t>(sets);
    // A single umbrella at 1.1, halfway between the first two spots tried.
    if (sets > 0 && kind == 1) things += sidewalk("marketumbrella", osmPointAlong(R, t, 1.1)) ? 1 : 0;
    return things;
}

void PlacePass::terraces() {
    for (const OsmFurniturePoint& point : data.furniturePoints) {
        if (point.kind != kFurnTerrace) continue;
        const std::int32_t things = terrace(point);
        log("terrace", things, {point.x, point.z});
        if (things > 0) ++counts.terraces;
    }
}

// Decides which squares are markets, furnishes them and records those that received something for
// the squares step. Marketplace points outside such areas get a rectangle of their own.
void PlacePass::markets() {
    const bool debug = envVar("VESK_DEBUG_OSM") != nullptr;
    for (const OsmArea& a : data.areas) {
        if (a.kind != kAreaSquare && a.kind != kAreaMarketplace) continue;
        std::string lower = a.name;
        // Only ASCII letters are lowered; the bytes of accented letters stay as they are.
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // "march" stops before the accented letter of the French word, so it matches however that
        // letter is encoded. A square with none of these names still counts as a market if a
        // marketplace point lies inside it.
        const bool market = a.kind == kAreaMarketplace || lower.find("markt") != std::string::npos ||
                            lower.find("market") != std::string::npos || lower.find("march") != std::string::npos ||
                            std::any_of(data.furniturePoints.begin(), data.furniturePoints.end(), [&](const OsmFurniturePoint& f) {
                                return f.kind == kFurnMarketplace && osmInsidePolygon(a.outline, {f.x, f.z});
                            });
        const double cells = osmPolygonArea(a.outline);
        if (debug)
            logWrite(LogLevel::Info, formatString("osm: square %s, %.0f cells, market %d", a.name.c_str(), cells, market ? 1 : 0));
        // The negated comparison also turns down an area that is not a number. The reach check has
        // to precede the use of outline.front() below.
        if (!market || !(cells >= 40) || !osmPlaceInReach(a.outline, width(), length())) continue;
        const std::int32_t things =
            osmFurnishMarket(phase.vm, phase.grid, phase.state, a.outline, osmPlaceSeed(a.outline.front()), keepClear);
        log("market", things, osmOutlineMean(a.outline));
        if (things <= 0) continue;
        // Areas are recorded by address, and osmFurnishSquares looks them up the same way, so the
        // record's area list must not be rebuilt in between. An area where nothing was placed is
        // left out and is not treated as a furnished market there.
        osmMarketAreas().insert(&a);
        ++counts.markets;
    }
    for (const OsmFurniturePoint& point : data.furniturePoints) {
        if (point.kind != kFurnMarketplace) continue;
        const OsmPoint p{point.x, point.z};
        // A point on a square or marketplace was already used above to mark that area as a market,
        // so it gets no rectangle even if the area was too small.
        const bool onArea = std::any_of(data.areas.begin(), data.areas.end(), [&](const OsmArea& a) {
            return (a.kind == kAreaSquare || a.kind == kAreaMarketplace) && osmInsidePolygon(a.outline, p);
        });
        if (onArea) continue;
        const std::vector<OsmPoint> rect = placePassRect(p, placePassStreetDirection(p, 20), 14, 10);
        if (osmFreeCellShare(phase.state.cells, width(), length(), rect) < 0.5) continue;
        if (osmFurnishMarket(phase.vm, phase.grid, phase.state, rect, osmPlaceSeed(p), keepClear) > 0) ++counts.markets;
    }
}

} // namespace

// Entry point of the pass. Without a grid, its data or an import record it does nothing, and the
// squares, beaches and car parks are passed over too.
void osmFurnishPlaces(OsmFurnishing& phase) {
    // Cleared before the early return, so that pointers into an earlier record's areas do not
    // linger.
    osmMarketAreas().clear();
    if (!phase.grid || !phase.grid->data || !phase.state.data) return;
    PlacePass pass{phase, *phase.state.data, *phase.grid->data, {}, {}};
    // Has to be complete before markets() runs, which is the step that reads it.
    for (const OsmFurniturePoint& f : pass.data.furniturePoints)
        if (f.kind == kFurnFountain || f.kind == kFurnMemorial || f.kind == kFurnMonument || f.kind == kFurnArtwork)
            pass.keepClear.push_back({f.x, f.z});
    pass.pitches();
    pass.allotments();
    pass.playgrounds();
    pass.beerGardens();
    pass.terraces();
    pass.markets();
    pass.keepClear.clear();
    const PlacePassCounts& c = pass.counts;
    logWrite(LogLevel::Info,
             formatString("osm: places: %d markets, %d playgrounds, %d pitches, %d allotment things, %d beer gardens and "
                          "seating, %d terraces",
                          c.markets, c.playgrounds, c.pitches, c.allotmentThings, c.beerGardens, c.terraces));
    // Comes after markets(), because it reads the set of market areas filled there.
    osmFurnishSquares(phase);
    osmFurnishBeaches(phase);
    osmFurnishCarParks(phase);
}

} // namespace vesk::engine
