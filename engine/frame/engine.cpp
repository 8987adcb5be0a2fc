#include "engine/engine.h"

#include "core/env_var.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/buildings/record.h"
#include "engine/curves/sections.h"
#include "engine/display.h"
#include "engine/gui/window_input.h"
#include "engine/map/grid_object.h"
#include "engine/runtime/host.h"
#include "engine/runtime/mods.h"
#include "engine/realmap/apply/applier.h"
#include "engine/particles/sim_particles.h"
#include "engine/registrations.h"
#include "engine/runtime/clock_object.h"
#include "engine/sim/economy_log.h"
#include "engine/sim/run/simulation.h"
#include "engine/sim/save.h"
#include "engine/sim/side_systems.h"
#include "engine/sound/sim_sounds.h"
#include "engine/sound/sounds.h"
#include "engine/tools/paint_edge_records.h"
#include "script/binding.h"
#include "script/vm.h"

#include <chrono>
#include <cstdio>

namespace vesk::engine {

using script::Value;

void installEngineHooks() {
    // The map-file sections the floors above the map keep with it.
    registerCurveSection();
    registerPaintEdgeSection();
    registerProcBuildingSection();
    sim::registerSimSections();
    // The timeline records whose payloads those floors own.
    registerCurveTimelineRecords();
    registerPaintEdgeTimelineRecord();
    registerProcBuildingTimelineRecord();
    // The grid's simulation: built with each installed map, stepped by the grid's frame.
    setGridHooks({.mapInstalled = loadSimulation, .frame = tickSimulation});
    // What the simulation drives above it: the world sounds (also in a paused frame), then the
    // particles, after the characters' field sync; the line vehicles' sounds; the world sounds'
    // natives, bound by the simulation's registration; the door test hook's screenshots.
    sim::setSideSystems({.frameSteps = {{simSoundsTick, true}, {simParticlesTick, false}},
                         .vehicleSound = simSoundVehicleEvent,
                         .soundNatives = registerSimSoundNatives,
                         .frameShot = [](const std::string& path) {
                             if (Display* d = display()) d->screenshotPath = path;
                         }});
    // The economy log at the game clock's months and years; the display's program cache after
    // the scripts chose their folders.
    setClockChangeListener(economyClockChanged);
    setUserdataChosenHook(useProgramCache);
}

void registerAllNatives(script::VM& vm) {
    registerCoreNatives(vm);
    registerObjectNatives(vm);
    registerSoundNatives(vm);
    registerUiNatives(vm);
    registerGraphNatives(vm);
    registerDisplayNatives(vm);
    registerInputNatives(vm);
    registerSceneNatives(vm);
    registerPopoutNatives(vm);
    registerSkyNatives(vm);
    registerParticleNatives(vm);
    registerTrafficMapNatives(vm);
    registerSnowplowNatives(vm);
    registerSkinningNatives(vm);
    registerShaderNatives(vm);
    registerGridNatives(vm);
    registerMinimapNatives(vm);
    registerInteractionNatives(vm);
    registerToolNatives(vm);
    registerObjectTools(vm);
    registerAddStopTool(vm);
    registerTrackTools(vm);
    registerTerrainTools(vm);
    registerTemplateTools(vm);
    registerOsmNatives(vm);
    registerStylePreviewNatives(vm);
    registerCurveTool(vm);
    registerSaveNatives(vm);
    registerTimelineNatives(vm);
    registerGridEditNatives(vm);
    registerSimNatives(vm);
    registerUserFolderNatives(vm);
    registerModNatives(vm);
    registerTerrainNatives(vm);
}

Engine::Engine(const std::filesystem::path& gameFolder, const std::filesystem::path& userFolder) {
    HostState& h = host();
    h.userFolder = userFolder;  // first: the mod loader and the natives read it

    vfs.gameRoot = gameFolder;
    if (!h.builtinDataFolder.empty()) vfs.dataRoot = h.builtinDataFolder;
    vfs.looseGameFiles = h.indexUserAddons;

    vm = std::make_unique<script::VM>(vfs);

    ModFolders folders;
    folders.userFolder = h.userFolder;
    folders.productFolder = h.dataFolder;
    folders.dataFolder = h.builtinDataFolder;
    folders.modsFolder = h.userModsFolder;
    folders.noMods = h.noMods;
    ModLoadSteps steps;
    steps.addShaderHook = render::addShaderHook;
    steps.addModLayer = [this](const std::filesystem::path& folder, const std::string& prefix,
                               const std::string& id) { vfs.addModLayer(folder, prefix, id); };
    steps.addExtensionPrefix = [this](const std::string& prefix) { vm->extendDirs.push_back(prefix); };
    loadMods(folders, steps);
    vfs.rescan();

    registerGeneratedApi(*vm);
    registerAllNatives(*vm);

    root = vm->newObject(vm->findClass("gsMain"), nullptr);
    vm->globals[u"MAIN"] = Value::object(root.get());

    vm->printSink = [this](const std::string& text) { printSink(text); };
    vm->errorSink = [this](const std::string& text) { errorSink(text); };
}

Engine::~Engine() {
    soundsShutdown();
    // The sinks point into this engine; nothing may report through them while the VM goes.
    if (vm) {
        vm->printSink = nullptr;
        vm->errorSink = nullptr;
    }
    // The display outlives the engine (it holds the window and the device), but the window object
    // it renders for belongs to this VM: a reference kept past the VM would be released into it.
    if (Display* d = display()) d->currentWindow = nullptr;
    // An unfinished import holds this VM's grid and timeline: they go with it.
    if (vm) osmAbandonApply(*vm);
    root.reset();
    vm.reset();
}

void Engine::fireMessage(const std::u16string& event, const std::string& text) {
    if (inMessageEvent_ || !root) return;
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(inMessageEvent_);
    vm->fireEvent(root.get(), event, {Value::string(utf8ToUtf16(text))});
}

void Engine::printSink(const std::string& text) {
    if (onPrint) onPrint(text);
    fireMessage(u"onInfoMsg", text);
}

void Engine::errorSink(const std::string& text) {
    if (onError) onError(text);
    fireMessage(u"onErrorMsg", text);
}

bool Engine::init(const std::u16string& scriptName) {
    script::LoadOptions options;
    options.target = root.get();
    script::LoadStatus status = script::LoadStatus::NotFound;
    const Value result = vm->load(scriptName, options, &status);
    return result.is(script::Tag::Object) && result.objectPtr() != nullptr && status == script::LoadStatus::Started &&
           root->code;
}

void Engine::frame(float dt) {
    ++frameCount;
    vfs.finishWrites(false);
    if (Display* d = display()) d->effectClock = advanceEffectClock(d->effectClock, dt);
    // The window's input of this frame reaches the scripts before their threads run.
    windowInputFrame(*this, dt);
    if (!logTimeRead_) {
        logTimeRead_ = true;
        logTime_ = envVar("VESK_LOG_TIME") != nullptr;
    }
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    vm->runThreads(dt);
    const auto t1 = Clock::now();
    vm->tickChildren(root.get(), dt);
    soundsFrame(*vm, dt);
    if (!logTime_) return;
    const auto t2 = Clock::now();
    auto ms = [](Clock::duration d) {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1e6;
    };
    const double total = ms(t2 - t0);
    if (total > 250.0) {
        char line[160];
        std::snprintf(line, sizeof line, "slow tick: %.0f ms at frame %llu (script threads %.0f ms, children %.0f ms)",
                      total, static_cast<unsigned long long>(frameCount), ms(t1 - t0), ms(t2 - t1));
        logWrite(LogLevel::Info, line);
    }
}

} // namespace vesk::engine
