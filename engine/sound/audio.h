#pragma once
// vesk::audio: the engine's own mixer on one process-wide playback device. The output functions
// are for the main thread; clip loading may run on any thread.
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

} // namespace vesk::audio
