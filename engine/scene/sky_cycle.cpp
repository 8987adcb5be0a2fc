// The day/night cycle of MAIN's sky: it takes over the scene light, fog and sky colour and the
// scene clock, advances its own hour with the main clock, and puts the scene's values back when
// the player turns it off.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/gui/control.h"
#include "engine/night/neighbours.h"
#include "engine/scene/frame.h"
#include "engine/scene/sky.h"
#include "engine/scene/values.h"
#include "engine/runtime/settings.h"
#include "script/script_error.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

constexpr float kDefaultLatitude = 0.7853982f;
constexpr float kAxialTilt = 0.40142573f;  // 23 degrees

// Shift 16 picks red, 8 green and 0 blue of a 0xAARRGGBB colour. A byte of 128 gives 128 / 255 =
// 0.502.
float channel(std::uint32_t color, int shift) { return static_cast<float>((color >> shift) & 0xFF) / 255.0f; }
std::uint32_t toByte(float v) { return static_cast<std::uint32_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); }
std::uint32_t pack(std::uint32_t a, const std::uint32_t rgb[3]) { return a << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2]; }

// VESK_DEBUG_TIME: the leading decimal number of its text (0 without one) when it is set.
std::optional<double> debugTime() {
    static const std::optional<double> value = [] () -> std::optional<double> {
        const char* text = envVar("VESK_DEBUG_TIME");
        if (!text) return std::nullopt;
        std::size_t i = 0;
        if (text[i] == '+' || text[i] == '-') ++i;
        const std::size_t digits = i;
        while (text[i] >= '0' && text[i] <= '9') ++i;
        if (text[i] == '.') {
            ++i;
            while (text[i] >= '0' && text[i] <= '9') ++i;
        }
        // Text without a digit, such as "-" or ".", counts as hour 0, not as unset. Cutting the
        // text at i keeps strtod from reading an exponent: "1e3" gives 1.
        if (i == digits || (i == digits + 1 && text[digits] == '.')) return 0.0;
        return std::strtod(std::string(text, i).c_str(), nullptr);
    }();
    return value;
}

bool debugSky() {
    static const bool on = envVar("VESK_DEBUG_SKY") != nullptr;
    return on;
}

void assign(VM& vm, Object* o, std::u16string_view name, const Value& v) {
    try {
        vm.setMember(Value::object(o), name, v);
    } catch (const script::ScriptError&) {
        // A member the scripts made unassignable keeps its value; the others are still written.
    }
}

} // namespace

Value computedMember(VM& vm, Object* o, std::u16string_view name) {
    if (!o) return Value();
    try {
        return objectMember(vm, o, name);
    } catch (const script::ScriptError&) {
        return Value();
    }
}

float sunLatitude(VM& vm, Object* sun) { return numberMemberOr(vm, sun, u"latitude", kDefaultLatitude); }

// For latitudes below π/2 the tilt follows a triangle over the day, lowest at t = 0 and highest at
// t = 0.5. With lat = π/4 it is -0.785 + 0.401 = -0.384 rad (-22°) at midnight and 0.785 + 0.401 =
// 1.187 rad (68°) at noon.
float sunTilt(float t, float lat) {
    return (lat - kSkyPi / 2) + 2 * (kSkyPi / 2 - lat) * (1 - 2 * std::fabs(0.5f - t)) + kAxialTilt;
}

render::Vec3 sunDirection(float t, float lat) {
    const float theta = sunTilt(t, lat);
    const float a = 2 * kSkyPi * t;
    return {std::sin(a) * std::cos(theta), std::sin(theta), -std::cos(a) * std::cos(theta)};
}

// At latitude 0 the noon tilt passes π/2; the arc sine of its sine folds it back, so 113° becomes
// an elevation of 67°.
float sunElevation(float t, float lat) { return std::asin(std::clamp(std::sin(sunTilt(t, lat)), -1.0f, 1.0f)); }

float skyLightLevel(float e) {
    return e > -0.04f ? skySmooth(skyClamp01((e + 0.04f) / 0.14f)) : skySmooth(skyClamp01((-0.04f - e) / 0.14f));
}

double skyLighting(const SkyObj& sky, float lat, SkyPalette& out, float* dayWeight, float* duskWeight) {
    const float e = sunElevation(static_cast<float>(sky.hour / 24), lat);
    // The day weight runs from 0 at e = -0.14 to 1 at 0.14 and is 0.5 on the horizon. The dusk
    // weight below rises from -0.14 to 0, stays 1 up to 0.05 and is gone at 0.45.
    const float day = skySmooth(skyClamp01((e + 0.14f) / 0.28f));
    const float dusk = skySmooth(skyClamp01((e + 0.14f) / 0.14f)) * (1 - skySmooth(skyClamp01((e - 0.05f) / 0.4f)));
    if (dayWeight) *dayWeight = day;
    if (duskWeight) *duskWeight = dusk;

    const float level = skyLightLevel(e);
    // The switch uses the same -0.04 as skyLightLevel, so the shown hour jumps by twelve just
    // where the light level is 0. Hour 22 below that elevation is shown as 10.
    const double shown = e > -0.04f ? sky.hour : std::fmod(sky.hour + 12, 24.0);

    const SkyPalette& n = sky.night;
    const SkyPalette& d = sky.day;
    auto mix = [day](float a, float b) { return a + (b - a) * day; };
    const float tint[3] = {1, 1 - 0.32f * dusk, 1 - 0.58f * dusk};
    const float ambientShade[3] = {1, 1 - 0.15f * dusk, 1 - 0.25f * dusk};
    const float skyShade[3] = {1, 1 - 0.16f * dusk, 1 - 0.29f * dusk};
    // Extra ambient from the day's diffuse light while the sun is low; it ends once the sine of
    // the elevation reaches 0.7071, about 45°. On the horizon, with a day weight of 0.5, k is 0.45
    // * 0.7071 * 0.5 = 0.159.
    const float k = 0.45f * std::clamp(0.7071f - std::sin(e), 0.0f, 0.7071f) * day;
    const float fogShade[3] = {0.95f, 0.62f, 0.45f};

    float lit[3][3];  // diffuse, ambient, specular by channel
    std::uint32_t fog[3], skyColor[3];
    for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const float dayDiffuse = channel(d.diffuse, shift) * d.magnitude;
        lit[0][c] = mix(channel(n.diffuse, shift) * n.magnitude, dayDiffuse) * tint[c] * level;
        lit[2][c] = mix(channel(n.specular, shift) * n.magnitude, channel(d.specular, shift) * d.magnitude) * level;
        lit[1][c] = mix(channel(n.ambient, shift) * n.magnitude, channel(d.ambient, shift) * d.magnitude) *
                        ambientShade[c] +
                    dayDiffuse * skyShade[c] * k;
        const float dayFog = channel(d.fogColor, shift);
        const float l = mix(channel(n.fogColor, shift), dayFog);
        // At full dusk the fog moves 70 % of the way from its blended colour to the shaded day
        // fog.
        fog[c] = toByte(l + (dayFog * fogShade[c] - l) * 0.7f * dusk);
        skyColor[c] = toByte(mix(channel(n.skyDiffuse, shift), channel(d.skyDiffuse, shift)) * tint[c]);
    }
    // One magnitude serves all three light colours, so the brightest channel sets it and packs as
    // 255. With a brightest channel of 2.5, a channel of 1.25 packs as 128. The starting value,
    // about 1 / 255, keeps the division below from dividing by zero.
    float scale = 0.00392157f;
    for (const auto& color : lit)
        for (float v : color) scale = std::max(scale, v);
    std::uint32_t bytes[3][3];
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) bytes[i][c] = toByte(lit[i][c] / scale);
    out.diffuse = pack(0xFF, bytes[0]);
    out.ambient = pack(0xFF, bytes[1]);
    out.specular = pack(0xFF, bytes[2]);
    out.magnitude = scale;
    out.fogColor = pack(0, fog);
    // The material keeps the alpha it had when the cycle took over, so `saved` must be filled
    // before this runs.
    out.skyDiffuse = pack(sky.saved.skyDiffuse >> 24, skyColor);
    return shown;
}

void applySkyPalette(VM& vm, const SkyPalette& p, Object* light, Object* sky, Object* material) {
    assign(vm, light, u"diffuse", Value::integer(static_cast<std::int32_t>(p.diffuse)));
    assign(vm, light, u"ambient", Value::integer(static_cast<std::int32_t>(p.ambient)));
    assign(vm, light, u"specular", Value::integer(static_cast<std::int32_t>(p.specular)));
    assign(vm, light, u"magnitude", Value::number(p.magnitude));
    assign(vm, sky, u"fogColor", Value::integer(static_cast<std::int32_t>(p.fogColor)));
    if (material) assign(vm, material, u"diffuse", Value::integer(static_cast<std::int32_t>(p.skyDiffuse)));
}

void SkyObj::tick(VM& vm, float dt) {
    Object::tick(vm, dt);
    if (mainVariableObject(vm, u"sky") != this) return;

    const std::optional<double> debugHour = debugTime();
    const float dayNight = settingNumber(vm, u"veskDayNight", 1.0f);
    // Zero is the mark for "cycle off", which is why a length set too small is raised to 1
    // instead.
    const float dayLength = dayNight != 0 ? std::max(settingNumber(vm, u"veskDayLength", 12.0f), 1.0f) : 0.0f;

    Object* sun = mainVariableObject(vm, u"sun");
    Object* sceneClock = mainVariableObject(vm, u"sceneClock");
    Object* light = objectOf(memberOrUndefined(vm, sun, u"light"));
    Object* material = objectOf(memberOrUndefined(vm, this, u"material"));
    // Without these objects nothing is applied or restored; an active cycle stays active and
    // resumes, or hands back, once they are all there again.
    if (!sun || !sceneClock || !light) return;
    script::Ref<Object> hold[] = {script::Ref<Object>(sun), script::Ref<Object>(sceneClock),
                                  script::Ref<Object>(light), script::Ref<Object>(material)};

    // A debug hour keeps the cycle running even when it is switched off, but the hour then stands
    // still because dayLength is 0.
    if (dayLength <= 0 && !debugHour) {
        if (active) {
            applySkyPalette(vm, saved, light, this, material);
            assign(vm, sceneClock, u"time", Value::integer(savedTime));
            active = false;
            nightFactor = 0;
        }
        return;
    }

    if (!active) {
        // The scene's values are read once, before the first applySkyPalette call. Read any later,
        // they would be the cycle's own output, and switching off could not bring the scene back.
        active = true;
        saved.diffuse = colorMemberOr(vm, light, u"diffuse", 0xFF999990);
        saved.ambient = colorMemberOr(vm, light, u"ambient", 0xFF333333);
        saved.specular = colorMemberOr(vm, light, u"specular", 0xFFFFFFE6);
        saved.magnitude = numberMemberOr(vm, light, u"magnitude", 2.0f);
        saved.fogColor = colorMemberOr(vm, this, u"fogColor", 0x00B3CCFF);
        saved.skyDiffuse = material ? colorMemberOr(vm, material, u"diffuse", 0xFFFFFFFF) : 0xFFFFFFFF;
        // Fog luminance tells whether the scene was made as a day or a night. The fallback
        // 0x00B3CCFF gives about 0.79, a day; a fog of 0x00080808 gives 0.03, a night. The scene's
        // own palette fills that side and a default fills the other.
        const float fogLuminance = 0.3f * channel(saved.fogColor, 16) + 0.59f * channel(saved.fogColor, 8) +
                                   0.11f * channel(saved.fogColor, 0);
        savedNight = fogLuminance < 0.15f;
        day = savedNight ? kDefaultDayPalette : saved;
        night = savedNight ? saved : kDefaultNightPalette;
        const Value time = computedMember(vm, sceneClock, u"time");
        savedTime = isNumber(time) ? vm.toInt(time) : 0;
        // The clock counts milliseconds. A night scene starts twelve hours on, which cancels the
        // twelve added to the shown hour at night: a saved 10:00 runs as hour 22 and, with the sun
        // down, still shows 10.
        hour = debugHour ? *debugHour : std::fmod(savedTime / 3600000.0 + (savedNight ? 12 : 0), 24.0);
    }

    if (dayLength > 0) {
        float speed = 0;
        if (Object* mainClock = mainVariableObject(vm, u"mainClock")) {
            const Value paused = computedMember(vm, mainClock, u"paused");
            bool stopped = false;
            try {
                stopped = !paused.isUndefined() && vm.truthy(paused);
            } catch (const script::ScriptError&) {
            }
            // A missing clock or a speed that is not a number leaves speed at 0, so the hour
            // stands still.
            const Value s = computedMember(vm, mainClock, u"speed");
            if (!stopped && isNumber(s)) speed = vm.toFloat(s);
        }
        speed /= 10000;
        // A clock speed of 10000 is the normal rate. With dt = 1 and dayLength = 12 the hour grows
        // by 24 / 720 = 0.033, so a whole day takes 720 units of dt.
        hour = std::fmod(static_cast<double>(speed * dt * 24 / (dayLength * 60)) + hour, 24.0);
        // fmod keeps the sign, so a clock running backwards can give -0.5, which becomes 23.5
        // here.
        if (hour < 0) hour += 24;
    }

    const float lat = sunLatitude(vm, sun);
    SkyPalette now;
    float dayWeight = 0, dusk = 0;
    const double shown = skyLighting(*this, lat, now, &dayWeight, &dusk);
    nightFactor = 1 - dayWeight;

    if (debugSky()) {
        const auto quarter = static_cast<std::int32_t>(std::floor(4 * hour));
        if (quarter != lastLogged) {
            lastLogged = quarter;
            const float e = sunElevation(static_cast<float>(hour / 24), lat);
            logWrite(LogLevel::Info, formatString("day/night: %02d:%02d, sun %.1f deg, day %.2f, dusk %.2f",
                                                  static_cast<int>(hour), static_cast<int>(hour * 60) % 60,
                                                  static_cast<double>(180 * e / kSkyPi), static_cast<double>(dayWeight),
                                                  static_cast<double>(dusk)));
        }
    }

    // The scene clock gets the shown hour, not `hour`, so it must not be read back to advance the
    // cycle.
    assign(vm, sceneClock, u"time", Value::integer(static_cast<std::int32_t>(shown * 3600000)));
    applySkyPalette(vm, now, light, this, material);
}

float skyEmissionScale(Object* sky) {
    const auto* s = dynamic_cast<const SkyObj*>(sky);
    if (!s || !s->active) return 1;
    // A night scene already has its lamps set for the dark, so it goes from 1 at full night down
    // to 0.4 by day; a day scene goes from 1 up to 2.5 at night.
    return s->savedNight ? 0.4f + 0.6f * s->nightFactor : 1 + 1.5f * s->nightFactor;
}

SkyNightState skyNightState(Object* sky) {
    const auto* s = dynamic_cast<const SkyObj*>(sky);
    if (!s || !s->active) return {};
    return {true, s->nightFactor, s->hour};
}

NightSky nightSkyOf(Object* sky) {
    const SkyNightState s = skyNightState(sky);
    return {s.active, s.night, static_cast<float>(s.hour)};
}

float fadeAtDistance(float p, float q, float r, float s, float d) {
    // This test also guards the divisions below: the first ramp is reached only with p < d < q,
    // the last only with r < d < s. For (10, 20, 80, 100), distances 15 and 90 both give 0.5.
    if (d <= p || d >= s) return 0;
    if (d < q) return 1 - (q - d) / (q - p);
    if (d <= r) return 1;
    return 1 - (d - r) / (s - r);
}

void tracerFade(VM&, ControlObj* control, render::Vec3 a, render::Vec3 b) {
    if (!control) return;
    const Value* fade = control->findVar(u"<fade>");
    if (!fade || !fade->is(Tag::Quat)) return;
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    control->distanceFade =
        fadeAtDistance(fade->component(0), fade->component(1), fade->component(2), fade->component(3), d);
    control->distanceFadeSet = true;
}

} // namespace vesk::engine
