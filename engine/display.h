#pragma once
// The display: the game window, its GPU device, the 2D and 3D renderers, the textures the GUI
// and the scene draw with, and the per-frame state. It is not owned by the engine; it exists only
// once a script opened the window (never while the host is headless). Main thread only, except
// the upscale job's own thread.
#include "engine/night/texture_upscale.h"
#include "platform/window.h"
#include "render/image.h"
#include "render/records.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "script/object.h"

#include <cmath>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class TextureObj;

// Seconds spent per phase of the current rendered frame, zeroed when the frame starts; the scene
// collectors add to their slot: 1 scene, 2 grid, 3 vehicles, 4 particles, 5 night lights, 6
// shader programs (0 and 7 are not reported).
extern double gPhaseSeconds[8];

// One texture of an upload batch: a worker fills it, the main thread takes it.
struct DecodedImage {
    std::string name;  // virtual path
    Bytes bytes;       // the file; kept only while upscaled textures are on (the cache needs them)
    render::Image image;
    bool read = false;
    bool decoded = false;
    std::string error;  // the DDS reader's reason when decoding failed
};

// The running texture-upscale cache job: its thread fills `progress`, the main thread swaps in
// what it reports.
struct UpscaleJob {
    UpscaleJob() = default;
    UpscaleJob(const UpscaleJob&) = delete;
    UpscaleJob& operator=(const UpscaleJob&) = delete;
    // Sets the stop flag and joins the thread.
    ~UpscaleJob();

    texup::Progress progress;  // counts and flags atomic; `finished` under its lock
    std::thread thread;
    std::vector<std::string> queue;  // names taken from `finished`, not yet swapped (main thread)
};

// A size in pixels as the scripts see it at UI scale `scale`: rounded to the nearest whole number.
inline std::int32_t scriptWindowSize(int pixels, float scale) {
    return static_cast<std::int32_t>(std::lround(pixels / scale));
}

class Display {
public:
    Display() = default;
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    // Stops autostereo and pop-outs, then releases the members in reverse order (the upscale job
    // stops and joins its thread). The installed device stays.
    ~Display();

    // Creates the window and the device (Vulkan first when `tryVulkan`, else or on failure OpenGL
    // 3.3), installs the device and starts the renderers. False with the reason in `*error`.
    bool open(const platform::WindowDesc& desc, bool tryVulkan, std::string* error);

    // The UI scale (1.0, 1.5 or 2.0) for a window of that pixel size.
    float pickUiScale(script::VM& vm, int width, int height) const;
    // pickUiScale, warning when the scripts' "veskUiScale" did not fit; stores it in `uiScale`.
    float chooseUiScale(script::VM& vm, int width, int height);
    // Sizes the window (full screen or not) and the scripts' window: 0 nothing changed, 1 the
    // scripts' size stays, 2 the scripts' window was resized (or, not forced, must be first).
    int32_t applyDisplay(script::VM& vm, bool fullscreen, int width, int height, bool force);
    // Destroys the GUI's render targets; texture objects that showed them get made again.
    void dropGuiTargets();
    // Once per frame: antialiasing, vsync, HDR, anisotropy and upscaled textures.
    void syncRenderSettings(script::VM& vm);

    // The device texture of `texture` (0 none), loading its file on first use, with the game's
    // default texture standing in for a bad one.
    uint32_t texture(script::VM& vm, TextureObj* texture);
    // The image of `texture`: from the running upload batch, the upscale cache or its file.
    bool loadTextureImage(script::VM& vm, TextureObj* texture, render::Image& image, std::string* error);
    // Reads and decodes the files of the list on worker threads, 64 at a time, then uploads them.
    void uploadTextures(script::VM& vm, const std::vector<TextureObj*>& textures);
    // The offscreen target `texture` stands for, at least minWidth x minHeight; null when it
    // cannot be made (reported once).
    render::RenderTarget* renderTarget(TextureObj* texture, int minWidth, int minHeight);
    // Destroys the GUI render target of a texture object that is being deleted, so the table
    // never holds a dead object (nor hands its target to a new object at the same address).
    void forgetTexture(TextureObj* texture);

    // Once per frame (from syncRenderSettings): upscaled textures on or off, the cache job.
    void syncTextureUpscale(script::VM& vm);
    // -1 without a running job, else 0 to 99 percent.
    int32_t textureUpscaleProgress() const;

    // Composes and presents one frame of the game window `window`: the scene and GUI of each
    // visible top-level control of `video` (may be null), the FPS readout, captures, screenshots.
    void renderFrame(script::VM& vm, script::Object* window, script::Object* video);
    // The GUI effect program of a shader script, built once per name; 0 when it cannot be made
    // (warned on the first attempt only).
    uint32_t guiProgram(script::VM& vm, const std::u16string& name);

    // The composed frame as an opaque PNG; false when the file cannot be written.
    bool saveScreenshot(const std::filesystem::path& path);
    // The top-left width x height region of the target (clamped to its size) as a PNG, rows
    // turned upright; nothing for an empty region or a file that cannot be opened.
    void saveTargetPng(const render::RenderTarget& target, int width, int height, const std::filesystem::path& path);
    // The whole target as a PNG in the row order the device reads (bottom row first).
    void dumpTarget(const render::RenderTarget& target, const std::filesystem::path& path);

    // Draws the "veskShowFps" readout into the current 2D frame.
    void drawFpsReadout(script::VM& vm);
    // One frame of the VESK_BENCH benchmark; `renderMs` is the frame's CPU time before present.
    void benchFrame(double renderMs);

    struct FpsReadout {
        bool started = false;
        std::chrono::steady_clock::time_point last;
        std::deque<double> durations;  // seconds of the frames of the last second
        double sum = 0;
        int32_t frames = 0;
        double seconds = 0;
        std::u16string text;
    };
    // One frame of the readout ending at `now`: durations of the last second, the text rewritten
    // every half second; the first call only starts it ("-- FPS\n").
    static void advanceFpsReadout(FpsReadout& fps, std::chrono::steady_clock::time_point now);
    struct TextInputRect {
        bool set = false;
        float x = 0, y = 0, width = 0, height = 0;  // window pixels
    };
    struct Cursor {
        int32_t x = 0, y = 0;  // window pixels
        bool valid = false;
    };

    int32_t antialiasing = 0;  // MSAA samples of the scene targets, 0 to 16
    float uiScale = 1.0f;      // the scripts' window is the pixel size divided by it
    // Seconds of the effect (phase) clock that shader effects animate with; kept in [0, 1024).
    float effectClock = 0.0f;
    // Set by a tool that wants the next composed frame (RGBA, width, height); taken by the frame.
    std::function<void(const uint8_t*, int, int)> frameCapture;
    bool vsync = false;
    bool vsyncSent = false;  // the first vsync setting goes out silently
    std::map<TextureObj*, DecodedImage> pendingImages;  // only inside uploadTextures
    std::unique_ptr<UpscaleJob> upscaleJob;
    bool upscaleOn = false;
    std::chrono::steady_clock::time_point upscalePoll;
    std::map<uint32_t, int64_t> textureBytes;  // device texture -> bytes of its levels
    FpsReadout fps;
    bool nearestUiFilter = true;  // false when VESK_UI_FILTER is "linear"
    std::unique_ptr<platform::Window> window;
    TextInputRect textInputRect;
    render::Renderer2D renderer2d;
    render::Renderer3D renderer3d;
    std::map<TextureObj*, render::RenderTarget> guiTargets;
    std::map<std::u16string, uint32_t> guiPrograms;  // GUI effect programs by name
    std::filesystem::path screenshotPath;             // empty: none pending
    uint32_t blankTexture = 0;                        // 1x1 transparent, made on first need
    script::Ref<script::Object> currentWindow;        // the game window object whose tick renders
    Cursor cursor;
    // Where upscaled textures come from.
    texup::Backend* upscaleBackend = &texup::defaultBackend();
    // Run first when the display closes, while its renderers and the device still live: caches
    // that hold GPU objects made through this display release them here.
    std::vector<std::function<void(Display&)>> closeHooks;

private:
    // Refills the device texture of `t` with its image again; true when it was refilled.
    bool reloadTexture(script::VM& vm, TextureObj* t, bool wantUpscaled);
};

// The process's display, or null while no window was opened.
Display* display();
// Makes `d` the process's display (may be null), destroying the previous one; the last one is
// destroyed at process exit.
void installDisplay(std::unique_ptr<Display> d);

// Points the installed device's program cache at the data folder's "cache/gl" unless there is no
// device, no data folder, or VESK_NO_PROGRAM_CACHE is set (to anything).
void useProgramCache();

// The effect clock advanced by `dt`: one subtraction of 1024 once the sum reaches 1024, so the
// clock stays in [0, 1024) for any dt below 1024.
inline float advanceEffectClock(float clock, float dt) {
    const float sum = clock + dt;
    return sum >= 1024.0f ? sum - 1024.0f : sum;
}

} // namespace vesk::engine
