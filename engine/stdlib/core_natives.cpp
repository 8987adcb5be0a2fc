// The standard library's table of global functions and the argument helpers they share.
#include "engine/stdlib/native_services.h"

#include "engine/stdlib/array_natives.h"
#include "engine/stdlib/math_natives.h"
#include "engine/stdlib/string_natives.h"
#include "engine/stdlib/time_natives.h"
#include "engine/stdlib/vector_natives.h"
#include "script/heap.h"
#include "script/script_error.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Tag;
using script::Value;

// Gives natives the value behind an argument. Only references are followed, and just one step:
// what the getter returns is handed on without another look at its tag. Each call on a reference
// runs the getter again, so a body should read an argument once and keep the result.
Value readArg(const Value& v) {
    if (!v.is(Tag::Reference)) return v;
    const auto& getter = v.refObj()->getter;
    // An empty getter has to be caught here, as calling an empty function object would fail
    // outside the script error path.
    if (!getter) throw script::ScriptError::valueless();
    return getter();
}

// Takes 64 bits so that a running total or a sum of two lengths cannot wrap before the comparison.
// A text of exactly the limit passes. formatPattern calls it before each insertion and printText
// before joining its pieces, so the oversized text is never built.
void checkTextUnits(std::uint64_t units) {
    if (units > script::kMaxStringLength) throw script::ScriptError::general("String too long");
}

void checkArgCount(int argc, int minArgs, int maxArgs) {
    // A maxArgs of 255 means no upper limit, so 300 arguments to "print" pass. With "substr" (2 to
    // 3), counts 1 and 4 throw while 2 and 3 pass.
    if (argc < minArgs || (maxArgs < 255 && argc > maxArgs)) throw script::ScriptError::argumentCount(argc);
}

namespace {

// Binding order and declared ranges of the script API; "vector_x", "vector_y" and "vector_z"
// share one body that reads the component it was bound with.
constexpr CoreNativeEntry kCoreNatives[] = {
    {u"print", 0, 255, nativePrint},
    {u"random", 0, 2, nativeRandom},
    {u"max", 2, 2, nativeMax},
    {u"min", 2, 2, nativeMin},
    {u"clamp", 3, 3, nativeClamp},
    {u"int", 1, 1, nativeInt},
    {u"float", 1, 1, nativeFloat},
    {u"bool", 1, 1, nativeBool},
    {u"string", 1, 1, nativeString},
    {u"abs", 1, 1, nativeAbs},
    {u"sign", 1, 1, nativeSign},
    {u"sin", 1, 1, nativeSin},
    {u"cos", 1, 1, nativeCos},
    {u"tan", 1, 1, nativeTan},
    {u"arg", 2, 2, nativeArg},
    {u"pow", 2, 2, nativePow},
    {u"vector", 0, 3, nativeVector},
    {u"vector_length", 1, 1, nativeVectorLength},
    {u"vector_x", 1, 1, nativeVectorX},
    {u"vector_y", 1, 1, nativeVectorY},
    {u"vector_z", 1, 1, nativeVectorZ},
    {u"quat", 0, 4, nativeQuat},
    {u"setRunSpeed", 2, 2, nativeSetRunSpeed},
    {u"mkdate", 3, 3, nativeMkdate},
    {u"mktime", 3, 3, nativeMktime},
    {u"current_date", 0, 0, nativeCurrentDate},
    {u"current_time", 0, 0, nativeCurrentTime},
    {u"expandPattern", 1, 255, nativeExpandPattern},
    {u"escapePattern", 1, 1, nativeEscapePattern},
    {u"substr", 2, 3, nativeSubstr},
    {u"findstr", 2, 2, nativeFindstr},
    {u"trimFirstLines", 2, 2, nativeTrimFirstLines},
    {u"replacestr", 3, 3, nativeReplacestr},
    {u"lowercase", 1, 1, nativeLowercase},
    {u"uppercase", 1, 1, nativeUppercase},
    {u"getenv", 1, 1, nativeGetenv},
    {u"array_erase", 2, 2, nativeArrayErase},
    {u"array_splice", 3, 3, nativeArraySplice},
    {u"array_shuffle", 1, 1, nativeArrayShuffle},
    {u"map_erase", 2, 2, nativeMapErase},
    {u"getMyDocumentsFolder", 0, 0, nativeGetMyDocumentsFolder},
};

} // namespace

// The span views a constant array with static lifetime, so callers may keep it.
std::span<const CoreNativeEntry> coreNatives() { return kCoreNatives; }

} // namespace vesk::engine
