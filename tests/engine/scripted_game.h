#pragma once
// A fixture game for the map's natives: a start script, files at their virtual paths, an engine
// on them, what reached its print and error sinks, and its log.
#include "core/log.h"
#include "core/text.h"
#include "engine/engine.h"
#include "engine/map/grid_object.h"
#include "script/vm.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// The start-script line that chooses `user` as the scripts' writable folder.
inline std::string userdataLine(const TempDir& user) { return "init_userdata(\"" + pathToUtf8(user.path()) + "\");\n"; }

// A game whose start script first chooses the user folder and then runs `init` (as
// "metro/scripts/init.script"), with files at their virtual paths (in the archive named by the
// first folder, or below the user folder for "userdata/"), an engine on it, its sinks and its log.
struct ScriptedGame {
    GameFolder game;
    TempDir user;
    TempDir logDir;
    std::unique_ptr<engine::Engine> engine;
    std::vector<std::string> printed;
    std::vector<std::string> errors;

    explicit ScriptedGame(const std::string& init, const std::vector<std::pair<std::string, std::string>>& files = {}) {
        std::map<std::string, GsArchive> archives;
        archives["metro"].stored("scripts/init.script", userdataLine(user) + init);
        for (const auto& [path, content] : files) {
            const std::size_t slash = path.find('/');
            if (path.starts_with("userdata/")) user.write(path.substr(slash + 1), content);
            else archives[path.substr(0, slash)].stored(path.substr(slash + 1), content);
        }
        for (const auto& [name, archive] : archives) game.archive(name + ".gs", archive);
        logSetFile(pathToUtf8(logDir / "log.txt"));
        engine = std::make_unique<engine::Engine>(game.root(), user.path());
        engine->onPrint = [this](const std::string& t) { printed.push_back(t); };
        engine->onError = [this](const std::string& t) { errors.push_back(t); };
        engine->init(u"metro/scripts/init.script");
    }
    ~ScriptedGame() {
        engine.reset();
        logSetFile("");
    }
    std::string log() const { return readFile(logDir / "log.txt"); }
    script::VM& vm() { return *engine->vm; }
    script::Object* var(const char16_t* name) {
        script::Value* v = engine->root->findVar(name);
        return v && v->is(script::Tag::Object) ? v->objectPtr() : nullptr;
    }
    engine::GridObj* grid() { return engine::asGrid(var(u"g")); }
    script::Value call(script::Object* obj, const char16_t* method, std::vector<script::Value> args) {
        return vm().call(vm().getMember(script::Value::object(obj), method), args);
    }
    script::Value call(const char16_t* method, std::vector<script::Value> args) {
        return call(grid(), method, std::move(args));
    }
    std::u16string text(script::Object* obj, const char16_t* name) {
        script::Value* v = obj->findVar(name);
        return v ? vm().toStr(*v) : u"<none>";
    }
};

} // namespace vesk::test
