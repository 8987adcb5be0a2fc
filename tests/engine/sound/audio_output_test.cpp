// The audio output on the fake device of the platform layer: speaker layouts, device choice,
// failures, and the WAV capture.
#include "engine/sound/audio.h"
#include "engine/sound/audio_state.h"
#include "platform/audio_fake.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_builder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>

namespace vesk::audio {
namespace {

// Moves the map into otherwise default child options. The capture test uses it to hand its child
// the path of the file to write.
test::ChildOptions withEnv(std::map<std::string, std::optional<std::string>> env) {
    test::ChildOptions o;
    o.env = std::move(env);
    return o;
}

using namespace platform;

TEST(AudioLayout, NamesAreExactAndCaseSensitive) {
    const struct {
        const char* name;
        Layout layout;
    } cases[] = {{"Default", Layout::Default}, {"Mono", Layout::Mono},          {"Stereo", Layout::Stereo},
                 {"Quad", Layout::Quad},       {"Surround", Layout::Surround},  {"5p1", Layout::FiveOne},
                 {"7p1", Layout::SevenOne},    {"Prologic", Layout::Prologic}, {"Headphones", Layout::Headphones}};
    for (const auto& c : cases) {
        EXPECT_EQ(layoutFromName(c.name), c.layout) << c.name;
        EXPECT_STREQ(layoutName(c.layout), c.name);
    }
    // Near misses are not corrected: a different case, a trailing space or a dot for the "p" gives
    // Default. The result alone therefore can't tell an unknown name from a real "Default".
    for (const char* other : {"stereo", "STEREO", "7P1", "", "Stereo ", "5.1"})
        EXPECT_EQ(layoutFromName(other), Layout::Default) << other;
    // Pins the numeric value as well as the name, so reordering the enum fails here.
    EXPECT_EQ(static_cast<int>(layoutFromName("7p1")), 6);
    // Numbers that belong to no layout, above and below the range, still give a printable name.
    EXPECT_STREQ(layoutName(static_cast<Layout>(9)), "Default");
    EXPECT_STREQ(layoutName(static_cast<Layout>(-1)), "Default");
}

// The DISABLED_ prefix keeps this out of ordinary runs, and the guard makes it do nothing when
// disabled tests are run in the parent. Its only result is the text on stdout, which the parent
// test compares.
TEST(AudioOutput, DISABLED_DescribeBeforeInit) {
    if (!test::isChildProcess()) return;
    std::fputs(describeOutput().c_str(), stdout);
}

TEST(AudioOutput, DescribesTheUnopenedOutput) {
    // The state is process-wide: only a fresh process shows it untouched.
    test::ChildResult r = test::runTestInChild("AudioOutput.DISABLED_DescribeBeforeInit");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Rate, channel count and layout already hold defaults before init, but there is no channel
    // map yet, so both channels print as "?" and the device name is empty.
    EXPECT_NE(r.out.find("48000 Hz, 2 channels (? ?), layout Default, device \"\""), std::string::npos) << r.out;
}

// Fixture for tests that open the output on a fake device. A test calls use() first, then init.
// Because the output state is process-wide, TearDown closes it so that the next test doesn't start
// with a running output.
class FakeOutput : public testing::Test {
protected:
    // Installs a new fake and keeps a reference to it, so a test can change its setup later or
    // read its counters after shutdown. Swap fakes only while the output is shut down: a running
    // output ignores another init and would stay on the old one.
    std::shared_ptr<FakeAudio> use(FakeAudioSetup setup = {}) {
        fake = std::make_shared<FakeAudio>(std::move(setup));
        setFakeAudio(fake);
        return fake;
    }
    void TearDown() override {
        // Close the output while its fake is still installed. Tests that have already shut down
        // are fine, since a second shutdown has nothing to close.
        shutdown();
        setFakeAudio(nullptr);
    }
    // init with the log caught.
    bool initLogged(const InitOptions& o, std::string& log) {
        testing::internal::CaptureStderr();
        bool ok = init(o);
        log = testing::internal::GetCapturedStderr();
        return ok;
    }
    // Returns what shutdown logs; the "capture closed" line with the captured length appears
    // there.
    std::string shutdownLogged() {
        testing::internal::CaptureStderr();
        shutdown();
        return testing::internal::GetCapturedStderr();
    }

    std::shared_ptr<FakeAudio> fake;
};

struct SpeakerCase {
    const char* what;
    Layout layout;
    std::vector<uint8_t> own; // the device's own map (for Default)
    std::vector<std::pair<int, double>> speakers; // channel, degrees, in azimuth order
    // Indices into the interleaved frame. Mono uses 0 for both sides, and lfe is -1 when the
    // layout has no such channel.
    int left, right, lfe;
    const char* description;
};

TEST_F(FakeOutput, SpeakerDirectionsFollowTheChannelMap) {
    // Speakers are listed from left to right by angle, with 0 in front and negative degrees to the
    // left. In quad, FL FR BL BR are channels 0 to 3, so BL at -135 comes first as channel 2. The
    // LFE channel has no direction and is left out: 5.1 has six channels but five speakers. A
    // single channel gives no speakers. Prologic places five speakers on its bus although the
    // device gets two channels. Position 40 is unknown: it prints "?" and gets no speaker.
    const SpeakerCase cases[] = {
        {"quad", Layout::Quad, {}, {{2, -135}, {0, -45}, {1, 45}, {3, 135}}, 0, 1, -1,
         "48000 Hz, 4 channels (FL FR BL BR), layout Quad, device \"Fake speakers\""},
        {"5.1", Layout::FiveOne, {}, {{4, -110}, {0, -30}, {2, 0}, {1, 30}, {5, 110}}, 0, 1, 3,
         "48000 Hz, 6 channels (FL FR FC LFE SL SR), layout 5p1, device \"Fake speakers\""},
        {"7.1", Layout::SevenOne, {}, {{4, -150}, {6, -90}, {0, -30}, {2, 0}, {1, 30}, {7, 90}, {5, 150}}, 0, 1, 3,
         "48000 Hz, 8 channels (FL FR FC LFE BL BR SL SR), layout 7p1, device \"Fake speakers\""},
        {"5.0", Layout::Surround, {}, {{3, -110}, {0, -30}, {2, 0}, {1, 30}, {4, 110}}, 0, 1, -1,
         "48000 Hz, 5 channels (FL FR FC BL BR), layout Surround, device \"Fake speakers\""},
        {"stereo", Layout::Stereo, {}, {{0, -30}, {1, 30}}, 0, 1, -1,
         "48000 Hz, 2 channels (FL FR), layout Stereo, device \"Fake speakers\""},
        {"headphones", Layout::Headphones, {}, {{0, -30}, {1, 30}}, 0, 1, -1,
         "48000 Hz, 2 channels (FL FR), layout Headphones, device \"Fake speakers\""},
        {"mono", Layout::Mono, {}, {}, 0, 0, -1, "48000 Hz, 1 channels (M), layout Mono, device \"Fake speakers\""},
        {"prologic", Layout::Prologic, {}, {{3, -110}, {0, -30}, {2, 0}, {1, 30}, {4, 110}}, 0, 1, -1,
         "48000 Hz, 2 channels (FL FR), layout Prologic (5.0 bus, Lt/Rt encoded), device \"Fake speakers\""},
        {"no front pair", Layout::Default, {kChannelFC, kChannelLFE, kChannelBL, kChannelBR},
         {{2, -135}, {0, 0}, {3, 135}}, 0, 1, 1, // four channels with a back pair count as quad
         "48000 Hz, 4 channels (FC LFE BL BR), layout Default, device \"Fake speakers\""},
        {"one channel named otherwise", Layout::Default, {kChannelFC}, {}, 0, 0, -1,
         "48000 Hz, 1 channels (M), layout Default, device \"Fake speakers\""},
        {"centre pair and back centre", Layout::Default, {kChannelFLC, kChannelFRC, kChannelBC, 40},
         {{0, -15}, {1, 15}, {2, 180}}, 0, 1, -1,
         "48000 Hz, 4 channels (FLC FRC BC ?), layout Default, device \"Fake speakers\""},
    };
    for (const SpeakerCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAudioSetup setup;
        // An empty map leaves the fake's own default positions in place.
        if (!c.own.empty()) setup.ownPositions = c.own;
        use(setup);
        std::string log;
        ASSERT_TRUE(initLogged({"Default", c.layout, ""}, log));
        const AudioState& s = audioState();
        ASSERT_EQ(s.speakers.size(), c.speakers.size());
        for (size_t i = 0; i < c.speakers.size(); ++i) {
            EXPECT_EQ(s.speakers[i].channel, c.speakers[i].first) << i;
            // The state holds radians as float, so the expected degrees are converted in double
            // and narrowed last: -135 becomes about -2.356.
            EXPECT_FLOAT_EQ(s.speakers[i].azimuth, static_cast<float>(c.speakers[i].second * M_PI / 180.0)) << i;
        }
        // Without a front pair the first two channels serve as left and right. For FC LFE BL BR
        // that makes channel 1 both the right and the LFE channel.
        EXPECT_EQ(s.leftChannel, c.left);
        EXPECT_EQ(s.rightChannel, c.right);
        EXPECT_EQ(s.lfeChannel, c.lfe);
        EXPECT_EQ(describeOutput(), c.description);
        EXPECT_NE(log.find(std::string("[info] audio: ") + c.description + "\n"), std::string::npos) << log;
        EXPECT_TRUE(available());
        EXPECT_EQ(layout(), c.layout);
        // Needed between cases, because init on a running output would keep the previous layout.
        shutdown();
        EXPECT_FALSE(available());
    }
}

TEST_F(FakeOutput, ALayoutAsksForItsChannelsAndDefaultForAtMostEight) {
    use();
    ASSERT_TRUE(init({"Default", Layout::FiveOne, ""}));
    // 5.1 asks for the side pair SL SR, not the back pair BL BR.
    EXPECT_EQ(fake->lastRequest.positions,
              (std::vector<uint8_t>{kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelSL, kChannelSR}));
    shutdown();

    FakeAudioSetup ten;
    ten.ownPositions = {kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelBL,
                        kChannelBR, kChannelSL, kChannelSR, kChannelFLC, kChannelFRC};
    use(ten);
    ASSERT_TRUE(init({}));
    // Default sends no positions, which leaves the map to the device, and limits only the count:
    // ten channels of its own are opened as eight.
    EXPECT_TRUE(fake->lastRequest.positions.empty());
    EXPECT_EQ(fake->lastRequest.maxChannels, 8u);
    EXPECT_EQ(fake->channels(), 8u);
    EXPECT_EQ(outputChannels(), 8u);
}

TEST_F(FakeOutput, AWiderDeviceIsWrittenAtItsOwnStride) {
    FakeAudioSetup setup;
    setup.keepsOwnChannels = true; // opens ten channels whatever is asked
    setup.ownPositions = {kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelBL,
                          kChannelBR, kChannelSL, kChannelSR, kChannelFLC, kChannelFRC};
    use(setup);
    test::TempDir dir;
    ASSERT_TRUE(init({"Default", Layout::Default, (dir / "wide.wav").string()}));
    // The mix stays at eight channels while the device frame has ten, so the two counts must be
    // kept apart: one sizes the bus, the other is the step between frames.
    EXPECT_EQ(outputChannels(), 8u);
    EXPECT_EQ(audioState().deviceChannels, 10u);
    std::vector<float> block = fake->pull(480);
    // 480 frames of ten slots each. Slots 8 and 9 of a frame carry no bus channel and must still
    // be set to zero.
    ASSERT_EQ(block.size(), 4800u);
    for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], 0.0f) << "sample " << i; // every slot written
    shutdown();
    const std::string file = test::readFile(dir / "wide.wav");
    std::optional<test::WavHeader> h = test::readWavHeader(file);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->channels, 8);
    // The capture follows the bus, not the device: 480 frames * 8 channels * 2 bytes = 7680 bytes,
    // after a 44-byte header.
    EXPECT_EQ(h->dataSize, 480u * 8 * 2);
    EXPECT_EQ(file.size(), 44u + 480 * 8 * 2);
}

TEST_F(FakeOutput, DeviceChoice) {
    FakeAudioSetup setup;
    setup.names = {"Speakers", "Headset", "Speakers", "USB"};
    setup.defaultName = "System default";
    use(setup);
    std::string log;

    ASSERT_TRUE(initLogged({"Speakers", Layout::Default, ""}, log));
    EXPECT_EQ(fake->lastRequest.device, 2); // the last of two equal names
    EXPECT_EQ(log.find("not found"), std::string::npos) << log;
    EXPECT_NE(describeOutput().find("device \"Speakers\""), std::string::npos);
    shutdown();

    ASSERT_TRUE(initLogged({"Nowhere", Layout::Default, ""}, log));
    // Index -1 asks for the default device. An unknown name is only a warning, and init still
    // succeeds.
    EXPECT_EQ(fake->lastRequest.device, -1);
    EXPECT_NE(log.find("[warn] audio: device \"Nowhere\" not found, using the default\n"), std::string::npos) << log;
    EXPECT_NE(describeOutput().find("device \"System default\""), std::string::npos);
    shutdown();

    ASSERT_TRUE(initLogged({"speakers", Layout::Default, ""}, log)); // names match byte for byte
    EXPECT_EQ(fake->lastRequest.device, -1);
    shutdown();

    // "Default" is a request for the default device and not a name to look up, so nothing is
    // logged as missing.
    ASSERT_TRUE(initLogged({"Default", Layout::Default, ""}, log));
    EXPECT_EQ(fake->lastRequest.device, -1);
    EXPECT_EQ(log.find("not found"), std::string::npos) << log;
    shutdown();

    // The fake owns a copy of the setup, so the change has to go through fake->setup. With no list
    // to search, even the existing "USB" counts as not found.
    fake->setup.listFails = true;
    ASSERT_TRUE(initLogged({"USB", Layout::Default, ""}, log));
    EXPECT_EQ(fake->lastRequest.device, -1);
    EXPECT_NE(log.find("audio: device \"USB\" not found, using the default"), std::string::npos) << log;

    fake->setup.listFails = false;
    EXPECT_EQ(deviceNames(), setup.names);
    fake->setup.listFails = true;
    EXPECT_TRUE(deviceNames().empty());
}

TEST_F(FakeOutput, Failures) {
    std::string log;
    FakeAudioSetup setup;
    setup.noBackend = true;
    use(setup);
    EXPECT_FALSE(initLogged({}, log));
    EXPECT_NE(log.find("[warn] audio: no audio backend, the game runs silent\n"), std::string::npos) << log;
    EXPECT_FALSE(available());
    // A failed init must leave nothing half open, here and in the next case, where the backend
    // opens but the device does not.
    EXPECT_FALSE(audioState().contextOpen);
    EXPECT_TRUE(deviceNames().empty());

    // Start from a clean setup, or noBackend would carry over and hide the failure meant here.
    setup = {};
    setup.openFails = true;
    use(setup);
    EXPECT_FALSE(initLogged({}, log));
    EXPECT_NE(log.find("[warn] audio: no output device, the game runs silent\n"), std::string::npos) << log;
    EXPECT_FALSE(available());
    EXPECT_FALSE(audioState().contextOpen);
    EXPECT_NE(describeOutput().find("device \"\""), std::string::npos);

    // A device that opens but does not start leaves the output "running", silent.
    setup = {};
    setup.startFails = true;
    use(setup);
    EXPECT_TRUE(initLogged({}, log));
    EXPECT_NE(log.find("[warn] audio: the device did not start\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[info] audio: 48000 Hz, 2 channels (FL FR), layout Default, device \"Fake speakers\"\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(available());
    EXPECT_TRUE(fake->deviceOpen());
    EXPECT_FALSE(fake->started());
    // Shutdown must close a device that was opened, even if it never started.
    shutdown();
    EXPECT_FALSE(fake->deviceOpen());
}

TEST_F(FakeOutput, InitWhileRunningChangesNothing) {
    FakeAudioSetup setup;
    setup.sampleRate = 44100;
    use(setup);
    ASSERT_TRUE(init({"Default", Layout::Quad, ""}));
    // The second init reports success but ignores its options: the device is opened once and the
    // layout stays Quad.
    ASSERT_TRUE(init({"Default", Layout::Mono, ""}));
    EXPECT_EQ(fake->opens, 1);
    EXPECT_EQ(layout(), Layout::Quad);
    EXPECT_EQ(outputChannels(), 4u);
    // The rate is the one the device opened with, not the 48000 default.
    EXPECT_EQ(sampleRate(), 44100u);
    shutdown();
    EXPECT_EQ(fake->closes, 1);
    shutdown(); // a second shutdown has nothing to close
    EXPECT_EQ(fake->closes, 1);
}

TEST_F(FakeOutput, TheStateClosesItsDeviceBeforeItFreesTheVoices) {
    // The device's thread mixes the voices: it must be stopped while they still exist.
    std::weak_ptr<Clip> voiceClip;
    bool voiceAliveAtClose = false;
    FakeAudioSetup setup;
    // Holds references to locals, which works because both are declared outside the block in which
    // the state dies.
    setup.onClose = [&] { voiceAliveAtClose = !voiceClip.expired(); };
    use(setup);
    {
        // A local state, so that leaving the block runs its destructor; the order is tested
        // without shutdown().
        AudioState s;
        s.context = openAudioBackend();
        ASSERT_TRUE(s.context);
        AudioRequest r;
        r.callback = [](void*, float*, uint32_t) {};
        s.device = s.context->open(r);
        ASSERT_TRUE(s.device && s.device->start());
        s.running = true;
        auto voice = std::make_unique<Voice>();
        voice->clip = std::make_shared<Clip>();
        voiceClip = voice->clip;
        s.voices[1] = std::move(voice);
        ASSERT_TRUE(fake->deviceOpen());
    }
    EXPECT_FALSE(fake->deviceOpen());
    EXPECT_EQ(fake->closes, 1);
    // The clip was alive when the device closed and is gone after the block, which proves the
    // order: device first, voices second.
    EXPECT_TRUE(voiceAliveAtClose);
    EXPECT_TRUE(voiceClip.expired());
}

// Pulls `frames` frames through the fake device in blocks of `block`.
void pullFrames(FakeAudio& fake, uint32_t frames, uint32_t block) {
    // The last block is cut to what is left: 48000 frames in blocks of 1024 are 46 full blocks and
    // one of 896.
    for (uint32_t done = 0; done < frames; done += block) fake.pull(std::min(block, frames - done));
}

TEST_F(FakeOutput, CaptureFileCountsItsOwnSamples) {
    use();
    test::TempDir dir;
    const std::filesystem::path path = dir / "capture.wav";
    std::string log;
    // The second run writes a shorter capture to the same path. It fails if the old file is not
    // truncated or the sample count carries over from the first run.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const uint32_t frames = run == 0 ? 96000 : 24000;
        ASSERT_TRUE(initLogged({"Default", Layout::Default, path.string()}, log));
        EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
        pullFrames(*fake, frames / 2, 1000);
        flushCapture(audioState()); // half on disk before the close, half written by it
        pullFrames(*fake, frames / 2, 1024);
        log = shutdownLogged();
        const std::string file = test::readFile(path);
        std::optional<test::WavHeader> h = test::readWavHeader(file);
        ASSERT_TRUE(h);
        // 96000 frames * 2 channels * 2 bytes = 384000. The RIFF size is 36 more, as it counts the
        // header without its first 8 bytes.
        EXPECT_EQ(h->dataSize, run == 0 ? 384000u : 96000u);
        EXPECT_EQ(h->riffSize, run == 0 ? 384036u : 96036u);
        EXPECT_EQ(file.size(), 44u + frames * 4);
        EXPECT_EQ(h->format, 1);
        EXPECT_EQ(h->channels, 2);
        EXPECT_EQ(h->sampleRate, 48000u);
        EXPECT_EQ(h->byteRate, 192000u);
        EXPECT_EQ(h->blockAlign, 4);
        EXPECT_EQ(h->bits, 16);
        EXPECT_EQ(file.find_first_not_of('\0', 44), std::string::npos); // silence
        EXPECT_NE(log.find(run == 0 ? "[info] audio: capture closed (2.0 s)\n" : "[info] audio: capture closed (0.5 s)\n"),
                  std::string::npos)
            << log;
    }
}

TEST(AudioCapture, HeaderCapsTheDataSize) {
    // The WAV size fields have 32 bits, so longer captures are capped rather than wrapped. The cap
    // is 357,913,937 whole frames of 12 bytes, and adding 36 for the RIFF size still fits. One
    // byte above the cap already gives the cap.
    const struct {
        uint64_t bytes;
        uint32_t data;
    } cases[] = {{0, 0}, {384000, 384000}, {4'294'967'244ull, 4'294'967'244u}, {4'294'967'245ull, 4'294'967'244u},
                 {uint64_t{1} << 40, 4'294'967'244u}};
    for (const auto& c : cases) {
        std::array<uint8_t, 44> h = captureHeader(6, 44100, c.bytes);
        std::optional<test::WavHeader> w = test::readWavHeader(std::string(h.begin(), h.end()));
        ASSERT_TRUE(w);
        EXPECT_EQ(w->dataSize, c.data) << c.bytes;
        EXPECT_EQ(w->riffSize, c.data + 36) << c.bytes;
        EXPECT_EQ(w->byteRate, 44100u * 12);
        EXPECT_EQ(w->blockAlign, 12);
    }
}

TEST(AudioCapture, SamplesAreRoundedToSixteenBits) {
    AudioState s;
    s.outputChannels = 1;
    s.deviceChannels = 2; // the second slot is not captured
    // Set by hand without a file: appendCapture only fills the buffer here, and the test reads it
    // before any flush.
    s.captureOpen = true;
    // Six frames of two slots. The 9.0 in the second slot would show up as an extra 32767 if the
    // device stride were ignored.
    const float block[] = {0.5f, 9.0f, -1.0f, 9.0f, 1.0f, 9.0f, 0.25f, 9.0f, 3.0f, 9.0f, -3.0f, 9.0f};
    appendCapture(s, block, 6);
    // Samples are clamped to -1..1, scaled by 32767 and rounded: 0.5 gives 16383.5 and becomes
    // 16384, 0.25 gives 8191.75 and becomes 8192. Both 3.0 and 1.0 end at 32767, and -32768 is not
    // reached.
    EXPECT_EQ(s.captureBuffer, (std::vector<int16_t>{16384, -32767, 32767, 8192, 32767, -32767}));
}

TEST_F(FakeOutput, UnwritableCapturePaths) {
    use();
    test::TempDir dir;
    std::string log;
    // Missing folders are not created. A capture that can't be opened costs only the capture: init
    // succeeds and the sound runs on.
    ASSERT_TRUE(initLogged({"Default", Layout::Default, (dir / "no/such/folder/c.wav").string()}, log));
    EXPECT_NE(log.find("[warn] audio: cannot write the capture file " + (dir / "no/such/folder/c.wav").string() + "\n"),
              std::string::npos)
        << log;
    pullFrames(*fake, 4800, 480);
    log = shutdownLogged();
    EXPECT_EQ(log.find("capture closed"), std::string::npos) << log;

    // /dev/full opens, but takes no byte: the capture warns and claims nothing.
    ASSERT_TRUE(initLogged({"Default", Layout::Default, "/dev/full"}, log));
    EXPECT_NE(log.find("[warn] audio: cannot write the capture file /dev/full\n"), std::string::npos) << log;
    EXPECT_TRUE(available());
    pullFrames(*fake, 4800, 480);
    flushCapture(audioState());
    log = shutdownLogged();
    EXPECT_EQ(log.find("capture closed"), std::string::npos) << log;
    EXPECT_EQ(log.find("[warn]"), std::string::npos) << log; // warned once
    // After the failure, samples must no longer pile up in the buffer, which nothing would empty.
    EXPECT_TRUE(audioState().captureBuffer.empty());
}

TEST_F(FakeOutput, DISABLED_CaptureStopsAtAWriteError) {
    // The file size limit set below holds for the whole process and would break later tests in the
    // parent.
    if (!test::isChildProcess()) return;
    const char* path = std::getenv("CAPTURE_PATH");
    // Files of this process may not grow past 44 + 10000 bytes; a write past that fails.
    std::signal(SIGXFSZ, SIG_IGN);
    // By default SIGXFSZ ends the process; with it ignored, the write fails with an error the
    // capture can handle.
    rlimit limit{44 + 10000, 44 + 10000};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    use();
    ASSERT_TRUE(init({"Default", Layout::Default, path}));
    pullFrames(*fake, 2000, 500); // 8000 bytes: fit
    flushCapture(audioState());
    // 16000 bytes in total against room for 10000, so this flush is cut short after 500 of its
    // 2000 frames.
    pullFrames(*fake, 2000, 500); // 8000 more: only 2000 fit
    flushCapture(audioState());
    pullFrames(*fake, 2000, 500); // no longer captured
    // Checked before shutdown and without another flush, so an empty buffer shows that the last
    // 2000 frames were never appended.
    EXPECT_TRUE(audioState().captureBuffer.empty());
    shutdown();
}

TEST(AudioCapture, AWriteErrorStopsTheCaptureAndKeepsWhatWasWritten) {
    test::TempDir dir;
    const std::string path = (dir / "c.wav").string();
    test::ChildResult r =
        test::runTestInChild("FakeOutput.DISABLED_CaptureStopsAtAWriteError", withEnv({{"CAPTURE_PATH", path}}));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("[warn] audio: cannot write the capture file " + path + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("capture closed"), std::string::npos) << r.err;
    const std::string file = test::readFile(path);
    ASSERT_EQ(file.size(), 44u + 10000);
    std::optional<test::WavHeader> h = test::readWavHeader(file);
    ASSERT_TRUE(h);
    // The header counts the bytes that reached the disk, including the part of the failed flush:
    // 8000 + 2000, neither the 8000 of the last full flush nor the 16000 submitted. Rewriting the
    // header stays within the size limit, as it lies at the start of the file.
    EXPECT_EQ(h->dataSize, 10000u);
    EXPECT_EQ(h->riffSize, 10036u);
}

} // namespace
} // namespace vesk::audio
