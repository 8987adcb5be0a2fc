// The Vulkan device's choices over made-up driver lists, its sampler keys and its conversions.
#include "render/gpu/vk/vk_choice.h"
#include "render/gpu/vk/vk_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vesk::render::vk {
namespace {

// A GPU that meets every requirement, so a test can break one fact at a time and know which one
// caused the refusal. Queue family 0 is a valid index; -1 stands for none.
GpuFacts gpu(const std::string& name, bool discrete = false) {
    GpuFacts g;
    g.name = name;
    g.apiVersion = VK_API_VERSION_1_3;
    g.dynamicRenderingAndSync2 = true;
    g.swapchainExtension = true;
    g.drawAndPresentFamily = 0;
    g.discrete = discrete;
    return g;
}

// chooseGpu returns an index into the list, or -1 with the reason in the string. The reason stays
// empty on success, even when an earlier GPU was turned down, as in the "later qualifying one"
// row. With several refusals the last one is reported.
TEST(VkChoice, GpuChoiceAndReasons) {
    struct Case {
        const char* what;
        std::vector<GpuFacts> gpus;
        int chosen;
        const char* reason;
    };
    GpuFacts old = gpu("Old");
    old.apiVersion = VK_API_VERSION_1_2;
    GpuFacts noDyn = gpu("NoDyn");
    noDyn.dynamicRenderingAndSync2 = false;
    GpuFacts noSwap = gpu("NoSwap");
    noSwap.swapchainExtension = false;
    GpuFacts noQueue = gpu("NoQueue");
    noQueue.drawAndPresentFamily = -1;
    const std::vector<Case> cases = {
        {"none", {}, -1, "no GPU with Vulkan"},
        {"equal kinds: first", {gpu("A"), gpu("B")}, 0, ""},
        {"discrete beats an earlier integrated", {gpu("A"), gpu("D", true)}, 1, ""},
        {"later qualifying one", {old, gpu("B")}, 1, ""},
        {"only an old one", {old}, -1, "Old: Vulkan 1.3 missing"},
        {"features", {noDyn}, -1, "NoDyn: dynamic rendering or synchronization2 missing"},
        {"swapchain", {noSwap}, -1, "NoSwap: VK_KHR_swapchain missing"},
        {"queue", {noQueue}, -1, "NoQueue: no queue that draws and presents"},
        {"last reason wins", {old, noSwap}, -1, "NoSwap: VK_KHR_swapchain missing"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so a reason left by the previous one cannot satisfy the
        // check.
        std::string reason;
        EXPECT_EQ(chooseGpu(c.gpus, &reason), c.chosen) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

TEST(VkChoice, SurfaceFormats) {
    const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    const VkColorSpaceKHR hdr10 = VK_COLOR_SPACE_HDR10_ST2084_EXT;
    EXPECT_EQ(chooseSdrFormat({{VK_FORMAT_R8G8B8A8_UNORM, srgb}}).format, VK_FORMAT_R8G8B8A8_UNORM);
    // The UNORM format wins although the sRGB-encoded one is listed first.
    EXPECT_EQ(chooseSdrFormat({{VK_FORMAT_B8G8R8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}}).format,
              VK_FORMAT_B8G8R8A8_UNORM);
    // With no sRGB colour space on offer the choice falls back to what the list has, instead of
    // failing.
    EXPECT_EQ(chooseSdrFormat({{VK_FORMAT_R16G16B16A16_SFLOAT, hdr10}}).format, VK_FORMAT_R16G16B16A16_SFLOAT);
    // An empty list still yields a complete format and colour space pair, so the caller never has
    // to handle "none".
    VkSurfaceFormatKHR none = chooseSdrFormat({});
    EXPECT_EQ(none.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(none.colorSpace, srgb);

    // The flags passed with this list run parallel to it, one per entry, and tell whether that
    // format can be a blit destination. The first HDR10 entry with its flag set wins: index 1, or
    // index 2 once entry 1 is ruled out.
    const std::vector<VkSurfaceFormatKHR> list = {{VK_FORMAT_B8G8R8A8_UNORM, srgb},
                                                  {VK_FORMAT_A2B10G10R10_UNORM_PACK32, hdr10},
                                                  {VK_FORMAT_A2R10G10B10_UNORM_PACK32, hdr10}};
    EXPECT_EQ(chooseHdrFormat(list, {true, true, true}), 1);
    EXPECT_EQ(chooseHdrFormat(list, {true, false, true}), 2);
    EXPECT_EQ(chooseHdrFormat({list[1]}, {false}), -1) << "no blit destination: not offered";
    // The 10-bit format alone is not enough; it has to come with the HDR10 colour space.
    EXPECT_EQ(chooseHdrFormat({{VK_FORMAT_A2B10G10R10_UNORM_PACK32, srgb}}, {true}), -1);
}

// With false as the second argument the preference is mailbox, then immediate, then FIFO, whatever
// the list's order. With true it is FIFO even if the list does not name it; Vulkan requires every
// surface to support that mode.
TEST(VkChoice, PresentModesAndImageCounts) {
    using M = std::vector<VkPresentModeKHR>;
    EXPECT_EQ(choosePresentMode({VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, false),
              VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(choosePresentMode({VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, false),
              VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(choosePresentMode({VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, false),
              VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(choosePresentMode({VK_PRESENT_MODE_MAILBOX_KHR}, true), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(choosePresentMode(M{}, false), VK_PRESENT_MODE_FIFO_KHR);
    // The arguments are the surface's minimum and maximum, where a maximum of 0 means no limit.
    // The result is one above the minimum, at least 2 and within the maximum: 3 + 1 is cut to 3, 1
    // + 1 gives 2, 2 + 1 gives 3, and 0 + 1 is raised to 2.
    EXPECT_EQ(chooseImageCount(3, 3), 3u);
    EXPECT_EQ(chooseImageCount(1, 0), 2u);
    EXPECT_EQ(chooseImageCount(2, 8), 3u);
    EXPECT_EQ(chooseImageCount(0, 0), 2u);
}

TEST(VkChoice, HdrMetadata) {
    VkHdrMetadataEXT m = hdrMetadata(600, 200);
    EXPECT_FLOAT_EQ(m.maxFrameAverageLightLevel, 300);
    EXPECT_FLOAT_EQ(m.maxLuminance, 600);
    EXPECT_FLOAT_EQ(m.maxContentLightLevel, 600);
    EXPECT_FLOAT_EQ(m.minLuminance, 0.001f);
    // The frame average never exceeds the peak given first: with 200 as the second argument it is
    // 300 under a peak of 600, but 250 under a peak of 250.
    EXPECT_FLOAT_EQ(hdrMetadata(250, 200).maxFrameAverageLightLevel, 250);
    EXPECT_FLOAT_EQ(m.displayPrimaryRed.x, 0.708f);
    EXPECT_FLOAT_EQ(m.whitePoint.y, 0.3290f);
}

// A GPU with ray queries and every descriptor-indexing feature, at the given limits.
BindlessFacts indexingGpu(uint32_t perStage, uint32_t perSet) {
    BindlessFacts f;
    f.rayQueries = true;
    f.runtimeDescriptorArray = f.nonUniformSampledImageIndexing = f.partiallyBound = true;
    f.sampledImageUpdateAfterBind = f.updateUnusedWhilePending = true;
    f.perStageUpdateAfterBindImages = perStage;
    f.perSetUpdateAfterBindImages = perSet;
    return f;
}

// The slot count is the smallest of the stage limit, the set limit and 65536, and 4096 is the
// least that counts as enough. It is reported even when the choice is off, so rows with a missing
// feature still expect 65536; only missing ray queries give 0.
TEST(VkChoice, BindlessSetFromTheFeatureTable) {
    struct Case {
        const char* what;
        BindlessFacts facts;
        bool on;
        uint32_t slots;
        const char* reason;
    };
    // A pointer to member lets one lambda switch off whichever flag a row names. Both limits are
    // 500000, well above the cap, so the missing feature is the only possible cause of the
    // refusal.
    auto without = [](bool BindlessFacts::*feature) {
        BindlessFacts f = indexingGpu(500000, 500000);
        f.*feature = false;
        return f;
    };
    BindlessFacts noRays = indexingGpu(65536, 65536);
    noRays.rayQueries = false;
    BindlessFacts switchedOff = indexingGpu(65536, 65536);
    switchedOff.switchedOff = true;
    const Case cases[] = {
        {"a large GPU is capped at 65536", indexingGpu(1000000, 500000), true, 65536, ""},
        {"the smaller of the stage and set limits", indexingGpu(8192, 500000), true, 8192, ""},
        {"the set limit when smaller", indexingGpu(500000, 4096), true, 4096, ""},
        {"fewer than 4096 slots", indexingGpu(4095, 500000), false, 4095, "only 4095 update-after-bind images"},
        {"no ray queries: no slots either", noRays, false, 0, "no ray queries"},
        {"runtime arrays missing", without(&BindlessFacts::runtimeDescriptorArray), false, 65536,
         "descriptor indexing missing"},
        {"non-uniform indexing missing", without(&BindlessFacts::nonUniformSampledImageIndexing), false, 65536,
         "descriptor indexing missing"},
        {"partially bound missing", without(&BindlessFacts::partiallyBound), false, 65536,
         "descriptor indexing missing"},
        {"update after bind missing", without(&BindlessFacts::sampledImageUpdateAfterBind), false, 65536,
         "descriptor indexing missing"},
        {"update unused while pending missing", without(&BindlessFacts::updateUnusedWhilePending), false, 65536,
         "descriptor indexing missing"},
        {"VESK_VK_NO_BINDLESS", switchedOff, false, 65536, "VESK_VK_NO_BINDLESS set"},
    };
    for (const Case& c : cases) {
        const BindlessChoice got = chooseBindless(c.facts);
        EXPECT_EQ(got.on, c.on) << c.what;
        EXPECT_EQ(got.slots, c.slots) << c.what;
        EXPECT_EQ(got.reason, c.reason) << c.what;
    }
    // What the device logs for a choice made and one turned down.
    EXPECT_EQ(bindlessLogLine(chooseBindless(indexingGpu(8192, 500000))),
              "vulkan: bindless textures (8192 slots) for raytraced reflections");
    // The reason from the choice goes into the parentheses unchanged, so wording changed in
    // chooseBindless also changes the log.
    EXPECT_EQ(bindlessLogLine(chooseBindless(noRays)),
              "vulkan: no bindless textures (no ray queries), raytraced reflections stay off");
}

} // namespace
} // namespace vesk::render::vk

namespace vesk::render::gpu {
namespace {

// Slot n shows texture n only for a plain single-sampled colour image; slot 0 is always white.
TEST(VkBindless, SlotsShowTheirOwnImageOnlyForPlainColourImages) {
    struct Case {
        const char* what;
        size_t slot;
        bool inUse, hasView, cube;
        uint8_t format;
        int samples;
        bool own;
    };
    // Each row differs from the first in a single argument, so a failing row points straight at
    // the condition that broke.
    const Case cases[] = {
        {"a colour texture", 7, true, true, false, 1, 1, true},
        {"a compressed texture", 7, true, true, false, 5, 1, true},
        {"slot 0", 0, true, true, false, 1, 1, false},
        {"a freed record", 7, false, true, false, 1, 1, false},
        {"no view (being released)", 7, true, false, false, 1, 1, false},
        {"a cube", 7, true, true, true, 1, 1, false},
        {"a depth texture", 7, true, true, false, 11, 1, false},
        {"a multisampled target", 7, true, true, false, 1, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bindlessSlotShowsOwnImage(c.slot, c.inUse, c.hasView, c.cube, c.format, c.samples), c.own)
            << c.what;
}

} // namespace
} // namespace vesk::render::gpu

namespace vesk::render::gpu {
namespace {

TEST(VkSamplers, KeysAndStates) {
    SamplingState s;
    s.minFilter = 1;
    s.maxLevel = 5;
    // The key lists minFilter, magFilter, the three wraps and maxLevel, then border, compare and
    // anisotropy. It holds the requested maxLevel 5 even though this filter uses no mipmaps.
    EXPECT_EQ(samplerKey(s, false, 1.0f), "1,1,0,0,0,5,0,0,1.000000");
    VkSamplerCreateInfo info = samplerInfo(s, false, 1.0f);
    // A maxLod of 0.25 with nearest mip selection rounds to level 0, yet leaves the level of
    // detail room to rise above 0, so the minifying filter can still be chosen.
    EXPECT_FLOAT_EQ(info.maxLod, 0.25f) << "no mipmaps";
    EXPECT_FALSE(info.anisotropyEnable);

    struct Case {
        uint8_t minFilter;
        int32_t maxLevel;
        float maxLod;
        VkSamplerMipmapMode mip;
        VkFilter filter;
    };
    // Filters 2 and 3 use mipmaps, so maxLevel becomes maxLod; -1 means no cap and gives 1000.
    // Filter 0 ignores its maxLevel of 5. The unknown value 9 falls back to linear without
    // mipmaps.
    const Case cases[] = {
        {0, 5, 0.25f, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_FILTER_NEAREST},
        {2, 5, 5.0f, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_FILTER_LINEAR},
        {2, -1, 1000.0f, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_FILTER_LINEAR},
        {3, 2, 2.0f, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_FILTER_NEAREST},
        {9, 2, 0.25f, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_FILTER_LINEAR},
    };
    for (const Case& c : cases) {
        SamplingState t;
        t.minFilter = c.minFilter;
        t.maxLevel = c.maxLevel;
        VkSamplerCreateInfo i = samplerInfo(t, false, 1.0f);
        // The cast to int makes a failure print a number; a uint8_t would be streamed as a
        // character.
        EXPECT_FLOAT_EQ(i.maxLod, c.maxLod) << int(c.minFilter);
        EXPECT_EQ(i.mipmapMode, c.mip) << int(c.minFilter);
        EXPECT_EQ(i.minFilter, c.filter) << int(c.minFilter);
    }

    SamplingState w;
    w.wrapS = 1;
    w.wrapT = 2;
    // 7 is not a known wrap mode and falls back to REPEAT, as the addressModeW check shows.
    w.wrapR = 7;
    w.borderWhite = 1;
    VkSamplerCreateInfo wi = samplerInfo(w, true, 8.0f);
    EXPECT_EQ(wi.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    EXPECT_EQ(wi.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(wi.addressModeW, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    EXPECT_EQ(wi.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
    EXPECT_TRUE(wi.compareEnable);
    EXPECT_EQ(wi.compareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_TRUE(wi.anisotropyEnable);
    EXPECT_FLOAT_EQ(wi.maxAnisotropy, 8.0f);
    w.borderWhite = 3; // only 1 means white
    EXPECT_EQ(samplerInfo(w, true, 8.0f).borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
    // The key keeps the unknown wrap 7 as given, but reduces the border to white or not:
    // borderWhite 3 is written as 0. The 1 after it is the compare flag.
    EXPECT_EQ(samplerKey(w, true, 8.0f), "1,1,1,2,7,-1,0,1,8.000000");
}

TEST(VkConversions, HalfFloats) {
    struct Case {
        float f;
        uint16_t h;
    };
    // The edges of the format: 65504 is the largest finite half, 1e6 overflows to infinity, and
    // 5.96e-8 is the smallest subnormal. 128/255 is about 0.50196; halves from 0.5 to 1 are 2^-11
    // apart, which puts it 4 steps above 0.5, hence 0x3804.
    const Case cases[] = {{0.0f, 0x0000}, {1.0f, 0x3C00},       {-2.0f, 0xC000},   {65504.0f, 0x7BFF},
                          {1e6f, 0x7C00}, {5.9604645e-8f, 0x0001}, {0.5f, 0x3800}, {128.0f / 255.0f, 0x3804}};
    for (const Case& c : cases) {
        EXPECT_EQ(floatToHalf(c.f), c.h) << c.f;
        // The overflowed value comes back as infinity, not 1e6, so it has no round trip to
        // compare.
        if (c.h != 0x7C00) {
            // The relative part covers rounding to a half's 11 significant bits; the small
            // constant keeps the tolerance above zero for 0 itself.
            EXPECT_NEAR(halfToFloat(c.h), c.f, std::fabs(c.f) * 1e-3f + 1e-7f) << c.f;
        }
    }
    // Every 8-bit level has to survive the trip. The steps just below 1.0 are 2^-11, about 4.9e-4,
    // so the tolerance allows an error of one step, far less than the 1/255 between two levels.
    for (int b = 0; b < 256; ++b) EXPECT_NEAR(halfToFloat(floatToHalf(b / 255.0f)), b / 255.0f, 5e-4f) << b;
    EXPECT_TRUE(std::isinf(halfToFloat(0x7C00)));
    EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
    EXPECT_FLOAT_EQ(halfToFloat(0x0001), 5.9604645e-8f) << "subnormals are kept";
}

// Only red is returned, one float per pixel. For format 1 it is the third byte of four, so the two
// pixels give 255 and 51; the other bytes hold different values, so a wrong channel or stride
// shows.
TEST(VkConversions, ReadbackFloats) {
    const uint8_t bgra[8] = {0, 0, 255, 9, 1, 2, 51, 4};
    float out[2];
    readbackToFloats(1, bgra, 2, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 51 / 255.0f);
    const uint8_t r8[2] = {255, 0};
    readbackToFloats(8, r8, 2, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    // Two bytes per pixel with red first: 102/255 is 0.4, and the second pixel starts at byte 2.
    const uint8_t rg8[4] = {102, 7, 0, 9};
    readbackToFloats(9, rg8, 2, out);
    EXPECT_FLOAT_EQ(out[0], 0.4f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    uint8_t halves[8] = {};
    const uint16_t one = 0x3C00;
    // Copied as bytes because the function reads raw memory; only the first half, red, is set and
    // the other three channels stay 0.
    std::memcpy(halves, &one, 2);
    readbackToFloats(6, halves, 1, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    float floats[4] = {0.25f, 9, 9, 9};
    readbackToFloats(7, reinterpret_cast<const uint8_t*>(floats), 1, out);
    EXPECT_FLOAT_EQ(out[0], 0.25f);
}

} // namespace
} // namespace vesk::render::gpu
