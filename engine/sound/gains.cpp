// The gain computation: each voice's target gain per mix channel, its headphone delays and
// filters, and its playback step, from its parameters, the listener and the speaker layout.
#include "engine/sound/audio_state.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::audio {

namespace {

constexpr float kSpeedOfSound = 340.0f;     // world units per second
constexpr float kEarDelay = 0.00025510204f; // head radius 0.0875 over 343, seconds
// The fastest a voice may run through its clip: a pitch or rate beyond any real use would make
// the cursor useless (and a stream decode without end under the audio lock).
constexpr float kMaxStep = 1024.0f;

using Vec = std::array<float, 3>;

float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// NaN counts as the low end.
float clampOr(float x, float lo, float hi) { return x >= lo ? std::min(x, hi) : lo; }

// Listener-space position of a placed voice; returns its Doppler factor.
float placeInListenerSpace(const AudioState& s, Voice& v) {
    if (v.relative) {
        v.right = v.position[0];
        v.up = v.position[1];
        v.back = v.position[2];
        return 1.0f;
    }
    const Vec d{v.position[0] - s.listenerPosition[0], v.position[1] - s.listenerPosition[1],
                v.position[2] - s.listenerPosition[2]};
    const Vec& f = s.listenerForward;
    const float fu = dot(f, s.listenerUp);
    Vec u{s.listenerUp[0] - fu * f[0], s.listenerUp[1] - fu * f[1], s.listenerUp[2] - fu * f[2]};
    const float ul = std::sqrt(dot(u, u));
    if (ul > 0.000001f) u = {u[0] / ul, u[1] / ul, u[2] / ul};
    const Vec r = cross(f, u);
    v.right = dot(d, r);
    v.up = dot(d, u);
    v.back = -dot(d, f);
    const float dl = std::sqrt(dot(d, d));
    if (!(dl > 0.001f)) return 1.0f;
    const Vec n{-d[0] / dl, -d[1] / dl, -d[2] / dl}; // from the source to the listener
    const float doppler = (kSpeedOfSound - dot(s.listenerVelocity, n)) /
                          std::max(kSpeedOfSound - dot(v.velocity, n), 1.0f);
    return std::isnan(doppler) ? 1.0f : std::clamp(doppler, 0.5f, 2.0f);
}

float lowpassFor(float cutoff, float rate) {
    return 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * cutoff / rate);
}

void headphones(const AudioState& s, Voice& v) {
    v.binaural = true;
    const float sn = std::clamp(v.right / v.distance, -1.0f, 1.0f);
    const float a = std::fabs(std::asin(sn));
    const float rate = static_cast<float>(s.sampleRate);
    const int far = sn > 0 ? 0 : 1;
    v.delays[far] = (a + std::sin(a)) * kEarDelay * rate;
    v.delays[1 - far] = 0.0f;
    const float behind = 18000.0f * std::pow(0.35f, std::max(v.back / v.distance, 0.0f));
    const float side = 18000.0f * std::pow(0.1f, std::min(std::fabs(v.right / v.distance), 1.0f));
    v.lowpass[far] = lowpassFor(std::min({0.45f * rate, side, behind}), rate);
    v.lowpass[1 - far] = lowpassFor(std::min(0.45f * rate, behind), rate);
    v.gains[0][0] = v.gain * std::sqrt((1.0f - 0.6f * sn) / 2.0f);
    v.gains[0][1] = v.gain * std::sqrt((1.0f + 0.6f * sn) / 2.0f);
}

// The pan value of each mix channel for a placed voice.
void pan(const AudioState& s, const Voice& v, float p[8]) {
    if (s.mixChannels == 1) {
        p[0] = 1.0f;
        return;
    }
    if (s.speakers.size() <= 2) {
        const float x = v.distance > 0.001f ? std::clamp(v.right / v.distance, -1.0f, 1.0f) : 0.0f;
        const float theta = (std::asin(x) + std::numbers::pi_v<float> / 2) / 2;
        p[s.leftChannel] = std::cos(theta);
        p[s.rightChannel] = std::sin(theta);
        return;
    }
    if (!(v.distance > 0.001f)) {
        p[s.leftChannel] = p[s.rightChannel] = kHalfPower;
        return;
    }
    // Pairwise between the two speakers around the azimuth, spread over all speakers as the
    // source rises out of the horizontal plane.
    const float twoPi = 2 * std::numbers::pi_v<float>;
    const float h = std::min(1.0f, std::sqrt(v.right * v.right + v.back * v.back) / v.distance / 0.7071f);
    const float az = std::atan2(v.right, -v.back);
    const size_t n = s.speakers.size();
    size_t k = 0;
    while (k < n && !(s.speakers[k].azimuth >= az)) ++k;
    const size_t next = k % n, prev = (k + n - 1) % n;
    float span = s.speakers[next].azimuth - s.speakers[prev].azimuth;
    if (span <= 0) span += twoPi;
    float offset = az - s.speakers[prev].azimuth;
    if (offset < 0) offset += twoPi;
    const float t = std::clamp(offset / span, 0.0f, 1.0f) * std::numbers::pi_v<float> / 2;
    const float spread = (1.0f - h * h) / static_cast<float>(n);
    for (size_t i = 0; i < n; ++i) {
        const float w = i == prev ? std::cos(t) : i == next ? std::sin(t) : 0.0f;
        p[s.speakers[i].channel] = std::sqrt(h * h * w * w + spread);
    }
}

// Scripts pass any float: NaN or infinite positions, volumes and velocities must not reach the
// mixer as non-finite gains or steps.
void keepFinite(Voice& v) {
    if (!std::isfinite(v.gain)) v.gain = 0.0f;
    for (auto& row : v.gains) {
        for (float& g : row) {
            if (!std::isfinite(g)) g = 0.0f;
        }
    }
    for (int e = 0; e < 2; ++e) {
        if (!std::isfinite(v.delays[e])) v.delays[e] = 0.0f;
        if (!std::isfinite(v.lowpass[e])) v.lowpass[e] = 1.0f;
    }
}

} // namespace

void computeGains(AudioState& s, Voice& v) {
    const float base = clampOr(v.volume, 0.0f, 1.0f) * s.groupVolumes[v.group];
    for (auto& row : v.gains) std::fill(std::begin(row), std::end(row), 0.0f);
    v.splitStereo = false;
    v.binaural = false;
    const bool stereoClip = v.clip->channels >= 2;
    float doppler = 1.0f;
    if (!v.positional) {
        v.gain = base;
        if (s.mixChannels == 1) {
            if (stereoClip) {
                v.gains[0][0] = v.gains[1][0] = 0.5f * base;
                v.splitStereo = true;
            } else {
                v.gains[0][0] = base;
            }
        } else if (!stereoClip) {
            v.gains[0][s.leftChannel] = v.gains[0][s.rightChannel] = kHalfPower * base;
        } else {
            v.gains[0][s.leftChannel] = base;
            v.gains[1][s.rightChannel] = base;
            v.splitStereo = true;
        }
    } else {
        doppler = placeInListenerSpace(s, v);
        v.distance = std::sqrt(v.right * v.right + v.up * v.up + v.back * v.back);
        float attenuation = 1.0f;
        if (v.distance >= v.maxDistance) attenuation = 0.0f;
        else if (v.distance > v.minDistance)
            attenuation = (v.maxDistance - v.distance) / std::max(v.maxDistance - v.minDistance, 0.001f);
        v.gain = base * attenuation;
        if (s.layout == Layout::Headphones && v.distance > 0.001f) {
            headphones(s, v);
        } else {
            float p[8] = {};
            pan(s, v, p);
            for (uint32_t c = 0; c < 8; ++c) v.gains[0][c] = p[c] * v.gain;
        }
    }
    const float pitch = v.pitch >= 0.01f ? v.pitch : 0.01f; // NaN plays at the floor too
    const float step = pitch * (static_cast<float>(v.clip->sampleRate) / static_cast<float>(s.sampleRate)) * doppler;
    v.step = std::min(step, kMaxStep);
    keepFinite(v);
}

} // namespace vesk::audio
