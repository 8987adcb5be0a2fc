#pragma once
// Vector and quaternion functions of the script standard library. Vectors and quaternions are
// inline values (three or four single-precision floats); every vector made here has its fourth
// float 0.0.
#include "engine/stdlib/native_services.h"

namespace vesk::engine {

// The rotation by `angle` radians about the axis (x, y, z), normalised when its length is above
// 0 and used as it is otherwise: (axis * sin(angle / 2), cos(angle / 2)).
script::Value rotationQuat(float angle, float x, float y, float z);

script::Value nativeVector(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeVectorLength(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeVectorX(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeVectorY(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeVectorZ(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeQuat(NativeServices& s, int argc, const script::Value* argv);

} // namespace vesk::engine
