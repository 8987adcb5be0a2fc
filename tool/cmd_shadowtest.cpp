// shadowtest: runs the shadow-map fit on one fixed camera and sun and compares every output that
// matters with its stored value.
#include "tool/commands.h"

#include "engine/scene/shadows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vesk::tool {

// Fills one fit input with constants, runs the fit once and passes its outputs through a shared
// lambda that prints a line per value and counts mismatches. The checks run even when the fit
// reports failure, so the printed lines still show which values are off. Success needs both a fit
// that reports true and a count of zero.
int cmdShadowTest() {
    engine::ShadowFitIn in;
    in.eye = {-0.0984f, 113.186f, 98.433f};
    in.target = {0, 0, 0};
    in.up = {0.000755f, 0.656219f, -0.754571f};
    in.fov = 40;
    in.aspect = 16.0f / 9.0f;
    in.nearDistance = 1;
    in.farDistance = 310;
    in.clipToGround = true;
    in.groundOffset = -10;
    in.margin = 0.4f;
    in.maxDistance = -1;
    in.sun = {9912.35f, 14265.0f, 9912.35f};
    in.mapWidth = 2048;
    in.mapHeight = 2048;
    engine::ShadowFitOut out;
    const bool fitted = engine::fitShadow(in, out);

    int differences = 0;
    // The helper returns the line to print and sets the verdict through its last argument; the
    // counter is captured by reference, so it adds up over all checks.
    const auto check = [&](const char* label, float got, float want, float tolerance) {
        bool ok = false;
        std::fputs(engine::shadowCheckLine(label, got, want, tolerance, ok).c_str(), stdout);
        if (!ok) ++differences;
    };
    check("Z.x", out.axisZ.x, -0.493895f, 0.0001f);
    check("Z.y", out.axisZ.y, -0.713371f, 0.0001f);
    check("Z.z", out.axisZ.z, -0.497162f, 0.0001f);
    check("X(up).y", out.axisX.y, -0.571767f, 0.0001f);
    check("X(up).z", out.axisX.z, 0.820416f, 0.0001f);
    check("fov", out.fov, 1.150648f, 0.001f);
    // Tolerances follow the size of the value: floats near 20000 are about 0.002 apart, so the
    // 0.0001 used for the axes would demand an exact match here.
    check("near", out.nearDistance, 19742.6f, 0.5f);
    check("far", out.farDistance, 20346.48f, 0.5f);
    const float corners[4][2] = {{-0.6667f, -0.3579f}, {-0.0981f, 0.3579f}, {0.6667f, -0.3565f}, {0.5961f, 0.3559f}};
    char label[32];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(label, sizeof label, "P%d.x", i);
        check(label, out.corners[i][0], corners[i][0], 0.002f);
        std::snprintf(label, sizeof label, "P%d.y", i);
        check(label, out.corners[i][1], corners[i][1], 0.002f);
    }
    check("E.x", out.eyePoint[0], 0.5684f, 0.002f);
    check("E.y", out.eyePoint[1], 0.2005f, 0.002f);
    check("P2'.x", out.trapezoid[2][0], 1.0667f, 0.002f);
    check("P3'.x", out.trapezoid[3][0], 0.9159f, 0.002f);
    const float warp[16] = {-1.15423f, 0.002435f, 0, 0.000634f, 0.336292f, -2.23167f, 0, -0.58084f,
                            0, 0, 1, 0, 0.350898f, 0.202832f, 0, 0.792519f};
    for (int i = 0; i < 16; ++i) {
        std::snprintf(label, sizeof label, "warp[%d]", i);
        // Relative above 1 and absolute below: warp[5], -2.23167, may be off by about 0.0045,
        // while the zero entries still get 0.002 instead of no tolerance.
        check(label, out.warp.m[i], warp[i], std::max(std::fabs(warp[i]), 1.0f) * 0.002f);
    }
    check("params.x", out.params[0], 0.000244141f, 0.0000001f);
    check("params.y", out.params[1], -20346.5f, 0.5f);
    // The expected value is about 0.000003, so a tolerance like the 0.002 above would accept even
    // a zero.
    check("params.w", out.params[3], 0.00000305197f, 0.000000001f);
    std::printf("%s, %d differences\n", fitted ? "fit ok" : "fit failed", differences);
    return fitted && differences == 0 ? 0 : 1;
}

} // namespace vesk::tool
