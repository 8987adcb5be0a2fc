// The texture level and output shape shared by the night-mask builders.
#include "engine/night/mask_raster.h"

#include "core/env_var.h"
#include "core/vfs.h"
#include "engine/night/window_masks.h"

namespace vesk::engine::nightmask {

// A 2048x1024 image with a full mip chain gives level 2 (512x256); with only two levels it gives
// level 1, still 1024 wide, so callers can't rely on the 512 limit.
int analysisLevel(const render::Image& image) {
    const int levels = std::max(image.mipCount, 1);
    for (int i = 0; i + 1 < levels; ++i)
        if (std::max(image.width >> i, image.height >> i) <= 512) return i;
    return levels - 1;
}

bool decodeAnalysisLevel(const render::Image& image, Bytes& rgba, int& width, int& height) {
    return render::decodeRgba(image, analysisLevel(image), rgba, width, height) && width > 0 && height > 0;
}

void analysisSize(const render::Image& image, int& width, int& height) {
    const int level = analysisLevel(image);
    // The shift can reach zero on a narrow image: 4096x4 at level 3 would be 512x0, so each side
    // is held at 1.
    width = std::max(1, image.width >> level);
    height = std::max(1, image.height >> level);
}

void storeMask(render::Image& out, int width, int height, Bytes&& bgra, int flags) {
    render::Image mask;
    mask.format = render::Image::Format::Bgra8;
    mask.width = width;
    mask.height = height;
    mask.levels.push_back(std::move(bgra));
    mask.mipCount = 1;
    buildMaskMips(mask, flags);
    out = std::move(mask);
}

std::string lowerAscii(const std::string& text) {
    std::string lowered = text;
    // Only the bytes A to Z change, whatever the locale, so UTF-8 sequences pass through intact.
    for (char& ch : lowered)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return lowered;
}

std::string filePartOf(const std::string& lowered) {
    const std::size_t slash = lowered.rfind('/');
    // Without a slash the whole name comes back; a trailing slash gives an empty string.
    return slash == std::string::npos ? lowered : lowered.substr(slash + 1);
}

bool debugNight() {
    static const bool on = envVar("VESK_DEBUG_NIGHT") != nullptr;
    return on;
}

} // namespace vesk::engine::nightmask

namespace vesk::engine {

bool readMaterialMaps(const Vfs& vfs, const render::MaterialDef& material, render::Image& diffuse,
                      render::Image& specular, bool& withSpecular) {
    // Cleared first so that every early return leaves it false.
    withSpecular = false;
    Bytes bytes;
    if ((material.flags & 0x4000) == 0 || material.textures.empty() || !vfs.read(material.textures[0], bytes) ||
        !render::parseDds(bytes, diffuse, nullptr))
        return false;
    // Bits 10 and 11 move the specular slot within 1 to 4: flags 0x800 give 1 + 2 = 3.
    const std::size_t p = 1 + ((material.flags >> 10) & 3);
    Bytes specularBytes;
    // A missing or unparsable specular map isn't a failure: the diffuse alone decides the result.
    if ((material.flags & 0x10) && p < material.textures.size() && vfs.read(material.textures[p], specularBytes))
        withSpecular = render::parseDds(specularBytes, specular, nullptr);
    return true;
}

} // namespace vesk::engine
