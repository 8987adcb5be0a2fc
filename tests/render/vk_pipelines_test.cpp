// Graphics pipelines of the Vulkan device on lavapipe: keys, builds, the cache file and the
// synchronous, asynchronous and collection policies.
#include "tests/render/live_vk.h"

#include "core/disk_file.h"
#include "core/log.h"
#include "tests/support/child_process.h"
#include "tests/support/planted_link.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;
using gpu::PipeKey;
using gpu::VertexAttribute;

// The input extra is passed on and added to the colour, which keeps location 2 in use although the
// layouts in these tests supply only locations 0 and 1.
const char* const kPipelineVertex = R"(#version 330 core
in vec2 position;
in vec2 uv;
in vec4 extra;
out vec2 vUv;
out vec4 vExtra;
void main() { vUv = uv; vExtra = extra; gl_Position = vec4(position, 0.0, 1.0); }
)";

// There is a single output. The test with a second colour target depends on this program writing
// nothing to it.
const char* const kPipelineFragment = R"(#version 330 core
in vec2 vUv;
in vec4 vExtra;
uniform vec4 tint;
out vec4 colour;
void main() { colour = vec4(vUv, 0.0, 1.0) * tint + vExtra; }
)";

// What the last pipelines were created with, recorded on the way to the driver.
struct Captured {
    // Counts every call that reaches the recorder, including those answered with a forced result.
    int calls = 0;
    VkPrimitiveTopology topology{};
    // The arrays are copied because the pointers in a create info need to stay valid only for the
    // duration of the call.
    std::vector<VkPipelineColorBlendAttachmentState> blends;
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    // Any value other than VK_SUCCESS is returned in place of calling the driver.
    VkResult forced = VK_SUCCESS;
};
Captured captured;
PFN_vkCreateGraphicsPipelines realCreate = nullptr;

// Records the first create info only and overwrites what the previous call left, so a test has to
// check its expectations before it asks for the next pipeline.
VKAPI_ATTR VkResult VKAPI_CALL recordingCreate(VkDevice device, VkPipelineCache cache, uint32_t count,
                                               const VkGraphicsPipelineCreateInfo* infos,
                                               const VkAllocationCallbacks* allocator, VkPipeline* out) {
    ++captured.calls;
    const VkGraphicsPipelineCreateInfo& info = infos[0];
    captured.topology = info.pInputAssemblyState->topology;
    const auto* blend = info.pColorBlendState;
    captured.blends.assign(blend->pAttachments, blend->pAttachments + blend->attachmentCount);
    const auto* input = info.pVertexInputState;
    captured.bindings.assign(input->pVertexBindingDescriptions,
                             input->pVertexBindingDescriptions + input->vertexBindingDescriptionCount);
    captured.attributes.assign(input->pVertexAttributeDescriptions,
                               input->pVertexAttributeDescriptions + input->vertexAttributeDescriptionCount);
    // The state is already recorded at this point, and out is left as the caller set it.
    if (captured.forced != VK_SUCCESS) return captured.forced;
    return realCreate(device, cache, count, infos, allocator, out);
}

PFN_vkCreatePipelineCache realCreateCache = nullptr;
// Refuses only a creation that brings data, so a second attempt without data goes through.
// realCreateCache has to be set before this is swapped in, since it is the way to the driver.
VKAPI_ATTR VkResult VKAPI_CALL refuseInitialData(VkDevice device, const VkPipelineCacheCreateInfo* info,
                                                 const VkAllocationCallbacks* allocator, VkPipelineCache* out) {
    if (info->initialDataSize) return VK_ERROR_INITIALIZATION_FAILED;
    return realCreateCache(device, info, allocator, out);
}

class LiveVkPipelines : public LiveVk {
protected:
    void SetUp() override {
        LiveVk::SetUp();
        captured = Captured{};
        // Read after the base class has set up, so that recordingCreate forwards to the entry
        // point in use. A test swaps the recorder in later; reading the slot then would make the
        // recorder call itself.
        realCreate = render::vk::vkCreateGraphicsPipelines;
    }

    // A program reading locations 0 to 2 and a layout supplying `attributes`, both bound.
    void prepare(std::vector<VertexAttribute> attributes) {
        std::string log;
        program = device->buildProgram(kPipelineVertex, kPipelineFragment, {{0, "position"}, {1, "uv"}, {2, "extra"}}, &log);
        ASSERT_NE(program, 0u) << log;
        buffer = device->createBuffer();
        device->bufferData(buffer, 16384, nullptr, false);
        // The vector is taken by value so that the buffer, which did not exist when the caller
        // built the list, can be filled in here. All attributes share this one buffer.
        for (auto& a : attributes) a.buffer = buffer;
        layout = device->createVertexLayout(attributes.data(), static_cast<int>(attributes.size()), 0);
        device->useProgram(program);
        device->bindVertexLayout(layout);
    }
    // Two-component positions at 0 and texture coordinates at `uvOffset`, both `stride` apart.
    static std::vector<VertexAttribute> positionAndUv(int stride, uint64_t uvOffset) {
        // The two arguments choose the arrangement. Stride 16 with offset 8 interleaves them:
        // position in bytes 0 to 7 of each vertex, texture coordinates in 8 to 15. Stride 8 with
        // offset 4096 gives two separate arrays. Location 2 is left out on purpose in both.
        VertexAttribute position, uv;
        position.location = 0;
        position.components = 2;
        position.stride = stride;
        uv.location = 1;
        uv.components = 2;
        uv.stride = stride;
        uv.offset = uvOffset;
        return {position, uv};
    }
    void prepareDefault() { prepare(positionAndUv(16, 8)); }
    std::string cacheFile() const { return (tmp / "cache" / "pipelines.bin").string(); }
    // A new device over the cache folder; `file`, when given, is what it finds there (the old
    // device's teardown writes the file first).
    void reopen(const std::vector<uint8_t>* file = nullptr) {
        // Destroying the old device has to come before the write, or its own save could replace
        // the planted bytes. Without a file argument the new device finds whatever is in the
        // folder by then.
        device.reset();
        if (file) {
            ASSERT_TRUE(writeWholeFile(cacheFile(), *file));
        }
        // Cleared after the teardown, so the log holds only what the new device reports.
        clearLog();
        device = gpu::makeVulkanDevice(*window, true, &createError, tmp / "cache");
        ASSERT_TRUE(device) << createError;
        realCreate = render::vk::vkCreateGraphicsPipelines;
    }
    // Builds the smallest valid pipeline cache: Vulkan's version one header and no data. Header
    // size is at byte 0, version at 4, vendor at 8, device at 12 and the 16-byte UUID at 16, which
    // makes 32 bytes. The cases in the cache file test damage single bytes by these offsets.
    std::vector<uint8_t> header() const {
        std::vector<uint8_t> h(32);
        const uint32_t fields[4] = {32, 1, device->properties.vendorID, device->properties.deviceID};
        std::memcpy(h.data(), fields, 16);
        std::memcpy(h.data() + 16, device->properties.pipelineCacheUUID, VK_UUID_SIZE);
        return h;
    }

    // Set by the latest prepare call; a second call overwrites them with new objects.
    unsigned program = 0, buffer = 0, layout = 0;
};

TEST(VkPipeKey, HashIsFnvOverTheFieldsFromItsOwnBasis) {
    PipeKey k;
    // Empty key: 29 bytes, all zero except samples (1 at its low byte).
    uint64_t h = 0x14650FB0739D0383ull;
    const uint8_t bytes[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Each byte is xored in before the multiplication, the FNV-1a order. Multiplying first would
    // give a different hash.
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    EXPECT_EQ(gpu::pipelineHash(k), h);
    PipeKey other = k;
    EXPECT_TRUE(other == k);
    other.color1Mask = 1;
    EXPECT_FALSE(other == k);
    EXPECT_NE(gpu::pipelineHash(other), gpu::pipelineHash(k));
    // Starts again from k, so that mode is the only difference and has to change the hash by
    // itself.
    other = k;
    other.mode = 2;
    EXPECT_NE(gpu::pipelineHash(other), gpu::pipelineHash(k));
}

TEST(VkPipeKey, BlendTableReadsIndicesAboveFiveAsOne) {
    const VkBlendFactor expected[] = {VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
                                      VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                      VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_SRC_COLOR,
                                      VK_BLEND_FACTOR_ONE,       VK_BLEND_FACTOR_ONE};
    // Indices 0 to 5 each have a factor of their own; 6 and 7 already fall back to one. The two
    // checks after the loop add a larger index and a negative one, which must not reach into the
    // table.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu::blendFactor(i), expected[i]) << i;
    EXPECT_EQ(gpu::blendFactor(9), VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(gpu::blendFactor(-3), VK_BLEND_FACTOR_ONE);
}

TEST_F(LiveVkPipelines, KeysFollowTheDrawState) {
    prepareDefault();
    PipeKey k = device->pipeKey(0);
    EXPECT_EQ(k.program, program);
    // The key carries the layout's signature, not the layout's id.
    EXPECT_EQ(k.layout, device->layouts[layout].signature);
    EXPECT_EQ(k.colorFormat, static_cast<uint32_t>(VK_FORMAT_B8G8R8A8_UNORM));
    EXPECT_EQ(k.depthFormat, static_cast<uint32_t>(VK_FORMAT_D32_SFLOAT));
    EXPECT_EQ(k.samples, 1);
    EXPECT_EQ(k.color1Format, 0u);
    // Blending is still off, so the new factors must not make a new key. They are remembered all
    // the same: once blending is switched on below, the key shows 2 and 3 without another
    // blendFunc call.
    device->blendFunc(2, 3);
    EXPECT_TRUE(device->pipeKey(0) == k) << "factors count only while blending";
    device->setBlend(true);
    k = device->pipeKey(1);
    EXPECT_EQ(k.blend, 1);
    EXPECT_EQ(k.sourceFactor, 2);
    EXPECT_EQ(k.destinationFactor, 3);
    EXPECT_EQ(k.mode, 1);
}

// Four distinct keys are requested: modes 0, 2 and 1, then mode 0 with blending. The repeated
// request for mode 0 must be answered from the stored pipelines, so the totals at the end stay at
// four.
TEST_F(LiveVkPipelines, PipelinesAreMadeOncePerKey) {
    prepareDefault();
    VkSwap<PFN_vkCreateGraphicsPipelines> swap(render::vk::vkCreateGraphicsPipelines, recordingCreate);
    const VkPipeline triangles = device->pipelineFor(device->pipeKey(0));
    ASSERT_TRUE(triangles);
    EXPECT_EQ(captured.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    ASSERT_EQ(captured.blends.size(), 1u);
    EXPECT_EQ(captured.blends[0].blendEnable, VK_FALSE);
    EXPECT_EQ(captured.blends[0].colorWriteMask, 0xFu);
    // Location 2 has no attribute: it reads the constant vertex through a zero-stride binding.
    ASSERT_EQ(captured.bindings.size(), 2u);
    EXPECT_EQ(captured.bindings[1].stride, 0u);
    ASSERT_EQ(captured.attributes.size(), 3u);
    EXPECT_EQ(captured.attributes[2].location, 2u);
    EXPECT_EQ(captured.attributes[2].binding, 1u);
    EXPECT_EQ(captured.attributes[2].format, VK_FORMAT_R32G32B32A32_SFLOAT);

    EXPECT_EQ(device->pipelineFor(device->pipeKey(0)), triangles);
    EXPECT_EQ(captured.calls, 1);
    // Mode 2 uses the same triangle list topology as mode 0 but still gets a pipeline of its own,
    // because the mode is part of the key.
    const VkPipeline mode2 = device->pipelineFor(device->pipeKey(2));
    EXPECT_TRUE(mode2);
    EXPECT_NE(mode2, triangles) << "mode 2 is a key of its own";
    EXPECT_EQ(captured.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    device->pipelineFor(device->pipeKey(1));
    EXPECT_EQ(captured.topology, VK_PRIMITIVE_TOPOLOGY_LINE_LIST);

    device->setBlend(true);
    // Both indices lie beyond the blend table, so each reads as one, for colour and alpha alike.
    device->blendFunc(6, 9);
    ASSERT_TRUE(device->pipelineFor(device->pipeKey(0)));
    EXPECT_EQ(captured.blends[0].blendEnable, VK_TRUE);
    EXPECT_EQ(captured.blends[0].srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(captured.blends[0].dstColorBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(captured.blends[0].srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(captured.blends[0].dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(device->pipelinesMade(), 4);
    EXPECT_EQ(device->pipelines.size(), 4u);
    EXPECT_GT(device->pipelineMs(), 0.0);
}

// A failed creation is stored under its key as a null pipeline. Later requests find that entry and
// return null without going to the driver again.
TEST_F(LiveVkPipelines, AFailedKeyIsNeverRetried) {
    prepareDefault();
    VkSwap<PFN_vkCreateGraphicsPipelines> swap(render::vk::vkCreateGraphicsPipelines, recordingCreate);
    captured.forced = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    EXPECT_FALSE(device->pipelineFor(device->pipeKey(0)));
    // VkResult -2 is VK_ERROR_OUT_OF_DEVICE_MEMORY, the result forced above.
    EXPECT_NE(log().find("[error] vulkan: vkCreateGraphicsPipelines failed (VkResult -2)\n"), std::string::npos)
        << log();
    // The driver would succeed from here on, so another null result can only come from the stored
    // failure. The failed attempt also counts as one pipeline made.
    captured.forced = VK_SUCCESS;
    EXPECT_FALSE(device->pipelineFor(device->pipeKey(0)));
    EXPECT_EQ(captured.calls, 1);
    EXPECT_EQ(device->pipelinesMade(), 1);
    ASSERT_EQ(device->pipelines.count(device->pipeKey(0)), 1u);
}

TEST_F(LiveVkPipelines, AnAttributeFarIntoItsBufferMakesAValidPipeline) {
    // Separate arrays: positions at 0, texture coordinates at 4096, beyond lavapipe's 2047.
    prepare(positionAndUv(8, 4096));
    // A precondition of the test: with a limit of 4096 or more the offset would be allowed as it
    // is and the checks below would prove nothing.
    ASSERT_LT(device->properties.limits.maxVertexInputAttributeOffset, 4096u);
    VkSwap<PFN_vkCreateGraphicsPipelines> swap(render::vk::vkCreateGraphicsPipelines, recordingCreate);
    EXPECT_TRUE(device->pipelineFor(device->pipeKey(0)));
    ASSERT_EQ(captured.attributes.size(), 3u);
    for (const auto& a : captured.attributes)
        EXPECT_LE(a.offset, device->properties.limits.maxVertexInputAttributeOffset);
    // The large offset has to move from the attribute to the buffer binding. The two arrays
    // therefore need a binding each, and with the constant vertex that makes three, against two
    // for the interleaved layout.
    auto build = device->describePipeline(device->pipeKey(0));
    ASSERT_EQ(build->bindings.size(), 3u);
    EXPECT_EQ(build->bindings[1].buffer, buffer);
    EXPECT_EQ(build->bindings[1].offset, 4096u) << "the binding starts where the array does";
}

TEST_F(LiveVkPipelines, ASecondTargetWithoutHookDataIsNotWritten) {
    prepareDefault();
    const unsigned second = device->createTexture(false, 1);
    device->textureImage(second, 0, 0, gpu::Format::Rgba16F, 96, 64, gpu::PixelLayout::FromFormat, nullptr, 0);
    // Attached by writing to the framebuffer record directly, and taken off again at the end of
    // the test.
    device->framebuffers[0].color1 = second;
    device->attachmentColorMask(true);
    VkSwap<PFN_vkCreateGraphicsPipelines> swap(render::vk::vkCreateGraphicsPipelines, recordingCreate);
    const PipeKey k = device->pipeKey(0);
    EXPECT_EQ(k.color1Format, static_cast<uint32_t>(VK_FORMAT_R16G16B16A16_SFLOAT));
    // The colour mask of the second target was switched on above, so the 0 comes from the program
    // having no second output.
    EXPECT_EQ(k.color1Mask, 0) << "the program writes no second colour";
    EXPECT_TRUE(device->pipelineFor(k));
    // Vulkan expects a blend entry for each colour attachment, so the unwritten target still gets
    // one, with an empty write mask.
    ASSERT_EQ(captured.blends.size(), 2u);
    EXPECT_EQ(captured.blends[0].colorWriteMask, 0xFu);
    EXPECT_EQ(captured.blends[1].colorWriteMask, 0u);
    device->framebuffers[0].color1 = 0;
}

TEST_F(LiveVkPipelines, TheCacheFileIsCheckedBeforeUse) {
    EXPECT_NE(log().find("[info] vulkan: pipeline cache empty (0 KB)\n"), std::string::npos) << log();
    std::error_code ec;
    // The folder has to exist before reopen writes the first planted file into it.
    std::filesystem::create_directories(tmp / "cache", ec);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* line;
    };
    const std::vector<uint8_t> valid = header();
    // Each variant changes one byte of a valid header, so exactly one check can reject it: byte 0
    // is the low byte of the header size, 4 of the version, 8 of the vendor, and 31 is the last
    // byte of the UUID.
    std::vector<uint8_t> headerSize16 = header();
    headerSize16[0] = 16;
    std::vector<uint8_t> version2 = header();
    version2[4] = 2;
    std::vector<uint8_t> foreignVendor = header();
    foreignVendor[8] ^= 1;
    std::vector<uint8_t> foreignCache = header();
    foreignCache[31] ^= 0x80;
    std::vector<uint8_t> tooLongHeader = header();
    // Claims a 33-byte header in a file of 32 bytes.
    tooLongHeader[0] = 33;
    const Case cases[] = {
        {"10 bytes", std::vector<uint8_t>(10, 7), "vulkan: pipeline cache empty (0 KB), the file was not used: too short\n"},
        {"header size 16", headerSize16, "vulkan: pipeline cache empty (0 KB), the file was not used: unknown header\n"},
        {"header version 2", version2, "vulkan: pipeline cache empty (0 KB), the file was not used: unknown header\n"},
        {"header beyond the file", tooLongHeader,
         "vulkan: pipeline cache empty (0 KB), the file was not used: unknown header\n"},
        {"another vendor", foreignVendor,
         "vulkan: pipeline cache empty (0 KB), the file was not used: another driver or GPU\n"},
        {"another cache identity", foreignCache,
         "vulkan: pipeline cache empty (0 KB), the file was not used: another driver or GPU\n"},
        {"an empty file", {}, "vulkan: pipeline cache empty (0 KB)\n"},
    };
    // Every rejected file must leave cacheBytes at 0 and name its reason in the log. The empty
    // file is the exception: it is reported like a missing one, with no reason.
    for (const Case& c : cases) {
        reopen(&c.bytes);
        EXPECT_NE(log().find(c.line), std::string::npos) << c.what << "\n" << log();
        EXPECT_EQ(device->cacheBytes, 0u) << c.what;
    }
    reopen(&valid);
    EXPECT_NE(log().find("[info] vulkan: pipeline cache read (0 KB)\n"), std::string::npos) << log();
    // 32 bytes round down to the 0 KB in the log line, so this count is what shows that the header
    // was accepted.
    EXPECT_EQ(device->cacheBytes, 32u);
    // A driver refusing the data: the cache starts empty.
    {
        // readPipelineCache makes a new cache object, so the current one is destroyed first and
        // its handle cleared.
        render::vk::vkDestroyPipelineCache(device->device, device->pipelineCache, nullptr);
        device->pipelineCache = VK_NULL_HANDLE;
        // Must be saved before the swap, because refuseInitialData forwards the second attempt
        // through it.
        realCreateCache = render::vk::vkCreatePipelineCache;
        VkSwap<PFN_vkCreatePipelineCache> swap(render::vk::vkCreatePipelineCache, refuseInitialData);
        clearLog();
        device->readPipelineCache();
        EXPECT_NE(log().find("[info] vulkan: pipeline cache empty (0 KB), the file was not used: refused by the "
                             "driver\n"),
                  std::string::npos)
            << log();
        EXPECT_TRUE(device->pipelineCache) << "made again without the data";
        EXPECT_EQ(device->cacheBytes, 0u);
    }
    // A foreign file is replaced by the next save.
    reopen(&foreignVendor);
    prepareDefault();
    // Gives the save something new to write; without a pipeline made in this run it would leave
    // the foreign file alone.
    ASSERT_TRUE(device->pipelineFor(device->pipeKey(0)));
    clearLog();
    device->savePipelineCache();
    EXPECT_NE(log().find("[info] vulkan: pipeline cache written ("), std::string::npos) << log();
    EXPECT_NE(log().find(" KB, 1 pipelines made in this run in "), std::string::npos) << log();
    Bytes written;
    ASSERT_TRUE(readWholeFile(cacheFile(), written));
    ASSERT_GE(written.size(), 32u);
    // Bytes 8 to 31 hold the vendor, device and UUID, which must now be this device's own.
    EXPECT_TRUE(std::equal(written.begin() + 8, written.begin() + 32, header().begin() + 8));
    EXPECT_FALSE(std::filesystem::exists(cacheFile() + ".tmp"));
    EXPECT_EQ(device->cacheBytes, written.size());
    // Nothing new: the second save writes and logs nothing.
    clearLog();
    // Sets an artificial time as a marker. Any write would replace it, even one too soon after the
    // last to show as a later timestamp.
    std::filesystem::last_write_time(cacheFile(), std::filesystem::file_time_type{}, ec);
    device->savePipelineCache();
    EXPECT_EQ(log(), "");
    EXPECT_EQ(std::filesystem::last_write_time(cacheFile(), ec), std::filesystem::file_time_type{});
    // The next run reads it.
    reopen();
    EXPECT_NE(log().find("[info] vulkan: pipeline cache read ("), std::string::npos) << log();
    EXPECT_EQ(device->cacheBytes, written.size());
}

TEST_F(LiveVkPipelines, AFailedWriteIsReportedAndLeavesNothing) {
    prepareDefault();
    ASSERT_TRUE(device->pipelineFor(device->pipeKey(0)));
    // A folder in the cache file's place: the written file cannot be renamed over it.
    const std::filesystem::path cache = tmp / "cache";
    // The folder has a child, so it cannot be removed as an empty folder either. The child must
    // still be there after the failed save.
    std::filesystem::create_directories(cache / "pipelines.bin" / "x");
    clearLog();
    device->savePipelineCache();
    EXPECT_NE(log().find("[warn] vulkan: the pipeline cache could not be written (cache\\pipelines.bin)\n"),
              std::string::npos)
        << log();
    EXPECT_TRUE(std::filesystem::is_directory(cache / "pipelines.bin" / "x"));
    for (const auto& e : std::filesystem::directory_iterator(cache))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path() << ": no temporary file stays";
    // Frees the name again, since the device's teardown saves the cache too.
    std::filesystem::remove_all(cache / "pipelines.bin");
}

// Links planted at the cache file's name and at the name its writer once used for the temporary
// file: the files they point to stay as they were. A FIFO at the cache file's name is passed
// over when the next device starts, not waited on.
TEST_F(LiveVkPipelines, PlantedLinksAndFifosAreNeverFollowed) {
    const std::filesystem::path cache = tmp / "cache", outside = tmp / "outside";
    std::filesystem::create_directories(cache);
    std::filesystem::create_directories(outside);
    ASSERT_TRUE(writeWholeFile(outside / "victim", std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(writeWholeFile(outside / "victim-tmp", std::vector<uint8_t>{4, 5, 6}));
    std::filesystem::remove(cache / "pipelines.bin");
    std::filesystem::create_symlink(outside / "victim", cache / "pipelines.bin");
    std::filesystem::create_symlink(outside / "victim-tmp", cache / "pipelines.bin.tmp");
    prepareDefault();
    ASSERT_TRUE(device->pipelineFor(device->pipeKey(0)));
    clearLog();
    // The save has to succeed and put a regular file in place of the link itself, leaving the
    // link's target unchanged.
    device->savePipelineCache();
    EXPECT_NE(log().find("[info] vulkan: pipeline cache written ("), std::string::npos) << log();
    Bytes kept;
    ASSERT_TRUE(readWholeFile(outside / "victim", kept));
    EXPECT_EQ(kept, (Bytes{1, 2, 3}));
    ASSERT_TRUE(readWholeFile(outside / "victim-tmp", kept));
    EXPECT_EQ(kept, (Bytes{4, 5, 6}));
    // symlink_status looks at the entry without following it. A plain status call would also
    // report a regular file for a link that points to one.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(cache / "pipelines.bin")));

    std::filesystem::remove(cache / "pipelines.bin");
    // Opening a FIFO for reading normally blocks until a writer appears, so a device that simply
    // opened the file would hang in reopen. The save above left nothing new, so the old device's
    // teardown does not replace the FIFO first.
    ASSERT_EQ(::mkfifo((cache / "pipelines.bin").c_str(), 0600), 0);
    reopen();
    EXPECT_NE(log().find("[info] vulkan: pipeline cache empty (0 KB)"), std::string::npos) << log();
    std::filesystem::remove(cache / "pipelines.bin");
    std::filesystem::remove(cache / "pipelines.bin.tmp");
}

// A link planted at the device's SPIR-V folder leads no file out: the program is compiled and its
// pipeline cached, nothing lands behind the link.
TEST_F(LiveVkPipelines, ALinkedSpirvFolderLeadsNoFileOut) {
    test::OutsideFolder outside;
    // The link has to be in place before reopen, so that the new device finds it from its start
    // and the program is compiled with it there.
    outside.plantLinkAt(tmp / "cache" / "spirv");
    reopen();
    prepareDefault();
    ASSERT_TRUE(device->pipelineFor(device->pipeKey(0)));
    device->savePipelineCache();
    EXPECT_EQ(outside.files(), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "cache" / "pipelines.bin"));
}

TEST_F(LiveVkPipelines, AsynchronousBuildsSkipDrawsUntilStored) {
    prepareDefault();
    device->setAsyncPipelines(true);
    const PipeKey k = device->pipeKey(0);
    EXPECT_FALSE(device->pipelineFor(k)) << "the draw is skipped while its pipeline is made";
    EXPECT_EQ(device->inflight.size(), 1u);
    EXPECT_EQ(device->pendingKeys.count(k), 1u);
    // The result is not checked because it depends on timing. What matters is that pipelinesMade
    // is still 1 further down.
    device->pipelineFor(k); // still in flight, or just finished: not submitted again
    // Waits for the running build and stores its result, after which the same key returns a
    // pipeline and both the in-flight list and the pending keys are empty.
    device->finishInflight(true);
    const VkPipeline p = device->pipelineFor(k);
    EXPECT_TRUE(p);
    EXPECT_TRUE(device->inflight.empty());
    EXPECT_TRUE(device->pendingKeys.empty());
    EXPECT_EQ(device->pipelinesMade(), 1) << "one creation";
    EXPECT_EQ(device->pipelineMs(), 0.0) << "asynchronous builds add no time";

    // A synchronous draw whose key is in flight waits for every build and stores them all.
    const PipeKey lines = device->pipeKey(1);
    const PipeKey other = device->pipeKey(2);
    EXPECT_FALSE(device->pipelineFor(lines));
    EXPECT_FALSE(device->pipelineFor(other));
    device->setAsyncPipelines(false);
    // Only this key is asked for, yet lines must be stored as well. With the one pipeline from
    // before, that makes three.
    EXPECT_TRUE(device->pipelineFor(other));
    EXPECT_TRUE(device->inflight.empty());
    EXPECT_EQ(device->pipelines.count(lines), 1u);
    EXPECT_EQ(device->pipelinesMade(), 3);
}

TEST_F(LiveVkPipelines, CollectionMakesThePassesPipelinesAhead) {
    prepareDefault();
    EXPECT_TRUE(device->canCollectPipelines());
    device->beginPipelineCollect();
    device->setBlend(true);
    // Blending is on, so the factors count in the key and the 4 by 3 pairs give 12 different keys.
    // Each is handed in twice to show that duplicates collapse.
    for (int source = 0; source < 4; ++source)
        for (int destination = 0; destination < 3; ++destination) {
            device->blendFunc(source, destination);
            device->collectDraw(device->pipeKey(0));
            device->collectDraw(device->pipeKey(0)); // the same draw again is gathered once
        }
    EXPECT_EQ(device->collected.size(), 12u);
    // The creation happens here: nothing was built while the draws were gathered. Blending was
    // switched on after the collection began, so it must be off again afterwards.
    device->endPipelineCollect();
    EXPECT_EQ(device->drawState.blend, 0) << "the draw state is restored";
    EXPECT_EQ(device->pipelinesMade(), 12);
    EXPECT_EQ(device->pipelines.size(), 12u);
    for (const auto& [key, pipeline] : device->pipelines) EXPECT_TRUE(pipeline);
    EXPECT_GT(device->pipelineMs(), 0.0);
    EXPECT_FALSE(device->canCollectPipelines()) << "no program was made since";
    // A collection without draws is allowed and makes nothing.
    device->beginPipelineCollect();
    device->endPipelineCollect();
    EXPECT_EQ(device->pipelinesMade(), 12);
    // Builds another program, which is what makes a collection possible again.
    prepareDefault();
    EXPECT_TRUE(device->canCollectPipelines()) << "a new program was made";
}

// Child body: a collection of twelve pipelines through draws, under the parent's switches.
TEST_F(LiveVkPipelines, DISABLED_ChildCollects) {
    if (!isChildProcess()) return;
    logSetFile("");
    prepareDefault();
    device->setAsyncPipelines(true);
    // Prints the setting in effect, not the one requested: an environment switch can keep it at 0
    // although true was just passed.
    std::printf("async=%d\n", device->asyncPipelines ? 1 : 0);
    // Back to synchronous builds, so the number of pipelines made is settled when it is printed.
    device->setAsyncPipelines(false);
    std::printf("collect=%d\n", device->canCollectPipelines() ? 1 : 0);
    device->beginPipelineCollect();
    device->setBlend(true);
    for (int source = 0; source < 4; ++source)
        for (int destination = 0; destination < 3; ++destination) {
            device->blendFunc(source, destination);
            device->drawArrays(0, 0, 3); // gathered, not drawn
            device->drawArrays(0, 0, 3);
        }
    device->endPipelineCollect();
    std::printf("made=%d\n", device->pipelinesMade());
    std::printf("again=%d\n", device->canCollectPipelines() ? 1 : 0);
    device->savePipelineCache();
    // The device is torn down before the check, because teardown can write the file as well. With
    // caches switched off there must be no file even then.
    device.reset();
    std::printf("file=%d\n", std::filesystem::exists(cacheFile()) ? 1 : 0);
}

TEST_F(LiveVkPipelines, SwitchesInChildProcesses) {
    // The pipeline log expects formats as Vulkan's numbers: 44 is B8G8R8A8_UNORM and 126 is
    // D32_SFLOAT. Twelve keys are made, so a line for pipeline 13 must be absent. The synchronous
    // switch takes effect with the value 0, while that same value turns the caches off. In the
    // serial case collecting is unavailable, yet the draws still lead to 12 pipelines.
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        std::vector<std::string> outHas;
        std::vector<std::string> errHas;
        std::vector<std::string> errLacks;
    } cases[] = {
        {"defaults", {}, {"async=1\n", "collect=1\n", "made=12\n", "again=0\n", "file=1\n"},
         {"[info] vulkan: pipeline cache empty (0 KB)\n", "[info] vulkan: 12 pipelines made in this run ("},
         {"pipelines made ahead"}},
        {"pipeline log",
         {{"VESK_VK_LOG_PIPELINES", ""}},
         {"made=12\n"},
         {"[info] vulkan: 12 pipelines made ahead in ", "[info] vulkan: pipeline 1 in ",
          " ms (ahead): program 1 layout 1 prim 0 blend 1 0-0 fb 0 colour 44 depth 126 samples 1 colour1 0/0\n",
          "[info] vulkan: pipeline 12 in "},
         {"[info] vulkan: pipeline 13 in "}},
        {"synchronous pipelines", {{"VESK_VK_SYNC_PIPELINES", "0"}}, {"async=0\n", "collect=1\n"}, {}, {}},
        {"serial", {{"VESK_VK_SERIAL", "1"}}, {"async=1\n", "collect=0\n", "made=12\n"}, {}, {}},
        {"no caches", {{"VESK_VK_CACHE", "0"}}, {"made=12\n", "file=0\n"}, {}, {"pipeline cache"}},
    };
    for (const Case& c : cases) {
        ChildOptions o;
        o.env = c.env;
        const ChildResult r = runTestInChild("LiveVkPipelines.DISABLED_ChildCollects", o);
        EXPECT_EQ(r.exitCode, 0) << c.what << r.err;
        // The expected texts are searched for one by one, so their order in the output does not
        // matter.
        for (const std::string& s : c.outHas) EXPECT_NE(r.out.find(s), std::string::npos) << c.what << ": " << s << r.out;
        for (const std::string& s : c.errHas) EXPECT_NE(r.err.find(s), std::string::npos) << c.what << ": " << s << r.err;
        for (const std::string& s : c.errLacks) EXPECT_EQ(r.err.find(s), std::string::npos) << c.what << ": " << s;
        EXPECT_EQ(r.out.find("Validation"), std::string::npos) << c.what << r.out;
    }
}

} // namespace
} // namespace vesk::test
