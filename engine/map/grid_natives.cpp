// The grid natives: the "gsGrid" object and its map loading, creation and resize, the size
// fields, the default bodies of the citizen queries (the citizen simulation binds its own), and
// the bindings of the template, colour-map and area natives, in their fixed order.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_native_bodies.h"
#include "engine/map/grid_object.h"
#include "engine/map/neighbours.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <unordered_map>

namespace vesk::engine {

using script::Value;

namespace {

// Reads into a fresh map and touches the grid only in the final install, so a load that fails
// leaves the previous map in place and returns false.
Value loadFromFile(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || argc < 1) return Value::boolean(false);
    const std::string path = utf16ToUtf8(vm.resolvePath(vm.toStr(args[0]), self));
    auto map = std::make_shared<GridData>();
    Bytes bytes;
    std::string error;
    // The return value of the parser is not looked at: from here on an empty `error` is what
    // stands for success, for reading and parsing alike.
    if (!vm.vfs.read(path, bytes)) error = "not found";
    else parseGridFile(bytes, *map, &error);
    if (!error.empty()) {
        logWrite(LogLevel::Warn, formatString("grid %s: %s", path.c_str(), error.c_str()));
        return Value::boolean(false);
    }
    prepareTerrainCells(*map);
    // The two test settings alter the parsed map only; the file bytes handed to install stay as
    // they were read.
    if (const char* hill = envVar("VESK_TEST_HILL")) applyTestHill(*map, hill);
    if (const char* paint = envVar("VESK_TEST_PAINT_AREA")) applyTestPaint(*map, paint);
    // Counted for the log line alone: template names without a loaded template object do not stop
    // the load.
    const std::size_t unknown = static_cast<std::size_t>(std::count_if(
        map->templateNames.begin(), map->templateNames.end(),
        [&](const std::string& name) { return !grid->templateObjects.count(name); }));
    logWrite(LogLevel::Info, formatString("grid %s: %dx%d cells, %zu items of %zu types (%zu without a template)",
                                          path.c_str(), map->width, map->height, map->items.size(),
                                          map->templateNames.size(), unknown));
    // Gives up both the map and the file bytes, so anything that reads them, like the log line
    // above, has to come before.
    grid->install(vm, std::move(map), std::move(bytes));
    return Value::boolean(true);
}

// Returns an empty value on every path, so a script cannot tell a refused size from an accepted
// one; refusals are only logged. Negative sides become 0, and the shift is 4 when not given and at
// least 1.
Value setSize(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || argc < 2) return Value();
    const int width = std::max(vm.toInt(args[0]), 0);
    const int height = std::max(vm.toInt(args[1]), 0);
    const int shift = argc > 2 ? std::max(vm.toInt(args[2]), 1) : 4;
    if (width > kMaxNewGridSide || height > kMaxNewGridSide) {
        logWrite(LogLevel::Error, formatString("grid setSize %dx%d: %s", width, height, "bad map size"));
        return Value();
    }
    // Asking for the size and shift the grid already has keeps the map with all its contents; it
    // is not a way to empty it.
    if (grid->data && grid->data->width == width && grid->data->height == height && grid->data->divisionShift == shift)
        return Value();
    // The empty map is made as file bytes and read back, so that the grid gets a map and a
    // matching file together. savedGridFile needs that file and fails without it.
    Bytes file = emptyGridFile(width, height, shift);
    auto map = std::make_shared<GridData>();
    std::string error;
    if (!parseGridFile(file, *map, &error)) {
        logWrite(LogLevel::Error, formatString("grid setSize %dx%d: %s", width, height, error.c_str()));
        return Value();
    }
    logWrite(LogLevel::Info, formatString("grid: new empty map %dx%d cells", width, height));
    grid->install(vm, std::move(map), std::move(file));
    return Value();
}

bool inside(const GridData& map, long x, long z) { return x >= 0 && x < map.width && z >= 0 && z < map.height; }

// The map O resized to W x H with its contents moved by (ox, oz) cells, into N (read from the
// empty file of that size, so N has cell size 3.0 and base height 512).
void moveContents(const GridData& o, GridData& n, int ox, int oz) {
    // Terrain keeps its map height, as the items keep theirs, so the two stay in step whatever
    // the old base height was.
    for (int r = 0; r < o.height; ++r)
        for (int c = 0; c < o.width; ++c) {
            // Cells moved past the new edge are dropped, and new cells that nothing lands on keep
            // the flat values of the empty file. Growing from 100 to 120 columns with ox 10 fills
            // columns 10 to 109.
            if (!inside(n, long{c} + ox, long{r} + oz)) continue;
            const std::size_t from = static_cast<std::size_t>(r) * o.width + c;
            const std::size_t to = static_cast<std::size_t>(r + oz) * n.width + (c + ox);
            if (from < o.heights.size()) n.heights[to] = o.heights[from];
            if (from < o.cellFlags.size()) n.cellFlags[to] = o.cellFlags[from];
        }
    // The table is copied whole, unused names included, so the templateIndex of each copied item
    // stays valid.
    n.templateNames = o.templateNames;

    // Maps old item indices to new links. If the middle one of three items is dropped this becomes
    // 1, 0, 2, so a link of 3 turns into 2 and a link of 2 into 0. Links are rewritten in a second
    // pass because an item may link to one that comes after it.
    std::vector<std::uint32_t> newIndex(o.items.size(), 0);  // 1-based; 0 = not kept
    for (std::size_t i = 0; i < o.items.size(); ++i) {
        const GridData::Item& old = o.items[i];
        if (old.removed || (old.flags & kItemTemp)) continue;
        const long x = long{old.x} + ox, z = long{old.z} + oz;
        // Only the origin cell decides: an item whose footprint reaches over the new edge is kept.
        if (!inside(n, x, z)) continue;
        GridData::Item item = old;
        item.x = static_cast<std::int16_t>(x);
        item.z = static_cast<std::int16_t>(z);
        // Keeps the distance to the base height: an item at 520 over an old base of 500 goes to
        // 532 over the new base of 512.
        item.height = static_cast<std::int16_t>(n.baseHeight + (old.height - o.baseHeight));
        n.items.push_back(item);
        // Pushed along with the item even when the old name is missing, so that both vectors keep
        // the same indices.
        n.itemNames.push_back(i < o.itemNames.size() ? o.itemNames[i] : std::string());
        newIndex[i] = static_cast<std::uint32_t>(n.items.size());
    }
    for (GridData::Item& item : n.items)
        item.link = item.link >= 1 && item.link <= newIndex.size() ? newIndex[item.link - 1] : 0;

    // Curves keep their height for the same reason as the terrain.
    const float dx = (static_cast<float>(ox) - static_cast<float>(n.width - o.width) * 0.5f) * o.cellSize;
    // Curves and buildings are measured from the middle of the map, which itself moves by half the
    // growth. From 100 to 120 rows with cells of size 3, an oz of 10 gives a dz of 0 and an oz of
    // 0 gives -30.
    const float dz = (static_cast<float>(oz) - static_cast<float>(n.height - o.height) * 0.5f) * o.cellSize;
    for (GridData::CurveRoad curve : o.curves) {
        for (auto* p : {&curve.startPoint, &curve.endPoint}) {
            (*p)[0] += dx;
            (*p)[2] += dz;
        }
        // Unlike items and cells, curves are not tested against the new edges; all of them are
        // carried over.
        n.curves.push_back(std::move(curve));
    }
    // Procedural buildings move with the curves, their heights kept likewise.
    for (GridData::ProcBuilding building : o.procBuildings) {
        for (auto& [x, z] : building.corners) {
            x += dx;
            z += dz;
        }
        // Passages hold coordinates of their own, apart from the corners, and have to move by the
        // same amount to stay in their building.
        for (GridData::ProcBuilding::Passage& p : building.passages) {
            p.x0 += dx;
            p.x1 += dx;
            p.z0 += dz;
            p.z1 += dz;
        }
        n.procBuildings.push_back(std::move(building));
    }
    for (const auto& [key, edge] : o.paintEdges) {
        // A key holds z in the upper and x in the lower 16 bits: 0x00050003 is x 3, z 5, and an
        // offset of (10, 0) makes it 0x0005000D. The bounds test comes before packing, so a
        // negative coordinate cannot spill into the other half.
        const long x = long{key & 0xFFFF} + ox, z = long{key >> 16} + oz;
        if (inside(n, x, z)) n.paintEdges[static_cast<std::uint32_t>(z << 16 | x)] = edge;
    }
    // The items were renumbered.
    refreshCurveAnchors(n);
}

// Builds the resized map beside the old one and swaps it in at the end. Sides are clamped to 16 to
// kMaxNewGridSide instead of being refused as in setSize, and the offset may be negative, which
// cuts cells off at the low edges.
Value veskResize(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || !grid->data || argc < 4) return Value::boolean(false);
    // A reference into the map the grid still holds, to be used only until install replaces that
    // map; the log line therefore comes first.
    const GridData& old = *grid->data;
    const int width = std::clamp(vm.toInt(args[0]), 16, kMaxNewGridSide);
    const int height = std::clamp(vm.toInt(args[1]), 16, kMaxNewGridSide);
    const int ox = vm.toInt(args[2]), oz = vm.toInt(args[3]);
    Bytes file = emptyGridFile(width, height, old.divisionShift);
    auto map = std::make_shared<GridData>();
    if (!parseGridFile(file, *map)) return Value::boolean(false);
    moveContents(old, *map, ox, oz);
    logWrite(LogLevel::Info, formatString("grid: resized %dx%d -> %dx%d, offset %d,%d, %zu items", old.width,
                                          old.height, width, height, ox, oz, map->items.size()));
    grid->install(vm, std::move(map), std::move(file));
    return Value::boolean(true);
}

// Replaces the getter of a field the class already has and does nothing when it is missing. The
// value is read from the current map at each access, so it follows a load or resize, and is 0
// without a map.
void sizeField(script::ClassInfo* cls, const char16_t* name, bool width) {
    auto it = cls->fields.find(std::u16string_view(name));
    if (it == cls->fields.end()) return;
    it->second.get = [width](script::VM&, script::Object* self) {
        const GridObj* grid = asGrid(self);
        if (!grid || !grid->data) return Value::integer(0);
        return Value::integer(width ? grid->data->width : grid->data->height);
    };
}

} // namespace

// Without the class "gsGrid" nothing at all is bound, not even the global functions.
void registerGridNatives(script::VM& vm) {
    script::ClassInfo* cls = vm.findClass("gsGrid");
    if (!cls) return;
    addMethod(cls, u"veskGetObjectPackage", 1, 1);
    implement(vm, "gsGrid", u"veskGetObjectPackage", veskGetObjectPackage);
    addMethod(cls, u"veskGetUsedPackages", 0, 0);
    implement(vm, "gsGrid", u"veskGetUsedPackages", veskGetUsedPackages);
    // Makes the script class create GridObj instances, the type in which these natives find the
    // map and the template objects.
    cls->factory = [](const script::ClassInfo* c) -> script::Ref<script::Object> {
        return script::Ref<GridObj>(new GridObj(c));
    };
    implement(vm, "gsGrid", u"loadGridObject", loadGridObject);
    implement(vm, "gsGridObject", u"setTextureVariation", setTextureVariation);
    implementGlobal(vm, u"loadMaterial", loadMaterial);
    const script::ClassInfo* colormapClass = vm.findClass("gsColorMap");
    // Falls back to another class for the objects "colormap" creates; with neither class present
    // the function stays unbound. The "get" below is bound for "gsColorMap" alone.
    if (!colormapClass) colormapClass = vm.findClass("gsObjectVariant");
    if (colormapClass)
        implementGlobal(vm, u"colormap", [colormapClass](script::VM& v, script::Object* self, int argc, const Value* args) {
            return newColormap(v, colormapClass, self, argc > 0 ? args[0] : Value());
        });
    if (vm.findClass("gsColorMap")) implement(vm, "gsColorMap", u"get", colormapGet);
    implement(vm, "gsGrid", u"getGridObject", getGridObject);
    implement(vm, "gsGrid", u"getYardMaterial", getYardMaterial);
    implement(vm, "gsGrid", u"getFieldMaterial", getFieldMaterial);
    // The grid keeps these settings as its own variables, where the map drawing and the
    // simulation read them.
    addVariableField(cls, u"timeSpeed", FieldType::Float, Value::number(1.0f));
    addVariableField(cls, u"effectConditions", FieldType::Int);
    sizeField(cls, u"width", true);
    // The script's "length" is the map's height, its number of rows along z.
    sizeField(cls, u"length", false);
    implement(vm, "gsGrid", u"getAreaY", getAreaY);
    for (const char16_t* name : {u"getHomeCount", u"getWorkplaceCount", u"getWalkCount", u"getDriveCount",
                                 u"getTravelCount", u"getCanTravelCount", u"getPriceTooHighCount", u"getUnemployment"})
        implement(vm, "gsGridCitizens", name, [](script::VM&, script::Object*, int, const Value*) { return Value::integer(0); });
    for (const char16_t* name : {u"findCitizen", u"getRandomCitizen"})
        implement(vm, "gsGridCitizens", name, [](script::VM&, script::Object*, int, const Value*) { return Value::null(); });
    implement(vm, "gsGrid", u"getAreaType", getAreaType);
    implement(vm, "gsGrid", u"loadFromFile", loadFromFile);
    addMethod(cls, u"veskResize", 4, 4);
    implement(vm, "gsGrid", u"veskResize", veskResize);
    // Accepts the call and ignores its arguments.
    implement(vm, "gsGrid", u"addCamera", [](script::VM&, script::Object*, int, const Value*) { return Value(); });
    implement(vm, "gsGrid", u"setSize", setSize);
}

} // namespace vesk::engine
