// The harvest of square and yard templates from the game's city maps: cell classes from the
// maps' items, breadth-first regions of open cells walled in by buildings, and the props on them.
#include "engine/realmap/build/harvest.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/map/grid.h"
#include "engine/map/grid_file.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"
#include "script/heap.h"
#include "script/script_error.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <numbers>
#include <optional>

namespace vesk::engine {

namespace {

// The game's city maps, read in this order.
constexpr std::array<const char*, 4> kHarvestMaps{"metro/maps/berlin.grid", "metro/maps/amsterdam.grid",
                                                  "metro/maps/helsinki.grid", "metro/maps/vienna.grid"};

// The order matters: harvestClassify keeps the highest value that falls on a cell, and fillable
// accepts cells up to kHarvestProp, so a prop leaves its cell open while a building or any other
// item closes it.
enum : std::uint8_t { kHarvestEmpty = 0, kHarvestProp = 1, kHarvestBuilding = 2, kHarvestOther = 3 };

struct HarvestProp {
    std::string name;
    OsmPoint centre;
    OsmPoint facing;
};

// One pass of the region search: squares or yards.
struct HarvestPass {
    // Written into HarvestMap::marks for visited cells. It has to be nonzero, because marks start
    // at 0, and different in each pass, so that cells visited for squares can be visited again for
    // yards.
    std::uint8_t mark;
    // Largest region that is kept. A region of exactly this many cells still counts; one more cell
    // drops it.
    std::size_t cap;
    std::size_t minCells;
    std::size_t minThings;
    bool needsPaint;
    bool yards;
};
// Squares need painted ground, 25 to 2500 cells and at least 4 things. Yards may have any dry
// ground, but need 15 to 1200 cells, at least 3 things and enough building walls around them.
constexpr HarvestPass kSquarePass{1, 2500, 25, 4, true, false};
constexpr HarvestPass kYardPass{2, 1200, 15, 3, false, true};

OsmPoint harvestFacing(std::uint8_t rotation) {
    static constexpr std::array<OsmPoint, 4> facings{{{0, 1}, {1, 0}, {0, -1}, {-1, 0}}};
    // The mask keeps the index within the four entries for any rotation value, so 5 reads the same
    // facing as 1.
    return facings[rotation & 3];
}

// The elements of a script array as text; undefined elements are left out.
std::vector<std::string> harvestNames(script::VM& vm, const script::Value& value) {
    std::vector<std::string> out;
    const script::Value v = vm.resolve(value);
    if (!v.is(script::Tag::Array)) return out;
    // The loop runs over a copy, so it stays valid even if the array's own storage changes during
    // the VM calls.
    const std::vector<script::Value> elements = v.arrayObj()->elements;
    for (const script::Value& e : elements) {
        const script::Value r = vm.resolve(e);
        if (!r.isUndefined()) out.push_back(utf16ToUtf8(vm.toStr(r)));
    }
    return out;
}

// The script variable `name` (without its '$') of a script object, read as the scripts read it;
// undefined when the value is no script object or has no such variable, which are values of the
// wrong kind and not errors of the scripts.
script::Value harvestScriptVariable(script::VM& vm, const script::Value& value, const char16_t* name) {
    const script::Value v = vm.resolve(value);
    if (!v.is(script::Tag::Object) || !v.objectPtr() || !script::isScriptObject(vm, v.objectPtr())) return {};
    // The variable is looked up before getMember is called, so that a missing one ends here as
    // undefined.
    if (!v.objectPtr()->findVar(name)) return {};
    return vm.getMember(v, std::u16string(u"$") + name);
}

// The level's prop lists; an exception out of the scripts' values is reported and ends the step.
// A MAIN without "$level", or a level without "$props", is a value of the wrong kind: no list.
void harvestLevelProps(script::VM& vm, std::set<std::string>& props) {
    try {
        script::Value* main = vm.findGlobal(u"MAIN");
        if (!main) return;
        const script::Value level = harvestScriptVariable(vm, *main, u"level");
        const script::Value list = vm.resolve(harvestScriptVariable(vm, level, u"props"));
        if (!list.is(script::Tag::Map)) return;
        std::vector<std::pair<script::Value, script::Value>> pairs;
        // The pairs are copied out first for the same reason as the arrays: the VM calls below
        // must not depend on the map's iterators.
        for (const script::MapPair& pair : *list.mapObj()) pairs.emplace_back(pair.key, pair.value);
        for (const auto& [key, names] : pairs) {
            const std::string k = utf16ToUtf8(vm.toStr(vm.resolve(key)));
            if (k != "residential" && k != "market" && k != "road" && k != "park" && k != "city") continue;
            const script::Value array = vm.resolve(names);
            if (!array.is(script::Tag::Array)) continue;
            const std::vector<script::Value> elements = array.arrayObj()->elements;
            for (const script::Value& e : elements) {
                const std::string name = utf16ToUtf8(vm.toStr(e));
                // The road list is used for its lighting alone: a name such as "streetlight"
                // passes, while "roadsign" is skipped.
                if (k == "road" && name.find("light") == std::string::npos && name.find("lamp") == std::string::npos) continue;
                props.insert(name);
            }
        }
    } catch (const std::exception& e) {
        // Names inserted before the exception stay in the set, and the harvest goes on with them.
        logWrite(LogLevel::Warn, formatString("osm: templates: no prop lists (%s)", e.what()));
    }
}

// One source map's cells and props.
struct HarvestMap {
    // A reference, so the grid data must outlive this object.
    const GridData& map;
    std::vector<std::uint8_t> cls;
    std::vector<std::uint8_t> marks;
    std::vector<HarvestProp> props;
    // Indices into props, keyed by the cell that holds the prop's centre. The search for a
    // region's things goes through this table instead of scanning all props.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> propsAt;

    std::size_t at(std::int32_t x, std::int32_t z) const {
        // Row by row: with a width of 100, cell (3, 2) is index 203. There is no range check, so
        // callers must pass a cell on the map.
        return static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
    }
    bool fillable(std::int32_t x, std::int32_t z, const HarvestPass& pass) const {
        // The outermost ring of cells is never open. Each cell of a region therefore has four
        // neighbours on the map, and the search can use at() on open neighbours without further
        // checks.
        if (x <= 0 || z <= 0 || x >= map.width - 1 || z >= map.height - 1) return false;
        const std::size_t i = at(x, z);
        if (cls[i] > kHarvestProp) return false;
        // A cell beyond the end of the flags counts as dry and unpainted, so it can belong to a
        // yard but not to a square.
        const std::uint16_t flags = i < map.cellFlags.size() ? map.cellFlags[i] : 0;
        if (flags & kCellWater) return false;
        return !pass.needsPaint || (flags & kCellBuiltUp);
    }
};

void harvestClassify(script::VM& vm, GridObj* grid, HarvestMap& hm, const std::set<std::string>& props,
                     const std::set<std::string>& buildings) {
    const GridData& map = hm.map;
    for (const GridData::Item& item : map.items) {
        // Items with a nonzero link, or with a template index outside the name table, neither
        // close cells nor count as props.
        if (item.link != 0 || item.templateIndex >= map.templateNames.size()) continue;
        const std::string& name = map.templateNames[item.templateIndex];
        const bool known = osmTemplateKnown(grid, name);
        OsmFootprint fp;
        if (known) fp = osmTemplateFootprint(vm, grid, name);
        // An odd quarter turn swaps the sides: a template 3 wide and 5 long covers 5 by 3 cells at
        // rotation 1.
        const bool odd = (item.rotation & 1) != 0;
        const std::int32_t ex = odd ? fp.length : fp.width, ez = odd ? fp.width : fp.length;
        // The prop set is asked first, so a name that is in both sets counts as a prop and leaves
        // its cells open.
        const std::uint8_t c = props.count(name) ? kHarvestProp : buildings.count(name) ? kHarvestBuilding : kHarvestOther;
        // The covered cells clipped to the map first: a template's size comes from the scripts.
        const auto x0 = std::max<std::int64_t>(item.x, 0), z0 = std::max<std::int64_t>(item.z, 0);
        // The sum is made in 64 bits so that a large position plus a large size cannot overflow.
        // An item at x = -2 with an extent of 5 covers columns 0 to 2.
        const auto x1 = std::min<std::int64_t>(static_cast<std::int64_t>(item.x) + ex, map.width);
        const auto z1 = std::min<std::int64_t>(static_cast<std::int64_t>(item.z) + ez, map.height);
        for (std::int64_t z = z0; z < z1; ++z)
            for (std::int64_t x = x0; x < x1; ++x) {
                std::uint8_t& cell = hm.cls[hm.at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(z))];
                // Raising the class and never lowering it makes the result independent of the
                // order of the items: a lamp on a building's cell does not reopen it.
                if (cell < c) cell = c;
            }
        // The centre comes from the unclipped footprint: x = 10 with an extent of 3 gives 11.5.
        // Props without a known template have no footprint to centre on and are left out.
        if (known && c == kHarvestProp)
            hm.props.push_back({name, {item.x + ex / 2.0, item.z + ez / 2.0}, harvestFacing(item.rotation)});
    }
    // Built after the item loop, when the indices are final. Several props may share a cell, so
    // each key holds a list; a centre at (11.5, 4.0) goes to cell (11, 4).
    for (std::size_t p = 0; p < hm.props.size(); ++p)
        hm.propsAt[{static_cast<std::int32_t>(std::floor(hm.props[p].centre.x)),
                    static_cast<std::int32_t>(std::floor(hm.props[p].centre.z))}]
            .push_back(p);
}

// The template of a region that was kept, or nothing when it holds too few things.
std::optional<OsmAreaTemplate> harvestTemplate(const HarvestMap& hm, const std::vector<std::pair<std::int32_t, std::int32_t>>& queue,
                                               const HarvestPass& pass, const std::string& source) {
    OsmAreaTemplate t;
    t.sourceMap = source;
    std::vector<OsmPoint> centres;
    for (const auto& [x, z] : queue) {
        t.cells.insert({x, z});
        const std::size_t i = hm.at(x, z);
        const std::uint16_t flags = i < hm.map.cellFlags.size() ? hm.map.cellFlags[i] : 0;
        // The low three bits of the flags plus one give 1 to 8, so flags ending in 5 are stored as
        // 6. Cells without paint get no entry.
        if (pass.yards && (flags & kCellBuiltUp)) t.paved[{x, z}] = static_cast<std::uint8_t>(1 + (flags & 7));
        centres.push_back({x + 0.5, z + 0.5});
        t.centroid.x += x + 0.5;
        t.centroid.z += z + 0.5;
    }
    // The queue must not be empty here; harvestPass ensures this by dropping regions below
    // minCells first.
    t.centroid.x /= static_cast<double>(queue.size());
    t.centroid.z /= static_cast<double>(queue.size());
    double angle = 0, along = 0, across = 0, cx = 0, cz = 0;
    // The rectangle's angle belongs to its "along" side. When the other side is longer, a quarter
    // turn is added so that the angle follows the long side.
    if (osmMinAreaRect(centres, angle, along, across, cx, cz)) t.angle = across > along ? angle + std::numbers::pi / 2 : angle;
    std::set<std::string> names;
    for (const auto& cell : queue) {
        // A prop belongs to the region when its centre cell does, even if part of its footprint
        // lies outside.
        const auto found = hm.propsAt.find(cell);
        if (found == hm.propsAt.end()) continue;
        for (const std::size_t p : found->second) {
            const HarvestProp& prop = hm.props[p];
            t.things.push_back({prop.name, {prop.centre.x - t.centroid.x, prop.centre.z - t.centroid.z}, prop.facing});
            names.insert(prop.name);
        }
    }
    // Besides the minimum number of things, two different names are needed: four copies of one
    // lamp make no template.
    if (t.things.size() < pass.minThings || names.size() < 2) return std::nullopt;
    return t;
}

// The regions of one pass, appended to `out`; returns how many were taken.
std::int32_t harvestPass(HarvestMap& hm, const HarvestPass& pass, const std::string& source, std::vector<OsmAreaTemplate>& out) {
    const GridData& map = hm.map;
    static constexpr std::array<std::array<std::int32_t, 2>, 4> steps{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
    std::int32_t taken = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> queue;
    for (std::int32_t z = 1; z <= map.height - 2; ++z)
        for (std::int32_t x = 1; x <= map.width - 2; ++x) {
            if (!hm.fillable(x, z, pass) || hm.marks[hm.at(x, z)] == pass.mark) continue;
            queue.assign(1, {x, z});
            // Cells are marked when they are queued and not when they are visited, so a cell
            // reached from two sides enters the queue once.
            hm.marks[hm.at(x, z)] = pass.mark;
            bool tooBig = false;
            std::int64_t walls = 0, buildingWalls = 0;
            // The queue holds at most `cap` cells: O(cap) work per region.
            for (std::size_t q = 0; q < queue.size(); ++q) {
                // Copied out of the queue, because push_back below may move its storage.
                const auto [cx, cz] = queue[q];
                for (const auto& [dx, dz] : steps) {
                    const std::int32_t nx = cx + dx, nz = cz + dz;
                    if (!hm.fillable(nx, nz, pass)) {
                        // Counts cell sides, not cells: a closed cell that touches the region on
                        // two sides adds two.
                        ++walls;
                        if (nx >= 0 && nz >= 0 && nx < map.width && nz < map.height && hm.cls[hm.at(nx, nz)] == kHarvestBuilding)
                            ++buildingWalls;
                        continue;
                    }
                    std::uint8_t& mark = hm.marks[hm.at(nx, nz)];
                    if (mark == pass.mark) continue;
                    mark = pass.mark;
                    // At the cap the search stops taking cells but finishes the queue, and the
                    // region is dropped afterwards.
                    if (queue.size() >= pass.cap)
                        tooBig = true;
                    else
                        queue.push_back({nx, nz});
                }
            }
            if (tooBig || queue.size() < pass.minCells) continue;
            // At least 45 percent of the sides must be building, in whole numbers: of 20 wall
            // sides, 9 are enough (900 >= 900) and 8 are not.
            if (pass.yards && !(100 * buildingWalls >= 45 * walls)) continue;
            if (std::optional<OsmAreaTemplate> t = harvestTemplate(hm, queue, pass, source)) {
                out.push_back(std::move(*t));
                ++taken;
            }
        }
    return taken;
}

} // namespace

OsmAreaTemplateStore& osmAreaTemplates() {
    static OsmAreaTemplateStore store;
    return store;
}

void osmHarvestMapTemplates(script::VM& vm, GridObj* grid, const script::Value& buildingLists, const script::Value& treeList) {
    OsmAreaTemplateStore& store = osmAreaTemplates();
    if (store.harvested) return;
    // Set before the work starts, so a harvest that reads no map, or is cut short by an exception,
    // is not repeated by the next call.
    store.harvested = true;
    const auto start = std::chrono::steady_clock::now();

    std::set<std::string> props, buildings;
    harvestLevelProps(vm, props);
    for (const std::string& name : harvestNames(vm, treeList))
        if (name.rfind("tree", 0) == 0 || name.rfind("bush", 0) == 0 || name == "street-tree" || name == "cherry-tree")
            props.insert(name);
    const script::Value table = vm.resolve(buildingLists);
    if (table.is(script::Tag::Map)) {
        std::vector<script::Value> values;
        for (const script::MapPair& pair : *table.mapObj()) values.push_back(pair.value);
        for (const script::Value& v : values)
            for (const std::string& name : harvestNames(vm, v)) buildings.insert(name);
    }

    for (const char* path : kHarvestMaps) {
        Bytes bytes;
        // A map that cannot be read or parsed is skipped without a log line, and the others are
        // still harvested.
        if (!vm.vfs.read(path, bytes)) continue;
        GridData map;
        if (!parseGridFile(bytes, map)) continue;
        const std::string source = std::string(path).substr(std::string(path).rfind('/') + 1);
        // Classes and marks start at 0 for each map, which means empty and unvisited.
        HarvestMap hm{map, std::vector<std::uint8_t>(map.cells(), 0), std::vector<std::uint8_t>(map.cells(), 0), {}, {}};
        harvestClassify(vm, grid, hm, props, buildings);
        std::int32_t squares = 0, yards = 0;
        // A smaller map is nothing but border ring, which fillable rejects.
        if (map.width >= 3 && map.height >= 3) {
            squares = harvestPass(hm, kSquarePass, source, store.squares);
            yards = harvestPass(hm, kYardPass, source, store.yards);
        }
        logWrite(LogLevel::Info, formatString("osm: templates from %s: %d squares, %d yards", source.c_str(), squares, yards));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logWrite(LogLevel::Info, formatString("osm: %zu square and %zu yard templates from the game's maps in %.1f s",
                                          store.squares.size(), store.yards.size(), seconds));
}

} // namespace vesk::engine
