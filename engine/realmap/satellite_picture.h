#pragma once
// Step 3 of the import: a picture of the area from aerial-imagery tiles, four pixels per cell
// (at most 4096 each way), for the ground overlay. Import thread.
#include "engine/realmap/import_data.h"
#include "engine/realmap/import_area.h"

namespace vesk::engine {

// The picture's size in pixels for an area of `cells` cells one way.
std::int32_t osmSatellitePixels(std::int32_t cells);

// ceil(log2(pictureWidth / (frame width x 256))) within 1..19, lowered while the frame needs
// more than 900 tiles (down to 1).
int osmSatelliteZoom(std::int32_t pictureWidth, const OsmAreaFrame& frame);

// Fills `satellite` and its size; a failed fetch leaves them empty. False when the import was
// cancelled meanwhile (the body then ends without result).
bool osmSatelliteStep(ImportData& data, const OsmAreaFrame& frame);

} // namespace vesk::engine
