// Walk and height bitmaps of item templates.
#include "engine/map/walk_maps.h"

#include "core/vfs.h"
#include "engine/map/bmp_reader.h"
#include "engine/objects/model_obj.h"
#include "script/vm.h"

namespace vesk::engine::sim {

std::uint64_t walkBitmapReads = 0;
std::uint64_t templateWalkMapLookups = 0;

namespace {

// The bitmap named like the model with everything from its last "." replaced by `suffix`,
// decoded; false when there is no ".", no file or no picture.
bool readTemplateBitmap(script::VM& vm, const std::string& modelPath, const char* suffix, int& width, int& height,
                        std::vector<std::uint32_t>& pixels) {
    const std::size_t dot = modelPath.rfind('.');
    if (dot == std::string::npos) return false;
    // Counts the attempt: a missing or undecodable file is included, a name without a "." is not.
    walkBitmapReads += 1;
    Bytes file;
    // "house.obj" with the suffix "-y.bmp" asks for "house-y.bmp".
    if (!vm.vfs.read(modelPath.substr(0, dot) + suffix, file, nullptr)) return false;
    // Checking the pixel count here lets callers index width * height pixels without a test of
    // their own.
    return parseBmp(file, width, height, pixels) &&
           pixels.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

} // namespace

bool walkMapFromPixels(const std::vector<std::uint32_t>& pixels, int pictureWidth, int pictureHeight, int width,
                       int length, std::vector<std::uint32_t>& words) {
    // Both checks come before `words` is touched, so a refused picture leaves the caller's list as
    // it was. A footprint of 2 x 3 cells needs at least 8 x 12 pixels.
    if (width <= 0 || length <= 0 || pictureWidth < 4 * width || pictureHeight < 4 * length) return false;
    if (pixels.size() < static_cast<std::size_t>(pictureWidth) * static_cast<std::size_t>(pictureHeight)) return false;
    words.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(length), 0);
    for (int r = 0; r < length; ++r) {
        for (int c = 0; c < width; ++c) {
            std::uint32_t word = 0;
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    // Rows are stepped by the picture's own width, not by 4 * width, which keeps
                    // larger pictures aligned.
                    const std::uint32_t p = pixels[static_cast<std::size_t>(4 * r + j) * static_cast<std::size_t>(pictureWidth) +
                                                   static_cast<std::size_t>(4 * c + i)];
                    // The channels are tested in the order red, green, blue, and only a full 255
                    // counts: 0xFFFFFF00 gives 2 for its red although green is full too, and
                    // 0xFFFE0000 gives 0.
                    const std::uint32_t value = ((p >> 16) & 0xFF) == 255  ? 2
                                                : ((p >> 8) & 0xFF) == 255 ? 3
                                                : (p & 0xFF) == 255        ? 1
                                                                           : 0;
                    // Sixteen values of two bits fill the 32-bit word exactly. The pixel in column
                    // 1 of row 2 goes to bit 2 * (4 * 2 + 1) = 18.
                    word |= value << (2 * (4 * j + i));
                }
            }
            words[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)] = word;
        }
    }
    return true;
}

bool readWalkBitmap(script::VM& vm, const std::string& modelPath, int width, int length, std::vector<std::uint32_t>& words) {
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    return readTemplateBitmap(vm, modelPath, ".bmp", w, h, pixels) && walkMapFromPixels(pixels, w, h, width, length, words);
}

// Sets the flag along with the words, even for an empty list, so templateWalkMap answers from the
// object and never reads the bitmap for it.
void setPortWalkMap(ObjectObj* templateObject, const std::vector<std::uint32_t>& words) {
    if (!templateObject) return;
    templateObject->portWalkMap = words;
    templateObject->hasPortWalkMap = true;
}

const std::vector<std::uint32_t>* templateWalkMap(script::VM& vm, ObjectObj* templateObject, int width, int length) {
    templateWalkMapLookups += 1;
    if (!templateObject || width <= 0 || length <= 0) return nullptr;
    // The map is built for the footprint of the first request and is not rebuilt for another.
    if (!templateObject->hasPortWalkMap) {
        // Remembered before reading, so that a failure is not read again.
        templateObject->hasPortWalkMap = true;
        templateObject->portWalkMap.clear();
        std::vector<std::uint32_t> words;
        if (readWalkBitmap(vm, templateObject->modelPath, width, length, words)) templateObject->portWalkMap = std::move(words);
    }
    // A map made for another footprint may hold fewer words than asked for: none then, rather
    // than reads past its end.
    const std::vector<std::uint32_t>& map = templateObject->portWalkMap;
    // A map of 6 words asked for 4 x 2 cells gives null. An empty map is a remembered failure and
    // gives null for any footprint.
    if (map.empty() || map.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(length)) return nullptr;
    return &map;
}

const TemplateHeightMap* templateHeightMap(script::VM& vm, ObjectObj* templateObject) {
    if (!templateObject) return nullptr;
    if (!templateObject->heightMapKnown) {
        // Set before reading, as with the walk map, so a missing file is looked for once.
        templateObject->heightMapKnown = true;
        templateObject->heightMap = {};
        int w = 0, h = 0;
        std::vector<std::uint32_t> pixels;
        if (readTemplateBitmap(vm, templateObject->modelPath, "-y.bmp", w, h, pixels) && w > 0 && h > 0) {
            TemplateHeightMap& m = templateObject->heightMap;
            m.width = w;
            m.length = h;
            m.red.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
            // The list holds exactly w * h entries, and readTemplateBitmap has made sure of as
            // many pixels. 0xFF804020 stores 0x80, which is 128.
            for (std::size_t i = 0; i < m.red.size(); ++i) m.red[i] = static_cast<std::uint8_t>((pixels[i] >> 16) & 0xFF);
        }
    }
    // An empty list stands for failure. Otherwise the pointer leads into the template object and
    // must not outlive it.
    return templateObject->heightMap.red.empty() ? nullptr : &templateObject->heightMap;
}

} // namespace vesk::engine::sim
