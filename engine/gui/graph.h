#pragma once
// The graph control ("gsGraphCtrl"): up to ten series of samples in ring buffers, fed by the
// control's format arguments, and the geometry (polylines, grid, value labels) the GUI pass
// draws of it. Main thread only.
#include "core/function_ref.h"
#include "engine/gui/control.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {

struct GraphSeries {
    std::vector<float> values;  // empty, or n (the graph's sample count) long
    bool active = false;        // drawn; set by "setArg", cleared by "reset"
    std::uint32_t color = 0xFFFFFFFF;
};

class GraphObj : public ControlObj {
public:
    explicit GraphObj(const script::ClassInfo* cls);
    ~GraphObj() override;

    std::array<GraphSeries, 10> series;
    std::int32_t position = 0;       // slot of the newest sample, below n
    std::int32_t segmentCount = 256; // samples per series; n = max(segmentCount, 1)
    std::int32_t viewOffset = 0;     // oldest samples left out of the drawing
    float maxValue = 0;              // only ever raised by samples
    float minValue = 0;              // only ever lowered by samples
    float clock = 0;                 // samples of frame time so far
    float sampleRate = 10.0f;        // samples per second of frame time
    bool automaticUpdate = true;
    std::u16string textFormat;       // label pattern; empty: no labels
    std::int32_t verticalLines = 0;  // every how many columns a major line; 0: none
    std::int32_t horizontalLines = 0;  // number base of the horizontal grid; 0: none

    // Highest sample count a series may have: "segmentCount" stores no more.
    static constexpr std::int32_t kMaxSegments = 65536;

    std::int32_t samples() const { return segmentCount > 1 ? segmentCount : 1; }
    // Samples every fed series up to slot `target` (reduced into 0..n-1), one slot at a time.
    void update(script::VM& vm, std::int32_t target);
    // Samples by the clock while automaticUpdate is on, then ticks as a control.
    void tick(script::VM& vm, float frameSeconds) override;
};

struct GraphLabel {
    std::u16string text;
    float x = 0, y = 0;  // top-left of the text, desktop units
};

// Vertices are three floats: x, y and the ARGB colour's 32 bits stored bit for bit.
struct GraphGeometry {
    std::vector<float> lines;                     // grid lines, two vertices each
    std::vector<std::vector<float>> seriesLines;  // one line strip per drawn series
    std::vector<GraphLabel> labels;
};

// A text's width in desktop units in the control's font.
using GraphMeasure = FunctionRef<float(const std::u16string&)>;

// Appends the graph's geometry in desktop units to `out`.
void graphGeometry(script::VM& vm, GraphObj* graph, GraphMeasure measure, GraphGeometry& out);

// The horizontal grid: lines at multiples of 1/D for a power D of `base`, found from the range.
// No lines for a base below 2 or an empty range; never more than kMaxGridLines.
struct HorizontalGrid {
    double step = 0;        // D: line J lies at the value J / D
    double first = 0;       // J of the first line, a whole number
    int count = 0;
};
constexpr int kMaxGridLines = 256;
HorizontalGrid horizontalGrid(std::int32_t base, float minValue, float maxValue);

} // namespace vesk::engine
