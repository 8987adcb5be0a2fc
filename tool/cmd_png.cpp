// png-roundtrip and png-diff: the program's own PNG reader and writer on local files.
#include "tool/commands.h"
#include "core/disk_file.h"

#include "render/png_decode.h"
#include "render/png_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace vesk::tool {

namespace {

// False with the reason on standard error ("<file>: <reason>").
bool readPng(const char* arg, Bytes& rgba, int& w, int& h) {
    Bytes file;
    w = h = 0;
    if (!readWholeFile(pathFromArg(arg), file)) {
        std::fprintf(stderr, "%s: %s\n", arg, std::strerror(errno));
        return false;
    }
    std::string error;
    if (!engine::texup::decodePng(file, rgba, w, h, &error)) {
        std::fprintf(stderr, "%s: %s\n", arg, error.c_str());
        return false;
    }
    return true;
}

} // namespace

int cmdPngRoundtrip(int argc, char** argv) {
    if (argc < 4) return 2;
    Bytes file;
    if (!readWholeFile(pathFromArg(argv[2]), file)) {
        std::fprintf(stderr, "png-roundtrip: cannot read %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    Bytes rgba;
    int w = 0, h = 0;
    std::string error;
    if (!engine::texup::decodePng(file, rgba, w, h, &error)) {
        // The check that failed, then the fixed line.
        std::fprintf(stderr, "png-roundtrip: %s: %s\ncannot decode\n", argv[2], error.c_str());
        return 1;
    }
    std::printf("%dx%d\n", w, h);
    const Bytes png = render::encodePng(rgba.data(), w, h);
    if (!writeWholeFile(pathFromArg(argv[3]), png)) {
        std::fprintf(stderr, "png-roundtrip: cannot write %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    return 0;
}

int cmdPngDiff(int argc, char** argv) {
    if (argc < 4) return 2;
    Bytes a, b;
    int wa, ha, wb, hb;
    const bool okA = readPng(argv[2], a, wa, ha);
    const bool okB = okA && readPng(argv[3], b, wb, hb);
    if (okA && okB && (wa != wb || ha != hb))
        std::fprintf(stderr, "png-diff: sizes differ (%dx%d, %dx%d)\n", wa, ha, wb, hb);
    if (!okA || !okB || wa != wb || ha != hb) {
        std::fputs("cannot read or sizes differ\n", stderr);
        return 1;
    }
    // Window bounds in 64 bits (atoi values may be anything); the start is kept inside the
    // image so a negative left or top never reads outside it.
    int64_t x0 = 0, y0 = 0, x1 = wa, y1 = ha;
    if (argc >= 8) {
        const int64_t x = std::atoi(argv[4]), y = std::atoi(argv[5]);
        const int64_t w = std::atoi(argv[6]), h = std::atoi(argv[7]);
        x0 = std::max<int64_t>(0, x);
        y0 = std::max<int64_t>(0, y);
        x1 = std::min<int64_t>(x + w, wa);
        y1 = std::min<int64_t>(y + h, ha);
    }
    size_t compared = 0, differing = 0;
    double diffSum = 0, sa[3] = {0, 0, 0}, sb[3] = {0, 0, 0};
    if (y0 < y1 && x0 < x1) {
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = x0; x < x1; ++x) {
                const size_t i = (size_t(y) * size_t(wa) + size_t(x)) * 4;
                const int d = std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) +
                              std::abs(a[i + 2] - b[i + 2]);  // alpha is not compared
                if (d != 0) ++differing;
                diffSum += d / 3.0;
                for (int k = 0; k < 3; ++k) {
                    sa[k] += a[i + k];
                    sb[k] += b[i + k];
                }
                ++compared;
            }
        }
    }
    // An empty window divides 0 by 0: the two lines print not-a-number, without the sign the
    // division leaves on it ("nan", not "-nan"), and standard error says which window and images.
    if (compared == 0)
        std::fprintf(stderr, "png-diff: the window %s %s %s %s holds no pixel of the %dx%d images\n", argv[4], argv[5],
                     argv[6], argv[7], wa, ha);
    const double n = compared ? double(compared) : std::numeric_limits<double>::quiet_NaN();
    std::printf("%zu of %zu pixels differ (%.2f %%), mean abs difference %.3f\n", differing, compared,
                double(differing) * 100.0 / n, diffSum / n);
    std::printf("mean RGB a %.1f %.1f %.1f, b %.1f %.1f %.1f\n", sa[0] / n, sa[1] / n, sa[2] / n,
                sb[0] / n, sb[1] / n, sb[2] / n);
    return 0;
}

} // namespace vesk::tool
