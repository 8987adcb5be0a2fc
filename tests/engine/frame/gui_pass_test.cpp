// The GUI pass over controls on the recording device: quads, colours, borders, alpha, clipping,
// per-control scale, text and its shadow, the caret, shader effects and deep trees; and the
// glyph quads of drawText against the layout that made them.
#include "engine/frame/gui_pass.h"

#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/gui/font.h"
#include "engine/gui/graph.h"
#include "engine/registrations.h"
#include "engine/gui/text_layout.h"
#include "tests/engine/display_world.h"
#include "tests/engine/gui_draws.h"
#include "tests/support/dds_builder.h"
#include "tests/support/font_builder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;
using engine::ControlObj;
using render::GuiVertex;
using test::DrawnQuad;

namespace {

// Tests build a fresh GuiPassWorld, create controls with its make helper, set fields or script
// variables on them, and mostly call its draw helper, which runs one frame of the pass and returns
// the quads recorded in it. Expected positions are written in frame pixels with y going down,
// while scissors and viewports are in device coordinates with y going up, hence the many
// subtractions from 720. Control colours keep red in the higher byte and blue in the lowest;
// vertex colours have the two exchanged. Quads are checked by index, so the order of drawing is
// part of what is tested: a control, then its children.
struct Corner {
    float x, y;
};

// A display on the recording device with a 1280 x 720 frame shown 1:1, a font "fonts/t" whose
// one glyph 'A' is half a line wide, and helpers to make controls and draw them.
struct GuiPassWorld : test::DisplayWorld {
    static constexpr int kWidth = 1280, kHeight = 720;

    // The font must exist before a test draws text. Its numbers feed the positions worked out in
    // the caret test, so a change to the line height of 32 or the advance moves those results.
    GuiPassWorld() {
        test::DdsShape page;
        page.width = page.height = 64;
        // The page is solid white with four bytes a pixel, 64 x 64 x 4 = 16384 bytes. It is stored
        // beside the .fnt file, which names it by its bare file name.
        gui.put("fonts/t/page.dds", test::buildDds(page, std::vector<uint8_t>(64 * 64 * 4, 0xFF)));
        gui.put("fonts/t/normal.fnt", test::BmFontFile()
                                          .common(32, 64, 64, 1)
                                          .pages({"page.dds"})
                                          .chars({{.id = 65, .x = 0, .y = 0, .width = 16, .height = 32, .xadvance = 16}})
                                          .bytes());
    }

    // Sets the geometry fields directly, without a resize or layout call. The position counts from
    // the parent's client area, so a margin of 10 moves a child at 0 to 10 inside the parent. The
    // class named by cls must produce a ControlObj, because the fields are written straight after
    // the check.
    script::Ref<ControlObj> make(script::Object* parent, float l, float t, float w, float h,
                                 const char* cls = "gsControl") {
        script::Ref<script::Object> o = vm.newObject(vm.findClass(cls), parent);
        script::Ref<ControlObj> c(dynamic_cast<ControlObj*>(o.get()));
        EXPECT_TRUE(c);
        c->flags |= script::Object::kVisible;
        c->left = l, c->top = t, c->width = w, c->height = h;
        return c;
    }
    // Gives the normal and the hot colour the same value, so the hot state makes no difference
    // unless a test sets hotBackground afterwards.
    static void fill(ControlObj* c, uint32_t color) {
        c->backgroundOn = true;
        c->background = c->hotBackground = color;
    }
    // Size and line height are kept equal, so a texel of the 32-texel line becomes size / 32
    // pixels: 0.625 at size 20.
    static void useFont(ControlObj* c, float size) {
        c->fontName = u"fonts/t";
        c->textSize = c->lineHeight = size;
    }

    // One frame with the pass over `c`; the quads drawn.
    std::vector<DrawnQuad> draw(ControlObj* c) {
        render::Renderer2D& r = display->renderer2d;
        r.beginFrame(kWidth, kHeight, 0, true);
        r.setProjection(0, 0, kWidth, kHeight, kWidth, kHeight);
        r.setScissor(0, 0, kWidth, kHeight);
        // The recording device keeps the draws of earlier frames. Remembering the count here lets
        // a test call draw several times and still get only the quads of its latest frame.
        const size_t from = device->draws.size();
        engine::GuiPass pass;
        pass.vm = &vm;
        pass.display = display.get();
        // Only the far corner is set; elements 0 and 1 keep their defaults. The clipping test
        // expects the resulting device scissor to be 0, 0, 1280, 720.
        pass.scissor[2] = kWidth;
        pass.scissor[3] = kHeight;
        pass.drawControl(c, false);
        r.endFrame();
        return test::drawnQuads(*device, from);
    }
};

// Compares vertex by vertex in the order given, so the starting corner and the winding count as
// well as the shape. Needs at least four corners, and takes the colour as it stands in the vertex,
// with red and blue already exchanged.
void expectCorners(const DrawnQuad& q, std::vector<Corner> corners, uint32_t color, const std::string& what) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(q.v[i].x, corners[size_t(i)].x) << what << " corner " << i;
        EXPECT_FLOAT_EQ(q.v[i].y, corners[size_t(i)].y) << what << " corner " << i;
        EXPECT_EQ(q.v[i].color, color) << what << " corner " << i;
    }
}

// The far corners are position plus size, 10 + 100 = 110 and 20 + 50 = 70. In the colour, alpha 80
// and green 20 stay in place while red FF and blue 10 change places, giving 0x801020FF.
TEST(GuiPass, BackgroundQuadHasItsCornersTextureWindowAndSwappedColour) {
    GuiPassWorld w;
    auto c = w.make(nullptr, 10, 20, 100, 50);
    w.fill(c.get(), 0x80FF2010);
    // The window reaches from 0.25 to 0.25 + 2 = 2.25 across and from 0.5 to 0.5 + 3 = 3.5 down.
    // Values above 1 must arrive at the vertices unclamped.
    c->cropLeft = 0.25f, c->cropTop = 0.5f, c->cropWidth = 2, c->cropHeight = 3;
    const std::vector<DrawnQuad> q = w.draw(c.get());
    ASSERT_EQ(q.size(), 1u);
    expectCorners(q[0], {{10, 20}, {110, 20}, {110, 70}, {10, 70}}, 0x801020FFu, "background");
    EXPECT_EQ(q[0].texture, 0u);
    const float uv[4][2] = {{0.25f, 0.5f}, {2.25f, 0.5f}, {2.25f, 3.5f}, {0.25f, 3.5f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(q[0].v[i].u, uv[i][0]) << i;
        EXPECT_FLOAT_EQ(q[0].v[i].v, uv[i][1]) << i;
    }
}

TEST(GuiPass, BorderStripsMeetDiagonallyAndInsetTheBackground) {
    GuiPassWorld w;
    // Top and left (sides 5), width 2: the background starts 2 in on those sides only.
    auto c = w.make(nullptr, 10, 20, 100, 50);
    w.fill(c.get(), 0xFF00FF00);
    c->borderOn = true;
    c->borderColor = 0xFF0000FF;
    c->borderWidth = 2;
    // The sides are bits: 5 is 1 + 4, two sides, and 15 sets all four.
    c->borderSides = 5;
    std::vector<DrawnQuad> q = w.draw(c.get());
    ASSERT_EQ(q.size(), 3u);
    expectCorners(q[0], {{12, 22}, {110, 22}, {110, 70}, {12, 70}}, 0xFF00FF00u, "background");
    // The left end is cut from (10, 20) to (12, 22) because a left strip meets it there. The right
    // end stays square at x 110, as no right side is drawn.
    expectCorners(q[1], {{12, 22}, {10, 20}, {110, 20}, {110, 22}}, 0xFFFF0000u, "top");
    expectCorners(q[2], {{12, 22}, {10, 20}, {10, 70}, {12, 70}}, 0xFFFF0000u, "left");

    // All four sides, in the order top, bottom, left, right.
    c->borderSides = 15;
    // Without a background the strips start at index 0, which also shows that the border does not
    // depend on the background being on.
    c->backgroundOn = false;
    q = w.draw(c.get());
    ASSERT_EQ(q.size(), 4u);
    // Now that there is a right side, the inner corner at that end moves from 110 to 108, so that
    // the two strips share the diagonal from (110, 20) to (108, 22).
    expectCorners(q[0], {{12, 22}, {10, 20}, {110, 20}, {108, 22}}, 0xFFFF0000u, "top");
    expectCorners(q[1], {{108, 68}, {110, 70}, {10, 70}, {12, 68}}, 0xFFFF0000u, "bottom");
    expectCorners(q[2], {{12, 22}, {10, 20}, {10, 70}, {12, 68}}, 0xFFFF0000u, "left");
    expectCorners(q[3], {{110, 20}, {108, 22}, {108, 68}, {110, 70}}, 0xFFFF0000u, "right");
}

// Each row draws a parent with one white child. The length of the colour list is also the expected
// number of quads, so a background that is skipped shows up as a missing entry.
TEST(GuiPass, AlphaHotnessAndVisibilityDecideWhatIsDrawn) {
    struct Case {
        const char* name;
        uint32_t background, hot;
        float visibility;
        bool hotFlag, visible;
        std::vector<uint32_t> colours;  // vertex colours of the quads drawn (parent, child)
    };
    // The alpha product is cut down to a whole number: 255 x 0.5 = 127.5 gives 0x7F, and 1 x 0.5
    // gives 0, which drops the quad. The child stays at 0xFF in the half-visible row, so
    // visibility is not passed down, whereas clearing the visible flag removes the whole subtree.
    const Case cases[] = {
        {"opaque", 0xFF102030, 0xFF405060, 1.0f, false, true, {0xFF302010u, 0xFFFFFFFFu}},
        {"hot uses the hot colour", 0xFF102030, 0xFF405060, 1.0f, true, true, {0xFF605040u, 0xFFFFFFFFu}},
        {"visibility halves the alpha", 0xFF102030, 0xFF102030, 0.5f, false, true, {0x7F302010u, 0xFFFFFFFFu}},
        {"alpha 0 draws no background", 0x00102030, 0x00102030, 1.0f, false, true, {0xFFFFFFFFu}},
        {"alpha rounding to 0 draws none", 0x01102030, 0x01102030, 0.5f, false, true, {0xFFFFFFFFu}},
        {"hidden: no children either", 0xFF102030, 0xFF102030, 1.0f, false, false, {}},
    };
    for (const Case& k : cases) {
        GuiPassWorld w;
        auto parent = w.make(nullptr, 0, 0, 200, 200);
        w.fill(parent.get(), k.background);
        // Has to follow fill, which writes both colours.
        parent->hotBackground = k.hot;
        parent->hot = k.hotFlag;
        parent->visibility = k.visibility;
        if (!k.visible) parent->flags &= ~script::Object::kVisible;
        // With an image set, the alpha 0 rows show that a textured background is skipped as well,
        // not just a plain colour.
        parent->images[0] = w.looseTexture(u"<img>");
        auto child = w.make(parent.get(), 10, 10, 20, 20);
        w.fill(child.get(), 0xFFFFFFFF);
        const std::vector<DrawnQuad> q = w.draw(parent.get());
        ASSERT_EQ(q.size(), k.colours.size()) << k.name;
        for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(q[i].v[0].color, k.colours[i]) << k.name << " quad " << i;
    }
}

// The tracer is linked to the viewport only through targetViewport; neither is the other's parent.
// Its own left and top of 0 are replaced by the projected position during the draw.
TEST(GuiPass, ATracerIsDrawnWhereItIsPlacedAndFadedByDistance) {
    GuiPassWorld w;
    // A 640 x 480 viewport (not drawn here) whose camera looks along -z at the origin from 100
    // away, with a fov of 90 degrees.
    auto viewport = w.make(nullptr, 0, 0, 640, 480, "gsViewPort");
    script::Ref<script::Object> camera = w.vm.newObject(w.vm.findClass("gsFixedCamera"), nullptr);
    w.vm.setMember(script::Value::object(camera.get()), u"fov", script::Value::number(90));
    w.vm.setMember(script::Value::object(camera.get()), u"offset", script::Value::vector(0, 0, 100));
    w.vm.setMember(script::Value::object(viewport.get()), u"camera", script::Value::object(camera.get()));
    auto tracer = w.make(nullptr, 0, 0, 20, 10, "gsTracerCtrl");
    w.vm.setMember(script::Value::object(tracer.get()), u"targetViewport", script::Value::object(viewport.get()));
    w.fill(tracer.get(), 0xFFFF0000);
    auto child = w.make(tracer.get(), 0, 0, 4, 4);
    w.fill(child.get(), 0xFFFFFFFF);

    std::vector<DrawnQuad> q = w.draw(tracer.get());
    ASSERT_EQ(q.size(), 2u);
    // The origin projects to the middle of the viewport, (320, 240). The 20 x 10 tracer is centred
    // on it, so it starts at 320 - 10 = 310 and 240 - 5 = 235.
    expectCorners(q[0], {{310, 235}, {330, 235}, {330, 245}, {310, 245}}, 0xFF0000FFu, "placed in the frame that draws it");
    expectCorners(q[1], {{310, 235}, {314, 235}, {314, 239}, {310, 239}}, 0xFFFFFFFFu, "its child follows");

    // Distance 100 lies halfway up the fade from 0 to 200: the tracer at half alpha, its child
    // (which takes only the occlusion fade) as it was.
    tracer->var(u"<fade>") = script::Value::quat(0, 200, 300, 400);
    q = w.draw(tracer.get());
    ASSERT_EQ(q.size(), 2u);
    // (100 - 0) / (200 - 0) = 0.5, and 255 x 0.5 is cut down to 0x7F.
    EXPECT_EQ(q[0].v[0].color, 0x7F0000FFu);
    EXPECT_EQ(q[1].v[0].color, 0xFFFFFFFFu);
}

// One parent is reused for three frames, and its margins, border and children build up from one
// step to the next, so the expected counts depend on the order of the steps.
TEST(GuiPass, ChildrenAreClippedToTheClientRectangle) {
    GuiPassWorld w;
    auto parent = w.make(nullptr, 100, 100, 200, 100);
    parent->marginLeft = parent->marginTop = parent->marginRight = parent->marginBottom = 10;
    w.fill(parent.get(), 0xFF000080);
    auto child = w.make(parent.get(), 150, 0, 100, 50);  // reaches past the parent's right edge
    w.fill(child.get(), 0xFF800000);
    std::vector<DrawnQuad> q = w.draw(parent.get());
    ASSERT_EQ(q.size(), 2u);
    // The child starts at 100 + 10 + 150 = 260 and still ends at 360, well past the client edge at
    // 290. Clipping is left to the scissor; the quad's corners are not cut.
    expectCorners(q[1], {{260, 110}, {360, 110}, {360, 160}, {260, 160}}, 0xFF000080u, "child");
    EXPECT_TRUE(q[1].scissorOn);
    // The client rectangle (110, 110) to (290, 190), bottom-left origin on the device.
    EXPECT_EQ(std::vector<int>(q[1].scissor, q[1].scissor + 4), (std::vector<int>{110, 720 - 190, 180, 80}));
    EXPECT_EQ(std::vector<int>(q[0].scissor, q[0].scissor + 4), (std::vector<int>{0, 0, 1280, 720}))
        << "the parent itself is clipped by the pass's rectangle only";

    // An empty client area still draws the background and the border, but no children.
    parent->marginLeft = parent->marginRight = 100;
    // Margins of 100 on both sides use up the full width of 200. The one-sided border adds a
    // single quad, so the count of 2 leaves no room for the child.
    parent->borderOn = true;
    parent->borderColor = 0xFFFFFFFF;
    parent->borderWidth = 1;
    parent->borderSides = 1;
    q = w.draw(parent.get());
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].v[0].color, 0xFF800000u);
    EXPECT_EQ(q[1].v[0].color, 0xFFFFFFFFu);

    // A child wholly outside its parent is not drawn; its siblings are.
    parent->marginLeft = parent->marginRight = 10;
    // Puts the child at 100 + 10 + 500 = 610, beyond the parent's right edge at 300.
    child->left = 500;
    auto sibling = w.make(parent.get(), 0, 0, 10, 10);
    w.fill(sibling.get(), 0xFF00FF00);
    q = w.draw(parent.get());
    // Background, the border still on from the step before, and the sibling.
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[2].v[0].color, 0xFF00FF00u);
}

// The scale is seen in the viewport and not in the vertex positions, so the test compares the
// device viewport recorded with each quad. The root has no background, which makes quad 0 the
// scaled control, quad 1 its child and quad 2 the sibling drawn afterwards.
TEST(GuiPass, ScaleShrinksTheSubtreeAboutItsAnchor) {
    struct Case {
        const char* name;
        float scale;
        std::vector<int> viewport;  // of the control's own quad, device rectangle
    };
    // Control (100, 100, 200, 100): its centre (200, 150) stays where it is at half size.
    const Case cases[] = {
        {"half", 0.5f, {100, 720 - 75 - 360, 640, 360}},
        {"1.0 changes nothing", 1.0f, {0, 0, 1280, 720}},
        {"0.05 changes nothing", 0.05f, {0, 0, 1280, 720}},
    };
    for (const Case& k : cases) {
        GuiPassWorld w;
        auto root = w.make(nullptr, 0, 0, 1280, 720);
        auto c = w.make(root.get(), 100, 100, 200, 100);
        w.fill(c.get(), 0xFF0000FF);
        c->var(u"<veskScale>") = script::Value::number(k.scale);
        auto child = w.make(c.get(), 0, 0, 10, 10);
        w.fill(child.get(), 0xFF00FF00);
        auto after = w.make(root.get(), 0, 0, 10, 10);
        w.fill(after.get(), 0xFFFF0000);
        const std::vector<DrawnQuad> q = w.draw(root.get());
        ASSERT_EQ(q.size(), 3u) << k.name;
        EXPECT_EQ(std::vector<int>(q[0].viewport, q[0].viewport + 4), k.viewport) << k.name;
        EXPECT_EQ(std::vector<int>(q[1].viewport, q[1].viewport + 4), k.viewport) << k.name << ": the child follows";
        EXPECT_EQ(std::vector<int>(q[2].viewport, q[2].viewport + 4), (std::vector<int>{0, 0, 1280, 720}))
            << k.name << ": the projection is restored after the subtree";
    }

    // The anchor variables move the fixed point: anchor (0, 0) keeps the top-left corner.
    GuiPassWorld w;
    auto c = w.make(nullptr, 100, 100, 200, 100);
    w.fill(c.get(), 0xFF0000FF);
    c->var(u"<veskScale>") = script::Value::number(0.5f);
    c->var(u"anchorX") = script::Value::number(0.0f);
    c->var(u"anchorY") = script::Value::number(0.0f);
    const std::vector<DrawnQuad> q = w.draw(c.get());
    ASSERT_EQ(q.size(), 1u);
    // With (100, 100) fixed, the frame's corner lands at 100 - 100 x 0.5 = 50 on both axes.
    EXPECT_EQ(std::vector<int>(q[0].viewport, q[0].viewport + 4), (std::vector<int>{50, 720 - 50 - 360, 640, 360}));
}

// Blur and depth are set as script variables on the middle control only. The sibling drawn after
// it shows whether the pass puts both back when it leaves the subtree.
TEST(GuiPass, BlurAndDepthHoldForTheSubtreeOnly) {
    GuiPassWorld w;
    auto root = w.make(nullptr, 0, 0, 400, 400);
    auto blurred = w.make(root.get(), 10, 10, 50, 50);
    w.fill(blurred.get(), 0xFFFFFFFF);
    blurred->var(u"<veskBlur>") = script::Value::number(2.0f);
    blurred->var(u"<veskDepth>") = script::Value::number(0.25f);
    auto child = w.make(blurred.get(), 0, 0, 10, 10);
    w.fill(child.get(), 0xFFFFFFFF);
    auto after = w.make(root.get(), 100, 10, 50, 50);
    w.fill(after.get(), 0xFFFFFFFF);
    const size_t from = w.device->draws.size();
    const std::vector<DrawnQuad> q = w.draw(root.get());
    // A blurred quad comes out as nine faded copies, its child's too; the sibling after is sharp.
    ASSERT_EQ(q.size(), 9u + 9u + 1u);
    EXPECT_EQ(q.back().v[0].color, 0xFFFFFFFFu);
    EXPECT_EQ(w.display->renderer2d.blurRadius, 0.0f);
    // Both start at the opposite of what is expected, so the test fails if the loop meets no draw
    // on one of the two sides.
    bool depthInside = false, depthAfter = true;
    for (size_t i = from; i < w.device->draws.size(); ++i) {
        const std::vector<GuiVertex> v = test::drawnVertices(w.device->draws[i]);
        if (v.empty()) continue;
        // x tells the two apart: the blurred control and its child begin at 10, and the sibling at
        // 100. The blur's small spread stays far below the limit of 90.
        if (v[0].x < 90) depthInside = depthInside || w.device->draws[i].depthTest;
        else depthAfter = w.device->draws[i].depthTest;
    }
    EXPECT_TRUE(depthInside);
    EXPECT_FALSE(depthAfter);
}

// Both colours are multiplied by the control's visibility: shadow alpha 128 x 0.5 = 64 (0x40),
// text alpha 255 x 0.5 = 127 (0x7F). No background is on, so the only quads are glyphs. The
// shadow's come first so that the text lies over them, which pairs quad 0 with quad 2 for the
// offset.
TEST(GuiPass, TextAndItsShadowTakeTheControlsAlpha) {
    GuiPassWorld w;
    auto c = w.make(nullptr, 10, 20, 300, 100);
    w.useFont(c.get(), 20);
    c->setText(w.vm, u"AA");
    c->textColor = 0xFFFFFFFF;
    c->shadowOn = true;
    c->shadowColor = 0x80000000;
    c->shadowOffsetX = 1;
    c->shadowOffsetY = 2;
    c->visibility = 0.5f;
    const std::vector<DrawnQuad> q = w.draw(c.get());
    ASSERT_EQ(q.size(), 4u) << "two glyphs, shadow first";
    EXPECT_EQ(q[0].v[0].color, 0x40000000u) << "shadow alpha 128 at control alpha 0.5";
    EXPECT_EQ(q[1].v[0].color, 0x40000000u);
    EXPECT_EQ(q[2].v[0].color, 0x7FFFFFFFu);
    EXPECT_NE(q[2].texture, 0u) << "glyphs sample their page";
    EXPECT_FLOAT_EQ(q[0].v[0].x - q[2].v[0].x, 1.0f);
    EXPECT_FLOAT_EQ(q[0].v[0].y - q[2].v[0].y, 2.0f);
}

TEST(GuiPass, CaretOfTheActiveEditControl) {
    GuiPassWorld w;
    auto e = w.make(nullptr, 10, 20, 300, 100, "gsEditCtrl");
    w.useFont(e.get(), 20);
    e->setText(w.vm, u"AAA");
    // At this phase the caret is drawn at half strength, so the alpha FF of its colour comes out
    // as 7F in the expected vertices.
    e->caretPhase = -0.5f;
    // Set as a script sets them: through the declared fields.
    w.vm.setMember(script::Value::object(e.get()), u"selStart", script::Value::integer(2));
    // 0xFF123456 does not fit a positive 32-bit integer. The cast keeps its bits as a negative
    // number, and the field has to read them back as a colour.
    w.vm.setMember(script::Value::object(e.get()), u"caretColor", script::Value::integer(int32_t(0xFF123456)));

    // Not active: no caret, and the text-input rectangle stays as it was.
    size_t textQuads = w.draw(e.get()).size();
    EXPECT_EQ(textQuads, 3u);
    EXPECT_FALSE(w.display->textInputRect.set);

    e->active = true;
    const std::vector<DrawnQuad> q = w.draw(e.get());
    // The caret is one extra quad after the three glyphs, so q.back() finds it.
    ASSERT_EQ(q.size(), textQuads + 1);
    const DrawnQuad& caret = q.back();
    // Two advances of 11.25 (18 texels of a 32-texel line, at size 20) from the text origin
    // (10, 20); 0.12 x 20 wide, one line high.
    expectCorners(caret, {{32.5f, 20}, {34.9f, 20}, {34.9f, 40}, {32.5f, 40}}, 0x7F563412u, "caret");
    EXPECT_EQ(caret.texture, 0u);
    EXPECT_TRUE(w.display->textInputRect.set);
    // The rectangle follows the control's left edge and width, not the caret's position.
    EXPECT_FLOAT_EQ(w.display->textInputRect.x, 10);
    EXPECT_FLOAT_EQ(w.display->textInputRect.width, 300);

    // A selection start past the text stops at its end; a negative one at its start.
    w.vm.setMember(script::Value::object(e.get()), u"selStart", script::Value::integer(99));
    // Clamped to the three characters present: 10 + 3 x 11.25 = 43.75.
    EXPECT_FLOAT_EQ(w.draw(e.get()).back().v[0].x, 43.75f);
    w.vm.setMember(script::Value::object(e.get()), u"selStart", script::Value::integer(-4));
    EXPECT_FLOAT_EQ(w.draw(e.get()).back().v[0].x, 10);
}

TEST(GuiPass, AnEffectThatCannotBeBuiltWarnsOnceAndDrawsThePlainQuad) {
    GuiPassWorld w;
    // A script that runs but names neither a vertex nor a fragment component.
    w.gui.put("gui/fx.script", {'$', 'a', ' ', '=', ' ', '1', ';', '\n'});
    auto c = w.make(nullptr, 0, 0, 50, 50);
    w.fill(c.get(), 0xFFFFFFFF);
    c->shaderPath = u"gui/fx.script";
    std::vector<DrawnQuad> first, second;
    const std::string log = test::logOf([&] {
        first = w.draw(c.get());
        second = w.draw(c.get());
    });
    // Two frames ask for the same effect, yet only one warning may appear: the failure is
    // remembered and the script is not built again.
    EXPECT_EQ(test::occurrences(log, "[warn] shader gui/fx.script: component missing\n"), 1u) << log;
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].program, w.display->renderer2d.program);
    EXPECT_EQ(second[0].program, w.display->renderer2d.program);
    // The failure is stored as program 0. at() throws for an absent key, so this also proves that
    // an entry was made.
    EXPECT_EQ(w.display->guiPrograms.at(u"gui/fx.script"), 0u);
}

TEST(GuiPass, AnEffectDrawsWithItsProgramAndTextures) {
    GuiPassWorld w;
    const std::string script = "this.vertexComponent = \"fx.vert\";\nthis.fragmentComponent = \"fx.frag\";\n";
    w.gui.put("gui/fx.script", std::vector<uint8_t>(script.begin(), script.end()));
    const std::string vert = "varying vec2 uv;\nvoid main() { uv = gl_MultiTexCoord0.xy; gl_Position = "
                             "gl_ModelViewProjectionMatrix * gl_Vertex; }\n";
    const std::string frag = "uniform sampler2D texture0;\nvarying vec2 uv;\n"
                             "void main() { gl_FragColor = texture2D(texture0, uv); }\n";
    w.gui.put("gui/fx.vert", std::vector<uint8_t>(vert.begin(), vert.end()));
    w.gui.put("gui/fx.frag", std::vector<uint8_t>(frag.begin(), frag.end()));
    auto c = w.make(nullptr, 0, 0, 50, 50);
    w.fill(c.get(), 0xFFFFFFFF);
    c->shaderPath = u"gui/fx.script";
    // Slot 1 is left empty on purpose, to show that a gap does not shift the third image down to
    // unit 1.
    c->images[0] = w.looseTexture(u"<first>");
    c->images[2] = w.looseTexture(u"<third>");
    std::vector<DrawnQuad> q;
    const std::string log = test::logOf([&] { q = w.draw(c.get()); });
    // Indexing inserts 0 if the effect was never requested, so a pass that skipped it and a build
    // that failed both stop at the next check, which prints the log.
    const uint32_t program = w.display->guiPrograms[u"gui/fx.script"];
    ASSERT_NE(program, 0u) << log;
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].program, program);
    const test::RecordingDevice::Draw& d = w.device->draws.back();
    ASSERT_EQ(d.textures.size(), 2u) << "units 0 and 2 hold textures";
    EXPECT_EQ(d.textures[0].unit, 0);
    EXPECT_EQ(d.textures[1].unit, 2);
    int unitOne = 0, unitThree = 0;
    for (const std::string& call : w.device->calls) {
        // The space after the unit number keeps unit 1 from matching 10 and above. The calls are
        // counted over the whole life of the device, so the single match also rules out a bind
        // outside this draw.
        unitOne += call.starts_with("bindTexture 1 ");
        unitThree += call.starts_with("bindTexture 3 ");
    }
    EXPECT_EQ(unitOne, 1) << "three units are passed, the empty slot 1 as no texture";
    EXPECT_EQ(unitThree, 0);
}

// Calls guiProgram directly, since no control is needed to build an effect. The vertex component
// is the same plain one in every row, which leaves the fragment text or the device as the cause of
// each warning.
TEST(GuiPass, EffectBuildFailuresAreNamed) {
    const std::string vert = "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n";
    struct Case {
        const char* name;
        std::string fragment;
        const char* failBuild;  // text that makes the device's build fail, or ""
        const char* warning;
    };
    const Case cases[] = {
        {"a template line", "uniform float a;\n#include \"x\"\nvoid main() {}\n", "",
         "[warn] shader gui/fx.script: template components need the shader combiner (not yet ported)\n"},
        {"a template first line", "#version 110\nvoid main() {}\n", "",
         "[warn] shader gui/fx.script: template components need the shader combiner (not yet ported)\n"},
        {"an unsupported built-in", "void main() { gl_FragColor = gl_TexCoord[0]; }\n", "",
         "[warn] shader gui/fx.script: uses gl_TexCoord\n"},
        {"the device refuses", "void main() { gl_FragColor = vec4(1.0); }\n", "vec4(1.0)",
         "[warn] shader gui/fx.script: 0:1(1): error: injected failure\n"},
    };
    for (const Case& k : cases) {
        // A new world for each row starts without a remembered result for gui/fx.script, so that
        // every row really attempts a build.
        GuiPassWorld w;
        const std::string script = "this.vertexComponent = \"fx.vert\";\nthis.fragmentComponent = \"fx.frag\";\n";
        w.gui.put("gui/fx.script", std::vector<uint8_t>(script.begin(), script.end()));
        w.gui.put("gui/fx.vert", std::vector<uint8_t>(vert.begin(), vert.end()));
        w.gui.put("gui/fx.frag", std::vector<uint8_t>(k.fragment.begin(), k.fragment.end()));
        w.device->failBuildText = k.failBuild;
        // Starts at 1 so that the 0 expected below can only come from the call.
        uint32_t id = 1;
        const std::string log = test::logOf([&] { id = w.display->guiProgram(w.vm, u"gui/fx.script"); });
        EXPECT_EQ(id, 0u) << k.name;
        EXPECT_TRUE(test::has(log, k.warning)) << k.name << ": " << log;
        const std::string again = test::logOf([&] { id = w.display->guiProgram(w.vm, u"gui/fx.script"); });
        EXPECT_EQ(id, 0u) << k.name;
        EXPECT_EQ(again, "") << k.name << ": never tried again";
    }
}

// A walk that called itself once per level would need 200000 nested calls and could overflow the
// stack. Only the deepest control has a background, so the single quad proves that the walk
// reached the bottom.
TEST(GuiPass, ADeepTreeIsWalkedWithoutTheNativeStack) {
    GuiPassWorld w;
    constexpr int kDepth = 200000;
    auto root = w.make(nullptr, 0, 0, 100, 100);
    std::vector<script::Ref<ControlObj>> chain{root};
    // Linked by hand: addChild checks every ancestor, which would make this quadratic.
    for (int i = 1; i < kDepth; ++i) {
        auto c = w.make(nullptr, 0, 0, 100, 100);
        // Both directions have to be set by hand: the parent pointer here and the entry in the
        // parent's child list next. The chain vector holds a reference to each control as well.
        c->parent = chain.back().get();
        chain.back()->children.push_back(c);
        chain.push_back(c);
    }
    w.fill(chain.back().get(), 0xFFFF0000);
    const std::vector<DrawnQuad> q = w.draw(root.get());
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].v[0].color, 0xFF0000FFu);
    // Unlinked from the bottom, so that releasing the chain does not recurse either.
    for (size_t i = chain.size(); i-- > 1;) {
        // i runs from 199999 down to 1. The vector still holds chain[i] while the list above it is
        // cleared, so nothing is destroyed here, and each control later goes without children to
        // release in turn.
        chain[i]->parent = nullptr;
        chain[i - 1]->children.clear();
    }
}

// The expected lines come from graphGeometry itself, so this checks how they reach the device, not
// where they ought to lie.
TEST(GuiPass, GraphSeriesAndGridAsLines) {
    GuiPassWorld w;
    // Comes before the graph control is created and its geometry is asked for.
    engine::registerGraphNatives(w.vm);
    auto c = w.make(nullptr, 0, 0, 100, 50, "gsGraphCtrl");
    auto* g = dynamic_cast<engine::GraphObj*>(c.get());
    ASSERT_NE(g, nullptr);
    g->segmentCount = 4;
    g->series[0].active = true;
    g->series[0].values = {0, 1, 2, 3};
    g->series[0].color = 0xFF00FF00;
    g->maxValue = 3;
    g->horizontalLines = 10;
    engine::GraphGeometry expected;
    engine::graphGeometry(w.vm, g, [](const std::u16string&) { return 0.0f; }, expected);
    ASSERT_EQ(expected.seriesLines.size(), 1u);
    ASSERT_FALSE(expected.lines.empty());

    const size_t from = w.device->draws.size();
    w.draw(c.get());
    std::vector<const test::RecordingDevice::Draw*> lines;
    for (size_t i = from; i < w.device->draws.size(); ++i)
        if (w.device->draws[i].primitive == 1) lines.push_back(&w.device->draws[i]);
    ASSERT_FALSE(lines.empty());
    // The strip of the series as pairs, then the grid lines; each vertex keeps its colour.
    std::vector<GuiVertex> drawn;
    for (const auto* d : lines) {
        const std::vector<GuiVertex> v = test::drawnVertices(*d);
        drawn.insert(drawn.end(), v.begin(), v.end());
    }
    // Points are stored as three floats each. A strip of n points becomes n - 1 separate segments
    // with two vertices each: four points are 12 floats, and (12 / 3 - 1) x 2 = 6 vertices. The
    // grid lines are already in pairs, so they add just their own vertex count.
    const size_t strip = (expected.seriesLines[0].size() / 3 - 1) * 2;
    ASSERT_EQ(drawn.size(), strip + expected.lines.size() / 3);
    EXPECT_EQ(drawn[0].color, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(drawn[0].x, expected.seriesLines[0][0]);
    // Index strip is the first vertex after the series, where the grid begins.
    EXPECT_FLOAT_EQ(drawn[strip].x, expected.lines[0]);
}

// Every glyph quad of the layout reaches the batcher as one textured quad with the page's
// texture, the quad's corners and texture window, and its colour with red and blue exchanged.
TEST(GuiPassText, GlyphQuadsReachTheBatcherAsLaidOut) {
    // The text is laid out twice with the same arguments, once into a list and once through
    // drawText, and the two results are compared quad by quad.
    GuiPassWorld w;
    engine::Font* font = engine::getFont(w.vm, u"fonts/t");
    ASSERT_FALSE(font->glyphs.empty());
    engine::TextParams params;
    params.size = params.lineHeight = 20;
    // Wide enough that no line wraps, so the only break is the newline in the text.
    params.wrapWidth = 10000;
    // The literal is split after \x0004 because a hex escape takes in every hex digit that
    // follows, and the F's of the colour would become part of it. The code and the newline produce
    // no quads, which leaves three for the three A's.
    const std::u16string text = u"A\x0004" u"FF0088FF" u"A\nA";
    std::vector<engine::TextQuad> laid;
    engine::layoutText(*font, text, params, 5, 7, 0xC0102030, 0, true,
                       [&](const engine::TextQuad& q) { laid.push_back(q); },
                       [](int32_t) { return 64; });
    ASSERT_EQ(laid.size(), 3u);

    render::Renderer2D& r = w.display->renderer2d;
    r.beginFrame(1280, 720, 0, true);
    const size_t from = w.device->draws.size();
    engine::drawText(w.vm, *w.display, *font, text, params, 5, 7, 0xC0102030, true);
    r.endFrame();
    const std::vector<DrawnQuad> drawn = test::drawnQuads(*w.device, from);
    ASSERT_EQ(drawn.size(), laid.size());
    const unsigned page = w.display->texture(w.vm, font->pages[0].get());
    ASSERT_NE(page, 0u);
    for (size_t i = 0; i < laid.size(); ++i) {
        EXPECT_EQ(drawn[i].texture, page) << i;
        for (int k = 0; k < 4; ++k) {
            // Exact equality, not a tolerance: drawText has to pass the layout's floats on
            // unchanged.
            EXPECT_EQ(drawn[i].v[k].x, laid[i].x[k]) << i << "/" << k;
            EXPECT_EQ(drawn[i].v[k].y, laid[i].y[k]) << i << "/" << k;
            EXPECT_EQ(drawn[i].v[k].u, laid[i].u[k]) << i << "/" << k;
            EXPECT_EQ(drawn[i].v[k].v, laid[i].v[k]) << i << "/" << k;
            EXPECT_EQ(drawn[i].v[k].color, engine::vertexColor(laid[i].color)) << i << "/" << k;
        }
    }
    EXPECT_EQ(laid[0].color, 0xC0102030u);
    EXPECT_NE(laid[1].color, laid[0].color) << "the colour code applies in the main pass";
}

} // namespace
