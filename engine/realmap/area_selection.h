#pragma once
// The area chosen for an import: a rectangle of grid cells laid on the world map, true to scale
// at its centre latitude, placed through the map view and drawn into its picture. Main thread.
#include <array>
#include <cstdint>
#include <vector>

namespace vesk::engine {

// Centres the area on a view pixel (y kept within 0.01..0.99); sets the area and moves the view.
void osmSetArea(double x, double y);
// Centres both the area and the view on a place; the zoom stays.
void osmPlaceArea(double lat, double lon);
// Drags the area by view pixels, set or not.
void osmMoveArea(double dx, double dy);
// True when an area is set and the view pixel lies within six pixels of its rectangle.
bool osmHitArea(double x, double y);
// At least 16 cells each way, scale 0.25..20.
void osmAreaSize(std::int32_t width, std::int32_t length, double scale);
// Centre latitude, longitude and the ground size in km; false when no area is set.
bool osmAreaDescription(std::array<double, 4>& out);
void osmClearArea();

// Half width and half length of the area in Web Mercator units.
void osmAreaHalfSize(double& halfWidth, double& halfLength);
// Darkens the picture outside the area and frames it (two pixels, at least six wide); the view
// picture is width x height B, G, R, A pixels whose top-left is world pixel (left, top) at
// `worldPixels` pixels across the world.
void osmDrawArea(std::vector<std::uint8_t>& picture, int width, int height, double worldPixels, double left,
                 double top);

} // namespace vesk::engine
