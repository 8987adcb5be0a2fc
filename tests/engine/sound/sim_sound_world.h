#pragma once
// A running map with sounds for the simulation's sound tests: an engine whose host is not headless,
// on the fake output, whose start script switches sounds on and makes a listener and a 64 x 64
// grid. Sounds are "gsSound" objects loaded from synthetic WAV files and set on the templates as a
// script sets them; movers run on a straight track of ten lanes along +x from the origin.
#include "engine/runtime/host.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/movers.h"
#include "engine/sim/state.h"
#include "engine/sim/run/simulation.h"
#include "engine/sound/audio_state.h"
#include "engine/sound/sim_sounds.h"
#include "engine/sound/layer.h"
#include "engine/sound/sounds.h"
#include "platform/audio_fake.h"
#include "tests/engine/item_game.h"
#include "tests/engine/lane_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/wav_builder.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// Mono 16-bit DC at half scale, 48 kHz, `seconds` long.
inline std::string dcWav(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    const std::vector<uint8_t> bytes = buildWav(WavPcm16{1, 48000, std::vector<int16_t>(frames, 16384), {}});
    return std::string(bytes.begin(), bytes.end());
}

// The fake output and a host that is not headless, from before the engine is made until after it
// is gone; the sound layer's process-wide state is put back afterwards.
// With `fakeOutput` false the system's own output (SDL) serves instead.
struct FakeAudioHost {
    std::shared_ptr<platform::FakeAudio> fake;
    explicit FakeAudioHost(bool fakeOutput = true) {
        if (fakeOutput) fake = std::make_shared<platform::FakeAudio>(platform::FakeAudioSetup{});
        platform::setFakeAudio(fake);
        engine::host().headless = false;
    }
    ~FakeAudioHost() {
        engine::soundsShutdown();
        engine::host().headless = true;
        platform::setFakeAudio(nullptr);
        engine::SoundLayer& s = engine::soundLayer();
        s.debug = false;
        s.listenerValid = false;
        s.listenerPosition = {};
    }
};

inline std::vector<std::pair<std::string, std::string>> simSoundFiles(std::vector<std::pair<std::string, std::string>> more = {}) {
    more.emplace_back("metro/s/engine.wav", dcWav(1.0));
    more.emplace_back("metro/s/other.wav", dcWav(1.0));
    more.emplace_back("metro/s/short.wav", dcWav(0.25));
    more.emplace_back("metro/s/hook.wav", dcWav(2.0));
    return more;
}

struct SimSoundWorld : FakeAudioHost, ItemGame {
    engine::SimState& s;
    std::vector<int> track;  // the ten lanes along +x, 6 long each

    explicit SimSoundWorld(const std::string& more = "", bool fakeOutput = true)
        : FakeAudioHost(fakeOutput),
          ItemGame("enable_sounds();\n$l = new_listener(this);\n$g = new_grid(this);\n$g.setSize(64, 64);\n" + more,
                   simSoundFiles()),
          s(*engine::sim::simOf(grid())) {
        engine::soundLayer().debug = true;
        s.graph = emptyGraph(64, 64);
        s.nodeRt.clear();
        for (int k = 0; k < 10; ++k) track.push_back(lane({6.0f * static_cast<float>(k), 0, 0}, {6.0f * static_cast<float>(k + 1), 0, 0}));
    }
    int lane(render::Vec3 p0, render::Vec3 p1, std::uint32_t flags = engine::kLaneRoad) {
        const int n = addLane(s.graph, straightLane(p0, p1, flags));
        s.nodeRt.resize(s.graph.nodes.size());
        return n;
    }
    // A loaded sound object of the start script's root, as "new_sound" and "load" make it.
    script::Value sound(const char16_t* file, float maxDistance = 100) {
        const script::Value made = vm().call(*vm().findGlobal(u"new_sound"), {script::Value::object(engine->root.get())});
        call(made.objectPtr(), u"load", {script::Value::string(file)});
        vm().setMember(made, u"maxDistance", script::Value::number(maxDistance));
        return made;
    }
    // A vehicle or character template whose members hold the given sounds; its unit model.
    int model(const std::string& name, std::vector<std::pair<const char16_t*, script::Value>> sounds, int type = 0,
              float offsets = 0) {
        const script::Value t = tpl(name, {.type = type});
        vm().setMember(t, u"frontOffset", script::Value::number(offsets));
        vm().setMember(t, u"rearOffset", script::Value::number(offsets));
        for (const auto& [member, value] : sounds) vm().setMember(t, member, value);
        return engine::sim::modelFor(vm(), grid(), s, name);
    }
    // A mover of one unit on lanes `first` .. `first + count - 1` of the track, its rear end `pos`
    // along them.
    int place(int modelIndex, float pos, float speed, int first = 0, int count = 10) {
        const int m = engine::sim::newMover(s);
        engine::sim::Mover& mover = s.movers[static_cast<std::size_t>(m)];
        mover.state = engine::sim::MoverState::Active;
        mover.units = {engine::sim::Unit{modelIndex}};
        mover.track.nodes.clear();
        mover.track.starts.clear();
        for (int k = 0; k < count; ++k) {
            mover.track.nodes.push_back(track[static_cast<std::size_t>(first + k)]);
            mover.track.starts.push_back(6.0f * static_cast<float>(k));
        }
        mover.pos = pos;
        mover.speed = speed;
        return m;
    }
    engine::sim::Mover& mover(int m) { return s.movers[static_cast<std::size_t>(m)]; }
    // Moves the listener as a script does and lets the sound frame place it.
    void listenAt(render::Vec3 at) {
        vm().setMember(script::Value::object(var(u"l")), u"position", script::Value::vector(at.x, at.y, at.z));
        engine::soundsFrame(vm(), 0);
    }
    std::string tick(float dt = 1.0f / 60) {
        return logOf([&] { engine::simSoundsTick(vm(), grid(), s, dt); });
    }
    engine::SimSounds& sounds() { return *s.sounds; }
    engine::MoverSoundSlot& slot(int m) { return sounds().moverSlots[static_cast<std::size_t>(m)]; }
    void set(script::Object* obj, const char16_t* member, const script::Value& v) { vm().setMember(script::Value::object(obj), member, v); }
};

} // namespace vesk::test
