// Judging and showing a proposed curve road: what stands in its way, whether a junction has room,
// the meeting angle, the curve under the pointer, and the highlighted cells and items.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tools/curve_road/tool_state.h"

namespace vesk::script { class VM; }

namespace vesk::engine {

class GridObj;

// Appends the trees (type 19) and the other items in the curve's way; true when others is not empty.
bool curveObstacles(script::VM& vm, GridObj* grid, const GridData::CurveRoad& curve,
                    std::vector<std::uint32_t>& trees, std::vector<std::uint32_t>& others);
// Mouth depth, set-back and fits of the snap (block items and ends A/B for kind 3) for a new
// curve of the drawn kind leaving the junction in `direction`. Nothing for kind 0.
void fitJunction(CurveSnap& snap, render::Vec3 direction);
// Smallest angle in degrees between the ground direction (dx, dz) and any arm; 180 without arms.
float junctionMinAngle(const std::vector<render::Vec3>& arms, float dx, float dz);
// Selects the cells under the curves, after releasing the cells of the previous call.
void markCurveCells(script::VM& vm, GridObj* grid, const std::vector<GridData::CurveRoad>& curves, bool conflict);
// Releases the highlighted cells, turns the grid's curve highlight off, clears preview-fits.
void clearCurveHighlight(GridObj* grid);
// Index of the curve whose edge is nearest to the ground point (up to 1.5 outside it); -1 for none.
int curveUnderPoint(const GridData& map, render::Vec3 point);
void selectAndRemember(script::VM& vm, GridObj* grid, std::uint32_t item, bool conflict);
// The four ring curves of radius r around the drawing state's start point, head to tail.
std::vector<GridData::CurveRoad> roundaboutCurves(bool oneLane, int kind, float radius);

} // namespace vesk::engine
