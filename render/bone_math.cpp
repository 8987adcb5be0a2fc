// Bone matrices of skinning: local transforms, affine inverses, track sampling and palettes.
#include "render/model_files.h"

#include <cmath>

namespace vesk::render {

// Builds the matrix with the translation in elements 12 to 14. `q` must have unit length, as it is
// not normalised here. For the sign convention: x = y = 0 and z = w = 0.7071 make elements 0 to 2
// equal to (0, -1, 0) times `s.x`.
Mat4 boneLocal(const Vec3& t, const Quat& q, const Vec3& s) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Mat4 m;
    const float c0[3] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)};
    const float c1[3] = {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)};
    const float c2[3] = {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)};
    for (int r = 0; r < 3; ++r) {
        m.m[r] = c0[r] * s.x;
        m.m[4 + r] = c1[r] * s.y;
        m.m[8 + r] = c2[r] * s.z;
    }
    m.m[3] = m.m[7] = m.m[11] = 0;
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    m.m[15] = 1;
    return m;
}

// Treats the last row as that of an affine matrix: it is neither read from `m` nor written to the
// result. The arithmetic is in double because the cofactors subtract products that can nearly
// cancel.
Mat4 inverseAffine(const Mat4& m) {
    auto a = [&](int r, int c) { return double(m.at(r, c)); };
    // Cofactors of the upper 3x3 part; the adjugate is their transpose.
    const double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    const double c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    const double c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    const double det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
    Mat4 out;
    // The negated comparison also catches a NaN determinant; a default `Mat4` is then returned. A
    // uniform scale of 1e-6 (determinant 1e-18) is still inverted, one of 1e-7 is not.
    if (!(std::fabs(det) >= 1e-20)) return out;
    const double inv[3][3] = {
        {c00 / det, (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det,
         (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det},
        {c01 / det, (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det,
         (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det},
        {c02 / det, (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det,
         (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det},
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out.at(r, c) = float(inv[r][c]);
        // Undoes the translation after the 3x3 part: a scale of 2 with an offset of 6 inverts to a
        // scale of 0.5 with an offset of -3.
        out.at(r, 3) = float(-(inv[r][0] * a(0, 3) + inv[r][1] * a(1, 3) + inv[r][2] * a(2, 3)));
    }
    return out;
}

void sampleTrack(const AnimTrack& track, float duration, float time, bool clamp, Vec3& translation,
                 Vec3& scale, Quat& rotation) {
    const size_t n = track.keys.size();
    if (n == 0) {
        translation = {};
        scale = {1, 1, 1};
        rotation = {};
        return;
    }
    // Keys are spread evenly over the duration, the first at 0 and the last at its end: 5 keys
    // over 2 seconds put time 0.5 at key position 1.
    const float f = duration > 0 ? time / duration * float(n - 1) : 0.0f;
    // NaN and huge values land past the end and take the fallback key.
    auto index = [&](float v) {
        const float a = std::fabs(v);
        if (a < float(n)) return size_t(a);
        return clamp ? n - 1 : size_t(0);
    };
    const size_t lo = index(f);
    // Acts as a rounding up that leaves whole positions alone: 2.25 picks key 3, while 2 stays at
    // key 2. Past the last key, position 4.5 of 5 keys blends key 4 with itself when clamping,
    // otherwise with key 0.
    const size_t hi = duration > 0 ? index(f + 0.99999f) : 0;
    const float w = f - std::floor(f);
    const AnimKey& k0 = track.keys[lo];
    const AnimKey& k1 = track.keys[hi];
    auto lerp = [w](const Vec3& a, const Vec3& b) {
        return Vec3{a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w};
    };
    translation = lerp(k0.translation, k1.translation);
    scale = lerp(k0.scale, k1.scale);
    const Quat& q0 = k0.rotation;
    Quat q1 = k1.rotation;
    // `q` and `-q` are the same rotation; flipping the sign makes the blend take the shorter way
    // round.
    if (q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w < 0) q1 = {-q1.x, -q1.y, -q1.z, -q1.w};
    Quat q{q0.x + (q1.x - q0.x) * w, q0.y + (q1.y - q0.y) * w, q0.z + (q1.z - q0.z) * w,
           q0.w + (q1.w - q0.w) * w};
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Blending shortens the quaternion, to about 0.92 midway between rotations 90 degrees apart,
    // and `boneLocal` needs unit length.
    if (len > 0) q = {q.x / len, q.y / len, q.z / len, q.w / len};
    rotation = q;
}

void skinPalette(const SkeletonData& skeleton, const std::vector<Vec3>& translations,
                 const std::vector<Quat>& rotations, const std::vector<Vec3>& scales,
                 std::vector<Mat4>& out) {
    const size_t n = skeleton.bones.size();
    out.resize(n);
    // Kept apart from `out`, because children build on the parent's matrix before its inverse bind
    // is applied.
    std::vector<Mat4> world(n);
    for (size_t i = 0; i < n; ++i) {
        const Vec3 t = i < translations.size() ? translations[i] : Vec3{};
        const Quat q = i < rotations.size() ? rotations[i] : Quat{};
        const Vec3 s = i < scales.size() ? scales[i] : Vec3{1, 1, 1};
        const Mat4 local = boneLocal(t, q, s);
        const int32_t parent = skeleton.bones[i].parent;
        // A parent must come before its children, since its world matrix has to be ready. An index
        // that is negative, the bone's own or later makes the bone a root.
        if (parent >= 0 && size_t(parent) < i) matMul(world[i], world[size_t(parent)], local);
        else world[i] = local;
        const Mat4 inverse = i < skeleton.inverseBind.size() ? skeleton.inverseBind[i] : Mat4{};
        matMul(out[i], world[i], inverse);
    }
}

} // namespace vesk::render
