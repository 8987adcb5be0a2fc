// skintest <gameDir> <object> <skeleton> <animation> [start] [span]: loads a skinned model out of
// a game folder, binds the animation's tracks to the bones by name and prints the skinned
// mesh's box at the bind pose and at eight times of the animation.
#include "tool/commands.h"

#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "render/model_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace vesk::tool {

// The palette of the pose at `time`; a negative time gives the bind pose.
void computePosePalette(const render::SkeletonData& skeleton, const render::AnimationData& anim,
                        const std::vector<int32_t>& trackOfBone, float time,
                        std::vector<render::Mat4>& palette) {
    // Each bone starts from its own translation, scale and rotation in the skeleton, so a bone
    // without a track keeps its bind values and the pose is complete even if no track is bound.
    const size_t n = skeleton.bones.size();
    std::vector<render::Vec3> positions(n), scales(n);
    std::vector<render::Quat> rotations(n);
    for (size_t i = 0; i < n; ++i) {
        const render::Bone& bone = skeleton.bones[i];
        positions[i] = bone.translation;
        scales[i] = bone.scale;
        rotations[i] = bone.rotation;
        // Three things leave a bone at its bind values: a negative time, a track map shorter than
        // the skeleton, and an entry of -1 for a bone without a track.
        if (time >= 0 && i < trackOfBone.size() && trackOfBone[i] >= 0)
            render::sampleTrack(anim.tracks[size_t(trackOfBone[i])], anim.duration, time, false,
                                positions[i], scales[i], rotations[i]);
    }
    // The palette comes out of the whole pose in one call, so this has to wait until the loop has
    // settled every bone. printSkinnedBox then indexes it by bone number.
    render::skinPalette(skeleton, positions, rotations, scales, palette);
}

void printSkinnedBox(const render::MeshData& mesh, const std::vector<render::Mat4>& palette) {
    float lo[3] = {1000000000.0f, 1000000000.0f, 1000000000.0f};
    float hi[3] = {-1000000000.0f, -1000000000.0f, -1000000000.0f};
    // Positions are a flat run of x, y, z, so 12 floats are 4 vertices.
    const size_t n = mesh.positions.size() / 3;
    const bool skinned = !mesh.boneIndices.empty();
    for (size_t v = 0; v < n; ++v) {
        float out[3] = {0, 0, 0};
        if (skinned) {
            const float x = mesh.positions[v * 3], y = mesh.positions[v * 3 + 1], z = mesh.positions[v * 3 + 2];
            // Each vertex owns four consecutive influence slots: vertex 3 uses slots 12 to 15.
            for (size_t k = 0; k < 4; ++k) {
                const size_t slot = v * 4 + k;
                const float w = slot < mesh.boneWeights.size() ? mesh.boneWeights[slot] : 0.0f;
                // Written as !(w > 0) so that a NaN weight is dropped as well; w <= 0 would let it
                // through and spoil the sum. The second test keeps the index read inside the
                // array.
                if (!(w > 0) || slot >= mesh.boneIndices.size()) continue;
                const size_t bone = mesh.boneIndices[slot];
                // An influence naming a bone the skeleton lacks adds nothing.
                if (bone >= palette.size()) continue;
                // The matrix is stored column by column, with the translation in m[12] to m[14].
                // With an identity matrix whose m[12] is 2, a weight of 0.5 and x = 4, this
                // influence adds 0.5 * (4 + 2) = 3 to out[0]. Weights are used as stored and not
                // normalised.
                const float* m = palette[bone].m;
                out[0] += w * (m[0] * x + m[4] * y + m[8] * z + m[12]);
                out[1] += w * (m[1] * x + m[5] * y + m[9] * z + m[13]);
                out[2] += w * (m[2] * x + m[6] * y + m[10] * z + m[14]);
            }
        }
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], out[a]);
            hi[a] = std::max(hi[a], out[a]);
        }
    }
    std::printf("x %.2f..%.2f  y %.2f..%.2f  z %.2f..%.2f\n", lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
}

int cmdSkinTest(int argc, char** argv) {
    if (argc < 6) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    Vfs vfs;
    vfs.gameRoot = pathFromArg(argv[2]);
    vfs.rescan();
    // The three loaders fetch their files through this callback. It holds the file system by
    // reference, so vfs has to outlive the load calls.
    const render::ModelFileReader read = [&vfs](const std::string& path, std::vector<uint8_t>& bytes) {
        return vfs.read(path, bytes);
    };

    render::ObjectData object;
    render::SkeletonData skeleton;
    render::AnimationData anim;
    // Each loader's own text: a skeleton or animation that loads may still name a fault, which is
    // logged as the game logs it.
    std::string error, skeletonFault, animationFault;
    if (!render::loadObject(argv[3], read, object, &error)) {
        std::printf("load failed: %s\n", error.c_str());
        return 1;
    }
    if (!render::loadSkeleton(argv[4], read, skeleton, &skeletonFault)) {
        std::printf("load failed: %s\n", skeletonFault.c_str());
        return 1;
    }
    if (!render::loadAnimation(argv[5], read, anim, &animationFault)) {
        std::printf("load failed: %s\n", animationFault.c_str());
        return 1;
    }
    for (const auto& [kind, path, fault] : {std::tuple{"skeleton", argv[4], &skeletonFault}, std::tuple{"animation", argv[5], &animationFault}})
        if (!fault->empty()) logWrite(LogLevel::Warn, formatString("%s %s: damaged file, %s", kind, path, fault->c_str()));
    // Text that is not a number reads as 0. A negative start makes the first samples show the bind
    // pose, because computePosePalette treats times below 0 that way.
    const float start = argc > 6 ? float(std::strtod(argv[6], nullptr)) : 0.0f;
    const float span = argc > 7 ? float(std::strtod(argv[7], nullptr)) : anim.duration;

    const render::MeshData& mesh = object.mesh;
    std::printf("%zu vertices, skin %s, %zu bones, %zu tracks, duration %.3f s\n", mesh.positions.size() / 3,
                mesh.boneIndices.empty() ? "no" : "yes", skeleton.bones.size(), anim.tracks.size(),
                double(anim.duration));

    // The reverse of the track list: for each bone the index of its track, or -1 for none.
    std::vector<int32_t> trackOfBone(skeleton.bones.size(), -1);
    int bound = 0;
    for (size_t t = 0; t < anim.tracks.size(); ++t) {
        const int32_t bone = skeleton.find(anim.tracks[t].name);
        // The first track that names a bone keeps it. A later track with the same bone name is
        // ignored and not counted, so the printed number is that of bones with a track.
        if (bone >= 0 && trackOfBone[size_t(bone)] < 0) {
            trackOfBone[size_t(bone)] = int32_t(t);
            ++bound;
        }
    }
    std::printf("tracks bound to bones: %d\n", bound);

    std::vector<render::Mat4> palette;
    computePosePalette(skeleton, anim, trackOfBone, -1.0f, palette);
    double maxError = 0;
    for (const render::Mat4& m : palette)
        for (int i = 0; i < 16; ++i) {
            // In 16 consecutive floats the diagonal of a 4x4 matrix sits at 0, 5, 10 and 15, the
            // multiples of 5. At the bind pose a bone's transform should cancel its inverse bind
            // matrix, so a large error points to skeleton data that disagree.
            const float identity = (i % 5 == 0) ? 1.0f : 0.0f;
            maxError = std::max(maxError, double(std::fabs(m.m[i] - identity)));
        }
    std::printf("bind palette: max |skin - identity| = %.2e; bind box: ", maxError);
    printSkinnedBox(mesh, palette);

    for (int k = 0; k < 8; ++k) {
        // Steps of an eighth of the span, with its end left out: start 1 and span 4 give 1.0, 1.5
        // and so on up to 4.5, never 5.0.
        const float t = float(k) * span * 0.125f + start;
        computePosePalette(skeleton, anim, trackOfBone, t, palette);
        std::printf("t %.3f: ", double(t));
        printSkinnedBox(mesh, palette);
    }
    return 0;
}

} // namespace vesk::tool
