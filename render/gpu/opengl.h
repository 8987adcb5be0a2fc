#pragma once
// The OpenGL 3.3 device. The window's GL context must be current.
#include "render/gpu/device.h"

#include <memory>
#include <string>

namespace vesk::render::gpu {

// Null with "OpenGL function missing: <name>" in `*error` (when given) when the driver lacks
// a required entry point.
std::unique_ptr<Device> createGlDevice(platform::Window& window, std::string* error);

} // namespace vesk::render::gpu
