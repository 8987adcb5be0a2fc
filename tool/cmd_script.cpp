// script <file>: runs one script file under a full engine for one second of frames, fires a few
// events on the object its "mod" variable holds and prints four of its variables.
#include "tool/commands.h"

#include "core/text.h"
#include "engine/engine.h"
#include "engine/runtime/host.h"
#include "script/vm.h"

#include <cstdio>
#include <string>

namespace vesk::tool {

namespace {

std::filesystem::path relativeScriptPath(const std::filesystem::path& file, const std::filesystem::path& base) {
    return std::filesystem::weakly_canonical(file).lexically_relative(std::filesystem::weakly_canonical(base));
}

void printScriptVar(script::Object* obj, const std::u16string& name) {
    const script::Value* v = obj->findVar(name);
    const std::string text = v ? v->toUtf8() : "<unset>";
    std::printf("  $%s = %s\n", utf16ToUtf8(name).c_str(), text.c_str());
}

} // namespace

int cmdScript(int argc, char** argv) {
    if (argc < 3) return 2;
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(pathFromArg(argv[2]), ec);
    const std::filesystem::path base = file.parent_path().parent_path();
    const std::filesystem::path userFolder = base / "build" / "sandbox";

    engine::host().indexUserAddons = true;
    engine::Engine eng(base, userFolder);
    eng.onPrint = [](const std::string& text) { std::printf("[script] %s\n", text.c_str()); };
    eng.onError = [](const std::string& text) { std::printf("[error] %s\n", text.c_str()); };

    const std::u16string vpath = pathToUtf16(relativeScriptPath(file, base));
    // A new object of the default class, kept alive by the VM, in the first thread group.
    script::LoadOptions options;
    options.keep = true;
    script::LoadStatus status = script::LoadStatus::NotFound;
    const script::Value loaded = eng.vm->load(vpath, options, &status);
    if (!loaded.is(script::Tag::Object) || !loaded.objectPtr() || status != script::LoadStatus::Started) return 1;
    script::Ref<script::Object> obj(loaded.objectPtr());

    for (int i = 0; i < 60; ++i) eng.frame(kFrameStep);

    const script::Value* mod = obj->findVar(u"mod");
    if (mod && mod->is(script::Tag::Object) && mod->objectPtr()) {
        script::Ref<script::Object> target(mod->objectPtr());
        const script::Value esc = script::Value::string(u"Esc");
        const script::Value enter = script::Value::string(u"Enter");
        eng.vm->fireEvent(target.get(), u"onAddChild", {script::Value::integer(5)});
        eng.vm->fireEvent(target.get(), u"keyDown", {}, &esc);
        eng.vm->fireEvent(target.get(), u"keyDown", {}, &enter);
    }

    std::printf("after 1 s of frames (expect ticks 10 or 11, done true, fired 1105, grouped false):\n");
    for (const char16_t* name : {u"grouped", u"ticks", u"done", u"fired"}) printScriptVar(obj.get(), name);
    return 0;
}

} // namespace vesk::tool
