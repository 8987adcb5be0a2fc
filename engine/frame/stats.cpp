/*
 * Measures the time between frames on a steady clock and reports it as log lines or as an
 * on-screen readout. The range statistics and the bench each count their own calls from zero,
 * collect samples inside a configured window and log one summary per process, with their state in
 * function-local statics. The slow frame log keeps no samples: it compares one frame with counters
 * taken earlier in a FrameCost. The readout keeps a sliding window of frame durations in the
 * display. None of this state is locked, so the calls belong on one thread.
 */
#include "engine/runtime/frame_stats.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/gui/font.h"
#include "engine/gui/text_layout.h"
#include "engine/frame/gui_pass.h"
#include "engine/scene/frame_effects.h"
#include "engine/runtime/settings.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace vesk::engine {

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Samples are taken for indices from a up to but not including b: with 10:20 that is ten samples,
// the first being the time from the start of frame 9 to the start of frame 10.
struct FrameStatsState {
    bool parsed = false;
    bool on = false;
    int32_t a = 0, b = 0;
    int32_t counter = 0;
    Clock::time_point previous;
    std::vector<double> samples;
    bool done = false;
};

FrameStatsState& statsState() {
    static FrameStatsState s;
    return s;
}

// gpuMs can end up shorter than the other two lists, because a frame without a GPU reading adds
// nothing to it.
struct BenchState {
    bool parsed = false;
    int32_t skip = 0, count = 0;
    bool finished = false;
    int32_t counter = 0;
    Clock::time_point previous;
    std::vector<double> intervals, renderMs, gpuMs;
};

BenchState& benchState() {
    static BenchState s;
    return s;
}

// The sample at a fraction of the sorted list: index min(n - 1, floor(f * n)).
double at(const std::vector<double>& sorted, double fraction) {
    const std::size_t n = sorted.size();
    // The list must not be empty, as n - 1 would wrap around. The minimum matters for a fraction
    // of 1, where the floor gives n, one past the end.
    return sorted[std::min(n - 1, static_cast<std::size_t>(std::floor(fraction * double(n))))];
}

} // namespace

// Returns false and leaves a and b untouched when the range is null or has no colon. The numbers
// go through atoi, so text that is not a number reads as 0: "x:5" gives 0 and 5.
bool parseFrameRange(const char* range, int32_t& a, int32_t& b) {
    if (!range) return false;
    const char* colon = std::strchr(range, ':');
    if (!colon) return false;
    a = std::atoi(range);
    b = std::atoi(colon + 1);
    return true;
}

// Takes the samples by value, so sorting leaves the caller's list in frame order. An empty list
// returns the default summary.
SampleSummary summarizeSamples(std::vector<double> s) {
    SampleSummary out;
    if (s.empty()) return out;
    std::sort(s.begin(), s.end());
    const std::size_t n = s.size();
    out.mean = std::accumulate(s.begin(), s.end(), 0.0) / double(n);
    // The indices round down and stay below n: 200 samples give index 100 for the median, 190 for
    // the 95th percentile and 198 for the 99th. An even count takes the upper of the two middle
    // samples.
    out.median = s[n / 2];
    out.p95 = s[n * 95 / 100];
    out.p99 = s[n * 99 / 100];
    return out;
}

void frameStatistics(Display& display, const char* range, Clock::time_point frameStart) {
    FrameStatsState& st = statsState();
    // The range is read on the first call only; a different one passed later has no effect.
    if (!st.parsed) {
        st.parsed = true;
        st.on = parseFrameRange(range, st.a, st.b);
    }
    if (!st.on || st.done) return;
    const int32_t index = st.counter;
    st.counter += 1;
    // The first frame of the process has no previous one: it counts as 0 ms.
    if (index >= st.a && index < st.b) st.samples.push_back(index == 0 ? 0.0 : msBetween(st.previous, frameStart));
    // Updated for frames before the range too, so that the first sample has a real predecessor.
    st.previous = frameStart;
    // The summary is due once the last frame of the range has been counted. A range such as 20:20
    // collects nothing and therefore logs nothing.
    if (st.counter != st.b || st.samples.empty()) return;
    st.done = true;
    const SampleSummary sum = summarizeSamples(st.samples);
    std::size_t textures = 0, upscaled = 0;
    int64_t bytes = 0;
    forEachTexture([&](TextureObj* t) {
        if (t->deviceTexture == 0) return;
        auto it = display.textureBytes.find(t->deviceTexture);
        // Only textures with an entry in textureBytes enter the count and the size.
        if (it == display.textureBytes.end()) return;
        ++textures;
        bytes += it->second;
        if (t->upscaled) ++upscaled;
    });
    logWrite(LogLevel::Info,
             formatString("frame stats %d-%d: mean %.2f ms, median %.2f, 95th %.2f, 99th %.2f; %zu file textures (%zu "
                          "upscaled) %.1f MB; video memory in use %d MB",
                          st.a, st.b, sum.mean, sum.median, sum.p95, sum.p99, textures, upscaled,
                          double(bytes) / 1048576.0, display.renderer2d.videoMemoryInUseMB()));
}

void slowFrameLog(const FrameCost& cost) {
    // Read once per process, on the first call. A value that is not a number becomes 0 through
    // atof, which logs practically every timed frame.
    static const double threshold = [] {
        const char* v = envVar("VESK_SLOW_FRAME_MS");
        return v ? std::atof(v) : 250.0;
    }();
    if (!cost.logTime) return;
    const double elapsed = msBetween(cost.start, Clock::now());
    if (!(elapsed > threshold)) return;
    render::gpu::Device* d = render::gpu::dev();
    // The device and link counters are running totals, so the frame's own share is the total now
    // minus the value stored in cost. Without a device the pipeline figures are 0.
    const int pipelines = d ? d->pipelinesMade() - cost.pipelinesMade : 0;
    const double pipelineMs = d ? d->pipelineMs() - cost.pipelineMs : 0.0;
    logWrite(LogLevel::Info,
             formatString("slow frame: %.0f ms (%d shader programs linked in %.0f ms, %d pipelines in %.0f ms; scene "
                          "%.0f, grid %.0f, vehicles %.0f, particles %.0f, night %.0f, programs %.0f ms)",
                          elapsed, render::gProgramsLinked - cost.programsLinked,
                          (render::gLinkSeconds - cost.linkSeconds) * 1000.0, pipelines, pipelineMs,
                          gPhaseSeconds[1] * 1000.0, gPhaseSeconds[2] * 1000.0, gPhaseSeconds[3] * 1000.0,
                          gPhaseSeconds[4] * 1000.0, gPhaseSeconds[5] * 1000.0, gPhaseSeconds[6] * 1000.0));
}

void Display::advanceFpsReadout(FpsReadout& fps, std::chrono::steady_clock::time_point now) {
    // The first call has no earlier time to measure from, so it only stores the clock and shows a
    // placeholder.
    if (!fps.started) {
        fps.started = true;
        fps.last = now;
        fps.text = u"-- FPS\n";
        return;
    }
    const double dt = std::chrono::duration<double>(now - fps.last).count();
    fps.last = now;
    fps.durations.push_back(dt);
    fps.sum += dt;
    // Keeps the fewest newest frames that still add up to at least one second. With frames of 0.4
    // s, three are kept (1.2 s), since dropping one would leave 0.8 s. A single frame of 3 s
    // stays, so the list is never empty below.
    while (fps.durations.size() > 1 && fps.sum - fps.durations.front() >= 1.0) {
        fps.sum -= fps.durations.front();
        fps.durations.pop_front();
    }
    fps.frames += 1;
    fps.seconds += dt;
    // The text changes at most twice a second to stay readable; 30 frames in 0.5 s print as 60 FPS
    // and 16.7 ms. The average covers this interval, while min and max cover the one-second
    // window.
    if (fps.seconds < 0.5) return;
    // The lowest rate is that of the longest frame.
    const auto [shortest, longest] = std::minmax_element(fps.durations.begin(), fps.durations.end());
    char text[96];
    // The floor of 1e-6 s prevents a division by zero when two calls read the same clock value.
    std::snprintf(text, sizeof text, "%.0f FPS  %.1f ms\nmin %.0f  max %.0f", fps.frames / fps.seconds,
                  fps.seconds * 1000.0 / fps.frames, 1.0 / std::max(1e-6, *longest), 1.0 / std::max(1e-6, *shortest));
    fps.text.assign(text, text + std::strlen(text));
    fps.frames = 0;
    fps.seconds = 0;
}

void Display::drawFpsReadout(script::VM& vm) {
    const bool show = settingNumber(vm, u"veskShowFps", 0.0f) != 0.0f;
    if (!show) {
        // Dropping the state makes the readout start afresh when shown again, so the hidden time
        // does not count as one long frame.
        if (fps.started) fps = FpsReadout{};
        return;
    }
    // The numbers advance once per frame, not once per eye.
    if (stereoEye() < 1) advanceFpsReadout(fps, Clock::now());

    Font* font = getFont(vm, u"metro/fonts/tahoma-8");
    if (!font || font->glyphs.empty()) return;
    render::Renderer2D& r = renderer2d;
    const float fw = float(r.targetWidth), fh = float(r.targetHeight), s = uiScale;
    // Maps the whole target to control units, so the sizes below are multiplied by uiScale on
    // screen.
    r.setProjection(0, 0, fw, fh, fw / s, fh / s);
    r.setScissor(0, 0, -1, -1);
    TextParams params;
    params.size = 15;
    params.lineHeight = 15;
    params.letterSpacing = -2;
    params.lineSpacing = 0;
    params.wrapWidth = 10000;
    params.indent = 0;
    const float tw = measureWidth(*font, fps.text, params);
    const float th = measureHeight(*font, fps.text, params);
    const float x = std::floor(fw / s * 0.5f + 116.0f);
    const uint32_t back = vertexColor(0xA0000000u);
    // The box is 10 units larger than the text, which starts 5 units in; the minimum width of 96
    // limits how much the box changes with the digits.
    const float right = x + std::max(96.0f, tw) + 10.0f, bottom = 3.0f + th + 10.0f;
    const render::GuiVertex quad[4] = {{x, 3, 0, 0, back}, {right, 3, 0, 0, back}, {right, bottom, 0, 0, back},
                                       {x, bottom, 0, 0, back}};
    r.draw(0, render::Prim::Quads, quad, 4);
    // The shadow goes first, one unit right of and below the text, so that the text covers it.
    drawText(vm, *this, *font, fps.text, params, x + 6, 9, 0xFF000000u, false);
    drawText(vm, *this, *font, fps.text, params, x + 5, 8, 0xFFE8E8E8u, true);
}

void Display::benchFrame(double renderMs) {
    BenchState& b = benchState();
    const char* range = envVar("VESK_BENCH");
    if (!range) return;
    if (!b.parsed) {
        b.parsed = true;
        // The second number is a count, not an end: "100:300" records calls 100 to 399 and logs
        // during the last of them. A malformed range or a count below 1 turns the bench off.
        if (std::sscanf(range, "%d:%d", &b.skip, &b.count) != 2 || b.count < 1) b.finished = true;
    }
    const Clock::time_point now = Clock::now();
    const int32_t index = b.counter;
    b.counter += 1;
    render::gpu::Device* d = render::gpu::dev();
    if (!b.finished && index >= b.skip) {
        // The first call of the process has no previous one: its interval counts as 0 ms.
        b.intervals.push_back(index == 0 ? 0.0 : msBetween(b.previous, now));
        b.renderMs.push_back(renderMs);
        const double gpu = d ? d->gpuFrameMs() : -1.0;
        // A negative value means no GPU time is available. If none arrives in the whole run, the
        // GPU figures print as -1.
        if (gpu >= 0) b.gpuMs.push_back(gpu);
        if (b.intervals.size() == std::size_t(b.count)) {
            b.finished = true;
            // Sorts a copy, because the position of the longest frame is looked up in the original
            // order. That position is printed counting from 1: entry 5 after a skip of 100 is
            // frame 106.
            std::vector<double> sorted = b.intervals;
            std::sort(sorted.begin(), sorted.end());
            const std::size_t n = sorted.size();
            const double sum = std::accumulate(sorted.begin(), sorted.end(), 0.0);
            const std::size_t longest =
                std::size_t(std::max_element(b.intervals.begin(), b.intervals.end()) - b.intervals.begin());
            std::vector<double> gpuSorted = b.gpuMs;
            std::sort(gpuSorted.begin(), gpuSorted.end());
            const double gpuMedian = gpuSorted.empty() ? -1.0 : gpuSorted[gpuSorted.size() / 2];
            const double gpuP95 = gpuSorted.empty() ? -1.0 : at(gpuSorted, 0.95);
            const double renderMean =
                std::accumulate(b.renderMs.begin(), b.renderMs.end(), 0.0) / double(b.renderMs.size());
            logWrite(LogLevel::Info,
                     formatString("bench: %s, %dx%d, %d frames: %.1f fps average, frame ms median %.2f, p95 %.2f, p99 "
                                  "%.2f, max %.2f (frame %d); render cpu ms %.2f; gpu ms median %.2f, p95 %.2f",
                                  d ? d->backendName() : "none", renderer2d.targetWidth, renderer2d.targetHeight,
                                  b.count, 1000.0 * double(n) / sum, at(sorted, 0.5), at(sorted, 0.95),
                                  at(sorted, 0.99), sorted[n - 1], int(longest) + b.skip + 1, renderMean, gpuMedian,
                                  gpuP95));
        }
    }
    b.previous = now;
}

} // namespace vesk::engine
