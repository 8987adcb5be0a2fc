// The OpenGL device's programs: cache keys, two-step builds, the program binary cache across
// processes and over damaged files, and compiler and linker logs.
#include "tests/render/live_gl.h"
#include "tests/support/child_process.h"
#include "tests/support/planted_link.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace vesk;
namespace fs = std::filesystem;
namespace gpu = vesk::render::gpu;
using test::GlSwap;
using test::LiveGl;

namespace {

// FNV-1a 64, written out again here so that the device's hashing is checked against it.
uint64_t referenceFnv(const std::string& bytes, uint64_t basis) {
    // FNV-1a xors the byte in before multiplying, and the product wraps modulo 2^64. The byte is
    // unsigned, so values above 7F are not sign-extended into the upper bits.
    for (unsigned char c : bytes) basis = (basis ^ c) * 0x100000001b3ull;
    return basis;
}

std::string hex(uint64_t v) {
    // Sixteen digits and the terminating zero. The padding keeps the width fixed, so two hashes
    // can be joined without ambiguity: 0xab becomes 00000000000000ab.
    char s[17];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(v));
    return s;
}

// Tells where a program came from: 2 means its vertex and fragment shaders were compiled, 0 means
// it was linked from a stored binary.
int gCompiles = 0;
decltype(gl::CompileShader) realCompileShader = nullptr;
void countingCompileShader(GLuint shader) {
    ++gCompiles;
    realCompileShader(shader);
}

int gHints = 0;
PFNGLPROGRAMPARAMETERIPROC realProgramParameteri = nullptr;
void countingProgramParameteri(GLuint program, GLenum name, GLint value) {
    // Other program parameters pass through uncounted, so the number stands for programs prepared
    // for having their binary fetched.
    if (name == GL_PROGRAM_BINARY_RETRIEVABLE_HINT) ++gHints;
    realProgramParameteri(program, name, value);
}

std::string fileBytes(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, the same as an empty file, so callers
    // check for existence separately where it matters.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void putFile(const fs::path& p, const std::string& bytes) {
    // Replaces the contents under the same name. The folder must exist already, as a stream does
    // not create one.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every regular file below `root`, relative to it.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> out;
    // The directory iterator throws on a missing folder, whereas here a cache that was never
    // created simply has no files.
    if (!fs::exists(root)) return out;
    // Linked directories are not entered, so files behind a planted folder link are not listed. A
    // link to a regular file, however, is listed, because is_regular_file follows it.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    // Directory order is unspecified; sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// An empty string passes, so callers also check the length.
bool isLowerHex(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The fixture's flat program, the same sources each time.
class LiveGlProgram : public LiveGl {
protected:
    // Builds the flat program, draws a full-view triangle red and returns the pixel read.
    uint32_t drawRed(unsigned program) {
        unsigned t = 0, fb = 0;
        // The target and layout are made through the fixture's current device, so after a test
        // swaps devices this draws with the new one.
        makeTarget(4, 4, &t, &fb);
        const unsigned layout = triangleLayout({-1, -1, 3, -1, -1, 3});
        device->bindFramebuffer(fb);
        device->viewport(0, 0, 4, 4);
        device->clear(true, false, 0, 0, 0, 1, 1);
        device->useProgram(program);
        device->uniform4f(device->uniformLocation(program, "color"), 1, 0, 0, 1);
        device->bindVertexLayout(layout);
        device->drawArrays(0, 0, 3);
        // Reads 0xRRGGBBAA, so a working program gives FF0000FF, while one that draws nothing
        // leaves the clear's 000000FF.
        return read(fb, 4, 4).at(1, 2);
    }
    // Counts shader compiles from here on (after the device loaded its table).
    void countCompiles() {
        // Must not run while the counter is still in place: the counter would be saved as the real
        // function and call itself without end. Between two calls, tests put the real pointer back
        // or make a device, which loads the table again.
        realCompileShader = gl::CompileShader;
        gl::CompileShader = &countingCompileShader;
        gCompiles = 0;
    }
    void TearDown() override {
        // Null when the test never counted, in which case there is nothing to put back. Clearing
        // the pointer afterwards keeps one test's function from being restored by the next.
        if (realCompileShader) gl::CompileShader = realCompileShader;
        realCompileShader = nullptr;
        LiveGl::TearDown();
    }
    // The one cache file below `root`, or an empty path.
    static fs::path onlyCacheFile(const fs::path& root) {
        const auto files = filesBelow(root);
        // No file and several files both give the empty path, so one check on the result shows
        // that something was written and that nothing else was.
        return files.size() == 1 ? root / files[0] : fs::path();
    }
    test::TempDir tmp;
};

} // namespace

TEST(GlProgramKey, HashedBytesAndKeys) {
    EXPECT_EQ(gpu::fnv1a64("a", 1, 0xcbf29ce484222325ull), 0xaf63dc4c8601ec8cull) << "the standard test vector";

    // The length is given because the text holds zero bytes, at which a plain literal would end.
    // Each source is followed by one.
    const std::string ab("a\0b\0", 4);
    EXPECT_EQ(gpu::programKeyText("a", "b", {}), ab);
    // The key joins two 64-bit hashes of the same text, 32 digits in all. The second starting
    // value is the first with its 32-bit halves exchanged.
    EXPECT_EQ(gpu::programCacheKey("a", "b", {}),
              hex(referenceFnv(ab, 0xcbf29ce484222325ull)) + hex(referenceFnv(ab, 0x84222325cbf29ce4ull)));

    EXPECT_EQ(gpu::programKeyText("v", "f", {{0, "pos"}, {12, "uv"}}), std::string("v\0f\0", 4) + "0=pos;12=uv;");
    struct Case {
        const char* name;
        gpu::AttributeBindings bindings;
    };
    // The last two cases hold the same pairs in a different order and must still differ: the
    // bindings enter the key as listed, without sorting.
    const Case cases[] = {{"none", {}}, {"pos at 0", {{0, "pos"}}}, {"pos at 1", {{1, "pos"}}},
                          {"two", {{0, "pos"}, {1, "uv"}}}, {"two swapped", {{1, "uv"}, {0, "pos"}}}};
    std::vector<std::string> keys;
    for (const Case& c : cases) {
        const std::string key = gpu::programCacheKey("v", "f", c.bindings);
        EXPECT_EQ(key.size(), 32u) << c.name;
        EXPECT_TRUE(isLowerHex(key)) << c.name;
        EXPECT_EQ(gpu::programCacheKey("v", "f", c.bindings), key) << c.name << ": stable";
        // Comparing each new key with the earlier ones covers every pair of cases.
        for (const std::string& other : keys) EXPECT_NE(key, other) << c.name;
        keys.push_back(key);
    }
    // The hashed texts are "ab", zero, zero and "a", zero, "b", zero. Without the separators both
    // would be "ab".
    EXPECT_NE(gpu::programCacheKey("ab", "", {}), gpu::programCacheKey("a", "b", {})) << "sources are kept apart";

    // A driver string that is null counts as "?", and each string ends in a newline, so
    // neighbouring strings cannot run together.
    EXPECT_EQ(gpu::glDriverHash("V", nullptr, "3.3"), hex(referenceFnv("V\n?\n3.3\n", 0xcbf29ce484222325ull)));
}

TEST_F(LiveGlProgram, CacheFileLayout) {
    // The query below writes one integer per format, so the single GLint is enough only while the
    // count is one.
    EXPECT_EQ(integer(GL_NUM_PROGRAM_BINARY_FORMATS), 1) << "llvmpipe offers one binary format";
    GLint format = 0;
    gl::GetIntegerv(GL_PROGRAM_BINARY_FORMATS, &format);

    device->setProgramCache(tmp.path());
    const fs::path folder = device->programCacheFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.parent_path(), tmp.path());
    const std::string driver = folder.filename().string();
    // A 64-bit hash in hex. Binaries are valid only for the driver that made them, so the folder
    // is named after the driver.
    EXPECT_EQ(driver.size(), 16u);
    EXPECT_TRUE(isLowerHex(driver)) << driver;

    countCompiles();
    const unsigned program = flatProgram();
    EXPECT_EQ(gCompiles, 2);
    EXPECT_EQ(drawRed(program), 0xFF0000FFu);
    // The key hashes the source text itself, so these strings and the binding must match those of
    // flatProgram byte for byte.
    const std::string key = gpu::programCacheKey(
        "#version 330 core\nin vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n",
        "#version 330 core\nuniform vec4 color;\nout vec4 frag;\nvoid main() { frag = color; }\n", {{0, "pos"}});
    EXPECT_EQ(filesBelow(tmp.path()), std::vector<std::string>{driver + "/" + key + ".bin"}) << "no temporary file stays";
    const std::string bytes = fileBytes(folder / (key + ".bin"));
    ASSERT_GT(bytes.size(), 4u);
    uint32_t stored = 0;
    // The file begins with the binary's format in the machine's own byte order, and
    // glProgramBinary needs that format back along with the data. memcpy avoids a misaligned read.
    std::memcpy(&stored, bytes.data(), 4);
    EXPECT_EQ(stored, static_cast<uint32_t>(format));

    // Another device in this process links from the file.
    auto second = makeDevice(*window);
    // Comes after makeDevice, because loading the new device's function table replaces the
    // counter.
    countCompiles();
    second->setProgramCache(tmp.path());
    // The fixture's helpers work on the device member, so the new device has to take that place.
    std::swap(device, second);
    EXPECT_EQ(drawRed(flatProgram()), 0xFF0000FFu);
    EXPECT_EQ(gCompiles, 0);
}

// One run of a program that uses the cache folder named by VESK_TEST_GL_CACHE.
TEST_F(LiveGlProgram, DISABLED_CacheRun) {
    // Does nothing unless a parent test started it, even when disabled tests are run as well.
    if (!test::isChildProcess()) return;
    const char* folder = std::getenv("VESK_TEST_GL_CACHE");
    ASSERT_TRUE(folder);
    device->setProgramCache(folder);
    countCompiles();
    const unsigned program = flatProgram();
    // Taken before drawing, so the number covers building the program only.
    const int compiles = gCompiles;
    // The parent searches the output for this text. The leading newline sets it apart from what
    // the test framework has printed on the same line.
    std::printf("\ncompiled %d pixel %08X\n", compiles, drawRed(program));
}

TEST_F(LiveGlProgram, SecondProcessLinksWithoutCompiling) {
    // Both children get the same options and so the same cache folder; only the file left by the
    // first can spare the second its compiles.
    test::ChildOptions o;
    o.env["VESK_TEST_GL_CACHE"] = tmp.path().string();
    const test::ChildResult first = test::runTestInChild("LiveGlProgram.DISABLED_CacheRun", o);
    EXPECT_EQ(first.exitCode, 0) << first.err << first.out;
    EXPECT_NE(first.out.find("compiled 2 pixel FF0000FF"), std::string::npos) << first.out;
    const fs::path file = onlyCacheFile(tmp.path());
    ASSERT_FALSE(file.empty());
    const std::string written = fileBytes(file);

    const test::ChildResult second = test::runTestInChild("LiveGlProgram.DISABLED_CacheRun", o);
    EXPECT_EQ(second.exitCode, 0) << second.err << second.out;
    EXPECT_NE(second.out.find("compiled 0 pixel FF0000FF"), std::string::npos) << second.out;
    EXPECT_EQ(fileBytes(file), written) << "a program linked from its file is not written again";
}

TEST_F(LiveGlProgram, DamagedFilesAreCompiledAndWrittenAnew) {
    device->setProgramCache(tmp.path());
    // The first build provides the good file that the damaged ones are derived from.
    flatProgram();
    const fs::path file = onlyCacheFile(tmp.path());
    ASSERT_FALSE(file.empty());
    const std::string good = fileBytes(file);
    // The corruption covers 32 bytes from the middle on, which stays inside the string only if
    // there are at least 64.
    ASSERT_GT(good.size(), 64u);

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string corrupted = good;
    // Inverting the bits changes each of the 32 bytes for certain, whatever it held.
    for (size_t i = good.size() / 2; i < good.size() / 2 + 32; ++i) corrupted[i] = static_cast<char>(~corrupted[i]);
    std::string foreign = good;
    // The first byte belongs to the stored format, so the file now names another format while its
    // data are intact.
    foreign[0] = static_cast<char>(foreign[0] ^ 0x5A);
    const Case cases[] = {{"empty", ""},
                          {"four bytes", good.substr(0, 4)},
                          {"corrupted", corrupted},
                          {"foreign format", foreign},
                          {"truncated", good.substr(0, good.size() / 2)},
                          {"larger than any program binary", good}};
    for (const Case& c : cases) {
        putFile(file, c.bytes);
        // The large file is sparse: the good bytes, then a hole up to 65 MiB.
        if (c.bytes == good) fs::resize_file(file, (65u << 20));
        countCompiles();
        const unsigned program = flatProgram();
        // Two compiles show that the file was rejected. They also show that the device does not
        // hand out a program kept in memory, as the same sources were built before.
        EXPECT_EQ(gCompiles, 2) << c.name;
        EXPECT_EQ(drawRed(program), 0xFF0000FFu) << c.name;
        // Put back so that the next countCompiles saves the real function and not the counter.
        gl::CompileShader = realCompileShader;
        const std::string rewritten = fileBytes(file);
        // The new file is held to the size and format of the good one, not to identical bytes.
        EXPECT_EQ(rewritten.size(), good.size()) << c.name;
        EXPECT_EQ(rewritten.substr(0, 4), good.substr(0, 4)) << c.name;
        EXPECT_EQ(filesBelow(tmp.path()).size(), 1u) << c.name;

        countCompiles();
        flatProgram();
        EXPECT_EQ(gCompiles, 0) << c.name << ": the new file is used";
        gl::CompileShader = realCompileShader;
    }
}

// Attribute locations are fixed when a program is linked, so a binary made with a at 0 and b at 1
// would be wrong for the swapped bindings. The same sources therefore need two files.
TEST_F(LiveGlProgram, BindingsMakeTheirOwnFiles) {
    device->setProgramCache(tmp.path());
    const char* vs = "#version 330 core\nin vec2 a;\nin vec2 b;\nvoid main() { gl_Position = vec4(a + b, 0.0, 1.0); }\n";
    const char* fs = "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
    EXPECT_NE(device->buildProgram(vs, fs, {{0, "a"}, {1, "b"}}, nullptr), 0u);
    EXPECT_NE(device->buildProgram(vs, fs, {{1, "a"}, {0, "b"}}, nullptr), 0u);
    EXPECT_EQ(filesBelow(tmp.path()).size(), 2u);
}

// Links planted at the cache file's name and at the name its writer once used for the temporary
// file lead nowhere: the files they point to stay as they were, and the cache gets a file of its
// own. A FIFO at the cache file's name is passed over, not waited on.
TEST_F(LiveGlProgram, PlantedLinksAndFifosAreNeverFollowed) {
    // The name has to be known before anything is built, so that links can be planted under it.
    const std::string key = gpu::programCacheKey(
        "#version 330 core\nin vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n",
        "#version 330 core\nuniform vec4 color;\nout vec4 frag;\nvoid main() { frag = color; }\n", {{0, "pos"}});
    test::TempDir outside;
    const fs::path victim = outside.write("victim", "outside file");
    const fs::path victimTmp = outside.write("victim-tmp", "another outside file");
    device->setProgramCache(tmp.path());
    const fs::path folder = device->programCacheFolder();
    ASSERT_FALSE(folder.empty());
    // The links need an existing folder. The call does no harm if it is there already.
    fs::create_directories(folder);

    fs::create_symlink(victim, folder / (key + ".bin"));
    fs::create_symlink(victimTmp, folder / (key + ".bin.tmp"));
    countCompiles();
    EXPECT_EQ(drawRed(flatProgram()), 0xFF0000FFu);
    EXPECT_EQ(gCompiles, 2) << "built from source: the link is not read";
    EXPECT_EQ(fileBytes(victim), "outside file");
    EXPECT_EQ(fileBytes(victimTmp), "another outside file");
    // symlink_status looks at the entry itself. A plain is_regular_file on the path would follow
    // the link and be true even if it were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / (key + ".bin")))) << "the link was replaced";

    // A FIFO: read as absent (a blocking open would hang here), then replaced by the new file.
    fs::remove(folder / (key + ".bin"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here.
    ASSERT_EQ(::mkfifo((folder / (key + ".bin")).c_str(), 0600), 0);
    auto second = makeDevice(*window);
    countCompiles();
    second->setProgramCache(tmp.path());
    std::swap(device, second);
    EXPECT_EQ(drawRed(flatProgram()), 0xFF0000FFu);
    EXPECT_EQ(gCompiles, 2);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / (key + ".bin"))));
    EXPECT_EQ(fileBytes(victimTmp), "another outside file");
}

// A link planted at the driver's folder keeps the cache off: programs build from source and no
// file is read or written behind it. A link planted after the cache was turned on refuses the
// write the same way.
TEST_F(LiveGlProgram, ALinkedDriverFolderLeadsNoFileOut) {
    // Turned on only to learn the name of the driver's folder, then off again so that the link can
    // take its place.
    device->setProgramCache(tmp.path());
    const fs::path folder = device->programCacheFolder();
    ASSERT_FALSE(folder.empty());
    device->setProgramCache({});
    test::OutsideFolder outside;
    outside.plantLinkAt(folder);
    device->setProgramCache(tmp.path());
    // The link is noticed when the cache is turned on, and the empty folder is how the device
    // reports that it stays off.
    EXPECT_TRUE(device->programCacheFolder().empty());
    countCompiles();
    EXPECT_EQ(drawRed(flatProgram()), 0xFF0000FFu);
    EXPECT_EQ(gCompiles, 2);
    EXPECT_EQ(outside.files(), std::vector<std::string>{});

    // Removes the link itself, not the folder it points to.
    fs::remove(folder);
    auto second = makeDevice(*window);
    second->setProgramCache(tmp.path());
    std::swap(device, second);
    // The folder was accepted here and is exchanged for a link afterwards. The check made when
    // turning the cache on is therefore not enough; the write has to check again.
    ASSERT_EQ(device->programCacheFolder(), folder.string());
    outside.plantLinkAt(folder);
    EXPECT_EQ(drawRed(flatProgram()), 0xFF0000FFu);
    EXPECT_EQ(outside.files(), std::vector<std::string>{});
    // The walk does not enter the link, so this shows that nothing was left beside it, such as a
    // temporary file.
    EXPECT_EQ(filesBelow(tmp.path()), std::vector<std::string>{});
}

TEST_F(LiveGlProgram, CacheOffReadsWritesAndHintsNothing) {
    test::ProcFilterWindow filtered(*window);
    // Taken from the unfiltered window; the filtered one hands out the counter from the next line
    // on.
    realProgramParameteri = reinterpret_cast<PFNGLPROGRAMPARAMETERIPROC>(window->glProcAddress("glProgramParameteri"));
    filtered.procs["glProgramParameteri"] = reinterpret_cast<void*>(&countingProgramParameteri);
    // A device gets its entry points from its window, so a new one is needed for the counter to
    // take effect.
    device = makeDevice(filtered);
    gHints = 0;

    // Never turned on.
    countCompiles();
    flatProgram();
    EXPECT_EQ(gCompiles, 2);
    EXPECT_EQ(gHints, 0);
    EXPECT_TRUE(filesBelow(tmp.path()).empty());

    // On: hinted and written.
    device->setProgramCache(tmp.path());
    flatProgram();
    EXPECT_EQ(gHints, 1);
    const fs::path file = onlyCacheFile(tmp.path());
    ASSERT_FALSE(file.empty());
    const auto stamp = fs::last_write_time(file);

    // Off again: the file is neither read nor written, and no hint is set.
    device->setProgramCache({});
    EXPECT_TRUE(device->programCacheFolder().empty());
    // The counter is still in place, so it is only set back to zero. Calling countCompiles again
    // would make it call itself.
    gCompiles = 0;
    flatProgram();
    EXPECT_EQ(gCompiles, 2) << "compiled, not linked from the file";
    EXPECT_EQ(gHints, 1);
    // The two compiles show that the file was not read, the unchanged time that it was not
    // written.
    EXPECT_EQ(fs::last_write_time(file), stamp);
    EXPECT_EQ(filesBelow(tmp.path()).size(), 1u);

    // Queued while on, finished after the cache was turned off: written nowhere, neither in
    // the working folder nor at the file system's root.
    device->setProgramCache(tmp.path());
    const std::string vs = "#version 330 core\nvoid main() { gl_Position = vec4(0.5); }\n";
    // This local does not hide the namespace in the fs::exists calls below, because a name before
    // :: is looked up only among namespaces and types.
    const std::string fs = "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(0.5); }\n";
    const unsigned pending = device->queueProgram(vs, fs, {});
    // The program is still pending here and must be finished all the same, just without a file.
    device->setProgramCache({});
    EXPECT_NE(device->finishProgram(pending, nullptr), 0u);
    EXPECT_EQ(filesBelow(tmp.path()).size(), 1u);
    const std::string key = gpu::programCacheKey(vs, fs, {});
    // With an empty folder name, a path put together from folder and key would end up in the
    // working folder, or at the root if a slash was added.
    for (const std::string& place : {std::string(), std::string("/")}) {
        EXPECT_FALSE(fs::exists(place + key + ".bin")) << place;
        EXPECT_FALSE(fs::exists(place + key + ".bin.tmp")) << place;
    }
}

TEST_F(LiveGlProgram, CacheStaysOffWithoutItsNeeds) {
    struct Case {
        const char* name;
        const char* hidden; // entry point the driver lacks, or null
        fs::path folder;
    };
    // No folder can be created below a regular file, which gives a path that fails whatever the
    // user's rights.
    const fs::path plainFile = tmp.write("plain", "x");
    const Case cases[] = {{"no glProgramBinary", "glProgramBinary", tmp.path() / "a"},
                          {"no glGetProgramBinary", "glGetProgramBinary", tmp.path() / "b"},
                          {"no glProgramParameteri", "glProgramParameteri", tmp.path() / "c"},
                          {"folder below a file", nullptr, plainFile / "cache"}};
    for (const Case& c : cases) {
        test::ProcFilterWindow filtered(*window);
        // A null entry makes the window report the function as missing. One missing function of
        // the three is enough to keep the cache off.
        if (c.hidden) filtered.procs[c.hidden] = nullptr;
        auto d = makeDevice(filtered);
        d->setProgramCache(c.folder);
        EXPECT_TRUE(d->programCacheFolder().empty()) << c.name;
        EXPECT_FALSE(fs::exists(c.folder)) << c.name;
    }
    // Turning it off clears a folder set before.
    device->setProgramCache(tmp.path() / "d");
    EXPECT_FALSE(device->programCacheFolder().empty());
    // A folder that cannot be used also ends the use of the earlier one; the device does not go on
    // with it.
    device->setProgramCache(plainFile / "cache");
    EXPECT_TRUE(device->programCacheFolder().empty());
}

TEST_F(LiveGlProgram, FailuresGiveZeroAndTheirOwnLog) {
    device->setProgramCache(tmp.path());
    const std::string goodVs = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); gl_Position = vec4(0.0); }\n";
    const std::string goodFs = "#version 330 core\nin vec4 c;\nout vec4 o;\nvoid main() { o = c; }\n";
    struct Case {
        const char* name;
        std::string vs, fs;
        const char* inLog;
    };
    // The sources fail at different stages. In the second case both shaders are broken and only
    // the vertex shader's log may appear. In the third both compile, but a vec4 output meets a
    // vec3 input of the same name, which only the linker sees.
    const Case cases[] = {
        {"fragment fails, vertex compiles", goodVs, "#version 330 core\nout vec4 o;\nvoid main() { o = fragOops; }\n", "fragOops"},
        {"vertex fails first", "#version 330 core\nvoid main() { gl_Position = vertOops; }\n",
         "#version 330 core\nout vec4 o;\nvoid main() { o = fragOops; }\n", "vertOops"},
        {"link fails", goodVs, "#version 330 core\nin vec3 c;\nout vec4 o;\nvoid main() { o = vec4(c, 1.0); }\n", "c"},
    };
    for (const Case& c : cases) {
        std::string log;
        EXPECT_EQ(device->buildProgram(c.vs, c.fs, {}, &log), 0u) << c.name;
        EXPECT_NE(log.find(c.inLog), std::string::npos) << c.name << ": " << log;
        if (std::string(c.inLog) == "vertOops") {
            EXPECT_EQ(log.find("fragOops"), std::string::npos) << log;
        }
        // The log is optional, so a failure must also be handled when there is nowhere to write
        // it.
        EXPECT_EQ(device->buildProgram(c.vs, c.fs, {}, nullptr), 0u) << c.name << ": no log wanted";
    }
    EXPECT_TRUE(filesBelow(tmp.path()).empty()) << "failed programs are not cached";
    // Comes after the check for an empty folder, since this build succeeds and may write a file.
    // It shows that the failures leave the device able to build.
    EXPECT_NE(device->buildProgram(goodVs, goodFs, {}, nullptr), 0u);
}

TEST_F(LiveGlProgram, QueuedProgramsFinishInAnyOrder) {
    std::vector<unsigned> pending;
    for (int i = 0; i < 3; ++i) {
        // The number makes the three sources differ, for example vec4(2.0) for the last.
        const std::string fs = "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(" + std::to_string(i) + ".0); }\n";
        pending.push_back(device->queueProgram("#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n", fs, {}));
    }
    std::vector<unsigned> done;
    // Finished in reverse, so a device that assumed the order of queueing would mix the programs
    // up.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        std::string log;
        done.push_back(device->finishProgram(*it, &log));
        EXPECT_NE(done.back(), 0u) << log;
    }
    std::sort(done.begin(), done.end());
    // unique only finds equal neighbours, hence the sort before it. It returns the end when the
    // three programs are distinct.
    EXPECT_EQ(std::unique(done.begin(), done.end()), done.end());
    // Finishing uses up the pending number, so a second call finds nothing and gives 0, just as
    // for a number that was never handed out.
    EXPECT_EQ(device->finishProgram(pending[0], nullptr), 0u) << "finished already";
    EXPECT_EQ(device->finishProgram(123456, nullptr), 0u) << "never queued";
}
