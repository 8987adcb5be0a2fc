/*
 * Records script values over time in ring buffers, one per series, and turns them into line
 * vertices, grid lines and labels. tick advances a clock and lets update evaluate the series
 * arguments into the slots the clock has passed, widening the value range as it goes.
 * graphGeometry later reads the same buffers from just after `position`, the newest slot, so the
 * newest sample ends up at the right. A series whose buffer does not match the sample count is
 * neither written nor drawn.
 */
#include "engine/gui/graph.h"

#include "engine/stdlib/format_pattern.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::engine {

using script::Value;

namespace {

constexpr std::uint32_t kDefaultColors[10] = {0xFFFFFFFF, 0xFFFF0000, 0xFF0000FF, 0xFFFFFF00, 0xFF00FF00,
                                              0xFFFF00FF, 0xFF00FFFF, 0xFFFF8000, 0xFFFFFFFF, 0xFFFF0000};

// The remainder that is never negative, as ring indices need: wrap(-1, 5) is 4, where % alone
// gives -1. n must be positive.
std::int64_t wrap(std::int64_t x, std::int64_t n) { return ((x % n) + n) % n; }

// A double truncated toward zero into an int64, saturated (NaN gives 0).
std::int64_t truncSat(double x) {
    if (std::isnan(x)) return 0;
    // The bound lies just inside the int64 range of about 9.22e18; converting a larger double
    // would be undefined.
    return static_cast<std::int64_t>(std::clamp(std::trunc(x), -9.0e18, 9.0e18));
}

void vertex(std::vector<float>& out, float x, float y, std::uint32_t color) {
    // The colour's bits travel unchanged in a float, so a vertex is three floats in a row; they
    // must be copied, not converted as a number.
    float c;
    std::memcpy(&c, &color, 4);
    out.push_back(x);
    out.push_back(y);
    out.push_back(c);
}

} // namespace

GraphObj::GraphObj(const script::ClassInfo* c) : ControlObj(c) {
    // The colour table needs at least as many entries as there are series.
    for (std::size_t i = 0; i < series.size(); ++i) series[i].color = kDefaultColors[i];
}

GraphObj::~GraphObj() = default;

void GraphObj::update(script::VM& vm, std::int32_t target) {
    const std::int32_t n = samples();
    target = static_cast<std::int32_t>(wrap(target, n));
    std::int32_t p = static_cast<std::int32_t>(wrap(position, n));
    // Fills each slot after the old position up to and including the target: with 5 samples, going
    // from 3 to 1 writes 4, 0 and 1. Equal positions write nothing.
    while (p != target) {
        p = (p + 1) % n;
        for (std::size_t i = 0; i < series.size(); ++i) {
            if (i >= args.size() || args[i].isUndefined() || series[i].values.size() != std::size_t(n)) continue;
            // The argument may run script (a macro) that changes this graph: read it from a copy,
            // check the series again afterwards.
            const Value arg = args[i];
            const float v = vm.toFloat(vm.resolve(arg));
            if (series[i].values.size() != std::size_t(n)) continue;
            series[i].values[std::size_t(p)] = v;
            // The range only ever widens here, and a NaN changes neither end because both
            // comparisons fail.
            if (v > maxValue) maxValue = v;
            if (v < minValue) minValue = v;
        }
    }
    // Set after the loop, so a script error on the way leaves the old position and the next tick
    // tries those slots again.
    position = target;
}

void GraphObj::tick(script::VM& vm, float frameSeconds) {
    if (automaticUpdate) {
        // The clock counts samples, not seconds. A step longer than the whole buffer shrinks to
        // its remainder: with 10 samples, going from 3 to 15 leads to slot 5 and writes only 4 and
        // 5.
        clock += sampleRate * frameSeconds;
        const std::int64_t t = wrap(truncSat(clock), samples());
        if (t != position) {
            try {
                update(vm, static_cast<std::int32_t>(t));
            } catch (const script::ScriptError& e) {
                vm.report(e.what(), nullptr);
            }
        }
    }
    ControlObj::tick(vm, frameSeconds);
}

HorizontalGrid horizontalGrid(std::int32_t base, float minValue, float maxValue) {
    HorizontalGrid g;
    if (base < 2 || !(maxValue > minValue)) return g;
    // In doubles throughout: base^6 and the line numbers of wide ranges pass any integer type.
    const double range = double(maxValue) - double(minValue);
    const double n = base;
    // Tries line densities (lines per unit of value) in powers of the base, from base^-6 upwards,
    // until the range holds at least half a base of them or the density reaches 1000. For base 10
    // and the range 0 to 75, 0.01 gives 0 lines and 0.1 gives 7, so it stops at 0.1.
    double d = 1.0 / (n * n * n * n * n * n);
    double k = 0;
    for (;;) {
        k = std::trunc(range * d);
        if (2 * k >= n) break;
        d *= n;
        if (d >= 1000) {
            k = std::trunc(range * d);
            break;
        }
    }
    if (!(k >= -2)) return g;
    // In that example c = floor(46 / 5) + 2 = 11 and the first line is number -1, so the lines run
    // from -10 to 90 and overlap the range at both ends.
    const double c = std::min(std::floor((6 * k + 4) / 5) + 2, double(kMaxGridLines));
    g.step = d;
    g.first = std::trunc(d * double(minValue) - 0.5) + std::trunc(-c / 10);
    g.count = std::max(static_cast<int>(c), 1);
    return g;
}

void graphGeometry(script::VM&, GraphObj* g, GraphMeasure measure, GraphGeometry& out) {
    const float L = g->desktopLeft(), T = g->desktopTop(), W = g->width, H = g->height, b = g->borderWidth;
    const std::int64_t n = g->samples(), o = g->viewOffset, m = n - o;
    const float minV = g->minValue, maxV = g->maxValue;
    const float scale = maxV > minV ? (0.8f * H - 2 * b) / (maxV - minV) : 0.0f;
    // One sample spans no distance, and the step below would divide by zero.
    if (m < 2) return;
    // Puts the minimum at nine tenths of the height and the maximum at one tenth, each moved
    // inwards by the border: with a height of 100 and no border, at 90 and 10.
    const float baseY = 0.9f * H + T - b + minV * scale;
    auto y = [&](float v) { return baseY - v * scale; };
    const float step = (W - 2 * b) / float(m - 1);
    auto x = [&](std::int64_t j) { return L + b + float(j) * step; };

    for (const GraphSeries& s : g->series) {
        if (!s.active || s.values.size() != std::size_t(n)) continue;
        std::vector<float>& line = out.seriesLines.emplace_back();
        line.reserve(std::size_t(m) * 3);
        // Starts at the oldest sample, position + 1, skipping viewOffset of them; the last j = m -
        // 1 lands on `position` itself.
        for (std::int64_t j = 0; j < m; ++j)
            vertex(line, x(j), y(s.values[std::size_t(wrap(o + 1 + j + g->position, n))]), s.color);
    }

    if (g->verticalLines != 0 || g->horizontalLines != 0) {
        const std::uint32_t major = mulA(g->textColor, 0.4f * g->visibility);
        if (const std::int64_t V = g->verticalLines; V != 0) {
            const float f = step >= 1 ? std::min(1.0f, step * 0.1f) : std::min(1.0f, step * 100.0f);
            const std::uint32_t minor = mulA(g->textColor, 0.15f * g->visibility * f);
            for (std::int64_t k = 0; k < m; ++k) {
                // Counted from the right edge, so the newest sample has a major line and the
                // pattern stays put while the data moves.
                const std::uint32_t c = (m - 1 - k) % V == 0 ? major : minor;
                vertex(out.lines, x(k), T + b, c);
                vertex(out.lines, x(k), T + H - b, c);
            }
        }
        const HorizontalGrid grid = horizontalGrid(g->horizontalLines, minV, maxV);
        if (grid.count > 0) {
            const std::int64_t N = g->horizontalLines, c = grid.count;
            const float fade = std::max(0.0f, (1.0f - float(c) / float(N * c)) * 0.15f * g->visibility);
            const std::uint32_t minor = mulA(g->textColor, fade);
            for (std::int64_t i = 0; i < c; ++i) {
                const double J = grid.first + double(i);
                const float w = static_cast<float>(J / grid.step);
                // Every line whose number is a multiple of the base is major, including the one at
                // value 0. fmod is used because the numbers may exceed integer types.
                const std::uint32_t col = std::fmod(J, double(N)) == 0 ? major : minor;
                vertex(out.lines, L + b, y(w), col);
                vertex(out.lines, L + W - b, y(w), col);
            }
        }
    }

    if (g->textFormat.empty()) return;
    // Centres the label's line on its value, on whole pixels once the line height is at least 1.
    auto ly = [&](float v) {
        const float top = y(v) - 0.5f * g->lineHeight;
        return g->lineHeight >= 1 ? std::trunc(top) : top;
    };
    auto label = [&](const Value& v) { return formatPattern(g->textFormat, &v, 1); };
    if (!(minV > 0) && !(maxV < 0)) out.labels.push_back({label(Value::integer(0)), L, ly(0)});
    if (minV < maxV) {
        // Drops an end label that would crowd the one at 0: for -100 to 10 the ratio is 0.1, so
        // the 10 is left out.
        if (!(minV < 0 && maxV / -minV <= 0.2f)) out.labels.push_back({label(Value::number(maxV)), L, ly(maxV)});
        if (!(maxV > 0 && minV / -maxV <= 0.2f)) out.labels.push_back({label(Value::number(minV)), L, ly(minV)});
    }
    const GraphSeries& first = g->series[0];
    if (first.values.size() == std::size_t(n)) {
        const float v = first.values[std::size_t(wrap(g->position, n))];
        std::u16string t = label(Value::number(v));
        // Measured before the text is moved into the label; the width places its right end at the
        // graph's right edge.
        const float width = measure(t);
        out.labels.push_back({std::move(t), L + W - width, ly(v)});
    }
}

} // namespace vesk::engine
