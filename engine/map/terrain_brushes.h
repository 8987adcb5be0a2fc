#pragma once
// Round terrain brushes and water on a loaded map: heights raised, lowered, levelled and
// smoothed with a smootherstep falloff, ground paint and paint values in the cell flags, water
// flooded or drained from a cell. They change the map in place and only widen the rectangles of
// the grid's edit record (as it stands); callers open and close the batch.
#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::engine {

class GridObj;

// Brush shapes: 0 circle, 1 square, 2 diamond (3 counts as 0).
// The cells whose centres lie inside the brush of `radius` cells centred on (cx, cz), row by row.
std::vector<std::pair<std::int32_t, std::int32_t>> gridRoundBrushCells(GridObj* grid, float radius, float cx, float cz,
                                                                        int shape);
// One brush application. Modes: 1 to 9 paint (with `mark`, 1 to 8 mark unpainted cells instead),
// 10 to 17 paint value mode - 10 with bit 5, 18 clears it, 19 levels toward `strength`, 20 raises
// by it (never below -1536), 21 smooths, 22 varies the paint value by the C library's rand.
// `previous`: null, or the centre (x, z) of the stroke's previous application (paint modes).
void gridRoundBrush(GridObj* grid, int mode, float radius, float cx, float cz, int strength, bool mark, int shape,
                    const float* previous);
// One stamp of the square brush of size `size` (the cell brush of the terrain tools, and what a
// recorded square stroke replays) on cell (x, z): kind 19 levels toward `amount`, 20 raises by it
// (never below -1536), 21 smooths, 22 varies the ruin value with the C library's rand; other
// kinds change nothing. Cells on the offsets -size..size+1 within the brush's corner distance,
// unlocked, inside the map. Marks nothing changed and drains no water.
void gridSquareBrush(GridObj* grid, int kind, int size, int x, int z, int amount);
// Floods (water) or drains from cell (x, z) across the low cells around it; true when a cell changed.
bool gridSetWaterFlag(GridObj* grid, int x, int z, bool water);

// Whether cell (x, z) holds water: the lowest of its corners (a corner off the map counts as the
// cell's own) lies below -320.
bool gridCellLow(const std::vector<std::int16_t>& heights, int width, int height, int x, int z);

} // namespace vesk::engine
