/*
 * Multiplies and inverts 4x4 matrices and derives the 3x3 matrix for normals, with no state shared
 * between calls. The functions with a result parameter write it only after their last read of the
 * inputs, which is what makes aliasing work. rigidInverse is the cheap path and holds only for
 * rotation plus translation; scale or projection needs inverseGeneral.
 */
#include "render/math.h"

#include <cmath>
#include <utility>

namespace vesk::render {

void matMul(Mat4& result, const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            // Summed from 0 in the order k = 0..3 so results are reproducible bit for bit.
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a.at(row, k) * b.at(k, c);
            r.at(row, c) = s;
        }
    }
    result = r;
}

void inverseGeneral(Mat4& result, const Mat4& m) {
    double a[4][4], b[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m.at(r, c);
            b[r][c] = r == c ? 1.0 : 0.0;
        }
    }
    for (int i = 0; i < 4; ++i) {
        int p = i;
        for (int r = i + 1; r < 4; ++r) {
            if (std::fabs(a[r][i]) > std::fabs(a[p][i])) p = r;  // first of equals wins
        }
        if (!(std::fabs(a[p][i]) >= 1e-30)) {  // also catches NaN
            result = Mat4::identity();
            return;
        }
        if (p != i) {
            std::swap(a[p], a[i]);
            std::swap(b[p], b[i]);
        }
        // Copied first, because the loop turns a[i][i] itself into 1 before the later columns are
        // divided.
        const double d = a[i][i];
        for (int c = 0; c < 4; ++c) {
            a[i][c] /= d;
            b[i][c] /= d;
        }
        // Clears column i above the pivot as well as below, so b ends as the inverse without back
        // substitution.
        for (int r = 0; r < 4; ++r) {
            if (r == i) continue;
            const double f = a[r][i];
            for (int c = 0; c < 4; ++c) {
                a[r][c] -= f * a[i][c];
                b[r][c] -= f * b[i][c];
            }
        }
    }
    Mat4 out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out.at(r, c) = static_cast<float>(b[r][c]);
    }
    result = out;
}

void normalMatrix(const Mat4& m, float out[9]) {
    auto a = [&](int r, int c) { return m.m[4 * c + r]; };
    float cof[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Cyclic indices give each cofactor its sign: r = 0, c = 1 yields a12*a20 - a10*a22,
            // already negated.
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r][c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
        }
    const float det = a(0, 0) * cof[0][0] + a(0, 1) * cof[0][1] + a(0, 2) * cof[0][2];
    const bool singular = std::fabs(det) <= 1e-20f;
    // Cofactors over the determinant, left untransposed, are the inverse transpose. A uniform
    // scale of 2 gives 4 / 8 = 0.5 on the diagonal.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) out[3 * c + r] = singular ? 0.0f : cof[r][c] / det;
}

Mat4 rigidInverse(const Mat4& m) {
    Mat4 r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r.at(row, col) = m.at(col, row);
    // Uses the transposed rotation in r, so that must be filled first.
    for (int row = 0; row < 3; ++row)
        r.at(row, 3) = -(r.at(row, 0) * m.at(0, 3) + r.at(row, 1) * m.at(1, 3) + r.at(row, 2) * m.at(2, 3));
    return r;
}

} // namespace vesk::render
