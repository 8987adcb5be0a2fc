#pragma once
// The real-world map natives on a VM with the generated API and the GUI natives, called by name
// as a script calls them, and a display on the recording device for the view's uploads. The
// module's state is process-wide: each test positions the view and area it needs.
#include "core/text.h"
#include "engine/runtime/host.h"
#include "engine/realmap/area_selection.h"
#include "engine/realmap/import_thread.h"
#include "engine/realmap/state.h"
#include "engine/realmap/services.h"
#include "engine/registrations.h"
#include "script/heap.h"
#include "script/vm.h"
#include "tests/engine/display_world.h"
#include "tests/support/bytes_text.h"
#include "tests/support/map_tiles.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

struct OsmWorld {
    DisplayWorld world;
    script::VM& vm;
    TempDir cache;

    // Tiles asked for go to a loopback port where nothing listens, and the cache is empty.
    OsmWorld() : vm(world.vm) {
        engine::registerOsmNatives(vm);
        engine::OsmServices s;
        s.street = s.aerial = s.elevation = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort());
        engine::setOsmServices(s);
        engine::host().dataFolder = cache.path();
    }
    ~OsmWorld() { engine::host().dataFolder.clear(); }

    // Gives the view its size in pixels, drawn where no other test asks for tiles.
    void sizeView(int width, int height) {
        call(u"veskOsmLayer", {script::Value::integer(0)});
        call(u"veskOsmGoto", {-60.0, -150.0, 19.0});
        script::Ref<engine::TextureObj> t = world.looseTexture(u"osm-size");
        call(u"veskOsmView", {script::Value::object(t.get()), script::Value::integer(width), script::Value::integer(height)});
    }

    script::Value call(const char16_t* name, std::vector<script::Value> args = {}) {
        return vm.call(vm.globals.at(name), args);
    }
    script::Value call(const char16_t* name, std::initializer_list<double> numbers) {
        std::vector<script::Value> args;
        for (double n : numbers) args.push_back(script::Value::number(static_cast<float>(n)));
        return call(name, args);
    }
    // The elements of an array result as doubles (ints and floats).
    std::vector<double> numbers(const script::Value& v) {
        std::vector<double> out;
        if (!v.is(script::Tag::Array)) return out;
        for (const script::Value& e : v.arrayObj()->elements) out.push_back(vm.toFloat(e));
        return out;
    }
};

// Points the tile services at a loopback server and the tile cache at a fresh folder.
struct TileSetup {
    TileServer server;
    TempDir data;
    TileSetup() {
        engine::OsmServices s;
        s.street = s.aerial = s.elevation = server.base();
        s.connectTimeoutMs = 5'000;
        s.totalTimeoutMs = 30'000;
        engine::setOsmServices(s);
        engine::host().dataFolder = data.path();
    }
    ~TileSetup() { engine::host().dataFolder.clear(); }
};

// What veskOsmImportStatus returns.
struct ImportStatus {
    engine::OsmImportState state = engine::OsmImportState{-1};  // -1: no status array
    int step = -1;
    double progress = -1;
    std::string message;
};

inline ImportStatus importStatus(OsmWorld& w) {
    const script::Value v = w.call(u"veskOsmImportStatus");
    ImportStatus out;
    if (!v.is(script::Tag::Array) || v.arrayObj()->elements.size() != 4) return out;
    const auto& e = v.arrayObj()->elements;
    out.state = static_cast<engine::OsmImportState>(w.vm.toInt(e[0]));
    out.step = w.vm.toInt(e[1]);
    out.progress = w.vm.toFloat(e[2]);
    out.message = utf16ToUtf8(w.vm.toStr(e[3]));
    return out;
}

// Clears the area and gives it its start size again, for the tests of the view that follow.
inline void forgetArea() {
    engine::osmClearArea();
    engine::osmAreaSize(256, 256, 1.0);
}

// Places the area (its size in cells at scale 1) and starts an import as a script does.
inline bool startImport(OsmWorld& w, double lat, double lon, int width, int length, int flags, double scale = 1.0) {
    w.call(u"veskOsmPlaceArea", {lat, lon});
    w.call(u"veskOsmAreaSize", {static_cast<double>(width), static_cast<double>(length), scale});
    return w.vm.truthy(w.call(u"veskOsmImportStart", {script::Value::integer(width), script::Value::integer(length),
                                                      script::Value::integer(flags)}));
}

// The import's frame as the thread computes it from the placed area.
inline engine::OsmAreaFrame placedAreaFrame(int width, int length) {
    const engine::OsmState& s = engine::osmState();
    const double cell = 3.0 * s.areaScale / engine::mercatorMetresPerUnit(engine::mercatorLat(s.areaY));
    return engine::osmAreaFrame(s.areaX, s.areaY, cell, width, length);
}

// The published record of a finished import (null unless it is ready).
inline std::shared_ptr<engine::ImportData> importedRecord() {
    engine::OsmState& s = engine::osmState();
    std::lock_guard<std::mutex> hold(s.importMutex);
    return s.importState == engine::OsmImportState::Ready ? s.importResult : nullptr;
}

// Polls `done` every 20 ms for up to `seconds`.
inline bool waitFor(const std::function<bool()>& done, double seconds = 20.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Waits until the import is no longer running and returns its status.
inline ImportStatus finishedImport(OsmWorld& w, double seconds = 60.0) {
    waitFor([&] { return importStatus(w).state != engine::OsmImportState::Importing; }, seconds);
    return importStatus(w);
}

} // namespace vesk::test
