/*
 * Calls the script natives for vectors and quaternions by name through callNative and checks what
 * comes back. One table pairs arguments with the expected tag and components, covering
 * conversions, references and arguments of the wrong type, which give a neutral result rather than
 * an error. A second table holds the argument counts that must raise a ScriptError.
 */
#include "engine/stdlib/vector_natives.h"
#include "script/script_error.h"
#include "tests/engine/core_native_call.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::engine;
using vesk::script::ScriptError;
using vesk::script::Tag;
using vesk::script::Value;
using namespace vesk::test;

namespace {

struct VectorCase {
    const char* name;
    const char16_t* fn;
    std::vector<Value> args;
    Tag tag;
    // Entries left out of an initialiser are zero, so {5} stands for 5, 0, 0, 0; for a float
    // result the last three are not compared.
    float expected[4];  // components; a float result in [0]
};

TEST(VectorNatives, ResultsToOneMillionth) {
    Value v123 = Value::vector(1, 2, 3);
    // The axis is normalised before use: for angle 2 about (1, 1, 1) each of x, y and z is sin(1)
    // / sqrt(3) = 0.485823 and w is cos(1) = 0.540302. With a zero or non-vector axis, x, y and z
    // are 0 but w is still the cosine of half the angle.
    const VectorCase cases[] = {
        {"vector()", u"vector", {}, Tag::Vector, {0, 0, 0, 0}},
        {"vector(1, \"2\", true)", u"vector", {i32(1), str(u"2"), Value::boolean(true)}, Tag::Vector, {1, 2, 1, 0}},
        {"vector(quat())", u"vector", {Value::quat(0, 0, 0, 1)}, Tag::Vector, {0, 0, 0, 0}},
        {"vector(5)", u"vector", {i32(5)}, Tag::Vector, {0, 0, 0, 0}},
        {"vector(v)", u"vector", {v123}, Tag::Vector, {1, 2, 3, 0}},
        {"vector(@v)", u"vector", {referenceTo(v123)}, Tag::Vector, {1, 2, 3, 0}},
        {"vector_length(3, 4, 0)", u"vector_length", {Value::vector(3, 4, 0)}, Tag::Float, {5}},
        {"vector_length(5)", u"vector_length", {i32(5)}, Tag::Float, {0}},
        {"vector_x", u"vector_x", {v123}, Tag::Float, {1}},
        {"vector_y", u"vector_y", {v123}, Tag::Float, {2}},
        {"vector_z", u"vector_z", {v123}, Tag::Float, {3}},
        {"vector_z(\"x\")", u"vector_z", {str(u"x")}, Tag::Float, {0}},
        {"vector_x of a quaternion", u"vector_x", {Value::quat(7, 8, 9, 1)}, Tag::Float, {0}},
        {"quat()", u"quat", {}, Tag::Quat, {0, 0, 0, 1}},
        {"quat(q)", u"quat", {Value::quat(0.5f, 0.5f, 0.5f, 0.5f)}, Tag::Quat, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"quat(vector(1, 2, 3))", u"quat", {v123}, Tag::Quat, {0, 0, 0, 1}},
        {"quat(1, 2, 3, 4) not normalised", u"quat", {i32(1), i32(2), i32(3), i32(4)}, Tag::Quat, {1, 2, 3, 4}},
        {"quat(angle, 5)", u"quat", {f32(1.0f), i32(5)}, Tag::Quat, {0, 0, 0, std::cos(0.5f)}},
        {"quat(angle, vector())", u"quat", {f32(1.0f), Value::vector(0, 0, 0)}, Tag::Quat, {0, 0, 0, std::cos(0.5f)}},
        {"quat(pi, (0, 2, 0))", u"quat", {f32(kPi), Value::vector(0, 2, 0)}, Tag::Quat, {0, 1, 0, std::cos(kPi / 2)}},
        {"quat(0, (1, 0, 0))", u"quat", {i32(0), Value::vector(1, 0, 0)}, Tag::Quat, {0, 0, 0, 1}},
        {"quat(pi/2, (0, 0, 3))", u"quat", {f32(kPi / 2), Value::vector(0, 0, 3)}, Tag::Quat,
         {0, 0, 0.70710677f, 0.70710677f}},
        {"quat(2, (1, 1, 1))", u"quat", {i32(2), Value::vector(1, 1, 1)}, Tag::Quat,
         {0.48582348f, 0.48582348f, 0.48582348f, 0.54030231f}},
    };
    NativeServices s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value r = callNative(s, c.fn, c.args);
        // A wrong tag ends the whole test, so the typed reads below run only on a value of the
        // expected kind.
        ASSERT_EQ(r.tag(), c.tag);
        if (c.tag == Tag::Float) {
            EXPECT_NEAR(r.asFloat(), c.expected[0], 1e-6);
            continue;
        }
        // Vectors go through all four components too, so component 3 of a vector has to read as 0.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.component(i), c.expected[i], 1e-6) << "component " << i;
    }
}

TEST(VectorNatives, TwoArgumentVectorAndThreeArgumentQuatAreError18) {
    NativeServices s;
    struct Case { const char16_t* fn; int argc; const char* text; } const cases[] = {
        {u"vector", 2, "Wrong number of arguments (2)!"},
        {u"quat", 3, "Wrong number of arguments (3)!"},
    };
    for (const auto& c : cases) {
        // Integers are accepted by both natives at other counts, as in quat(1, 2, 3, 4), so only
        // the count can be at fault here.
        std::vector<Value> args(c.argc, i32(1));
        try {
            callNative(s, c.fn, args);
            // Reached only when the call returns without throwing; the loop then goes on to the
            // next case.
            ADD_FAILURE() << c.text;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.code(), 18);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

} // namespace
