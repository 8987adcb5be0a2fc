// The engine's sound layer on the fake output: world sounds, the sound frame (listener, owners,
// statistics) and the script sound objects' playing states.
#include "engine/sound/audio_state.h"
#include "engine/sound/layer.h"
#include "engine/sound/sounds.h"
#include "platform/audio_fake.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/wav_builder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk::engine {
namespace {

using script::Object;
using script::Ref;
using script::Value;

// Builds a mono clip at 48 kHz whose samples all equal value; the default 48000 frames last one
// second. With one channel, the frame count is also the sample count, so frames and samples.size()
// agree.
std::shared_ptr<audio::Clip> dcClip(float value, uint64_t frames = 48000) {
    auto clip = std::make_shared<audio::Clip>();
    clip->channels = 1;
    clip->sampleRate = 48000;
    clip->frames = frames;
    clip->samples.assign(frames, value);
    return clip;
}

// Gives each test a fake output device and a fresh script game. The sound layer and the audio
// state are reached through global accessors and outlive the fixture, so whatever a test changes
// there must be put back in SetUp or TearDown, or it leaks into the next test in the same process.
class SoundLayerTest : public testing::Test {
protected:
    void SetUp() override {
        // Voice ids count up from 1 again, which leaves 0 free to mean that no voice was started.
        audio::audioState().nextVoiceId = 1;
        fake = std::make_shared<platform::FakeAudio>(platform::FakeAudioSetup{});
        // The fake has to be in place before audio::init, so that initialization finds it instead
        // of a real device.
        platform::setFakeAudio(fake);
        // A fatal failure here makes gtest skip the test body, while TearDown still runs.
        ASSERT_TRUE(audio::init({"Default", audio::Layout::Stereo, ""}));
        SoundLayer& s = soundLayer();
        s.enabled = true;
        s.debug = true;
        thing = vm().defineClass("TestThing", "");
        // The class belongs to this test's VM, and every test has its own game, so the pointer
        // must be looked up anew each time. The layer needs it to tell a tracked camera from any
        // other tracked object.
        s.cameraClass = vm().findClass("gs3DCamera");
    }
    // Sounds are shut down while the fake is still installed, and only then is the fake taken
    // away. The game is a member of the fixture, so it is still alive during all of this and is
    // destroyed afterwards.
    void TearDown() override {
        soundsShutdown();
        platform::setFakeAudio(nullptr);
        SoundLayer& s = soundLayer();
        s.debug = false;
        // The layer holds a bare pointer to a script object, which must not be carried over into a
        // test with another VM.
        s.listener = nullptr;
        s.listenerValid = false;
        s.listenerPosition = {};
        s.statsTimer = 0.0f;
        // Both sets of volumes return to 1 together: GroupVolumesFollowTheSettings begins by
        // expecting that a frame without settings has nothing to change.
        s.appliedVolumes.fill(1.0f);
        audio::audioState().groupVolumes.fill(1.0f);
        // Puts the listener back at the origin, facing -z with +y up. Tests without a listener
        // object count their distances from there.
        const float zero[3] = {0, 0, 0}, fwd[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        audio::setListener(zero, fwd, up, zero);
    }
    script::VM& vm() { return game.vm(); }
    // Enabled and audible, as the scripts' objects are once shown.
    Ref<Object> make(Object* parent = nullptr, script::ClassInfo* cls = nullptr) {
        Ref<Object> o = vm().newObject(cls ? cls : thing, parent);
        o->flags = Object::kDefaultFlags;
        return o;
    }
    // A positional template that leaves its distances at the defaults, which the log line in
    // WorldSoundPlaysAndLogs shows as min 10 and max 100.
    SoundTemplate bell() {
        SoundTemplate t;
        t.clip = dcClip(0.5f);
        t.positional = true;
        t.name = "bell.wav";
        return t;
    }
    // 4800 mono samples at 48 kHz give 0.1 s, and 16384 of 32768 is half of full scale. It is
    // static because the initializer of game calls it while the fixture is still being
    // constructed.
    static std::string toneWav() {
        const std::vector<uint8_t> bytes = test::buildWav(test::WavPcm16{1, 48000, std::vector<int16_t>(4800, 16384), {}});
        return std::string(bytes.begin(), bytes.end());
    }
    // Declared first, so it is built before the other members and destroyed after them. The file
    // is served under the same path that the load test passes to "load".
    test::ScriptedGame game{"", {{"metro/sounds/tone.wav", toneWav()}}};
    std::shared_ptr<platform::FakeAudio> fake;
    script::ClassInfo* thing = nullptr;
};

TEST_F(SoundLayerTest, WorldSoundPlaysAndLogs) {
    int voice = 0;
    const std::string log = test::logOf([&] {
        // The listener is at the origin, so the logged distance is sqrt(3*3 + 4*4) = 5.0.
        voice = worldSoundPlay(nullptr, bell(), {3, 0, -4}, {}, false, true, 1.0f, 0.5f, "door bell");
    });
    ASSERT_NE(voice, 0);
    EXPECT_TRUE(test::has(log, "audio: world door bell bell.wav [3D, loop] vol 0.50 pitch 1.00 pos (3.0, 0.0, -4.0) "
                               "dist 5.0 (min 10 max 100) voice " + std::to_string(voice)))
        << log;
    EXPECT_TRUE(worldSoundAlive(voice));
    EXPECT_EQ(soundLayer().worldSounds.at(voice).name, "bell.wav");

    const std::string forced = test::logOf([&] {
        // The point is 50 units away, yet a forced sound is logged at distance 0.0: it is played
        // at the listener, while the log still shows the position that was asked for.
        EXPECT_NE(worldSoundPlay(nullptr, bell(), {30, 0, 40}, {}, true, false, 1.0f, 1.0f, "announcement"), 0);
    });
    EXPECT_TRUE(test::has(forced, "[3D, forced] vol 1.00 pitch 1.00 pos (30.0, 0.0, 40.0) dist 0.0")) << forced;
    // The id returned inside the lambda is not kept, so this relies on ids being handed out in
    // sequence: the second sound is the first one's id plus 1.
    const audio::Voice& v = *audio::audioState().voices.at(voice + 1);
    EXPECT_TRUE(v.relative);
    EXPECT_EQ(v.position[0], 0.0f);
    EXPECT_EQ(v.group, static_cast<int32_t>(audio::Group::Effects));
}

TEST_F(SoundLayerTest, RefusedWithoutClipOwnerAudibleOrSoundsOn) {
    Ref<Object> parent = make();
    Ref<Object> owner = make(parent.get());
    // The owner's own flags stay set. Clearing the parent's flag must be enough, which shows that
    // the check covers the ancestors too.
    parent->flags &= ~Object::kEnabled;
    EXPECT_EQ(worldSoundPlay(owner.get(), bell(), {}, {}, false, false, 1, 1, "engine"), 0);
    // Enabled is restored first, so that the next refusal can come from the audible flag alone.
    parent->flags |= Object::kEnabled;
    parent->flags &= ~Object::kAudible;
    EXPECT_EQ(worldSoundPlay(owner.get(), bell(), {}, {}, false, false, 1, 1, "engine"), 0);
    EXPECT_EQ(worldSoundPlay(nullptr, SoundTemplate{}, {}, {}, false, false, 1, 1, "engine"), 0);
    // A refused call must not leave a voice behind either, besides returning 0.
    EXPECT_TRUE(audio::audioState().voices.empty());
    // Comes last because with sounds off a play is refused whatever its other arguments are, which
    // would hide the reasons tested above.
    soundLayer().enabled = false;
    EXPECT_EQ(worldSoundPlay(nullptr, bell(), {}, {}, false, false, 1, 1, "engine"), 0);
}

TEST_F(SoundLayerTest, DisabledOwnerStopsItsSoundNextFrame) {
    Ref<Object> owner = make();
    const int owned = worldSoundPlay(owner.get(), bell(), {}, {}, false, true, 1, 1, "engine");
    // The control: a sound without an owner has no flags to follow and must survive the frame that
    // stops the owned one.
    const int free = worldSoundPlay(nullptr, bell(), {}, {}, false, true, 1, 1, "engine");
    ASSERT_NE(owned, 0);
    // A frame with the owner still enabled shows that it is the flag, not the frame itself, that
    // ends the sound.
    soundsFrame(vm(), 0.01f);
    EXPECT_TRUE(worldSoundAlive(owned));
    owner->flags &= ~Object::kEnabled;
    const std::string log = test::logOf([&] { soundsFrame(vm(), 0.01f); });
    EXPECT_TRUE(test::has(log, "audio: world stop bell.wav (grid disabled or inaudible) voice " + std::to_string(owned)))
        << log;
    EXPECT_FALSE(worldSoundAlive(owned));
    // The layer's record goes in the same frame as the voice, so no stale id stays in the map.
    EXPECT_EQ(soundLayer().worldSounds.count(owned), 0u);
    EXPECT_TRUE(worldSoundAlive(free));
}

TEST_F(SoundLayerTest, StopReachesNonWorldVoices) {
    // Started directly through audio, so the layer has no record of it. worldSoundStop must still
    // end the voice, but has no world sound to name in the log.
    const int plain = audio::play(dcClip(0.5f), {});
    const std::string log = test::logOf([&] { worldSoundStop(plain, "test"); });
    EXPECT_FALSE(audio::isPlaying(plain));
    EXPECT_FALSE(test::has(log, "world stop")) << log;
    const int world = worldSoundPlay(nullptr, bell(), {}, {}, false, true, 1, 1, "engine");
    const std::string worldLog = test::logOf([&] { worldSoundStop(world, "arrived"); });
    EXPECT_TRUE(test::has(worldLog, "audio: world stop bell.wav (arrived) voice " + std::to_string(world)));
    EXPECT_TRUE(soundLayer().worldSounds.empty());
}

TEST_F(SoundLayerTest, ListenerFromPositionFacesMinusZ) {
    render::Vec3 at{9, 9, 9};
    // Without a listener that a frame has placed, soundListener returns false.
    EXPECT_FALSE(soundListener(at));
    // Constructing the object is enough to register it with the layer; its position is taken over
    // by the next soundsFrame.
    Ref<Object> listener(new ListenerObj(thing));
    listener->var(u"position") = Value::vector(2, 3, 4);
    soundsFrame(vm(), 0.01f);
    ASSERT_TRUE(soundListener(at));
    EXPECT_EQ(at.x, 2.0f);
    EXPECT_EQ(at.z, 4.0f);
    EXPECT_EQ(audio::audioState().listenerPosition[0], 2.0f);
    // A second listener replaces the first and outlives the first's destruction.
    Ref<Object> second(new ListenerObj(thing));
    listener = nullptr;
    EXPECT_EQ(soundLayer().listener, second.get());
}

// With sounds off the frame does nothing: no listener, no group volumes, no upkeep (which would
// have deleted the stopped voice) and no statistics.
TEST_F(SoundLayerTest, SoundsOffDoNothing) {
    Ref<Object> listener(new ListenerObj(thing));
    listener->var(u"position") = Value::vector(2, 3, 4);
    Ref<Object> settings = make();
    game.engine->root->var(u"settings") = Value::object(settings.get());
    settings->var(u"veskEffectsVolume") = Value::number(0.5f);
    // A stopped voice stays in the map until upkeep removes it, so finding it there after the
    // frame proves that upkeep did not run.
    const int voice = audio::play(dcClip(0.5f), {});
    audio::stop(voice);
    soundLayer().enabled = false;
    // Two seconds in one step is more than the one-second statistics interval, so an enabled layer
    // would have had statistics to log.
    const std::string log = test::logOf([&] { soundsFrame(vm(), 2.0f); });
    render::Vec3 at;
    EXPECT_FALSE(soundListener(at));
    EXPECT_EQ(audio::audioState().voices.count(voice), 1u);
    EXPECT_EQ(audio::groupVolume(audio::Group::Effects), 1.0f);
    EXPECT_EQ(log, "");
    game.engine->root->var(u"settings") = Value::null();
}

// The three group volumes follow the settings object, clamped to 0..1, with one debug line per
// change; music is left alone, a missing setting counts as 1.
TEST_F(SoundLayerTest, GroupVolumesFollowTheSettings) {
    Ref<Object> settings = make();
    game.engine->root->var(u"settings") = Value::object(settings.get());
    // Set to a value other than 1, so that a frame wrongly touching music would show in the check
    // at the end.
    audio::setGroupVolume(audio::Group::Music, 0.75f);
    auto frame = [&] { return test::logOf([&] { soundsFrame(vm(), 0.01f); }); };
    EXPECT_FALSE(test::has(frame(), "volume")); // all at 1 already

    // The rows depend on their order, because settings persist and each row must change the
    // applied volume to earn its log line. 1.5 clamps to 1.0, which is a change only because the
    // row before left 0.5; the text "loud" is no number and counts as 1, a change from the 0 that
    // -2.0 was clamped to.
    const struct {
        const char16_t* setting;
        Value value;
        audio::Group group;
        float applied;
        const char* line;
    } cases[] = {
        {u"veskEffectsVolume", Value::number(0.5f), audio::Group::Effects, 0.5f, "audio: effects volume 0.50"},
        {u"veskEffectsVolume", Value::number(1.5f), audio::Group::Effects, 1.0f, "audio: effects volume 1.00"},
        {u"veskAmbienceVolume", Value::integer(0), audio::Group::Ambience, 0.0f, "audio: ambience volume 0.00"},
        {u"veskInterfaceVolume", Value::number(-2.0f), audio::Group::Interface, 0.0f, "audio: interface volume 0.00"},
        {u"veskInterfaceVolume", Value::string(u"loud"), audio::Group::Interface, 1.0f, "audio: interface volume 1.00"},
    };
    for (const auto& c : cases) {
        settings->var(c.setting) = c.value;
        const std::string log = frame();
        EXPECT_EQ(audio::groupVolume(c.group), c.applied) << c.line;
        // Exactly one line also means that the other groups were left as they were.
        EXPECT_EQ(test::occurrences(log, " volume "), 1u) << log;
        EXPECT_TRUE(test::has(log, c.line)) << log;
        EXPECT_FALSE(test::has(frame(), "volume")) << c.line; // unchanged: no line
    }
    EXPECT_EQ(audio::groupVolume(audio::Group::Music), 0.75f);
    game.engine->root->var(u"settings") = Value::null();
}

// A listener tracking a camera hears from the camera's eye, facing its target; one tracking
// another object (or a destroyed camera) sits at that object's position; one without "tracked"
// sits at its own position facing -z with +y up.
TEST_F(SoundLayerTest, ListenerTracksACameraOrAnObject) {
    Ref<Object> listener = vm().newObject(vm().findClass("gsListener"), nullptr);
    ASSERT_EQ(soundLayer().listener, listener.get());
    Ref<Object> camera = vm().newObject(vm().findClass("gsFixedCamera"), nullptr);
    vm().setMember(Value::object(camera.get()), u"position", Value::vector(0, 10, 0));
    // With no rotation the eye is position plus offset, (0, 10, 0) + (0, 0, 20) = (0, 10, 20), and
    // looking back at the pivot gives the forward direction -z.
    vm().setMember(Value::object(camera.get()), u"offset", Value::vector(0, 0, 20));
    // Must be ignored while something is tracked, and comes back into use at the end of the test
    // when "tracked" is null.
    vm().setMember(Value::object(listener.get()), u"position", Value::vector(5, 5, 5));
    vm().setMember(Value::object(listener.get()), u"tracked", Value::object(camera.get()));
    soundsFrame(vm(), 0.01f);
    // A reference to the live state, so each check below sees the values of the latest frame.
    const audio::AudioState& a = audio::audioState();
    auto expectVec = [](const std::array<float, 3>& v, float x, float y, float z) {
        EXPECT_NEAR(v[0], x, 1e-5f);
        EXPECT_NEAR(v[1], y, 1e-5f);
        EXPECT_NEAR(v[2], z, 1e-5f);
    };
    expectVec(a.listenerPosition, 0, 10, 20);
    expectVec(a.listenerForward, 0, 0, -1);
    expectVec(a.listenerUp, 0, 1, 0);
    // Pitched down by 90 degrees the camera looks down from above its pivot, its up toward -z.
    const float h = -90.0f * 3.14159265f / 360.0f;
    // A quaternion takes half the angle, here -45 degrees, giving about (-0.707, 0, 0, 0.707).
    // This turns the offset (0, 0, 20) into (0, 20, 0), so the eye moves to (0, 30, 0).
    vm().setMember(Value::object(camera.get()), u"orientation", Value::quat(std::sin(h), 0, 0, std::cos(h)));
    soundsFrame(vm(), 0.01f);
    expectVec(a.listenerPosition, 0, 30, 0);
    expectVec(a.listenerForward, 0, -1, 0);
    expectVec(a.listenerUp, 0, 0, -1);
    render::Vec3 at;
    ASSERT_TRUE(soundListener(at));
    EXPECT_NEAR(at.y, 30.0f, 1e-5f);

    // An object that is not of the camera class: its position is used as it stands, with the
    // default directions. The local name hides the fixture's class pointer from here on.
    Ref<Object> thing = make();
    thing->var(u"position") = Value::vector(7, 0, -2);
    vm().setMember(Value::object(listener.get()), u"tracked", Value::object(thing.get()));
    soundsFrame(vm(), 0.01f);
    expectVec(a.listenerPosition, 7, 0, -2);
    expectVec(a.listenerForward, 0, 0, -1);
    expectVec(a.listenerUp, 0, 1, 0);

    // The Ref keeps the memory valid, so only the flag changes. The listener then sits at the
    // camera's position (0, 10, 0) and no longer at its eye (0, 30, 0).
    camera->destroyed = true;
    vm().setMember(Value::object(listener.get()), u"tracked", Value::object(camera.get()));
    soundsFrame(vm(), 0.01f);
    expectVec(a.listenerPosition, 0, 10, 0);

    vm().setMember(Value::object(listener.get()), u"tracked", Value::null());
    soundsFrame(vm(), 0.01f);
    expectVec(a.listenerPosition, 5, 5, 5);
    expectVec(a.listenerForward, 0, 0, -1);
    expectVec(a.listenerUp, 0, 1, 0);
}

// VESK_AUDIO_ONLY=bell (read once, so in a child): world sounds and sound objects whose name does
// not hold "bell" play at volume 0 and are left virtual by the upkeep.
TEST_F(SoundLayerTest, DISABLED_OnlyTheNamedSoundsAreHeard) {
    // Differs from the bell in name alone, so the name must be what silences it.
    SoundTemplate horn = bell();
    horn.name = "horn.wav";
    const int loud = worldSoundPlay(nullptr, bell(), {1, 0, 0}, {}, false, true, 1.0f, 0.8f, "door bell");
    const int quiet = worldSoundPlay(nullptr, horn, {1, 0, 0}, {}, false, true, 1.0f, 0.8f, "engine");
    Ref<SoundObj> object(new SoundObj(thing));
    object->clip = dcClip(0.5f);
    object->path = u"sounds/horns/horn2.wav";
    const std::string log = test::logOf([&] { soundPlay(vm(), *object, true); });
    EXPECT_TRUE(test::has(log, "audio: play horn2.wav [3D, loop, interface] vol 0.00")) << log;
    // The zero volume is set when the sound starts, but it takes a frame's upkeep to make the
    // voice virtual.
    soundsFrame(vm(), 0.01f);
    const audio::AudioState& a = audio::audioState();
    EXPECT_EQ(a.voices.at(loud)->volume, 0.8f);
    EXPECT_FALSE(a.voices.at(loud)->isVirtual);
    for (const int id : {quiet, object->voice}) {
        EXPECT_EQ(a.voices.at(id)->volume, 0.0f);
        EXPECT_TRUE(a.voices.at(id)->isVirtual);
    }
    object = nullptr;
}

// Runs the test above in a child process with the variable set from its start. The DISABLED_
// prefix keeps gtest from running that test in an ordinary run, where the variable would not be
// set.
TEST(WorldSounds, AudioOnlySwitch) {
    test::ChildOptions o;
    o.env.emplace("VESK_AUDIO_ONLY", "bell");
    const test::ChildResult r = test::runTestInChild("SoundLayerTest.DISABLED_OnlyTheNamedSoundsAreHeard", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A zero exit code alone is not enough, since a name filter that matches no test can also end
    // with 0. The summary proves that one test really ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST_F(SoundLayerTest, StatisticsOncePerAccumulatedSecond) {
    worldSoundPlay(nullptr, bell(), {}, {}, false, true, 1, 1, "engine");
    // The same three seconds in 180 small steps and in 30 large ones: the interval must follow
    // accumulated time, not the number of frames.
    for (float dt : {1.0f / 60.0f, 0.1f}) {
        // Drops the remainder of the previous round, which would otherwise bring the first report
        // of this one forward.
        soundLayer().statsTimer = 0.0f;
        const int frames = static_cast<int>(3.0f / dt + 0.5f);
        const std::string log = test::logOf([&] {
            for (int i = 0; i < frames; ++i) soundsFrame(vm(), dt);
        });
        // Two or three are accepted because adding up float steps may put the third second just
        // past the last frame.
        EXPECT_GE(test::occurrences(log, "audio:   RMS by group: effects"), 2u) << dt;
        EXPECT_LE(test::occurrences(log, "audio:   RMS by group: effects"), 3u) << dt;
        EXPECT_TRUE(test::has(log, "audio: 1 voices (")) << log;
        EXPECT_TRUE(test::has(log, "; 1 world), master 1.00, listener (0.0, 0.0, 0.0), RMS")) << log;
    }
}

struct SoundObjects : SoundLayerTest {
    // Makes a sound object without going through "load". The clip lasts four seconds, so it does
    // not run out by itself during a test, and the optional parent supplies the ancestors whose
    // class and flags matter to the sound.
    Ref<SoundObj> sound(const char16_t* path, Object* parent = nullptr) {
        Ref<SoundObj> s(new SoundObj(thing));
        if (parent) parent->addChild(Ref<Object>(s.get()));
        s->clip = dcClip(0.5f, 48000 * 4);
        s->path = path;
        return s;
    }
};

TEST_F(SoundObjects, PauseResumesTheSameVoiceStopRestarts) {
    Ref<SoundObj> s = sound(u"sounds/tone.wav");
    soundPlay(vm(), *s, false);
    const int first = s->voice;
    ASSERT_NE(first, 0);
    // Moves the voice off its start, so that position 0.0 at the end shows a restart and not a
    // voice that never advanced.
    fake->pull(4800);
    // Pausing keeps the voice and notes its id in pausedVoice, which lets the next soundPlay
    // continue it. After soundStop there is nothing to continue, so soundPlay starts a voice with
    // a new id.
    soundPause(vm(), *s);
    EXPECT_EQ(s->pausedVoice, first);
    std::string log = test::logOf([&] { soundPlay(vm(), *s, false); });
    EXPECT_EQ(s->voice, first);
    EXPECT_TRUE(test::has(log, "audio: resume tone.wav [3D, interface]")) << log;
    soundStop(vm(), *s);
    log = test::logOf([&] { soundPlay(vm(), *s, false); });
    EXPECT_NE(s->voice, first);
    EXPECT_TRUE(test::has(log, "audio: play tone.wav [3D, interface]")) << log;
    EXPECT_EQ(audio::positionSeconds(s->voice), 0.0);
}

TEST_F(SoundObjects, GroupsByFolderNameAndPlace) {
    script::ClassInfo* grid = vm().defineClass("TestGrid", "");
    // The layer recognizes a grid by this class. TearDown does not reset it, so the test clears it
    // at the end, before the VM that owns the class goes away.
    soundLayer().gridClass = grid;
    Ref<Object> gridObj = make(nullptr, grid);
    // The rows show which rule wins. A music folder, in either case and with either slash, beats
    // both grid and streaming; "Ambience" in the file name beats the grid. Of the rest, a sound
    // under a grid is an effect, a streamed one outside is ambience, and anything else belongs to
    // the interface.
    const struct {
        const char16_t* path;
        bool underGrid;
        bool streamed;
        audio::Group group;
    } cases[] = {
        {u"Sounds/MUSIC/theme.wav", false, false, audio::Group::Music},
        {u"sounds\\music\\theme.wav", true, true, audio::Group::Music},
        {u"sounds/CityAmbience.wav", true, false, audio::Group::Ambience},
        {u"sounds/door.wav", true, false, audio::Group::Effects},
        {u"sounds/click.wav", false, false, audio::Group::Interface},
        {u"sounds/song.mp3", false, true, audio::Group::Ambience},
    };
    for (const auto& c : cases) {
        Ref<SoundObj> s = sound(c.path, c.underGrid ? gridObj.get() : nullptr);
        s->streamed = c.streamed;
        soundPlay(vm(), *s, false);
        EXPECT_EQ(s->group, c.group) << audio::groupName(c.group);
        soundStop(vm(), *s);
    }
    soundLayer().gridClass = nullptr;
}

TEST_F(SoundObjects, InaudibleAncestorStopsLoopingRestarts) {
    Ref<Object> parent = make();
    Ref<SoundObj> loop = sound(u"a/loop.wav", parent.get());
    Ref<SoundObj> once = sound(u"a/once.wav", parent.get());
    Ref<SoundObj> paused = sound(u"a/paused.wav", parent.get());
    soundPlay(vm(), *loop, true);
    soundPlay(vm(), *once, false);
    soundPlay(vm(), *paused, true);
    soundPause(vm(), *paused);
    ASSERT_TRUE(loop->playing && once->playing);
    // Kept for the end of the test, to show that the very same voice is still waiting there.
    const int held = paused->pausedVoice;
    ASSERT_NE(held, 0);
    // Clears the flag on the parent alone; the three sounds must react to their ancestor.
    parent->flags &= ~Object::kAudible;
    soundsFrame(vm(), 0.01f);
    EXPECT_FALSE(loop->playing);
    EXPECT_FALSE(once->playing);
    parent->flags |= Object::kAudible;
    // The loop is started again without a new soundPlay, so being stopped by an ancestor does not
    // cancel the wish to play. A one-shot is over once it is stopped.
    soundsFrame(vm(), 0.01f);
    EXPECT_TRUE(loop->playing);
    EXPECT_FALSE(once->playing);
    // The paused sound is not resumed by its ancestor becoming audible again: only "play" does that.
    EXPECT_FALSE(paused->playing);
    EXPECT_EQ(paused->voice, 0);
    EXPECT_EQ(paused->pausedVoice, held);
    // The voice must survive both frames in its paused state, or a later soundPlay could not
    // resume it.
    EXPECT_TRUE(audio::audioState().voices.at(held)->paused);
}

TEST_F(SoundObjects, OutOfRangeOneShotNotStartedLoopWaits) {
    Ref<SoundObj> once = sound(u"a/once.wav");
    // The listener is at the origin: 200 units is beyond the sound's range, while the 50 used
    // further down is within it.
    once->var(u"position") = Value::vector(200, 0, 0);
    const std::string log = test::logOf([&] { soundPlay(vm(), *once, false); });
    EXPECT_TRUE(test::has(log, "audio: out of range, not started: once.wav")) << log;
    EXPECT_EQ(once->voice, 0);
    Ref<SoundObj> loop = sound(u"a/loop.wav");
    loop->var(u"position") = Value::vector(200, 0, 0);
    soundPlay(vm(), *loop, true);
    // Ticks the object directly, so its range timer advances by exactly the time given here.
    loop->tick(vm(), 0.1f);
    EXPECT_FALSE(loop->playing);
    loop->var(u"position") = Value::vector(50, 0, 0);
    // Coming into range starts the loop from its tick, with no second soundPlay.
    loop->tick(vm(), 0.1f);
    EXPECT_TRUE(loop->playing);
    // Beyond the range for 0.5 s stops it; coming back sooner resets the timer.
    loop->var(u"position") = Value::vector(200, 0, 0);
    loop->tick(vm(), 0.3f);
    loop->var(u"position") = Value::vector(50, 0, 0);
    loop->tick(vm(), 0.1f);
    loop->var(u"position") = Value::vector(200, 0, 0);
    // Without the reset the two absences would add up to 0.3 + 0.3 = 0.6 s and stop the loop here.
    // With it the timer stands at 0.3, and it takes the next tick to pass 0.5.
    loop->tick(vm(), 0.3f);
    EXPECT_TRUE(loop->playing);
    loop->tick(vm(), 0.3f);
    EXPECT_FALSE(loop->playing);
}

// "load" through the clip cache: a missing file warns, the first load's mode wins, "clone" copies
// the sound but not its voice.
TEST_F(SoundObjects, LoadSharesClipsAndCloneCopiesTheSound) {
    script::ClassInfo* cls = vm().findClass("gsSound");
    ASSERT_NE(cls, nullptr);
    Ref<Object> flat = make(nullptr, cls), spatial = make(nullptr, cls), missing = make(nullptr, cls);
    const std::string log = test::logOf([&] {
        game.call(missing.get(), u"load", {Value::string(u"metro/sounds/none.wav")});
        // Must come before the spatial load: this call fills the cache in 2D mode, and the later
        // request for a positional sound then gets 2D as well.
        game.call(flat.get(), u"load", {Value::string(u"metro/sounds/tone.wav"), Value::boolean(false)});
        game.call(spatial.get(), u"load", {Value::string(u"metro/sounds/tone.wav"), Value::boolean(true)});
    });
    EXPECT_TRUE(test::has(log, "Error loading audio file: metro/sounds/none.wav (not found)")) << log;
    // The newline at the end matters: the cached load logs the same text followed by a remark, so
    // without it that line would match here too.
    EXPECT_TRUE(test::has(log, "audio: load metro/sounds/tone.wav [2D]\n")) << log;
    EXPECT_TRUE(test::has(log, "audio: load metro/sounds/tone.wav [2D] (cached: the mode of the first load wins)"))
        << log;
    // The casts rely on the VM building a SoundObj for the class gsSound.
    auto& a = static_cast<SoundObj&>(*flat);
    auto& b = static_cast<SoundObj&>(*spatial);
    EXPECT_FALSE(b.positional);
    EXPECT_EQ(a.clip, b.clip);
    EXPECT_FALSE(static_cast<SoundObj&>(*missing).clip);
    // Distinctive values, and a looping voice in play, separate what "clone" copies (clip, volume,
    // distance) from what it leaves behind (voice, looping, playing).
    b.volume = 0.25f;
    b.maxDistance = 40.0f;
    soundPlay(vm(), b, true);
    const Value copy = game.call(spatial.get(), u"clone", {});
    ASSERT_TRUE(copy.is(script::Tag::Object));
    // The reference is into the object held by copy, which has to stay in scope for the checks
    // below.
    auto& c = static_cast<SoundObj&>(*copy.objectPtr());
    EXPECT_EQ(c.clip, b.clip);
    EXPECT_EQ(c.volume, 0.25f);
    EXPECT_EQ(c.maxDistance, 40.0f);
    EXPECT_EQ(c.voice, 0);
    EXPECT_FALSE(c.looping);
    EXPECT_FALSE(c.playing);
}

} // namespace
} // namespace vesk::engine
