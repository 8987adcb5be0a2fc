// Item templates of a grid ("loadGridObject", "getGridObject"), texture variations, material
// variants and the content packages that templates come from.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/map/content_package.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_native_bodies.h"
#include "engine/map/grid_object.h"
#include "engine/map/neighbours.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"
#include "script/vm.h"

#include <numbers>
#include <set>
#include <vector>

namespace vesk::engine {

using script::Value;

namespace {

// The variable's value, or undefined when absent.
Value varOf(script::VM& vm, script::Object* obj, std::u16string_view name) {
    const Value* v = obj->findVar(name);
    return v ? vm.resolve(*v) : Value();
}

// Keeps one material per grid, prefix and number: the first request stores it in a grid variable
// such as "<getYardMaterial>3", and later requests return that same object.
Value materialOf(script::VM& vm, script::Object* self, const std::u16string& prefix, const Value& n) {
    if (!asGrid(self)) return Value::null();
    Value& slot = self->var(prefix + utf8ToUtf16(std::to_string(vm.toInt(n))));
    // A slot that holds no live object, whether new or overwritten by a script, falls through and
    // gets a fresh material.
    if (slot.is(script::Tag::Object) && slot.objectPtr()) return slot;
    script::Ref<script::Object> material = vm.newObject(vm.findClass("gsMaterialVariant"), nullptr);
    slot = Value::object(material.get());
    return slot;
}

} // namespace

// Cuts a path down to its package folder: "\addons\foo\a.gs" becomes "addons/foo/a.gs" and then
// "addons/foo". The prefixes are matched case-sensitively, and a path outside the three roots
// gives an empty string.
std::string contentPackageOf(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    // A path of nothing but slashes has no first other character, so it is erased whole.
    p.erase(0, p.find_first_not_of('/') == std::string::npos ? p.size() : p.find_first_not_of('/'));
    for (std::string_view prefix : {"addons/", "metro/addons/", "userdata/addons/"}) {
        if (!p.starts_with(prefix)) continue;
        const std::size_t slash = p.find('/', prefix.size());
        // With no slash after the package name, the path already is the package and comes back
        // unchanged.
        return slash == std::string::npos ? p : p.substr(0, slash);
    }
    return {};
}

// Takes an id, a file and optionally a model path with two placement floats. The template is
// registered first, then its companion script runs, then the model loads; each step relies on the
// ones before it.
Value loadGridObject(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || argc < 2) return Value();
    // The companion script and the onLoaded handler run script code, so this reference keeps the
    // grid alive until the last use below.
    script::Ref<GridObj> holdGrid(grid);
    const std::string id = utf16ToUtf8(vm.toStr(args[0]));
    if (id.size() >= 32) logWrite(LogLevel::Warn, formatString("Object ID too long: %s", id.c_str()));
    // Only a warning: the new object replaces the old one under the id, and templateOrder receives
    // the id again.
    if (grid->templateObjects.count(id))
        logWrite(LogLevel::Warn, formatString("Warning: Dublicate object ID: %s", id.c_str()));

    script::Ref<script::Object> obj = vm.newObject(vm.findClass("gsGridObject"), nullptr);
    auto* model = dynamic_cast<ObjectObj*>(obj.get());
    const std::u16string file = vm.resolvePath(vm.toStr(args[1]), grid);
    std::u16string source = file, modelPath = file;
    if (argc >= 3) {
        modelPath = vm.resolvePath(vm.toStr(args[2]), grid);
        // When the file has no companion script of its own, the one belonging to the model path
        // runs instead.
        if (!vm.vfs.find(utf16ToUtf8(companionScriptPath(file)))) source = modelPath;
        if (model) {
            model->placeAngle = 0.7853982f;  // pi/4
            // The two floats count only as a pair; with four arguments both keep their earlier
            // values.
            if (argc >= 5) {
                model->placeA = vm.toFloat(args[3]);
                model->placeB = vm.toFloat(args[4]);
            }
        }
    }
    const std::string modelUtf8 = utf16ToUtf8(modelPath);
    putMember(vm, obj.get(), u"idName", Value::string(utf8ToUtf16(id)));
    obj->var(u"<package>") = Value::string(utf8ToUtf16(contentPackageOf(modelUtf8)));
    // Registering before the companion script runs lets that script already find the template
    // through getGridObject.
    grid->templateObjects[id] = obj;
    grid->templateOrder.push_back(id);

    runCompanionScript(vm, obj.get(), source);
    if (model) {
        model->modelPath = modelUtf8;
        model->model = loadObjectCached(vm, modelUtf8);
        markTemplateMeshLoaded(vm, obj.get());
        // The event needs a model that really loaded; the template itself stays registered when
        // loading fails.
        if (model->model) vm.fireEvent(obj.get(), u"onLoaded", {});
    }
    portCrossingTemplates(vm, grid, id);
    return Value::object(obj.get());
}

Value getGridObject(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || argc < 1) return Value::null();
    auto it = grid->templateObjects.find(utf16ToUtf8(vm.toStr(args[0])));
    if (it == grid->templateObjects.end() || !it->second) return Value::null();
    return Value::object(it->second.get());
}

Value setTextureVariation(script::VM& vm, script::Object* self, int argc, const Value* args) {
    if (!self || argc < 2) return Value();
    const int n = vm.toInt(args[0]);
    // Numbers outside 1 to 4 are ignored without a log line.
    if (n >= 1 && n <= 4) self->var(u"<variation" + utf8ToUtf16(std::to_string(n)) + u">") = vm.resolve(args[1]);
    return Value();
}

// Makes a new material on each call, unlike the yard and field materials, and ignores the first
// argument. Without a second one the material carries no file.
Value loadMaterial(script::VM& vm, script::Object* self, int argc, const Value* args) {
    script::Ref<script::Object> material = vm.newObject(vm.findClass("gsMaterialVariant"), nullptr);
    if (argc >= 2) material->var(u"<materialFile>") = Value::string(vm.resolvePath(vm.toStr(args[1]), self));
    return Value::object(material.get());
}

Value getYardMaterial(script::VM& vm, script::Object* self, int argc, const Value* args) {
    return argc < 1 ? Value::null() : materialOf(vm, self, u"<getYardMaterial>", args[0]);
}

Value getFieldMaterial(script::VM& vm, script::Object* self, int argc, const Value* args) {
    return argc < 1 ? Value::null() : materialOf(vm, self, u"<getFieldMaterial>", args[0]);
}

// Answers with an empty string for an unknown template, so scripts get a string where the lookup
// fails.
Value veskGetObjectPackage(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || argc < 1) return Value::string(u"");
    auto it = grid->templateObjects.find(utf16ToUtf8(vm.toStr(args[0])));
    if (it == grid->templateObjects.end() || !it->second) return Value::string(u"");
    const Value package = varOf(vm, it->second.get(), u"<package>");
    return package.isUndefined() ? Value::string(u"") : package;
}

// Lists each package once, in the order of the first used template that comes from it. Without a
// loaded map the array is empty.
Value veskGetUsedPackages(script::VM& vm, script::Object* self, int, const Value*) {
    Value result = Value::newArray();
    GridObj* grid = asGrid(self);
    if (!grid || !grid->data) return result;
    const GridData& map = *grid->data;
    // Template indices come from the file: one past the name list is skipped, not marked.
    std::vector<bool> used(map.templateNames.size(), false);
    // Removed and temporary items do not make their template count as used.
    for (const GridData::Item& item : map.items)
        if (!item.removed && !(item.flags & kItemTemp) && item.templateIndex < used.size()) used[item.templateIndex] = true;
    std::set<std::u16string> seen;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) continue;
        auto it = grid->templateObjects.find(map.templateNames[i]);
        if (it == grid->templateObjects.end() || !it->second) continue;
        const Value package = varOf(vm, it->second.get(), u"<package>");
        if (package.isUndefined()) continue;
        std::u16string text = vm.toStr(package);
        // The insert fails for a package already listed, so two templates from one package give
        // one entry; templates outside a package have empty text and are dropped.
        if (text.empty() || !seen.insert(text).second) continue;
        result.arrayObj()->elements.push_back(Value::string(std::move(text)));
    }
    return result;
}

} // namespace vesk::engine
