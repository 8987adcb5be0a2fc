#pragma once
// The constant per-kind tables of curved roads: profile rows, lane rows and template piece names.
// Every lookup is a pure function of the kind over constant data; kinds outside the table are
// read as its nearest row (profile, lanes) or have no piece (names: the empty name, never null).
#include <cstdint>

namespace vesk::engine {

// The ends of one curve as flags: bit 0 the start, bit 8 the end.
using CurveEnds = std::uint16_t;
constexpr CurveEnds kCurveStart = 0x0001;
constexpr CurveEnds kCurveEnd = 0x0100;
constexpr CurveEnds kCurveBothEnds = 0x0101;

// Bits of GridData::CurveRoad::flags.
constexpr std::uint8_t kCurveStartJoinsRoad = 0x01;
constexpr std::uint8_t kCurveEndJoinsRoad = 0x02;
constexpr std::uint8_t kCurveTram = 0x04;
constexpr std::uint8_t kCurveStartFree = 0x08;
constexpr std::uint8_t kCurveEndFree = 0x10;
constexpr std::uint8_t kCurveOneWay = 0x20;
constexpr std::uint8_t kCurveSingleLane = 0x40;
constexpr std::uint8_t kCurveRoundabout = 0x80;

// The kinds, by their rows.
constexpr int kCurveSmallRoad = 0;
constexpr int kCurveLargeRoad = 1;
constexpr int kCurveAvenue = 2;
constexpr int kCurveAlley = 3;
constexpr int kCurveGroundMetro = 4;
constexpr int kCurveElevatedMetro = 5;
constexpr int kCurveDoubleTrack = 6;
constexpr int kCurveExpressRoad = 7;
constexpr int kCurveRamp = 8;
constexpr int kCurveTramTrack = 9;

struct CurveProfile {
    std::int32_t roadType;  // grid road type that ends of this kind join
    float pieceLength;      // length of one template piece
    float halfWidth;        // half the full width, to the outer edge
    float kerbOffset;       // half the carriageway width
    float endExtension;     // straight extension beyond a free end
    float minRadius;        // smallest radius of curvature the tools accept
    const char* basicPiece;
    const char* deadEndPiece;
    const char* tramPiece;
    float capOffset;  // distance beyond a free end of the dead-end piece
    const char* pillarPiece;
};

struct CurveLaneLayout {
    std::int32_t lanesPerDirection;
    float firstLaneOffset;
    float secondLaneOffset;
    std::uint32_t laneMask;
};

const CurveProfile& curveProfile(int kind);
const CurveLaneLayout& curveLanes(int kind);
// Kinds 0, 1, 2, 6 and 7 may run off the map edge.
bool curveKindLeavesMap(int kind);

const char* curveBridgePiece(int kind);
const char* curveBridgeEnd(int kind);
const char* curveTunnelPiece(int kind);
const char* curveTunnelEnd(int kind);
const char* curveBridgePillar(int kind);
const char* curveTramDeadend(int kind);
// The piece where an express road meets a large road or avenue head-on.
const char* expressTransitionPiece(int kind);
const char* rampPortPiece(bool enter);
// Sideways distance of each tram track's centre from the centre line.
float curveTramOffset(int kind);

} // namespace vesk::engine
