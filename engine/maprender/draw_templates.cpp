// Item templates resolved for drawing, and the filing of map items into the terrain cache's
// divisions with their colours.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/map/colormap.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/night/window_masks.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/materials.h"
#include "engine/scene/models/skinning.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <chrono>

namespace vesk::engine {

namespace {

using script::Value;
using Clock = std::chrono::steady_clock;

// Seconds spent making materials and night masks in the current build.
struct BuildTimes {
    // Both fields are sums in seconds, added to around each single call in registerTypes;
    // initGridItems multiplies them by 1000 for its log line.
    double materials = 0;
    double nightMasks = 0;
};

double secondsSince(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The template object of a name when it is a gsObject with a loaded model.
ObjectObj* drawableObject(GridObj* grid, const std::string& name) {
    auto it = grid->templateObjects.find(name);
    if (it == grid->templateObjects.end() || !it->second) return nullptr;
    auto* object = dynamic_cast<ObjectObj*>(it->second.get());
    return object && object->model ? object : nullptr;
}

// Types 8 and 9 fall between the two ranges and are not road-like.
bool isRoadLike(int type) { return (type >= 1 && type <= 7) || (type >= 10 && type <= 12); }

// The night mask of model material k and its kind (0 none).
void nightMaskOf(Display& display, script::VM& vm, const ObjectObj& object, int k, render::GpuMaterial& m) {
    const render::ObjectData& model = *object.model;
    const render::MeshData* mesh = &model.mesh;
    // The mask needs the mesh that material k is drawn on. If the parts of the first mesh use
    // materials 0 and 1 only, k = 2 selects the second mesh.
    if (model.hasSecondMesh) {
        bool used = false;
        for (const render::MeshPart& p : model.mesh.parts) used = used || p.material == k;
        if (!used) mesh = &model.secondMesh;
    }
    int mask = buildingWindowMask(display, vm, model.materials[static_cast<std::size_t>(k)], object.modelPath, mesh, k);
    int kind = m.nightKind;
    // The assignment sits inside the condition on purpose: once mask is nonzero the remaining
    // sources are not called, and kind changes only when this source produced the mask.
    if (mask == 0 && (mask = lampGlassMask(display, vm, model, k, object.modelPath)) != 0) kind = 2;
    if (mask == 0 && (mask = signMask(display, vm, model, k, object.modelPath)) != 0) kind = 3;
    if (mask == 0) {
        int glow = 0;
        if ((mask = propGlowMask(display, vm, model, k, object.modelPath, glow)) != 0) kind = glow;
    }
    m.windowMask = static_cast<std::uint32_t>(mask);
    if (mask != 0) m.nightKind = static_cast<std::uint8_t>(kind);
}

// Texture variation v (1..4) of a template: its material index, -1 for none.
int variationMaterialOf(Display& display, script::VM& vm, TerrainCache& cache, ObjectObj* object, int v,
                        std::uint8_t surfaceClass, bool building, int firstMaterial) {
    const Value* var = object->findVar(u"<variation" + utf8ToUtf16(std::to_string(v)) + u">");
    if (!var) return -1;
    const Value holder = vm.resolve(*var);
    if (!holder.is(script::Tag::Object) || !holder.objectPtr()) return -1;
    const Value* file = holder.objectPtr()->findVar(u"<materialFile>");
    if (!file) return -1;
    const std::string path = utf16ToUtf8(vm.toStr(vm.resolve(*file)));
    // Materials are looked up by path, so templates naming the same file use one cache entry
    // instead of loading it again.
    auto found = cache.variationMaterials.find(path);
    if (found == cache.variationMaterials.end()) {
        render::MaterialDef def;
        const render::ModelFileReader read = [&vm](const std::string& p, std::vector<std::uint8_t>& bytes) {
            return vm.vfs.read(p, bytes);
        };
        int index = -1;
        if (render::loadMaterialFile(path, read, def)) {
            render::GpuMaterial m = objectMaterial(display, vm, nullptr, def);
            m.surfaceClass = surfaceClass;
            m.building = building;
            index = static_cast<int>(cache.materials.size());
            cache.materials.push_back(std::move(m));
        } else {
            logWrite(LogLevel::Warn, formatString("texture variation %s: not found", path.c_str()));
        }
        // A failed load is stored too, as -1, so the same path is neither read nor warned about
        // again until initGridItems clears the map.
        found = cache.variationMaterials.emplace(path, index).first;
    }
    int index = found->second;
    // A sign keeps its night mask on the varied texture: a copy of the variation carries it.
    if (index >= 0 && !object->model->materials.empty() && cache.materials[firstMaterial].nightKind == 3 &&
        cache.materials[firstMaterial].windowMask != 0) {
        // Changing a copy leaves the entry filed under the path without a mask, so templates that
        // are not signs can go on using it.
        render::GpuMaterial copy = cache.materials[static_cast<std::size_t>(index)];
        copy.windowMask = cache.materials[firstMaterial].windowMask;
        copy.nightKind = 3;
        index = static_cast<int>(cache.materials.size());
        cache.materials.push_back(std::move(copy));
    }
    return index;
}

// templateSlots runs parallel to map.templateNames, and its size tells how many names are done.
// With 40 slots and 43 names, only names 40 to 42 are handled, so new names have to be appended at
// the end.
void registerTypes(Display& display, script::VM& vm, GridObj* grid, TerrainCache& cache, BuildTimes& times) {
    const GridData& map = *grid->data;
    const std::size_t first = cache.templateSlots.size();
    if (first >= map.templateNames.size()) return;

    // Night masks and textures of all new templates in one batch each.
    std::vector<std::pair<const render::ObjectData*, std::string>> models;
    // These references are held until the function ends, while upload carries plain pointers taken
    // from them.
    std::vector<script::Ref<TextureObj>> textures;
    for (std::size_t n = first; n < map.templateNames.size(); ++n)
        if (ObjectObj* object = drawableObject(grid, map.templateNames[n])) {
            models.emplace_back(object->model.get(), object->modelPath);
            for (const render::MaterialDef& def : object->model->materials)
                for (const std::string& name : def.textures)
                    if (!name.empty()) textures.push_back(getTexture(vm, utf8ToUtf16(name)));
        }
    prepareWindowMasks(display, vm, models);
    std::vector<TextureObj*> upload;
    for (const auto& t : textures)
        if (t) upload.push_back(t.get());
    if (!upload.empty()) display.uploadTextures(vm, upload);

    for (std::size_t n = first; n < map.templateNames.size(); ++n) {
        // The slot is added before anything can skip the template, so slot n always belongs to
        // name n. A template that cannot be drawn keeps -1; otherwise the value is overwritten at
        // the end of the loop.
        cache.templateSlots.push_back(-1);
        ObjectObj* object = drawableObject(grid, map.templateNames[n]);
        if (!object) continue;
        auto integer = [&](const char16_t* name, std::int32_t fallback) {
            const std::optional<Value> v = templateMember(vm, object, name);
            return v ? vm.toInt(*v) : fallback;
        };
        auto number = [&](const char16_t* name) {
            const std::optional<Value> v = templateMember(vm, object, name);
            return v ? vm.toFloat(*v) : 0.0f;
        };
        DrawTemplate t;
        t.object = object;
        // A width or length of 0 or less becomes 1, and a missing member counts as 1 too.
        t.width = std::clamp(integer(u"width", 1), 1, kMaxTemplateSide);
        t.length = std::clamp(integer(u"length", 1), 1, kMaxTemplateSide);
        t.type = integer(u"type", 0);
        t.flags = static_cast<std::uint32_t>(integer(u"flags", 0));
        t.diagonals = static_cast<std::uint32_t>(integer(u"diagonals", 0));
        t.storeMesh = integer(u"storeMesh", 0) != 0;
        t.vertexGeneration = integer(u"vertexGeneration", 0) != 0;
        t.diagonal = object->placeAngle != 0.0f;
        t.animated = isSkinnedModel(vm, object);
        t.doorOpenStart = number(u"doorOpenStart");
        t.doorOpenLen = number(u"doorOpenLen");
        // Has to follow the reading of doorOpenLen, since a nonzero front or rear offset overrides
        // that value with 0.
        if (number(u"frontOffset") != 0.0f || number(u"rearOffset") != 0.0f) t.doorOpenLen = 0.0f;
        t.stretchX = object->placeA;
        t.stretchZ = object->placeB;
        // Taken before the template's materials are added, so model material k ends up at
        // t.material + k. With 120 materials in the cache and 3 in the model, they get 120 to 122,
        // and a newly loaded variation follows at 123.
        t.material = static_cast<int>(cache.materials.size());

        const bool roadLike = isRoadLike(t.type);
        const bool paved = t.type == 16 || t.type == 17 || t.type == 18 || (t.flags & kItemPavement);
        const std::uint8_t modelClass = roadLike ? 4 : paved ? 5 : 0;
        const std::uint8_t variationClass = roadLike ? 3 : paved ? 5 : 0;
        const bool building = t.type == kTypeBuilding;
        bool keepsTexture = false;
        for (const render::MaterialDef& def : object->model->materials) keepsTexture = keepsTexture || (def.flags & 0x8000000u);

        for (std::size_t k = 0; k < object->model->materials.size(); ++k) {
            const render::MaterialDef& def = object->model->materials[k];
            Clock::time_point start = Clock::now();
            render::GpuMaterial m = objectMaterial(display, vm, object, def);
            times.materials += secondsSince(start);
            // On a road-like template where some material has the 0x8000000 flag, the flagged ones
            // get class 4 and the others 3. If none has it, all get 4.
            m.surfaceClass = roadLike && keepsTexture && !(def.flags & 0x8000000u) ? 3 : modelClass;
            m.building = building;
            if (m.shader.find("effects/rotation.shader") != std::string::npos) t.animated = true;
            // Comes after the general class assignment because the tree shader overrides it,
            // whatever the template's type.
            if (m.shader.find("shaders/trees/trees.shader") != std::string::npos) m.surfaceClass = 9;
            start = Clock::now();
            nightMaskOf(display, vm, *object, static_cast<int>(k), m);
            times.nightMasks += secondsSince(start);
            cache.materials.push_back(std::move(m));
        }
        // Runs after the model materials are complete with their night masks, which the sign case
        // depends on. Variation v is stored at index v - 1.
        for (int v = 1; v <= 4; ++v)
            t.variationMaterial[v - 1] =
                variationMaterialOf(display, vm, cache, object, v, variationClass, building, t.material);

        // Inside this block map means the member value and hides the grid data. Empty colour maps
        // are dropped here, so placeGridItems can take a remainder by the pixel count without
        // dividing by zero.
        if (const std::optional<Value> map = templateMember(vm, object, u"colorMap"); map && map->is(script::Tag::Object)) {
            auto* colors = dynamic_cast<ColormapObj*>(map->objectPtr());
            if (colors && !colors->pixels.empty()) t.colorMap = colors;
        }
        cache.templateSlots.back() = static_cast<int>(cache.templates.size());
        cache.templates.push_back(t);
    }
}

} // namespace

// Continues at cache.placedItems and files only the items after it, returning how many went into a
// division. The first pass files items and picks their own colours, the second fills in colours
// taken from linked items.
std::size_t placeGridItems(const GridData& map, TerrainCache& cache, bool mark) {
    const std::size_t count = map.items.size();
    // Colours of earlier items survive the resize; new ones start at 0, which the second pass
    // reads as no colour yet.
    cache.itemColors.resize(count, 0);
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(cache.placedItems, count));
    std::size_t filed = 0;
    for (std::size_t j = from; j < count; ++j) {
        const GridData::Item& item = map.items[j];
        const DrawTemplate* t = itemDrawTemplate(map, cache, static_cast<std::uint32_t>(j));
        // Either flag bit excludes the item, whether it is set on the template or on the item
        // itself.
        if (!t || item.removed || ((t->flags | item.flags) & 0x480000u)) continue;
        // A negative override means none, so 0 is a real type that replaces the template's.
        const int type = item.typeOverride >= 0 ? item.typeOverride : t->type;
        if (type == kTypeMarker || type == kTypeSpawnPoint || map.curveAnchors.count(static_cast<std::uint32_t>(j))) continue;
        const int division = itemDivision(map, cache, static_cast<std::uint32_t>(j));
        if (division < 0 || static_cast<std::size_t>(division) >= cache.divisionItems.size()) continue;
        cache.divisionItems[static_cast<std::size_t>(division)].push_back(static_cast<std::uint32_t>(j));
        if (mark) cache.dirtyItems.insert(division);
        ++filed;
        if (t->colorMap) {
            const std::uint32_t n = static_cast<std::uint32_t>(t->colorMap->pixels.size());
            // The colour depends only on position and height, so an item gets the same one on
            // every rebuild. For x = 10, z = 20 at base height, key is 2020 + 130 = 2150 and h
            // becomes 8731; with 256 pixels the remainder picks pixel 27. The unsigned arithmetic
            // may wrap, and the shift keeps h below 32768.
            const std::uint32_t key = static_cast<std::uint32_t>(item.z) * 101u + static_cast<std::uint32_t>(item.x) * 13u +
                                      static_cast<std::uint32_t>(item.height - map.baseHeight);
            std::uint32_t h = (key * 428026u + 224211334u) >> 17;
            if (h >= n) h %= n;
            cache.itemColors[j] = t->colorMap->pixels[h];
        }
    }
    // A separate pass, because a link may point to a later item whose own colour has to be picked
    // first. Items are visited in rising order, so a colour passes down a chain of links when each
    // one points to an earlier item.
    for (std::size_t j = from; j < count; ++j) {
        const GridData::Item& item = map.items[j];
        const DrawTemplate* t = itemDrawTemplate(map, cache, static_cast<std::uint32_t>(j));
        if (!t || cache.itemColors[j] != 0) continue;
        // Links count from 1, and 0 means no link: link 5 reads the colour at index 4.
        if (item.link >= 1 && item.link <= count && ((t->flags | item.flags) & kItemColorFromLink))
            cache.itemColors[j] = cache.itemColors[item.link - 1];
    }
    // Skipped items count as placed as well, so later calls do not look at them again.
    cache.placedItems = count;
    return filed;
}

// Full build: emptying the slots and zeroing placedItems makes registerTypes and placeGridItems
// start from the beginning. Templates are registered first because placing looks them up through
// the cache. grid and its data must be set.
void initGridItems(Display& display, script::VM& vm, GridObj* grid, TerrainCache& cache) {
    const Clock::time_point start = Clock::now();
    BuildTimes times;
    cache.templateSlots.clear();
    cache.variationMaterials.clear();
    registerTypes(display, vm, grid, cache, times);
    // Negative division counts are treated as 0, which leaves no divisions, and the range check in
    // placeGridItems then skips every item.
    cache.divisionItems.assign(static_cast<std::size_t>(std::max(cache.divisionsX, 0)) *
                                   static_cast<std::size_t>(std::max(cache.divisionsZ, 0)),
                               {});
    // Needed before placing, since the resize there sets only added entries to 0 and old colours
    // would otherwise remain.
    cache.itemColors.clear();
    cache.placedItems = 0;
    const GridData& map = *grid->data;
    const std::size_t filed = placeGridItems(map, cache, false);
    logWrite(LogLevel::Info,
             formatString("grid items: %zu of %zu placed, %zu templates, %zu materials in %.0f ms (materials %.0f ms, "
                          "night masks %.0f ms)",
                          filed, map.items.size(), cache.templates.size(), cache.materials.size(),
                          secondsSince(start) * 1000.0, times.materials * 1000.0, times.nightMasks * 1000.0));
}

std::size_t syncGridItems(Display& display, script::VM& vm, GridObj* grid, TerrainCache& cache) {
    if (!grid || !grid->data) return 0;
    const GridData& map = *grid->data;
    // New templates are registered before new items are placed, as those items may use them. Both
    // checks compare sizes only, so a change to an existing template or item does not trigger any
    // work here.
    if (cache.templateSlots.size() < map.templateNames.size()) {
        BuildTimes times;
        registerTypes(display, vm, grid, cache, times);
    }
    // Passing true marks each division that receives an item as dirty, which the full build does
    // not do.
    if (cache.placedItems < map.items.size()) return placeGridItems(map, cache, true);
    return map.items.size();
}

} // namespace vesk::engine
