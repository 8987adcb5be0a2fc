// The sound command on fixture games, played on SDL's dummy driver at 48000 Hz (the session bus
// is disabled: SDL would connect to it and its library leaks without one).
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace vesk::test {
namespace {

using testing::HasSubstr;

// Built from an iterator range, so zero bytes in the sound data are kept; a C string would end at
// the first one.
std::string asText(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// A game whose "metro/sounds/tone.wav" is 0.5 s of mono DC at half scale, 48 kHz.
class SoundCommand : public testing::Test {
protected:
    void SetUp() override {
        WavPcm16 tone;
        // 24000 samples at 48000 Hz are 0.5 s, and 16384 of 32768 is half scale. The constant
        // level lets the capture test look for one exact sample value.
        tone.samples.assign(24000, 16384);
        game.archive("metro.gs", GsArchive()
                                     .stored("sounds/tone.wav", asText(buildWav(tone)))
                                     .stored("sounds/text.wav", "not a sound file at all"));
    }
    ChildResult sound(std::vector<std::string> options, std::map<std::string, std::optional<std::string>> env = {},
                      const char* vpath = "metro/sounds/tone.wav") {
        std::vector<std::string> args{"sound", game.root().string(), vpath};
        args.insert(args.end(), options.begin(), options.end());
        ChildOptions o;
        o.env = std::move(env);
        // emplace does not replace a key that is already there, so a value the caller passes wins;
        // Failures chooses another driver this way.
        o.env.emplace("SDL_AUDIODRIVER", "dummy");
        o.env.emplace("SDL_AUDIO_FREQUENCY", "48000");
        o.env.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        return runTool(args, o);
    }
    GameFolder game;
    TempDir dir;
};

// The closing line: "played %.2f s, <state>; RMS per channel: %.4f ...".
struct Played {
    double seconds = -1;
    std::string state;
    std::vector<double> rms;
};

std::optional<Played> playedLine(const std::string& out) {
    const size_t at = out.find("played ");
    if (at == std::string::npos) return std::nullopt;
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    const size_t semi = line.find("; RMS per channel:");
    Played p;
    if (semi == std::string::npos || std::sscanf(line.c_str(), "played %lf s, ", &p.seconds) != 1) return std::nullopt;
    const size_t comma = line.find(" s, ");
    p.state = line.substr(comma + 4, semi - comma - 4);
    std::istringstream in(line.substr(semi + 18));
    for (std::string x; in >> x;) {
        // A level with four decimals has six characters, the point second, as in 0.2500; 10.0000
        // or a negative level has seven and is turned down.
        if (x.size() != 6 || x[1] != '.') return std::nullopt; // " %.4f" of a level in 0..1
        p.rms.push_back(std::stod(x));
    }
    return p;
}

TEST_F(SoundCommand, PlaysTheToneToItsEndAndCapturesIt) {
    const std::filesystem::path capture = dir / "c.wav";
    const ChildResult r = sound({"capture=" + capture.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::StartsWith("metro/sounds/tone.wav: 1 ch, 48000 Hz, 24000 frames (0.50 s), pcm, decoded in "));
    EXPECT_THAT(r.out, HasSubstr(" ms\noutput: 48000 Hz, 2 channels (FL FR), layout Default, device \"\"\nvoice 1\n"));
    const std::optional<Played> p = playedLine(r.out);
    ASSERT_TRUE(p) << r.out;
    EXPECT_EQ(p->state, "finished");
    EXPECT_GE(p->seconds, 0.3);
    const std::vector<double>& rms = p->rms;
    ASSERT_EQ(rms.size(), 2u);
    EXPECT_EQ(rms[0], rms[1]);
    EXPECT_GT(rms[0], 0.1);
    // 0.5 x 0.7071 = 0.35355 is the level of the tone itself, rounded up for the bound. Silence
    // within the measured time can only pull the RMS below it.
    EXPECT_LE(rms[0], 0.3536);

    // The capture holds the tone whole: 24000 frames of 0.5 x 0.7071 on both channels.
    const std::string file = readFile(capture);
    std::optional<WavHeader> h = readWavHeader(file);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->channels, 2);
    EXPECT_EQ(h->sampleRate, 48000u);
    size_t tone = 0, silent = 0, other = 0;
    for (size_t at = 44; at + 1 < file.size(); at += 2) {
        // WAV stores the low byte first. The cast to uint8_t comes before the bytes are joined,
        // since a negative char would spread its sign bits over the high byte.
        const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8);
        // 16384 x 0.7071 rounds to 11585. Silence is counted apart and not checked, so blank
        // stretches around the tone do not matter, while a fade or a change of gain would land in
        // other.
        ++(s == 11585 ? tone : s == 0 ? silent : other);
    }
    EXPECT_EQ(tone, 48000u);
    EXPECT_EQ(other, 0u);
}

// A capture whose process is killed while it writes a 3 s tone (once the file holds a quarter
// second): the header states the samples the file holds (read back by sox, an outside reader).
TEST_F(SoundCommand, AKilledCaptureKeepsAValidHeader) {
    WavPcm16 tone;
    tone.samples.assign(3 * 48000, 16384);
    game.archive("long.gs", GsArchive().stored("tone.wav", asText(buildWav(tone))));
    const std::filesystem::path capture = dir / "killed.wav";
    std::vector<std::string> args{"sound", game.root().string(), "long/tone.wav", "capture=" + capture.string(), "3"};
    ChildOptions o;
    o.env = {{"SDL_AUDIODRIVER", "dummy"}, {"SDL_AUDIO_FREQUENCY", "48000"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    o.timeoutSeconds = 60;
    // The error_code overload reports a file that does not exist yet without throwing, and the
    // answer is then no. The threshold is the 44-byte header plus 48000 bytes: a second holds
    // 48000 frames of 4 bytes (two 16-bit channels), and a quarter of that is wanted.
    o.killWhen = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(capture, ec);
        return !ec && size >= 44 + 48000 * 4 / 4;
    };
    const ChildResult r = runTool(args, o);
    // If the command had ended by itself, the header checked below would be that of a finished
    // capture and would prove nothing about a killed one.
    ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
    const std::string file = readFile(capture);
    const std::optional<WavHeader> h = readWavHeader(file);
    ASSERT_TRUE(h);
    // The data size leaves out the whole 44-byte header, the RIFF size just its first 8 bytes: the
    // tag and the size field itself.
    EXPECT_EQ(h->dataSize, file.size() - 44);
    EXPECT_EQ(h->riffSize, file.size() - 8);
    const double seconds = static_cast<double>(h->dataSize) / (48000.0 * 4);
    EXPECT_GE(seconds, 0.25);
    EXPECT_LT(seconds, 2.5);  // killed well before the tone's end
    // Raw output has no header, so with 16-bit samples kept as they are its size must equal the
    // data size the header states.
    ASSERT_TRUE(soxConvert(capture, dir / "killed.raw", {"-e", "signed", "-b", "16"}));
    EXPECT_EQ(std::filesystem::file_size(dir / "killed.raw"), h->dataSize);
}

TEST_F(SoundCommand, OptionsShapeThePlay) {
    // An upper time bound below the limit shows that the tone ended by itself: 1.9 against a limit
    // of 2, 2.5 against 3. The looping case works the other way: the tone lasts 0.5 s, so still
    // playing at 0.8 s means it started again.
    const struct {
        const char* what;
        std::vector<std::string> options;
        const char* state;
        size_t channels;
        double minSeconds, maxSeconds;
    } cases[] = {
        {"a limit of 0", {"0"}, "still playing (cut)", 2, 0.0, 0.05},
        {"no number is 0", {"soon"}, "still playing (cut)", 2, 0.0, 0.05},
        {"the last number holds", {"0", "5"}, "finished", 2, 0.3, 4.0},
        {"two coordinates place nothing", {"at=1,2", "2"}, "finished", 2, 0.3, 1.9},
        {"three coordinates loop to the limit", {"at=1,2,3", "0.8"}, "still playing (cut)", 2, 0.8, 1.5},
        {"a streamed placed clip does not loop", {"stream", "at=1,2,3", "3"}, "finished", 2, 0.3, 2.5},
        {"7.1", {"layout=7p1"}, "finished", 8, 0.3, 4.0},
        {"names are case-sensitive", {"layout=stereo"}, "finished", 2, 0.3, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildResult r = sound(c.options);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::optional<Played> p = playedLine(r.out);
        ASSERT_TRUE(p) << r.out;
        EXPECT_EQ(p->state, c.state);
        EXPECT_GE(p->seconds, c.minSeconds);
        EXPECT_LE(p->seconds, c.maxSeconds);
        // One level is printed per output channel, so the count tells the layout in use: 8 for
        // 7p1, 2 for "stereo", which falls back to Default.
        EXPECT_EQ(p->rms.size(), c.channels);
    }
}

TEST_F(SoundCommand, StreamAndLayoutLines) {
    ChildResult r = sound({"stream", "layout=7p1", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("tone.wav: 1 ch, 48000 Hz, 24000 frames (0.50 s), stream, decoded in "));
    EXPECT_THAT(r.out, HasSubstr("output: 48000 Hz, 8 channels (FL FR FC LFE BL BR SL SR), layout 7p1, device \"\"\n"));
    r = sound({"layout=Prologic", "0"});
    EXPECT_THAT(r.out, HasSubstr("layout Prologic (5.0 bus, Lt/Rt encoded), device \"\"\n"));
}

// The lines of standard error that are not the log's ("[info] ...", "[warn] ...").
std::vector<std::string> ownLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("[")) lines.push_back(line);
    return lines;
}

// A layout name the output does not know plays on Default, and standard error says so with the
// names it takes; a known one, Default itself among them, says nothing.
TEST_F(SoundCommand, AnUnknownLayoutSaysSoAndPlaysOnDefault) {
    const std::string names = "Default, Mono, Stereo, Quad, Surround, 5p1, 7p1, Prologic, Headphones";
    // These include near misses (a dot for the p, lower case, a trailing space, an extra letter)
    // and the empty name, so a known name must match in full.
    for (const char* name : {"5.1", "weird", "stereo", "", "Default ", "7p1x"}) {
        SCOPED_TRACE(name);
        const ChildResult r = sound({std::string("layout=") + name, "0"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("output: 48000 Hz, 2 channels (FL FR), layout Default, device \"\"\n"));
        EXPECT_EQ(ownLines(r.err), std::vector<std::string>{std::string("sound: unknown layout \"") + name +
                                                            "\" (the layouts are " + names + "); playing on Default"})
            << r.err;
    }
    for (const char* name : {"Default", "Mono", "Stereo", "Quad", "Surround", "5p1", "7p1", "Prologic", "Headphones"}) {
        SCOPED_TRACE(name);
        const ChildResult r = sound({std::string("layout=") + name, "0"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(std::string(", layout ") + name));
        EXPECT_EQ(ownLines(r.err), std::vector<std::string>{}) << r.err;
    }
}

TEST_F(SoundCommand, Failures) {
    // Called without the helper, which fills in a path; the usage code 2 needs the path left out.
    ChildResult r = runTool({"sound", game.root().string()});
    EXPECT_EQ(r.exitCode, 2);
    r = sound({}, {}, "metro/sounds/none.wav");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, testing::StartsWith("not found: metro/sounds/none.wav ("));
    r = sound({}, {}, "metro/sounds/text.wav");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "decode failed: unsupported or damaged audio file\n");
    // The file is decoded before the output is opened, so the text ends with the decode line. The
    // log speaks of running silent, yet this command gives exit code 1.
    r = sound({}, {{"SDL_AUDIODRIVER", "bogus"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, testing::EndsWith(" ms\n"));
    EXPECT_THAT(r.err, HasSubstr("[warn] audio: no audio backend, the game runs silent\n"));
    // A capture that cannot be created only warns.
    r = sound({"capture=" + (dir / "no/such/folder/c.wav").string(), "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.err, HasSubstr("[warn] audio: cannot write the capture file "));
}

} // namespace
} // namespace vesk::test
