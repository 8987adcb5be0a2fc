#pragma once
// The player's options as the game's scripts keep them: the variables of the object in the
// variable "settings" of the root object "MAIN". Nothing is cached; every read looks them up.
#include <string_view>

namespace vesk::script { class VM; }

namespace vesk::engine {

// The option `key` as a number (an int or float, or a bool as 1 or 0), or `fallback` when there
// is no settings object, no such option or a value of another type. Never fails or logs; main
// thread.
float settingNumber(script::VM& vm, std::u16string_view key, float fallback);

} // namespace vesk::engine
