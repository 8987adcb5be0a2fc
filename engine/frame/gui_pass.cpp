/*
 * Walks a tree of controls and draws each visible one through the 2D renderer: background, border,
 * graph, text and caret, then its children. The walk keeps its own stack of frames; entering a
 * control draws it and sets the clip, blur, depth and scale its children inherit, and leaving it
 * puts the old values back. The pass holds clip, offset and scale itself, beside the renderer's
 * scissor and projection, so both sides have to change together. Font pages and images get their
 * device textures from Display::texture on first use. Shader programs of controls are built once
 * per name and cached, failures included.
 */
#include "engine/frame/gui_pass.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/gui/font.h"
#include "engine/gui/graph.h"
#include "engine/gui/text_layout.h"
#include "engine/maprender/map_controls.h"
#include "engine/scene/viewport_scene.h"
#include "render/glsl_translate.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace vesk::engine {

using render::GuiVertex;
using render::Prim;
using script::Object;
using script::Value;

namespace {

// A font without glyphs or pages cannot draw; callers then leave out the text.
bool usable(const Font* font) { return font && !font->glyphs.empty() && !font->pages.empty(); }


// An untextured quad over the rectangle, corners top-left, top-right, bottom-right, bottom-left.
void rectQuad(GuiVertex (&v)[4], float l, float t, float r, float b, std::uint32_t argb) {
    const std::uint32_t c = vertexColor(argb);
    v[0] = {l, t, 0, 0, c};
    v[1] = {r, t, 0, 0, c};
    v[2] = {r, b, 0, 0, c};
    v[3] = {l, b, 0, 0, c};
}

void drawStrip(render::Renderer2D& r, float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy,
               std::uint32_t c) {
    const GuiVertex v[4] = {{ax, ay, 0, 0, c}, {bx, by, 0, 0, c}, {cx, cy, 0, 0, c}, {dx, dy, 0, 0, c}};
    r.draw(0, Prim::Quads, v, 4);
}

// Graph vertices are three floats: x, y and the colour's bits.
void drawGraphLines(render::Renderer2D& r, const std::vector<float>& points, Prim prim, std::vector<GuiVertex>& out) {
    out.clear();
    // An incomplete triple at the end is dropped: 7 floats give 2 vertices.
    for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
        std::uint32_t argb;
        // The float carries the colour's bit pattern, so it is copied bytewise; a numeric
        // conversion would change it.
        std::memcpy(&argb, &points[i + 2], sizeof argb);
        out.push_back({points[i], points[i + 1], 0, 0, vertexColor(argb)});
    }
    if (!out.empty()) r.draw(0, prim, out.data(), out.size());
}

} // namespace

// One control on the walk's stack: where it is drawn, what has to be restored after it and how far
// its children have been visited.
struct GuiPass::Frame {
    ControlObj* control = nullptr;  // held by its parent's snapshot (or the caller)
    bool insideOrganizer = false;
    bool childrenInside = false;    // the flag the children are drawn with
    float left = 0, top = 0;        // desktop position

    // What the control changed and `leave` puts back.
    float blur = 0;
    bool depthOn = false;
    float depthValue = 0;
    // Viewport, projSize, offset and scale below hold saved values only when this is set.
    bool projectionChanged = false;
    float viewport[4] = {};
    float projSize[2] = {};
    float offset[2] = {};
    float scale = 1;
    int scissor[4] = {};

    // The children as they were when the control was entered: script code run meanwhile (a
    // shader script's events) cannot pull the list from under the walk.
    std::vector<script::Ref<Object>> children;
    std::size_t next = 0;
};

// Uses an explicit stack, so a deeply nested tree does not use up the call stack. Each frame whose
// enter returned true gets exactly one leave, after its last child; a frame whose enter returned
// false is just popped.
void GuiPass::drawControl(ControlObj* control, bool insideOrganizer) {
    std::vector<Frame> stack;
    stack.push_back(Frame{});
    stack.back().control = control;
    stack.back().insideOrganizer = insideOrganizer;
    stack.back().left = control->desktopLeft();
    stack.back().top = control->desktopTop();
    if (!enter(stack.back())) return;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.children.size()) {
            leave(f);
            stack.pop_back();
            continue;
        }
        // The index advances before the checks, so an empty entry or a child that is no control is
        // passed over.
        auto* c = dynamic_cast<ControlObj*>(f.children[f.next++].get());
        if (!c) continue;
        Frame child;
        child.control = c;
        child.insideOrganizer = f.childrenInside;
        // The same sums, in the same order, as desktopLeft and desktopTop make.
        child.left = f.left + f.control->marginLeft + c->left;
        child.top = f.top + f.control->marginTop + c->top;
        // The push can move the stack's storage and leave f dangling, so everything needed from
        // the parent is read before it.
        stack.push_back(std::move(child));
        if (!enter(stack.back())) stack.pop_back();
    }
}

// Draws the control and sets up the state for its children. False means the subtree is skipped and
// no state is left changed; true obliges the caller to call leave later.
bool GuiPass::enter(Frame& f) {
    ControlObj* c = f.control;
    script::VM& v = *vm;
    Display& d = *display;
    render::Renderer2D& r = d.renderer2d;

    // Children are never pushed for a hidden control, so this hides the whole subtree.
    if (!(c->flags & Object::kVisible)) return false;
    if (drawMapFootprint(d, v, c)) return false;
    // Pins and tracers move themselves here: the frame's desktop position follows, so they are
    // drawn where they were just placed.
    const float oldLeft = c->left, oldTop = c->top;
    placeMapPin(v, c);
    // Children of an organizer are left alone here, because organizeTracers ran for them when
    // their parent was entered.
    if (!f.insideOrganizer) placeTracer(v, c, &tracers);
    f.left += c->left - oldLeft;
    f.top += c->top - oldTop;
    // The flag reaches direct children only: each control clears it for its own children unless it
    // is an organizer itself.
    f.childrenInside = false;
    if (!organizerLooked_) {
        // The lookup happens once per pass, even when the class does not exist; a null class then
        // just disables the branch below.
        organizerLooked_ = true;
        organizerClass_ = v.findClass("gsTracerOrganizer");
    }
    if (organizerClass_ && c->cls->isA(organizerClass_)) {
        organizeTracers(v, c, &tracers);
        f.childrenInside = true;
    }
    // The last exit before any state is saved or changed, so it needs no leave.
    if (c->clipped()) return false;

    // Saved whether or not the control changes them, because leave restores all three
    // unconditionally.
    f.blur = r.blurRadius;
    f.depthOn = r.depthOn;
    f.depthValue = r.depthValue;
    if (const Value* blur = c->findVar(u"<veskBlur>")) {
        // Quads already batched belong to the old radius and must be drawn before it changes.
        r.flush();
        // A child cannot reduce an inherited blur: 2 inside a parent with 4 stays 4.
        r.blurRadius = std::max(v.toFloat(*blur), f.blur);
    }
    if (const Value* depth = c->findVar(u"<veskDepth>")) r.setDepth(true, v.toFloat(*depth));
    if (const Value* scaleVar = c->findVar(u"<veskScale>")) {
        const float s = v.toFloat(*scaleVar);
        const float projW = r.projSize[0], projH = r.projSize[1];
        // A factor outside this range is ignored and the control is drawn at the inherited scale.
        if (s > 0.05f && s < 1.0f && projW > 0 && projH > 0) {
            const Value ax = storedMember(v, c, u"anchorX");
            const Value ay = storedMember(v, c, u"anchorY");
            // The fixed point of the scaling, as a fraction of the control's size; without an
            // anchor it is the centre.
            const float px = f.left + c->width * (ax.isUndefined() ? 0.5f : v.toFloat(ax));
            const float py = f.top + c->height * (ay.isUndefined() ? 0.5f : v.toFloat(ay));
            std::copy(r.viewport, r.viewport + 4, f.viewport);
            std::copy(r.projSize, r.projSize + 2, f.projSize);
            f.offset[0] = offset[0];
            f.offset[1] = offset[1];
            f.scale = scale;
            f.projectionChanged = true;
            const float x = f.viewport[0], y = f.viewport[1], w = f.viewport[2], h = f.viewport[3];
            const float kx = w / projW, ky = h / projH;
            // Shrinks the viewport and keeps the projection size, so the subtree goes on using its
            // usual coordinates. With a 1000 wide viewport and projection, s = 0.5 and px = 400,
            // the viewport starts at 200 and is 500 wide, and the anchor lands at 200 + 400 * 0.5
            // = 400, where it was.
            r.setProjection(x + kx * px * (1 - s), y + ky * py * (1 - s), w * s, h * s, projW, projH);
            // The same mapping for the clip, which is not transformed by the projection. In the
            // example offset becomes 200 and scale 0.5. Both offsets need the old scale, so scale
            // is multiplied last.
            offset[0] += px * scale * (1 - s);
            offset[1] += py * scale * (1 - s);
            scale *= s;
        }
    }

    if (c->cls->name == "gsViewPort") {
        renderViewportScene(d, v, c, nullptr);
    }

    const float L = f.left, T = f.top, R = L + c->width, B = T + c->height;
    const float bw = c->borderWidth;
    const int sides = c->borderSides;
    // Border side bits: 1 is top, 2 bottom, 4 left and 8 right. The inner edge moves in only on
    // sides that are set.
    const float inL = sides & 4 ? L + bw : L, inT = sides & 1 ? T + bw : T;
    const float inR = sides & 8 ? R - bw : R, inB = sides & 2 ? B - bw : B;

    if (c->backgroundOn) {
        const std::uint32_t color = mulA(c->hot || c->active ? c->hotBackground : c->background, c->opacity());
        // With no alpha left the quad is skipped, and its images and shader are not loaded for it.
        if (color >> 24) {
            static const bool debugViewport = envVar("VESK_DEBUG_VIEWPORT") != nullptr;
            // Reports only big controls: 1000x600 is listed, 800x600 with 480000 is not.
            if (debugViewport && double(c->width) * double(c->height) > 500000.0) {
                // Object ids are never reused, unlike addresses.
                static std::set<std::uint64_t> reported;
                if (reported.insert(c->id).second) {
                    TextureObj* image = c->images[0].get();
                    logWrite(LogLevel::Info,
                             formatString("large image: %s %.0fx%.0f colour %08x texture %s shader %s",
                                          c->cls->name.c_str(), double(c->width), double(c->height), color,
                                          image ? utf16ToUtf8(image->name).c_str() : "-",
                                          utf16ToUtf8(c->shaderPath).c_str()));
                }
            }
            const std::uint32_t vc = vertexColor(color);
            const float u = c->cropLeft, tv = c->cropTop, du = c->cropWidth, dv = c->cropHeight;
            const GuiVertex quad[4] = {{inL, inT, u, tv, vc},
                                       {inR, inT, u + du, tv, vc},
                                       {inR, inB, u + du, tv + dv, vc},
                                       {inL, inB, u, tv + dv, vc}};
            const unsigned texture0 = c->images[0] ? d.texture(v, c->images[0].get()) : 0;
            const unsigned program = c->shaderPath.empty() ? 0 : d.guiProgram(v, c->shaderPath);
            // Without a shader, or with one that could not be built, the control is drawn as a
            // plain quad with its first image.
            if (program != 0) {
                unsigned textures[8] = {texture0};
                int units = 1;
                for (int slot = 1; slot < 8; ++slot) {
                    if (!c->images[std::size_t(slot)]) continue;
                    textures[slot] = d.texture(v, c->images[std::size_t(slot)].get());
                    // Counts up to the highest slot in use: images in slots 0 and 3 give 4 units,
                    // with 0 in slots 1 and 2.
                    units = slot + 1;
                }
                float params[4] = {};
                const bool mapped = mapImageParams(v, c, params);
                r.drawWithProgram(program, textures, units, Prim::Quads, quad, 4, mapped ? params : nullptr);
            } else {
                r.draw(texture0, Prim::Quads, quad, 4);
            }
        }
    }

    if (c->borderOn) {
        const std::uint32_t color = mulA(c->borderColor, c->opacity());
        if (color >> 24) {
            const std::uint32_t vc = vertexColor(color);
            // Each side runs from the inner to the outer edge with slanted ends, so neighbouring
            // sides meet on the diagonal and a translucent border is not drawn twice in the
            // corners. Where the neighbour is missing, inner and outer edge coincide and the end
            // is square.
            if (sides & 1) drawStrip(r, inL, inT, L, T, R, T, inR, inT, vc);
            if (sides & 2) drawStrip(r, inR, inB, R, B, L, B, inL, inB, vc);
            if (sides & 4) drawStrip(r, inL, inT, L, T, L, B, inL, inB, vc);
            if (sides & 8) drawStrip(r, R, T, inR, inT, inR, inB, R, B, vc);
        }
    }

    if (auto* g = dynamic_cast<GraphObj*>(c)) graph(g);

    // The box inside the margins, converted to the scissor's coordinates by the pass's scale and
    // offset. Its corner is also the origin of the children's positions.
    const float x0 = (L + c->marginLeft) * scale + offset[0];
    const float y0 = (T + c->marginTop) * scale + offset[1];
    const float cw = (c->width - c->marginLeft - c->marginRight) * scale;
    const float ch = (c->height - c->marginTop - c->marginBottom) * scale;
    // Has to be saved before the empty-clip exit below, since leave copies it back.
    std::copy(scissor, scissor + 4, f.scissor);
    // Computed in double: a control far outside any window must not overflow an int.
    const double clipL = std::max(std::floor(double(x0)), double(scissor[0]));
    const double clipT = std::max(std::floor(double(y0)), double(scissor[1]));
    // Edges round outwards and are then cut to the parent's clip: a box from 790.4, 100 wide, in a
    // clip ending at 800 gives 790 to 800.
    const double clipR = std::min(std::ceil(double(x0) + cw), double(scissor[0]) + scissor[2]);
    const double clipB = std::min(std::ceil(double(y0) + ch), double(scissor[1]) + scissor[3]);
    // Written as a negation so that a NaN edge also counts as empty instead of reaching the int
    // conversion. The caller only pops the frame, so the state is restored here.
    if (!(clipR > clipL && clipB > clipT)) {
        leave(f);
        return false;
    }
    const int clip[4] = {int(clipL), int(clipT), int(clipR - clipL), int(clipB - clipT)};
    std::copy(clip, clip + 4, scissor);
    // Setting a scissor flushes the batch: only when something is drawn under it (text, caret,
    // children) and it differs from the one in place, so rows of leaf controls stay one draw.
    const bool drawsInside = (c->textOn && !c->displayText.empty()) || (c->active && c->isEdit()) || !c->children.empty();
    if (drawsInside && !std::equal(clip, clip + 4, r.scissor)) r.setScissor(clip[0], clip[1], clip[2], clip[3]);

    if (c->textOn && !c->displayText.empty()) {
        Font* font = controlFont(v, c);
        if (usable(font)) {
            TextParams params;
            float tx = 0, ty = 0;
            controlTextPos(c, font, params, tx, ty);
            const std::uint32_t shadow = mulA(c->shadowColor, c->opacity());
            // The shadow goes first so that the text covers it, and it is skipped when fully
            // transparent.
            if (c->shadowOn && (shadow >> 24))
                drawText(v, d, *font, c->displayText, params, tx + c->shadowOffsetX, ty + c->shadowOffsetY, shadow,
                         false);
            drawText(v, d, *font, c->displayText, params, tx, ty, mulA(c->textColor, c->opacity()), true);
        }
    }

    if (c->active && c->isEdit()) {
        drawCaret(c);
        // The box as it is before clipping to the parent.
        d.textInputRect = {true, x0, y0, cw, ch};
    }

    // Copied after the control's own drawing, so a change that drawing made to the list still
    // counts.
    f.children = c->children;
    f.next = 0;
    return true;
}

// Undoes what enter changed for the subtree. It relies on the saved scissor, blur and depth being
// filled in, so it may run only once enter has got as far as saving the scissor.
void GuiPass::leave(Frame& f) {
    render::Renderer2D& r = display->renderer2d;
    std::copy(f.scissor, f.scissor + 4, scissor);
    // The renderer's scissor can lag behind the pass's, because enter sets it only when something
    // is drawn inside. Comparing with the renderer's value avoids a needless flush.
    if (!std::equal(scissor, scissor + 4, r.scissor)) r.setScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    if (f.projectionChanged) {
        r.setProjection(f.viewport[0], f.viewport[1], f.viewport[2], f.viewport[3], f.projSize[0], f.projSize[1]);
        offset[0] = f.offset[0];
        offset[1] = f.offset[1];
        scale = f.scale;
    }
    r.setDepth(f.depthOn, f.depthValue);
    r.blurRadius = f.blur;
}

// Draws the series, then the other lines, then the labels on top. Without a usable font all text
// measures 0 wide and the labels are left out, but the lines still appear.
void GuiPass::graph(GraphObj* g) {
    script::VM& v = *vm;
    Display& d = *display;
    Font* font = controlFont(v, g);
    const bool fontOk = usable(font);
    TextParams params;
    params.size = g->textSize;
    params.lineHeight = g->lineHeight;
    params.letterSpacing = g->letterSpacing;
    params.lineSpacing = g->lineSpacing;
    // Margins wider than the graph give 0 instead of a negative width.
    params.wrapWidth = std::max(0.0f, g->width - g->marginLeft - g->marginRight);
    params.indent = 0;
    GraphGeometry geometry;
    // Labels are measured with the same parameters they are drawn with below, so the layout fits
    // the drawn text.
    graphGeometry(v, g, [&](const std::u16string& text) { return fontOk ? measureWidth(*font, text, params) : 0.0f; },
                  geometry);
    std::vector<GuiVertex> vertices;
    // One draw per series: in a shared strip the end of one series would be joined to the start of
    // the next.
    for (const std::vector<float>& line : geometry.seriesLines)
        drawGraphLines(d.renderer2d, line, Prim::LineStrip, vertices);
    drawGraphLines(d.renderer2d, geometry.lines, Prim::Lines, vertices);
    if (!fontOk) return;
    const std::uint32_t shadow = mulA(g->shadowColor, g->visibility);
    const std::uint32_t color = mulA(g->textColor, g->visibility);
    for (const GraphLabel& label : geometry.labels) {
        if (g->shadowOn && (shadow >> 24))
            drawText(v, d, *font, label.text, params, label.x + g->shadowOffsetX, label.y + g->shadowOffsetY, shadow,
                     false);
        drawText(v, d, *font, label.text, params, label.x, label.y, color, true);
    }
}

// Places the caret by adding up the advances of the characters before selStart, from where the
// text begins. It is one line high and 0.12 of the text size wide, so 2.4 at size 20.
void GuiPass::drawCaret(ControlObj* c) {
    Font* font = controlFont(*vm, c);
    if (!usable(font)) return;
    TextParams params;
    float x = 0, y = 0;
    controlTextPos(c, font, params, x, y);
    if (const Value sel = storedMember(*vm, c, u"selStart"); !sel.isUndefined()) {
        const std::int32_t n = vm->toInt(sel);
        // A negative position counts as 0 and one past the end as the end: 9 in a text of 5
        // characters gives 5.
        const std::size_t count = n > 0 ? std::min(std::size_t(n), c->displayText.size()) : 0;
        for (std::size_t i = 0; i < count; ++i) x += charAdvance(*font, c->displayText[i], params);
    }
    // White unless caretColor is set. Only the low 24 bits of that are used, as the alpha comes
    // from the phase.
    std::uint32_t rgb = 0xFFFFFF;
    if (const Value color = storedMember(*vm, c, u"caretColor"); !color.isUndefined())
        rgb = std::uint32_t(vm->toInt(color)) & 0xFFFFFFu;
    // The phase is kept in (-1, 1] by the control's tick; a larger one still gives at most 255.
    const double a = std::fabs(std::trunc(double(c->caretPhase) * 255.0));
    // The sign of the phase does not matter: -0.5 gives -127.5, cut to 127. NaN becomes 0, because
    // converting it to an integer is undefined.
    const std::uint32_t alpha = a >= 255.0 || std::isnan(a) ? (std::isnan(a) ? 0u : 255u) : std::uint32_t(a);
    GuiVertex quad[4];
    rectQuad(quad, x, y, x + 0.12f * params.size, y + params.lineHeight, (alpha << 24) | rgb);
    display->renderer2d.draw(0, Prim::Quads, quad, 4);
}

// Lays the text out and draws each quad as the layout delivers it, with the device texture of the
// quad's font page.
void drawText(script::VM& vm, Display& display, const Font& font, std::u16string_view text, const TextParams& params,
              float x, float y, std::uint32_t color, bool mainPass) {
    auto page = [&](std::int32_t index) -> TextureObj* {
        // An index out of range gives no page: the quad is then drawn with texture 0, and the page
        // height is reported as 1.
        if (index < 0 || std::size_t(index) >= font.pages.size()) return nullptr;
        return font.pages[std::size_t(index)].get();
    };
    layoutText(
        font, text, params, x, y, color, 0, mainPass,
        [&](const TextQuad& q) {
            TextureObj* t = page(q.page);
            const unsigned texture = t ? display.texture(vm, t) : 0;
            const std::uint32_t c = vertexColor(q.color);
            GuiVertex v[4];
            for (int i = 0; i < 4; ++i) v[i] = {q.x[i], q.y[i], q.u[i], q.v[i], c};
            display.renderer2d.draw(texture, Prim::Quads, v, 4);
        },
        [&](std::int32_t index) {
            TextureObj* t = page(index);
            return t ? int(t->ddsHeight) : 1;
        });
}

// Returns the program for a shader script, or 0 if it cannot be used. The script object is loaded,
// its onProgram event runs, and its two component files are translated and linked.
uint32_t Display::guiProgram(script::VM& vm, const std::u16string& name) {
    if (auto it = guiPrograms.find(name); it != guiPrograms.end()) return it->second;
    // The entry is created with 0 before the build, so each early return below leaves the failure
    // cached and the shader is neither rebuilt nor logged again on the next draw.
    uint32_t& id = guiPrograms[name];
    const std::string name8 = utf16ToUtf8(name);
    script::LoadOptions options;
    options.classInfo = vm.findClass("gsShaderCombiner_OGL");
    const Value loaded = vm.load(u"/" + name, options);
    Object* o = loaded.is(script::Tag::Object) ? loaded.objectPtr() : nullptr;
    if (!o || !o->code) return 0;
    const Value zero = Value::integer(0);
    // Fired before the components are read, so that values the script sets in this event are seen.
    vm.fireEvent(o, u"onProgram", {zero, zero, zero});

    std::string translated[2];
    const char16_t* const members[2] = {u"vertexComponent", u"fragmentComponent"};
    for (int i = 0; i < 2; ++i) {
        // The declared field, else a variable of that name.
        Value member;
        // A member that cannot be read is no failure yet: the value stays undefined and the lookup
        // by variable name follows.
        try {
            member = vm.resolve(vm.getMember(Value::object(o), members[i]));
        } catch (const script::ScriptError&) {
        }
        if (!member.is(script::Tag::String))
            if (const Value* var = o->findVar(members[i])) member = vm.resolve(*var);
        Bytes bytes;
        if (!member.is(script::Tag::String) ||
            !vm.vfs.read(utf16ToUtf8(vm.resolvePath(vm.toStr(member), o)), bytes)) {
            logWrite(LogLevel::Warn, formatString("shader %s: component missing", name8.c_str()));
            return 0;
        }
        const std::string text = utf16ToUtf8(decodeTextFile(bytes));
        // Any line that begins with '#' ends the build, whatever the directive is.
        if (text.starts_with('#') || text.find("\n#") != std::string::npos) {
            logWrite(LogLevel::Warn,
                     formatString("shader %s: template components need the shader combiner (not yet ported)",
                                  name8.c_str()));
            return 0;
        }
        std::string unsupported;
        // The second component is the fragment stage. An empty result means the text could not be
        // translated, and unsupported then goes into the warning.
        translated[i] = render::translateGlsl110(text, i == 1, &unsupported, false, 0);
        if (translated[i].empty()) {
            logWrite(LogLevel::Warn, formatString("shader %s: uses %s", name8.c_str(), unsupported.c_str()));
            return 0;
        }
    }
    std::string error;
    // Written through the reference, so this also fills the cache entry.
    id = renderer2d.buildProgram(translated[0], translated[1], &error);
    if (id == 0) logWrite(LogLevel::Warn, formatString("shader %s: %s", name8.c_str(), error.c_str()));
    return id;
}

} // namespace vesk::engine
