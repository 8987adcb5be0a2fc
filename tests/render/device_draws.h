#pragma once
// Small programs, layouts and read-backs shared by the tests of every GPU device: the same
// calls draw the same picture on the OpenGL and the Vulkan device.
#include "platform/window.h"
#include "render/gpu/device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// RGBA bytes, rows bottom-up as the devices read them.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint32_t at(int x, int y) const; // 0xRRGGBBAA
};

// Position in attribute 0 (two floats), colour from a uniform "color" (vec4); 0 on failure.
unsigned flatProgram(render::gpu::Device& device);
// A program of the 2D position input "pos" (location 0) drawn as it is, and that fragment shader.
unsigned positionProgram(render::gpu::Device& device, const char* fragmentShader);
// A layout of the triangles in `xy` (two floats per vertex, clip space).
unsigned triangleLayout(render::gpu::Device& device, const std::vector<float>& xy, unsigned* buffer = nullptr);
// The framebuffer's pixels from (0, 0); bytes it does not write stay 0xCD.
Pixels readTarget(render::gpu::Device& device, unsigned framebuffer, int width, int height);
// What a window shows on the X server, captured by ImageMagick's import (a swapped or
// presented picture cannot be read back on these drivers). Rows bottom-up, like GL reads.
Pixels windowPixels(platform::Window& window);
// Saves the pixels below the test temporary folder as <name>.png; returns the path.
std::string savePng(const Pixels& p, const std::string& name);
// True when the pixel centre lies inside the triangle by at least `margin` pixels (edge
// functions of a counter-clockwise triangle in window coordinates).
bool insideBy(float px, float py, const float (&t)[6], float margin);

} // namespace vesk::test
