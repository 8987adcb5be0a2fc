// sound <gameDir> <virtual path> [stream] [layout=<name>] [capture=<file.wav>] [at=x,y,z] [seconds]
// Decodes one sound of the game, plays it on the output device for at most the given time
// (default 3 s) and reports its format, the output and the level of every output channel.
#include "tool/commands.h"

#include "core/vfs.h"
#include "engine/sound/audio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace vesk::tool {

namespace {

using Clock = std::chrono::steady_clock;

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct SoundOptions {
    double limit = 3.0; // seconds the clip may play
    bool stream = false;
    audio::InitOptions output;
    bool placed = false;
    float position[3] = {0.0f, 0.0f, 0.0f};
};

// A layout name that layoutFromName does not know plays on Default; this says so, with the names
// it knows.
void warnUnknownLayout(const char* name) {
    std::string names;
    for (int i = 0; i <= static_cast<int>(audio::Layout::Headphones); ++i) {
        if (i > 0) names += ", ";
        names += audio::layoutName(static_cast<audio::Layout>(i));
    }
    std::fprintf(stderr, "sound: unknown layout \"%s\" (the layouts are %s); playing on Default\n", name,
                 names.c_str());
}

SoundOptions parseOptions(int argc, char** argv) {
    SoundOptions o;
    for (int i = 4; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "stream") == 0) {
            o.stream = true;
        } else if (startsWith(a, "layout=")) {
            o.output.layout = audio::layoutFromName(a + 7);
            if (o.output.layout == audio::Layout::Default && std::strcmp(a + 7, "Default") != 0)
                warnUnknownLayout(a + 7);
        } else if (startsWith(a, "capture=")) {
            o.output.capturePath = a + 8;
        } else if (startsWith(a, "at=")) {
            float p[3];
            if (std::sscanf(a + 3, "%f,%f,%f", &p[0], &p[1], &p[2]) == 3) {
                o.placed = true;
                std::memcpy(o.position, p, sizeof p);
            }
        } else {
            o.limit = std::strtod(a, nullptr);
        }
    }
    return o;
}

} // namespace

int cmdSound(int argc, char** argv) {
    if (argc < 4) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    Vfs vfs;
    vfs.gameRoot = pathFromArg(argv[2]);
    vfs.rescan();
    const char* vpath = argv[3];
    Bytes bytes;
    std::string error;
    if (!vfs.read(vpath, bytes, &error)) {
        std::printf("not found: %s (%s)\n", vpath, error.c_str());
        return 1;
    }
    const SoundOptions o = parseOptions(argc, argv);

    const auto loadStart = Clock::now();
    std::shared_ptr<audio::Clip> clip = audio::loadClip(std::move(bytes), o.stream, &error);
    const auto loadNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - loadStart).count();
    if (!clip) {
        std::printf("decode failed: %s\n", error.c_str());
        return 1;
    }
    const audio::ClipInfo info = audio::clipInfo(clip);
    std::printf("%s: %u ch, %u Hz, %llu frames (%.2f s), %s, decoded in %lld ms\n", vpath, info.channels,
                info.sampleRate, static_cast<unsigned long long>(info.frames),
                info.sampleRate ? static_cast<double>(info.frames) / info.sampleRate : 0.0,
                info.stream ? "stream" : "pcm", static_cast<long long>(loadNs / 1000000));

    if (!audio::init(o.output)) return 1;
    std::printf("output: %s\n", audio::describeOutput().c_str());
    const float origin[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    audio::setListener(origin, forward, up, origin);

    audio::VoiceParams params;
    params.loop = o.placed && !o.stream;
    params.positional = o.placed;
    std::copy(o.position, o.position + 3, params.position.begin());
    params.group = audio::Group::Interface;
    // The clock starts before the voice does: the device thread mixes it from the moment it is queued.
    const auto playStart = Clock::now();
    const int id = audio::play(clip, params);
    std::printf("voice %d\n", id);
    while (audio::isPlaying(id) && secondsSince(playStart) < o.limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        audio::update();
    }
    const audio::Stats stats = audio::takeStats();
    const double played = secondsSince(playStart);
    std::printf("played %.2f s, %s; RMS per channel:", played, audio::isPlaying(id) ? "still playing (cut)" : "finished");
    for (uint32_t c = 0; c < stats.channels && c < 8; ++c) std::printf(" %.4f", stats.channelRms[c]);
    std::printf("\n");
    audio::shutdown();
    return id > 0 ? 0 : 1;
}

} // namespace vesk::tool
