#pragma once
// Picture comparisons of the tests and benchmarks.
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk::test {

// Peak signal-to-noise ratio in dB over red, green and blue of two RGBA pictures of one size;
// 99 for identical pictures.
inline double psnrRgb(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++n;
    }
    return sum == 0 || n == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

} // namespace vesk::test
