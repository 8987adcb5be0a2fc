#pragma once
// ToolGame with item templates of the object tools written in its start script: each template is
// one line of members, and may list the parts its "onPlace" hands back. The road and track block
// layers can be replaced by recorders for the length of a test.
#include "engine/tools/modes.h"
#include "script/binding.h"
#include "tests/engine/piece_kit.h"
#include "tests/engine/tools/game.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// One template of the start script: its id, its member assignments ("width = 4; type = 2;") and,
// when not empty, the script array literal of the parts its "onPlace" appends.
struct ScriptTemplate {
    std::string name;
    std::string members;
    std::string parts;
};

// The start-script lines that load the templates; template `name` is kept in `$<name>`.
inline std::string scriptTemplates(const std::vector<ScriptTemplate>& templates) {
    std::string out =
        "function appendParts($to, $from) { $i = 0; while ($i < #$from) { $to[#$to] = $from[$i]; $i++; } }\n";
    for (const ScriptTemplate& t : templates) {
        const std::string v = "$" + t.name;
        out += v + " = $g.loadGridObject(\"" + t.name + "\", \"/t/a.object\");\n";
        std::string members = t.members;
        for (std::size_t at = 0; at < members.size();) {
            const std::size_t end = members.find(';', at);
            std::string one = members.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? members.size() : end + 1;
            while (!one.empty() && one.front() == ' ') one.erase(0, 1);
            if (!one.empty()) out += v + "." + one + ";\n";
        }
        if (!t.parts.empty())
            out += "event " + v + ".onPlace :: ($parts, $x, $y, $z, $r) { appendParts($parts, array[" + t.parts + "]); };\n";
    }
    return out;
}

// The piece kit as templates of the start script, to stand beside the object templates.
inline std::vector<ScriptTemplate> pieceKitTemplates() {
    std::vector<ScriptTemplate> out;
    for (const PieceKitRow& row : pieceKit()) {
        std::string members;
        for (const PieceField& f : row.fields)
            members += std::string(f.name.begin(), f.name.end()) + " = " +
                       (f.value.is(script::Tag::Int) ? std::to_string(f.value.asInt()) : std::to_string(f.value.asFloat())) + "; ";
        out.push_back({row.name, members, ""});
    }
    return out;
}

// What one call of a block layer was given, with the map view's tool members at that moment.
struct LaidBlock {
    bool road = false;
    int x = 0, z = 0;
    std::uint32_t connections = 0;
    int kind = 0, height = 0;
    int toolMode = 0, toolType = 0;
    bool operator==(const LaidBlock&) const = default;
};

// Installs recording block layers and empties both again when it goes.
struct RecordedBlockLayers {
    std::vector<LaidBlock> laid;
    RecordedBlockLayers() {
        for (bool road : {true, false}) {
            engine::BlockLayer layer = [this, road](script::VM& vm, engine::ControlObj* control, engine::GridObj*, int x, int z,
                                                    std::uint32_t connections, bool a, bool b, int kind, int height) {
                EXPECT_TRUE(a && b);
                script::Object* view = control;
                laid.push_back({road, x, z, connections, kind, height,
                                vm.toInt(engine::storedMember(vm, view, u"toolMode")),
                                vm.toInt(engine::storedMember(vm, view, u"toolType"))});
            };
            (road ? engine::toolBlocks().roadBlocks : engine::toolBlocks().trackBlocks) = std::move(layer);
        }
    }
    ~RecordedBlockLayers() { engine::toolBlocks() = {}; }
    RecordedBlockLayers(const RecordedBlockLayers&) = delete;
    RecordedBlockLayers& operator=(const RecordedBlockLayers&) = delete;
};

// A ToolGame whose start script also loads `templates` and runs `extra`.
struct ObjectToolGame : ToolGame {
    explicit ObjectToolGame(const std::vector<ScriptTemplate>& templates, const std::string& extra = "")
        : ToolGame(scriptTemplates(templates) + extra) {}
    // Calls a function of the start script.
    script::Value run(const char16_t* function, std::vector<script::Value> args = {}) {
        const script::Value f = vm().getMember(script::Value::object(engine->root.get()), function);
        EXPECT_TRUE(f.is(script::Tag::Function)) << "no script function";
        return vm().call(f, std::move(args));
    }
    void setViewInt(const char16_t* member, int value) {
        vm().setMember(script::Value::object(view()), member, script::Value::integer(value));
    }
    int viewInt(const char16_t* member) { return vm().toInt(vm().resolve(vm().getMember(script::Value::object(view()), member))); }
};

} // namespace vesk::test
