#pragma once
// What the import's steps share with the import thread that runs them: the area's frame and the
// hooks that tests set before an import starts (the bodies are the import thread's).
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::engine {

// The area's frame in Web Mercator units (x east, y south) and its edges in degrees.
struct OsmAreaFrame {
    double x = 0, y = 0, cell = 0;
    std::int32_t width = 0, length = 0;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    double north = 0, south = 0, west = 0, east = 0;
};
OsmAreaFrame osmAreaFrame(double x, double y, double cell, std::int32_t width, std::int32_t length);

// The highest zoom from 14 down to 5 whose tiles over the frame number at most 36, else 4.
int osmTerrainZoom(const OsmAreaFrame& frame);

// Hooks for tests, set before an import starts: the pause between the two download passes, and
// an observer of the terrain step's height grid (metres, row by row from the north).
struct OsmImportHooks {
    double retryPauseSeconds = 5.0;
    std::function<void(const std::vector<double>& heights, std::int32_t width, std::int32_t length)> heightGrid;
};
OsmImportHooks& osmImportHooks();

} // namespace vesk::engine
