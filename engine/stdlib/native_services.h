#pragma once
// What the script standard library's bodies need from around them, gathered so that the bodies
// are plain functions over values: argument reading, the random source, and the few VM and host
// services (print sink, thread groups, macro evaluation, local clock, user folder) as callbacks.
// The registration fills one NativeServices per VM and binds each CoreNativeEntry to it.
#include "script/value.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::script {
struct ThreadGroup;
}

namespace vesk::engine {

// A source of uniformly distributed 15-bit draws (0 to 32767).
class RandomSource {
public:
    virtual ~RandomSource();
    virtual int draw15() = 0;
};

// The C library's process-wide generator, never seeded here (every run starts from the library's
// default state); other parts of the engine draw from it too.
RandomSource& cRandom();

// Two draws r1 then r2 combined as r1 * 65536 + r2: a non-negative 32-bit number.
std::uint32_t wideDraw(RandomSource& source);

struct NativeServices {
    RandomSource* random = &cRandom();
    // The VM's print sink; empty: "print" does nothing.
    std::function<void(const std::string& utf8)> print;
    // The VM's thread group of that name (empty: the first group; unknown: a new group).
    std::function<script::ThreadGroup&(std::u16string_view name)> group;
    // Reads a pattern argument for use, macros evaluated; empty: references only (readArg).
    std::function<script::Value(const script::Value&)> resolve;
    // The local calendar time now; empty: the system clock with local-time conversion.
    std::function<std::tm()> localNow;
    // The host's user folder, read at call time.
    std::function<std::filesystem::path()> userFolder;
};

// An argument as the natives use it: a reference is replaced by what its getter returns (one
// level); anything else is returned as it is. A reference without a getter raises
// "Cannot read valueless variant!" instead of calling nothing.
script::Value readArg(const script::Value& v);

// Text a native builds may not grow past the longest string a script can build (the VM's
// concatenation limit, in UTF-16 code units): beyond it the call fails with "String too long"
// (code 18) before anything that large is allocated.
void checkTextUnits(std::uint64_t units);

// The check the binding makes before a body runs: outside min..max (max 255 = open) it throws
// ScriptError::argumentCount, "Wrong number of arguments (N)!" with code 11.
void checkArgCount(int argc, int minArgs, int maxArgs);

// One global function of the standard library: its script name, its declared argument range and
// its body. The body may assume argc lies in the range (the binding checks it).
using CoreNativeBody = script::Value (*)(NativeServices& services, int argc, const script::Value* argv);
struct CoreNativeEntry {
    std::u16string_view name;
    int minArgs;
    int maxArgs;
    CoreNativeBody body;
};

// The general, math, vector, quaternion, run speed, date, time, pattern, string, environment,
// array and map functions, in their binding order.
std::span<const CoreNativeEntry> coreNatives();

} // namespace vesk::engine
