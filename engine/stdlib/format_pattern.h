#pragma once
// The game's text patterns: "%" followed by a digit inserts an argument, "%!nn" an argument of a
// two-digit number, "%f" and "%i" with option letters format numbers, "%%" is one "%".
// Used by "expandPattern", by the controls' live text and by graph labels.
#include "script/value.h"

#include <functional>
#include <string>
#include <string_view>

namespace vesk::engine {

// Reads an argument for use (references read, macros evaluated by the VM's resolve).
using PatternResolver = std::function<script::Value(const script::Value&)>;

// Expands `pattern` with `count` arguments from `args`; an index outside 0..count-1, undefined and
// null insert nothing. Reads the pattern once, left to right; a pattern that ends inside a
// directive returns what was produced so far. An empty resolver reads references only. An
// insertion that would take the text past the script string limit fails with "String too long".
std::u16string formatPattern(std::u16string_view pattern, const script::Value* args, int count,
                             const PatternResolver& resolve = {});

// The "f" directive's number: C "%#.*f" (a negative precision means 6), at most 63 characters.
std::u16string formatFixed(float value, int decimals);

// The "i" directive's number built from the right: `decimals` > 0 digits behind `decimalChar`,
// `separator` (a code unit, -1 for none) between groups of three integer digits, and zeros in
// front of everything, sign included, up to `width`.
std::u16string formatGroupedInt(std::int32_t value, int separator, int width, int decimals,
                                char16_t decimalChar);

} // namespace vesk::engine
