#pragma once
// A VM on a fixture game folder, with its print and error sinks collected, for tests that load
// real script files. Script sources are written as loose files or as entries of one archive.
#include "core/text.h"
#include "core/vfs.h"
#include "script/vm.h"
#include "tests/support/game_folder.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

struct ScriptWorld {
    GameFolder folder;
    GsArchive archive;  // mounted at the root of the virtual file system
    Vfs vfs;
    std::unique_ptr<script::VM> vm;
    std::vector<std::string> printed;
    std::vector<std::string> errors;

    ScriptWorld() { archive.mountPath(""); }

    // Scans the folder (with the archive, when it has entries) and builds the VM on it, with
    // the events "onKeyDown" and "onDestroy" (plain) and "onState" (keyed) on script objects.
    script::VM& start() {
        if (!archive.entries.empty()) folder.archive("data.gs", archive);
        vfs.gameRoot = folder.root();
        vfs.looseGameFiles = true;
        vfs.scanAll();
        vm = std::make_unique<script::VM>(vfs);
        vm->printSink = [this](const std::string& s) { printed.push_back(s); };
        vm->errorSink = [this](const std::string& s) { errors.push_back(s); };
        declareEvent(u"onKeyDown", 1, false);
        declareEvent(u"onState", 2, true);
        declareEvent(u"onDestroy", 3, false);
        declareEvent(u"onErrorMsg", 4, false);
        return *vm;
    }
    void declareEvent(const std::u16string& name, int number, bool keyed) {
        vm->scriptClass->events[name] = script::EventInfo{name, number, keyed};
    }
    script::Object* load(const std::u16string& name, script::LoadStatus* status = nullptr,
                         const script::LoadOptions& options = {}) {
        return vm->load(name, options, status).objectPtr();
    }
    std::string takePrinted() {
        std::string s;
        for (const std::string& l : printed) s += l + "\n";
        printed.clear();
        return s;
    }
};

} // namespace vesk::test
