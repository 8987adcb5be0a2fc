#pragma once
// The game's sky ("gsSky") with the engine's day/night cycle on top of it, and the drawing of
// the sky: the game's dome and sun discs, and the engine's own sky that replaces a hidden dome.
// Main thread only.
#include "render/math.h"
#include "render/records.h"
#include "script/object.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class ControlObj;

// The values the cycle blends. Colours are 0xAARRGGBB; a channel is its byte / 255.
struct SkyPalette {
    std::uint32_t diffuse = 0;
    std::uint32_t ambient = 0;
    std::uint32_t specular = 0;
    std::uint32_t fogColor = 0;    // 0x00RRGGBB as the game stores it
    std::uint32_t skyDiffuse = 0;  // the sky material's diffuse colour
    float magnitude = 1;
};

inline constexpr SkyPalette kDefaultDayPalette{0xFFFFF0D0, 0xFF202030, 0xFFFFFFDD, 0x00CCC8BB, 0xFFFFFFFF, 2.5f};
inline constexpr SkyPalette kDefaultNightPalette{0xFF8080FF, 0xFF706080, 0xFFDDDDFF, 0x00080808, 0x00101010, 1.0f};

// The native object of "gsSky" and of derived classes without a factory of their own.
class SkyObj : public script::Object {
public:
    explicit SkyObj(const script::ClassInfo* cls) : script::Object(cls) {}

    // Ticks the children; as MAIN's "sky" it also runs the day/night cycle.
    void tick(script::VM& vm, float dt) override;

    std::int32_t meshSegments = 0;  // 0: no dome
    std::shared_ptr<render::GpuMesh> mesh;  // null until drawn; dropped by "generateMesh"
    std::vector<render::GpuMaterial> materials;
    bool active = false;      // the cycle has taken over the scene's light
    bool savedNight = false;  // the scene's own fog was dark when the cycle took over
    double hour = 0;          // time of day of the cycle, [0, 24)
    std::int32_t savedTime = 0;
    SkyPalette saved;
    SkyPalette day;
    SkyPalette night;
    float nightFactor = 0;  // 1 - day weight while active
    std::int32_t lastLogged = -1;  // quarter hour of the last debug line
};

struct SkyNightState {
    bool active = false;
    float night = 0;
    double hour = 12.0;
};

// Installs the "gsSky" factory and binds "generateMesh" of "gsSky" and "gsSun" and "enableFade"
// of "gsTracerCtrl" (declared in engine/registrations.h).

// 1 unless `sky` is an active SkyObj; then the scene pass's emission factor at its night level.
float skyEmissionScale(script::Object* sky);
// {true, nightFactor, hour} for an active SkyObj, else {false, 0, 12}.
SkyNightState skyNightState(script::Object* sky);
// Sets the control's distance fade from its "<fade>" distances and |b - a|; a control without a
// quaternion "<fade>" is left as it is.
void tracerFade(script::VM& vm, ControlObj* control, render::Vec3 a, render::Vec3 b);
// The fade of distances (p, q, r, s) at distance d: 0 outside (p, s), ramps up to q and down from r.
float fadeAtDistance(float p, float q, float r, float s, float d);

// A member whose getter computes its value (the clock's fields), read through the VM; undefined
// for a null object or a failing read.
script::Value computedMember(script::VM& vm, script::Object* o, std::u16string_view name);
// The sun's "latitude" when it is a number, else π/4.
float sunLatitude(script::VM& vm, script::Object* sun);

// Shared by the sky's files: π, limiting to [0, 1] and the smooth step x²(3 − 2x).
inline constexpr float kSkyPi = 3.14159265358979f;
inline float skyClamp01(float x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }
inline float skySmooth(float x) { return x * x * (3 - 2 * x); }

// --- the sun's path ----------------------------------------------------------------------
// Tilt θ of the sun at day fraction t and latitude lat (radians).
float sunTilt(float t, float lat);
// Unit vector from the eye towards the sun (y up).
render::Vec3 sunDirection(float t, float lat);
// Elevation of the sun in radians: the arc sine of the direction's height.
float sunElevation(float t, float lat);

// The light's level at sun elevation e: sunlight fading out at twilight, moonlight coming back.
float skyLightLevel(float e);
// Blends the palettes for the hour; fills `out` with the light colours, magnitude, fog colour
// and sky colour the cycle applies, and returns the shown hour (12 hours on during the night).
// `lat` is the sun's latitude; `dusk` and `dayWeight` are set when not null.
double skyLighting(const SkyObj& sky, float lat, SkyPalette& out, float* dayWeight = nullptr, float* dusk = nullptr);
// Assigns the palette to the light, the sky's fog and the material (null: skipped); a failing
// assignment is ignored and the others are still made.
void applySkyPalette(script::VM& vm, const SkyPalette& p, script::Object* light, script::Object* sky,
                     script::Object* material);

// --- drawing -----------------------------------------------------------------------------
// The sky dome of n >= 1 segments: n rings of 4n + 1 vertices and the top vertex.
render::MeshData buildSkyDome(std::int32_t n);
// The sun disc of m >= 3 segments and radius r in the plane z = 1.
render::MeshData buildSunDisc(std::int32_t m, float r);
// The dome of 12 segments closed at the bottom by one more vertex.
render::MeshData buildEngineSkyMesh();
// The sun's clock time as a day fraction; 0.6 without a clock object.
float sunDayFraction(script::VM& vm, script::Object* sun);

// Appends the game dome (a visible SkyObj with segments) and a disc for each sun with one.
void addSkyItems(Display& display, script::VM& vm, script::Object* sky, const std::vector<script::Object*>& suns,
                 render::Vec3 eye, float drawDistance, std::vector<render::DrawItem>& items);
// Appends the engine sky when MAIN's hidden "sky" is a SkyObj and VESK_NO_SKY is not set.
// `fogColor` is null or points to the fog's red, green and blue.
void addPortSky(Display& display, script::VM& vm, script::Object* sky, const std::vector<script::Object*>& suns,
                render::Vec3 eye, float drawDistance, const float* fogColor, float haze, float lightScale,
                std::vector<render::DrawItem>& items);
// The engine sky's shader parameters (entries 0 to 6) for the inputs; entry 7 stays zero.
void portSkyParams(float custom[8][4], render::Vec3 sun, render::Vec3 moon, double hours, const float* fogColor,
                   float haze, float lightScale);
// The engine sky's material list (one material), built on first use.
const std::vector<render::GpuMaterial>& portSkyMaterials();

} // namespace vesk::engine
