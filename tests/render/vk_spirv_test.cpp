/*
 * Checks the way from a pair of GLSL texts to SPIR-V words and a description of the uniforms. The
 * rewriting, checksum and file-name tests work on texts and bytes alone; the later ones compile,
 * most of them through a helper that sets a cache folder, compiles one program and clears the
 * folder again. The folder and the cache counters are shared by the whole process, so tests
 * compare counters before and after a call and must leave the folder unset. Behaviour that depends
 * on environment variables runs in a child process, which a parent test starts and judges by its
 * output and files.
 */
#include "render/gpu/vk/spirv.h"

#include "tests/support/child_process.h"
#include "tests/support/glslang_peer.h"
#include "tests/support/planted_link.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

namespace vesk::render::vk {
namespace {

using Bindings = std::vector<std::pair<int, const char*>>;

// The "Has" texts must occur somewhere in the rewritten stage and the "Lacks" texts must not; an
// empty list checks nothing.
struct RewriteCase {
    const char* what;
    const char* vertex;
    const char* fragment;
    Bindings bindings;
    std::vector<const char*> vertexHas;
    std::vector<const char*> fragmentHas;
    std::vector<const char*> vertexLacks;
    std::vector<const char*> fragmentLacks;
};

// The vertex shader's main is renamed and a new main is added that calls it and then remaps depth
// from OpenGL's -w..w to Vulkan's 0..w: z = -w becomes 0 and z = w stays w. The fragment main is
// left as it is. A ray query in one stage raises the version of both stages.
TEST(VkSpirvRewrite, Table) {
    // The location rules can be read from the cases. Bound inputs keep their number; a free one
    // gets 8 when the highest binding is 2, and 12 when it is 11. Varyings are numbered in the
    // vertex text's order by the space they take: mat3 uses 0 to 2, so c is 3, uv is 4, and w[2]
    // uses 5 and 6. The fragment stage looks its inputs up by name, and one without a partner gets
    // the next number, 7.
    const RewriteCase cases[] = {
        {"free input after bindings at 0 and 2",
         "#version 330 core\nin vec3 position;\nin vec3 normal;\nin vec2 extra;\nvoid main() {}\n",
         "#version 330 core\nvoid main() {}\n",
         {{0, "position"}, {2, "normal"}},
         {"layout(location = 0) in vec3 position;", "layout(location = 2) in vec3 normal;",
          "layout(location = 8) in vec2 extra;"},
         {},
         {},
         {}},
        {"free input after a binding at 11",
         "#version 330 core\n\tin  vec4 first ;\nin vec4 bound;\nvoid main() {}\n",
         "#version 330 core\nvoid main() {}\n",
         {{11, "bound"}},
         {"\tlayout(location = 12) in  vec4 first ;", "layout(location = 11) in vec4 bound;"},
         {},
         {},
         {}},
        {"varyings shared by name, matrices take their columns",
         "#version 330 core\nout mat3 m;\nout vec4 c;\nout vec2 uv;\nout float w[2];\nvoid main() {}\n",
         "#version 330 core\nin vec2 uv;\nin vec4 c;\nin float fresh;\nvoid main() {}\n",
         {},
         {"layout(location = 0) out mat3 m;", "layout(location = 3) out vec4 c;",
          "layout(location = 4) out vec2 uv;", "layout(location = 5) out float w[2];"},
         {"layout(location = 4) in vec2 uv;", "layout(location = 3) in vec4 c;",
          "layout(location = 7) in float fresh;"},
         {},
         {}},
        {"only the first fragment output is placed; comma declarations are left alone",
         "#version 330 core\nout vec2 a, b;\nvoid main() {}\n",
         "#version 330 core\nout vec4 first;\nout vec4 second;\nvoid main() {}\n",
         {},
         {"\nout vec2 a, b;"},
         {"layout(location = 0) out vec4 first;", "\nout vec4 second;"},
         {"layout(location"},
         {"location = 1"}},
        {"main with void and with loose blanks",
         "#version 330 core\nvoid main(void) { gl_Position = vec4(0.0); }\n",
         "#version 330 core\nvoid  main ( ) {}\n",
         {},
         {"void vesk_vk_main() {", "\nvoid main() {\n  vesk_vk_main();\n  gl_Position.z = (gl_Position.z + gl_Position.w) * 0.5;\n}\n"},
         {"void  main ( ) {}"},
         {"main(void)"},
         {"vesk_vk_main"}},
        {"main with blanks in the vertex text",
         "void\tmain (  void ) {}\n",
         "",
         {},
         {"void vesk_vk_main() {}"},
         {},
         {"#extension"},
         {}},
        {"ray queries raise both stages",
         "#version 330 core\nvoid main() {}\n",
         "#version 330 core\n#extension GL_EXT_ray_query : require\nvoid main() {}\n",
         {},
         {"#version 460 core\n#extension GL_ARB_separate_shader_objects : enable\n"},
         {"#version 460 core\n#extension GL_ARB_separate_shader_objects : enable\n"},
         {"330"},
         {"330"}},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const spirv_detail::Texts t = spirv_detail::rewriteTexts(c.vertex, c.fragment, c.bindings);
        // Some of the texts start with a line break. That shows the declaration still begins its
        // line, with no layout qualifier put in front of it.
        for (const char* s : c.vertexHas) EXPECT_NE(t.vertex.find(s), std::string::npos) << s << "\n" << t.vertex;
        for (const char* s : c.fragmentHas)
            EXPECT_NE(t.fragment.find(s), std::string::npos) << s << "\n" << t.fragment;
        for (const char* s : c.vertexLacks) EXPECT_EQ(t.vertex.find(s), std::string::npos) << s << "\n" << t.vertex;
        for (const char* s : c.fragmentLacks)
            EXPECT_EQ(t.fragment.find(s), std::string::npos) << s << "\n" << t.fragment;
    }
}

TEST(VkSpirvRewrite, TextWithoutMainOrVersionIsUnchanged) {
    const std::string text = "float helper(float x) { return x * 2.0; }\n";
    // Without a version line there is no place for the extension, and without main there is
    // nothing to rename, so both stages come back byte for byte.
    const spirv_detail::Texts t = spirv_detail::rewriteTexts(text, text, {});
    EXPECT_EQ(t.vertex, text);
    EXPECT_EQ(t.fragment, text);
}

TEST(VkSpirvRewrite, ExtensionLineFollowsTheVersionLine) {
    const spirv_detail::Texts t =
        spirv_detail::rewriteTexts("// top\n#version 330 core\nvoid f() {}\n", "#version 330 core", {});
    // GLSL wants #version ahead of everything but comments and blanks, and #extension ahead of
    // other code, so the new line has to go directly between the two.
    EXPECT_EQ(t.vertex, "// top\n#version 330 core\n#extension GL_ARB_separate_shader_objects : enable\nvoid f() {}\n");
    EXPECT_EQ(t.fragment, "#version 330 core");  // no newline after the version: nothing added
}

TEST(VkSpirvChecksum, KnownValues) {
    // A null pointer is allowed with length 0. The value is fixed here because a different
    // checksum would make cache files written earlier look damaged.
    EXPECT_EQ(spirv_detail::checksum(nullptr, 0), 0x5C1BDAA178DB1225ull);
    const uint8_t one[] = {0};
    // One zero byte must already change the result, otherwise data that differs in leading zeros
    // could share a checksum.
    EXPECT_NE(spirv_detail::checksum(one, 1), 0x5C1BDAA178DB1225ull);
}

// In std140 transform takes 0 to 63 and tint 64 to 75, and the int array starts at the next
// multiple of 16, which is 80. Its three elements take 16 bytes each, so the block ends at 128.
// The reflection test expects exactly these numbers.
const char* const kSpirvVertex = R"(#version 330 core
in vec3 position;
uniform mat4 transform;
uniform vec3 tint;
uniform int counts[3];
out vec3 colour;
void main() {
  colour = tint * float(counts[gl_VertexID % 3]);
  gl_Position = transform * vec4(position, 1.0);
}
)";

// The three samplers cover the plain, cube and shadow flags. This stage declares no uniform that
// belongs in the block, which matters for the bindings checked below.
const char* const kSpirvFragment = R"(#version 330 core
in vec3 colour;
uniform sampler2D image;
uniform samplerCube sky;
uniform sampler2DShadow shadow;
out vec4 result;
void main() {
  float s = texture(shadow, vec3(0.5, 0.5, 0.5));
  result = vec4(colour, 1.0) * texture(image, vec2(0.5)) * texture(sky, vec3(1.0)) * s;
}
)";

// The pointer leads into p.uniforms and holds as long as that list is not changed. A missing name
// gives null, so callers have to check it.
const Uniform* find(const ProgramSpirv& p, const std::string& name) {
    for (const Uniform& u : p.uniforms)
        if (u.name == name) return &u;
    return nullptr;
}

// Compiles with the cache folder set for the duration of one call.
bool compileWith(const std::filesystem::path& folder, const char* vertex, const char* fragment, ProgramSpirv& out,
                 std::string* log = nullptr) {
    // The folder is cleared after success and failure alike, so that a later test does not find a
    // cache it did not ask for. The binding is fixed to position at 0; a test that works out the
    // cache file's name has to use the same binding.
    setCacheFolder(folder);
    const bool ok = compileProgram(vertex, fragment, {{0, "position"}}, out, log);
    setCacheFolder({});
    return ok;
}

TEST(VkSpirvCache, FileNamesFollowEverythingTheResultDependsOn) {
    const std::string base = spirv_detail::cacheFileName(kSpirvVertex, kSpirvFragment, {{0, "position"}});
    EXPECT_EQ(spirv_detail::cacheFileName(kSpirvVertex, kSpirvFragment, {{0, "position"}}), base);
    // Location and name of a binding both count, a null name is accepted as a different key, and
    // so is the order of the two stages.
    EXPECT_NE(spirv_detail::cacheFileName(kSpirvVertex, kSpirvFragment, {{1, "position"}}), base);
    EXPECT_NE(spirv_detail::cacheFileName(kSpirvVertex, kSpirvFragment, {{0, "normal"}}), base);
    EXPECT_NE(spirv_detail::cacheFileName(kSpirvVertex, kSpirvFragment, {{0, nullptr}}), base);
    EXPECT_NE(spirv_detail::cacheFileName(kSpirvFragment, kSpirvVertex, {{0, "position"}}), base);
    // Lengths go into the key, so moving text from one stage to the other changes it.
    EXPECT_NE(spirv_detail::cacheFileName("ab", "c", {}), spirv_detail::cacheFileName("a", "bc", {}));
}

TEST(VkSpirvCompile, WordsAreValidAndReflectionDescribesTheUniforms) {
    // Without a working compiler nothing below could pass, so the test stops here with a clear
    // reason.
    ASSERT_TRUE(available());
    ProgramSpirv p;
    std::string log;
    // No folder is given, so words and reflection come from a compile and not from a cache file.
    ASSERT_TRUE(compileWith({}, kSpirvVertex, kSpirvFragment, p, &log)) << log;
    EXPECT_EQ(test::spirvValidate(p.vertexWords, "vulkan1.3"), "");
    EXPECT_EQ(test::spirvValidate(p.fragmentWords, "vulkan1.3"), "");
    EXPECT_EQ(p.inputs, std::vector<int>{0});
    EXPECT_FALSE(p.readsBindless);
    EXPECT_EQ(p.blockBinding, 0);

    struct Expect {
        // Members of the block have binding -1. The -2 exists in this table alone and means that a
        // sampler may have any binding that is not taken yet.
        const char* name;
        int offset, count, stride, matrixStride, columns, components, binding;
        bool isInt, isSampler, isCube, isShadow;
    };
    // The block size follows from the last member: counts starts at 80 and has 3 elements of 16
    // bytes, so 80 + 48 = 128.
    const Expect expected[] = {
        {"transform", 0, 1, 16, 16, 4, 4, -1, false, false, false, false},
        {"tint", 64, 1, 16, 0, 0, 3, -1, false, false, false, false},
        {"counts", 80, 3, 16, 0, 0, 1, -1, true, false, false, false},
        {"image", 0, 1, 0, 0, 0, 1, -2, false, true, false, false},
        {"sky", 0, 1, 0, 0, 0, 1, -2, false, true, true, false},
        {"shadow", 0, 1, 0, 0, 0, 1, -2, false, true, false, true},
    };
    EXPECT_EQ(p.uniforms.size(), std::size(expected));
    EXPECT_EQ(p.blockSize, 128);
    std::set<int> samplerBindings;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        const Uniform* u = find(p, e.name);
        // When a uniform is missing, the message lists the names that were found, which shows
        // whether it was dropped or renamed.
        ASSERT_NE(u, nullptr) << [&] { std::string n; for (const Uniform& x : p.uniforms) n += x.name + " "; return n; }();
        EXPECT_EQ(u->offset, e.offset);
        EXPECT_EQ(u->count, e.count);
        // The stride of a sampler is left unchecked, as it has no place in the block.
        if (!e.isSampler) {
            EXPECT_EQ(u->stride, e.stride);
        }
        EXPECT_EQ(u->matrixStride, e.matrixStride);
        EXPECT_EQ(u->columns, e.columns);
        EXPECT_EQ(u->components, e.components);
        if (e.binding == -2) {
            // The fragment stage has no loose uniforms of its own, yet its samplers must not
            // take the block's binding, nor each other's.
            EXPECT_NE(u->binding, p.blockBinding);
            // insert reports false for a value already in the set, so two samplers with the same
            // binding fail here.
            EXPECT_TRUE(samplerBindings.insert(u->binding).second) << u->binding;
        } else {
            EXPECT_EQ(u->binding, e.binding);
        }
        EXPECT_EQ(u->isInt, e.isInt);
        EXPECT_EQ(u->isSampler, e.isSampler);
        EXPECT_EQ(u->isCube, e.isCube);
        EXPECT_EQ(u->isShadow, e.isShadow);
    }
}

TEST(VkSpirvCompile, RayQueryProgramsCompileAsVersion460) {
    const char* vertex = "#version 330 core\nin vec2 position;\nout vec2 uv;\n"
                         "void main() { uv = position; gl_Position = vec4(position, 0.0, 1.0); }\n";
    // The text asks for version 330, but GL_EXT_ray_query needs 460; the program compiles because
    // the rewriting raises the version in both stages.
    const char* fragment = R"(#version 330 core
#extension GL_EXT_ray_query : require
uniform accelerationStructureEXT vesk_Scene;
in vec2 uv;
out vec4 result;
// vesk_Images: the name alone, even in a comment, marks the program as reading them
void main() {
  rayQueryEXT q;
  rayQueryInitializeEXT(q, vesk_Scene, gl_RayFlagsTerminateOnFirstHitEXT, 0xFF, vec3(uv, 0.0), 0.0,
                        vec3(0.0, 0.0, 1.0), 10.0);
  rayQueryProceedEXT(q);
  bool missed = rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionNoneEXT;
  result = vec4(missed ? 1.0 : 0.0);
}
)";
    ProgramSpirv p;
    std::string log;
    ASSERT_TRUE(compileProgram(vertex, fragment, {{0, "position"}}, p, &log)) << log;
    EXPECT_EQ(test::spirvValidate(p.vertexWords, "vulkan1.3"), "");
    EXPECT_EQ(test::spirvValidate(p.fragmentWords, "vulkan1.3"), "");
    // The scene is the one uniform, and as an acceleration structure it has a binding but no place
    // in a block. With no other uniforms there is no block at all, hence the blockBinding of -1.
    ASSERT_EQ(p.uniforms.size(), 1u);
    EXPECT_EQ(p.uniforms[0].name, "vesk_Scene");
    EXPECT_TRUE(p.uniforms[0].isAccel);
    EXPECT_GE(p.uniforms[0].binding, 0);
    EXPECT_TRUE(p.readsBindless);
    EXPECT_EQ(p.blockBinding, -1);
}

TEST(VkSpirvCompile, ErrorsNameTheStage) {
    struct Case {
        const char* vertex;
        const char* fragment;
        const char* prefix;
    };
    // The third vertex shader compiles on its own but has no main, so the error shows up when the
    // stages are linked.
    const Case cases[] = {
        {"#version 330 core\nvoid main() { undeclared = 1; }\n", kSpirvFragment, "vertex shader: "},
        {kSpirvVertex, "#version 330 core\nvoid main() { nothing(); }\n", "fragment shader: "},
        {"#version 330 core\nout vec3 colour;\n", kSpirvFragment, "link: "},
    };
    // The counter stands for successful compiles: three failing pairs, each tried twice, must
    // leave it as it was.
    const SpirvCacheStats before = cacheStats();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        ProgramSpirv p;
        std::string log;
        EXPECT_FALSE(compileWith({}, c.vertex, c.fragment, p, &log));
        EXPECT_EQ(log.rfind(c.prefix, 0), 0u) << log;
        // The prefix alone would tell nothing, so some compiler text has to follow it.
        EXPECT_GT(log.size(), std::string(c.prefix).size());
        // A caller that does not want the log may pass null, also on failure.
        EXPECT_FALSE(compileWith({}, c.vertex, c.fragment, p, nullptr));
    }
    EXPECT_EQ(cacheStats().compiled, before.compiled);
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // directory_iterator throws for a folder that does not exist, so a cache folder that was never
    // made counts as empty. The order of the files is unspecified; the callers compare one file or
    // just the count.
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
    return files;
}

TEST(VkSpirvCache, WithoutFolderEveryCallCompiles) {
    test::TempDir dir;
    // The working folder is counted before and after, because an empty cache path joined with a
    // file name would end up there.
    const auto cwdFiles = filesIn(std::filesystem::current_path()).size();
    const SpirvCacheStats before = cacheStats();
    ProgramSpirv p;
    ASSERT_TRUE(compileWith({}, kSpirvVertex, kSpirvFragment, p));
    ASSERT_TRUE(compileWith({}, kSpirvVertex, kSpirvFragment, p));
    const SpirvCacheStats after = cacheStats();
    // Both calls have identical input and still compile twice, so nothing is remembered in memory
    // either.
    EXPECT_EQ(after.compiled - before.compiled, 2);
    EXPECT_EQ(after.read, before.read);
    EXPECT_EQ(filesIn(std::filesystem::current_path()).size(), cwdFiles);
}

TEST(VkSpirvCache, WritesThenReadsThenRejectsACorruptFile) {
    test::TempDir dir;
    const auto folder = dir / "spirv";
    const std::string name = spirv_detail::cacheFileName(kSpirvVertex, kSpirvFragment, {{0, "position"}});
    ASSERT_EQ(name.size(), 20u);
    // The name is 16 hexadecimal digits and ".spv", 20 characters in all; the first character that
    // is no digit is the dot at 16.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_EQ(name.substr(16), ".spv");

    SpirvCacheStats before = cacheStats();
    ProgramSpirv compiled;
    ASSERT_TRUE(compileWith(folder, kSpirvVertex, kSpirvFragment, compiled));
    EXPECT_EQ(cacheStats().compiled - before.compiled, 1);
    // One file under its final name also means that no temporary file stays behind.
    ASSERT_EQ(filesIn(folder), std::vector<std::filesystem::path>{folder / name});
    const std::string bytes = test::readFile(folder / name);
    ASSERT_GT(bytes.size(), 40u);
    // The file starts with a four-character mark and the version 1 as a little-endian number. The
    // length 8 is needed because the literal would otherwise end at its first zero byte.
    EXPECT_EQ(bytes.substr(0, 8), std::string("VSKV\1\0\0\0", 8));

    before = cacheStats();
    ProgramSpirv read;
    ASSERT_TRUE(compileWith(folder, kSpirvVertex, kSpirvFragment, read));
    // The second call finds the file: one more read and no further compile. What follows checks
    // that reading returns what compiling returned.
    EXPECT_EQ(cacheStats().read - before.read, 1);
    EXPECT_EQ(cacheStats().compiled, before.compiled);
    EXPECT_EQ(read.vertexWords, compiled.vertexWords);
    EXPECT_EQ(read.fragmentWords, compiled.fragmentWords);
    EXPECT_EQ(read.inputs, compiled.inputs);
    EXPECT_EQ(read.blockSize, compiled.blockSize);
    ASSERT_EQ(read.uniforms.size(), compiled.uniforms.size());
    for (size_t i = 0; i < read.uniforms.size(); ++i) {
        EXPECT_EQ(read.uniforms[i].name, compiled.uniforms[i].name);
        EXPECT_EQ(read.uniforms[i].offset, compiled.uniforms[i].offset);
        EXPECT_EQ(read.uniforms[i].binding, compiled.uniforms[i].binding);
        EXPECT_EQ(read.uniforms[i].isShadow, compiled.uniforms[i].isShadow);
    }

    // Damaged files of each kind are refused, compiled again and replaced.
    const std::vector<std::string> damaged = {
        [&] { std::string b = bytes; b[60] ^= 0x40; return b; }(),    // payload byte: checksum
        bytes.substr(0, bytes.size() - 1),                              // truncated: length
        bytes.substr(0, 3),                                             // too short for the magic
        [&] { std::string b = bytes; b[4] = 2; return b; }(),          // another version
        [&] { std::string b = bytes; b[20] ^= 1; return b; }(),        // another key
    };
    // Each round overwrites the good file that the round before has put back. A damaged file
    // counts as rejected and not as read, and the caller still gets its program.
    for (const std::string& d : damaged) {
        test::writeFile(folder / name, d);
        before = cacheStats();
        ProgramSpirv again;
        ASSERT_TRUE(compileWith(folder, kSpirvVertex, kSpirvFragment, again));
        const SpirvCacheStats after = cacheStats();
        EXPECT_EQ(after.rejected - before.rejected, 1);
        EXPECT_EQ(after.compiled - before.compiled, 1);
        EXPECT_EQ(after.read, before.read);
        // Comparing with the first file's bytes also requires the same input to give the same file
        // each time, without a time stamp or any other changing part.
        EXPECT_EQ(test::readFile(folder / name), bytes);
    }
}

// A link planted at the cache folder or at a file's name leads nothing out: the program is
// compiled, nothing is read or written behind the link, and a link at the name is replaced.
TEST(VkSpirvCache, PlantedLinksLeadNoFileOut) {
    const std::string name = spirv_detail::cacheFileName(kSpirvVertex, kSpirvFragment, {{0, "position"}});
    ProgramSpirv first;
    std::string firstFile;
    {
        // A separate folder yields the expected program and a valid cache file, and is gone before
        // the links are planted.
        test::TempDir dir;
        ASSERT_TRUE(compileWith(dir / "spirv", kSpirvVertex, kSpirvFragment, first));
        firstFile = test::readFile(dir / "spirv" / name);
        ASSERT_FALSE(firstFile.empty());
    }
    // NAME is a placeholder for the trace output; the link itself is planted at the real file
    // name.
    for (const char* linkAt : {"spirv", "spirv/NAME"}) {
        SCOPED_TRACE(linkAt);
        test::TempDir dir;
        test::OutsideFolder outside;
        const bool atName = std::string(linkAt) != "spirv";
        outside.plantLinkAt(atName ? dir / "spirv" / name : dir / "spirv");
        // A valid cache file behind the link would be taken if the link were followed.
        if (!atName) test::writeFile(outside.path() / name, firstFile);
        const SpirvCacheStats before = cacheStats();
        ProgramSpirv p;
        ASSERT_TRUE(compileWith(dir / "spirv", kSpirvVertex, kSpirvFragment, p));
        // One compile and no read shows that the valid file behind the folder link was not taken.
        EXPECT_EQ(cacheStats().compiled - before.compiled, 1);
        EXPECT_EQ(cacheStats().read, before.read);
        EXPECT_EQ(p.vertexWords, first.vertexWords);
        // With the link at the name, the outside folder must stay empty; with the link at the
        // folder it holds the one file this test put there.
        EXPECT_EQ(outside.files(), atName ? std::vector<std::string>{} : std::vector<std::string>{name});
        // symlink_status looks at the entry itself and does not follow a link, so a regular file
        // here means the link was replaced.
        if (atName) EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "spirv" / name)));
    }
}

TEST(VkSpirvCache, EightThreadsLeaveOneValidFile) {
    test::TempDir dir;
    const auto folder = dir / "spirv";
    // The folder is set once for all threads. compileWith would not do here, since one thread
    // would clear the shared folder while another is still compiling.
    setCacheFolder(folder);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            ProgramSpirv p;
            // Each thread fills its own result; the failure counter is the one variable of the
            // test they share, so it is atomic. Checks are left to the main thread after the
            // joins.
            if (!compileProgram(kSpirvVertex, kSpirvFragment, {{0, "position"}}, p, nullptr) || p.vertexWords.empty())
                ++failures;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    const auto files = filesIn(folder);
    // All threads have the same key and so write the same name. A second file would be a leftover
    // from writing.
    ASSERT_EQ(files.size(), 1u);
    const SpirvCacheStats before = cacheStats();
    ProgramSpirv p;
    // The counted read proves that the file left by the eight writers is complete and accepted.
    // The folder is cleared after this call because the test set it itself.
    ASSERT_TRUE(compileProgram(kSpirvVertex, kSpirvFragment, {{0, "position"}}, p, nullptr));
    setCacheFolder({});
    EXPECT_EQ(cacheStats().read - before.read, 1);
}

// Run in a child process with VESK_VK_DEBUG set and the cache folder in VESK_TEST_SPIRV_FOLDER:
// nine different programs are compiled.
TEST(VkSpirvDebug, DISABLED_NinePrograms) {
    if (!test::isChildProcess()) return;
    // The parent has to set this variable: getenv returns null for a missing one, and a path
    // cannot be made from null.
    setCacheFolder(std::getenv("VESK_TEST_SPIRV_FOLDER"));
    // Nine is one more than the number of dumps allowed. The numbered comment gives each program
    // its own cache key and lets the parent tell the dumps apart.
    for (int i = 0; i < 9; ++i) {
        ProgramSpirv p;
        const std::string vertex = std::string(kSpirvVertex) + "// variant " + std::to_string(i) + "\n";
        std::string log;
        // A failure does not end the run; the parent searches the output for "failed" and also for
        // the closing "done".
        if (!compileProgram(vertex, kSpirvFragment, {{0, "position"}}, p, &log)) std::printf("failed: %s\n", log.c_str());
    }
    std::printf("done\n");
}

TEST(VkSpirvDebug, AtMostEightDumpsBesideTheCacheFiles) {
    test::TempDir dir;
    const auto folder = dir / "cache" / "spirv";
    test::ChildOptions o;
    o.env["VESK_VK_DEBUG"] = "1";
    o.env["VESK_TEST_SPIRV_FOLDER"] = folder.string();
    // The child works in the temporary folder, so a dump written to the working folder would be
    // noticed below.
    o.cwd = dir.path().string();
    const test::ChildResult r = test::runTestInChild("VkSpirvDebug.DISABLED_NinePrograms", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
    for (int i = 0; i < 8; ++i) {
        const std::string dump = test::readFile(folder / ("vkdump-" + std::to_string(i) + ".glsl"));
        // The dump holds the rewritten text, as the added extension line shows, and its number
        // follows the order of compiling: dump 3 contains variant 3.
        EXPECT_EQ(dump.rfind("// vertex\n#version 330 core\n#extension GL_ARB_separate_shader_objects", 0), 0u) << i;
        EXPECT_NE(dump.find("\n// fragment\n"), std::string::npos);
        EXPECT_NE(dump.find("// variant " + std::to_string(i)), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "vkdump-8.glsl"));
    EXPECT_FALSE(std::filesystem::exists(dir / "vkdump-0.glsl")) << "nothing is written to the working folder";
    int programs = 0;
    // The comparison adds 1 for each cache file and 0 for each dump beside it. The limit applies
    // to the dumps alone, so all nine programs are cached.
    for (const auto& e : std::filesystem::directory_iterator(folder)) programs += e.path().extension() == ".spv";
    EXPECT_EQ(programs, 9);
}

} // namespace
} // namespace vesk::render::vk
