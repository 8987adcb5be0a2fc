/*
 * Builds and reads the scripts' vectors and quaternions. The constructors choose their form by
 * argument count; a single argument of the wrong type gives the zero vector or the identity
 * instead of an error, and the readers likewise give 0 for anything but a vector. The angle and
 * axis form of nativeQuat goes through rotationQuat.
 */
#include "engine/stdlib/vector_natives.h"

#include "script/script_error.h"

#include <cmath>
#include <string>

namespace vesk::engine {

using script::Tag;
using script::Value;

namespace {

// "vector" with 2 and "quat" with 3 arguments: the argument-count text, but as error 18.
[[noreturn]] void throwArgumentCount18(int argc) {
    throw script::ScriptError::general("Wrong number of arguments (" + std::to_string(argc) + ")!");
}

Value component(const Value* argv, int index) {
    Value v = readArg(argv[0]);
    return Value::number(v.is(Tag::Vector) ? v.component(index) : 0.0f);
}

Value identity() { return Value::quat(0.0f, 0.0f, 0.0f, 1.0f); }

} // namespace

Value rotationQuat(float angle, float x, float y, float z) {
    // A quaternion holds half the angle. For pi about (0, 0, 2) the sine is 1, the cosine about 0
    // and the axis shrinks to (0, 0, 1), giving about (0, 0, 1, 0).
    float half = angle * 0.5f;
    float s = std::sin(half), c = std::cos(half);
    float len = std::sqrt(x * x + y * y + z * z);
    // Keeps a zero axis from being divided by zero; x, y and z then stay 0 and only the cosine
    // remains.
    if (len > 0.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
    return Value::quat(x * s, y * s, z * s, c);
}

Value nativeVector(NativeServices&, int argc, const Value* argv) {
    switch (argc) {
    case 0: return Value::vector(0.0f, 0.0f, 0.0f);
    case 1: {
        Value v = readArg(argv[0]);
        return v.is(Tag::Vector) ? v : Value::vector(0.0f, 0.0f, 0.0f);
    }
    case 3: {
        // Locals make the conversions run left to right, which arguments of one call would not
        // guarantee.
        float x = readArg(argv[0]).toFloat();
        float y = readArg(argv[1]).toFloat();
        float z = readArg(argv[2]).toFloat();
        return Value::vector(x, y, z);
    }
    default: throwArgumentCount18(argc);
    }
}

Value nativeVectorLength(NativeServices&, int, const Value* argv) {
    Value v = readArg(argv[0]);
    if (!v.is(Tag::Vector)) return Value::number(0.0f);
    float x = v.component(0), y = v.component(1), z = v.component(2);
    return Value::number(std::sqrt(x * x + y * y + z * z));
}

Value nativeVectorX(NativeServices&, int, const Value* argv) { return component(argv, 0); }
Value nativeVectorY(NativeServices&, int, const Value* argv) { return component(argv, 1); }
Value nativeVectorZ(NativeServices&, int, const Value* argv) { return component(argv, 2); }

Value nativeQuat(NativeServices&, int argc, const Value* argv) {
    switch (argc) {
    case 0: return identity();
    case 1: {
        Value q = readArg(argv[0]);
        return q.is(Tag::Quat) ? q : identity();
    }
    case 2: {
        float angle = readArg(argv[0]).toFloat();
        Value axis = readArg(argv[1]);
        // Anything but a vector acts as a zero axis, so angle 0 still gives the identity.
        if (!axis.is(Tag::Vector)) return rotationQuat(angle, 0.0f, 0.0f, 0.0f);
        return rotationQuat(angle, axis.component(0), axis.component(1), axis.component(2));
    }
    case 4: {
        float x = readArg(argv[0]).toFloat();
        float y = readArg(argv[1]).toFloat();
        float z = readArg(argv[2]).toFloat();
        float w = readArg(argv[3]).toFloat();
        // The four numbers are passed on as given; nothing here scales them to unit length.
        return Value::quat(x, y, z, w);
    }
    default: throwArgumentCount18(argc);
    }
}

} // namespace vesk::engine
