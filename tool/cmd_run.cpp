// run <game folder> [frames] [user folder]: builds the engine on an installed game, runs its
// start script, steps frames at a fixed 1/60 s and prints a summary of the run.
#include "tool/commands.h"

#include "core/text.h"
#include "engine/engine.h"
#include "engine/runtime/host.h"
#include "engine/runtime/state_machine_object.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vesk::tool {

namespace {

// Starts an engine on the game folder, steps it in a loop, then reads the outcome back from the
// script root and the VM: the states of two state machines and the names scripts called that have
// no implementation. Script output and errors reach standard output through callbacks while the
// run goes on. The exit code follows the result of init, so errors reported during later frames do
// not change it.
constexpr std::size_t kListedNatives = 60;

// A null root, an unset variable, a value that is not an object and a null object all print
// "<missing>".
void printStateLine(script::Object* root, const char16_t* name) {
    std::string state = "<missing>";
    if (script::Value* v = root ? root->findVar(name) : nullptr) {
        if (v->is(script::Tag::Object) && v->objectPtr()) state = utf16ToUtf8(engine::currentStateName(v->objectPtr()));
    }
    std::printf("state machine $%s: %s\n", utf16ToUtf8(name).c_str(), state.c_str());
}

} // namespace

int cmdRun(int argc, char** argv) {
    if (argc < 3) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    // Text that is not a number becomes 0, and with 0 or less the loop is skipped: only init runs.
    const int frames = argc > 3 ? std::atoi(argv[3]) : 60;
    std::error_code ec;
    const std::filesystem::path userFolder =
        argc > 4 ? pathFromArg(argv[4]) : std::filesystem::current_path(ec) / "sandbox";
    std::filesystem::create_directories(userFolder, ec);
    if (ec || !std::filesystem::is_directory(userFolder, ec)) {
        std::fprintf(stderr, "run: cannot create the user folder %s\n", userFolder.string().c_str());
        return 1;
    }

    engine::Engine eng(pathFromArg(argv[2]), userFolder);
    // Both callbacks are set before init, so what the start script prints is shown too.
    eng.onPrint = [](const std::string& text) { std::printf("[script] %s\n", text.c_str()); };
    eng.onError = [](const std::string& text) { std::printf("[error] %s\n", text.c_str()); };

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool ok = eng.init(u"metro/scripts/init.script");
    for (int i = 0; i < frames; ++i) {
        // Checked before each step, so a quit requested during init means no frame runs.
        if (engine::host().quit) break;
        eng.frame(kFrameStep);
    }
    const auto end = Clock::now();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    std::printf("init %s; %d frames in %lld ms; %llu instructions; %zu live threads\n", ok ? "ok" : "FAILED",
                frames, ms, static_cast<unsigned long long>(eng.vm->instructionCount), eng.vm->threadCount());

    printStateLine(eng.root.get(), u"system");
    printStateLine(eng.root.get(), u"main");

    // The count goes first in each pair and is the only sort key, highest first; the stable sort
    // leaves equal counts in the order the VM's container gave them.
    std::vector<std::pair<int, std::string>> calls;
    calls.reserve(eng.vm->unimplementedCalls.size());
    for (const auto& [name, count] : eng.vm->unimplementedCalls) calls.emplace_back(count, name);
    std::stable_sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("%zu distinct unimplemented natives / unresolved names:\n", calls.size());
    // The heading gives the full total while the list is capped: 75 names print 75 in the heading
    // and 60 lines.
    for (std::size_t i = 0; i < calls.size() && i < kListedNatives; ++i) {
        std::printf("  %6d  %s\n", calls[i].first, calls[i].second.c_str());
    }
    return ok ? 0 : 1;
}

} // namespace vesk::tool
