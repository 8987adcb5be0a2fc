#pragma once
// The walk maps and height maps of item templates: read once per template object from the
// bitmaps beside its model file and kept on the object, so they end with it.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {
class ObjectObj;
struct TemplateHeightMap;  // model_obj.h
}

namespace vesk::engine::sim {

// Walk values of one 4 x 4 pixel block per template cell: red 255 gives 2, else green 255 gives
// 3, else blue 255 gives 1, else 0. `pixels` are 0xAARRGGBB, top row first, `pictureWidth` to a
// row. Fills width x length words (column c, row r of a cell at bits 2 * (c + 4 * r)); false
// when the picture is smaller than 4 x width by 4 x length (larger ones are read from the top
// left).
bool walkMapFromPixels(const std::vector<std::uint32_t>& pixels, int pictureWidth, int pictureHeight, int width,
                       int length, std::vector<std::uint32_t>& words);
// The walk map of the bitmap beside `modelPath` (the path up to its last "." + ".bmp"): false
// when the name has no ".", the file is missing, it does not decode or it is too small.
bool readWalkBitmap(script::VM& vm, const std::string& modelPath, int width, int length, std::vector<std::uint32_t>& words);

// width x length words, one per template cell in rows of `width`; null when the template has no
// usable walk map. The first request reads the bitmap; every later one answers from the object
// (a failure is remembered as an empty map). Valid while the template object lives.
const std::vector<std::uint32_t>* templateWalkMap(script::VM& vm, ObjectObj* templateObject, int width, int length);

// Gives a template object the walk map the engine made for it, replacing an earlier one; an
// empty list means the template has none.
void setPortWalkMap(ObjectObj* templateObject, const std::vector<std::uint32_t>& words);

// The template's height bitmap (model path up to its last "." + "-y.bmp"): the red channel of
// each pixel, row 0 first; read once per template object and kept on it. Null when it is missing
// or does not decode.
const TemplateHeightMap* templateHeightMap(script::VM& vm, ObjectObj* templateObject);

// Walk and height bitmaps read from the file system so far (one per template at most).
extern std::uint64_t walkBitmapReads;
// templateWalkMap calls so far; callers that cache per template ask once.
extern std::uint64_t templateWalkMapLookups;

} // namespace vesk::engine::sim
