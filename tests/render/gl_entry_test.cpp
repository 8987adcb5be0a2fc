// The OpenGL device's entry point table, its creation and its device-wide queries, on the
// test X server's llvmpipe.
#include "tests/render/live_gl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vesk;
namespace gpu = vesk::render::gpu;
using test::GlSwap;
using test::LiveGl;

namespace {

// The required names in their load order.
const std::vector<std::string> kLoadOrder = {
    "glClear", "glFinish", "glClearColor", "glViewport", "glScissor", "glEnable", "glDisable", "glBlendFunc",
    "glPolygonOffset", "glDrawBuffer", "glReadBuffer", "glColorMask", "glColorMaski", "glDrawBuffers",
    "glClearBufferfv", "glGetTexImage", "glBlitFramebuffer", "glRenderbufferStorageMultisample", "glGetString",
    "glGetError", "glPixelStorei", "glReadPixels", "glGenTextures", "glDeleteTextures", "glBindTexture",
    "glTexParameteri", "glTexParameterf", "glTexParameterfv", "glTexImage2D", "glTexSubImage2D",
    "glCompressedTexImage2D", "glActiveTexture", "glDrawArrays", "glGenBuffers", "glDeleteBuffers",
    "glBindBuffer", "glBufferData", "glBufferSubData", "glGenVertexArrays", "glBindVertexArray",
    "glEnableVertexAttribArray", "glVertexAttribPointer", "glCreateShader", "glShaderSource",
    "glCompileShader", "glGetShaderiv", "glGetShaderInfoLog", "glDeleteShader", "glCreateProgram",
    "glAttachShader", "glBindAttribLocation", "glLinkProgram", "glGetProgramiv", "glGetProgramInfoLog",
    "glDeleteProgram", "glGetStringi", "glUseProgram", "glGetUniformLocation", "glUniform1i", "glUniform1f",
    "glUniform3f", "glUniform4f", "glUniformMatrix4fv", "glUniformMatrix3fv", "glUniform3fv", "glUniform4fv",
    "glDrawElements", "glDepthMask", "glDepthFunc", "glCullFace", "glClearDepth", "glGetIntegerv",
    "glGenerateMipmap", "glGenFramebuffers", "glDeleteFramebuffers", "glBindFramebuffer",
    "glFramebufferTexture2D", "glGenRenderbuffers", "glDeleteRenderbuffers", "glBindRenderbuffer",
    "glRenderbufferStorage", "glFramebufferRenderbuffer", "glCheckFramebufferStatus", "glDeleteVertexArrays",
    "glGenQueries", "glQueryCounter", "glGetQueryObjectui64v", "glGetBufferSubData", "glFenceSync",
    "glClientWaitSync", "glDeleteSync"};

// A lookup through a window that records every name asked for and knows all but `hidden`.
struct RecordingLookup {
    platform::Window* window = nullptr;
    std::string hidden;
    std::vector<std::string> asked;

    // Static because gl::load takes a plain function pointer. The object itself travels as the
    // context pointer, and must therefore outlive the load.
    static void* find(const char* name, void* context) {
        auto* self = static_cast<RecordingLookup*>(context);
        // Noted before the answer is chosen, so the hidden name is itself the last entry when
        // loading stops there.
        self->asked.emplace_back(name);
        return self->hidden == name ? nullptr : self->window->glProcAddress(name);
    }
};

// A core profile no longer offers the extensions as one string, so they are fetched by index. This
// needs a current context and a loaded function table.
bool hasExtension(const char* wanted) {
    GLint count = 0;
    gl::GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* name = gl::GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (name && std::strcmp(reinterpret_cast<const char*>(name), wanted) == 0) return true;
    }
    return false;
}

// Where the stubs below send the queries they don't answer. A test must store the real function
// here before swapping a stub in; stored afterwards, it would be the stub itself, calling itself
// without end.
decltype(gl::GetIntegerv) realGetIntegerv = nullptr;
void eightUnits(GLenum name, GLint* out) {
    if (name == GL_MAX_TEXTURE_IMAGE_UNITS) *out = 8;
    else realGetIntegerv(name, out);
}
void noAnisotropy(GLenum name, GLint* out) {
    if (name != GL_MAX_TEXTURE_MAX_ANISOTROPY) realGetIntegerv(name, out); // unsupported: untouched
}

} // namespace

TEST_F(LiveGl, LoadAsksForEveryNameInOrder) {
    // Checked first so that a function added to the table without its name in this list stops the
    // test here, before the long comparison.
    ASSERT_EQ(kLoadOrder.size(), static_cast<size_t>(gl::kFunctionCount));
    RecordingLookup lookup{window.get(), "", {}};
    EXPECT_EQ(gl::load(&RecordingLookup::find, &lookup), nullptr);
    // Comparing the whole list covers the order, and that no name is left out or asked twice.
    EXPECT_EQ(lookup.asked, kLoadOrder);
}

TEST_F(LiveGl, LoadStopsAtTheFirstMissingName) {
    // The first name, one from the middle and the last one, so both ends of the table are covered.
    for (const std::string& hidden : {std::string("glClear"), std::string("glGetTexImage"), std::string("glDeleteSync")}) {
        RecordingLookup lookup{window.get(), hidden, {}};
        const char* missing = gl::load(&RecordingLookup::find, &lookup);
        ASSERT_NE(missing, nullptr) << hidden;
        // The result of gl::load is the name it could not find, and null means that everything was
        // found.
        EXPECT_EQ(std::string(missing), hidden);
        EXPECT_EQ(lookup.asked.back(), hidden) << "nothing is asked after the missing name";
    }
    // The table is whole again for the rest of the process.
    RecordingLookup all{window.get(), "", {}};
    ASSERT_EQ(gl::load(&RecordingLookup::find, &all), nullptr);
}

TEST_F(LiveGl, CreationReportsTheMissingFunction) {
    test::ProcFilterWindow filtered(*window);
    // A null entry makes the filtered window deny this one function.
    filtered.procs["glGetTexImage"] = nullptr;
    std::string error;
    EXPECT_EQ(gpu::createGlDevice(filtered, &error), nullptr);
    EXPECT_EQ(error, "OpenGL function missing: glGetTexImage");
    // The error pointer is optional, so a failed creation must not write through null.
    EXPECT_EQ(gpu::createGlDevice(filtered, nullptr), nullptr) << "no error text wanted";

    auto again = makeDevice(*window); // reloads the whole table
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->backendName(), "OpenGL");
}

TEST_F(LiveGl, CapsTextOnLlvmpipe) {
    // What this driver offers, measured; the caps text below depends on it.
    GLint units = 0;
    gl::GetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    // Pinned here so that a driver with other limits fails on this line, and not only on the
    // harder to read text comparison below.
    EXPECT_EQ(units, 32);
    EXPECT_TRUE(hasExtension("GL_KHR_parallel_shader_compile"));
    EXPECT_TRUE(hasExtension("GL_ARB_parallel_shader_compile"));
    EXPECT_TRUE(device->parallelCompile());

    // The text has the version, the renderer, the unit count and the compile note, joined by " /
    // ". The exact Mesa version and the details in the renderer's brackets vary between
    // installations, so only the start, one middle piece and the end are compared.
    const std::string caps = device->capsText();
    const std::string head = "OpenGL 4.5 (Core Profile) Mesa ";
    const std::string end = ") / 32 texture units / parallel shader compile";
    EXPECT_EQ(caps.rfind(head, 0), 0u) << caps;
    EXPECT_NE(caps.find(" / llvmpipe ("), std::string::npos) << caps;
    // The substr position is unsigned: with a shorter text the subtraction would wrap round and
    // substr would throw.
    ASSERT_GE(caps.size(), end.size());
    EXPECT_EQ(caps.substr(caps.size() - end.size()), end) << caps;

    // The real function is saved before the swap because eightUnits forwards the other queries to
    // it.
    realGetIntegerv = gl::GetIntegerv;
    GlSwap swap(gl::GetIntegerv, &eightUnits);
    // The same device now reports 8, so the unit count is queried anew for each text and not kept
    // from the first one.
    const std::string few = device->capsText();
    const std::string tail = " / 8 texture units (fewer than the 16 the port needs) / parallel shader compile";
    ASSERT_GE(few.size(), tail.size());
    EXPECT_EQ(few.substr(few.size() - tail.size()), tail) << few;
}

TEST_F(LiveGl, CapsTextWithoutParallelCompile) {
    // A driver without the compiler-thread function compiles serially and says nothing of it.
    test::ProcFilterWindow filtered(*window);
    // Only the KHR name is denied, and that alone is enough to turn parallel compiling off.
    filtered.procs["glMaxShaderCompilerThreadsKHR"] = nullptr;
    auto serial = makeDevice(filtered);
    ASSERT_TRUE(serial);
    EXPECT_FALSE(serial->parallelCompile());
    const std::string caps = serial->capsText();
    // "32 texture units" is exactly 16 characters, so finding it at the very end proves that no
    // compile note follows.
    EXPECT_EQ(caps.substr(caps.size() - 16), "32 texture units") << caps;
}

TEST_F(LiveGl, MaxAnisotropy) {
    // This first query also fills the device's cache, which the check under the stub relies on.
    EXPECT_EQ(device->maxAnisotropy(), 16.0f);
    // The value is read once; a driver without the extension gives 1. (Making a device
    // reloads the table, so the stub goes in after.)
    auto other = makeDevice(*window);
    realGetIntegerv = gl::GetIntegerv;
    GlSwap swap(gl::GetIntegerv, &noAnisotropy);
    EXPECT_EQ(device->maxAnisotropy(), 16.0f) << "cached";
    // This device has not been asked before, so its first read meets the stub. The stub writes
    // nothing, so the 1 has to come from the device's own code.
    EXPECT_EQ(other->maxAnisotropy(), 1.0f);
}

TEST_F(LiveGl, VideoMemoryLeavesNoError) {
    // llvmpipe lacks the NVX counters; asking raises an invalid enum.
    GLint total = 0;
    gl::GetIntegerv(0x9048, &total);
    // Reading the error also clears it. The second read shows that the query left just one behind,
    // so the checks below start from a clean state.
    EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Without the counters the answer is 0. The device has to consume the error its own query
    // raises, or a later glGetError would blame an unrelated call.
    EXPECT_EQ(device->videoMemoryUsedMB(), 0);
    EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
    device->finish();
    EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}
