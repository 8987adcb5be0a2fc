#pragma once
// The one test of the floats in curve and procedural-building records read from files and the
// timeline: later stages convert them to integers, loop over them and size meshes by them, so a
// record holding any other value is dropped whole.
#include <cmath>

namespace vesk::engine {

constexpr float kRecordValueLimit = 1e6f;

inline bool recordValueUsable(float v) { return std::isfinite(v) && std::fabs(v) <= kRecordValueLimit; }

} // namespace vesk::engine
