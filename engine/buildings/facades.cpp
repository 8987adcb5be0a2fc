// The facades of walls that are not made of texture cuts: halls, offices of the glazed variant,
// low shops, castles and types 8 and above. Each storey band of a wall is split into equal bays
// and each bay gets plain wall or an opening.
#include "engine/buildings/builder.h"
#include "engine/buildings/wall_openings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::engine {

using render::Vec3;

namespace {


} // namespace

// Walks the wall band by band and bay by bay, so building, look, storeys, frame, frameSlot and the
// texture scale must be set before the call. It overwrites wallSlot, the bay and floor members and
// yBase/yTop on the way, because fillBay takes the bay from those members and not from arguments.
// Every nextPane call advances windowCounter, so reordering bays or adding a call changes the
// panes of all later windows.
void ProcBuildingBuilder::appendFacade(int edgeIndex, float length, bool front) {
    const int type = building->type;
    // Any type other than these four takes the last branch of the bay loop; like castles, it uses
    // look.bayWidth.
    const bool hall = type == 0, office = type == 3, lowShop = type == 4, castle = type == 6;
    const std::uint32_t H = look.hash, H0 = look.cornerMix;
    const float nominal = hall ? 6.0f : lowShop ? 3.0f : office ? 1.6f : look.bayWidth;
    // Rounding keeps bays close to the nominal width while still filling the wall exactly: a hall
    // wall 20 long gives round(3.33) = 3 bays of 6.67. A very short wall still gets one bay.
    const int m = std::max(1, roundHalfAway(length / nominal));
    const float w = length / static_cast<float>(m);
    const std::uint32_t edgeSeed = static_cast<std::uint32_t>(edgeIndex) * 977u;
    // The lambdas and direct calls use this copy while fillBay reads the member, so frame must not
    // change during the loop.
    const FacadeFrame f = frame;

    // Doors: only in the first band of a front wall, spread evenly over the bays.
    std::vector<int> doorBays;
    if (front) {
        const int q = office ? 7 : lowShop ? 3 : 4;
        // One door per q bays, at least one, each in the middle of its share of the wall: an
        // office wall of 20 bays gets 20 / 7 = 2 doors, in bays 5 and 15. A castle has a single
        // gate however long the wall is.
        const int k = castle ? 1 : std::max(1, m / q);
        for (int i = 0; i < k; ++i)
            doorBays.push_back(static_cast<int>(std::floor((i + 0.5) * m / k)));
    }
    auto isDoorBay = [&](int band, int j) {
        return band == 0 && std::find(doorBays.begin(), doorBays.end(), j) != doorBays.end();
    };

    for (std::size_t band = 0; band < storeys.size(); ++band) {
        // Named copies: the lambdas below capture them, which clang 14 refuses for bindings.
        const float y0 = storeys[band].bottom, h = storeys[band].height;
        const int bandIndex = static_cast<int>(band);
        wallSlot = band == 0 ? look.lowerSlot : look.wallSlot;
        floorY = y0;
        floorHeight = h;
        yBase = y0;
        yTop = y0 + h;
        // Differs by storey and edge so that the blank bays of a castle do not line up from wall
        // to wall; band 2 of edge 3 gives 262 + 2931 = 3193.
        const std::uint32_t storeySeed = static_cast<std::uint32_t>(band) * 131u + edgeSeed;
        for (int j = 0; j < m; ++j) {
            bayStart = static_cast<float>(j) * w;
            bayWidth = w;
            const bool door = isDoorBay(bandIndex, j);
            const float mid = bayStart + w / 2;
            auto plain = [&] {
                detail::appendWallPiece(meshes, f, wallSlot, texW, texH, texV0, bayStart, y0, bayStart + w, y0 + h);
            };
            // left and right count from the start of the bay, bottom and top from the floor of the
            // storey; appendArchTop below wants the same places with bayStart and y0 added.
            auto opening = [&](int pane, int reveal, bool sill, float left, float right, float bottom, float top,
                               float depth, int mullions, int transoms, float paneU, float paneV) {
                appendWallOpening(meshes, f, wallSlot, pane, reveal, sill, texW, texH, texV0, bayStart, w, y0, h, left,
                                  right, bottom, top, depth, mullions, transoms, paneU, paneV);
            };
            // Too narrow for any opening, even in a door bay: an office wall 1 long is one bay of
            // width 1 and stays plain, without a door.
            if (w < 1.2f) {
                plain();
                continue;
            }
            if (hall) {
                // A gate needs the full 4.8 plus 0.3 of wall on each side, hence 5.4, and room
                // above its 4.6 for the lamp at 4.8 to 5.0. A door bay that fails this goes on to
                // the window strip below.
                if (door && w >= 5.4f && h >= 5.5f) {
                    const float gate = std::min(w - 0.6f, 4.8f), left = (w - gate) / 2;
                    opening(1, 13, false, left, left + gate, 0, 4.6f, 0.35f, 0, 0, 1, 1);
                    const Vec3 lamp = f.at(mid, 0, 0.14f);
                    appendBlock(meshes, 13, 17, lamp.x, lamp.z, y0 + 4.8f, y0 + 5.0f, f.dirX, f.dirZ, 0.25f, 0.12f);
                } else if (h >= 5) {
                    // A strip 1.6 high under the top of the storey, with one mullion per full 1.6
                    // of bay width: 6.67 gives 4.
                    const int pane = nextPane(H0);
                    opening(pane, 13, false, 0.3f, w - 0.3f, h - 2.5f, h - 0.9f, 0.14f,
                            std::max(1, static_cast<int>(std::floor(w / 1.6f))), 0, (w - 0.6f) / 2, 1);
                } else {
                    plain();
                }
            } else if (office) {
                if (band > 0) {
                    int pane = 41;
                    // About 72 of 100 panes stay in slot 41. The roll depends on windowCounter, so
                    // the counter must also advance when nextPane is not called; otherwise the
                    // same roll would repeat for every following pane.
                    if (lookMix(H0 ^ windowCounter * 0x85EBCA6Bu) % 100 >= 72) pane = nextPane(H0);
                    ++windowCounter;
                    opening(pane, 15, false, 0.04f, w - 0.04f, 0.12f, h - 0.12f, 0.07f, 0, 0, w / 6, h / 6);
                } else {
                    const int pane = door ? 17 : nextPane(H0);
                    opening(pane, 15, false, 0.08f, w - 0.08f, 0.15f, std::min(h - 0.3f, 3.7f), 0.25f, 0, 1, 1, 1);
                    if (door) {
                        // Canopy on two columns, and a revolving door on some buildings.
                        const float half = std::max(2.4f, w / 2 + 0.9f);
                        // Stays above the door opening in low and high storeys alike: with h = 4
                        // the opening ends at 3.7 and the canopy starts at 3.8.
                        const float canopy = y0 + std::min(h - 0.2f, 3.9f);
                        // Only x and z of the point are used, so its height of 0 does not matter.
                        // The centre lies 1.3 out with a half depth of 1.3, so the canopy starts
                        // at the wall and ends at 2.6, just beyond the columns at 2.35.
                        const Vec3 c = f.at(mid, 0, 1.3f);
                        appendBlock(meshes, 15, 13, c.x, c.z, canopy, canopy + 0.28f, f.dirX, f.dirZ, half, 1.3f);
                        for (float side : {-1.0f, 1.0f}) {
                            const Vec3 col = f.at(mid + side * (half - 0.25f), 0, 2.35f);
                            appendPrism(meshes, 13, 13, col.x, col.z, 0.09f, 8, y0, canopy);
                        }
                        // One bit of the building's hash, so all its office doors get the drum or
                        // none does.
                        if (H & (1u << 14)) {
                            const Vec3 drum = f.at(mid, 0, 0.55f);
                            appendPrism(meshes, 17, -1, drum.x, drum.z, 1.0f, 12, y0, y0 + 2.5f);
                            appendPrism(meshes, 15, 15, drum.x, drum.z, 1.05f, 12, y0 + 2.5f, y0 + 2.75f);
                        }
                    }
                }
            } else if (lowShop) {
                // A door bay and both its neighbours form one shop front. With 10 bays the doors
                // are in 1, 5 and 8, so only bay 3 stays plain. Index -1 or m is never in the
                // list, and upper bands have no shops.
                const bool shop = door || isDoorBay(bandIndex, j - 1) || isDoorBay(bandIndex, j + 1);
                if (shop && h >= 4.5f)
                    opening(17, 15, false, 0.1f, w - 0.1f, 0, std::min(h - 1.9f, 3.8f), 0.3f, door ? 1 : 2, 1, 1, 1);
                else
                    plain();
            } else if (castle) {
                if (door && w >= 2.4f) {
                    // The arch on top has a radius of 0.95 plus a 0.13 frame band; ending the
                    // opening 1.2 below the storey top leaves room for it.
                    const float left = (w - 1.9f) / 2, top = std::min(h - 1.2f, 2.9f);
                    opening(9, 38, false, left, left + 1.9f, 0, top, 0.7f, 0, 0, 1, 1);
                    appendArchTop(f, 9, bayStart + left, bayStart + left + 1.9f, y0 + top);
                    continue;
                }
                const std::uint32_t chance = band == 0 ? 65 : 35;
                // The roll comes from bay, storey and edge and leaves windowCounter alone. A door
                // bay too narrow for the gate is never blank, so it gets a window.
                const bool blank = !door && lookMix(H0 ^ (static_cast<std::uint32_t>(j) * 7919u + storeySeed)) % 100 < chance;
                if (blank) {
                    plain();
                    continue;
                }
                const float t = std::min(h - 0.7f, 2.5f);
                if (band > 0 && w >= 3.4f) {
                    // Two arched windows, one in each half of the bay.
                    const float half = w / 2;
                    // For w = 4 the centres are 1.44 and 2.56, so the windows span 1.14 to 1.74
                    // and 2.26 to 2.86. The second call starts at the half, hence the subtraction:
                    // 0.26 to 0.86.
                    const float a = 0.36f * w, b = 0.64f * w;
                    const int first = nextPane(H0), second = nextPane(H0);
                    appendWallOpening(meshes, f, wallSlot, first, 38, false, texW, texH, texV0, bayStart, half, y0, h,
                                      a - 0.3f, a + 0.3f, 1.2f, t, 0.55f, 0, 0, 1, 1);
                    appendWallOpening(meshes, f, wallSlot, second, 38, false, texW, texH, texV0, bayStart + half,
                                      half, y0, h, b - 0.3f - half, b + 0.3f - half, 1.2f, t, 0.55f, 0, 0, 1, 1);
                    appendArchTop(f, 16, bayStart + a - 0.3f, bayStart + a + 0.3f, y0 + t);
                    appendArchTop(f, 16, bayStart + b - 0.3f, bayStart + b + 0.3f, y0 + t);
                } else {
                    fillBay(0, 0, false, nextPane(H0), 0.6f, 1.2f, t, 0.55f);
                    // The same limits by which fillBay falls back to plain wall, so that no arch
                    // is put on a wall without an opening.
                    if (w - 0.3f >= 0.6f && t <= h - 0.1f)
                        appendArchTop(f, 16, mid - 0.3f, mid + 0.3f, y0 + t);
                }
            } else if (door) {
                // Types 8 and above: a door with fanlight, lamp and step.
                const float left = (w - 1.4f) / 2, doorL = bayStart + left, doorR = doorL + 1.4f;
                opening(9, look.frameSlot, false, left, left + 1.4f, 0, 2.45f, 0.3f, 0, 0, 1, 1);
                // The fanlight sits 0.01 in front of the wall so that the two surfaces do not
                // flicker through each other.
                appendQuad(meshes, 17, f.at(doorL + 0.1f, y0 + 2.55f, 0.01f), f.at(doorL + 1.3f, y0 + 2.55f, 0.01f),
                           f.at(doorL + 1.3f, y0 + 2.9f, 0.01f), f.at(doorL + 0.1f, y0 + 2.9f, 0.01f), f.normal(), 0, 0,
                           1, 0.3f);
                const Vec3 lamp = f.at(doorR + 0.35f, 0, 0.1f);
                appendBlock(meshes, 13, 17, lamp.x, lamp.z, y0 + 2.05f, y0 + 2.4f, f.dirX, f.dirZ, 0.09f, 0.09f);
                // The step runs from 0.3 below the floor to 0.15 above it and is 0.15 wider than
                // the door on each side.
                appendFacadeBox(f, 13, 13, doorR - doorL + 0.3f, doorL - 0.15f, doorR + 0.15f, y0 - 0.3f, 0.45f,
                                0.45f);
            } else {
                // Two hash bits give the whole building one window style. Where the opening does
                // not fit, fillBay draws plain wall (style 0 needs a bay of 1.8), yet the pane is
                // already chosen and the counter has moved.
                switch ((H >> 6) & 3) {
                case 0: fillBay(1, 1, true, nextPane(H0), 1.5f, 0.85f, 2.65f, 0.22f); break;
                case 1: fillBay(1, 1, true, nextPane(H0), 1.15f, 0.6f, 2.8f, 0.24f); break;
                case 2: fillBay(2, 0, true, nextPane(H0), 1.9f, 0.95f, 2.55f, 0.2f); break;
                default:
                    if (w < 3) {
                        fillBay(0, 1, true, nextPane(H0), 1.2f, 0.8f, 2.7f, 0.22f);
                        break;
                    }
                    for (int k = 0; k < 2; ++k) {
                        // Each half is treated as a bay of its own: w = 3 gives halves of 1.5 with
                        // the window from 0.375 to 1.125.
                        const float half = w / 2, left = (half - 0.75f) / 2;
                        appendWallOpening(meshes, f, wallSlot, nextPane(H0), look.frameSlot, true, texW, texH, texV0,
                                          bayStart + static_cast<float>(k) * half, half, y0, h, left, left + 0.75f,
                                          0.8f, 2.7f, 0.22f, 0, 1, 1, 1);
                    }
                    break;
                }
            }
        }
    }

    if (type >= 8 && (H & (1u << 8))) {
        // A ledge at every joint between two storeys, none at the top of the last. It overruns the
        // wall ends by its own depth of 0.15, so ledges of adjoining walls meet around an outer
        // right-angled corner.
        for (std::size_t band = 0; band + 1 < storeys.size(); ++band) {
            const float bandTop = storeys[band].bottom + storeys[band].height;
            appendFacadeBox(f, 14, 14, length, -0.15f, length + 0.15f, bandTop - 0.12f, 0.22f, 0.15f);
        }
    }
    // The sign covers the middle half of the wall, from 3 to 9 on a wall of 12, and hangs from the
    // building's top and not from a storey. Two hash bits pick slot 28 to 31.
    if (lowShop && front && length > 8)
        appendFacadeBox(f, 28 + static_cast<int>((H >> 9) & 3), 13, length, 0.25f * length, 0.75f * length,
                        top - 1.7f, 1.1f, 0.15f);
}

} // namespace vesk::engine
