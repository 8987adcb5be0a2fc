#pragma once
// The engine: the one object a command builds to run the game's scripts. It owns the virtual file
// system, the script VM and the root script object ("gsMain", the script global "MAIN"), binds
// every native in a fixed order, runs the start script and steps one frame at a time.
#include "core/vfs.h"
#include "script/value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

// Installs every process-wide table and hook that the lower floors of the engine take from the
// floors above them: the map-file section rows of the curves, paint edges, procedural buildings
// and the simulation, the timeline records of the curves, paint edges and procedural buildings,
// the grid's hooks (its simulation's load and frame), the simulation's side systems (world
// sounds, particles, the line vehicles' sounds, the door test hook's screenshots), the game
// clock's listener (the economy log) and the hook that points the display's program cache at the
// folders "init_userdata" chose. Without them a map file is read and written with the map's own
// sections only, a timeline replays none of those records, a grid has no simulation, and a
// simulation frame has no side steps. Making an engine installs nothing: every program
// calls this once at its start (the tool's main, each test program's main) before it reads or
// writes a map or makes an engine. Calling it again installs the same rows and hooks; main thread.
void installEngineHooks();

class Engine {
public:
    // Mounts the game folder (and the host's built-in data folder), creates the VM, loads the
    // mods, rescans, declares the script API, binds the natives and creates the root object.
    Engine(const std::filesystem::path& gameFolder, const std::filesystem::path& userFolder);
    // Shuts sound down, then releases the root object, the VM and the file system in that order.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Loads and runs the start script (a virtual path) as the root object. True only when the
    // root object now holds compiled code; a missing, unparsable or unlinkable script is false
    // (the reasons went through the error sink).
    bool init(const std::u16string& scriptName);
    // One frame of `dt` seconds: finish mounted packages, advance the effect clock, run the
    // script threads, tick the root's children and the sounds.
    void frame(float dt);

    // Called first by the print and error sinks with each text (UTF-8); optional.
    std::function<void(const std::string&)> onPrint;
    std::function<void(const std::string&)> onError;
    Vfs vfs;
    std::unique_ptr<script::VM> vm;
    script::Ref<script::Object> root;
    std::uint64_t frameCount = 0;

private:
    // Each sink calls its callback, then fires "onInfoMsg" / "onErrorMsg" on the root. A text
    // reported while such an event is being fired (a handler that prints or fails) still reaches
    // the callback but fires no event, so the handlers cannot re-enter without bound.
    void printSink(const std::string& text);
    void errorSink(const std::string& text);
    void fireMessage(const std::u16string& event, const std::string& text);

    bool inMessageEvent_ = false;
    bool logTimeRead_ = false;
    bool logTime_ = false;
};

} // namespace vesk::engine
