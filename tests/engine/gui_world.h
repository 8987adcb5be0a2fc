#pragma once
// A VM over an in-memory file system with the generated script API and the GUI natives bound:
// enough for the texture registry and the fonts. Files are added and replaced by virtual path.
#include "core/vfs.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

struct GuiWorld {
    Vfs vfs;
    std::unique_ptr<script::VM> vm;

    explicit GuiWorld(bool bindGui = true) : vm(std::make_unique<script::VM>(vfs)) {
        engine::registerGeneratedApi(*vm);
        if (bindGui) engine::registerUiNatives(*vm);
    }
    void put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        Vfs::FileRecord r;
        r.kind = Vfs::Kind::memory;
        r.bytes = std::make_shared<const Bytes>(bytes);
        vfs.index[path] = std::move(r);
    }
    void remove(const std::string& path) { vfs.index.erase(path); }
};

} // namespace vesk::test
