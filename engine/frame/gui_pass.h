#pragma once
// The GUI pass: draws the tree of controls below one top-level viewport control into the
// display's 2D renderer, depth first in child order, with per-control effects (blur, depth,
// scale), nested 3D views, backgrounds and shader effects, borders, graphs, text, the caret of
// the active edit field and clipping to each control's client rectangle. Main thread only.
#include "engine/scene/tracers.h"

#include <cstdint>
#include <string_view>

namespace vesk::script {
class VM;
struct ClassInfo;
}

namespace vesk::engine {

class Display;
class ControlObj;
class GraphObj;
struct Font;
struct TextParams;

// Vertex colours are 0xAABBGGRR: the control colour 0xAARRGGBB with red and blue exchanged.
inline std::uint32_t vertexColor(std::uint32_t argb) {
    return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

// One pass over the controls of one viewport; made per top-level viewport and frame.
struct GuiPass {
    script::VM* vm = nullptr;
    Display* display = nullptr;
    float offset[2] = {0, 0};      // window pixels of the desktop origin
    float scale = 1;               // window pixels per control unit
    int scissor[4] = {0, 0, 0, 0}; // the clip rectangle last set on the renderer, window pixels
    TracerViews tracers;  // the tracers' view records of this pass

    // Draws `control` and its subtree; the walk keeps its own stack, so deep trees cannot
    // exhaust the native one.
    void drawControl(ControlObj* control, bool insideOrganizer);
    // The series lines, grid and labels of a graph control.
    void graph(GraphObj* graph);
    // The caret of an active edit control at its selection start.
    void drawCaret(ControlObj* control);

private:
    struct Frame;
    // The organizer class of the VM, looked up once per pass.
    const script::ClassInfo* organizerClass_ = nullptr;
    bool organizerLooked_ = false;
    // Steps before the children; false when the control's subtree is not drawn further.
    bool enter(Frame& f);
    void leave(Frame& f);
};

// Lays `text` out at (x, y) in desktop units and draws one quad per glyph with its font page's
// device texture. `mainPass` follows the text's inline colour codes; a shadow keeps one colour.
void drawText(script::VM& vm, Display& display, const Font& font, std::u16string_view text, const TextParams& params,
              float x, float y, std::uint32_t color, bool mainPass);

} // namespace vesk::engine
