// The sound natives as the scripts call them: switching sounds on and off, the master volume,
// loading, the fields of "gsSound" and "gsMusic". First on the fake output, then heard for real:
// an engine whose host is not headless, on SDL's dummy driver at 48 kHz, stepped frame by frame,
// its output captured to a WAV file that libsndfile and sox read back.
#include "engine/runtime/host.h"
#include "engine/sound/audio_state.h"
#include "engine/sound/layer.h"
#include "engine/sound/sounds.h"
#include "platform/audio_fake.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_builder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vesk::engine {
namespace {

using script::Object;
using script::Ref;
using script::Value;

// One second of mono DC at half scale, 16-bit at 48 kHz.
std::string toneWav() {
    const std::vector<uint8_t> bytes = test::buildWav(test::WavPcm16{1, 48000, std::vector<int16_t>(48000, 16384), {}});
    return std::string(bytes.begin(), bytes.end());
}

// A host that is not headless, on the fake output; sounds start off.
class SoundNatives : public testing::Test {
protected:
    void SetUp() override {
        fake = std::make_shared<platform::FakeAudio>(platform::FakeAudioSetup{});
        platform::setFakeAudio(fake);
        host().headless = false;
        soundLayer().debug = true;
    }
    void TearDown() override {
        soundsShutdown();
        host().headless = true;
        platform::setFakeAudio(nullptr);
        SoundLayer& s = soundLayer();
        s.debug = false;
        s.masterVolume = 1.0f;
        s.listenerValid = false;
        s.listenerPosition = {};
        audio::setMasterVolume(1.0f);
    }
    script::VM& vm() { return game.vm(); }
    Value global(const char16_t* name, std::vector<Value> args = {}) { return vm().call(vm().globals.at(name), args); }
    Ref<Object> make(const char* cls) { return vm().newObject(vm().findClass(cls), nullptr); }
    Value call(Object* o, const char16_t* method, std::vector<Value> args = {}) { return game.call(o, method, args); }
    void set(Object* o, const char16_t* field, const Value& v) { vm().setMember(Value::object(o), field, v); }

    test::ScriptedGame game{"", {{"metro/sounds/tone.wav", toneWav()}, {"metro/music/Theme.wav", toneWav()}}};
    std::shared_ptr<platform::FakeAudio> fake;
};

// A second "enable_sounds" does nothing; "disable_sounds" closes the output, and opening it again
// applies the master volume last set while sounds were on, not one asked for while they were off.
TEST_F(SoundNatives, EnableDisableAndTheMasterVolume) {
    std::string log = test::logOf([&] { global(u"enable_sounds", {Value::string(u"Fake speakers"), Value::string(u"Quad")}); });
    EXPECT_TRUE(test::has(log, "initializing audio (device \"Fake speakers\", speakers \"Quad\")...")) << log;
    ASSERT_TRUE(soundsEnabled());
    EXPECT_EQ(fake->lastRequest.positions.size(), 4u);
    log = test::logOf([&] { global(u"enable_sounds"); });
    EXPECT_FALSE(test::has(log, "initializing audio")) << log;
    EXPECT_EQ(fake->opens, 1);

    log = test::logOf([&] { global(u"set_audio_volume", {Value::number(0.5f)}); });
    EXPECT_TRUE(test::has(log, "audio: master volume 0.50")) << log;
    EXPECT_EQ(audio::audioState().masterVolume, 0.5f);

    global(u"disable_sounds");
    EXPECT_FALSE(soundsEnabled());
    EXPECT_EQ(fake->closes, 1);
    log = test::logOf([&] { global(u"set_audio_volume", {Value::number(0.2f)}); });
    EXPECT_FALSE(test::has(log, "master volume")) << log;
    EXPECT_EQ(soundLayer().masterVolume, 0.5f);
    global(u"disable_sounds"); // off already: nothing
    EXPECT_EQ(fake->closes, 1);

    audio::setMasterVolume(1.0f); // as another user of the output would leave it
    log = test::logOf([&] { global(u"enable_sounds"); });
    EXPECT_TRUE(test::has(log, "initializing audio (device \"Default\", speakers \"Default\")...")) << log;
    ASSERT_TRUE(soundsEnabled());
    EXPECT_EQ(fake->opens, 2);
    EXPECT_EQ(audio::audioState().masterVolume, 0.5f);

    EXPECT_THROW(global(u"set_audio_volume", {Value()}), std::exception); // no value to take
    EXPECT_EQ(soundLayer().masterVolume, 0.5f);
}

// A sound loaded while sounds are off keeps its path but no clip: it stays silent after
// "enable_sounds" until it is loaded again.
TEST_F(SoundNatives, ALoadWhileOffStaysSilentUntilReloaded) {
    Ref<Object> sound = make("gsSound");
    std::string log = test::logOf([&] { call(sound.get(), u"load", {Value::string(u"metro/sounds/tone.wav")}); });
    EXPECT_EQ(log, "");
    auto& s = static_cast<SoundObj&>(*sound);
    EXPECT_EQ(s.path, u"metro/sounds/tone.wav");
    EXPECT_FALSE(s.clip);

    global(u"enable_sounds");
    ASSERT_TRUE(soundsEnabled());
    call(sound.get(), u"play", {Value::boolean(true)});
    EXPECT_EQ(s.voice, 0);
    EXPECT_FALSE(s.playing);
    EXPECT_TRUE(audio::audioState().voices.empty());

    log = test::logOf([&] { call(sound.get(), u"load", {Value::string(u"metro/sounds/tone.wav")}); });
    EXPECT_TRUE(test::has(log, "audio: load metro/sounds/tone.wav [3D]\n")) << log;
    call(sound.get(), u"play", {Value::boolean(true)});
    EXPECT_NE(s.voice, 0);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(vm().getMember(Value::object(sound.get()), u"length").toFloat(), 1.0f);
}

// "volume" set on a playing sound reaches the voice in the next block (ramped over it); set on a
// stopped sound it only changes the next start. "currentPos" follows the voice.
TEST_F(SoundNatives, FieldsReachTheRunningVoice) {
    global(u"enable_sounds");
    Ref<Object> sound = make("gsSound");
    call(sound.get(), u"load", {Value::string(u"metro/sounds/tone.wav"), Value::boolean(false)});
    call(sound.get(), u"play", {Value::boolean(true)});
    auto& s = static_cast<SoundObj&>(*sound);
    ASSERT_NE(s.voice, 0);
    constexpr float kFull = 0.5f * 0.70710677f; // a 2D mono voice on two speakers
    std::vector<float> block = fake->pull(480);
    EXPECT_NEAR(block.front(), kFull, 1e-6f);
    EXPECT_NEAR(block.back(), kFull, 1e-6f);
    EXPECT_NEAR(vm().getMember(Value::object(sound.get()), u"currentPos").toFloat(), 0.01f, 1e-6f);

    set(sound.get(), u"volume", Value::number(0.5f));
    EXPECT_EQ(audio::audioState().voices.at(s.voice)->volume, 0.5f);
    block = fake->pull(480);
    EXPECT_GT(block.front(), kFull / 2 + 1e-4f);
    EXPECT_NEAR(block.back(), kFull / 2, 1e-5f);
    block = fake->pull(480);
    EXPECT_NEAR(block.front(), kFull / 2, 1e-5f);

    call(sound.get(), u"stop");
    EXPECT_EQ(vm().getMember(Value::object(sound.get()), u"currentPos").toFloat(), 0.0f);
    for (const char16_t* readOnly : {u"currentPos", u"length"})
        EXPECT_THROW(set(sound.get(), readOnly, Value::number(3.0f)), std::exception);
    EXPECT_EQ(s.length, 1.0f);
    set(sound.get(), u"pitch", Value::number(2.0f));
    EXPECT_EQ(s.voice, 0);
    call(sound.get(), u"play");
    EXPECT_EQ(audio::audioState().voices.at(s.voice)->pitch, 2.0f);
    EXPECT_EQ(audio::audioState().voices.at(s.voice)->volume, 0.5f);
}

// Where a sound is, as the scripts place it: its own "position" field plus the "position" of each
// "gs3DElement" ancestor up to the first with a "globalPos"; a one-shot sound placed beyond its
// range is not started, a relative one is measured from the listener.
TEST_F(SoundNatives, PositionsFromTheScriptsFields) {
    global(u"enable_sounds");
    ASSERT_EQ(game.vm().findClass("gs3DElement"), soundLayer().elementClass);
    Ref<Object> top = make("gsLight"), middle = make("gsLight"), plain = make("gsModule");
    top->addChild(Ref<Object>(middle.get()));
    middle->addChild(Ref<Object>(plain.get()));
    Ref<Object> sound = vm().newObject(vm().findClass("gsSound"), plain.get());
    set(top.get(), u"position", Value::vector(1000, 0, 0)); // beyond the globalPos: not added
    set(middle.get(), u"globalPos", Value::vector(100, 0, 0));
    plain->var(u"position") = Value::vector(7, 7, 7); // not a gs3DElement: skipped
    set(sound.get(), u"position", Value::vector(20, 0, 0));
    auto& s = static_cast<SoundObj&>(*sound);
    const render::Vec3 at = soundWorldPosition(s);
    EXPECT_EQ(at.x, 120.0f);
    EXPECT_EQ(at.y, 0.0f);
    call(sound.get(), u"load", {Value::string(u"metro/sounds/tone.wav")});
    std::string log = test::logOf([&] { call(sound.get(), u"play"); });
    EXPECT_TRUE(test::has(log, "audio: out of range, not started: tone.wav [3D, interface] vol 1.00 pitch 1.00 "
                               "pos (120.0, 0.0, 0.0) dist 120.0"))
        << log;
    EXPECT_EQ(s.voice, 0);

    Ref<Object> listener = make("gsListener");
    set(listener.get(), u"position", Value::vector(110, 0, 0));
    game.engine->frame(0.01f);
    log = test::logOf([&] { call(sound.get(), u"play"); });
    EXPECT_TRUE(test::has(log, "audio: play tone.wav [3D, interface] vol 1.00 pitch 1.00 pos (120.0, 0.0, 0.0) dist 10.0"))
        << log;
    set(sound.get(), u"relative", Value::boolean(true));
    EXPECT_EQ(soundListenerDistance(s), 20.0f);
    EXPECT_TRUE(audio::audioState().voices.at(s.voice)->relative);
}

// A "gsMusic" object streams its sound and plays it in the ambience group, unless it lies in a
// music folder (of any letter case).
TEST_F(SoundNatives, MusicObjectsStream) {
    global(u"enable_sounds");
    Ref<Object> music = make("gsMusic"), theme = make("gsMusic");
    std::string log = test::logOf([&] {
        call(music.get(), u"load", {Value::string(u"metro/sounds/tone.wav")});
        call(theme.get(), u"load", {Value::string(u"metro/music/Theme.wav"), Value::boolean(false)});
        call(music.get(), u"play");
        call(theme.get(), u"play");
    });
    EXPECT_TRUE(test::has(log, "audio: load metro/sounds/tone.wav [3D compressed]")) << log;
    EXPECT_TRUE(test::has(log, "audio: load metro/music/Theme.wav [2D compressed]")) << log;
    EXPECT_TRUE(test::has(log, "audio: play tone.wav [3D compressed, ambience]")) << log;
    EXPECT_TRUE(test::has(log, "audio: play Theme.wav [2D compressed, music]")) << log;
    auto& m = static_cast<SoundObj&>(*music);
    EXPECT_TRUE(m.streamed);
    EXPECT_TRUE(m.clip->stream);
    EXPECT_EQ(audio::audioState().voices.at(m.voice)->group, static_cast<int32_t>(audio::Group::Ambience));
}

// Heard for real, in a child on the dummy driver with the audio debug log and a capture file: a
// listener at the origin and a looping sound of a half-scale DC clip there. The statistics come
// once per accumulated second at 60 and at 10 frames a second; "disable_sounds" closes a capture
// whose every sample after the start is the clip at half power on each of the two speakers.
TEST(AudibleEngine, DISABLED_LoopingToneAtTheListener) {
    host().headless = false;
    const char* capture = std::getenv("VESK_AUDIO_CAPTURE");
    ASSERT_TRUE(capture);
    test::ScriptedGame game("enable_sounds();\n$l = new_listener(this);\n$s = new_sound(this);\n"
                            "$s.load(\"tone.wav\");\n$s.play(true);\n",
                            {{"metro/scripts/tone.wav", toneWav()}});
    std::string log = game.log();
    EXPECT_TRUE(test::has(log, "initializing audio (device \"Default\", speakers \"Default\")...")) << log;
    EXPECT_TRUE(test::has(log, "audio: 48000 Hz, 2 channels (FL FR), layout Default")) << log;
    EXPECT_TRUE(test::has(log, "audio: play tone.wav [3D, loop, interface] vol 1.00 pitch 1.00 pos (0.0, 0.0, 0.0) "
                               "dist 0.0 (min 10 max 100) voice 1"))
        << log;

    const std::string summary = "audio: 1 voices (1 mixed, 0 virtual, 0 paused; 0 world), master 1.00, listener "
                                "(0.0, 0.0, 0.0), RMS";
    auto run = [&](int frames, float dt) {
        const size_t before = test::occurrences(game.log(), summary);
        for (int i = 0; i < frames; ++i) {
            game.engine->frame(dt);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return test::occurrences(game.log(), summary) - before;
    };
    EXPECT_EQ(run(150, 1.0f / 60.0f), 2u) << game.log(); // 2.5 s
    EXPECT_EQ(run(25, 0.1f), 2u) << game.log();          // 2.5 s more: 5 s in all
    log = game.log();
    EXPECT_TRUE(test::has(log, "audio:   RMS by group: effects ")) << log;
    EXPECT_TRUE(test::has(log, "audio:   voice 1 (script sound) (interface): gain 1.000 at x 0.0 z ")) << log;
    EXPECT_TRUE(test::has(log, " (dist 0.0), rate 1.000, channel gains 0.707 0.707\n")) << log;

    game.vm().call(game.vm().globals.at(u"disable_sounds"), {});
    EXPECT_FALSE(soundsEnabled());
    EXPECT_TRUE(test::has(game.log(), "audio: capture closed (")) << game.log();

    SF_INFO info{};
    SNDFILE* f = sf_open(capture, SFM_READ, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    std::vector<short> samples(static_cast<size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_short(f, samples.data(), info.frames), info.frames);
    sf_close(f);
    // Blocks mixed before the sound started are silent; from its first sample on, every one is the tone.
    size_t start = 0;
    while (start < samples.size() && samples[start] == 0) ++start;
    EXPECT_EQ(start % 2, 0u);
    size_t tone = 0;
    for (size_t i = start; i < samples.size(); ++i) tone += samples[i] == 11585;
    EXPECT_EQ(tone, samples.size() - start);
    EXPECT_GT(tone, 48000u); // more than half a second of it
    std::printf("captured %zu tone frames\n", tone / 2);
    host().headless = true;
}

TEST(AudibleEngine, LoopingToneAtTheListener) {
    test::TempDir dir;
    const std::filesystem::path capture = dir / "capture.wav";
    test::ChildOptions o;
    o.env = {{"SDL_AUDIODRIVER", "dummy"},
             {"SDL_AUDIO_FREQUENCY", "48000"},
             {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
             {"VESK_DEBUG_AUDIO", "1"},
             {"VESK_AUDIO_CAPTURE", capture.string()}};
    const test::ChildResult r = test::runTestInChild("AudibleEngine.DISABLED_LoopingToneAtTheListener", o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;

    // sox reads the same file: 16-bit stereo at 48 kHz, peaking at the tone (11585 / 32768).
    const test::ChildResult soxi = test::runChild({"/usr/bin/soxi", capture.string()});
    EXPECT_EQ(soxi.exitCode, 0) << soxi.err;
    EXPECT_NE(soxi.out.find("Channels       : 2\n"), std::string::npos) << soxi.out;
    EXPECT_NE(soxi.out.find("Sample Rate    : 48000\n"), std::string::npos) << soxi.out;
    EXPECT_NE(soxi.out.find("Sample Encoding: 16-bit Signed Integer PCM"), std::string::npos) << soxi.out;
    const test::ChildResult stats = test::runChild({"/usr/bin/sox", capture.string(), "-n", "stats"});
    EXPECT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_NE(stats.err.find("Max level   0.353546  0.353546  0.353546"), std::string::npos) << stats.err;
}

} // namespace
} // namespace vesk::engine
