#pragma once
// Internal to engine/night: the dominant direction of a sign model. A face's support is the sum,
// in float and in face order, of the areas of every face whose unit normal n has |n · m| > 0.9
// with its own normal m (itself included); the dominant face is the first face of the largest
// support.
#include <cstddef>

namespace vesk::engine::nightmask {

// Unit normals (x, y, z) and areas (positive, finite) of `count` faces, one array each.
struct SignFaces {
    const float* x = nullptr;
    const float* y = nullptr;
    const float* z = nullptr;
    const float* area = nullptr;
    std::size_t count = 0;
};

// The dominant face and its support through `best`; -1 (best untouched) without faces. Exact
// supports are summed only for the faces that bounds on every support leave in the running.
std::ptrdiff_t signDominantFace(const SignFaces& faces, float& best);
// The same, every face's support summed over every face.
std::ptrdiff_t signDominantFaceAllPairs(const SignFaces& faces, float& best);

} // namespace vesk::engine::nightmask
