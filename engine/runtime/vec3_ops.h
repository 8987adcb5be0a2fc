#pragma once
// The engine's geometry code names the Vec3 arithmetic as its own.
#include "render/vec3_ops.h"

namespace vesk::engine {

using render::add;
using render::cross;
using render::distSq;
using render::dot;
using render::len;
using render::neg;
using render::scaled;
using render::sub;

} // namespace vesk::engine
