// The material record of the game's models and the ".material" file that holds one.
#include "render/model_bytes.h"
#include "render/model_files.h"

namespace vesk::render {

using modelbytes::Reader;

namespace {

constexpr uint32_t kMaterialTag = 0x02013100;
// The texture entries follow this fixed part, so in a file they begin at 8 + 72 = 80.
constexpr uint64_t kRecordSize = 72;

// Texture kinds in the order of MaterialDef::textures.
enum TextureKind { kDiffuse, kSpecularMap, kNormalMap, kIlluminationMap, kAoMap, kKinds };

// A leading slash or backslash, or "~" with one, is cut off and the rest is used without baseDir;
// other names go under baseDir. With baseDir "m/", "~/a.dds" gives "a.dds" and "a.dds" gives
// "m/a.dds". An empty name stays empty instead of becoming the bare directory.
std::string resolveTextureName(const std::string& name, const std::string& baseDir) {
    if (name.empty()) return name;
    if (name[0] == '/' || name[0] == '\\') return name.substr(1);
    if (name.size() >= 2 && name[0] == '~' && (name[1] == '/' || name[1] == '\\'))
        return name.substr(2);
    return baseDir + name;
}

void readColor(const Reader& r, uint64_t at, float out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = float(r.u8(at + i)) / 255.0f;
}

} // namespace

// Reads the fixed fields, then walks the entries up to chunkEnd, each an 8-byte head (tag, payload
// size) and its payload. Flags build up on the way and a late step clears one, so the order
// matters.
MaterialDef parseMaterialRecord(const std::vector<uint8_t>& bytes, uint64_t record, uint64_t entries,
                                uint64_t chunkEnd, const std::string& baseDir) {
    const Reader r{bytes};
    MaterialDef m;
    m.name = r.name(record, 32);
    const uint8_t kind = r.u8(record + 32);
    const uint8_t options = r.u8(record + 33);
    if (kind == 31) m.flags |= 0x8000000;
    if (options & 0x02) m.flags |= kMatDecal;
    if (options & 0x04) m.flags |= kMatSwapUv;
    if (r.u8(record + 34) != 0) m.flags |= kMatTwoSided;
    m.opacity = r.u8(record + 35);
    m.specularLevel = r.u8(record + 36);
    m.glossiness = r.u8(record + 37);
    m.selfIllumination = r.u8(record + 38);
    m.reflection = r.u8(record + 39);
    readColor(r, record + 40, m.ambient);
    readColor(r, record + 44, m.diffuse);
    readColor(r, record + 48, m.specular);
    readColor(r, record + 52, m.emission);
    if (m.opacity != 255) m.flags |= kMatAlphaBlend;
    // A level of 4 or a black colour leaves the flag off; the colour's fourth byte does not count.
    if (m.specularLevel >= 5 && (r.u8(record + 48) || r.u8(record + 49) || r.u8(record + 50)))
        m.flags |= kMatSpecular;
    if (m.reflection != 0) m.flags |= kMatReflection;

    // Collected by kind instead of pushed as read: a file listing the normal map before the
    // diffuse one still yields diffuse first.
    bool present[kKinds] = {};
    std::string paths[kKinds];
    const uint64_t end = std::min<uint64_t>(chunkEnd, r.size());
    uint64_t pos = entries;
    while (pos + 8 <= end) {
        const uint32_t tag = r.u32(pos);
        const uint32_t size = r.u32(pos + 4);
        const uint64_t payload = pos + 8;
        pos = payload + size;
        // An entry running past the end is still used if its first four payload bytes lie in the
        // file, and ends the walk. The 64-bit pos keeps a huge size from wrapping it backwards.
        const bool last = pos > end;
        int texKind = -1;
        switch (tag) {
        case 0x02013110: texKind = kDiffuse; break;
        case 0x02013120: texKind = kNormalMap; break;
        case 0x02013130: texKind = kSpecularMap; break;
        case 0x02013140: texKind = kIlluminationMap; break;
        case 0x02013150: texKind = kAoMap; break;
        default: break;
        }
        const bool readable = size >= 4 && payload + 4 <= r.size();
        if (texKind >= 0 && readable && r.u8(payload) == 0) {
            const uint8_t a = r.u8(payload + 2);
            const uint8_t b = r.u8(payload + 3);
            switch (texKind) {
            case kDiffuse:
                m.flags |= kMatDiffuseMap;
                // With a = 0, b = 1 asks for alpha test and b = 2 or more for blending, even at
                // opacity 255.
                if (a == 0 && b == 1) m.flags |= kMatAlphaTest;
                if (a == 0 && b > 1) m.flags |= kMatAlphaBlend;
                if (a == 1 && b != 0) m.flags |= kMatColorize;
                break;
            case kNormalMap:
                m.flags |= kMatNormalMap;
                if (a == 1 && b != 0) m.flags |= kMatColorize;
                break;
            case kSpecularMap: m.flags |= kMatSpecularMap; break;
            case kIlluminationMap: m.flags |= kMatIlluminationMap; break;
            case kAoMap: m.flags |= kMatAoMap; break;
            }
            present[texKind] = true;
            // A second entry of the same kind replaces the path, while flags set by the first
            // stay.
            paths[texKind] = resolveTextureName(r.name(payload + 8, 32), baseDir);
        }
        if (last) break;
    }
    // Has to follow the loop, since both the opacity and a diffuse entry can set blending. Alpha
    // test stays.
    if (m.flags & kMatDecal) m.flags &= ~uint32_t(kMatAlphaBlend);
    // A named kind keeps its slot even without a name: texture units follow these positions,
    // so dropping it would bind the next map in its place.
    for (int k = 0; k < kKinds; ++k)
        if (present[k]) m.textures.push_back(paths[k]);
    // Added last, so the record's own maps keep their positions.
    if (m.flags & kMatReflection) m.textures.push_back("textures/envmap.dds");
    return m;
}

bool loadMaterialFile(const std::string& path, const ModelFileReader& read, MaterialDef& out) {
    std::vector<uint8_t> bytes;
    if (!read(path, bytes)) return false;
    const Reader r{bytes};
    // 80 is the 8 bytes of tag and size plus the record. On failure out stays as it was.
    if (bytes.size() < 80 || r.u32(0) != kMaterialTag) return false;
    const uint64_t end = modelbytes::chunkEnd(8, r.u32(4), r.size());
    out = parseMaterialRecord(bytes, 8, 8 + kRecordSize, end, modelbytes::baseDirectory(path));
    return true;
}

} // namespace vesk::render
