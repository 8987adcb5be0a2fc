// materials, windowmask, lamps and vehiclelamps: the model readers and the night-light analyses
// run on an installed game, with false-colour previews of the masks.
#include "tool/commands.h"

#include "core/disk_file.h"
#include "core/env_var.h"
#include "core/vfs.h"
#include "engine/night/vehicle_lamps.h"
#include "engine/night/window_masks.h"
#include "render/image.h"
#include "render/model_files.h"
#include "render/png_write.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vesk::tool {

namespace {

// The game folder of argv[2], scanned once, and a model-file reader over it.
struct NightGame {
    Vfs vfs;
    render::ModelFileReader read;

    // The lambda captures this, so every model or material loaded through read takes its bytes
    // from this object's vfs. The object must therefore outlive any use of read and stay at its
    // address.
    explicit NightGame(const char* folder) {
        vfs.gameRoot = pathFromArg(folder);
        vfs.rescan();
        read = [this](const std::string& path, std::vector<std::uint8_t>& bytes) { return vfs.read(path, bytes); };
    }
    // The reader points at this object's file system.
    NightGame(const NightGame&) = delete;
    // With the copy operations declared, the compiler makes no move operations either, so the
    // captured pointer cannot be left behind by a move.
    NightGame& operator=(const NightGame&) = delete;

    // A texture with all its levels; false when it does not read or parse.
    bool texture(const std::string& path, render::Image& out) const {
        Bytes bytes;
        return vfs.read(path, bytes) && render::parseDds(bytes, out, nullptr);
    }

    // The model at `path`; when it does not load, says why ("%s: %s") and gives false.
    bool model(const std::string& path, render::ObjectData& out) const {
        std::string error;
        if (render::loadObject(path, read, out, &error)) return true;
        std::printf("%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
};

// The suffix alone does not match: ".object" is refused, "a.object" is accepted. The size test
// comes first because the unsigned subtraction after it would wrap around for a path shorter than
// the suffix.
bool endsWithAfterName(const std::string& path, const std::string& suffix) {
    return path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Bits 10 and 11 of the flags hold 0 to 3, the number of textures between the diffuse one in slot
// 0 and the specular one. Flags 0x4410 hold 1 there and give slot 2.
std::size_t specularSlot(std::uint32_t flags) { return 1 + ((flags >> 10) & 3); }

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The level of `diffuse` a preview of a mask `maskWidth` wide is drawn over, decoded to RGBA.
bool previewLevel(const render::Image& diffuse, int maskWidth, Bytes& rgba, int& width, int& height) {
    // Steps down to the first level no wider than the mask, or to the last level there is. A
    // diffuse texture 1024 wide under a mask 256 wide gives level 2, if the file has that many.
    // Empty sizes are refused because maskPreview reads at least one diffuse texel for each mask
    // texel.
    int level = 0;
    while ((diffuse.width >> level) > maskWidth && level + 1 < diffuse.mipCount) ++level;
    return render::decodeRgba(diffuse, level, rgba, width, height) && width > 0 && height > 0;
}

// Per output channel (red, green, blue): the weights of mask bytes 0 to 3 and of the diffuse
// texel's own channel.
struct PreviewWeights {
    // The first index is the mask byte, the second the output channel.
    float mask[4][3];
    float diffuse;
};

// Bytes 0 to 3 show as blue, green, orange-red and yellow over a dimmed diffuse texture. Where
// several are set the weights add up, and maskPreview clamps the sum.
constexpr PreviewWeights kWindowPreview = {{{0.2f * 0.9f, 0.6f * 0.9f, 0.9f},
                                            {0.3f * 0.9f, 0.9f, 0.3f * 0.9f},
                                            {0.9f, 0.35f * 0.9f, 0.2f * 0.9f},
                                            {0.9f, 0.9f * 0.9f, 0.2f * 0.9f}},
                                           0.35f};
// Bytes 0 to 2 show as blue, red and white; byte 3 has no weight and does not appear.
constexpr PreviewWeights kVehiclePreview = {{{0, 0, 0.6f}, {0.9f, 0, 0}, {0.9f, 0.9f, 0.9f}, {0, 0, 0}}, 0.45f};

// The mask (level 0) over the diffuse level, nearest diffuse texel per mask texel, as RGBA.
Bytes maskPreview(const render::Image& mask, const Bytes& diffuse, int w, int h, const PreviewWeights& weights) {
    // The mask must hold four bytes per texel in level 0; at() throws if there is no level. The
    // output has the size of the mask, whatever the size of the diffuse level.
    const int W = mask.width, H = mask.height;
    Bytes out(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4);
    const Bytes& m = mask.levels.at(0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t t = static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x);
            // x is below W, so the rounded-down quotient stays below w: with W = 256 and w = 100,
            // x = 255 gives 99. The product is formed in 64 bits so that large textures do not
            // overflow it.
            const std::size_t dx = static_cast<std::size_t>(static_cast<long long>(x) * w / W);
            const std::size_t dy = static_cast<std::size_t>(static_cast<long long>(y) * h / H);
            const std::uint8_t* d = &diffuse[(dy * static_cast<std::size_t>(w) + dx) * 4];
            for (int c = 0; c < 3; ++c) {
                float sum = weights.diffuse * static_cast<float>(d[c]) / 255.0f;
                for (int k = 0; k < 4; ++k) sum += static_cast<float>(m[4 * t + static_cast<std::size_t>(k)]) / 255.0f * weights.mask[k][c];
                out[4 * t + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::clamp(sum, 0.0f, 1.0f) * 255.0f);
            }
            out[4 * t + 3] = 255;
        }
    return out;
}

// False, with the reason on standard error, when the file cannot be written.
bool writePng(const char* command, const std::filesystem::path& path, const Bytes& rgba, int width, int height) {
    const Bytes png = render::encodePng(rgba.data(), width, height);
    if (writeWholeFile(path, png)) return true;
    reportCannotWrite(command, path);
    return false;
}

// The front and top views of a lamp model, with its heads marked.
class LampView {
public:
    // The picture is two panels of 256x256 side by side, x against y on the left and x against z
    // on the right, and starts opaque white. Both share one scale, taken from the largest finite
    // coordinate on any axis and never below 1.05, so an empty or tiny mesh does not lead to a
    // division by zero. The factor 1.05 leaves a margin around the model.
    explicit LampView(const render::MeshData& mesh) : pixels_(512 * 256 * 4, 255) {
        float largest = 1.0f;
        for (float v : mesh.positions)
            if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
        scale_ = 1.05f * largest;
    }

    void wireframe(const render::MeshData& mesh) {
        const std::size_t vertices = mesh.positions.size() / 3;
        // An incomplete triangle at the end of the index list is left out, and so is one that
        // names a vertex the mesh does not have, since its positions would be read past the end.
        for (std::size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
            const std::uint32_t v[3] = {mesh.indices[k], mesh.indices[k + 1], mesh.indices[k + 2]};
            if (v[0] >= vertices || v[1] >= vertices || v[2] >= vertices) continue;
            // The y parts of the three corner normals are averaged, a missing normal counting as
            // 0. Three corners at -1 average -1 and are drawn orange; a mesh without normals
            // averages 0 and is all grey.
            float normalY = 0;
            for (std::uint32_t i : v)
                normalY += 3 * std::size_t{i} + 1 < mesh.normals.size() ? mesh.normals[3 * std::size_t{i} + 1] : 0.0f;
            const bool downward = normalY / 3.0f < -0.6f;
            static constexpr std::uint8_t kGlass[3] = {255, 140, 0}, kWire[3] = {90, 90, 90};
            const std::uint8_t* colour = downward ? kGlass : kWire;
            for (int e = 0; e < 3; ++e) {
                const float* a = &mesh.positions[3 * std::size_t{v[e]}];
                const float* b = &mesh.positions[3 * std::size_t{v[(e + 1) % 3]}];
                // Each edge is drawn as 41 evenly spaced points, so a long one appears dotted. An
                // edge shared by two triangles keeps the colour of the later one.
                for (int s = 0; s <= 40; ++s) {
                    const float t = static_cast<float>(s) / 40.0f;
                    point(a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, colour);
                }
            }
        }
    }

    void heads(const std::vector<render::Vec3>& heads) {
        const std::uint8_t red[3] = {230, 0, 0};
        // One step d is about one pixel across, because 256 columns span twice the scale. The
        // seven steps from -3 to 3 make a mark about seven columns wide. Heads are drawn after the
        // wireframe so that the lines do not cover them.
        const float d = scale_ / 128.0f;
        for (const render::Vec3& head : heads)
            for (int i = -3; i <= 3; ++i)
                for (int k = -3; k <= 3; ++k) {
                    const float x = head.x + static_cast<float>(k) * d;
                    plot(column(x), frontRow(head.y + static_cast<float>(i) * d), red);
                    plot(256 + column(x), column(head.z + static_cast<float>(i) * d), red);
                }
    }

    const Bytes& pixels() const { return pixels_; }

private:
    // A coordinate out of the picture gives -1.
    static int truncated(float v) { return v > -1.0f && v < 256.0f ? static_cast<int>(v) : -1; }
    // Maps -scale_..scale_ to 0..255, with 0 landing in column 127. The top view uses it for its
    // rows too, with z in place of x. NaN fails both comparisons in truncated and gives -1, so it
    // is not converted to an integer.
    int column(float v) const { return truncated((v / scale_ * 0.5f + 0.5f) * 255.0f); }
    // Only heights from 0 up to scale_ fill the front view: y = scale_ is row 0 and y = 0 is row
    // 255. Points clearly below the ground give -1 and are dropped. A unit of height takes twice
    // as many pixels as a unit of width.
    int frontRow(float y) const { return truncated((1.0f - y / scale_) * 255.0f); }

    void point(float x, float y, float z, const std::uint8_t colour[3]) {
        plot(column(x), frontRow(y), colour);
        const int top = column(x);
        // The -1 has to be passed on as it is: 256 + -1 would be column 255, which belongs to the
        // front view.
        plot(top < 0 ? -1 : 256 + top, column(z), colour);
    }
    void plot(int x, int y, const std::uint8_t colour[3]) {
        // Drops the -1 coordinates as well as anything beyond the buffer. Alpha is left at the 255
        // set by the constructor.
        if (x < 0 || y < 0 || x >= 512 || y >= 256) return;
        std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * 512 + static_cast<std::size_t>(x)) * 4];
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
    }

    Bytes pixels_;
    float scale_ = 1.05f;
};

} // namespace

int cmdMaterials(int argc, char** argv) {
    if (argc < 3) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    const NightGame game(argv[2]);
    std::size_t files = 0;
    // Maps a number of textures to how many materials have that many; being ordered, it prints in
    // rising order.
    std::map<std::size_t, std::size_t> histogram;
    for (const auto& [path, record] : game.vfs.index) {
        std::vector<render::MaterialDef> materials;
        if (endsWithAfterName(path, ".material")) {
            ++files;
            render::MaterialDef material;
            // A file that does not load still counts; the survey names it on standard error.
            if (render::loadMaterialFile(path, game.read, material)) materials.push_back(std::move(material));
            else std::fprintf(stderr, "%s: cannot load\n", path.c_str());
        } else if (endsWithAfterName(path, ".object")) {
            ++files;
            render::ObjectData object;
            std::string error;
            if (render::loadObject(path, game.read, object, &error)) materials = std::move(object.materials);
            else std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        } else {
            continue;
        }
        // A file that failed to load leaves this list empty, so it adds to the file count but not
        // to the histogram. Materials with more than four textures are also listed one by one.
        for (const render::MaterialDef& m : materials) {
            const std::size_t n = m.textures.size();
            ++histogram[n];
            if (n <= 4) continue;
            std::printf("%zu textures: %s / %s:", n, path.c_str(), m.name.c_str());
            for (const std::string& t : m.textures) std::printf(" %s", t.c_str());
            std::printf("\n");
        }
    }
    std::printf("%zu files\n", files);
    for (const auto& [n, count] : histogram) std::printf("%zu textures: %zu materials\n", n, count);
    return 0;
}

int cmdWindowMask(int argc, char** argv) {
    if (argc < 5) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    const NightGame game(argv[2]);
    render::MaterialDef material;
    if (!render::loadMaterialFile(argv[3], game.read, material)) {
        std::fprintf(stderr, "%s: cannot load\n", argv[3]);
        return 1;
    }
    for (std::size_t i = 0; i < material.textures.size(); ++i) std::printf("texture %zu: %s\n", i, material.textures[i].c_str());
    if ((material.flags & 0x10) == 0 || (material.flags & 0x4000) == 0) {
        std::printf("no specular or diffuse map (flags 0x%x)\n", material.flags);
        return 1;
    }
    // The texture list is packed, so slots depend on the flags. Illumination follows the specular
    // map, one slot further on when 0x8 is set: flags 0x24418 give specular slot 2 and
    // illumination slot 4.
    const std::size_t specularIndex = specularSlot(material.flags);
    render::Image illumination;
    bool withIllumination = false;
    if (material.flags & 0x20000) {
        const std::size_t i = specularIndex + 1 + ((material.flags & 0x8) ? 1 : 0);
        // Illumination is optional: if its slot is absent or its file does not parse, the mask is
        // made without it. The specular and diffuse maps below are required.
        if (i < material.textures.size()) withIllumination = game.texture(material.textures[i], illumination);
    }
    render::Image diffuse, specular;
    if (!game.texture(material.textures[0], diffuse) || specularIndex >= material.textures.size() ||
        !game.texture(material.textures[specularIndex], specular))
        return 1;
    const std::string& specularName = material.textures[specularIndex];
    engine::WindowMaskInfo info;
    info.keepLarge = specularName.find("window") != std::string::npos;
    render::Image mask;
    const bool made = engine::makeWindowMask(specular, withIllumination ? &illumination : nullptr, mask, &info, nullptr, -1);
    // Printed before the result is tested, so a refused texture still shows its counts and the
    // reason given.
    std::printf("specular %s: %d windows, %d rejected, glass > %.2f, %.1f %% of the texture%s%s\n", specularName.c_str(),
                info.windows, info.rejected, static_cast<double>(info.glass), static_cast<double>(info.litShare) * 100.0,
                info.reason ? ": " : "", info.reason ? info.reason : "");
    if (!made) return 1;
    Bytes rgba;
    int w = 0, h = 0;
    if (!previewLevel(diffuse, mask.width, rgba, w, h)) return 1;
    return writePng("windowmask", pathFromArg(argv[4]), maskPreview(mask, rgba, w, h, kWindowPreview), mask.width, mask.height) ? 0 : 1;
}

int cmdLamps(int argc, char** argv) {
    if (argc < 4) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    const NightGame game(argv[2]);
    // Pictures are drawn only when this variable names a folder; otherwise the command just prints
    // its findings.
    const char* viewFolder = envVar("VESK_LAMP_VIEW");
    for (int a = 3; a < argc; ++a) {
        const std::string path = argv[a];
        render::ObjectData object;
        // A model that does not load has already been reported by model(), and the remaining
        // arguments are still handled.
        if (!game.model(path, object)) continue;
        const render::MeshData& mesh = object.mesh;
        std::printf("%s: lamp name %s, bounds y %.2f..%.2f, %zu vertices\n", path.c_str(),
                    engine::isLampTemplate(path) ? "yes" : "no", static_cast<double>(mesh.boundsMin.y),
                    static_cast<double>(mesh.boundsMax.y), mesh.positions.size() / 3);
        const std::vector<render::Vec3> heads = engine::findLampHeads(mesh);
        for (const render::Vec3& head : heads)
            std::printf("  head (%.2f, %.2f, %.2f)\n", static_cast<double>(head.x), static_cast<double>(head.y),
                        static_cast<double>(head.z));
        if (!viewFolder) continue;
        LampView view(mesh);
        view.wireframe(mesh);
        view.heads(heads);
        writePng("lamps", pathFromArg(viewFolder) / pathFromArg((fileNameOf(path) + ".png").c_str()), view.pixels(), 512, 256);
    }
    return 0;
}

int cmdVehicleLamps(int argc, char** argv) {
    if (argc < 5) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    const NightGame game(argv[2]);
    const std::filesystem::path outFolder = pathFromArg(argv[3]);
    for (int a = 4; a < argc; ++a) {
        const std::string path = argv[a];
        render::ObjectData object;
        if (!game.model(path, object)) continue;
        // A lamp model gets a mask of its glass, based on the heads found in its mesh; any other
        // model is treated as a vehicle. The lamp branch hands over only info.front, so the other
        // fields keep their initial values.
        const bool lampModel = engine::isLampTemplate(path);
        for (std::size_t g = 0; g < object.materials.size(); ++g) {
            const render::MaterialDef& material = object.materials[g];
            render::Image diffuse, specular;
            bool withSpecular = false;
            if (!engine::readMaterialMaps(game.vfs, material, diffuse, specular, withSpecular)) continue;
            engine::VehicleLampInfo info;
            render::Image mask;
            bool made = false;
            if (lampModel) {
                const std::vector<render::Vec3> heads = engine::findLampHeads(object.mesh);
                made = engine::makeLampGlassMask(object.mesh, static_cast<int>(g), heads, diffuse,
                                                 withSpecular ? &specular : nullptr, mask, &info.front);
            } else {
                made = engine::makeVehicleLampMask(object.mesh, static_cast<int>(g), diffuse, withSpecular ? &specular : nullptr,
                                                   mask, &info, engine::isRailVehicleName(object.name), material.textures[0]);
            }
            std::printf("%s / %s: %d front, %d rear lamp areas\n", path.c_str(), material.name.c_str(), info.front, info.rear);
            const float W = static_cast<float>(diffuse.width), H = static_cast<float>(diffuse.height);
            for (int i = 0; i < info.signCount; ++i) {
                // The rectangle is held as fractions of the texture in the order left, top, right,
                // bottom. A left edge of 0.25 on a texture 1024 wide prints as texel 256.
                const engine::DestinationSign& s = info.signs[i];
                std::printf("  display %d: texels %d..%d x %d..%d, aspect %.2f%s%s%s, colour %.2f %.2f %.2f\n", i,
                            static_cast<int>(s.rect[0] * W), static_cast<int>(s.rect[2] * W), static_cast<int>(s.rect[1] * H),
                            static_cast<int>(s.rect[3] * H), static_cast<double>(s.aspect), s.mirrored ? ", mirrored" : "",
                            s.flipT ? ", upside down" : "", s.rotated ? ", turned" : "", static_cast<double>(s.color[0]),
                            static_cast<double>(s.color[1]), static_cast<double>(s.color[2]));
            }
            if (info.windows > 0) {
                std::string upper;
                // An upper deck is mentioned only when its top is above 0. Keeping four characters
                // cuts the number off instead of rounding it: 3.259 prints as 3.25.
                if (info.upperHigh > 0)
                    upper = ", upper deck " + std::to_string(info.upperLow).substr(0, 4) + ".." +
                            std::to_string(info.upperHigh).substr(0, 4);
                std::printf("  %d window areas, %d windscreen texels, band y %.2f..%.2f%s\n", info.windows, info.endGlass,
                            static_cast<double>(info.cabinLow), static_cast<double>(info.cabinHigh), upper.c_str());
            }
            if (!made) continue;
            Bytes rgba;
            int w = 0, h = 0;
            if (!previewLevel(diffuse, mask.width, rgba, w, h)) continue;
            // The material's index is part of the name, so the materials of one model do not
            // overwrite each other: material 2 of bus.object goes to bus.object-2.png.
            writePng("vehiclelamps", outFolder / pathFromArg((fileNameOf(path) + "-" + std::to_string(g) + ".png").c_str()),
                     maskPreview(mask, rgba, w, h, kVehiclePreview), mask.width, mask.height);
        }
    }
    return 0;
}

} // namespace vesk::tool
