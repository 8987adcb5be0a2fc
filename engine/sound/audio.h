#pragma once
// vesk::audio: the engine's own mixer on one process-wide playback device. The output functions
// are for the main thread; clip loading may run on any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::audio {

// Speaker layouts, by the names layoutFromName accepts.
enum class Layout : int32_t {
    Default = 0,   // "Default": the device's own channels
    Mono = 1,      // "Mono"
    Stereo = 2,    // "Stereo"
    Quad = 3,      // "Quad"
    Surround = 4,  // "Surround" (5.0)
    FiveOne = 5,   // "5p1"
    SevenOne = 6,  // "7p1"
    Prologic = 7,  // "Prologic": a 5.0 mix matrix-encoded into two channels
    Headphones = 8 // "Headphones"
};

struct InitOptions {
    std::string device = "Default"; // a playback device's name; "Default" is the system's default
    Layout layout = Layout::Default;
    std::string capturePath;        // a WAV file that gets a copy of the output; empty: none
};

// Exact, case-sensitive name; any other text gives Default.
Layout layoutFromName(const std::string& name);
// "Default" for a value outside the table.
const char* layoutName(Layout layout);

// Names of the playback devices; empty when there is no audio system.
std::vector<std::string> deviceNames();
// Opens and starts the output (once; true at once while it runs). False, with a warning, when
// there is no audio system or no device; the other failures only warn.
bool init(const InitOptions& options);
// "48000 Hz, 2 channels (FL FR), layout Default, device \"name\"".
std::string describeOutput();
// Closes the device, frees all voices and finishes the capture file. Safe when never started.
void shutdown();
bool available();
uint32_t outputChannels();
uint32_t sampleRate();
Layout layout();

// A sound file made ready to play: decoded to floats, or (stream) kept encoded and decoded by
// each voice while it plays. Never changed after loadClip; shared by every voice that plays it.
struct Clip {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t frames = 0;           // a stream's stated length; 0 when unknown
    bool stream = false;
    std::vector<float> samples;    // channels × frames, interleaved; empty for a stream
    std::vector<uint8_t> encoded;  // the file's bytes; empty unless stream
};

struct ClipInfo {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t frames = 0;
    bool stream = false;
};

// A WAV, MP3 or FLAC file's bytes (taken over when streamed). Null on failure, with
// "unsupported or damaged audio file" or "no audio data" in *error (when given). Any thread.
std::shared_ptr<Clip> loadClip(std::vector<uint8_t> bytes, bool stream, std::string* error);
// All zero for a null clip.
ClipInfo clipInfo(const std::shared_ptr<Clip>& clip);


// The four volume groups; each has its own volume, mix bus and level meter.
enum class Group : int32_t {
    Effects = 0,   // "effects"
    Ambience = 1,  // "ambience"
    Interface = 2, // "interface"
    Music = 3      // "music"
};

// How a voice starts.
struct VoiceParams {
    float volume = 1.0f;  // used clamped to 0..1
    float pitch = 1.0f;   // playback-rate factor, floor 0.01
    bool loop = false;
    bool paused = false;  // start paused
    bool positional = false; // placed in the world rather than straight to the speakers
    bool relative = false;   // position in listener space (x right, y up, z backward)
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    std::array<float, 3> velocity{0.0f, 0.0f, 0.0f};
    float minDistance = 10.0f;  // full volume up to here
    float maxDistance = 100.0f; // silence from here on
    double start = 0.0;         // offset into the clip, seconds
    Group group = Group::Interface;
};

// A new voice's id (counting up from 1), or 0 when the output is not running, the clip is null
// or empty, a stream cannot be opened or the group is not one of the four.
int play(const std::shared_ptr<Clip>& clip, const VoiceParams& params);
// The voice exists and is neither stopped nor ended.
bool isPlaying(int id);
// The voice is no longer mixed and goes at the next update.
void stop(int id);
void setPaused(int id, bool paused);
void setVolume(int id, float volume); // takes effect at once, ramped over the next block
void setPitch(int id, float pitch);
void setLooping(int id, bool loop);
// Take effect at the voice's next gain computation.
void set3D(int id, bool relative, const float* position, const float* velocity, float minDistance,
           float maxDistance);
// The play position within the clip, seconds; 0 for no such voice.
double positionSeconds(int id);

// The listener positional voices are heard from (3 floats each). A forward vector of length
// 0.000001 or less keeps the previous direction.
void setListener(const float* position, const float* forward, const float* up, const float* velocity);
// Stored as given; mixed clamped to 0..1.
void setMasterVolume(float volume);
// Clamped to 0..1; a group outside the four is ignored.
void setGroupVolume(Group group, float volume);
// 1 for a group outside the four.
float groupVolume(Group group);
// "effects", "ambience", "interface", "music"; "?" for any other value.
const char* groupName(Group group);

// The main thread's upkeep, once per frame: recomputes every voice's gains, deletes ended voices,
// chooses the at most 64 loudest to mix, and writes the capture file.
void update();

struct VoiceStat {
    int32_t id = 0;
    int32_t group = 0;
    float gain = 0.0f;
    float x = 0.0f, z = 0.0f; // listener space: right, back
    float distance = 0.0f;
    std::array<float, 8> gains{}; // first source channel's target gain per mix channel
    float rate = 0.0f;            // source frames per output frame
};

struct Stats {
    uint32_t voices = 0;
    uint32_t mixed = 0, virtualVoices = 0, paused = 0; // of the last update
    std::array<float, 8> channelRms{};
    uint32_t channels = 0;
    std::array<float, 4> groupRms{};
    std::vector<VoiceStat> loudest; // at most 4 positional voices, loudest first
};
// Counts and levels since the previous call; resets the meters.
Stats takeStats();

} // namespace vesk::audio
