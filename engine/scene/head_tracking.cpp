// Head tracking: head positions from an OpenTrack sender on this machine (UDP, IPv4 loopback
// only) turn the 3D camera around the point it looks at.
#include "engine/scene/viewport_scene.h"

#include "core/env_var.h"
#include "core/log.h"
#include "engine/scene/frame_effects.h"
#include "engine/runtime/settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vesk::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = 4242;
constexpr float kRetrySeconds = 2.0f;
// A position older than this counts as lost, and the view eases back to the centre.
constexpr float kFreshSeconds = 0.5f;
// Bounds the work of one frame when datagrams arrive faster than they are read.
constexpr int kMaxDatagrams = 64;
// Room for six 8-byte doubles, of which headTrackFrame reads the first two.
constexpr int kDatagramBytes = 48;

// headX and headY hold the last position taken, smoothX and smoothY follow it, and headTrackCamera
// turns by the smoothed pair. `receiving` stays true when positions merely stop coming, so
// lastArrival has to be compared too. `socket` is owned here and is -1 when closed.
struct HeadTracker {
    bool enabled = false;
    int socket = -1;
    bool cannotListenNoted = false;
    float retryClock = 0;
    bool receiving = false;
    float headX = 0, headY = 0;
    Clock::time_point lastArrival;
    float smoothX = 0, smoothY = 0;
    float strength = 1.0f;
    bool testMode = false;
};

HeadTracker& tracker() {
    static HeadTracker t;
    return t;
}

std::string endpoint() { return "127.0.0.1:" + std::to_string(kPort); }

// Returns a non-blocking socket that the caller must close, or -1 with nothing left open.
int openSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void closeSocket(HeadTracker& t) {
    if (t.socket >= 0) ::close(t.socket);
    t.socket = -1;
}

// Assembling the value byte by byte makes it independent of the host's byte order and of
// alignment; memcpy then moves the bits without breaking aliasing rules.
double readDouble(const unsigned char* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];  // little-endian on the wire
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void takePosition(HeadTracker& t, double x, double y, Clock::time_point now) {
    t.headX = static_cast<float>(std::clamp(x, -60.0, 60.0));
    t.headY = static_cast<float>(std::clamp(y, -40.0, 40.0));
    t.lastArrival = now;
    t.receiving = true;
}

} // namespace

// Run once per frame ahead of headTrackCamera: it follows the setting, takes waiting positions,
// then smooths. Smoothing goes on while tracking is off, so switching off eases the camera back
// instead of making it jump.
void headTrackFrame(script::VM& vm, float dt) {
    HeadTracker& t = tracker();
    bool on = settingNumber(vm, u"veskHeadTracking", 0.0f) > 0;
    if (const char* env = envVar("VESK_HEADTRACK")) on = std::atoi(env) != 0;
    const float strength = settingNumber(vm, u"veskHeadTrackingStrength", 100.0f);
    t.strength = strength < 0 ? 0.0f : std::min(strength, 400.0f) / 100.0f;

    // Acts only when the switch changes. A failed open leaves the socket at -1, which the retry
    // below picks up.
    if (on != t.enabled) {
        t.enabled = on;
        if (!on) {
            closeSocket(t);
            t.receiving = false;
            logWrite(LogLevel::Info, "head tracking: off");
        } else if (!t.testMode) {
            t.socket = openSocket();
            if (t.socket >= 0) {
                logWrite(LogLevel::Info, "head tracking: listening for OpenTrack UDP on " + endpoint());
                t.cannotListenNoted = false;
            } else if (!t.cannotListenNoted) {
                logWrite(LogLevel::Warn,
                         "head tracking: cannot listen on " + endpoint() + " (another program has the port?)");
                t.cannotListenNoted = true;
            }
        }
    }
    if (t.enabled && !t.testMode && t.socket < 0) {
        // Failed retries are silent, as the warning was already given when tracking was switched
        // on.
        t.retryClock += dt;
        if (t.retryClock > kRetrySeconds) {
            t.retryClock = 0;
            t.socket = openSocket();
            if (t.socket >= 0)
                logWrite(LogLevel::Info, "head tracking: listening for OpenTrack UDP on " + endpoint());
        }
    }

    const Clock::time_point now = Clock::now();
    if (t.socket >= 0) {
        unsigned char buffer[256];
        for (int i = 0; i < kMaxDatagrams; ++i) {
            const ssize_t got = ::recv(t.socket, buffer, sizeof buffer, MSG_DONTWAIT);
            // A negative result means nothing is waiting. Later datagrams overwrite earlier ones,
            // so the newest one read decides the position.
            if (got < kDatagramBytes) break;
            const double x = readDouble(buffer), y = readDouble(buffer + 8);
            // std::clamp lets NaN through, and a NaN would stay in the smoothed values for good.
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            if (!t.receiving) logWrite(LogLevel::Info, "head tracking: receiving");
            takePosition(t, x, y, now);
        }
    }
    float eyeX = 0, eyeY = 0, eyeZ = 0;
    // Read after the datagrams, so the eye tracker's position wins when both have one.
    if (t.enabled && !t.testMode && leiaSrHead(eyeX, eyeY, eyeZ)) {
        if (!t.receiving) logWrite(LogLevel::Info, "head tracking: from the Leia SR eye tracker");
        takePosition(t, eyeX, eyeY, now);
    }

    float goalX = 0, goalY = 0, rate = 4;
    const bool fresh = now - t.lastArrival < std::chrono::duration<float>(kFreshSeconds);
    if (t.receiving && (t.testMode || fresh)) {
        rate = 20;
        if (t.enabled) {
            goalX = t.headX;
            goalY = t.headY;
        }
    }
    // The exponential makes the easing independent of the frame rate. At dt 1/60, rate 20 covers
    // about 28% of the remaining way and rate 4 about 6%; a negative dt moves nothing.
    const float a = 1.0f - std::exp(-rate * std::max(dt, 0.0f));
    t.smoothX += (goalX - t.smoothX) * a;
    t.smoothY += (goalY - t.smoothY) * a;
}

void headTrackCamera(render::Vec3& eye, const render::Vec3& target) {
    const HeadTracker& t = tracker();
    if (std::fabs(t.smoothX) < 0.001f && std::fabs(t.smoothY) < 0.001f) return;
    const float ox = eye.x - target.x, oy = eye.y - target.y, oz = eye.z - target.z;
    const float r = std::sqrt(ox * ox + oy * oy + oz * oz);
    if (r < 0.001f) return;
    // Position 60 at strength 1 gives atan(1), 45 degrees. The turn is about the vertical axis, so
    // height and distance to the target stay the same.
    const float yaw = std::atan(t.smoothX / 60.0f) * t.strength;
    float nx = ox * std::cos(yaw) + oz * std::sin(yaw);
    float ny = oy;
    float nz = oz * std::cos(yaw) - ox * std::sin(yaw);
    // The pitch axis: up x n.
    const float ax = nz, az = -nx;
    const float axisLength = std::sqrt(ax * ax + az * az);
    // With the camera straight above or below the target there is no horizontal axis to pitch
    // around, and dividing by its length would fail.
    if (axisLength > 0.0001f) {
        const float e = std::asin(std::clamp(oy / r, -1.0f, 1.0f));
        float p = std::clamp(std::atan(t.smoothY / 60.0f) * t.strength, -0.26f, 0.26f);
        // Pitch adds to the elevation e, and the sum is held within 0.05..1.5 radians so the
        // camera cannot tip over the top: e = 1.4 with p = 0.26 leaves p = 0.1.
        p = std::max(p, 0.05f - e);
        p = std::min(p, 1.5f - e);
        const float kx = ax / axisLength, kz = az / axisLength;
        // n x k with k = (kx, 0, kz).
        const float cx = ny * kz, cy = nz * kx - nx * kz, cz = -ny * kx;
        // The axis is perpendicular to n, so these two terms are the whole rotation and the
        // distance to the target is kept.
        const float c = std::cos(p), s = std::sin(p);
        nx = nx * c + cx * s;
        ny = ny * c + cy * s;
        nz = nz * c + cz * s;
    }
    eye = {target.x + nx, target.y + ny, target.z + nz};
}

// Test mode opens no socket and lets the position never go stale. Tracking itself must still be
// enabled for the position to have an effect.
void headTrackTest(float x, float y) {
    HeadTracker& t = tracker();
    t.testMode = true;
    t.headX = x;
    t.headY = y;
    t.receiving = true;
    t.lastArrival = Clock::now();
}

// 0 is off, 1 is waiting or stale, 2 is a position from the last half second.
int headTrackState() {
    const HeadTracker& t = tracker();
    if (!t.enabled) return 0;
    if (!t.receiving) return 1;
    return Clock::now() - t.lastArrival < std::chrono::duration<float>(kFreshSeconds) ? 2 : 1;
}

void headTrackResetForTests() {
    // Closing comes first, because the assignment overwrites the descriptor and would leak it.
    closeSocket(tracker());
    tracker() = HeadTracker{};
}

} // namespace vesk::engine
