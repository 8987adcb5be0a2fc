// What the upscaling wrapper hands to a kit, without a GPU: the Vulkan functions its backend
// calls by their standard names, the device lookup and the message callback. `init` is given
// lookups that answer with recording functions, so each call shows where it arrived.
#include "render/gpu/vk/fsr.h"
#include "tests/render/double_kit.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::test {
namespace kit_calls {
namespace {

namespace fsr = render::fsr;

// Handles that only the recording functions see.
const VkInstance kInstance = reinterpret_cast<VkInstance>(uintptr_t(0x1000));
const VkPhysicalDevice kGpu = reinterpret_cast<VkPhysicalDevice>(uintptr_t(0x2000));
const VkDevice kDevice = reinterpret_cast<VkDevice>(uintptr_t(0x3000));

// One recorded call. The pointers are kept only to be compared by address, which shows that a
// forwarder passed on the caller's own handle and argument and not a copy.
struct Call {
    std::string function;
    const void* handle;
    const void* argument;
    bool operator==(const Call&) const = default;
};
// Global because Vulkan entry points carry no user pointer through which a recorder could find its
// test. SetUp empties it for each fixture test.
std::vector<Call> gCalls;

VKAPI_ATTR void VKAPI_CALL recordProperties(VkPhysicalDevice d, VkPhysicalDeviceProperties* p) {
    gCalls.push_back({"properties", d, p});
}
VKAPI_ATTR void VKAPI_CALL recordProperties2(VkPhysicalDevice d, VkPhysicalDeviceProperties2* p) {
    gCalls.push_back({"properties2", d, p});
}
VKAPI_ATTR void VKAPI_CALL recordFeatures(VkPhysicalDevice d, VkPhysicalDeviceFeatures* f) {
    gCalls.push_back({"features", d, f});
}
VKAPI_ATTR void VKAPI_CALL recordFeatures2(VkPhysicalDevice d, VkPhysicalDeviceFeatures2* f) {
    gCalls.push_back({"features2", d, f});
}
VKAPI_ATTR void VKAPI_CALL recordMemory(VkPhysicalDevice d, VkPhysicalDeviceMemoryProperties* p) {
    gCalls.push_back({"memory", d, p});
}
// Answers with 3 and VK_INCOMPLETE rather than plain success, so a forwarder that dropped the
// result or the count would be noticed. A null layer is recorded as "-".
VKAPI_ATTR VkResult VKAPI_CALL recordExtensions(VkPhysicalDevice d, const char* layer, uint32_t* count,
                                                VkExtensionProperties*) {
    gCalls.push_back({std::string("extensions ") + (layer ? layer : "-"), d, count});
    *count = 3;
    return VK_INCOMPLETE;
}
// Hands back a recognisable buffer value through the last parameter, so the test can see that the
// out pointer arrived too.
VKAPI_ATTR VkResult VKAPI_CALL recordCreateBuffer(VkDevice d, const VkBufferCreateInfo* info,
                                                  const VkAllocationCallbacks*, VkBuffer* buffer) {
    gCalls.push_back({"createBuffer", d, info});
    *buffer = reinterpret_cast<VkBuffer>(uintptr_t(0x4000));
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL recordWaitIdle(VkDevice d) {
    gCalls.push_back({"waitIdle", d, nullptr});
    return VK_SUCCESS;
}
// Known to the device only by its core name, and one known by its promoted name too.
VKAPI_ATTR void VKAPI_CALL coreOnly() {}
VKAPI_ATTR void VKAPI_CALL promotedCore() {}
// A separate function from promotedCore, so the pointer a lookup returns tells which of the two
// names was answered.
VKAPI_ATTR void VKAPI_CALL promotedKhr() {}

// Vulkan lookups return every function as one generic pointer type. The cast is undone by the
// receiver, which must convert back to the true signature before calling.
template <typename Fn>
PFN_vkVoidFunction voidFn(Fn f) {
    return reinterpret_cast<PFN_vkVoidFunction>(f);
}

std::string gMissing; // a name the lookups do not know, for the cases of `init`
// Every name put to deviceLookup, in order, including those it answers with null.
std::vector<std::string> gDeviceNamesAsked;

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL instanceLookup(VkInstance instance, const char* name) {
    // Refusing any other instance means init has to pass on the one from its context. Since
    // gMissing is a std::string, the names are compared by text, not by address.
    if (instance != kInstance || name == gMissing) return nullptr;
    const std::string n = name;
    if (n == "vkGetPhysicalDeviceProperties") return voidFn(recordProperties);
    if (n == "vkGetPhysicalDeviceProperties2") return voidFn(recordProperties2);
    if (n == "vkGetPhysicalDeviceFeatures") return voidFn(recordFeatures);
    if (n == "vkGetPhysicalDeviceFeatures2") return voidFn(recordFeatures2);
    if (n == "vkGetPhysicalDeviceMemoryProperties") return voidFn(recordMemory);
    if (n == "vkEnumerateDeviceExtensionProperties") return voidFn(recordExtensions);
    return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL deviceLookup(VkDevice device, const char* name) {
    // Recorded before anything is refused, because the fallback test needs to see the failed first
    // question as well as the second.
    gDeviceNamesAsked.push_back(name);
    if (device != kDevice || name == gMissing) return nullptr;
    const std::string n = name;
    if (n == "vkCreateBuffer") return voidFn(recordCreateBuffer);
    if (n == "vkDeviceWaitIdle") return voidFn(recordWaitIdle);
    // Known without its KHR twin, so asking for the KHR name succeeds only through the fallback.
    if (n == "vkGetBufferDeviceAddress") return voidFn(coreOnly);
    if (n == "vkCmdDrawIndirectCount") return voidFn(promotedCore);
    // Known under both names with different answers, so a fallback taken too early would return
    // promotedCore and fail the test.
    if (n == "vkCmdDrawIndirectCountKHR") return voidFn(promotedKhr);
    return nullptr;
}

// Brings the wrapper up on the recording functions before each test and takes it down after. The
// wrapper is given a pointer to the member kit, so that pointer is withdrawn in TearDown, before
// the fixture object and its kit are destroyed.
class FsrKitCalls : public testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        gDeviceNamesAsked.clear();
        gMissing.clear();
        // The kit is set before init, and TearDown goes the other way round: shutdown runs while
        // the kit is still set.
        fsr::setKit(&kit);
        ASSERT_TRUE(fsr::init(context()));
    }
    void TearDown() override {
        fsr::shutdown();
        fsr::setKit(nullptr);
    }
    static fsr::VulkanContext context() { return {kInstance, kGpu, kDevice, instanceLookup, deviceLookup, nullptr}; }

    DoubleKit kit;
};

TEST_F(FsrKitCalls, InitNeedsEveryFunctionButTheIdleWait) {
    for (const char* name :
         {"vkGetPhysicalDeviceProperties", "vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceFeatures",
          "vkGetPhysicalDeviceFeatures2", "vkGetPhysicalDeviceMemoryProperties",
          "vkEnumerateDeviceExtensionProperties", "vkCreateBuffer"}) {
        // Hides one function at a time; each of the seven must be enough on its own to make init
        // fail.
        gMissing = name;
        EXPECT_FALSE(fsr::init(context())) << name;
        std::string error;
        // SetUp had already initialised the wrapper, so this shows that a failed init also ends
        // the earlier working state instead of leaving old functions in use.
        EXPECT_FALSE(fsr::upscale(VK_NULL_HANDLE, fsr::UpscaleDesc{}, &error)) << name;
        EXPECT_EQ(error, "FSR not initialised") << name;
    }
    gMissing = "vkDeviceWaitIdle";
    EXPECT_TRUE(fsr::init(context()));
    // The idle wait is optional: init succeeds and stores null, so code using this pointer must
    // check it first.
    EXPECT_EQ(fsr::vulkanFunctions().deviceWaitIdle, nullptr);
    gMissing.clear();
    EXPECT_TRUE(fsr::init(context()));
    // A further init looks the names up again, replacing the stored null without a shutdown in
    // between.
    EXPECT_EQ(fsr::vulkanFunctions().deviceWaitIdle, recordWaitIdle);
}

TEST_F(FsrKitCalls, EachForwarderReachesTheFunctionInitFound) {
    // These structures stay uninitialised because the recorders note their addresses and never
    // read or fill them.
    VkPhysicalDeviceProperties properties;
    VkPhysicalDeviceProperties2 properties2;
    VkPhysicalDeviceFeatures features;
    VkPhysicalDeviceFeatures2 features2;
    VkPhysicalDeviceMemoryProperties memory;
    uint32_t count = 0;
    VkBufferCreateInfo info{};
    VkBuffer buffer = VK_NULL_HANDLE;
    namespace b = fsr::backend;
    b::vkGetPhysicalDeviceProperties(kGpu, &properties);
    b::vkGetPhysicalDeviceProperties2(kGpu, &properties2);
    b::vkGetPhysicalDeviceFeatures(kGpu, &features);
    b::vkGetPhysicalDeviceFeatures2(kGpu, &features2);
    b::vkGetPhysicalDeviceMemoryProperties(kGpu, &memory);
    EXPECT_EQ(b::vkEnumerateDeviceExtensionProperties(kGpu, "layer", &count, nullptr), VK_INCOMPLETE);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(b::vkCreateBuffer(kDevice, &info, nullptr, &buffer), VK_SUCCESS);
    EXPECT_EQ(buffer, reinterpret_cast<VkBuffer>(uintptr_t(0x4000)));
    const std::vector<Call> want = {
        {"properties", kGpu, &properties},   {"properties2", kGpu, &properties2},
        {"features", kGpu, &features},       {"features2", kGpu, &features2},
        {"memory", kGpu, &memory},           {"extensions layer", kGpu, &count},
        {"createBuffer", kDevice, &info},
    };
    // The exact size guards the indexing below. It also requires that init itself calls none of
    // the recorded functions, since gCalls was emptied before SetUp ran init.
    ASSERT_EQ(gCalls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(gCalls[i], want[i]) << want[i].function;
    // The entries take the standard signatures, so the kit can be handed them as they are.
    PFN_vkGetDeviceProcAddr lookup = b::vkGetDeviceProcAddr;
    // The assignment is the real check: it compiles only if the forwarder's signature matches the
    // standard pointer type.
    PFN_vkCreateBuffer create = b::vkCreateBuffer;
    EXPECT_NE(lookup, nullptr);
    EXPECT_NE(create, nullptr);
}

TEST_F(FsrKitCalls, TheDeviceLookupFallsBackToTheCoreNameOfAKhrFunction) {
    // One name, the function expected for it and the names that may be asked on the way. The name
    // is tried as given; only if that yields null and it ends in KHR is it tried again without the
    // suffix. So vkNoSuchFunctionKHR costs two questions, while an EXT name costs one.
    struct Case {
        const char* name;
        PFN_vkVoidFunction want;
        std::vector<std::string> asked; // of the device's own lookup
    } cases[] = {
        {"vkGetBufferDeviceAddressKHR", voidFn(coreOnly), {"vkGetBufferDeviceAddressKHR", "vkGetBufferDeviceAddress"}},
        {"vkGetBufferDeviceAddress", voidFn(coreOnly), {"vkGetBufferDeviceAddress"}},
        {"vkCmdDrawIndirectCountKHR", voidFn(promotedKhr), {"vkCmdDrawIndirectCountKHR"}},
        {"vkCreateBuffer", voidFn(recordCreateBuffer), {"vkCreateBuffer"}},
        {"vkNoSuchFunctionKHR", nullptr, {"vkNoSuchFunctionKHR", "vkNoSuchFunction"}},
        {"vkNoSuchFunction", nullptr, {"vkNoSuchFunction"}},
        {"vkGetBufferDeviceAddressEXT", nullptr, {"vkGetBufferDeviceAddressEXT"}},
        {"KHR", nullptr, {"KHR"}}, // no core name left to ask for
    };
    for (const Case& c : cases) {
        // The kit's lookup and the backend's own entry must behave alike, so each case runs
        // through both.
        for (PFN_vkGetDeviceProcAddr lookup : {&fsr::kitDeviceLookup, &fsr::backend::vkGetDeviceProcAddr}) {
            // Emptied for each lookup, or the second would be charged with the first one's
            // questions.
            gDeviceNamesAsked.clear();
            EXPECT_EQ(lookup(kDevice, c.name), c.want) << c.name;
            EXPECT_EQ(gDeviceNamesAsked, c.asked) << c.name;
        }
    }
}

TEST_F(FsrKitCalls, TheFrameGenerationSwapchainStubRefusesAsAnInvalidArgument) {
    int config = 0;
    // The unsigned value 2147483658 does not fit in int32_t, so the cast wraps it to -2147483638.
    // The same code is expected with and without a config.
    EXPECT_EQ(fsr::backend::ffxSetFrameGenerationConfigToSwapchainVK(&config), int32_t(0x8000000Au));
    EXPECT_EQ(fsr::backend::ffxSetFrameGenerationConfigToSwapchainVK(nullptr), int32_t(0x8000000Au));
    EXPECT_TRUE(gCalls.empty());
}

// Uses no fixture, so messages are logged without this test setting a kit or calling init. The
// limit counts the converted message alone, without the prefix and the line end: 600 letters come
// out as 511.
TEST(FsrKitMessages, AreLoggedAtTheirLevelInAtMost511Bytes) {
    const std::string a511(511, 'a');
    // The locale is part of each case because it decides the conversion from wide characters: é
    // becomes "?" in "C" and two bytes in "C.UTF-8". In the last case 510 letters plus those two
    // bytes make 512, one too many, so é is dropped. The b after it would fit but is dropped as
    // well, since the text ends at the first character that does not fit.
    struct Case {
        const char* what;
        fsr::KitMessage type;
        std::wstring message;
        const char* locale;
        std::string line;
    } cases[] = {
        {"long warning", fsr::KitMessage::Warning, std::wstring(600, L'a'), "C", "[warn] fsr: " + a511 + "\n"},
        {"long error", fsr::KitMessage::Error, std::wstring(600, L'a'), "C", "[error] fsr: " + a511 + "\n"},
        {"exactly 511", fsr::KitMessage::Warning, std::wstring(511, L'a'), "C", "[warn] fsr: " + a511 + "\n"},
        {"short", fsr::KitMessage::Error, L"context lost", "C", "[error] fsr: context lost\n"},
        {"empty", fsr::KitMessage::Warning, L"", "C", "[warn] fsr: \n"},
        {"not in the locale's characters", fsr::KitMessage::Warning, L"x\u00e9y", "C", "[warn] fsr: x?y\n"},
        {"UTF-8", fsr::KitMessage::Warning, L"x\u00e9y", "C.UTF-8", "[warn] fsr: x\xc3\xa9y\n"},
        // A character of two bytes at bytes 511 and 512 is left out whole, never cut in two.
        {"UTF-8 at the end", fsr::KitMessage::Warning, std::wstring(510, L'a') + L"\u00e9b", "C.UTF-8",
         "[warn] fsr: " + std::string(510, 'a') + "\n"},
    };
    // Copied into a string because later setlocale calls may overwrite the text that the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const Case& c : cases) {
        ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
        const std::string text = logOf([&] { fsr::kitMessage(c.type, c.message.c_str()); });
        EXPECT_EQ(text, c.line) << c.what;
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    // A null message must give the same line as an empty one.
    EXPECT_EQ(logOf([] { fsr::kitMessage(fsr::KitMessage::Error, nullptr); }), "[error] fsr: \n");
}

} // namespace
} // namespace kit_calls
} // namespace vesk::test
