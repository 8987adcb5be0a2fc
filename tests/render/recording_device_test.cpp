// The recording device of the tests: its reading of declared uniforms, its bookkeeping of
// state per draw, and the failures and completions that tests steer.
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace gpu = vesk::render::gpu;
using vesk::test::RecordingDevice;

namespace {

std::vector<std::string> names(const std::vector<RecordingDevice::Uniform>& uniforms) {
    std::vector<std::string> out;
    for (const auto& u : uniforms) out.push_back(u.name);
    return out;
}

TEST(RecordingDevice, UniformsAsTheTextsDeclareThem) {
    // Holds the declarations that are hard to read from text: an array of structs, two uniforms
    // inside comments, two names in one statement, and a local whose name merely starts with
    // "uniform".
    const std::string vertex =
        "#version 330 core\n"
        "struct L { vec4 position; float cut; };\n"
        "uniform L lights[2];\n"
        "uniform mat4 m; // uniform float notThis;\n"
        "/* uniform float norThis; */\n"
        "uniform float a = 1.0, b[3];\n"
        "void main() { float uniformish = 0.0; }\n";
    const std::string fragment =
        "#version 330 core\nstruct F { vec4 color; float start; };\nuniform F fog;\nuniform mat4 m;\n"
        "uniform sampler2D tex;\n";
    // The order is part of the check: vertex text first, arrays by element and structs by member
    // within each element. The uniform m is declared in both texts but listed once, which makes 12
    // names.
    EXPECT_EQ(names(vesk::test::declaredUniforms(vertex, fragment)),
              (std::vector<std::string>{"lights[0].position", "lights[0].cut", "lights[1].position", "lights[1].cut",
                                        "m", "a", "b[0]", "b[1]", "b[2]", "fog.color", "fog.start", "tex"}));
}

TEST(RecordingDevice, UniformValuesFollowTheCurrentProgram) {
    RecordingDevice d;
    const unsigned p = d.buildProgram("uniform vec4 v[3];\nuniform int n;\n", "", {}, nullptr);
    ASSERT_NE(p, 0u);
    // The uniform setters take no program, so their values go to the one made current here.
    d.useProgram(p);
    EXPECT_EQ(d.uniformLocation(p, "v"), d.uniformLocation(p, "v[0]"));
    EXPECT_EQ(d.uniformLocation(p, "missing"), -1);
    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two vec4 values starting at v[1] run on into the next element: v[1] gets 1 to 4 and v[2]
    // gets 5 to 8, while v[0] stays unset and reads as null.
    d.uniform4fv(d.uniformLocation(p, "v[1]"), 2, values);
    d.uniform1i(d.uniformLocation(p, "n"), 7);
    // Location -1 is what a missing uniform gives; writing to it must change nothing, so n is
    // still 7 below.
    d.uniform1i(-1, 9);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(d.uniform("v[2]"), nullptr);
    EXPECT_EQ(*d.uniform("v[2]"), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(d.uniform("v[0]"), nullptr);
    EXPECT_EQ(*d.uniform("n"), std::vector<float>{7});
}

TEST(RecordingDevice, DrawsKeepTheirStateAndVertices) {
    RecordingDevice d;
    const unsigned buffer = d.createBuffer();
    const float verts[6] = {1, 2, 3, 4, 5, 6};
    d.bufferData(buffer, sizeof verts, verts, false);
    gpu::VertexAttribute a;
    // Two floats per vertex at a stride of 8 bytes split the six values into (1, 2), (3, 4) and
    // (5, 6).
    a.components = 2;
    a.buffer = buffer;
    a.stride = 8;
    const unsigned layout = d.createVertexLayout(&a, 1, 0);
    d.bindVertexLayout(layout);
    d.setBlend(true);
    d.blendFunc(1, 9);
    d.bindTexture(3, 42, true);
    // Starts at vertex 1 and takes two, so the draw must keep (3, 4) and (5, 6): 16 bytes, the
    // first float being 3.
    d.drawArrays(0, 1, 2);
    ASSERT_EQ(d.draws.size(), 1u);
    const auto& draw = d.draws[0];
    EXPECT_EQ(draw.layout, layout);
    EXPECT_TRUE(draw.blend);
    EXPECT_EQ(draw.blendDst, 1);
    ASSERT_EQ(draw.textures.size(), 1u);
    EXPECT_EQ(draw.textures[0].unit, 3);
    EXPECT_TRUE(draw.textures[0].cube);
    // Has to stop the test on a mismatch, since the memcpy below reads 16 bytes from this vector.
    ASSERT_EQ(draw.vertices.size(), 16u);
    float second[4];
    std::memcpy(second, draw.vertices.data(), 16);
    EXPECT_EQ(second[0], 3);
    EXPECT_EQ(d.count("drawArrays"), 1);
}

TEST(RecordingDevice, InjectedFailures) {
    RecordingDevice d;
    d.failFramebufferWidth = 64;
    d.failFramebufferHeight = 32;
    const unsigned bad = d.createRenderbuffer(gpu::Format::Rgba8, 64, 32, 0);
    // One row taller than the failing size: the width matches, yet the framebuffer must be made,
    // so both sides have to agree for the failure.
    const unsigned good = d.createRenderbuffer(gpu::Format::Rgba8, 64, 33, 0);
    EXPECT_EQ(d.createFramebuffer(bad, 0), 0u);
    EXPECT_NE(d.createFramebuffer(good, 0), 0u);
    // The limit is inclusive: 8 samples are refused and 4 are accepted.
    d.caps.maxSamples = 4;
    EXPECT_EQ(d.createFramebuffer(d.createRenderbuffer(gpu::Format::Rgba8, 8, 8, 8), 0), 0u);
    EXPECT_NE(d.createFramebuffer(d.createRenderbuffer(gpu::Format::Rgba8, 8, 8, 4), 0), 0u);

    // The failing text is given first as one shader text and then as the other, so either of them
    // has to trigger the failure.
    d.failBuildText = "broken";
    d.failBuildLog = "log text";
    std::string log;
    EXPECT_EQ(d.buildProgram("broken", "", {}, &log), 0u);
    EXPECT_EQ(log, "log text");
    const unsigned ticket = d.queueProgram("", "broken", {});
    // Without this the text left by buildProgram would satisfy the last check even if
    // finishProgram wrote nothing.
    log.clear();
    EXPECT_EQ(d.finishProgram(ticket, &log), 0u);
    EXPECT_EQ(log, "log text");
}

TEST(RecordingDevice, TextureReadsCompleteOnDemand) {
    RecordingDevice d;
    const unsigned t = d.createTexture(false, 1);
    d.textures[t].red = {0.25f, 0.5f};
    // The 9 is a marker: it must survive the two failed calls, which shows that an unfinished read
    // leaves the output untouched.
    std::vector<float> out{9};
    EXPECT_FALSE(d.finishTextureRead(t, &out));
    d.beginTextureRead(t, 2, 1);
    // A read that has begun still isn't ready until completeReads is called, so a test decides
    // when the result arrives.
    EXPECT_FALSE(d.finishTextureRead(t, &out));
    EXPECT_EQ(out, std::vector<float>{9});
    d.completeReads();
    EXPECT_TRUE(d.finishTextureRead(t, &out));
    EXPECT_EQ(out, (std::vector<float>{0.25f, 0.5f}));
    // Finishing a read uses it up; another result needs a new beginTextureRead.
    EXPECT_FALSE(d.finishTextureRead(t, &out));
}

TEST(RecordingDevice, ReadPixelsGivesTheClearColourOrTheScript) {
    RecordingDevice d;
    // The colour 1, 0, 0, 1 becomes the bytes 255, 0, 0, 255, repeated for both pixels of the 2x1
    // read.
    d.clear(true, false, 1, 0, 0, 1, 1);
    std::vector<uint8_t> px(8);
    d.readPixels(0, 0, 0, 2, 1, px.data());
    EXPECT_EQ(px, (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255}));
    // Once set, the script takes the place of the clear colour. It fills 2 * 1 * 4 = 8 bytes with
    // their own index, so the last one is 7.
    d.pixels = [](unsigned, int, int, int w, int h, uint8_t* out) {
        for (int i = 0; i < w * h * 4; ++i) out[i] = static_cast<uint8_t>(i);
    };
    d.readPixels(0, 0, 0, 2, 1, px.data());
    EXPECT_EQ(px[7], 7);
}

} // namespace
