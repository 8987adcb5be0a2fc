/*
 * Turns one facade cell with a rectangular hole into textured quads, working in the frame's
 * along-wall, height and depth coordinates and leaving the conversion to world space to frame.at.
 * Depth 0 is the wall plane, negative depth goes into the wall and positive depth stands out from
 * it. Wall pieces pass through the shared helper that derives their texture coordinates from
 * position, while the parts of the opening go straight to appendQuad with fixed texture ranges.
 * Nothing is kept between calls; the only result is what is appended to the meshes.
 */
#include "engine/buildings/wall_openings.h"

namespace vesk::engine {

namespace detail {

// Since u and v depend on position and not on the size of the piece, neighbouring pieces continue
// the pattern without a jump at their shared edge.
void appendWallPiece(SlotMeshes& meshes, const FacadeFrame& frame, int wallSlot, float texW, float texH,
                     float texV0, float sa, float ya, float sb, float yc) {
    appendQuad(meshes, wallSlot, frame.at(sa, ya, 0), frame.at(sb, ya, 0), frame.at(sb, yc, 0), frame.at(sa, yc, 0),
               frame.normal(), sa / texW, (ya - texV0) / texH, sb / texW, (yc - texV0) / texH);
}

} // namespace detail

void appendWallOpening(SlotMeshes& meshes, const FacadeFrame& frame, int wallSlot, int paneSlot, int revealSlot,
                       bool withSill, float texW, float texH, float texV0, float s0, float width, float y0,
                       float height, float left, float right, float bottom, float top, float revealDepth,
                       int mullions, int transoms, float paneU, float paneV) {
    const float sL = s0 + left, sR = s0 + right;
    const float yb = y0 + bottom, yt = y0 + top;
    const float d = revealDepth;
    auto wall = [&](float sa, float ya, float sb, float yc) {
        detail::appendWallPiece(meshes, frame, wallSlot, texW, texH, texV0, sa, ya, sb, yc);
    };

    // The left and right pieces take the full cell height, and the other two fill only the width
    // of the opening, so nothing overlaps. A cell 3 by 3 with an opening 1..2 by 0..2.4 gets sides
    // 0..1 and 2..3, a strip above from 2.4 to 3, and none below, as a door would.
    if (!(height < 0.001f || left < 0.001f)) wall(s0, y0, sL, y0 + height);
    if (!(height < 0.001f || width - right < 0.001f)) wall(sR, y0, s0 + width, y0 + height);
    if (!(right - left < 0.001f || bottom < 0.001f)) wall(sL, y0, sR, yb);
    if (!(right - left < 0.001f || height - top < 0.001f)) wall(sL, yt, sR, y0 + height);

    // Reveals from the wall plane into the wall.
    appendQuad(meshes, revealSlot, frame.at(sL, yb, 0), frame.at(sL, yb, -d), frame.at(sL, yt, -d),
               frame.at(sL, yt, 0), frame.alongWall(), 0, 0, 0.1f, 1);
    appendQuad(meshes, revealSlot, frame.at(sR, yb, 0), frame.at(sR, yb, -d), frame.at(sR, yt, -d),
               frame.at(sR, yt, 0), frame.againstWall(), 0, 0, 0.1f, 1);
    appendQuad(meshes, revealSlot, frame.at(sL, yt, 0), frame.at(sR, yt, 0), frame.at(sR, yt, -d),
               frame.at(sL, yt, -d), {0, -1, 0}, 0, 0, 1, 0.1f);
    appendQuad(meshes, revealSlot, frame.at(sL, yb, 0), frame.at(sR, yb, 0), frame.at(sR, yb, -d),
               frame.at(sL, yb, -d), {0, 1, 0}, 0, 0, 1, 0.1f);

    appendQuad(meshes, paneSlot, frame.at(sL, yb, -d), frame.at(sR, yb, -d), frame.at(sR, yt, -d),
               frame.at(sL, yt, -d), frame.normal(), 0, 0, paneU, paneV);

    // Glazing bars 0.1 wide, 0.03 in front of the pane.
    const float barD = -(d - 0.03f);
    // Mullions split the width evenly: two bars in an opening 1.8 wide stand at 0.6 and 1.2.
    for (int i = 1; i <= mullions; ++i) {
        const float x = sL + static_cast<float>(i) * (sR - sL) / static_cast<float>(mullions + 1);
        appendQuad(meshes, revealSlot, frame.at(x - 0.05f, yb, barD), frame.at(x + 0.05f, yb, barD),
                   frame.at(x + 0.05f, yt, barD), frame.at(x - 0.05f, yt, barD), frame.normal(), 0, 0, 0.1f, 1);
    }
    for (int i = 1; i <= transoms; ++i) {
        // A single transom sits at 0.66 of the height, leaving a smaller upper light; two sit at
        // one third and two thirds.
        const float f = transoms == 1 ? 0.66f : static_cast<float>(i) / 3;
        const float y = yb + f * (yt - yb);
        appendQuad(meshes, revealSlot, frame.at(sL, y - 0.05f, barD), frame.at(sR, y - 0.05f, barD),
                   frame.at(sR, y + 0.05f, barD), frame.at(sL, y + 0.05f, barD), frame.normal(), 0, 0, 1, 0.1f);
    }

    // The sill carries the bottom reveal outwards by 0.14 and overhangs the opening by 0.1 at each
    // end. Its front face drops 0.07 below the opening.
    if (withSill) {
        const float a = sL - 0.1f, b = sR + 0.1f;
        appendQuad(meshes, revealSlot, frame.at(a, yb, 0.14f), frame.at(b, yb, 0.14f), frame.at(b, yb, 0),
                   frame.at(a, yb, 0), {0, 1, 0}, 0, 0, 1, 0.1f);
        appendQuad(meshes, revealSlot, frame.at(a, yb - 0.07f, 0.14f), frame.at(b, yb - 0.07f, 0.14f),
                   frame.at(b, yb, 0.14f), frame.at(a, yb, 0.14f), frame.normal(), 0, 0, 1, 0.1f);
    }
}

} // namespace vesk::engine
