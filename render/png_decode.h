#pragma once
// The PNG reader for pictures met outside the game's archives (external upscaler results, tool
// command inputs, the style preview picture). Pure; any thread may call it.
#include "core/bytes.h"

#include <string>

namespace vesk::engine::texup {

// Largest width and height accepted, so a hostile header cannot ask for gigabytes.
inline constexpr int kMaxPngSide = 16384;

// Decodes a non-interlaced PNG of bit depth 8 or 16 (grey, RGB, palette of depth 8, grey+alpha,
// RGBA) into 8-bit RGBA, rows from the top; channels the picture lacks are 255, 16-bit samples
// keep their high byte, palette pictures take their tRNS alphas. width and height are set as soon
// as the header is read, even when decoding fails later. False on anything else; the contents of
// rgba are then undefined, and `error` (when given) names the check that failed ("interlaced",
// "bit depth 4 not supported", "chunk cut short"...). Chunk CRCs, the zlib header and the Adler-32
// are not checked; the image data must end with a final deflate block (see zlibInflatePicture).
bool decodePng(ByteView file, Bytes& rgba, int& width, int& height, std::string* error = nullptr);

} // namespace vesk::engine::texup
