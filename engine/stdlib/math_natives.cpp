#include "engine/stdlib/math_natives.h"

#include "core/text.h"
#include "script/heap.h"
#include "script/script_error.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vesk::engine {

using script::Tag;
using script::Value;

RandomSource::~RandomSource() = default;

namespace {

class CLibraryRandom final : public RandomSource {
public:
    int draw15() override {
        // glibc's rand() gives 31 bits whose high bits are the better ones; a 15-bit rand()
        // (RAND_MAX 32767) is used whole.
        if constexpr (RAND_MAX >= 0x7FFFFFFF) return std::rand() >> 16;
        else return std::rand() & 0x7FFF;
    }
};

constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;

} // namespace

RandomSource& cRandom() {
    static CLibraryRandom source;
    return source;
}

std::uint32_t wideDraw(RandomSource& source) {
    std::uint32_t r1 = static_cast<std::uint32_t>(source.draw15());
    std::uint32_t r2 = static_cast<std::uint32_t>(source.draw15());
    return (r1 << 16) | (r2 & 0xFFFFu);
}

void throwInvalidArgument() {
    throw script::ScriptError::general("Calling a function with invalid argument(s)!");
}

int compareNumbers(const Value& a, const Value& b) {
    if (a.is(Tag::Float) || b.is(Tag::Float)) {
        float x = a.toFloat(), y = b.toFloat();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    std::int32_t x = a.toInt(), y = b.toInt();
    return x < y ? -1 : (x > y ? 1 : 0);
}

float directionAngle(float x, float y) {
    float len = std::sqrt(x * x + y * y);
    float inv = len > 0.0f ? 1.0f / len : len;
    float c = x * inv;
    if (c >= 1.0f) return 0.0f;
    if (c <= -1.0f) return kPi;
    float a = std::acos(c);
    float s = y * inv;
    return (0.0f > s || std::isnan(s)) ? kTwoPi - a : a;
}

// Each argument is converted on its own (as toUtf8 does); the joined text may hold no more code
// units than the longest script string, so 255 long arguments cannot ask for gigabytes.
std::string printText(int argc, const Value* argv) {
    std::vector<std::u16string> texts;
    texts.reserve(static_cast<std::size_t>(argc));
    std::uint64_t units = 0;
    for (int i = 0; i < argc; ++i) {
        texts.push_back(readArg(argv[i]).toString());
        units += texts.back().size();
        checkTextUnits(units);
    }
    std::string out;
    for (const std::u16string& text : texts) out += utf16ToUtf8(text);
    return out;
}

Value nativePrint(NativeServices& s, int argc, const Value* argv) {
    std::string text = printText(argc, argv);
    if (s.print) s.print(text);
    return {};
}

// Float results take one draw r, int results a wide draw; a refused range draws nothing.
Value nativeRandom(NativeServices& s, int argc, const Value* argv) {
    RandomSource& src = *s.random;
    if (argc <= 0) return Value::number(static_cast<float>(src.draw15()) / 32767.0f);
    Value a = readArg(argv[0]);
    if (argc == 1) {
        if (a.is(Tag::Float)) {
            float x = a.asFloat();
            if (x < 0.0f) throwInvalidArgument();
            return Value::number(x * static_cast<float>(src.draw15()) / 32767.0f);
        }
        std::int32_t n = a.toInt();
        if (n < 1) throwInvalidArgument();
        return Value::integer(static_cast<std::int32_t>(wideDraw(src) % static_cast<std::uint32_t>(n)));
    }
    Value b = readArg(argv[1]);
    if (a.is(Tag::Float) || b.is(Tag::Float)) {
        float lo = a.toFloat(), hi = b.toFloat();
        if (lo > hi) throwInvalidArgument();
        return Value::number((hi - lo) * static_cast<float>(src.draw15()) / 32767.0f + lo);
    }
    std::int32_t lo = a.toInt(), hi = b.toInt();
    if (hi < lo) throwInvalidArgument();
    // The span is counted in 64 bits: the full int range has 2^32 values, which wraps to 0 in 32.
    std::int64_t span = static_cast<std::int64_t>(hi) - lo + 1;
    return Value::integer(static_cast<std::int32_t>(lo + static_cast<std::int64_t>(wideDraw(src) % span)));
}

Value nativeMax(NativeServices&, int, const Value* argv) {
    Value a = readArg(argv[0]), b = readArg(argv[1]);
    return compareNumbers(a, b) < 0 ? b : a;
}

Value nativeMin(NativeServices&, int, const Value* argv) {
    Value a = readArg(argv[0]), b = readArg(argv[1]);
    return compareNumbers(a, b) <= 0 ? a : b;
}

Value nativeClamp(NativeServices&, int, const Value* argv) {
    Value x = readArg(argv[0]), lo = readArg(argv[1]), hi = readArg(argv[2]);
    if (compareNumbers(x, lo) < 0) return lo;
    if (compareNumbers(hi, x) < 0) return hi;
    return x;
}

// toInt already reads the exact texts "true" and "false" as 1 and 0.
Value nativeInt(NativeServices&, int, const Value* argv) { return Value::integer(readArg(argv[0]).toInt()); }
Value nativeFloat(NativeServices&, int, const Value* argv) { return Value::number(readArg(argv[0]).toFloat()); }
Value nativeBool(NativeServices&, int, const Value* argv) { return Value::boolean(readArg(argv[0]).toBool()); }
Value nativeString(NativeServices&, int, const Value* argv) { return Value::string(readArg(argv[0]).toString()); }

Value nativeAbs(NativeServices&, int, const Value* argv) {
    Value x = readArg(argv[0]);
    if (x.is(Tag::Float)) {
        // Only the sign bit changes: -0.0 gives 0.0 and a NaN keeps its payload.
        auto bits = std::bit_cast<std::uint32_t>(x.asFloat()) & 0x7FFFFFFFu;
        return Value::number(std::bit_cast<float>(bits));
    }
    // Wraps like the 32-bit machine operation: the most negative int stays as it is.
    auto u = static_cast<std::uint32_t>(x.toInt());
    if (u & 0x80000000u) u = 0u - u;
    return Value::integer(static_cast<std::int32_t>(u));
}

Value nativeSign(NativeServices&, int, const Value* argv) {
    float f = readArg(argv[0]).toFloat();
    return Value::integer(f > 0.0f ? 1 : (f < 0.0f ? -1 : 0));
}

Value nativeSin(NativeServices&, int, const Value* argv) { return Value::number(std::sin(readArg(argv[0]).toFloat())); }
Value nativeCos(NativeServices&, int, const Value* argv) { return Value::number(std::cos(readArg(argv[0]).toFloat())); }
Value nativeTan(NativeServices&, int, const Value* argv) { return Value::number(std::tan(readArg(argv[0]).toFloat())); }

Value nativeArg(NativeServices&, int, const Value* argv) {
    float x = readArg(argv[0]).toFloat();
    float y = readArg(argv[1]).toFloat();
    return Value::number(directionAngle(x, y));
}

Value nativePow(NativeServices&, int, const Value* argv) {
    float base = readArg(argv[0]).toFloat();
    float exponent = readArg(argv[1]).toFloat();
    return Value::number(std::pow(base, exponent));
}

} // namespace vesk::engine
