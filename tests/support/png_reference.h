#pragma once
// libpng as the reference PNG reader of the tests.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// Decodes any PNG libpng reads into 8-bit RGBA, rows from the top, with the program's rules:
// 16-bit samples keep their high byte, palette entries take their tRNS alpha, a tRNS chunk of
// grey or RGB pictures is ignored, missing alpha is 255. False (with libpng's message) on error.
bool libpngDecodeRgba(const std::vector<uint8_t>& png, std::vector<uint8_t>& rgba, int& width,
                      int& height, std::string* error);

} // namespace vesk::test
