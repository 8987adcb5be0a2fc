#pragma once
// Vector, quaternion and matrix types shared by the renderer and every producer of geometry.
// All floats are 32-bit; world space has y up and the ground in the x-z plane.

namespace vesk::render {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// A unit rotation quaternion; w is the scalar part.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};

// Column-major: element (row r, column c) is m[4c + r]; a point p maps to M·(p, 1), so the
// translation sits in m[12], m[13], m[14]. Reaches the device untransposed.
struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Mat4 identity() { return {}; }
    float& at(int row, int col) { return m[4 * col + row]; }
    float at(int row, int col) const { return m[4 * col + row]; }
};

// result = a·b (column j of the result is a times column j of b). result may alias a or b.
void matMul(Mat4& result, const Mat4& a, const Mat4& b);

// The inverse of a rotation-and-translation matrix (a view matrix): the rotation transposed and
// the translation -R^T t.
Mat4 rigidInverse(const Mat4& m);

// General inverse by Gauss-Jordan elimination in doubles with partial pivoting; safe for
// projections. A singular matrix gives the identity, never NaNs. result may alias m.
void inverseGeneral(Mat4& result, const Mat4& m);

// The inverse transpose of m's upper-left 3x3, column-major, by cofactors over the determinant:
// the matrix that carries normals. All zero when |determinant| <= 1e-20.
void normalMatrix(const Mat4& m, float out[9]);

} // namespace vesk::render
