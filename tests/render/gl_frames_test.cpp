// The OpenGL device's fixed state, draws, frames with their GPU timer ring, and pop-out
// windows, on llvmpipe.
#include "tests/render/live_gl.h"
#include "tests/support/child_process.h"
#include "tests/support/png_reference.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>

using namespace vesk;
namespace gpu = vesk::render::gpu;
using test::GlSwap;
using test::LiveGl;
using test::Pixels;

namespace {

// A GL entry point is a plain function pointer and carries no state, so the counter and the saved
// real function have to be globals.
int gUnitSelects = 0;
// Must be set before countingActiveTexture is put in place, because the counter forwards through
// it and a null pointer here would crash the first texture bind.
decltype(gl::ActiveTexture) realActiveTexture = nullptr;
void countingActiveTexture(GLenum unit) {
    ++gUnitSelects;
    realActiveTexture(unit);
}

// Adds a flat-colour program and a 64 x 64 target to the live device. The target is bound and the
// viewport covers it, but read() leaves framebuffer 0 bound, so a test that draws again after
// reading has to bind fb itself.
class LiveGlDraw : public LiveGl {
protected:
    void SetUp() override {
        LiveGl::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the lines below would go on with a device that may not exist.
        if (HasFatalFailure()) return;
        program = flatProgram();
        makeTarget(64, 64, &texture, &fb);
        device->bindFramebuffer(fb);
        device->viewport(0, 0, 64, 64);
    }
    // Makes the program current before setting the colour, since uniform4f takes only a location
    // and GL writes uniforms to the program in use. The program therefore stays current for the
    // draw that follows.
    void color(float r, float g, float b, float a) {
        device->useProgram(program);
        device->uniform4f(device->uniformLocation(program, "color"), r, g, b, a);
    }
    unsigned program = 0, texture = 0, fb = 0;
};

// Gives the float that an 8-bit normalised channel stores as exactly this byte: 0x40 becomes
// 64/255, about 0.251, and is rounded back to 64 when written.
float unorm(int byte) { return static_cast<float>(byte) / 255.0f; }

} // namespace

// Timer results are read from a ring so that the CPU need not wait for the GPU: the time of frame
// 1 becomes available when frame 5 begins. Until then gpuFrameMs() reports -1.
TEST_F(LiveGl, GpuTimeArrivesFourFramesLate) {
    // A frame without beginFrame leaves the ring where it is.
    for (int i = 0; i < 6; ++i) device->endFrame();
    EXPECT_EQ(device->gpuFrameMs(), -1.0);
    for (int frame = 1; frame <= 4; ++frame) {
        device->beginFrame(64, 64);
        device->clear(true, true, 0.1f * frame, 0, 0, 1, 1);
        // Checked after beginFrame and again after endFrame, so a result that turns up too early
        // is caught at whichever call delivered it.
        EXPECT_EQ(device->gpuFrameMs(), -1.0) << "frame " << frame;
        device->endFrame();
        EXPECT_EQ(device->gpuFrameMs(), -1.0) << "frame " << frame;
    }
    device->beginFrame(64, 64); // reads frame 1's timestamps
    EXPECT_GE(device->gpuFrameMs(), 0.0);
    device->endFrame();
    // Twelve frames in total take a four-frame ring round three times, so timer queries that are
    // used again must still yield a time.
    for (int frame = 6; frame <= 12; ++frame) {
        device->beginFrame(64, 64);
        device->clear(true, false, 0, 0, 0, 1, 1);
        device->endFrame();
        EXPECT_GE(device->gpuFrameMs(), 0.0);
    }
    device->setVsync(false);
    device->setVsync(true);
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Checks the device's own blend codes by the pixel they produce. The source alpha is 0, so a
// source-alpha factor weighs 0 and a one-minus-source-alpha factor weighs 1, which makes the
// expected values plain sums or copies.
TEST_F(LiveGlDraw, BlendFactors) {
    // Destination (40 20 00 FF), source (10 30 80 00); every value is exact in 8 bits.
    struct Case {
        int src, dst;
        uint32_t expected;
    };
    // With both weights at one, 40+10, 20+30, 00+80 and FF+00 give 505080FF. Codes 6, 7, 9 and 100
    // weigh as one too. The pair 2, 3 keeps the destination, 3, 2 keeps the source, and 0, 0
    // leaves nothing.
    const Case cases[] = {
        {1, 1, 0x505080FFu},   {7, 9, 0x505080FFu},   {100, 6, 0x505080FFu}, {1, 7, 0x505080FFu},
        {0, 1, 0x402000FFu},   {2, 3, 0x402000FFu},   {3, 2, 0x10308000u},   {1, 0, 0x10308000u},
        {0, 0, 0x00000000u},
    };
    for (const Case& c : cases) {
        device->bindFramebuffer(fb); // reading binds framebuffer 0
        device->setBlend(false);
        device->clear(true, false, unorm(0x40), unorm(0x20), 0, 1, 1);
        device->setBlend(true);
        device->blendFunc(c.src, c.dst);
        color(unorm(0x10), unorm(0x30), unorm(0x80), 0);
        // The triangle (-1,-1), (3,-1), (-1,3) has its long edge on x + y = 2, which only touches
        // the corner (1,1) of the view. One triangle thus covers the whole target with no inner
        // seam.
        device->bindVertexLayout(triangleLayout({-1, -1, 3, -1, -1, 3}));
        device->drawArrays(0, 0, 3);
        // Pixels compare as 0xRRGGBBAA, red in the top byte.
        EXPECT_EQ(read(fb, 64, 64).at(31, 31), c.expected) << c.src << ", " << c.dst;
    }
    device->bindFramebuffer(fb);
    device->setBlend(false);
    // Program, colour and layout are still current from the last case, whose factors were 0, 0.
    // Were blending still on, the pixel would be 00000000 and not the source.
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(read(fb, 64, 64).at(31, 31), 0x10308000u) << "blending off";
    // With a source alpha of 0 the pixel cannot tell one-minus-source-alpha from one, so the
    // factors are read back from GL as well.
    device->blendFunc(2, 3);
    EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(integer(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
}

TEST_F(LiveGlDraw, PrimitiveKinds) {
    // A triangle whose first edge, from v0 to v1, runs along y = 0.1 (window row 35).
    const std::vector<float> tri = {-0.9f, 0.1f, 0.9f, 0.1f, 0.0f, -0.9f};
    const unsigned vb = device->createBuffer();
    device->bufferData(vb, tri.size() * sizeof(float), tri.data(), false);
    const unsigned indices = device->createBuffer();
    // The first three indices make a degenerate triangle that draws nothing.
    const uint32_t index[6] = {0, 0, 0, 0, 1, 2};
    device->bufferData(indices, sizeof index, index, false);
    // Two floats per vertex make the stride 8 bytes.
    gpu::VertexAttribute a{0, 2, 0, vb, 8, 0};
    // The index buffer belongs to the vertex layout. The layout for drawArrays is made with 0,
    // that is, without one.
    const unsigned plain = device->createVertexLayout(&a, 1, 0);
    const unsigned indexed = device->createVertexLayout(&a, 1, indices);

    struct Case {
        const char* name;
        int primitive;
        bool elements;
        bool triangle;
    };
    // Code 1 draws lines, while 0, 4 and -3 give triangles. These are the device's codes and not
    // GL's enums, in which 0 would mean points.
    const Case cases[] = {{"arrays 0", 0, false, true},     {"arrays 4", 4, false, true},
                          {"arrays -3", -3, false, true},   {"arrays 1", 1, false, false},
                          {"elements 0", 0, true, true},    {"elements 4", 4, true, true},
                          {"elements 1", 1, true, false}};
    for (const Case& c : cases) {
        device->bindFramebuffer(fb);
        device->clear(true, false, 0, 0, 1, 1, 1);
        color(1, 0, 0, 1);
        if (c.elements) {
            device->bindVertexLayout(indexed);
            // Starting at index 3 reads 0, 1, 2 for the triangle and 0, 1 for the line, which is
            // the edge on row 35. If the start were ignored, the indices 0, 0, 0 would leave the
            // target blue.
            device->drawElements(c.primitive, c.triangle ? 3 : 2, 3);
        } else {
            device->bindVertexLayout(plain);
            device->drawArrays(c.primitive, 0, c.triangle ? 3 : 2);
        }
        const Pixels p = read(fb, 64, 64);
        std::vector<int> redRows;
        int red = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (p.at(x, y) == 0xFF0000FFu) {
                    ++red;
                    // The outer loop goes up through the rows, so comparing with the last entry is
                    // enough to record a row once.
                    if (redRows.empty() || redRows.back() != y) redRows.push_back(y);
                }
        if (c.triangle) {
            EXPECT_EQ(p.at(32, 20), 0xFF0000FFu) << c.name;
            // The triangle is about 57.6 pixels wide and 32 high, some 920 pixels. The bound of
            // 400 leaves ample room for rasterisation differences at the edges.
            EXPECT_GT(red, 400) << c.name;
        } else {
            EXPECT_EQ(p.at(32, 20), 0x0000FFFFu) << c.name;
            // The line must stay on one row. It runs from about x = 3.2 to 60.8, hence more than
            // 50 red pixels and none at (32, 20).
            EXPECT_EQ(redRows, std::vector<int>{35}) << c.name << ": one line";
            EXPECT_GT(red, 50) << c.name;
        }
    }
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(LiveGlDraw, FixedState) {
    // State is queried from GL itself through separately loaded entry points, so the test sees
    // what the driver holds and not what the device remembers.
    auto getFloat = proc<PFNGLGETFLOATVPROC>("glGetFloatv");
    auto isEnabled = proc<PFNGLISENABLEDPROC>("glIsEnabled");
    ASSERT_TRUE(getFloat && isEnabled);
    auto number = [&](GLenum name) {
        // glGetFloatv writes four values for the clear colour, so the buffer needs four slots even
        // though only the first is returned. For the clear colour that is red.
        GLfloat v[4] = {};
        getFloat(name, v);
        return v[0];
    };

    struct Switch {
        void (gpu::Device::*set)(bool);
        GLenum cap;
    };
    // Each switch ends up off. The clears further down depend on this for the scissor test, which
    // limits glClear.
    for (const Switch s : {Switch{&gpu::Device::setScissorTest, GL_SCISSOR_TEST}, Switch{&gpu::Device::setBlend, GL_BLEND},
                           Switch{&gpu::Device::setDepthTest, GL_DEPTH_TEST}, Switch{&gpu::Device::setCulling, GL_CULL_FACE}}) {
        (device.get()->*s.set)(true);
        EXPECT_TRUE(isEnabled(s.cap)) << std::hex << s.cap;
        (device.get()->*s.set)(false);
        EXPECT_FALSE(isEnabled(s.cap)) << std::hex << s.cap;
    }

    device->depthFunc(true);
    EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL);
    device->depthFunc(false);
    EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LESS);
    device->depthMask(false);
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_FALSE);
    device->depthMask(true);
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_TRUE);
    // Only 1 selects the front; other numbers fall back to the back face. GL starts with GL_BACK,
    // so going through GL_FRONT first makes the step to 0 a real change.
    for (const auto& [face, mode] : std::vector<std::pair<int, GLint>>{{1, GL_FRONT}, {0, GL_BACK}, {2, GL_BACK}, {-1, GL_BACK}}) {
        device->cullFace(face);
        EXPECT_EQ(integer(GL_CULL_FACE_MODE), mode) << face;
    }
    device->polygonOffset(true, 2.0f, 3.0f);
    EXPECT_TRUE(isEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_EQ(number(GL_POLYGON_OFFSET_FACTOR), 2.0f);
    EXPECT_EQ(number(GL_POLYGON_OFFSET_UNITS), 3.0f);
    device->polygonOffset(false, 9.0f, 9.0f);
    EXPECT_FALSE(isEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_EQ(number(GL_POLYGON_OFFSET_FACTOR), 2.0f) << "off ignores the numbers";

    // The colour and the depth value are set only for what is cleared.
    device->clear(true, true, 0.25f, 0.5f, 0.75f, 1.0f, 0.5f);
    // Clearing depth alone must leave the stored colour at 0.25 although ones are passed, and the
    // colour-only clear further down must leave the depth at 0.75 although 0.125 is passed. These
    // fractions are exact in binary, so they can be compared for equality.
    device->clear(false, true, 1, 1, 1, 1, 0.75f);
    EXPECT_EQ(number(GL_COLOR_CLEAR_VALUE), 0.25f);
    EXPECT_EQ(number(GL_DEPTH_CLEAR_VALUE), 0.75f);
    device->clear(true, false, 0, 0, 0, 0, 0.125f);
    EXPECT_EQ(number(GL_DEPTH_CLEAR_VALUE), 0.75f);

    // Scissored clear: only the 8 x 8 corner turns red.
    device->clear(true, false, 0, 0, 1, 1, 1);
    device->setScissorTest(true);
    device->scissor(0, 0, 8, 8);
    device->clear(true, false, 1, 0, 0, 1, 1);
    device->setScissorTest(false);
    const Pixels p = read(fb, 64, 64);
    // The box covers columns and rows 0 to 7. Pixel (7, 7) is the last inside, while (8, 7) and
    // (7, 8) are the first outside on either axis.
    EXPECT_EQ(p.at(7, 7), 0xFF0000FFu);
    EXPECT_EQ(p.at(8, 7), 0x0000FFFFu);
    EXPECT_EQ(p.at(7, 8), 0x0000FFFFu);
    // Four different numbers, so swapped arguments would show.
    device->viewport(1, 2, 30, 40);
    GLint view[4] = {};
    gl::GetIntegerv(GL_VIEWPORT, view);
    EXPECT_EQ(std::vector<GLint>(view, view + 4), (std::vector<GLint>{1, 2, 30, 40}));
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The device remembers the current texture unit and skips needless glActiveTexture calls. The test
// counts the calls that really reach GL, which pins down when the record is used and when it is
// forgotten.
TEST_F(LiveGlDraw, TextureUnitsAndResetBindings) {
    const unsigned t = device->createTexture(false, 1);
    const unsigned cube = device->createTexture(true, 1);
    // The real function is saved before the swap; afterwards this expression would yield the
    // counter, which would then call itself.
    realActiveTexture = gl::ActiveTexture;
    GlSwap swap(gl::ActiveTexture, &countingActiveTexture);
    device->resetBindings();
    // Zeroed after resetBindings, so a unit selected by the reset itself does not enter the counts
    // below.
    gUnitSelects = 0;

    device->bindTexture(0, t, false);
    EXPECT_EQ(gUnitSelects, 1) << "no unit remembered after resetBindings";
    device->bindTexture(0, t, false);
    EXPECT_EQ(gUnitSelects, 1) << "unit 0 is current";
    device->bindTexture(2, t, false);
    device->bindTexture(2, cube, true);
    // Unit 2 is selected for the first bind and is already current for the second, so the two
    // binds add one call.
    EXPECT_EQ(gUnitSelects, 2);
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE2);
    // The 2D and cube map targets of one unit hold separate bindings, so the second bind leaves
    // the first in place.
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(t));
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_CUBE_MAP), static_cast<GLint>(cube));

    // Resource operations share the record: they select unit 0, and then unit 0 is current.
    const uint8_t px[4] = {1, 2, 3, 4};
    device->textureImage(t, 0, 0, gpu::Format::Rgba8, 1, 1, gpu::PixelLayout::Bgra8, px, 0);
    // Uploading moves from unit 2 to unit 0, which is the third selection. If the device did not
    // record it, the next bind to unit 0 would select again and make four.
    EXPECT_EQ(gUnitSelects, 3);
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    device->bindTexture(0, t, false);
    EXPECT_EQ(gUnitSelects, 3);

    // A program and a layout are bound first, so that the zeros expected after the reset are a
    // change and not merely the state GL began with.
    const unsigned layout = triangleLayout({0, 0, 1, 0, 0, 1});
    device->useProgram(program);
    device->bindVertexLayout(layout);
    device->resetBindings();
    // Both the device's record and GL's own state must be cleared. If only one were, a later
    // useProgram could be skipped wrongly.
    EXPECT_EQ(device->currentProgram(), 0u);
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), 0);
    device->bindTexture(0, t, false);
    EXPECT_EQ(gUnitSelects, 4) << "unit 0 selected again after resetBindings";
}

// Sets one uniform of each kind and adds them up in a single pixel. Per channel: 10+01, 20+02,
// 30+03 and 40+04, giving 11223344, so a wrong byte tells which channel's uniforms went astray.
TEST_F(LiveGlDraw, Uniforms) {
    static const char* vs = "#version 330 core\nin vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
    static const char* fs = "#version 330 core\n"
                            "uniform int i; uniform float f; uniform vec3 v3; uniform vec4 v4;\n"
                            "uniform vec3 a3[2]; uniform vec4 a4[2]; uniform mat3 m3; uniform mat4 m4;\n"
                            "out vec4 o;\n"
                            "void main() {\n"
                            "  vec4 c = vec4(float(i) / 255.0, f, v3.z, v4.w);\n"
                            "  c += vec4(a3[1].x, a4[1].y, m3[2][0], m4[3][1]);\n"
                            "  o = c;\n"
                            "}\n";
    std::string log;
    const unsigned p = device->buildProgram(vs, fs, {{0, "pos"}}, &log);
    ASSERT_NE(p, 0u) << log;
    device->useProgram(p);
    device->uniform1i(device->uniformLocation(p, "i"), 0x10);
    device->uniform1f(device->uniformLocation(p, "f"), unorm(0x20));
    // The shader does not read the components set to 9. If one were taken by mistake, the channel
    // would clamp to FF.
    device->uniform3f(device->uniformLocation(p, "v3"), 9, 9, unorm(0x30));
    device->uniform4f(device->uniformLocation(p, "v4"), 9, 9, 9, unorm(0x40));
    // Element 3 is the x of the second vec3. Reaching it needs the count of 2 and a tight spacing
    // of three floats.
    const float a3[6] = {9, 9, 9, unorm(0x01), 9, 9};
    device->uniform3fv(device->uniformLocation(p, "a3"), 2, a3);
    // Element 5 is the y of the second vec4: 4 + 1.
    const float a4[8] = {9, 9, 9, 9, 9, unorm(0x02), 9, 9};
    device->uniform4fv(device->uniformLocation(p, "a4"), 2, a4);
    // Column-major: m3[2][0] is element 6, m4[3][1] element 13.
    float m3[9] = {};
    // Column 2, row 0 is 2 * 3 + 0 = 6. A transposed upload would make the shader read element 2,
    // which is 0, and blue would stay at 30.
    m3[6] = unorm(0x03);
    device->uniformMatrix3fv(device->uniformLocation(p, "m3"), 1, m3);
    float m4[16] = {};
    // Column 3, row 1 is 3 * 4 + 1 = 13. Transposed, the shader would read element 7, again 0, and
    // alpha would stay at 40.
    m4[13] = unorm(0x04);
    device->uniformMatrix4fv(device->uniformLocation(p, "m4"), 1, m4);
    device->bindVertexLayout(triangleLayout({-1, -1, 3, -1, -1, 3}));
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(read(fb, 64, 64).at(5, 5), 0x11223344u);
}

// Handles count from 1, and attaching takes the lowest free one. Zero is therefore never a window
// and can stand for none.
TEST_F(LiveGl, PopoutHandlesAreReused) {
    std::vector<std::unique_ptr<platform::Window>> pops;
    for (int i = 0; i < 4; ++i) {
        auto d = desc(32, 32);
        d.visible = false;
        d.share = window.get();
        pops.push_back(openWindow(d));
        ASSERT_TRUE(pops.back());
    }
    EXPECT_EQ(device->attachPopout(pops[0].get()), 1u);
    EXPECT_EQ(device->attachPopout(pops[1].get()), 2u);
    // Neither 0 nor the not yet attached 3 may disturb the table; only the third call frees a
    // handle. The next window then takes 1, and the one after it takes 3 because 2 is still in
    // use.
    device->detachPopout(0);
    device->detachPopout(3);
    device->detachPopout(1);
    EXPECT_EQ(device->attachPopout(pops[2].get()), 1u);
    EXPECT_EQ(device->attachPopout(pops[3].get()), 3u);
    device->detachPopout(2);
    // Presenting to a free, absent or zero handle does nothing.
    for (unsigned h : {0u, 2u, 4u}) device->presentPopout(h, 0, 32, 32);
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
}

namespace {

class LiveGlPopout : public LiveGl {
protected:
    // A visible pop-out of the given size sharing the main window's context, attached.
    unsigned popout(int width, int height) {
        auto d = desc(width, height);
        d.share = window.get();
        d.title = u"vesk pop-out";
        // The fixture owns the window and the device is handed a raw pointer. A second call would
        // destroy the first window while its handle is still attached, so a test calls this once.
        pop = openWindow(d);
        // Handles start at 1, so 0 tells the caller that no window could be opened.
        if (!pop) return 0;
        EXPECT_EQ(pop->pixelWidth(), width);
        EXPECT_EQ(pop->pixelHeight(), height);
        return device->attachPopout(pop.get());
    }
    Pixels shown() { return test::windowPixels(*pop); }
    // Presents and captures until `ready` holds (at most two seconds): the X server maps a new
    // window asynchronously, and a present that reaches it before the map shows nothing.
    template <class Ready>
    Pixels presentUntil(unsigned handle, unsigned fb, int width, int height, Ready ready) {
        Pixels p;
        for (int attempt = 0; attempt < 20; ++attempt) {
            device->presentPopout(handle, fb, width, height);
            // Lets SDL take in the window system's events, such as the one that reports the window
            // as mapped.
            SDL_PumpEvents();
            p = shown();
            if (ready(p)) break;
            SDL_Delay(100);
        }
        // After the last attempt the capture is returned even if it was never ready, so the
        // caller's checks fail on the real pixels and the saved image shows them.
        return p;
    }
    std::unique_ptr<platform::Window> pop;
};

} // namespace

// The picture is asymmetric: green in the bottom-left 16 x 8, red in the top-right 24 x 18, blue
// elsewhere. A flipped, shifted or cropped copy would differ from the source.
TEST_F(LiveGlPopout, EqualSizeCopiesExactly) {
    const unsigned handle = popout(64, 48);
    ASSERT_EQ(handle, 1u);
    unsigned t = 0, fb = 0;
    makeTarget(64, 48, &t, &fb);
    device->bindFramebuffer(fb);
    device->viewport(0, 0, 64, 48);
    device->clear(true, false, 0, 0, 1, 1, 1);
    device->setScissorTest(true);
    device->scissor(0, 0, 16, 8);
    device->clear(true, false, 0, 1, 0, 1, 1);
    device->scissor(40, 30, 24, 18);
    device->clear(true, false, 1, 0, 0, 1, 1);
    // The scissor test stays on: presenting turns it off for its copy.
    const Pixels source = read(fb, 64, 48);

    // This single present serves the binding check. Later ones are followed by a capture, which
    // could change the binding.
    device->presentPopout(handle, fb, 64, 48);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0) << "framebuffer 0 bound after";
    const Pixels p = presentUntil(handle, fb, 64, 48, [&](const Pixels& q) { return q.rgba == source.rgba; });
    savePng(p, "gl_popout_equal");
    EXPECT_EQ(p.rgba, source.rgba);
    // This pixel lies outside the scissor box left on at (40, 30). It would not arrive if the copy
    // obeyed that box, as glBlitFramebuffer does while the test is enabled.
    EXPECT_EQ(p.at(1, 1), 0x00FF00FFu);
    EXPECT_EQ(p.at(63, 47), 0xFF0000FFu);
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The window is twice the source in both directions, so a window pixel shows the source at half
// its coordinates.
TEST_F(LiveGlPopout, OtherSizesAreScaledLinearly) {
    const unsigned handle = popout(128, 96);
    ASSERT_EQ(handle, 1u);
    // Quadrants: bottom-left red, bottom-right green, top-left blue, top-right white.
    unsigned t = 0, fb = 0;
    makeTarget(64, 48, &t, &fb);
    device->bindFramebuffer(fb);
    device->setScissorTest(true);
    const struct {
        int x, y;
        float r, g, b;
    } quads[] = {{0, 0, 1, 0, 0}, {32, 0, 0, 1, 0}, {0, 24, 0, 0, 1}, {32, 24, 1, 1, 1}};
    for (const auto& q : quads) {
        device->scissor(q.x, q.y, 32, 24);
        device->clear(true, false, q.r, q.g, q.b, 1, 1);
    }
    device->setScissorTest(false);

    const Pixels p = presentUntil(handle, fb, 64, 48, [](const Pixels& q) {
        // The size is compared first, so that at() is not asked for a pixel outside a smaller
        // capture.
        return q.width == 128 && q.height == 96 && q.at(5, 5) == 0xFF0000FFu;
    });
    savePng(p, "gl_popout_scaled");
    EXPECT_EQ(p.at(5, 5), 0xFF0000FFu);
    EXPECT_EQ(p.at(120, 5), 0x00FF00FFu);
    EXPECT_EQ(p.at(5, 90), 0x0000FFFFu);
    EXPECT_EQ(p.at(120, 90), 0xFFFFFFFFu);
    // Halved, this is about source (30, 20), in the red quadrant. Copied one to one it would be
    // source (60, 40), in the white one.
    EXPECT_EQ(p.at(60, 40), 0xFF0000FFu) << "a pixel the unscaled copy would not reach with red";
    // Linear filtering blends across the red-green border.
    const uint32_t border = p.at(63, 20);
    EXPECT_NE(border, 0xFF0000FFu);
    EXPECT_NE(border, 0x00FF00FFu);
    // Both neighbours are opaque, so mixing them must keep alpha at FF.
    EXPECT_EQ(border & 0xFF, 0xFFu);

    // Nothing happens for an empty source size.
    device->presentPopout(handle, fb, 0, 48);
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
}
