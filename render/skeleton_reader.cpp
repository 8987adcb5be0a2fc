// The ".skeleton" (bones with their bind pose) and ".animation" (a key track per bone) files.
#include "core/format.h"
#include "render/model_bytes.h"
#include "render/model_files.h"

#include <algorithm>

namespace vesk::render {

using modelbytes::Reader;
using modelbytes::walkChunks;

namespace {

// Turns the bytes of a skeleton or animation file into bones with inverse bind matrices, or into
// named key tracks. Both loaders fetch the bytes through the caller's read function, check length
// and tag, then walk the tagged chunks with a callback that skips tags it doesn't know.
// Separately, a checking pass over the same bytes describes the first framing fault it notes. That
// text doesn't stop a load, so a loader can return true and still fill the error string.
constexpr uint32_t kSkeletonTag = 0x02200000;
constexpr uint32_t kBoneTag = 0x02201000;
constexpr uint32_t kAnimationTag = 0x02300000;
constexpr uint32_t kTrackTag = 0x02301000;
constexpr uint32_t kKeyTag = 0x02301010;

Vec3 readVec3(const Reader& r, uint64_t at) { return {r.f32(at), r.f32(at + 4), r.f32(at + 8)}; }
Quat readQuat(const Reader& r, uint64_t at) {
    return {r.f32(at), r.f32(at + 4), r.f32(at + 8), r.f32(at + 12)};
}

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// How the chunks of a file are framed, for finding the first fault in them.
struct Frame {
    // Offset of the first chunk, counted from the start of the file: 44 for skeletons, 48 for
    // animations.
    uint64_t chunksFrom;
    uint32_t tag;       // the chunk the file is made of
    uint64_t minimum;   // payload bytes its fields take
    const char* name;
    // Zero means the chunks hold no nested ones, which ends the check after the outer level.
    uint32_t nestedTag = 0;  // chunks inside its payload, from `nestedFrom`
    uint64_t nestedFrom = 0;
    uint64_t nestedMinimum = 0;
    const char* nestedName = "";
};

// Keeps only the earliest note, so the order in which the checks run decides which fault is
// reported.
void note(std::string& damage, std::string what) {
    if (damage.empty()) damage = std::move(what);
}

// Walks [pos, end) as walkChunks does and notes chunks past `end`, stray bytes after the last
// whole chunk and chunks of `tag` shorter than `minimum`.
void checkChunks(const Reader& r, uint64_t pos, uint64_t end, uint32_t tag, uint64_t minimum, const char* name,
                 std::string& damage) {
    while (pos + 8 <= end) {
        const uint64_t size = r.u32(pos + 4);
        // The size is widened to 64 bits, so this sum can't wrap even for a size word of
        // 0xffffffff.
        if (pos + 8 + size > end)
            note(damage, formatString("chunk 0x%08x at byte %llu runs past the end", r.u32(pos),
                                      static_cast<unsigned long long>(pos)));
        else if (r.u32(pos) == tag && size < minimum)
            note(damage, formatString("%s chunk at byte %llu holds %llu bytes, too few for its fields", name,
                                      static_cast<unsigned long long>(pos), static_cast<unsigned long long>(size)));
        pos += 8 + size;
    }
    // After an overrunning chunk pos lies beyond end, so only a remainder of 1 to 7 bytes is
    // counted as stray.
    if (pos < end)
        note(damage, formatString("%llu stray bytes at byte %llu", static_cast<unsigned long long>(end - pos),
                                  static_cast<unsigned long long>(pos)));
}

// The first fault of a file the reader accepted: its size word against the file, then its chunks.
// Empty for a sound file. The reader still takes what the data holds.
std::string frameDamage(const Reader& r, const Frame& f) {
    std::string damage;
    // The size word leaves out the 8 bytes of tag and size: a word of 120 declares a file of 128
    // bytes.
    const uint64_t declared = 8 + uint64_t{r.u32(4)};
    if (declared > r.size())
        note(damage, formatString("cut short: the header gives %llu bytes, the file holds %llu",
                                  static_cast<unsigned long long>(declared),
                                  static_cast<unsigned long long>(r.size())));
    else if (declared < r.size())
        note(damage, formatString("the header gives %llu bytes, the file holds %llu",
                                  static_cast<unsigned long long>(declared),
                                  static_cast<unsigned long long>(r.size())));
    const uint64_t end = std::min(declared, r.size());
    if (end < f.chunksFrom) return damage;
    checkChunks(r, f.chunksFrom, end, f.tag, f.minimum, f.name, damage);
    if (f.nestedTag == 0) return damage;
    walkChunks(r, f.chunksFrom, end, [&](uint32_t tag, uint64_t payload, uint64_t payloadEnd) {
        if (tag == f.tag && payload + f.nestedFrom <= payloadEnd)
            checkChunks(r, payload + f.nestedFrom, payloadEnd, f.nestedTag, f.nestedMinimum, f.nestedName, damage);
    });
    return damage;
}

} // namespace

// Linear search; with duplicate names the lowest index wins, and -1 means no match.
int32_t SkeletonData::find(const std::string& name) const {
    for (size_t i = 0; i < bones.size(); ++i)
        if (bones[i].name == name) return int32_t(i);
    return -1;
}

bool loadSkeleton(const std::string& path, const ModelFileReader& read, SkeletonData& out,
                  std::string* error) {
    std::vector<uint8_t> bytes;
    if (!read(path, bytes)) return fail(error, "file not found");
    const Reader r{bytes};
    if (bytes.size() < 44 || r.u32(0) != kSkeletonTag) return fail(error, "not a .skeleton file");
    // Cleared only once the checks have passed, so a failed load leaves the caller's old bones in
    // place.
    out.bones.clear();
    out.inverseBind.clear();
    const uint64_t dataEnd = modelbytes::chunkEnd(8, r.u32(4), r.size());
    // 52 is the 44-byte header plus one 8-byte chunk header; below that there is no bone to walk.
    if (dataEnd >= 52) {
        walkChunks(r, 44, dataEnd, [&](uint32_t tag, uint64_t payload, uint64_t) {
            if (tag != kBoneTag) return;
            Bone bone;
            bone.name = r.name(payload, 32);
            bone.parent = r.i32(payload + 32);
            // The bone isn't stored yet, so the list size is its own index. Bone 2 may name parent
            // 0 or 1; 2, 5 or a negative number makes it a root.
            if (bone.parent < 0 || uint64_t(bone.parent) >= out.bones.size()) bone.parent = -1;
            bone.translation = readVec3(r, payload + 36);
            bone.scale = readVec3(r, payload + 48);
            bone.rotation = readQuat(r, payload + 60);
            out.bones.push_back(std::move(bone));
        });
    }
    // Parents precede their children, so one forward pass finds each parent's world matrix
    // finished. The inverses are pushed in bone order and share the bones' indices.
    std::vector<Mat4> world(out.bones.size());
    for (size_t i = 0; i < out.bones.size(); ++i) {
        const Bone& b = out.bones[i];
        const Mat4 local = boneLocal(b.translation, b.rotation, b.scale);
        if (b.parent >= 0) matMul(world[i], world[size_t(b.parent)], local);
        else world[i] = local;
        out.inverseBind.push_back(inverseAffine(world[i]));
    }
    // 76 bytes are the name (32), parent (4), translation (12), scale (12) and rotation (16).
    if (error) *error = frameDamage(r, {44, kBoneTag, 76, "bone"});
    return true;
}

bool loadAnimation(const std::string& path, const ModelFileReader& read, AnimationData& out,
                   std::string* error) {
    std::vector<uint8_t> bytes;
    if (!read(path, bytes)) return fail(error, "file not found");
    const Reader r{bytes};
    if (bytes.size() < 48 || r.u32(0) != kAnimationTag) return fail(error, "not an .animation file");
    out.tracks.clear();
    out.duration = r.f32(44);
    // Runs before the early return below, so the error string is also set, or emptied, for a file
    // without tracks.
    if (error) *error = frameDamage(r, {48, kTrackTag, 36, "track", kKeyTag, 36, 40, "key"});
    const uint64_t dataEnd = modelbytes::chunkEnd(8, r.u32(4), r.size());
    if (dataEnd < 56) return true;
    walkChunks(r, 48, dataEnd, [&](uint32_t tag, uint64_t payload, uint64_t end) {
        if (tag != kTrackTag) return;
        AnimTrack track;
        track.name = r.name(payload, 32);
        // Keys start 36 bytes into the track, after the 32-byte name and 4 bytes that aren't read
        // here. A track without keys is still stored.
        walkChunks(r, payload + 36, end, [&](uint32_t keyTag, uint64_t key, uint64_t) {
            if (keyTag != kKeyTag) return;
            track.keys.push_back({readVec3(r, key), readVec3(r, key + 12), readQuat(r, key + 24)});
        });
        out.tracks.push_back(std::move(track));
    });
    return true;
}

} // namespace vesk::render
