// "saveToFile" of "gsGrid": writes the loaded map back by rewriting the sections of its file.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Value;

// Without an argument the path stays empty. The whole file is built in memory first, so a grid
// that savedGridFile refuses is logged and nothing is written.
void registerSaveNatives(script::VM& vm) {
    implement(vm, "gsGrid", u"saveToFile", [](script::VM& vm, script::Object* self, int argc, const Value* args) {
        const std::string path = argc > 0 ? utf16ToUtf8(vm.toStr(args[0])) : std::string();
        GridObj* grid = asGrid(self);
        Bytes bytes;
        // The null test must come first, since the grid is dereferenced for the call.
        if (!grid || !savedGridFile(vm, *grid, bytes)) {
            logWrite(LogLevel::Error, formatString("grid saveToFile %s: no loaded map", path.c_str()));
            return Value::boolean(false);
        }
        // A failed write reaches the script as false.
        return Value::boolean(vm.vfs.write(path, bytes));
    });
}

} // namespace vesk::engine
