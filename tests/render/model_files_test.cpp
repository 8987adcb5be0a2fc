// The model file readers over files made by the test-side writer, and the bone math.
#include "render/model_files.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace vesk::render;
using namespace vesk::test;

namespace {

// An in-memory folder for the read callback; counts reads per path.
struct Files {
    std::map<std::string, ModelBytes> files;
    std::map<std::string, int> reads;

    // The callback captures `this`, so the Files object must outlive it. A read is counted before
    // the lookup, which means failed reads count too; on a miss `bytes` is left as it was.
    ModelFileReader reader() {
        return [this](const std::string& path, std::vector<uint8_t>& bytes) {
            ++reads[path];
            auto it = files.find(path);
            if (it == files.end()) return false;
            bytes = it->second;
            return true;
        };
    }
};

ModelVertex vertex(float x, float y, float z, float u = 0, float v = 0) {
    ModelVertex out;
    out.pos[0] = x;
    out.pos[1] = y;
    out.pos[2] = z;
    out.uv[0] = u;
    out.uv[1] = v;
    return out;
}

// One triangle in the x-y plane facing +z, UVs following x and y.
ModelObject triangleObject() {
    ModelObject o;
    o.mesh.vertices = {vertex(0, 0, 0, 0, 0), vertex(1, 0, 0, 1, 0), vertex(0, 1, 0, 0, 1)};
    for (ModelVertex& v : o.mesh.vertices) {
        v.normal[0] = 0;
        v.normal[1] = 0;
        v.normal[2] = 1;
    }
    o.mesh.indices = {0, 1, 2};
    MaterialRecord part;
    part.name = "paint";
    // The four counts are first vertex, vertex count, first index and index count, so this part
    // spans three vertices and three indices.
    part.counts[1] = 3;
    part.counts[3] = 3;
    o.mesh.parts.push_back(part);
    return o;
}

// Writes the record to an in-memory file and reads it back, so a test sees it as the reader does.
// The path matters because relative texture names are resolved against its folder. A failed load
// marks the test as failed but does not stop it.
MaterialDef loadMaterial(const MaterialRecord& rec, const std::string& path = "models/bus/bus.material") {
    Files f;
    f.files[path] = materialFile(rec);
    MaterialDef m;
    EXPECT_TRUE(loadMaterialFile(path, f.reader(), m));
    return m;
}

// Compares the matrices element by element in storage order. A tolerance of 0 asks for equal
// values, though 0 and -0 still match.
void expectMat(const Mat4& got, const Mat4& want, float tolerance, const std::string& what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], tolerance) << what << " element " << i;
}

} // namespace

TEST(MaterialFile, RejectsShortWrongAndMissingFilesLeavingOutputAlone) {
    MaterialRecord rec;
    rec.name = "x";
    const ModelBytes good = materialFile(rec);
    ModelBytes wrongTag = good;
    // One byte of the leading tag changes and the rest stays valid, so the tag alone must cause
    // the refusal.
    wrongTag[3] = 0x03;
    const ModelBytes shortFile(good.begin(), good.begin() + 79);
    for (const auto& [name, bytes] : std::map<std::string, ModelBytes>{{"wrong tag", wrongTag}, {"79 bytes", shortFile}}) {
        Files f;
        f.files["a.material"] = bytes;
        MaterialDef m;
        // The preset name shows whether a failed load has touched the output.
        m.name = "kept";
        EXPECT_FALSE(loadMaterialFile("a.material", f.reader(), m)) << name;
        EXPECT_EQ(m.name, "kept") << name;
    }
    Files none;
    MaterialDef m;
    EXPECT_FALSE(loadMaterialFile("a.material", none.reader(), m));
}

TEST(MaterialFile, RecordFieldsAndFlags) {
    MaterialRecord rec;
    rec.name = std::string(32, 'N');  // no terminating NUL
    // A kind of 31 shows up as bit 31, the 0x80000000 in the expected flags.
    rec.kind = 31;
    rec.twoSided = 1;
    rec.opacity = 255;
    // The specular flag needs a level of 5 or more and a colour that is not black. Level 5 with
    // one colour channel at 1 sits just inside both limits.
    rec.specularLevel = 5;
    rec.glossiness = 7;
    rec.selfIllumination = 9;
    rec.specular[0] = 0;
    rec.specular[2] = 1;
    rec.diffuse[0] = 255;
    // Colour bytes are divided by 255, so 51 becomes the 0.2 expected below.
    rec.diffuse[1] = 51;
    const MaterialDef m = loadMaterial(rec);
    EXPECT_EQ(m.name, std::string(32, 'N'));
    // refName is filled in when an object's part refers to a material, as PartMaterials shows; a
    // material read directly has none.
    EXPECT_EQ(m.refName, "");
    EXPECT_EQ(m.flags, 0x8000000u | kMatTwoSided | kMatSpecular);
    EXPECT_TRUE(m.textures.empty());
    EXPECT_FLOAT_EQ(m.diffuse[0], 1.0f);
    EXPECT_FLOAT_EQ(m.diffuse[1], 0.2f);
    EXPECT_EQ(m.glossiness, 7);
    EXPECT_EQ(m.selfIllumination, 9);

    // The record keeps its earlier edits, so the colour still qualifies here and the level alone
    // must clear the flag.
    rec.specularLevel = 4;
    EXPECT_EQ(loadMaterial(rec).flags & kMatSpecular, 0u) << "level below 5";
    // The level is raised well above the limit again, which leaves the black colour as the one
    // reason for the flag to be missing.
    rec.specularLevel = 9;
    rec.specular[2] = 0;
    rec.specular[3] = 255;  // alpha does not count
    EXPECT_EQ(loadMaterial(rec).flags & kMatSpecular, 0u) << "black specular colour";
}

TEST(MaterialFile, TextureEntryFlags) {
    struct Case {
        const char* what;
        uint32_t tag;
        // An `a` of 1 goes with colorize. On a diffuse map `b` selects alpha test (1) or alpha
        // blend (2), and 3 selects neither; on the normal map a `b` of 1 adds no alpha test.
        uint8_t a, b, options, opacity;
        uint32_t flags;
    };
    // Options and opacity belong to the whole record. An opacity of 128 asks for blending just as
    // a `b` of 2 does, and the decal option 0x02 removes blending from either source. An unknown
    // tag is not an error: the load succeeds and adds no flag.
    const Case cases[] = {
        {"diffuse plain", 0x02013110, 0, 0, 0, 255, kMatDiffuseMap},
        {"diffuse alpha test", 0x02013110, 0, 1, 0, 255, kMatDiffuseMap | kMatAlphaTest},
        {"diffuse alpha blend", 0x02013110, 0, 2, 0, 255, kMatDiffuseMap | kMatAlphaBlend},
        {"decal clears blend", 0x02013110, 0, 2, 0x02, 255, kMatDiffuseMap | kMatDecal},
        {"decal clears opacity blend", 0x02013110, 0, 0, 0x02, 128, kMatDiffuseMap | kMatDecal},
        {"opacity blends", 0x02013110, 0, 0, 0, 128, kMatDiffuseMap | kMatAlphaBlend},
        {"diffuse colorize", 0x02013110, 1, 3, 0, 255, kMatDiffuseMap | kMatColorize},
        {"normal colorize", 0x02013120, 1, 1, 0, 255, kMatNormalMap | kMatColorize},
        {"specular map", 0x02013130, 0, 0, 0, 255, kMatSpecularMap},
        {"illumination map", 0x02013140, 0, 0, 0, 255, kMatIlluminationMap},
        {"ao map", 0x02013150, 0, 0, 0, 255, kMatAoMap},
        {"swap uv option", 0x02013150, 0, 0, 0x04, 255, kMatAoMap | kMatSwapUv},
        {"unknown tag", 0x02013160, 0, 0, 0, 255, 0},
    };
    for (const Case& c : cases) {
        MaterialRecord rec;
        rec.options = c.options;
        rec.opacity = c.opacity;
        rec.textures.push_back({c.tag, "t.dds", c.a, c.b});
        EXPECT_EQ(loadMaterial(rec).flags, c.flags) << c.what;
    }
    MaterialRecord skipped;
    // An entry whose `first` is 1 is skipped whole: it gives no map flag, no alpha test from its
    // `b` of 1 and no texture slot.
    skipped.textures.push_back({0x02013110, "t.dds", 0, 1, /*first*/ 1});
    const MaterialDef m = loadMaterial(skipped);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_TRUE(m.textures.empty());
}

TEST(MaterialFile, TexturePathsAndOrder) {
    struct Case {
        const char* name;
        const char* path;
    };
    // A leading "~" with a slash, or a leading slash alone, marks a path from the root and is cut
    // off, with either kind of slash. Other names are looked up beside the material, here in
    // models/bus. A lone "~" has no slash after it, so it counts as a plain file name.
    const Case cases[] = {
        {"~/textures/x.dds", "textures/x.dds"}, {"~\\textures/x.dds", "textures/x.dds"},
        {"/textures/x.dds", "textures/x.dds"},  {"\\textures/x.dds", "textures/x.dds"},
        {"x.dds", "models/bus/x.dds"},          {"~", "models/bus/~"},
    };
    for (const Case& c : cases) {
        MaterialRecord rec;
        rec.textures.push_back({0x02013110, c.name});
        const MaterialDef m = loadMaterial(rec);
        ASSERT_EQ(m.textures.size(), 1u) << c.name;
        EXPECT_EQ(m.textures[0], c.path) << c.name;
    }
    MaterialRecord atRoot;
    atRoot.textures = {{0x02013110, "x.dds"}};
    // A material path without a folder adds no prefix, not even a slash.
    EXPECT_EQ(loadMaterial(atRoot, "bus.material").textures, std::vector<std::string>{"x.dds"});

    // Entries in any order come out as diffuse, specular, normal, illumination, AO, environment.
    MaterialRecord rec;
    // Reflection has no texture entry of its own; setting it appends textures/envmap.dds after the
    // other maps.
    rec.reflection = 1;
    // The two diffuse entries share one slot. The later one, d2.dds, replaces the name d1.dds, so
    // six entries fill five slots and the environment map makes the sixth.
    rec.textures = {{0x02013150, "ao.dds"},   {0x02013140, "ill.dds"}, {0x02013120, "nrm.dds"},
                    {0x02013130, "specular.dds"}, {0x02013110, "d1.dds"},  {0x02013110, "d2.dds", 0, 1}};
    const MaterialDef m = loadMaterial(rec, "m.material");
    EXPECT_EQ(m.textures, (std::vector<std::string>{"d2.dds", "specular.dds", "nrm.dds", "ill.dds", "ao.dds",
                                                    "textures/envmap.dds"}));
    EXPECT_TRUE(m.flags & kMatAlphaTest) << "flags of both diffuse entries";
    EXPECT_TRUE(m.flags & kMatReflection);
}

TEST(MaterialFile, UnnamedMapKeepsItsSlot) {
    // Dropping the unnamed diffuse map would bind the specular map as the diffuse map.
    MaterialRecord rec;
    rec.textures = {{0x02013110, ""}, {0x02013130, "specular.dds"}};
    const MaterialDef m = loadMaterial(rec, "m.material");
    EXPECT_EQ(m.flags, kMatDiffuseMap | kMatSpecularMap);
    // The list is positional: the empty name holds slot 0 for the diffuse flag, and the specular
    // map stays in slot 1.
    EXPECT_EQ(m.textures, (std::vector<std::string>{"", "specular.dds"}));
}

TEST(MaterialFile, TruncatedEntries) {
    MaterialRecord rec;
    // The diffuse entry is written last so that the cuts hit it, although the reader puts its
    // texture first in the list.
    rec.textures = {{0x02013130, "specular.dds"}, {0x02013110, "d.dds", 0, 1}};
    const ModelBytes whole = materialFile(rec);
    struct Case {
        size_t cut;
        std::vector<std::string> textures;
        uint32_t flags;
    };
    // The diffuse entry is the last 48 bytes: header, 8 payload bytes, 32 name bytes.
    const Case cases[] = {
        {20, {"d.dds", "specular.dds"}, kMatSpecularMap | kMatDiffuseMap | kMatAlphaTest},
        {32, {"", "specular.dds"}, kMatSpecularMap | kMatDiffuseMap | kMatAlphaTest},
        {37, {"specular.dds"}, kMatSpecularMap},  // three payload bytes left
    };
    for (const Case& c : cases) {
        Files f;
        // Cutting 20 bytes leaves 12 name bytes, enough for "d.dds". Cutting 32 removes the whole
        // name but keeps the payload, so the flags and an empty slot remain. Cutting 37 leaves 11
        // bytes, the 8 of the header and 3 of payload, and the entry is dropped.
        f.files["m.material"] = ModelBytes(whole.begin(), whole.end() - long(c.cut));
        MaterialDef m;
        // A damaged tail does not fail the load; what came before it is kept.
        ASSERT_TRUE(loadMaterialFile("m.material", f.reader(), m)) << c.cut;
        EXPECT_EQ(m.textures, c.textures) << c.cut;
        EXPECT_EQ(m.flags, c.flags) << c.cut;
    }
}

TEST(ObjectFile, Failures) {
    Files f;
    ObjectData o;
    std::string error;
    EXPECT_FALSE(loadObject("a.object", f.reader(), o, &error));
    EXPECT_EQ(error, "file not found");

    ModelBytes header;
    // The tag, the size and the 60 bytes that the size announces make 68 bytes. That is enough to
    // be accepted as an object, so the load gets as far as missing a mesh.
    putU32(header, 0x02000000);
    putU32(header, 60);
    header.resize(68, 0);
    f.files["a.object"] = header;
    EXPECT_FALSE(loadObject("a.object", f.reader(), o, &error));
    EXPECT_EQ(error, "no render mesh");

    // With one byte less, 67, the file no longer counts as an object at all, and the error text
    // changes accordingly.
    f.files["a.object"] = ModelBytes(header.begin(), header.begin() + 67);
    EXPECT_FALSE(loadObject("a.object", f.reader(), o, &error));
    EXPECT_EQ(error, "not an .object file");
    header[0] = 1;
    f.files["a.object"] = header;
    // The error pointer may be null, also when the load fails.
    EXPECT_FALSE(loadObject("a.object", f.reader(), o, nullptr));

    // A vertex chunk claiming more records than it holds is ignored whole.
    ModelBytes verts;
    // The count says two vertices while only 36 bytes follow. Taking the part that fits would
    // leave indices and skin data written for two vertices without their partner, so the object
    // ends up with no mesh.
    putU32(verts, 2);
    verts.resize(4 + 36, 0);
    ModelBytes body;
    putName(body, "m", 32);
    // Chunks start after the 60 byte object header, which begins with the name, so the header is
    // padded before the mesh chunk is added.
    body.resize(60, 0);
    const ModelBytes mesh = chunk(0x02010000, chunk(0x02011000, verts));
    body.insert(body.end(), mesh.begin(), mesh.end());
    f.files["a.object"] = chunk(0x02000000, body);
    ObjectData fresh;
    EXPECT_FALSE(loadObject("a.object", f.reader(), fresh, &error));
    EXPECT_EQ(error, "no render mesh");
}

TEST(ObjectFile, MeshHeaderAndPoints) {
    ModelObject src = triangleObject();
    src.name = "bus";
    src.header[0] = 2.5f;
    src.mesh.vertices[1].pos[0] = -3;
    src.mesh.vertices[2].color = 0x11223344;
    src.points = {{"door", {1, 2, 3, 4, 5, 6, 7}}, {std::string(40, 'p'), {}}};
    src.hasSecondMesh = true;
    src.secondMesh = triangleObject().mesh;
    Files f;
    f.files["models/bus.object"] = objectFile(src);
    ObjectData o;
    ASSERT_TRUE(loadObject("models/bus.object", f.reader(), o));
    EXPECT_EQ(o.name, "bus");
    EXPECT_EQ(o.header[0], 2.5f);
    // A new ObjectData holds 1 in header[6], as the last check of this test shows, so the 0 here
    // proves that the file's value replaced the default.
    EXPECT_EQ(o.header[6], 0.0f);
    EXPECT_EQ(o.mesh.positions.size(), 9u);
    EXPECT_EQ(o.mesh.colors[2], 0x11223344u);
    EXPECT_EQ(o.mesh.boundsMin.x, -3);
    EXPECT_EQ(o.mesh.boundsMax.y, 1);
    // The radius is measured from the model origin, not from the middle of the bounds. The
    // farthest vertex is (-3, 0, 0), which gives 3; around the middle of the box it would be about
    // 1.58.
    EXPECT_FLOAT_EQ(o.mesh.radius, 3);
    EXPECT_TRUE(o.hasSecondMesh);
    EXPECT_EQ(o.secondMesh.positions.size(), 9u);
    EXPECT_EQ(o.materials.size(), 1u) << "both meshes share the material";
    ASSERT_EQ(o.points.size(), 2u);
    EXPECT_EQ(o.points[0].name, "door");
    EXPECT_EQ(o.points[0].values[6], 7u);
    // A point name of 40 letters comes back as 31, whereas a material name may fill all 32 bytes,
    // as RecordFieldsAndFlags shows.
    EXPECT_EQ(o.points[1].name, std::string(31, 'p'));
    EXPECT_EQ(o.mesh.parts[0].color, 0xFFFFFFFFu);

    // A point chunk that ends before its 72nd byte is ignored.
    ModelBytes file = objectFile(triangleObject());
    ModelBytes point;
    putU32(point, 0x02600000);
    // The chunk announces 64 payload bytes, 72 with its header, but only 40 follow, so it ends at
    // byte 48.
    putU32(point, 64);
    point.resize(8 + 40, 0);
    file.insert(file.end(), point.begin(), point.end());
    f.files["short.object"] = file;
    ObjectData shortPoint;
    // The mesh ahead of the short chunk still loads; only the point is lost.
    ASSERT_TRUE(loadObject("short.object", f.reader(), shortPoint));
    EXPECT_TRUE(shortPoint.points.empty());
    EXPECT_EQ(ObjectData{}.header[6], 1.0f);
}

TEST(ObjectFile, PartMaterials) {
    ModelObject src = triangleObject();
    MaterialRecord second = src.mesh.parts[0];
    second.counts[2] = 0;
    src.mesh.parts.push_back(second);  // same name: one material, one file read
    MaterialRecord other;
    other.name = "glass";
    other.diffuse[0] = 255;
    other.counts[0] = 1;
    other.counts[1] = 2;
    other.textures = {{0x02013110, "inline.dds"}};
    src.mesh.parts.push_back(other);

    Files f;
    f.files["models/bus/bus.object"] = objectFile(src);
    // A material file found beside the object replaces the inline material: the inline diffuse
    // value and inline.dds give way to the file's. There is no paint.material, so the first two
    // parts keep their inline record.
    MaterialRecord fileRec;
    fileRec.name = "";
    fileRec.diffuse[1] = 255;
    fileRec.textures = {{0x02013110, "file.dds"}};
    f.files["models/bus/glass.material"] = materialFile(fileRec);
    ObjectData o;
    ASSERT_TRUE(loadObject("models/bus/bus.object", f.reader(), o));
    ASSERT_EQ(o.materials.size(), 2u);
    // The file does not exist, yet the attempt counts as a read. The second part finds the
    // material by its name and does not try again.
    EXPECT_EQ(f.reads["models/bus/paint.material"], 1);
    ASSERT_EQ(o.mesh.parts.size(), 3u);
    EXPECT_EQ(o.mesh.parts[0].material, 0);
    EXPECT_EQ(o.mesh.parts[1].material, 0);
    EXPECT_EQ(o.mesh.parts[2].material, 1);
    const MaterialDef& glass = o.materials[1];
    EXPECT_EQ(glass.refName, "glass");
    EXPECT_EQ(glass.name, "glass") << "an unnamed file record takes the part's name";
    EXPECT_EQ(glass.diffuse[0], 0.0f);
    EXPECT_EQ(glass.diffuse[1], 1.0f);
    // The name is resolved against the folder of glass.material, which is also the folder of the
    // object.
    EXPECT_EQ(glass.textures, std::vector<std::string>{"models/bus/file.dds"});
    EXPECT_EQ(o.mesh.parts[2].firstVertex, 1u) << "counts come from the inline record";
    EXPECT_EQ(o.mesh.parts[2].vertexCount, 2u);
    EXPECT_EQ(o.materials[0].textures.size(), 0u);
}

TEST(ObjectFile, PartCountLimitsParts) {
    ModelObject src = triangleObject();
    ModelBytes parts;
    // The count says one part while two part chunks follow, so the count has to end the reading.
    putU32(parts, 1);
    for (int i = 0; i < 2; ++i) {
        const ModelBytes p = chunk(0x02013100, materialRecordBytes(src.mesh.parts[0]));
        parts.insert(parts.end(), p.begin(), p.end());
    }
    // The usual part list is emptied so that parts come from the hand-made chunk alone. This has
    // to wait until the loop above has copied parts[0].
    src.mesh.parts.clear();
    src.mesh.extraChunks.push_back(chunk(0x02013000, parts));
    Files f;
    f.files["a.object"] = objectFile(src);
    ObjectData o;
    ASSERT_TRUE(loadObject("a.object", f.reader(), o));
    EXPECT_EQ(o.mesh.parts.size(), 1u);
}

TEST(ObjectFile, BoneWeights) {
    struct Case {
        const char* what;
        // `k` is the number of influences per vertex in the file. The loaded mesh holds four per
        // vertex, filled up with bone 0 at weight 0.
        uint16_t k;
        std::vector<BoneInfluence> influences;
        std::vector<uint16_t> indices;
        std::vector<float> weights;
    };
    // In the first case the weights add up to 2, so 0.5, 0.5 and 1 become 0.25, 0.25 and 0.5. With
    // six influences the first four in file order are kept, not the heaviest, and are scaled by
    // their own sum of 4. A sum of zero leaves the weights at 0, since dividing by it would give
    // NaN.
    const Case cases[] = {
        {"normalised", 3, {{1, 0.5f}, {2, 0.5f}, {3, 1}}, {1, 2, 3, 0}, {0.25f, 0.25f, 0.5f, 0}},
        {"six kept four", 6, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 4}, {6, 4}}, {1, 2, 3, 4}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"zero sum", 1, {{7, 0}}, {7, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ModelObject src;
        src.mesh.vertices = {vertex(0, 0, 0)};
        src.mesh.influencesPerVertex = c.k;
        src.mesh.influences = c.influences;
        Files f;
        f.files["a.object"] = objectFile(src);
        ObjectData o;
        ASSERT_TRUE(loadObject("a.object", f.reader(), o)) << c.what;
        EXPECT_EQ(o.mesh.boneIndices, c.indices) << c.what;
        // Exact comparison works because the expected weights are quarters and halves, which a
        // float holds without rounding.
        EXPECT_EQ(o.mesh.boneWeights, c.weights) << c.what;
    }
    // Entries running past the end of the file are not taken.
    ModelObject src;
    src.mesh.vertices = {vertex(0, 0, 0), vertex(1, 0, 0)};
    src.mesh.influencesPerVertex = 2;
    // Two vertices with two influences each need four entries, and only three are given. The whole
    // skin is left out rather than covering just the first vertex.
    src.mesh.influences = {{1, 1}, {2, 1}, {3, 1}};
    Files f;
    f.files["a.object"] = objectFile(src);
    ObjectData o;
    ASSERT_TRUE(loadObject("a.object", f.reader(), o));
    EXPECT_TRUE(o.mesh.boneIndices.empty());

    // A later vertex chunk replaces the vertices and drops the skin of the earlier ones.
    ModelObject twice;
    twice.mesh.vertices = {vertex(0, 0, 0), vertex(1, 0, 0)};
    twice.mesh.influencesPerVertex = 1;
    twice.mesh.influences = {{1, 1}, {2, 1}};
    ModelMesh plain;
    // Three vertices replace two. Keeping the old skin would leave weights for two vertices beside
    // positions for three.
    plain.vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(2, 0, 0)};
    const ModelBytes second = meshPayload(plain);
    twice.mesh.extraChunks.push_back(second);
    f.files["twice.object"] = objectFile(twice);
    ObjectData t;
    ASSERT_TRUE(loadObject("twice.object", f.reader(), t));
    EXPECT_EQ(t.mesh.positions.size(), 9u);
    EXPECT_TRUE(t.mesh.boneIndices.empty());
    EXPECT_TRUE(t.mesh.boneWeights.empty());
}

TEST(ObjectFile, SecondUvSetAndSwap) {
    // Only a marker of 2 makes the data a second UV set here. With a marker of 1 there is nothing
    // to exchange, so uv0 stays as it was even when the swap option is set.
    for (uint16_t marker : {uint16_t(1), uint16_t(2)}) {
        for (uint8_t options : {uint8_t(0), uint8_t(0x04)}) {
            ModelObject src = triangleObject();
            src.mesh.uv1 = {10, 11, 12, 13, 14, 15};
            src.mesh.uv1Marker = marker;
            src.mesh.parts[0].options = options;
            src.mesh.parts[0].counts[0] = 1;  // vertices 1 and 2
            src.mesh.parts[0].counts[1] = 5;  // clamped to the vertex count
            Files f;
            f.files["a.object"] = objectFile(src);
            ObjectData o;
            ASSERT_TRUE(loadObject("a.object", f.reader(), o));
            const std::string what = "marker " + std::to_string(marker) + " options " + std::to_string(options);
            if (marker == 1) {
                EXPECT_TRUE(o.mesh.uv1.empty()) << what;
                EXPECT_EQ(o.mesh.uv0, (std::vector<float>{0, 0, 1, 0, 0, 1})) << what;
            } else if (options == 0) {
                EXPECT_EQ(o.mesh.uv1, (std::vector<float>{10, 11, 12, 13, 14, 15})) << what;
            } else {
                // Vertex 0 lies outside the part and keeps its values, (0, 0) in uv0 and (10, 11)
                // in uv1. Vertices 1 and 2 trade theirs.
                EXPECT_EQ(o.mesh.uv0, (std::vector<float>{0, 0, 12, 13, 14, 15})) << what;
                EXPECT_EQ(o.mesh.uv1, (std::vector<float>{10, 11, 1, 0, 0, 1})) << what;
            }
        }
    }
    // Two swapping parts sharing a vertex exchange it once.
    MeshData mesh;
    mesh.uv0 = {0, 0, 1, 1};
    mesh.uv1 = {5, 5, 6, 6};
    // The first part covers vertices 0 and 1 and the second covers vertex 1 again; a second
    // exchange would put its (1, 1) back into uv0. The third part names material 3 while the list
    // below holds one, so it has to be passed over.
    mesh.parts = {MeshPart{0, 2, 0, 0, 0}, MeshPart{1, 1, 0, 0, 0}, MeshPart{0, 2, 0, 0, 3}};
    MaterialDef swap;
    swap.flags = kMatSwapUv;
    swapPrimaryUv(mesh, {swap});
    EXPECT_EQ(mesh.uv0, (std::vector<float>{5, 5, 6, 6}));
}

TEST(ObjectFile, TrianglesNamingMissingVerticesAreDropped) {
    ModelObject src = triangleObject();
    src.mesh.indices = {0, 1, 2, 0, 1, 7, 2, 1, 0, 1};  // bad second triangle, stray last index
    src.mesh.parts[0].counts[2] = 3;  // second part starts at the bad triangle
    src.mesh.parts[0].counts[3] = 6;
    // The part asks for nine vertices from vertex 2 on, but the mesh has three, so the count is
    // cut to 1.
    src.mesh.parts[0].counts[0] = 2;
    src.mesh.parts[0].counts[1] = 9;
    MaterialRecord first = src.mesh.parts[0];
    first.counts[0] = 0;
    first.counts[1] = 3;
    first.counts[2] = 0;
    first.counts[3] = 3;
    MaterialRecord far = first;
    far.counts[2] = 3000;
    // In 32 bits 3000 + 0xFFFFFFF0 wraps round to 2984, which is less than the start, so a range
    // check that adds the two values first would be misled.
    far.counts[3] = 0xFFFFFFF0;
    // The braces copy parts[0] before the assignment replaces the vector, so the old element can
    // be read here.
    src.mesh.parts = {first, src.mesh.parts[0], far};
    Files f;
    f.files["a.object"] = objectFile(src);
    ObjectData o;
    ASSERT_TRUE(loadObject("a.object", f.reader(), o));
    // Index 7 has no vertex, so that triangle goes, and the tenth index forms no triangle. Nine
    // whole indices minus three leave six.
    EXPECT_EQ(o.mesh.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
    ASSERT_EQ(o.mesh.parts.size(), 3u);
    EXPECT_EQ(o.mesh.parts[0].firstIndex, 0u);
    EXPECT_EQ(o.mesh.parts[0].indexCount, 3u);
    // The second part began on the dropped triangle. It still starts at 3, because the triangle 2,
    // 1, 0 moves up from index 6 to that place, and its count falls from 6 to 3.
    EXPECT_EQ(o.mesh.parts[1].firstIndex, 3u);
    EXPECT_EQ(o.mesh.parts[1].indexCount, 3u);
    EXPECT_EQ(o.mesh.parts[1].firstVertex, 2u);
    EXPECT_EQ(o.mesh.parts[1].vertexCount, 1u);
    // A start past the end is pulled back to the new end of the list, with nothing left to draw.
    EXPECT_EQ(o.mesh.parts[2].firstIndex, 6u);
    EXPECT_EQ(o.mesh.parts[2].indexCount, 0u);
}

TEST(ObjectFile, Tangents) {
    MeshData mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
    mesh.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    mesh.uv0 = {0, 0, 1, 0, 0, 1, 0, 0};
    // The second triangle names vertex 9 of four and must add nothing. Vertex 3 is then used by no
    // triangle.
    mesh.indices = {0, 1, 2, 0, 1, 9};
    computeTangents(mesh);
    ASSERT_EQ(mesh.tangents.size(), 16u);
    for (int v = 0; v < 3; ++v) {
        // U grows along x in this triangle, so the tangent is (1, 0, 0). The fourth component is
        // the handedness; just its size is checked here, and its sign further down.
        EXPECT_FLOAT_EQ(mesh.tangents[v * 4], 1) << v;
        EXPECT_FLOAT_EQ(mesh.tangents[v * 4 + 1], 0) << v;
        EXPECT_FLOAT_EQ(mesh.tangents[v * 4 + 2], 0) << v;
        EXPECT_EQ(std::fabs(mesh.tangents[v * 4 + 3]), 1) << v;
    }
    // A vertex without triangles has a zero sum, which stays zero instead of turning into NaN when
    // normalised.
    EXPECT_EQ(std::vector<float>(mesh.tangents.begin() + 12, mesh.tangents.end()),
              (std::vector<float>{0, 0, 0, 0})) << "unused vertex";

    // Mirrored UVs flip the handedness.
    MeshData mirrored = mesh;
    mirrored.uv0 = {0, 0, -1, 0, 0, 1, 0, 0};
    // The copy already holds the tangents of `mesh`. They have to be replaced, as adding the new
    // direction -1 to the old 1 would cancel out.
    computeTangents(mirrored);
    EXPECT_FLOAT_EQ(mirrored.tangents[0], -1);
    EXPECT_EQ(mirrored.tangents[3], -mesh.tangents[3]);

    MeshData flat = mesh;
    // The three corners share one UV, so the triangle has no area in UV space and dividing by that
    // area would not give a finite tangent.
    flat.uv0 = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0};
    computeTangents(flat);
    EXPECT_EQ(flat.tangents, std::vector<float>(16, 0)) << "equal UVs add nothing";
}

TEST(SkeletonFile, BonesParentsAndErrors) {
    Files f;
    SkeletonData s;
    std::string error;
    EXPECT_FALSE(loadSkeleton("a.skeleton", f.reader(), s, &error));
    EXPECT_EQ(error, "file not found");
    ModelBytes wrong = skeletonFile({});
    wrong[0] = 9;
    f.files["a.skeleton"] = wrong;
    EXPECT_FALSE(loadSkeleton("a.skeleton", f.reader(), s, &error));
    EXPECT_EQ(error, "not a .skeleton file");
    // This is one byte less than a skeleton without bones, which takes 44 as checked below.
    f.files["a.skeleton"] = ModelBytes(43, 0);
    EXPECT_FALSE(loadSkeleton("a.skeleton", f.reader(), s, &error));

    f.files["a.skeleton"] = skeletonFile({});
    EXPECT_EQ(f.files["a.skeleton"].size(), 44u);
    // Bones left over from an earlier load must not survive a good load of an empty file.
    s.bones.resize(3);
    ASSERT_TRUE(loadSkeleton("a.skeleton", f.reader(), s, &error));
    EXPECT_TRUE(s.bones.empty());

    SkeletonBone root{"root", -1, {1, 0, 0}};
    // Bone 1 names itself as parent and bone 2 names bone 7 of four. Neither can supply a parent
    // matrix, so both become roots with parent -1.
    SkeletonBone self{"self", 1, {0, 2, 0}};
    SkeletonBone later{"later", 7};
    SkeletonBone child{"child", 0, {0, 0, 3}};
    child.scale[0] = 2;
    f.files["a.skeleton"] = skeletonFile({root, self, later, child});
    ASSERT_TRUE(loadSkeleton("a.skeleton", f.reader(), s, &error));
    ASSERT_EQ(s.bones.size(), 4u);
    EXPECT_EQ(s.bones[1].parent, -1);
    EXPECT_EQ(s.bones[2].parent, -1);
    EXPECT_EQ(s.bones[3].parent, 0);
    EXPECT_EQ(s.find("child"), 3);
    // The lookup tells upper from lower case and gives -1 when nothing matches.
    EXPECT_EQ(s.find("Child"), -1);
    ASSERT_EQ(s.inverseBind.size(), 4u);
    // Child bind: translation (1, 0, 3), x scaled by 2.
    Mat4 want;
    // The bind pose maps x to 2x + 1 and z to z + 3. Its inverse is therefore 0.5x - 0.5 and z -
    // 3, which gives the three elements set here.
    want.m[0] = 0.5f;
    want.m[12] = -0.5f;
    want.m[14] = -3;
    expectMat(s.inverseBind[3], want, 1e-6f, "child inverse bind");
}

TEST(AnimationFile, TracksKeysAndErrors) {
    Files f;
    AnimationData a;
    std::string error;
    ModelBytes wrong = animationFile(1, {});
    wrong[3] = 0;
    f.files["a.animation"] = wrong;
    EXPECT_FALSE(loadAnimation("a.animation", f.reader(), a, &error));
    EXPECT_EQ(error, "not an .animation file");
    EXPECT_FALSE(loadAnimation("none.animation", f.reader(), a, &error));
    EXPECT_EQ(error, "file not found");

    // Seven stray bytes are one short of the tag and size that start a chunk, so they are ignored
    // and the file still loads.
    for (size_t extra : {0u, 7u}) {
        ModelBytes file = animationFile(2.5f, {});
        file.resize(file.size() + extra, 0);
        f.files["a.animation"] = file;
        // As with the skeleton, tracks from an earlier load must be gone afterwards.
        a.tracks.resize(2);
        ASSERT_TRUE(loadAnimation("a.animation", f.reader(), a, &error)) << extra;
        EXPECT_EQ(a.duration, 2.5f);
        EXPECT_TRUE(a.tracks.empty());
    }

    AnimationKey k;
    k.translation[2] = 4;
    k.rotation[0] = 1;
    k.rotation[3] = 0;
    // The track "leg" has no keys but must stay in the list, so that an empty track can be told
    // from a missing one.
    f.files["a.animation"] = animationFile(1, {{"arm", {AnimationKey{}, k}}, {"leg", {}}});
    ASSERT_TRUE(loadAnimation("a.animation", f.reader(), a, &error));
    ASSERT_EQ(a.tracks.size(), 2u);
    EXPECT_EQ(a.tracks[0].name, "arm");
    ASSERT_EQ(a.tracks[0].keys.size(), 2u);
    EXPECT_EQ(a.tracks[0].keys[1].translation.z, 4);
    EXPECT_EQ(a.tracks[0].keys[1].rotation.x, 1);
    EXPECT_EQ(a.tracks[0].keys[1].scale.y, 1);
    EXPECT_TRUE(a.tracks[1].keys.empty());
}

// Damaged skeleton and animation files load as far as they hold; the first fault is named in
// the error text, which stays empty for a sound file, the empty one included.
TEST(SkeletonFile, DamagedFilesLoadWithTheFaultNamed) {
    for (const SkeletonAnimationCase& c : skeletonAnimationCases()) {
        SCOPED_TRACE(c.name);
        Files f;
        f.files["a"] = c.file;
        // The start text is neither empty nor a fault, so a loader that leaves the error alone
        // fails the check, also for a sound file.
        std::string error = "untouched";
        if (c.skeleton) {
            SkeletonData s;
            ASSERT_TRUE(loadSkeleton("a", f.reader(), s, &error));
            // Some cases leave the number of bones open; for them the successful load and the
            // fault text are still checked.
            if (c.count != SkeletonAnimationCase::kAnyCount) EXPECT_EQ(s.bones.size(), c.count);
        } else {
            AnimationData a;
            ASSERT_TRUE(loadAnimation("a", f.reader(), a, &error));
            EXPECT_EQ(a.tracks.size(), c.count);
        }
        EXPECT_EQ(error, c.fault);
    }
}

TEST(BoneMath, BoneLocal) {
    Mat4 m = boneLocal({1, 2, 3}, {0, 0, 0, 1}, {2, 3, 4});
    Mat4 want;
    // Storage is by column, so the scale lies on the diagonal and the translation in elements 12
    // to 14.
    const float w[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    std::copy(w, w + 16, want.m);
    expectMat(m, want, 0, "scaled");
    const float h = std::sqrt(0.5f);
    // This is a quarter turn about z. The -1 in m[1] sends x to -y, the opposite of the usual
    // quaternion formula for column vectors, so these signs pin the convention; changing them
    // would turn bones the other way.
    m = boneLocal({}, {0, 0, h, h}, {1, 1, 1});
    EXPECT_NEAR(m.m[0], 0, 1e-6f);
    EXPECT_NEAR(m.m[1], -1, 1e-6f);
    EXPECT_NEAR(m.m[4], 1, 1e-6f);
    EXPECT_NEAR(m.m[5], 0, 1e-6f);
}

TEST(BoneMath, InverseAffine) {
    const float h = std::sqrt(0.5f);
    // The scale differs per axis, so transposing the rotation part alone would not invert the
    // matrix; the scale has to be undone too.
    const Mat4 m = boneLocal({4, -5, 6}, {0.5f, 0.5f, 0.5f, 0.5f}, {2, 0.5f, 3});
    Mat4 product;
    matMul(product, m, inverseAffine(m));
    expectMat(product, Mat4{}, 1e-5f, "m * inverse");
    matMul(product, inverseAffine(boneLocal({1, 1, 1}, {h, 0, 0, h}, {1, 1, 1})),
           boneLocal({1, 1, 1}, {h, 0, 0, h}, {1, 1, 1}));
    expectMat(product, Mat4{}, 1e-6f, "inverse * m");
    // A y scale of 0 flattens the matrix and leaves no inverse, so the identity comes back instead
    // of infinities.
    expectMat(inverseAffine(boneLocal({1, 2, 3}, {}, {1, 0, 1})), Mat4{}, 0, "singular");
}

TEST(BoneMath, SampleTrack) {
    AnimTrack track;
    for (int i = 0; i < 5; ++i) track.keys.push_back({{float(i), 0, 0}, {1, 1, 1}, {}});
    struct Case {
        const char* what;
        float duration, time;
        bool clamp;
        float x;
    };
    // Keys are spread evenly over the duration, so the position among these five is time /
    // duration * 4: time 0.25 of 2 gives 0.5, half way from key 0 to key 1. Time 2.5 gives
    // position 5. Clamping stays on key 4, while wrapping takes 5 modulo the five keys, key 0, and
    // not the 1 that wrapping the time itself would give.
    const Case cases[] = {
        {"exact key", 2, 1, true, 2},         {"between keys", 2, 0.25f, true, 0.5f},
        {"past end clamps", 2, 2.5f, true, 4}, {"past end wraps", 2, 2.5f, false, 0},
        {"end clamps", 2, 2, true, 4},          {"no duration", 0, 5, true, 0},
        {"negative time", 2, -0.5f, true, 1},  {"last interval wraps", 2, 1.75f, false, 3.5f},
    };
    for (const Case& c : cases) {
        Vec3 t, s;
        Quat q;
        sampleTrack(track, c.duration, c.time, c.clamp, t, s, q);
        // Time -0.5 gives position -1 and is expected to land on key 1, so the sign is dropped. A
        // duration of 0 gives the first key instead of a division by zero.
        EXPECT_FLOAT_EQ(t.x, c.x) << c.what;
        EXPECT_EQ(s.y, 1) << c.what;
    }
    Vec3 t, s;
    Quat q;
    // A track without keys gives the neutral pose: no translation, scale 1 and no rotation.
    sampleTrack(AnimTrack{}, 1, 0.5f, true, t, s, q);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(s.z, 1);
    EXPECT_EQ(q.w, 1);

    // A single key has no neighbour to blend with, so times before, inside and after the duration
    // all give it unchanged.
    AnimTrack one{"a", {{{7, 8, 9}, {1, 2, 3}, {}}}};
    for (float time : {-3.0f, 0.0f, 0.4f, 10.0f}) {
        sampleTrack(one, 1, time, false, t, s, q);
        EXPECT_EQ(t.y, 8) << time;
        EXPECT_EQ(s.z, 3) << time;
    }

    // q and -q are one rotation: blending them stays on it.
    const Quat r{0.6f, 0, 0, 0.8f};
    AnimTrack flip{"f", {{{}, {1, 1, 1}, r}, {{}, {1, 1, 1}, {-r.x, -r.y, -r.z, -r.w}}}};
    // Half of r plus half of -r is zero, which cannot be normalised. One of the two has to change
    // sign before the blend.
    sampleTrack(flip, 1, 0.5f, true, t, s, q);
    EXPECT_NEAR(q.x, r.x, 1e-6f);
    EXPECT_NEAR(q.w, r.w, 1e-6f);
    // A half-way blend of identity and a half turn about z is normalised.
    AnimTrack turn{"t", {{{}, {1, 1, 1}, {}}, {{}, {1, 1, 1}, {0, 0, 1, 0}}}};
    // The plain average is (0, 0, 0.5, 0.5), of length about 0.707; dividing by that gives the two
    // roots of 0.5 expected here.
    sampleTrack(turn, 1, 0.5f, true, t, s, q);
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
}

TEST(BoneMath, SkinPalette) {
    const float h = std::sqrt(0.5f);
    // Turns about different axes and a scale along the chain make the order of multiplication
    // matter, so a wrong order would not cancel out against the inverse bind matrices.
    SkeletonBone root{"root", -1, {1, 2, 3}, {1, 1, 1}, {0, h, 0, h}};
    SkeletonBone mid{"mid", 0, {0, 4, 0}, {2, 2, 2}};
    SkeletonBone tip{"tip", 1, {0, 1, 1}, {1, 1, 1}, {h, 0, 0, h}};
    Files f;
    f.files["s.skeleton"] = skeletonFile({root, mid, tip});
    SkeletonData s;
    ASSERT_TRUE(loadSkeleton("s.skeleton", f.reader(), s));
    std::vector<Vec3> t, sc;
    std::vector<Quat> r;
    // The three lists run parallel to s.bones, one element per bone. Feeding the bind pose back in
    // makes each palette matrix the bone's bind matrix times its own inverse, the identity.
    for (const Bone& b : s.bones) {
        t.push_back(b.translation);
        sc.push_back(b.scale);
        r.push_back(b.rotation);
    }
    std::vector<Mat4> palette;
    skinPalette(s, t, r, sc, palette);
    ASSERT_EQ(palette.size(), 3u);
    for (size_t i = 0; i < 3; ++i) expectMat(palette[i], Mat4{}, 1e-5f, "bind bone " + std::to_string(i));

    // Moving the root by (0, 0, 5) moves every bone by it.
    t[0].z += 5;
    skinPalette(s, t, r, sc, palette);
    Mat4 shift;
    // The root has no parent, so its translation is not turned or scaled by anything, and its
    // children inherit the shift as it is. Moving `mid` instead would have its shift turned by the
    // root.
    shift.m[14] = 5;
    for (size_t i = 0; i < 3; ++i) expectMat(palette[i], shift, 1e-5f, "shifted bone " + std::to_string(i));
}
