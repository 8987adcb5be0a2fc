#pragma once
// The display's measuring aids that log: frame statistics over a range of frames
// (VESK_FRAME_STATS "a:b"), the slow-frame log (VESK_LOG_TIME with VESK_SLOW_FRAME_MS) and the
// parsing the benchmark (VESK_BENCH "skip:count") shares. Process-wide, main thread only.
#include <chrono>
#include <cstdint>
#include <vector>

namespace vesk::engine {

class Display;

// What a frame's start hands to the slow-frame log after present.
struct FrameCost {
    bool logTime = false;
    std::chrono::steady_clock::time_point start;
    int programsLinked = 0;
    double linkSeconds = 0;
    int pipelinesMade = 0;
    double pipelineMs = 0;
};

// One frame of the VESK_FRAME_STATS range; `range` is the variable's value (null: none).
void frameStatistics(Display& display, const char* range, std::chrono::steady_clock::time_point frameStart);
// Logs the frame when VESK_LOG_TIME was set and it took longer than the threshold.
void slowFrameLog(const FrameCost& cost);

// "a:b" as the statistics read it: a = atoi of the whole text, b = atoi after the first ':'.
// False without a ':'.
bool parseFrameRange(const char* range, int32_t& a, int32_t& b);

// The sample statistics of the frame-statistics line.
struct SampleSummary {
    double mean = 0, median = 0, p95 = 0, p99 = 0;
};
SampleSummary summarizeSamples(std::vector<double> samples);

} // namespace vesk::engine
