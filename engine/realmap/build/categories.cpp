// The category template lists of the building list table, their cache for one building phase,
// the Europe flag and the set of templates that do not suit a European city.
#include "engine/realmap/build/categories.h"

#include "core/text.h"
#include "engine/realmap/build/placement.h"
#include "script/heap.h"
#include "script/vm.h"

#include <array>
#include <optional>
#include <utility>

namespace vesk::engine {

namespace {

// The add-on landmarks and special buildings of the installed game whose style does not suit a
// European city. The names come from the game data in use; none are known here yet.
constexpr std::array<const char*, 0> kCategoryExcludedNames{};

std::optional<std::set<std::string>>& categoryExcludedOverride() {
    static std::optional<std::set<std::string>> names;
    return names;
}

bool& categoryEuropeFlag() {
    static bool inEurope = false;
    return inEurope;
}

// The text of a script value as a byte string, or nothing for an undefined one: the scripts may
// leave holes in their tables, and a hole must not end the applier's phase.
std::optional<std::string> categoryText(script::VM& vm, const script::Value& value) {
    const script::Value v = vm.resolve(value);
    if (v.isUndefined()) return std::nullopt;
    return utf16ToUtf8(vm.toStr(v));
}

void categoryAppendArray(script::VM& vm, GridObj* grid, const script::Value& names, OsmCategoryList& out) {
    const script::Value resolved = vm.resolve(names);
    if (!resolved.is(script::Tag::Array)) return;
    // A copy: reading an element may run script (a reference's getter) that changes the array.
    const std::vector<script::Value> elements = resolved.arrayObj()->elements;
    const bool europe = osmInEurope();
    for (const script::Value& element : elements) {
        const std::optional<std::string> name = categoryText(vm, element);
        if (!name || name->find("sign") != std::string::npos) continue;
        if (europe && osmExcludedTemplates().count(*name)) continue;
        if (!osmTemplateKnown(grid, *name)) continue;
        const OsmFootprint fp = osmTemplateFootprint(vm, grid, *name);
        out.push_back({*name, fp.width, fp.length});
    }
}

} // namespace

OsmCategoryList osmCategoryTemplates(script::VM& vm, GridObj* grid, const script::Value& table, const std::string& category) {
    OsmCategoryList out;
    const script::Value resolved = vm.resolve(table);
    if (!resolved.is(script::Tag::Map)) return out;
    // The pairs are copied first, for the same reason as the elements.
    std::vector<std::pair<script::Value, script::Value>> pairs;
    for (const script::MapPair& pair : *resolved.mapObj()) pairs.emplace_back(pair.key, pair.value);
    // Every key that prints as the category counts (the number 5 and the text "5" both do).
    for (const auto& [key, names] : pairs) {
        const std::optional<std::string> text = categoryText(vm, key);
        if (text && *text == category) categoryAppendArray(vm, grid, names, out);
    }
    return out;
}

const OsmCategoryList* OsmCategoryCache::find(const std::string& category) const {
    const auto it = lists_.find(category);
    return it == lists_.end() ? nullptr : &it->second;
}

const OsmCategoryList& OsmCategoryCache::insert(const std::string& category, OsmCategoryList list) {
    return lists_.try_emplace(category, std::move(list)).first->second;
}

void OsmCategoryCache::clear() { lists_.clear(); }

OsmCategoryCache& osmCategoryCache() {
    static OsmCategoryCache cache;
    return cache;
}

const OsmCategoryList& osmCategoryList(script::VM& vm, GridObj* grid, const script::Value& table, const std::string& category) {
    OsmCategoryCache& cache = osmCategoryCache();
    if (const OsmCategoryList* found = cache.find(category)) return *found;
    return cache.insert(category, osmCategoryTemplates(vm, grid, table, category));
}

bool osmInEurope() { return categoryEuropeFlag(); }

void osmSetInEurope(bool inEurope) { categoryEuropeFlag() = inEurope; }

const std::set<std::string>& osmExcludedTemplates() {
    static const std::set<std::string> builtIn = [] {
        std::set<std::string> names;
        for (const char* name : kCategoryExcludedNames)
            names.insert(name);
        return names;
    }();
    const std::optional<std::set<std::string>>& replaced = categoryExcludedOverride();
    return replaced ? *replaced : builtIn;
}

void osmSetExcludedTemplates(std::set<std::string> names) { categoryExcludedOverride() = std::move(names); }

} // namespace vesk::engine
