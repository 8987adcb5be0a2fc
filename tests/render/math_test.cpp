/*
 * Checks the column-major matrix helpers, products and inverses, and then the start values of the
 * render records. Results are compared byte for byte where they must be exact and within a
 * tolerance where rounding enters.
 */
#include "render/math.h"
#include "render/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using vesk::render::inverseGeneral;
using vesk::render::Mat4;
using vesk::render::matMul;

namespace {

// An affine matrix whose mirrored entries differ, 0.5 at (1, 0) against 0.25 at (0, 1), so that
// swapped rows and columns show up. Each run of four values is a column; the last one holds the
// translation (10, -20, 30).
Mat4 sample() {
    Mat4 m;
    const float v[16] = {2, 0.5f, -1, 0, 0.25f, 3, 0.125f, 0, -0.75f, 1, 4, 0, 10, -20, 30, 1};
    std::memcpy(m.m, v, sizeof v);
    return m;
}

// Compares bytes, so 0 and -0 count as different.
bool bitEqual(const Mat4& a, const Mat4& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

} // namespace

TEST(Math, ColumnMajorLayout) {
    Mat4 t;
    t.m[12] = 5;
    EXPECT_EQ(t.at(0, 3), 5.0f);  // translation x is row 0, column 3
    Mat4 s = sample();
    EXPECT_EQ(s.at(1, 0), 0.5f);
    EXPECT_EQ(s.at(0, 1), 0.25f);
}

TEST(Math, MatMulIdentityIsExactOnEitherSide) {
    const Mat4 a = sample(), id;
    Mat4 r;
    matMul(r, id, a);
    EXPECT_TRUE(bitEqual(r, a));
    matMul(r, a, id);
    EXPECT_TRUE(bitEqual(r, a));
}

TEST(Math, MatMulComposesTransformsAndMayAlias) {
    Mat4 translate, scale;
    translate.m[12] = 1, translate.m[13] = 2, translate.m[14] = 3;
    scale.m[0] = 2, scale.m[5] = 3, scale.m[10] = 4;
    Mat4 r;
    matMul(r, translate, scale);  // scale first, then translate
    EXPECT_EQ(r.m[0], 2.0f);
    EXPECT_EQ(r.m[12], 1.0f);
    matMul(r, scale, translate);  // translation gets scaled
    EXPECT_EQ(r.m[12], 2.0f);
    EXPECT_EQ(r.m[13], 6.0f);
    EXPECT_EQ(r.m[14], 12.0f);
    Mat4 a = translate;
    // Each result element needs a whole row and a whole column of the operands, so writing
    // straight into one of them would spoil later terms.
    matMul(a, a, scale);  // result aliases an operand
    matMul(r, translate, scale);
    EXPECT_TRUE(bitEqual(a, r));
}

TEST(Math, InverseGeneralInvertsAndSurvivesSingular) {
    const Mat4 a = sample();
    Mat4 inv, prod;
    inverseGeneral(inv, a);
    matMul(prod, a, inv);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(prod.at(r, c), r == c ? 1.0f : 0.0f, 1e-5) << r << c;

    // A perspective projection needs pivoting (zero on the diagonal at the end).
    Mat4 proj;
    // Mat4 starts as the identity, so without this the last diagonal element would stay 1 and the
    // zero that forces pivoting would be missing.
    std::memset(proj.m, 0, sizeof proj.m);
    proj.at(0, 0) = 1.5f, proj.at(1, 1) = 2.0f, proj.at(2, 2) = -1.002f, proj.at(2, 3) = -0.2002f;
    proj.at(3, 2) = -1.0f;
    inverseGeneral(inv, proj);
    matMul(prod, proj, inv);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(prod.at(r, c), r == c ? 1.0f : 0.0f, 1e-4);

    // Singular and NaN inputs: the identity, never NaNs.
    Mat4 singular = proj;
    // Row 3 held only the -1, so clearing it leaves three independent rows and no inverse.
    for (int c = 0; c < 4; ++c) singular.at(3, c) = 0;
    inverseGeneral(inv, singular);
    EXPECT_TRUE(bitEqual(inv, Mat4()));
    Mat4 nan = a;
    nan.m[5] = std::nanf("");
    inverseGeneral(inv, nan);
    for (float v : inv.m) EXPECT_FALSE(std::isnan(v));

    Mat4 self = a;
    inverseGeneral(self, self);  // may alias
    inverseGeneral(inv, a);
    EXPECT_TRUE(bitEqual(self, inv));
}

TEST(Records, DefaultsAreTheDocumentedStartValues) {
    vesk::render::GpuMaterial m;
    EXPECT_EQ(m.ambient[0], 0.2f);
    EXPECT_EQ(m.diffuse[3], 1.0f);
    EXPECT_EQ(m.specular[3], 1.0f);
    EXPECT_EQ(m.shininess, 1.0f);
    for (const auto& p : m.programs) EXPECT_EQ(p.pass, -1);
    vesk::render::DrawItem d;
    EXPECT_EQ(d.alpha, 1.0f);
    EXPECT_EQ(d.materialOverride, -1);
    EXPECT_EQ(d.surfaceClass, -1);
    for (const auto& s : d.signs) EXPECT_EQ(s.entry, -1.0f);
    EXPECT_EQ(d.mesh, nullptr);
    EXPECT_EQ(d.bones, nullptr);
}
