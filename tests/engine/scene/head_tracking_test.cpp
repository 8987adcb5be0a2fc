// Head tracking against a loopback OpenTrack sender: listening, smoothing, clamps, malformed and
// non-finite datagrams, a lost sender, a taken port and its retries, strength, switching off.
// These tests bind UDP port 4242 of 127.0.0.1 and run one after another in this program.
#include "engine/scene/viewport_scene.h"
#include "tests/engine/effects_world.h"
#include "tests/support/log_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace vesk::engine {
namespace {

// Sends poses over real UDP to the head tracking code and reads back the turn it gives a camera. A
// pose goes from Sender::pose through the loopback socket to headTrackFrame, which takes it in
// during a frame, and headTrackCamera then moves an eye whose angle the tests measure. A test
// calls settle before the next frame, or the datagram might not have arrived yet. Settings take
// effect through a frame too. The tracker's state outlives a fixture, so TrackWorld resets it at
// both ends.
sockaddr_in trackerAddress() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4242);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// An OpenTrack sender: six little-endian doubles a datagram.
struct Sender {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ~Sender() { ::close(fd); }
    void send(const std::vector<unsigned char>& bytes) const {
        const sockaddr_in to = trackerAddress();
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Fills the first two doubles and leaves the rest zero; 48 bytes are the six doubles of a full
    // pose. With size 47 both values are still whole, but the datagram is one byte short.
    void pose(double x, double y, size_t size = 48) const {
        std::vector<unsigned char> bytes(size, 0);
        const double values[2] = {x, y};
        for (int v = 0; v < 2; ++v) {
            std::uint64_t bits;
            std::memcpy(&bits, &values[v], 8);
            for (int i = 0; i < 8 && v * 8 + i < int(size); ++i) bytes[v * 8 + i] = (bits >> (8 * i)) & 0xFF;
        }
        send(bytes);
    }
};

// Binds the tracker's port as another program would.
struct PortHolder {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    bool bound = false;
    PortHolder() {
        const sockaddr_in a = trackerAddress();
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    ~PortHolder() { ::close(fd); }
};

struct TrackWorld : test::EffectsWorld {
    TrackWorld() { headTrackResetForTests(); }
    ~TrackWorld() { headTrackResetForTests(); }
    // Frames of `step` seconds for `seconds` of frame time.
    void frames(float seconds, float step = 0.01f) {
        // Stopping half a step early keeps rounding in the float sum from adding a frame: 0.15 s
        // in steps of 0.01 gives 15 frames, 5 s in a step of 5 gives one.
        for (float t = 0; t < seconds - step / 2; t += step) headTrackFrame(vm(), step);
    }
    // The yaw the tracker gives a camera 10 units behind its target, 0.5 rad above it.
    static float yaw() {
        // A fresh eye is built on each call, so turns do not add up. It starts at x = 0, so the
        // angle measured from the z axis is the turn itself.
        const float r = 10, e = 0.5f;
        render::Vec3 eye{0, r * std::sin(e), r * std::cos(e)};
        headTrackCamera(eye, {0, 0, 0});
        return std::atan2(eye.x, eye.z);
    }
};

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(HeadTracking, FollowsALoopbackSenderAndEasesBackWhenItStops) {
    TrackWorld w;
    w.setting(u"veskHeadTracking", 1);
    w.frames(0.01f);
    EXPECT_EQ(test::occurrences(w.game.log(), "head tracking: listening for OpenTrack UDP on 127.0.0.1:4242"), 1u)
        << w.game.log();
    // State 1 is listening without a live sender, 2 is receiving and 0, checked further down, is
    // off.
    EXPECT_EQ(headTrackState(), 1);
    EXPECT_EQ(TrackWorld::yaw(), 0.0f) << "no sender: the camera stays";

    Sender sender;
    sender.pose(30, 0);
    settle();
    w.frames(0.15f);
    EXPECT_EQ(headTrackState(), 2);
    EXPECT_TRUE(test::has(w.game.log(), "head tracking: receiving")) << w.game.log();
    // The yaw is atan(x / 60), so 60 * tan(yaw) gives back the smoothed x. After 0.15 s at rate 20
    // it is 30 * (1 - e^-3) = 28.5.
    const float smoothed = 60 * std::tan(TrackWorld::yaw());
    EXPECT_NEAR(smoothed, 30 * (1 - std::exp(-3.0f)), 0.01f);
    EXPECT_NEAR(smoothed, 28.5f, 0.05f);

    // The silence must be noticed by real time, as just 0.1 s of frame time follows. That one
    // frame eases 28.5 down to 28.5 * e^-0.4, about 19.1.
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    w.frames(0.1f, 0.1f);
    EXPECT_EQ(headTrackState(), 1);
    EXPECT_NEAR(60 * std::tan(TrackWorld::yaw()), smoothed * std::exp(-0.4f), 0.01f) << "eases back at rate 4";

    sender.pose(500, -500);
    settle();
    w.frames(3, 0.5f);
    EXPECT_NEAR(TrackWorld::yaw(), std::atan(1.0f), 1e-4f) << "x held at 60";
}

TEST(HeadTracking, ShortDatagramsEndTheReadingAndNonFiniteOnesAreSkipped) {
    TrackWorld w;
    w.setting(u"veskHeadTracking", 1);
    w.frames(0.01f);
    Sender sender;
    sender.pose(12, 0, 47);
    sender.pose(30, 0);
    settle();
    w.frames(1, 1);  // one frame: the short datagram ends it
    EXPECT_EQ(headTrackState(), 1) << "nothing taken yet";
    EXPECT_EQ(TrackWorld::yaw(), 0.0f);
    w.frames(5, 5);  // the next frame reads the waiting datagram
    EXPECT_EQ(headTrackState(), 2);
    EXPECT_NEAR(60 * std::tan(TrackWorld::yaw()), 30, 1e-3f);

    // Unlike the short datagram, these two do not end the reading: one frame gets past them to
    // -20. A NaN let into the smoothed value would stay there.
    sender.pose(std::numeric_limits<double>::quiet_NaN(), 0);
    sender.pose(std::numeric_limits<double>::infinity(), 0);
    sender.pose(-20, 0, 256 + 16);  // longer datagrams are fine
    settle();
    w.frames(5, 5);
    EXPECT_NEAR(60 * std::tan(TrackWorld::yaw()), -20, 1e-3f);
}

TEST(HeadTracking, ATakenPortWarnsOnceAndIsRetriedEveryTwoSeconds) {
    TrackWorld w;
    auto holder = std::make_unique<PortHolder>();
    ASSERT_TRUE(holder->bound) << "port 4242 is in use on this machine";
    w.setting(u"veskHeadTracking", 1);
    // Ten frames pass without a real wait, so the retry interval runs on frame time. The five
    // seconds cover more than one try, yet the warning is logged once.
    w.frames(5, 0.5f);
    const std::string warning = "head tracking: cannot listen on 127.0.0.1:4242 (another program has the port?)";
    EXPECT_EQ(test::occurrences(w.game.log(), warning), 1u) << w.game.log();
    EXPECT_FALSE(test::has(w.game.log(), "listening for")) << w.game.log();
    holder.reset();
    w.frames(1.5f, 0.5f);
    EXPECT_FALSE(test::has(w.game.log(), "listening for")) << "not yet two seconds since the last try";
    w.frames(1, 0.5f);
    EXPECT_EQ(test::occurrences(w.game.log(), "head tracking: listening for OpenTrack UDP on 127.0.0.1:4242"), 1u)
        << w.game.log();
    EXPECT_EQ(test::occurrences(w.game.log(), warning), 1u);
}

TEST(HeadTracking, StrengthScalesTheTurnAndSwitchingOffClosesTheSocket) {
    TrackWorld w;
    w.setting(u"veskHeadTracking", 1);
    w.frames(0.01f);
    Sender sender;
    sender.pose(30, 0);
    settle();
    w.frames(5, 5);
    const float full = TrackWorld::yaw();
    EXPECT_NEAR(full, std::atan(0.5f), 1e-4f);
    w.setting(u"veskHeadTrackingStrength", 0);
    w.frames(0.01f);
    EXPECT_EQ(TrackWorld::yaw(), 0.0f);
    w.setting(u"veskHeadTrackingStrength", 400);
    w.frames(0.01f);
    // Strength scales the angle, not x: 30 gives atan(0.5) = 0.4636 rad, and four times that is
    // 1.854, still below pi, so atan2 reads it without wrapping.
    EXPECT_NEAR(TrackWorld::yaw(), 4 * full, 1e-4f);
    w.setting(u"veskHeadTrackingStrength", 900);
    w.frames(0.01f);
    EXPECT_NEAR(TrackWorld::yaw(), 4 * full, 1e-4f) << "held at 400";

    w.setting(u"veskHeadTracking", 0);
    w.frames(0.01f);
    EXPECT_EQ(test::occurrences(w.game.log(), "head tracking: off"), 1u) << w.game.log();
    EXPECT_EQ(headTrackState(), 0);
    PortHolder holder;
    EXPECT_TRUE(holder.bound) << "the socket is closed";
}

TEST(HeadTracking, PitchKeepsTheElevationBetweenItsLimits) {
    TrackWorld w;
    w.setting(u"veskHeadTracking", 1);
    headTrackTest(0, 40);  // test mode: no socket
    w.frames(5, 5);
    struct Case {
        // 1.45 + 0.26 = 1.71 is held at 1.5, while 0.5 and 0.1 take the full turn to 0.76 and
        // 0.36.
        float elevation, expected;
    } const cases[] = {{1.45f, 1.5f}, {0.5f, 0.76f}, {0.1f, 0.36f}};  // turns of at most 0.26
    for (const Case& c : cases) {
        render::Vec3 eye{0, 10 * std::sin(c.elevation), 10 * std::cos(c.elevation)};
        headTrackCamera(eye, {0, 0, 0});
        // The turn keeps the eye 10 units from its target, so y / 10 is the sine of the elevation.
        EXPECT_NEAR(std::asin(eye.y / 10), c.expected, 1e-4f) << c.elevation;
    }
    headTrackTest(0, -40);
    w.frames(5, 5);
    render::Vec3 low{0, 10 * std::sin(0.1f), 10 * std::cos(0.1f)};
    headTrackCamera(low, {0, 0, 0});
    EXPECT_NEAR(std::asin(low.y / 10), 0.05f, 1e-4f) << "tilts down by at most 0.05";
}

} // namespace
} // namespace vesk::engine
