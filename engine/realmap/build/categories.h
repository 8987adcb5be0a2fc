#pragma once
// The game's building templates by category, as the import may place them: the category's names
// from the scripts' building list table, without names holding "sign", without the templates
// excluded from European cities while the imported area lies in Europe, and without names the
// grid's catalogue does not know; each with its footprint. The cache keeps a category's list for
// the rest of the applier's building phase. Main thread only; process-wide state, no locks.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
class Value;
}

namespace vesk::engine {

class GridObj;

// One placeable template: its name as the table gives it, cells along x and z when unrotated
// (each at least 1).
struct OsmCategoryTemplate {
    std::string name;
    std::int32_t width = 1;
    std::int32_t length = 1;
};
using OsmCategoryList = std::vector<OsmCategoryTemplate>;

// The templates of `category` in the building list table (a script map from category name to an
// array of template names), in array order with duplicates kept. Every key that prints as the
// category adds its array. A table that is not a map, a value that is not an array, and
// undefined keys and elements contribute nothing; nothing raises. Changes nothing.
OsmCategoryList osmCategoryTemplates(script::VM& vm, GridObj* grid, const script::Value& table, const std::string& category);

// Category lists by exact name (bytewise order). An entry may hold an empty list: the category
// has nothing placeable in this run and is not built again. Lists stay where they are until
// clear(), so a reference returned here is good until then.
class OsmCategoryCache {
public:
    // The stored list, or null.
    const OsmCategoryList* find(const std::string& category) const;
    // The entry now stored under `category`; an earlier entry wins and `list` is dropped.
    const OsmCategoryList& insert(const std::string& category, OsmCategoryList list);
    // Empties the cache; the applier does this when its building phase begins.
    void clear();
    std::size_t size() const { return lists_.size(); }

private:
    std::map<std::string, OsmCategoryList> lists_;
};
OsmCategoryCache& osmCategoryCache();

// A category's list through the cache: found, or built with osmCategoryTemplates and stored
// (empty or not). Good until the cache is cleared.
const OsmCategoryList& osmCategoryList(script::VM& vm, GridObj* grid, const script::Value& table, const std::string& category);

// Whether the area being applied lies in Europe, which drops the excluded templates. Process-wide,
// false at start; the applier sets it in phase 0 of every run.
bool osmInEurope();
void osmSetInEurope(bool inEurope);

// The templates dropped in Europe, matched by whole name. Built once per process on first use.
const std::set<std::string>& osmExcludedTemplates();
// Test hook: replaces the excluded set with `names` for the rest of the process.
void osmSetExcludedTemplates(std::set<std::string> names);

} // namespace vesk::engine
