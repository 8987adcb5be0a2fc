/*
 * Fits u and v as separate linear functions of x and z by summing products over the indexed
 * vertices of one material and solving the two resulting 3x3 systems, which share one matrix.
 */
#include "engine/curves/planar_uv.h"

#include <cmath>
#include <cstddef>

namespace vesk::engine {

namespace {

double det3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Cramer's rule: column `col` of m replaced by rhs, divided by the determinant d.
double cramer(const double m[3][3], const double rhs[3], int col, double d) {
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = j == col ? rhs[i] : m[i][j];
    // d is passed in so that six solves share one determinant; it must not be 0, which fitPlanarUV
    // checks first.
    return det3(r) / d;
}

} // namespace

PlanarUV fitPlanarUV(const render::MeshData& mesh, int material) {
    const PlanarUV fallback;
    double n = 0, sx = 0, sz = 0, sxx = 0, sxz = 0, szz = 0, su = 0, sv = 0, sux = 0, suz = 0, svx = 0, svz = 0;
    float minX = 1e30f, maxX = -1e30f, minZ = 1e30f, maxZ = -1e30f;
    for (const render::MeshPart& part : mesh.parts) {
        if (part.material != material || part.indexCount == 0) continue;
        for (std::size_t j = 0; j < part.indexCount; ++j) {
            const std::size_t at = static_cast<std::size_t>(part.firstIndex) + j;
            if (at >= mesh.indices.size()) break;
            const std::size_t k = mesh.indices[at];
            // An entry without a full UV pair or position is skipped and does not count towards n.
            if (2 * k + 1 >= mesh.uv0.size() || 3 * k + 2 >= mesh.positions.size()) continue;
            const float xf = mesh.positions[3 * k], zf = mesh.positions[3 * k + 2];
            const double x = xf, z = zf, u = mesh.uv0[2 * k], v = mesh.uv0[2 * k + 1];
            n += 1;
            sx += x, sz += z, sxx += x * x, sxz += x * z, szz += z * z;
            su += u, sv += v, sux += u * x, suz += u * z, svx += v * x, svz += v * z;
            minX = std::fmin(minX, xf), maxX = std::fmax(maxX, xf);
            minZ = std::fmin(minZ, zf), maxZ = std::fmax(maxZ, zf);
        }
    }
    if (n < 3) return fallback;
    // The unknowns are ordered x slope, z slope, offset, matching columns 0 to 2 below. For points
    // (0, 0), (1, 0) and (0, 1) with u = 0, 0.5 and 0, the determinant is 1 and the solution is
    // 0.5, 0, 0.
    const double m[3][3] = {{sxx, sxz, sx}, {sxz, szz, sz}, {sx, sz, n}};
    const double d = det3(m);
    // Written as a negated comparison so that a NaN determinant also fails. It is near 0 when the
    // samples lie on one line, where the slopes are not determined.
    if (!(std::fabs(d) >= 1e-9)) return fallback;
    // Both extents must reach 0.1; a long thin strip fails too.
    if (!(maxX - minX >= 0.1f) || !(maxZ - minZ >= 0.1f)) return fallback;
    const double ru[3] = {sux, suz, su}, rv[3] = {svx, svz, sv};
    PlanarUV fit;
    fit.dUdx = static_cast<float>(cramer(m, ru, 0, d));
    fit.dUdz = static_cast<float>(cramer(m, ru, 1, d));
    fit.uOffset = static_cast<float>(cramer(m, ru, 2, d));
    fit.dVdx = static_cast<float>(cramer(m, rv, 0, d));
    fit.dVdz = static_cast<float>(cramer(m, rv, 1, d));
    fit.vOffset = static_cast<float>(cramer(m, rv, 2, d));
    fit.minX = minX, fit.maxX = maxX, fit.minZ = minZ, fit.maxZ = maxZ;
    fit.valid = true;
    return fit;
}

} // namespace vesk::engine
