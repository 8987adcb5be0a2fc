// Binding of the user-folder natives and of "init_userdata". The host record holds the folders;
// each call builds a UserFolders from it, and what "init_userdata" chooses is written back, so the
// bodies and the rest of the engine always see the same folders.
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/host.h"
#include "engine/stdlib/native_services.h"
#include "engine/registrations.h"
#include "engine/stdlib/user_folder_natives.h"
#include "script/binding.h"
#include "script/vm.h"

#include <string>

namespace vesk::engine {

using script::Value;

namespace {

void (*&userdataChosenHook())() {
    static void (*hook)() = nullptr;
    return hook;
}

UserFolders hostFolders() {
    const HostState& h = host();
    UserFolders f;
    f.userFolder = h.userFolder;
    f.productFolder = h.dataFolder;
    f.originalsFolder = h.gameUserFolder;
    return f;
}

// A path argument as the file natives read it: undefined (after resolution) raises the VM's
// "Cannot read valueless variant!"; anything else becomes its text.
std::string pathArg(VM& vm, const Value& v) { return utf16ToUtf8(vm.toStr(v)); }

Value stringArrayValue(const std::vector<std::string>& names) {
    Value array = Value::newArray();
    for (const std::string& name : names) array.arrayObj()->elements.push_back(Value::string(utf8ToUtf16(name)));
    return array;
}

// The body of the native named `name`, for the arguments `argv[0..argc)` (argc already checked).
Value callUserFolderNative(std::u16string_view name, VM& vm, int argc, const Value* argv) {
    Vfs& vfs = vm.vfs;
    if (name == u"veskShowInExplorer") {
        const std::string path = pathArg(vm, argv[0]);
        const bool select = argc > 1 && vm.truthy(argv[1]);
        return Value::boolean(showInExplorer(vfs, path, select));
    }
    if (name == u"veskMapsRename") {
        const std::string from = pathArg(vm, argv[0]);
        const std::string to = pathArg(vm, argv[1]);
        return Value::boolean(mapsRename(vfs, from, to));
    }
    if (name == u"veskMapsRemove") return Value::boolean(mapsRemove(vfs, pathArg(vm, argv[0])));
    if (name == u"veskOriginalSaves") return stringArrayValue(originalSaves(vfs, hostFolders()));
    if (name == u"veskOriginalMaps") return stringArrayValue(originalMaps(hostFolders()));
    if (name == u"veskImportOriginal") return importOriginalValue(vfs, hostFolders(), argv[0], argv[1]);
    if (name == u"veskSaveEntries") return saveEntriesValue(vfs, argv[0]);
    return Value();
}

} // namespace

void registerUserFolderNatives(VM& vm) {
    for (const UserFolderNative& n : userFolderNatives()) {
        implementGlobal(
            vm, std::u16string(n.name),
            [n](VM& v, script::Object*, int argc, const Value* argv) {
                checkArgCount(argc, n.minArgs, n.maxArgs);
                return callUserFolderNative(n.name, v, argc, argv);
            },
            n.minArgs, n.maxArgs);
    }
}

void setUserdataChosenHook(void (*hook)()) { userdataChosenHook() = hook; }

void registerUserdataNative(VM& vm) {
    implementGlobal(
        vm, u"init_userdata",
        [](VM& v, script::Object*, int argc, const Value* argv) {
            checkArgCount(argc, 1, 1);
            UserFolders folders = hostFolders();
            // Any value names a folder by its text (a reference through its getter).
            applyUserdataRequest(v.vfs, folders, readArg(argv[0]).toString());
            HostState& h = host();
            h.dataFolder = folders.productFolder;
            h.gameUserFolder = folders.originalsFolder;
            // The display's program cache follows the product folder; the display makes the same
            // call when it opens, whichever comes first.
            if (const auto chosen = userdataChosenHook()) chosen();
            return Value();
        },
        1, 1);
}

} // namespace vesk::engine
