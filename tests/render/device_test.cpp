// The device interface's base class: its defaults, the program queue and device installation.
#include "render/gpu/device.h"
#include "tests/support/null_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gpu = vesk::render::gpu;

namespace {

// A device that only builds programs: each build returns the next number, or 0 with a log
// for a vertex source of "bad". Every other slot does nothing.
class ProgramOnlyDevice : public vesk::test::NullDevice {
public:
    // The device keeps the bare pointer, so the vector must outlive it. Null, the default, turns
    // the record off, as the queue and defaults tests need.
    explicit ProgramOnlyDevice(std::vector<std::string>* deaths = nullptr, std::string name = {})
        : deaths_(deaths), name_(std::move(name)) {}
    ~ProgramOnlyDevice() override {
        if (!deaths_) return;
        // What was installed while this device died.
        auto* installed = static_cast<ProgramOnlyDevice*>(gpu::dev());
        // Reads the global slot, not this object: during a replacement it names the successor, and
        // after setDevice(nullptr) it yields "none". The unchecked cast holds because the test
        // that passes a `deaths` list installs no other device class.
        deaths_->push_back(name_ + " died, installed: " + (installed ? installed->name_ : "none"));
    }

    const char* backendName() override { return "Test"; }
    unsigned buildProgram(const std::string& vs, const std::string&, const gpu::AttributeBindings&,
                          std::string* log) override {
        // A failed build returns before the counter moves, so it uses up no number: "bad" followed
        // by "good" gives 0 and then 101.
        if (vs == "bad") {
            if (log) *log = "error in " + vs;
            return 0;
        }
        return ++built_;
    }

    // The fragment text and bindings can be fixed, since buildProgram looks at the vertex source
    // alone.
    unsigned queue(const std::string& vs) { return queueProgram(vs, "fs", {}); }

private:
    std::vector<std::string>* deaths_;
    std::string name_;
    // Programs count from 101 while tickets count from 1, so a ticket handed back in place of a
    // program number fails the checks.
    unsigned built_ = 100;
};

TEST(DeviceProgramQueue, TicketsFinishedOutOfOrderStayValid) {
    ProgramOnlyDevice d;
    // The three declarators run left to right, so the tickets are 1, 2, 3 and the programs 101,
    // 102, 103. Program numbers follow the order of queueing, whatever order the tickets are
    // finished in.
    unsigned a = d.queue("a"), b = d.queue("b"), c = d.queue("c");
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(d.finishProgram(b, nullptr), 102u); // taken in the middle: nothing dropped yet
    EXPECT_EQ(d.finishProgram(a, nullptr), 101u); // the front two go, the base moves by two
    // Two entries have been dropped and c still waits, so the next ticket is 2 + 1 + 1 = 4.
    // Counting the waiting entries alone would give 2, which was already b's ticket.
    unsigned e = d.queue("e");
    EXPECT_EQ(e, 4u);
    EXPECT_EQ(d.finishProgram(e, nullptr), 104u);
    EXPECT_EQ(d.finishProgram(c, nullptr), 103u);
    EXPECT_EQ(d.queue("f"), 5u) << "tickets keep counting after the queue empties";
}

TEST(DeviceProgramQueue, UnknownAndFinishedTicketsGiveZero) {
    ProgramOnlyDevice d;
    unsigned a = d.queue("a"), b = d.queue("b");
    struct Case { const char* name; unsigned ticket; };
    // With two programs queued the valid tickets are 1 and 2, so 3 is the first past the end. The
    // two large values would catch an index that wraps or turns negative in signed arithmetic.
    for (const Case& k : {Case{"zero", 0u}, Case{"past the end", 3u}, Case{"far past", 0xFFFFFFFFu},
                          Case{"huge", 0x80000000u}}) {
        // Set afresh for each case, so a write to the log by one unknown ticket cannot hide behind
        // another.
        std::string log = "untouched";
        EXPECT_EQ(d.finishProgram(k.ticket, &log), 0u) << k.name;
        EXPECT_EQ(log, "untouched") << k.name;
    }
    // Finishing b first leaves its spent entry behind a, so the second try finds an entry but no
    // program. Finishing a then releases both, and the last tries use tickets older than the front
    // of the queue.
    EXPECT_EQ(d.finishProgram(b, nullptr), 102u);
    EXPECT_EQ(d.finishProgram(b, nullptr), 0u) << "finished, still queued behind a";
    EXPECT_EQ(d.finishProgram(a, nullptr), 101u);
    EXPECT_EQ(d.finishProgram(a, nullptr), 0u) << "finished and dropped from the queue";
    EXPECT_EQ(d.finishProgram(b, nullptr), 0u);
}

TEST(DeviceProgramQueue, FailedBuildHandsOverItsLog) {
    ProgramOnlyDevice d;
    // The tickets are finished in reverse, which shows that the error text stays with its own
    // ticket: finishing `good` first must not deliver the log of `bad`.
    unsigned bad = d.queue("bad"), good = d.queue("good");
    std::string log;
    EXPECT_EQ(d.finishProgram(good, &log), 101u);
    EXPECT_EQ(log, "") << "a built program leaves the log alone";
    EXPECT_EQ(d.finishProgram(bad, &log), 0u);
    EXPECT_EQ(log, "error in bad");
    std::string direct;
    EXPECT_EQ(d.buildProgram("bad", "fs", {}, &direct), 0u);
    EXPECT_EQ(direct, "error in bad");
}

TEST(DeviceDefaults, BaseAnswersNotSupported) {
    ProgramOnlyDevice d;
    EXPECT_EQ(d.videoMemoryUsedMB(), 0);
    EXPECT_FALSE(d.supportsMultipleTargets());
    EXPECT_FALSE(d.attachColorTargets(1, 2));
    EXPECT_EQ(d.gpuFrameMs(), -1.0);
    EXPECT_EQ(d.attachPopout(nullptr), 0u);
    // The device's own address serves as a recognisable non-null value: the base must return false
    // and also leave the caller's pointer as it was.
    void* state = &d;
    EXPECT_FALSE(d.frameQueryState(&state));
    EXPECT_EQ(state, &d);
    EXPECT_EQ(d.reservedQueryA(), 0);
    EXPECT_EQ(d.reservedQueryB(), 0);
    EXPECT_EQ(d.pipelinesMade(), 0);
    EXPECT_EQ(d.pipelineMs(), 0.0);
    EXPECT_FALSE(d.canCollectPipelines());
    EXPECT_FALSE(d.rayQueries());
    gpu::Device::IndexRange range{0, 3, 0, 0};
    EXPECT_EQ(d.createBlas(1, 12, 3, 2, &range, 1), 0u);
    EXPECT_FALSE(d.rayReflections());
    EXPECT_FALSE(d.hdrActive());
    EXPECT_FALSE(d.hdrAvailable());
    EXPECT_FALSE(d.fsrAvailable());
    EXPECT_FALSE(d.fsrUpscale(gpu::Device::FsrRequest{}));
    EXPECT_FALSE(d.frameGenActive());
    // Starting values other than zero prove that the base writes both offsets instead of leaving
    // them alone.
    float x = 5, y = 7;
    d.fsrJitter(3, 960, 1920, &x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST(DeviceInstall, NewDeviceIsInPlaceBeforeTheOldDies) {
    std::vector<std::string> deaths;
    // Holds only if earlier tests in the same process removed their device, as this one does at
    // its end.
    EXPECT_FALSE(gpu::hasDevice());
    auto first = std::make_unique<ProgramOnlyDevice>(&deaths, "first");
    // Taken before the move, because setDevice takes the ownership and `first` is empty
    // afterwards.
    gpu::Device* firstPtr = first.get();
    gpu::setDevice(std::move(first));
    EXPECT_TRUE(gpu::hasDevice());
    EXPECT_EQ(gpu::dev(), firstPtr);
    auto second = std::make_unique<ProgramOnlyDevice>(&deaths, "second");
    gpu::Device* secondPtr = second.get();
    gpu::setDevice(std::move(second));
    EXPECT_EQ(gpu::dev(), secondPtr);
    gpu::setDevice(nullptr);
    EXPECT_FALSE(gpu::hasDevice());
    EXPECT_EQ(gpu::dev(), nullptr);
    // Each destructor ran after the slot had changed. Had the old device been destroyed first, the
    // opening entry would read "installed: first" and dev() would point at a dying object.
    EXPECT_EQ(deaths, (std::vector<std::string>{"first died, installed: second", "second died, installed: none"}));
}

TEST(DeviceArguments, LenientValuesReadOnce) {
    using gpu::Format;
    using gpu::PixelLayout;
    using gpu::SourcePixels;
    EXPECT_EQ(gpu::normalizedFormat(Format::Default), Format::Rgba8);
    EXPECT_EQ(gpu::normalizedFormat(Format(12)), Format::Rgba8);
    EXPECT_EQ(gpu::normalizedFormat(Format(255)), Format::Rgba8);
    EXPECT_EQ(gpu::normalizedFormat(Format::Depth24), Format::Depth24);

    // `image` is the source for a whole upload, where FromFormat asks the texture format. `sub` is
    // for a partial upload, which is given no format, so FromFormat becomes Bgra8 there.
    struct Case { PixelLayout layout; Format format; SourcePixels image; SourcePixels sub; };
    // Layout 8 acts like FromFormat: with R8 it gives R8 for the whole image and Bgra8 for a part.
    // An explicit layout wins over the format, so Bgra8 into an R8 texture stays Bgra8.
    const Case cases[] = {
        {PixelLayout::FromFormat, Format::Rgb8, SourcePixels::Bgr8, SourcePixels::Bgra8},
        {PixelLayout::FromFormat, Format::Rgba16F, SourcePixels::Rgba16F, SourcePixels::Bgra8},
        {PixelLayout::FromFormat, Format::Rgba32F, SourcePixels::Rgba32F, SourcePixels::Bgra8},
        {PixelLayout::FromFormat, Format::R8, SourcePixels::R8, SourcePixels::Bgra8},
        {PixelLayout::FromFormat, Format::Rg8, SourcePixels::Rg8, SourcePixels::Bgra8},
        {PixelLayout::FromFormat, Format::Rg16, SourcePixels::Rg16, SourcePixels::Bgra8},
        {PixelLayout::FromFormat, Format::Depth24, SourcePixels::Depth32, SourcePixels::Bgra8},
        {PixelLayout::FromFormat, Format::Dxt5, SourcePixels::Bgra8, SourcePixels::Bgra8},
        {PixelLayout::FromFormat, Format(40), SourcePixels::Bgra8, SourcePixels::Bgra8},
        {PixelLayout(8), Format::R8, SourcePixels::R8, SourcePixels::Bgra8},
        {PixelLayout::Bgra8, Format::R8, SourcePixels::Bgra8, SourcePixels::Bgra8},
        {PixelLayout::Bgr8, Format::Rgba8, SourcePixels::Bgr8, SourcePixels::Bgr8},
        {PixelLayout::Rgba32F, Format::Rgba8, SourcePixels::Rgba32F, SourcePixels::Rgba32F},
        {PixelLayout::R8, Format::Rgba8, SourcePixels::R8, SourcePixels::R8},
        {PixelLayout::Rg8, Format::Rgba8, SourcePixels::Rg8, SourcePixels::Rg8},
        {PixelLayout::Rg16, Format::Rgba8, SourcePixels::Rg16, SourcePixels::Rg16},
        {PixelLayout::Compressed, Format::Dxt1, SourcePixels::Compressed, SourcePixels::Bgra8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << int(c.layout) << " format " << int(c.format));
        EXPECT_EQ(gpu::imageSource(c.layout, c.format), c.image);
        EXPECT_EQ(gpu::subImageSource(c.layout), c.sub);
    }

    // Rejected values fall back to 1 and are not clamped to the nearest accepted one: filter 3 is
    // kept, but 4 becomes 1.
    EXPECT_EQ(gpu::normalizedBlendFactor(7), 1);
    EXPECT_EQ(gpu::normalizedBlendFactor(9), 1);
    EXPECT_EQ(gpu::normalizedBlendFactor(5), 5);
    EXPECT_EQ(gpu::normalizedFilter(3), 3);
    EXPECT_EQ(gpu::normalizedFilter(4), 1);
    EXPECT_TRUE(gpu::drawsLines(1));
    EXPECT_FALSE(gpu::drawsLines(0));
    // A plain non-zero test would not do: mode 4 must not count as lines.
    EXPECT_FALSE(gpu::drawsLines(4));
    // The top bit marks a renderbuffer and handleName removes it: 0x80000005 becomes 5, while a
    // bare 5 is not a renderbuffer.
    EXPECT_TRUE(gpu::isRenderbuffer(0x80000005u));
    EXPECT_EQ(gpu::handleName(0x80000005u), 5u);
    EXPECT_FALSE(gpu::isRenderbuffer(5u));
}

} // namespace
