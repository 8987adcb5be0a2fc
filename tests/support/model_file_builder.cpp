/*
 * Builds model, material, skeleton and animation files as bytes in memory. Payloads are filled
 * first and then wrapped by `chunk`, so nested chunks grow from the inside out and their sizes
 * come out right without patching. The writers do not check that counts, ranges and lists agree;
 * that is up to the caller. The functions at the end combine them into ready fixtures, and the
 * damaged cases overwrite bytes at offsets that follow from the layouts written here, so a layout
 * change must be carried over to them.
 */
#include "tests/support/model_file_builder.h"

#include <cstring>

namespace vesk::test {

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void putU16(ModelBytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void putU32(ModelBytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Copies the bit pattern rather than converting the value, so 1.0f is written as 00 00 80 3F.
void putF32(ModelBytes& b, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(b, bits);
}

void putName(ModelBytes& b, const std::string& name, size_t size) {
    for (size_t i = 0; i < size; ++i) b.push_back(i < name.size() ? uint8_t(name[i]) : 0);
}

// The size word leaves out the chunk's own 8-byte head but includes the heads of chunks nested in
// the payload. An empty payload gives 8 bytes with size 0.
ModelBytes chunk(uint32_t tag, const ModelBytes& payload) {
    ModelBytes b;
    putU32(b, tag);
    putU32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

namespace {

void append(ModelBytes& b, const ModelBytes& more) { b.insert(b.end(), more.begin(), more.end()); }

} // namespace

// The order of these lists fixes the offsets: name at 0, single bytes from 32, colours from 40,
// counts from 56, textures from 72.
ModelBytes materialRecordBytes(const MaterialRecord& m) {
    ModelBytes b;
    putName(b, m.name, 32);
    for (uint8_t v : {m.kind, m.options, m.twoSided, m.opacity, m.specularLevel, m.glossiness,
                      m.selfIllumination, m.reflection})
        b.push_back(v);
    for (const uint8_t* c : {m.ambient, m.diffuse, m.specular, m.emission}) b.insert(b.end(), c, c + 4);
    for (uint32_t c : m.counts) putU32(b, c);
    for (const TextureEntry& t : m.textures) {
        // Eight bytes come before the name, so a texture entry has a 40-byte payload and takes 48
        // bytes with its head.
        ModelBytes p{t.first, 0, t.modeA, t.modeB, 0, 0, 0, 0};
        putName(p, t.name, 32);
        append(b, chunk(t.tag, p));
    }
    return b;
}

ModelBytes materialFile(const MaterialRecord& m) { return chunk(0x02013100, materialRecordBytes(m)); }

// A vertex takes 36 bytes after the leading count. Weights and second UVs are nested inside the
// vertex chunk, behind the vertices, while indices and parts are chunks beside it.
ModelBytes meshPayload(const ModelMesh& mesh) {
    ModelBytes verts;
    putU32(verts, uint32_t(mesh.vertices.size()));
    for (const ModelVertex& v : mesh.vertices) {
        for (float f : v.pos) putF32(verts, f);
        for (float f : v.normal) putF32(verts, f);
        putU32(verts, v.color);
        putF32(verts, v.uv[0]);
        putF32(verts, v.uv[1]);
    }
    // The chunk stores the influences per vertex but not the length of the list, which is written
    // as given; four vertices with one influence each need four entries.
    if (mesh.influencesPerVertex > 0) {
        ModelBytes w;
        putU16(w, mesh.influencesPerVertex);
        putU16(w, 0);
        for (const BoneInfluence& i : mesh.influences) {
            putU16(w, i.bone);
            putU16(w, 0);
            putF32(w, i.weight);
        }
        append(verts, chunk(0x02011100, w));
    }
    if (!mesh.uv1.empty()) {
        ModelBytes uv;
        putU16(uv, mesh.uv1Marker);
        putU16(uv, 0);
        for (float f : mesh.uv1) putF32(uv, f);
        append(verts, chunk(0x02011200, uv));
    }
    ModelBytes b = chunk(0x02011000, verts);
    if (!mesh.indices.empty()) {
        ModelBytes idx;
        putU32(idx, uint32_t(mesh.indices.size()));
        for (uint32_t i : mesh.indices) putU32(idx, i);
        append(b, chunk(0x02012000, idx));
    }
    if (!mesh.parts.empty()) {
        ModelBytes parts;
        putU32(parts, uint32_t(mesh.parts.size()));
        for (const MaterialRecord& p : mesh.parts) append(parts, chunk(0x02013100, materialRecordBytes(p)));
        append(b, chunk(0x02013000, parts));
    }
    // These get no head here, so each must already hold its own tag and size; malformed bytes pass
    // through unchanged.
    for (const ModelBytes& extra : mesh.extraChunks) append(b, extra);
    return b;
}

// Name and header floats take 60 bytes, so the first mesh chunk starts at byte 68. That chunk is
// written even for an empty mesh, then holding just a vertex chunk with count 0.
ModelBytes objectFile(const ModelObject& o) {
    ModelBytes body;
    putName(body, o.name, 32);
    for (float f : o.header) putF32(body, f);
    append(body, chunk(0x02010000, meshPayload(o.mesh)));
    if (o.hasSecondMesh) append(body, chunk(0x02040000, meshPayload(o.secondMesh)));
    for (const ModelPoint& p : o.points) {
        ModelBytes pb;
        putU32(pb, 0);
        putName(pb, p.name, 32);
        for (uint32_t v : p.values) putU32(pb, v);
        append(body, chunk(0x02600000, pb));
    }
    return chunk(0x02000000, body);
}

// The 36 zero bytes put the first bone chunk at byte 44. A bone has a 76-byte payload, 84 with its
// head, so two bones make a file of 212 bytes. A parent of -1 is stored as 0xFFFFFFFF.
ModelBytes skeletonFile(const std::vector<SkeletonBone>& bones) {
    ModelBytes body(36, 0);
    for (const SkeletonBone& bone : bones) {
        ModelBytes p;
        putName(p, bone.name, 32);
        putU32(p, uint32_t(bone.parent));
        for (float f : bone.translation) putF32(p, f);
        for (float f : bone.scale) putF32(p, f);
        for (float f : bone.rotation) putF32(p, f);
        append(body, chunk(0x02201000, p));
    }
    return chunk(0x02200000, body);
}

// The duration follows the 36 zero bytes, so the first track starts at byte 48. Keys carry neither
// a time nor a count: a track is its name, a zero word and 48 bytes per key.
ModelBytes animationFile(float duration, const std::vector<AnimationTrack>& tracks) {
    ModelBytes body(36, 0);
    putF32(body, duration);
    for (const AnimationTrack& t : tracks) {
        ModelBytes p;
        putName(p, t.name, 32);
        putU32(p, 0);
        for (const AnimationKey& k : t.keys) {
            ModelBytes kb;
            for (float f : k.translation) putF32(kb, f);
            for (float f : k.scale) putF32(kb, f);
            for (float f : k.rotation) putF32(kb, f);
            append(p, chunk(0x02301010, kb));
        }
        append(body, chunk(0x02301000, p));
    }
    return chunk(0x02300000, body);
}

SkinnedFixture twoBoneFixture(float duration) {
    ModelObject o;
    o.name = "skinned";
    const float corners[4][2] = {{-1, 0}, {1, 0}, {1, 2}, {-1, 2}};
    for (const auto& c : corners) {
        ModelVertex v;
        v.pos[0] = c[0];
        v.pos[1] = c[1];
        v.uv[0] = c[0];
        v.uv[1] = c[1];
        o.mesh.vertices.push_back(v);
    }
    o.mesh.indices = {0, 1, 2, 0, 2, 3};
    MaterialRecord part;
    part.name = "skin";
    part.counts[1] = 4;
    part.counts[3] = 6;
    o.mesh.parts.push_back(part);
    o.mesh.influencesPerVertex = 1;
    // One entry per vertex, in the order of `corners`: the two at y 0, then the two at y 2.
    o.mesh.influences = {{0, 1}, {0, 1}, {1, 1}, {1, 1}};

    SkeletonBone root{"root", -1, {0, 0, 0}};
    SkeletonBone top{"top", 0, {0, 1, 0}};
    AnimationTrack rootTrack{"root", {AnimationKey{}, AnimationKey{}}};
    // The first key repeats the translation "top" has in the skeleton and the second adds 1 in x,
    // so only x differs between them.
    AnimationKey moved;
    moved.translation[1] = 1;
    AnimationKey shifted = moved;
    shifted.translation[0] = 1;
    AnimationTrack topTrack{"top", {moved, shifted}};
    return {objectFile(o), skeletonFile({root, top}), animationFile(duration, {rootTrack, topTrack})};
}

// Taken by value because the counts are overwritten. Indices refer to the whole mesh's vertex
// list, not to the part: part 1 starts at vertex 4 and index 6, and its indices are 4, 5, 6, 4, 6,
// 7.
ModelBytes quadsObjectFile(std::vector<MaterialRecord> parts) {
    ModelObject o;
    o.name = "quads";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto first = static_cast<uint32_t>(o.mesh.vertices.size());
        const float x = 2.0f * static_cast<float>(i);
        const float corners[4][2] = {{x, 0}, {x + 1, 0}, {x + 1, 1}, {x, 1}};
        for (const auto& c : corners) {
            ModelVertex v;
            v.pos[0] = c[0];
            v.pos[1] = c[1];
            // Taking `x` off keeps u between 0 and 1 on every quad.
            v.uv[0] = c[0] - x;
            v.uv[1] = c[1];
            o.mesh.vertices.push_back(v);
        }
        MaterialRecord& part = parts[i];
        part.counts[0] = first;
        part.counts[1] = 4;
        part.counts[2] = static_cast<uint32_t>(o.mesh.indices.size());
        part.counts[3] = 6;
        for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) o.mesh.indices.push_back(first + k);
        o.mesh.parts.push_back(part);
    }
    return objectFile(o);
}

// The sound files are 212 bytes (two bones) and 188 bytes (one track of two keys). The cuts of 30
// and 20 bytes fall inside the last bone and the last key, and the expected counts still include
// that bone and track.
std::vector<SkeletonAnimationCase> skeletonAnimationCases() {
    const ModelBytes bones = skeletonFile({SkeletonBone{"root", -1, {1, 0, 0}}, SkeletonBone{"top", 0, {0, 1, 0}}});
    const ModelBytes keys = animationFile(1, {{"top", {AnimationKey{}, AnimationKey{}}}});
    auto cut = [](ModelBytes b, size_t size) {
        b.resize(size);
        return b;
    };
    // Offset 4 is the file's own size word and 48 that of the first bone chunk. The last key chunk
    // starts 48 bytes before the end, so its size word lies 44 before it; `at + 4` must stay
    // within the file.
    auto withWord = [](ModelBytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
        return b;
    };
    // Stray bytes alone would make the header disagree with the file length, so that case also
    // rewrites the size word: 212 + 5 - 8 = 209, which is `bones.size() - 3`.
    auto plus = [](ModelBytes b, size_t extra) {
        b.resize(b.size() + extra, 0);
        return b;
    };
    const std::string n = std::to_string(bones.size()), k = std::to_string(keys.size());
    constexpr size_t kAny = SkeletonAnimationCase::kAnyCount;
    return {
        {"sound skeleton", true, bones, "", 2},
        {"empty skeleton", true, skeletonFile({}), "", 0},
        {"skeleton tag then zeros", true, withWord(ModelBytes(64, 0), 0, 0x02200000), "the header gives 8 bytes, the file holds 64", 0},
        {"skeleton cut", true, cut(bones, bones.size() - 30),
         "cut short: the header gives " + n + " bytes, the file holds " + std::to_string(bones.size() - 30), 2},
        {"bone chunk too short", true, withWord(bones, 48, 20), "bone chunk at byte 44 holds 20 bytes, too few for its fields", kAny},
        {"skeleton stray bytes", true, withWord(plus(bones, 5), 4, uint32_t(bones.size() - 3)),
         "5 stray bytes at byte " + n, 2},
        {"sound animation", false, keys, "", 1},
        {"empty animation", false, animationFile(2, {}), "", 0},
        {"animation tag then zeros", false, withWord(ModelBytes(64, 0), 0, 0x02300000), "the header gives 8 bytes, the file holds 64", 0},
        {"animation cut", false, cut(keys, keys.size() - 20),
         "cut short: the header gives " + k + " bytes, the file holds " + std::to_string(keys.size() - 20), 1},
        {"key chunk past its track", false, withWord(keys, keys.size() - 44, 100), "chunk 0x02301010 at byte " +
         std::to_string(keys.size() - 48) + " runs past the end", 1},
    };
}

} // namespace vesk::test
