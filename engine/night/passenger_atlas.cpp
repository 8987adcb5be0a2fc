// The passenger atlas: citizen models found through their scripts, posed at the middle of their
// idle animation and drawn as coverage silhouettes from eight directions.
#include "engine/night/passenger_atlas.h"

#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "render/gpu/device.h"
#include "render/model_files.h"
#include "render/records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vesk::engine {

namespace {

constexpr int kSampleWidth = kAtlasCellWidth * 4;    // 176
constexpr int kSampleHeight = kAtlasCellHeight * 4;  // 368
constexpr float kCellWorldWidth = 1.1f;
constexpr float kCellWorldHeight = 2.3f;

// findPassengerModels fills the paths and the crop, posePassenger the rest. The mesh keeps its
// unposed positions; drawing takes the vertices from posed and only the indices from mesh.
struct PassengerModel {
    std::string objectPath, skeletonPath, animationPath;
    float cropStart = 0.0f;
    // Lies below the default start, which posePassenger takes as no crop.
    float cropEnd = -1.0f;
    std::vector<render::Vec3> posed;
    render::MeshData mesh;
};

// A hand-written matcher of the three script calls the atlas reads. Each search returns the
// first (leftmost) match, as a regular-expression search would; the scan is iterative, so a long
// quoted text cannot exhaust the stack.
class ScriptScanner {
public:
    // Keeps only a view, so the script's bytes must outlive the scanner.
    explicit ScriptScanner(std::string_view text) : text_(text) {}

    // loadSkeleton(  "name"
    bool skeleton(std::string& name) const {
        return firstMatch("loadSkeleton(", [&](std::size_t& p) {
            spaces(p);
            return quoted(p, name);
        });
    }
    // loadAnimation(  "idle" , "name"
    bool idleAnimation(std::string& name) const {
        // A call for another animation fails at the quoted name, and the search goes on to the
        // next call.
        return firstMatch("loadAnimation(", [&](std::size_t& p) {
            spaces(p);
            if (!literal(p, "\"idle\"")) return false;
            spaces(p);
            if (!literal(p, ",")) return false;
            spaces(p);
            return quoted(p, name);
        });
    }
    // cropAnimation( "idle" , start[/divisor] , end[/divisor]
    bool idleCrop(std::string parts[4]) const {
        // parts receives start, its divisor, end and its divisor, with an empty string for an
        // absent divisor. A failed candidate may leave values behind, so parts counts only when
        // the result is true.
        return firstMatch("cropAnimation(", [&](std::size_t& p) {
            spaces(p);
            if (!literal(p, "\"idle\"")) return false;
            spaces(p);
            if (!literal(p, ",")) return false;
            spaces(p);
            if (!numberWithDivisor(p, parts[0], parts[1])) return false;
            spaces(p);
            if (!literal(p, ",")) return false;
            spaces(p);
            return numberWithDivisor(p, parts[2], parts[3]);
        });
    }

private:
    template <class Rest>
    bool firstMatch(std::string_view head, Rest&& rest) const {
        // Resumes one character after the failed match, not after the text it had read, so a call
        // inside that text is still found.
        for (std::size_t at = text_.find(head); at != std::string_view::npos; at = text_.find(head, at + 1)) {
            std::size_t p = at + head.size();
            if (rest(p)) return true;
        }
        return false;
    }
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
    static bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }
    void spaces(std::size_t& p) const {
        while (p < text_.size() && isSpace(text_[p])) ++p;
    }
    bool literal(std::size_t& p, std::string_view word) const {
        // compare throws when p lies past the end. The matchers advance p at most to the end,
        // where the comparison simply fails.
        if (text_.compare(p, word.size(), word) != 0) return false;
        p += word.size();
        return true;
    }
    // A double-quoted name of at least one character.
    bool quoted(std::size_t& p, std::string& out) const {
        if (p >= text_.size() || text_[p] != '"') return false;
        // The next quote ends the name, as backslash escapes are not interpreted.
        const std::size_t close = text_.find('"', p + 1);
        if (close == std::string_view::npos || close == p + 1) return false;
        out.assign(text_.substr(p + 1, close - p - 1));
        p = close + 1;
        return true;
    }
    bool number(std::size_t& p, std::string& out) const {
        // Takes a run of digits and dots without a sign, so "1.2.3" passes here and scriptNumber
        // later reads 1.2 from it.
        const std::size_t start = p;
        while (p < text_.size() && isNumberChar(text_[p])) ++p;
        out.assign(text_.substr(start, p - start));
        return p > start;
    }
    // A number, then optionally white space, a slash, white space and a second number. Without a
    // second number after the slash the optional part is not taken.
    bool numberWithDivisor(std::size_t& p, std::string& value, std::string& divisor) const {
        if (!number(p, value)) return false;
        // Works on copies of the position so that a slash without a number is not consumed. "45 /
        // 30" gives 45 and 30; after "45 / x" the position stays on the slash, so a comma expected
        // next fails.
        std::size_t q = p;
        spaces(q);
        divisor.clear();
        if (q < text_.size() && text_[q] == '/') {
            std::size_t r = q + 1;
            spaces(r);
            std::string second;
            if (number(r, second)) {
                divisor = second;
                p = r;
                return true;
            }
        }
        p = q;
        return true;
    }

    std::string_view text_;
};

float scriptNumber(const std::string& text) { return static_cast<float>(std::atof(text.c_str())); }

float dividedNumber(const std::string& value, const std::string& divisor) {
    float v = scriptNumber(value);
    if (!divisor.empty()) {
        const float d = scriptNumber(divisor);
        // A divisor of zero is ignored and the value kept: "45/30" gives 1.5, "45/0" gives 45.
        if (d != 0.0f) v /= d;
    }
    return v;
}

// Expects characters/group/model folders and makes one entry per usable script, not per folder.
// The listing order becomes the row order of the atlas.
std::vector<PassengerModel> findPassengerModels(const Vfs& vfs) {
    std::vector<PassengerModel> found;
    const std::string root = "metro/objects/characters";
    for (const std::string& group : vfs.listDirs(root)) {
        for (const std::string& model : vfs.listDirs(root + "/" + group)) {
            const std::string folder = root + "/" + group + "/" + model + "/";
            for (const std::string& script : vfs.listFiles(folder, ".script")) {
                Bytes bytes;
                if (!vfs.read(folder + script, bytes)) continue;
                // Borrows from bytes, which lives until the end of this iteration; what is kept is
                // copied into m.
                const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                const ScriptScanner scan(text);
                PassengerModel m;
                std::string name;
                // A skeleton and an idle animation are required, the crop is optional. File names
                // are taken relative to the model's own folder.
                if (!scan.skeleton(name)) continue;
                m.skeletonPath = folder + name;
                if (!scan.idleAnimation(name)) continue;
                m.animationPath = folder + name;
                std::string crop[4];
                if (scan.idleCrop(crop)) {
                    m.cropStart = dividedNumber(crop[0], crop[1]);
                    m.cropEnd = dividedNumber(crop[2], crop[3]);
                }
                // Cuts the seven characters of ".script", so the object must share the script's
                // base name: a.script goes with a.object.
                m.objectPath = folder + script.substr(0, script.size() - 7) + ".object";
                if (!vfs.find(m.objectPath) || !vfs.find(m.skeletonPath) || !vfs.find(m.animationPath)) continue;
                found.push_back(std::move(m));
            }
        }
    }
    return found;
}

// Reads the matrix column by column, with the translation in elements 12 to 14, and skips the
// perspective divide, so it suits affine matrices only.
render::Vec3 transformed(const render::Mat4& m, float x, float y, float z) {
    return {m.m[0] * x + m.m[4] * y + m.m[8] * z + m.m[12], m.m[1] * x + m.m[5] * y + m.m[9] * z + m.m[13],
            m.m[2] * x + m.m[6] * y + m.m[10] * z + m.m[14]};
}

// Loads the model, skeleton and idle animation and poses the render mesh; false (logged) when
// one does not load or the mesh is not skinned.
bool posePassenger(const Vfs& vfs, PassengerModel& m) {
    const render::ModelFileReader read = [&vfs](const std::string& path, std::vector<std::uint8_t>& bytes) {
        return vfs.read(path, bytes);
    };
    std::string error;
    render::ObjectData object;
    render::SkeletonData skeleton;
    render::AnimationData animation;
    const bool loaded = render::loadObject(m.objectPath, read, object, &error) &&
                        render::loadSkeleton(m.skeletonPath, read, skeleton, &error) &&
                        render::loadAnimation(m.animationPath, read, animation, &error);
    if (!loaded || object.mesh.boneIndices.empty()) {
        logWrite(LogLevel::Warn, formatString("passenger atlas: %s skipped (%s)", m.objectPath.c_str(), error.c_str()));
        return false;
    }
    // A crop from 1.5 to 2.5 samples at 2.0; without one, an animation of length 4 samples at 2.
    // If the crop's end is not after its start, the animation's end replaces it while the start
    // stays.
    const float end = m.cropStart < m.cropEnd ? m.cropEnd : animation.duration;
    const float time = m.cropStart + 0.5f * (end - m.cropStart);

    const std::size_t bones = skeleton.bones.size();
    std::vector<render::Vec3> translations(bones), scales(bones);
    std::vector<render::Quat> rotations(bones);
    // Start from the skeleton's own pose, so bones that no track names keep it.
    for (std::size_t i = 0; i < bones; ++i) {
        translations[i] = skeleton.bones[i].translation;
        scales[i] = skeleton.bones[i].scale;
        rotations[i] = skeleton.bones[i].rotation;
    }
    for (const render::AnimTrack& track : animation.tracks) {
        const std::int32_t i = skeleton.find(track.name);
        // Tracks for bones this skeleton lacks are skipped.
        if (i < 0) continue;
        const auto b = static_cast<std::size_t>(i);
        render::sampleTrack(track, animation.duration, time, false, translations[b], scales[b], rotations[b]);
    }
    std::vector<render::Mat4> palette;
    // Rotations come before scales here, but after them in sampleTrack.
    render::skinPalette(skeleton, translations, rotations, scales, palette);

    const render::MeshData& mesh = object.mesh;
    const std::size_t vertices = mesh.positions.size() / 3;
    m.posed.assign(vertices, render::Vec3{0, 0, 0});
    for (std::size_t v = 0; v < vertices; ++v) {
        const float x = mesh.positions[3 * v], y = mesh.positions[3 * v + 1], z = mesh.positions[3 * v + 2];
        render::Vec3 sum{0, 0, 0};
        // Blends up to four bones per vertex. The sum is not normalised, so the weights are
        // expected to add up to 1.
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t slot = 4 * v + k;
            if (slot >= mesh.boneIndices.size() || slot >= mesh.boneWeights.size()) break;
            const float weight = mesh.boneWeights[slot];
            const std::size_t bone = mesh.boneIndices[slot];
            // The negated test also drops a NaN weight, and the bone check keeps the palette
            // access in range.
            if (!(weight > 0.0f) || bone >= palette.size()) continue;
            const render::Vec3 p = transformed(palette[bone], x, y, z);
            sum = {sum.x + weight * p.x, sum.y + weight * p.y, sum.z + weight * p.z};
        }
        m.posed[v] = sum;
    }
    // Moved last, because the loop above reads the mesh through a reference into object.
    m.mesh = std::move(object.mesh);
    return true;
}

// Marks the samples whose centres lie in the triangle (both windings).
void coverTriangle(std::vector<std::uint8_t>& samples, const float X[3], const float Y[3]) {
    // Twice the signed area. Slivers and non-finite corners stop here, before d is used as a
    // divisor.
    const float d = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (!(std::fabs(d) >= 1e-6f) || !std::isfinite(d)) return;
    // Limited while still float: converting a value outside the range of int would be undefined.
    const float xmin = std::max(std::floor(std::min({X[0], X[1], X[2]})), 0.0f);
    const float xmax = std::min(std::ceil(std::max({X[0], X[1], X[2]})), static_cast<float>(kSampleWidth - 1));
    const float ymin = std::max(std::floor(std::min({Y[0], Y[1], Y[2]})), 0.0f);
    const float ymax = std::min(std::ceil(std::max({Y[0], Y[1], Y[2]})), static_cast<float>(kSampleHeight - 1));
    if (!(xmin <= xmax) || !(ymin <= ymax)) return;
    for (int py = static_cast<int>(ymin); py <= static_cast<int>(ymax); ++py)
        for (int px = static_cast<int>(xmin); px <= static_cast<int>(xmax); ++px) {
            const float sx = static_cast<float>(px) + 0.5f - X[0], sy = static_cast<float>(py) + 0.5f - Y[0];
            // u and v are the sample's shares along two edges. Dividing by the signed d cancels
            // the winding. For corners (0,0), (4,0), (0,4), sample (1,1) has u = v = 0.375 and is
            // marked; sample (2,2) has 0.625 each, over 1 together, and is not.
            const float u = (sx * (Y[2] - Y[0]) - sy * (X[2] - X[0])) / d;
            const float v = ((X[1] - X[0]) * sy - sx * (Y[1] - Y[0])) / d;
            if (u >= 0.0f && v >= 0.0f && u + v <= 1.0f) samples[static_cast<std::size_t>(py) * kSampleWidth + px] = 1;
        }
}

// Fills one row of cells, one cell per angle. samples is scratch space of one enlarged cell, and
// texels must already hold the row.
void drawPassengerRow(const PassengerModel& m, int row, std::vector<std::uint8_t>& samples, std::vector<std::uint8_t>& texels) {
    const std::vector<std::uint32_t>& indices = m.mesh.indices;
    const std::size_t vertices = m.posed.size();
    for (int a = 0; a < kAtlasAngles; ++a) {
        std::fill(samples.begin(), samples.end(), std::uint8_t{0});
        // Steps of 45 degrees: at a = 2 the sine is 1 and the cosine about 0, so the figure's z
        // runs across the cell.
        const float theta = static_cast<float>(a) * 0.7853982f;
        const float s = std::sin(theta), c = std::cos(theta);
        for (std::size_t k = 0; k + 2 < indices.size(); k += 3) {
            float X[3], Y[3];
            bool inRange = true;
            for (int j = 0; j < 3; ++j) {
                const std::uint32_t i = indices[k + static_cast<std::size_t>(j)];
                // One bad index drops its whole triangle, as a partly filled corner array must not
                // be drawn.
                if (i >= vertices) {
                    inRange = false;
                    break;
                }
                const render::Vec3& p = m.posed[i];
                // A flat projection without depth, enough for a silhouette. Across, -0.55 maps to
                // sample 0 and 0.55 to 176; down, height 2.3 maps to 0 and height 0 to 368, so
                // feet at height 0 stand on the cell's lower edge.
                X[j] = ((p.x * c + p.z * s) / kCellWorldWidth + 0.5f) * static_cast<float>(kSampleWidth);
                Y[j] = ((kCellWorldHeight - p.y) / kCellWorldHeight) * static_cast<float>(kSampleHeight);
            }
            if (inRange) coverTriangle(samples, X, Y);
        }
        for (int y = 0; y < kAtlasCellHeight; ++y)
            for (int x = 0; x < kAtlasCellWidth; ++x) {
                int covered = 0;
                for (int sy = 4 * y; sy < 4 * y + 4; ++sy)
                    for (int sx = 4 * x; sx < 4 * x + 4; ++sx) covered += samples[static_cast<std::size_t>(sy) * kSampleWidth + sx];
                const std::size_t at = (static_cast<std::size_t>(row) * kAtlasCellHeight + static_cast<std::size_t>(y)) * kAtlasWidth +
                                       static_cast<std::size_t>(a) * kAtlasCellWidth + static_cast<std::size_t>(x);
                // Turns 0 to 16 covered samples into a byte: 16 gives 255, 8 gives 127, 1 gives
                // 15.
                texels[at] = static_cast<std::uint8_t>((covered * 255) >> 4);
            }
    }
}

// The next smaller level of a one-byte image: rounded means of 2 x 2 blocks.
std::vector<std::uint8_t> halvedAtlas(const std::vector<std::uint8_t>& level, int width, int height) {
    // Expects even sizes. Cells of 44 x 92 texels halve to 22 x 46 and 11 x 23, so for two
    // halvings no block mixes neighbouring figures.
    const int w = width / 2, h = height / 2;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t top = static_cast<std::size_t>(2 * y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(2 * x);
            const std::size_t bottom = top + static_cast<std::size_t>(width);
            // Adding 2 before the shift rounds to nearest: 255, 255, 0 and 0 give 128.
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>((level[top] + level[top + 1] + level[bottom] + level[bottom + 1] + 2) >> 2);
        }
    return out;
}

// Process-wide state of the atlas texture: tried once, then kept. Main thread.
struct AtlasTextureState {
    bool tried = false;
    // 0 stands for no texture.
    std::uint32_t id = 0;
    std::int32_t rows = 0;
};

AtlasTextureState& atlasTextureState() {
    static AtlasTextureState state;
    return state;
}

// Returns 0 when no row fits. It uses up the atlas: the texels are moved out, and models and names
// may be shortened.
std::uint32_t uploadPassengerAtlas(render::gpu::Device& device, PassengerAtlas& atlas) {
    // The atlas grows by a row of cells per model; rows past the device's largest texture are
    // left out rather than failing the upload.
    const int limitRows = std::max(0, device.maxTextureSize()) / kAtlasCellHeight;
    // With a largest texture of 2048, 2048 / 92 keeps 22 models.
    if (atlas.models > limitRows) {
        logWrite(LogLevel::Warn, formatString("passenger atlas: %d citizen models exceed the largest texture "
                                              "(%d texels high); keeping %d",
                                              atlas.models, device.maxTextureSize(), limitRows));
        atlas.models = limitRows;
        // Rows lie one after another, so shortening the buffer drops the last models and leaves
        // the others in place.
        atlas.texels.resize(static_cast<std::size_t>(limitRows) * kAtlasCellHeight * kAtlasWidth);
        atlas.names.resize(static_cast<std::size_t>(limitRows));
    }
    if (atlas.models <= 0) return 0;
    const std::uint32_t id = device.createTexture(false, 3);
    render::gpu::SamplingState sampling;
    sampling.minFilter = 2;
    sampling.magFilter = 1;
    sampling.wrapS = 1;
    sampling.wrapT = 1;
    sampling.wrapR = 0;
    // Matches the loop below, which uploads levels 0 to 2.
    sampling.maxLevel = 2;
    sampling.borderWhite = 0;
    sampling.depthCompare = 0;
    device.textureSampling(id, &sampling);
    int width = kAtlasWidth, height = atlas.models * kAtlasCellHeight;
    std::vector<std::uint8_t> level = std::move(atlas.texels);
    for (int l = 0; l < 3; ++l) {
        device.textureImage(id, 0, l, render::gpu::Format::R8, width, height, render::gpu::PixelLayout::R8, level.data(),
                            level.size());
        if (l == 2) break;
        // Each level is made from the previous one, so width and height must still describe that
        // one and are halved only afterwards.
        level = halvedAtlas(level, width, height);
        width /= 2;
        height /= 2;
    }
    logWrite(LogLevel::Info, formatString("passenger atlas: %d citizen models x %d angles, %dx%d texels", atlas.models,
                                          kAtlasAngles, kAtlasWidth, atlas.models * kAtlasCellHeight));
    return id;
}

} // namespace

bool buildPassengerAtlas(const Vfs& vfs, PassengerAtlas& atlas) {
    atlas = PassengerAtlas();
    std::vector<PassengerModel> kept;
    // Models that cannot be posed take no row, so the rows stay contiguous.
    for (PassengerModel& m : findPassengerModels(vfs))
        if (posePassenger(vfs, m)) kept.push_back(std::move(m));
    if (kept.empty()) return false;
    atlas.models = static_cast<std::int32_t>(kept.size());
    atlas.texels.assign(kept.size() * kAtlasCellHeight * kAtlasWidth, 0);
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(kSampleWidth) * kSampleHeight);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        drawPassengerRow(kept[i], static_cast<int>(i), samples, atlas.texels);
        // names runs parallel to the rows: entry i is the object path of row i.
        atlas.names.push_back(kept[i].objectPath);
    }
    return true;
}

std::uint32_t passengerAtlasTexture(const Vfs& vfs, float* info) {
    AtlasTextureState& state = atlasTextureState();
    // Without a device the attempt is not used up, so a later call can still build the atlas.
    if (!state.tried && render::gpu::hasDevice()) {
        // Set before the build, so a failure is not repeated on each call.
        state.tried = true;
        PassengerAtlas atlas;
        if (buildPassengerAtlas(vfs, atlas)) {
            state.id = uploadPassengerAtlas(*render::gpu::dev(), atlas);
            // Read after the upload, which may have lowered the count to what the texture holds.
            state.rows = state.id != 0 ? atlas.models : 0;
        } else {
            logWrite(LogLevel::Warn, "passenger atlas: no citizen models found, the windows keep the plain figures");
        }
    }
    // info may be null; otherwise it needs room for four floats. Zero rows tells the caller there
    // is no atlas, while the angle count and cell size are filled in regardless.
    if (info) {
        info[0] = state.id != 0 ? static_cast<float>(state.rows) : 0.0f;
        info[1] = static_cast<float>(kAtlasAngles);
        info[2] = kCellWorldHeight;
        info[3] = kCellWorldWidth;
    }
    return state.id;
}

} // namespace vesk::engine
