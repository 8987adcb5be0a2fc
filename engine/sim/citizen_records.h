#pragma once
// The rows of the citizen simulation: citizens, pedestrians, walk positions and the layered walk
// grid they walk on. Rows live in growable arrays of the simulation state, are addressed by index
// (-1 for none) and are reused through a free list, last freed first.
#include "engine/sim/field_slots.h"
#include "render/math.h"
#include "script/object.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace vesk::engine::sim {

// A walk cell packed in 32 bits: x in bits 0-15, y in bits 16-28, layer in bits 29-31.
using WalkPos = std::uint32_t;

constexpr WalkPos walkPos(int x, int y, int layer) {
    return (static_cast<std::uint32_t>(x) & 0xFFFFu) | (static_cast<std::uint32_t>(y) & 0x1FFFu) << 16 |
           (static_cast<std::uint32_t>(layer) & 7u) << 29;
}
constexpr int walkPosX(WalkPos p) { return static_cast<int>(p & 0xFFFFu); }
constexpr int walkPosY(WalkPos p) { return static_cast<int>((p >> 16) & 0x1FFFu); }
constexpr int walkPosLayer(WalkPos p) { return static_cast<int>(p >> 29); }

// Citizen flag bits.
constexpr std::uint32_t kCitizenClassMask = 0xF;
constexpr std::uint32_t kCitizenStateMask = 0xF0;
constexpr std::uint32_t kCitizenDriving = 0x100;   // the car drives, or the citizen walks to a door
constexpr std::uint32_t kCitizenLastLeg = 0x200;
constexpr std::uint32_t kCitizenParked = 0x100000;
constexpr std::uint32_t kCitizenMoodMask = 0x7000000;

// A citizen's class as the tables index it: the flags' low nibble taken mod 7, so that a saved
// class of 7..15 never reads past a 7-entry table.
constexpr int citizenClass(std::uint32_t flags) { return static_cast<int>((flags & kCitizenClassMask) % 7); }
constexpr int citizenState(std::uint32_t flags) { return static_cast<int>((flags & kCitizenStateMask) >> 4); }
// 3, 2, 1 for the mood bits 0x4000000, 0x2000000, 0x1000000; 0 for none.
constexpr int citizenMood(std::uint32_t flags) {
    return (flags & 0x4000000) ? 3 : (flags & 0x2000000) ? 2 : (flags & 0x1000000) ? 1 : 0;
}

struct Citizen {
    std::uint8_t active = 0;
    std::uint32_t flags = 0;
    std::uint32_t id = 0;  // unique 30-bit identity; the low byte is the patience
    std::uint32_t plan = 0;
    std::uint32_t usedTransport = 0;  // line types boarded since the citizen was last idle
    std::int32_t countdown = 0;
    std::int32_t waited = 0;
    std::int32_t walker = -1;
    std::int32_t mover = -1;
    std::int32_t waitStop = -1;  // line-stop entry
    std::int32_t vehicle = -1;
    std::int32_t home = -1, workplace = -1, start = -1, target = -1;  // map items
    std::int32_t charEntry = -1, carEntry = -1;
    std::int32_t startNode = -1, targetNode = -1;
    std::vector<std::uint32_t> carRoute;
    std::int32_t carRouteFrom = -1, carRouteTo = -1;
    std::uint64_t carRouteVersion = 0;
    float routeValue = 0;
    std::vector<std::int32_t> route;  // line-stop entries in riding order
    std::int32_t routePos = 0;
    std::uint8_t hasRoute = 0;
    std::uint8_t carKept = 0;
    std::int32_t leftAtStop = -1;
    script::Ref<script::Object> controller;  // "gsGridCitizenController", made on demand
};

// The animation state of a walking character (the character animation of the scene pass): two
// animation ids and five values.
struct WalkerAnimation {
    std::int32_t current = 0, previous = 0;
    float time = 0, previousTime = 0, blend = 1.0f, rate = 1.0f, previousRate = 1.0f;
};

struct Walker {
    std::uint8_t active = 0;
    std::int32_t model = -1;
    std::int32_t citizen = -1;  // -1: a figure that belongs to nobody
    std::vector<WalkPos> path;
    std::uint64_t pathPos = 0;  // the next path entry to walk to
    render::Vec3 pos;           // x, height, z
    float heading = 0;          // atan2 of the last horizontal step (x, z)
    float speed = 1.0f;
    float timer = -1.0f;        // < 0 walking, > 0 seconds of a timed leg left, 0 at rest
    render::Vec3 dest;
    WalkerAnimation anim;
    script::Ref<script::Object> object;  // "gsGridCharacterController", made on demand
    FieldSlots slots;
    std::uint8_t kind = 0;  // 0 a citizen's pedestrian, 1 flying figure, 2 wandering figure
    std::uint16_t homeBlock = 0;
    std::int32_t goalX = 0, goalHeight = 0, goalY = 0;
};

// One upper walk layer of a map cell: its height (1/256 of a cell) and sixteen 2-bit walk values.
struct WalkLayer {
    std::int32_t height = 0;
    std::uint32_t bits = 0;
};

struct ItemAccess {
    std::vector<WalkPos> cells;
    bool verified = false;
};

// One entry of a class's character pool: the unit model a citizen wears, the model-mask bits it
// serves and its tag.
struct CharacterPoolEntry {
    std::int32_t model = -1;
    std::uint32_t mask = 0xFFFFFFFFu;
    std::int32_t tag = 0;
};

// One entry of a class's car pool: the consist's unit models, its draw weight and its model-mask
// bits. An entry without models stands for no car.
struct CarPoolEntry {
    std::vector<std::int32_t> models;
    std::int32_t weight = 0;
    std::uint32_t mask = 0xFFFFFFFFu;
};

constexpr int kCitizenClasses = 7;
constexpr int kTripKinds = 13;

} // namespace vesk::engine::sim
