/*
 * Answers every per-kind question about curves from constant tables indexed by the kind number.
 * Numeric rows are reached through a clamp, so any int gives a row, while piece names go through a
 * bounds check that yields the empty name.
 */
#include "engine/curves/profile.h"

#include <algorithm>
#include <cstddef>

namespace vesk::engine {

namespace {

// Rows stand in the order of the kind constants, with values in the order of CurveProfile's
// fields. The numbers feed the sampling code: curvePieces divides by pieceLength, so it must not
// be 0. A length of 30 on row 0 gives 30 / 12 = 2.5, rounded to 3 pieces scaled by 30 / 36.
const CurveProfile kProfiles[10] = {
    {2, 12, 6, 3, 3, 6, "road_small_basic", "road_small_deadend", "tram_small_basic", 6, ""},
    {5, 24, 12, 6, 12, 15, "road_large_basic", "road_large_deadend", "tram_large_basic", 12, ""},
    {6, 24, 15, 10.5f, 9, 18, "road_avenue_basic", "road_avenue_deadend", "tram_avenue_basic", 12, ""},
    {1, 3, 1.5f, 0, 1.5f, 3, "alley_footpath_basic", "alley_footpath_deadend", "", 1.5f, ""},
    {13, 12, 3, 3, 9, 20, "metro_ground_basic", "metro_ground_deadend", "", 4.5f, ""},
    {15, 12, 3, 3, 9, 20, "metro_elevated_basic", "metro_elevated_deadend", "", 4.5f, "metro_elevated_pillar"},
    {9, 12, 3, 3, 9, 20, "track_double_basic", "track_double_deadend", "", 4.5f, ""},
    {7, 24, 15, 15, 9, 30, "road_express_basic", "road_express_deadend", "", 12, ""},
    {3, 12, 3, 3, 7.5f, 12, "road_ramp_basic", "road_ramp_deadend", "", 4.5f, ""},
    {10, 12, 3, 3, 9, 5, "track_double_basic", "track_double_deadend", "tram_small_basic", 4.5f, ""},
};

// Same row order as kProfiles. Rows with no lanes have zero offsets and a zero mask as well.
const CurveLaneLayout kLanes[10] = {
    {1, 1.5f, 0, 0x300}, {2, 1.5f, 4.5f, 0x500}, {2, 6, 9, 0x500}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0},        {0, 0, 0, 0},           {0, 0, 0, 0},     {1, 0, 0, 0x700}, {0, 0, 0, 0},
};

// Kind -1 reads row 0 and kind 12 reads row 9.
int tableRow(int kind) { return std::clamp(kind, 0, 9); }

// The name of `kind` in a table of kinds 0..n-1; empty outside it.
template <std::size_t N>
const char* nameOf(const char* const (&names)[N], int kind) {
    // The sign is tested before the cast, which would turn a negative kind into a huge index.
    return kind >= 0 && static_cast<std::size_t>(kind) < N ? names[kind] : "";
}

} // namespace

// The reference points at static data, so callers may keep it.
const CurveProfile& curveProfile(int kind) { return kProfiles[tableRow(kind)]; }
const CurveLaneLayout& curveLanes(int kind) { return kLanes[tableRow(kind)]; }

// Each bit of 0xC7 (binary 11000111) stands for one kind. The range test comes first because
// shifting by a negative or too large count is undefined.
bool curveKindLeavesMap(int kind) { return kind >= 0 && kind <= 7 && ((0xC7 >> kind) & 1); }

const char* curveBridgePiece(int kind) {
    // Empty entries hold the places of kinds without a piece, so later names keep their index.
    static const char* const names[] = {"bridge_rsmall_gap", "bridge_rlarge_gap", "bridge_ravenue_gap", "", "", "",
                                        "bridge_tdouble_gap", "bridge_rexpress_gap", "ramp_elevated_basic"};
    return nameOf(names, kind);
}

const char* curveBridgeEnd(int kind) {
    // Stops at kind 7, so a ramp has a bridge piece but no bridge end.
    static const char* const names[] = {"bridge_rsmall_end", "bridge_rlarge_end", "bridge_ravenue_end", "", "", "",
                                        "bridge_tdouble_end", "bridge_rexpress_end"};
    return nameOf(names, kind);
}

const char* curveTunnelPiece(int kind) {
    static const char* const names[] = {"tunnel_rsmall_gap", "tunnel_rlarge_gap", "tunnel_ravenue_gap", "", "", "",
                                        "tunnel_tdouble_gap", "tunnel_rexpress_gap"};
    return nameOf(names, kind);
}

const char* curveTunnelEnd(int kind) {
    static const char* const names[] = {"tunnel_rsmall_end", "tunnel_rlarge_end", "tunnel_ravenue_end", "", "", "",
                                        "tunnel_tdouble_end", "tunnel_rexpress_end"};
    return nameOf(names, kind);
}

const char* curveBridgePillar(int kind) {
    // Kind 5 is empty here; its pillar is named in its kProfiles row.
    static const char* const names[] = {"bridge_rsmall2_pillar", "bridge_rlarge_pillar", "bridge_ravenue_pillar", "", "",
                                        "", "", "bridge_rexpress_pillar", "ramp_elevated_pillar"};
    return nameOf(names, kind);
}

const char* curveTramDeadend(int kind) {
    // Kind 0 has a tram piece in its profile but no tram dead end.
    static const char* const names[] = {"", "tram_large_deadend", "tram_avenue_deadend"};
    return nameOf(names, kind);
}

const char* expressTransitionPiece(int kind) {
    // The kind is that of the road being met, not of the express road.
    static const char* const names[] = {"", "road_express_large_basic", "road_express_avenue_basic"};
    return nameOf(names, kind);
}

const char* rampPortPiece(bool enter) { return enter ? "road_express_enter" : "road_express_exit"; }

float curveTramOffset(int kind) { return kind == kCurveLargeRoad ? 4.5f : 1.5f; }

} // namespace vesk::engine
