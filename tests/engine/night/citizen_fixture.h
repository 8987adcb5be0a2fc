#pragma once
// Citizen models for the passenger-atlas tests: a game's character folders in memory, each model
// a set of rectangles drawn on a two-bone skeleton with a ten-second idle animation.
#include "core/vfs.h"
#include "tests/support/model_file_builder.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

// A rectangle in the plane z = 0 given in sample units of the cell at angle 0 (X right from the
// cell's left edge, Y down from its top), all of it on `bone`.
struct SampleRect {
    float x0, y0, x1, y1;
    std::uint16_t bone = 0;
    float weight = 1.0f;
};

inline float worldXOfSample(float x) { return (x - 88.0f) / 160.0f; }
inline float worldYOfSample(float y) { return 2.3f - y / 160.0f; }

inline ModelBytes citizenObject(const std::vector<SampleRect>& rects, bool skinned = true) {
    ModelObject o;
    o.name = "citizen";
    for (const SampleRect& r : rects) {
        const auto first = static_cast<std::uint32_t>(o.mesh.vertices.size());
        const float corners[4][2] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
        for (const auto& c : corners) {
            ModelVertex v;
            v.pos[0] = worldXOfSample(c[0]);
            v.pos[1] = worldYOfSample(c[1]);
            o.mesh.vertices.push_back(v);
            o.mesh.influences.push_back({r.bone, r.weight});
        }
        for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) o.mesh.indices.push_back(first + k);
    }
    MaterialRecord part;
    part.name = "skin";
    part.counts[1] = static_cast<std::uint32_t>(o.mesh.vertices.size());
    part.counts[3] = static_cast<std::uint32_t>(o.mesh.indices.size());
    o.mesh.parts.push_back(part);
    o.mesh.influencesPerVertex = skinned ? 1 : 0;
    if (!skinned) o.mesh.influences.clear();
    return objectFile(o);
}

// Bone 0 "root" stays put; bone 1 "mover" moves +0.1 in x per second over ten seconds.
inline ModelBytes citizenSkeleton() { return skeletonFile({{"root", -1}, {"mover", 0}}); }
inline ModelBytes citizenAnimation() {
    std::vector<AnimationKey> moving(11);
    for (int i = 0; i < 11; ++i) moving[static_cast<std::size_t>(i)].translation[0] = 0.1f * static_cast<float>(i);
    return animationFile(10.0f, {{"root", {AnimationKey{}, AnimationKey{}}}, {"mover", moving}, {"nobody", moving}});
}

// Coverage of 16, 8 and 1 samples in texels (0, 0), (2, 0) and (4, 0) of the cell at angle 0.
inline const std::vector<SampleRect> kCoverageRects = {{-0.3f, -0.3f, 4.2f, 3.9f}, {7.8f, -0.3f, 12.2f, 1.9f}, {15.8f, -0.3f, 16.9f, 0.9f}};

struct CitizenGame {
    Vfs vfs;

    void put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        Vfs::FileRecord r;
        r.kind = Vfs::Kind::memory;
        r.bytes = std::make_shared<const Bytes>(bytes);
        vfs.index[path] = std::move(r);
    }
    void put(const std::string& path, const std::string& text) { put(path, std::vector<std::uint8_t>(text.begin(), text.end())); }

    // A model folder with one script `name`.script naming the skeleton and idle animation.
    void citizen(const std::string& folder, const std::string& name, const std::string& extra = "",
                 const std::vector<SampleRect>& rects = kCoverageRects) {
        const std::string f = "metro/objects/characters/" + folder + "/";
        put(f + name + ".script", "function setup() {\n  loadSkeleton( \"body.skeleton\");\n" + extra +
                                      "  loadAnimation(\"idle\", \"idle.animation\");\n}\n");
        put(f + name + ".object", citizenObject(rects));
        put(f + "body.skeleton", citizenSkeleton());
        put(f + "idle.animation", citizenAnimation());
    }
};

// The three levels of an atlas of `rows` model rows as the texture receives them, each texel of a
// smaller level the rounded mean of a 2 x 2 block of the one above.
inline std::vector<std::vector<std::uint8_t>> atlasLevelsOf(const std::vector<std::uint8_t>& level0, int rows) {
    std::vector<std::vector<std::uint8_t>> levels{level0};
    int w = 352, h = rows * 92;
    for (int l = 1; l < 3; ++l) {
        const std::vector<std::uint8_t>& above = levels.back();
        std::vector<std::uint8_t> next(static_cast<std::size_t>(w / 2) * static_cast<std::size_t>(h / 2));
        const auto at = [&](int x, int y) { return above[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]; };
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x)
                next[static_cast<std::size_t>(y) * static_cast<std::size_t>(w / 2) + static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) >> 2);
        levels.push_back(std::move(next));
        w /= 2;
        h /= 2;
    }
    return levels;
}

} // namespace vesk::test
