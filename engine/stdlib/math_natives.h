#pragma once
// General and math functions of the script standard library: print, random, the numeric
// ordering behind max/min/clamp, conversions and scalar math. Each body reads its arguments
// through references (readArg) and converts them with the quiet Value conversions.
#include "engine/stdlib/native_services.h"

#include <string>

namespace vesk::engine {

// Error 18 "Calling a function with invalid argument(s)!", raised by random's bad ranges.
[[noreturn]] void throwInvalidArgument();

// -1, 0 or 1: as floats when either side is a float (NaN compares equal), else as 32-bit ints.
// Both values must already be read through references.
int compareNumbers(const script::Value& a, const script::Value& b);

// The angle of (x, y) in radians, in [0, 2*pi), single precision; (0, 0) gives pi/2.
float directionAngle(float x, float y);

// The text "print" hands to the sink: toUtf8 of every argument, nothing between; more code units
// in all than the script string limit fail with "String too long" before any is converted.
std::string printText(int argc, const script::Value* argv);

script::Value nativePrint(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeRandom(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeMax(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeMin(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeClamp(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeInt(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeFloat(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeBool(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeString(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeAbs(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeSign(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeSin(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeCos(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeTan(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeArg(NativeServices& s, int argc, const script::Value* argv);
script::Value nativePow(NativeServices& s, int argc, const script::Value* argv);

} // namespace vesk::engine
