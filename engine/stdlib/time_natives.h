#pragma once
// Run speed, date and time functions of the script standard library.
#include "engine/stdlib/native_services.h"

namespace vesk::engine {

script::Value nativeSetRunSpeed(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeMkdate(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeMktime(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeCurrentDate(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeCurrentTime(NativeServices& s, int argc, const script::Value* argv);

} // namespace vesk::engine
