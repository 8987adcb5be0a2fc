#pragma once
// Simple counter-clockwise ground outlines, generated from a seed: convex, star-shaped and comb.
// Header-only, shared by the tests and the benchmarks.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace vesk::test {

using OutlinePoints = std::vector<std::pair<float, float>>;

// xorshift32: the same sequence on every platform.
struct ShapeRandom {
    std::uint32_t state;
    explicit ShapeRandom(std::uint32_t seed) : state(seed ? seed : 1) {}
    // Uniform in [0, 1).
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state >> 8) / 16777216.0;
    }
};

// n points at jittered, increasing angles about the origin with random radii rMin..rMax: simple
// and star-shaped, convex when rMin = rMax.
inline OutlinePoints radialOutline(int n, std::uint32_t seed, double rMin, double rMax) {
    ShapeRandom rnd(seed);
    OutlinePoints out;
    const double step = 2 * std::numbers::pi / n;
    for (int i = 0; i < n; ++i) {
        const double a = step * (i + 0.4 * (rnd.next() - 0.5));
        const double r = rMin + (rMax - rMin) * rnd.next();
        out.emplace_back(static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)));
    }
    return out;
}

// n points on a circle of radius 20: every corner convex.
inline OutlinePoints convexOutline(int n, std::uint32_t seed) { return radialOutline(n, seed, 20, 20); }

// Radii 7..20: reflex corners wherever a radius dips.
inline OutlinePoints starOutline(int n, std::uint32_t seed) { return radialOutline(n, seed, 7, 20); }

// A comb of n >= 4 corners: a base 1 high with teeth 1 wide and 9 high, 1 apart, pointing +z.
// n = 4·teeth + extra; the 0..3 extra corners lie on the base's bottom edge (collinear).
inline OutlinePoints combOutline(int n) {
    const int teeth = n / 4, extra = n % 4;
    const float width = static_cast<float>(2 * teeth - 1);
    OutlinePoints out{{0, 0}};
    for (int i = 1; i <= extra; ++i) out.emplace_back(width * static_cast<float>(i) / (extra + 1), 0.0f);
    out.emplace_back(width, 0.0f);
    for (int t = teeth - 1; t >= 0; --t) {
        const float x = static_cast<float>(2 * t);
        out.emplace_back(x + 1, 10.0f);
        out.emplace_back(x, 10.0f);
        if (t > 0) {
            out.emplace_back(x, 1.0f);
            out.emplace_back(x - 1, 1.0f);
        }
    }
    return out;
}

// Twice the signed area by the shoelace sum x_prev·z_i - x_i·z_prev, in doubles.
inline double shoelaceTwice(const OutlinePoints& o) {
    double sum = 0;
    for (std::size_t i = 0, j = o.size() - 1; i < o.size(); j = i++)
        sum += static_cast<double>(o[j].first) * o[i].second - static_cast<double>(o[i].first) * o[j].second;
    return sum;
}

} // namespace vesk::test
