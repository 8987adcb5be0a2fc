// Creation, device-wide state and teardown of the Vulkan device, its swapchain and its frames.
#include "render/gpu/vk/vk_device.h"

#include "core/env_var.h"
#include "core/log.h"
#include "platform/window.h"
#include "render/gpu/vk/fsr.h"
#include "render/gpu/vk/vk_choice.h"
#include "render/gpu/vk/spirv.h"
#include "render/gpu/vulkan.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesk::render::gpu {

namespace {

// Exact, case-sensitive name match over what the driver reported. An empty list gives false, so an
// enumeration that yielded nothing reads as "extension not offered".
bool hasExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
    for (const VkExtensionProperties& e : list)
        if (std::strcmp(e.extensionName, name) == 0) return true;
    return false;
}

// Uses Vulkan's two-call pattern: the first call asks for the count, the second fills the array.
// The second call writes back how many entries it delivered, so the final resize drops slots that
// were reserved but not filled. `bringUp` repeats this pattern for its other driver lists.
std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice gpu) {
    uint32_t n = 0;
    vk::vkEnumerateDeviceExtensionProperties(gpu, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> list(n);
    if (n) vk::vkEnumerateDeviceExtensionProperties(gpu, nullptr, &n, list.data());
    list.resize(n);
    return list;
}

void logInfo(const std::string& text) { logWrite(LogLevel::Info, text); }

} // namespace

// Only sets up state; no Vulkan call happens until `bringUp`. The dump folder is taken from the
// cache path here, so switching the cache off later in `bringUp` does not move or disable it.
VkDeviceImpl::VkDeviceImpl(platform::Window& w, const std::filesystem::path& cache)
    : window(&w), cacheFolder(cache) {
    // Frame-generation dumps go below the cache folder, never into the working folder.
    if (!cache.empty()) dumpFolder = cache / "frame-dumps";
    // Index 0 is taken in each of these tables from the start, so a handle of 0 can mean "none"
    // and real objects begin at 1. In `framebuffers` entry 0 is the window's back buffer, which
    // `ensureBackBuffer` fills in.
    framebuffers.resize(1);
    buffers.resize(1);
    layouts.resize(1);
    programs.resize(1);
    textures.resize(1);
    textures[0].inUse = 0;
}

const char* VkDeviceImpl::backendName() { return "Vulkan"; }
std::string VkDeviceImpl::capsText() { return description; }
float VkDeviceImpl::maxAnisotropy() { return maxAnisotropy_; }

// The limit is unsigned while the result is an int, so it is cut at 1u << 30 (1073741824) to keep
// the cast positive. A reported 16384 passes through as 16384; a limit of 0, as before `bringUp`
// has read the properties, falls back to the base class value.
int VkDeviceImpl::maxTextureSize() {
    const std::uint32_t limit = properties.limits.maxImageDimension2D;
    return limit > 0 ? static_cast<int>(std::min<std::uint32_t>(limit, 1u << 30)) : Device::maxTextureSize();
}

// Loss is final: nothing here sets the flag back. Only the first reason is logged, so the
// follow-up errors of a dead device do not hide the cause. `submit` refuses all work from then on,
// while `waitFrameFence` still waits for what was already submitted.
void VkDeviceImpl::markLost(const std::string& why) {
    if (lost) return;
    lost = true;
    logWrite(LogLevel::Error, "vulkan: " + why + "; the device is lost, nothing more is submitted");
}

// Builds everything in dependency order: loader, instance, surface, GPU, logical device, frames,
// swapchain, default textures, optional features. Each early return leaves a half-built object
// whose destructor releases what exists, which is why failed creations put their handle back to
// null. Call it once, straight after construction, and drop the object when it returns false.
bool VkDeviceImpl::bringUp(bool wantVsync, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    vsync = wantVsync;
    const char* cacheSwitch = envVar("VESK_VK_CACHE");
    // Only the exact value "0" turns the cache off. An empty `cacheFolder` is then handed on as an
    // empty path rather than as a relative "spirv" folder.
    if (cacheSwitch && std::strcmp(cacheSwitch, "0") == 0) cacheFolder.clear();
    vk::setCacheFolder(cacheFolder.empty() ? std::filesystem::path() : cacheFolder / "spirv");
    recordAll = envVar("VESK_VK_RECORD_ALL") != nullptr;

    // Loader.
    auto entry = reinterpret_cast<PFN_vkGetInstanceProcAddr>(window->vulkanProcAddress());
    // The window may already have a loader entry point, and then no library is opened here and
    // `loaderLibrary` keeps its initial value. Otherwise the versioned name is tried first, since
    // the plain "libvulkan.so" usually comes only with development packages.
    if (!entry) {
        loaderLibrary = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!loaderLibrary) loaderLibrary = dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
        if (!loaderLibrary) return fail("libvulkan.so.1 not found (no Vulkan loader installed)");
        entry = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loaderLibrary, "vkGetInstanceProcAddr"));
        if (!entry) return fail("vkGetInstanceProcAddr missing");
    }
    // Entry points are loaded in three stages, global, instance and device, because each stage
    // needs the handle made with the one before it. Calling an instance or device function ahead
    // of its stage would go through a pointer not loaded yet.
    vk::loadGlobal(entry);
    if (!vk::vkCreateInstance) return fail("vkCreateInstance missing");

    // Instance extensions and layers.
    std::vector<const char*> extensions = window->vulkanInstanceExtensions();
    // The window names the surface extensions its platform needs. Without them no surface could be
    // made later, so this fails before an instance exists.
    if (extensions.empty()) return fail("the window offers no Vulkan surface");
    if (vk::vkEnumerateInstanceExtensionProperties) {
        uint32_t n = 0;
        vk::vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
        std::vector<VkExtensionProperties> offered(n);
        if (n) vk::vkEnumerateInstanceExtensionProperties(nullptr, &n, offered.data());
        offered.resize(n);
        // Without this instance extension a driver may not list colour spaces beyond sRGB, and
        // `createSwapchain` would then find no HDR10 entry to choose.
        if (hasExtension(offered, VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME)) {
            colorspaceExtension = true;
            extensions.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
        }
        // The extension and the create flag set further down belong together: the flag is invalid
        // without the extension, and without the flag the loader leaves out GPUs whose drivers
        // implement only the portability subset.
        if (hasExtension(offered, VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME)) {
            extensions.push_back(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
            portabilityEnumeration = true;
        }
    }
    std::vector<const char*> layers;
    const char* validation = envVar("VESK_VK_VALIDATION");
    // Asks for a value starting with '1', unlike several other switches here that react to the
    // variable merely being set. A missing layer only warns, because naming an absent layer would
    // make vkCreateInstance fail.
    if (validation && validation[0] == '1') {
        bool found = false;
        if (vk::vkEnumerateInstanceLayerProperties) {
            uint32_t n = 0;
            vk::vkEnumerateInstanceLayerProperties(&n, nullptr);
            std::vector<VkLayerProperties> offered(n);
            if (n) vk::vkEnumerateInstanceLayerProperties(&n, offered.data());
            offered.resize(n);
            for (const VkLayerProperties& l : offered)
                if (std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0) found = true;
        }
        validationLayer = found;
        if (found)
            layers.push_back("VK_LAYER_KHRONOS_validation");
        else
            logWrite(LogLevel::Warn,
                     "vulkan: VESK_VK_VALIDATION set, but the validation layer is not installed (Vulkan SDK)");
    }

    VkApplicationInfo app{};

    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Velmoor";
    app.pEngineName = "VeSK";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    ici.flags = portabilityEnumeration ? VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR : 0;
    ici.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    ici.ppEnabledExtensionNames = extensions.data();
    ici.enabledLayerCount = static_cast<uint32_t>(layers.size());
    ici.ppEnabledLayerNames = layers.data();
    // The handle is put back to null on failure because the destructor decides by `instance` and
    // `device` what there is to tear down.
    if (VkResult r = vk::vkCreateInstance(&ici, nullptr, &instance); r != VK_SUCCESS) {
        instance = VK_NULL_HANDLE;
        return fail(vk::failed("vkCreateInstance", r));
    }
    vk::loadInstance(instance);

    // The surface has to exist before the GPU is chosen, since whether a queue family can present
    // is asked for this particular surface.
    if (!window->createVulkanSurface(instance, &surface)) {
        surface = VK_NULL_HANDLE;
        return fail("the window could not make a Vulkan surface");
    }
    // `beginFrame` compares this count with the window's current one; a difference makes it throw
    // the surface away and build a new one.
    surfaceCount = window->pollCount();

    // GPU choice.
    uint32_t gpuCount = 0;
    vk::vkEnumeratePhysicalDevices(instance, &gpuCount, nullptr);
    std::vector<VkPhysicalDevice> gpus(gpuCount);
    if (gpuCount) vk::vkEnumeratePhysicalDevices(instance, &gpuCount, gpus.data());
    gpus.resize(gpuCount);
    std::vector<vk::GpuFacts> facts;
    std::vector<int> families;
    for (VkPhysicalDevice gpu : gpus) {
        vk::GpuFacts f;
        VkPhysicalDeviceProperties p{};
        vk::vkGetPhysicalDeviceProperties(gpu, &p);
        f.name = p.deviceName;
        f.apiVersion = p.apiVersion;
        f.discrete = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
        VkPhysicalDeviceVulkan13Features v13{};
        v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &v13;
        // The Vulkan 1.3 feature struct may only be queried on a GPU that reports 1.3. For an
        // older one `v13` stays all zero, so `dynamicRenderingAndSync2` comes out false and
        // `chooseGpu` can turn it down with a reason.
        if (f.apiVersion >= VK_API_VERSION_1_3) vk::vkGetPhysicalDeviceFeatures2(gpu, &features);
        f.dynamicRenderingAndSync2 = v13.dynamicRendering && v13.synchronization2;
        f.swapchainExtension = hasExtension(deviceExtensions(gpu), VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        uint32_t nf = 0;
        vk::vkGetPhysicalDeviceQueueFamilyProperties(gpu, &nf, nullptr);
        std::vector<VkQueueFamilyProperties> fams(nf);
        if (nf) vk::vkGetPhysicalDeviceQueueFamilyProperties(gpu, &nf, fams.data());
        // The loop ends at the first family that both draws and presents, so one queue serves
        // rendering and presentation and swapchain images need no ownership transfer between
        // families. Example: if family 0 only copies and families 1 and 2 do both, the result is
        // 1; if none does, it stays -1.
        for (uint32_t i = 0; i < nf && f.drawAndPresentFamily < 0; ++i) {
            VkBool32 present = VK_FALSE;
            if ((fams[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) &&
                vk::vkGetPhysicalDeviceSurfaceSupportKHR(gpu, i, surface, &present) == VK_SUCCESS && present)
                f.drawAndPresentFamily = static_cast<int>(i);
        }
        facts.push_back(f);
    }
    std::string reason;
    int chosen = vk::chooseGpu(facts, &reason);
    // A chosen index is expected to have a valid `drawAndPresentFamily`, because the cast to
    // unsigned below would turn -1 into a huge family index.
    if (chosen < 0) return fail(reason);
    physicalDevice = gpus[static_cast<size_t>(chosen)];
    queueFamily = static_cast<uint32_t>(facts[static_cast<size_t>(chosen)].drawAndPresentFamily);

    vk::vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    maxAnisotropy_ = std::max(1.0f, properties.limits.maxSamplerAnisotropy);
    // The offset alignment is raised to at least 16 bytes: a driver minimum of 4 becomes 16, while
    // 256 stays 256.
    uniformAlignment = std::max<uint64_t>(16, properties.limits.minUniformBufferOffsetAlignment);
    // The period is nanoseconds per timestamp tick. A reported 0 is replaced by 1.0, which keeps
    // the factor in `nextFrame` usable.
    timestampPeriod = properties.limits.timestampPeriod > 0 ? properties.limits.timestampPeriod : 1.0;
    description = "Vulkan " + std::to_string(VK_API_VERSION_MAJOR(properties.apiVersion)) + "." +
                  std::to_string(VK_API_VERSION_MINOR(properties.apiVersion)) + "." +
                  std::to_string(VK_API_VERSION_PATCH(properties.apiVersion)) + " / " + properties.deviceName;
    depthFormat = VK_FORMAT_D32_SFLOAT;

    // Device extensions and features.
    std::vector<VkExtensionProperties> offered = deviceExtensions(physicalDevice);
    // A device that lists this extension must have it enabled, so it is remembered here and added
    // to the device extensions below.
    portabilitySubset = hasExtension(offered, "VK_KHR_portability_subset");
    pushDescriptors = hasExtension(offered, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) && !envVar("VESK_VK_NO_PUSH");
    if (!pushDescriptors) logInfo("vulkan: no push descriptors, descriptor sets per draw");
    // Ray queries build on acceleration structures, which in turn require deferred host
    // operations, so the three count only together. Missing one of them keeps the ray tracing
    // structs out of the feature query.
    bool rtExtensions = hasExtension(offered, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) &&
                        hasExtension(offered, VK_KHR_RAY_QUERY_EXTENSION_NAME) &&
                        hasExtension(offered, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
    hdrMetadataExtension = hasExtension(offered, VK_EXT_HDR_METADATA_EXTENSION_NAME);

    VkPhysicalDeviceRayQueryFeaturesKHR rqFeatures{};

    rqFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR asFeatures{};
    asFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    VkPhysicalDeviceVulkan12Features v12{};
    v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &v12;
    // The ray tracing structs join the query chain only when their extensions are offered, as a
    // driver need not know them otherwise. Left out, they stay zeroed and `rayQueries_` ends up
    // false.
    if (rtExtensions) {
        v12.pNext = &asFeatures;
        asFeatures.pNext = &rqFeatures;
    }
    vk::vkGetPhysicalDeviceFeatures2(physicalDevice, &features);
    // Extensions alone are not enough: both features and buffer device addresses must be reported
    // too, and VESK_VK_NO_RT must not be set. This flag then decides the enabled features, the
    // allocator setup and whether bindless textures are wanted.
    rayQueries_ = rtExtensions && asFeatures.accelerationStructure && rqFeatures.rayQuery &&
                 v12.bufferDeviceAddress && !envVar("VESK_VK_NO_RT");
    VkPhysicalDeviceDescriptorIndexingProperties indexing{};
    indexing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_PROPERTIES;
    if (vk::vkGetPhysicalDeviceProperties2) {
        VkPhysicalDeviceAccelerationStructurePropertiesKHR asProperties{};
        asProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR;
        asProperties.pNext = &indexing;
        VkPhysicalDeviceIDProperties id{};
        id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
        // The property chain is id, acceleration structure, indexing with ray queries, and id,
        // indexing without. The indexing limits are read either way and feed the bindless choice.
        id.pNext = rayQueries_ ? static_cast<void*>(&asProperties) : static_cast<void*>(&indexing);
        VkPhysicalDeviceProperties2 p2{};
        p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        p2.pNext = &id;
        vk::vkGetPhysicalDeviceProperties2(physicalDevice, &p2);
        luidValid = id.deviceLUIDValid;
        std::memcpy(luid, id.deviceLUID, VK_LUID_SIZE);
        // Without ray queries the struct was never filled and holds 0, so the floor of 1 gives an
        // alignment that can still be used in rounding.
        scratchAlignment = std::max<uint64_t>(1, asProperties.minAccelerationStructureScratchOffsetAlignment);
    }
    // Timeline semaphores are optional for this device. `bringUp` sets up frame generation only
    // when they are present.
    timelineSemaphores = v12.timelineSemaphore;
    // The bindless set serves ray-traced reflections only; without ray queries it is never wanted.
    vk::BindlessFacts indexingFacts;
    indexingFacts.rayQueries = rayQueries_;
    indexingFacts.runtimeDescriptorArray = v12.runtimeDescriptorArray;
    indexingFacts.nonUniformSampledImageIndexing = v12.shaderSampledImageArrayNonUniformIndexing;
    indexingFacts.partiallyBound = v12.descriptorBindingPartiallyBound;
    indexingFacts.sampledImageUpdateAfterBind = v12.descriptorBindingSampledImageUpdateAfterBind;
    indexingFacts.updateUnusedWhilePending = v12.descriptorBindingUpdateUnusedWhilePending;
    indexingFacts.perStageUpdateAfterBindImages = indexing.maxPerStageDescriptorUpdateAfterBindSampledImages;
    indexingFacts.perSetUpdateAfterBindImages = indexing.maxDescriptorSetUpdateAfterBindSampledImages;
    indexingFacts.switchedOff = envVar("VESK_VK_NO_BINDLESS") != nullptr;
    const vk::BindlessChoice bindlessChoice = vk::chooseBindless(indexingFacts);
    bindless = bindlessChoice.on;
    bindlessSlots = bindlessChoice.slots;
    if (!bindless) logInfo(vk::bindlessLogLine(bindlessChoice));
    // The feature is enabled further down from this same flag, so what the log says and what the
    // device allows agree.
    bcTextures = features.features.textureCompressionBC && !envVar("VESK_VK_NO_BC");
    if (!bcTextures) logInfo("vulkan: no BC texture compression, DXT textures are decoded to RGBA8");

    // Logical device.
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = queueFamily;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkPhysicalDeviceRayQueryFeaturesKHR enableRq{};
    enableRq.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
    enableRq.rayQuery = VK_TRUE;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR enableAs{};
    enableAs.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    enableAs.accelerationStructure = VK_TRUE;
    enableAs.pNext = &enableRq;
    VkPhysicalDeviceVulkan12Features enable12{};
    enable12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    enable12.timelineSemaphore = v12.timelineSemaphore;
    enable12.bufferDeviceAddress = rayQueries_;
    // Only what was reported as supported is switched on, since vkCreateDevice fails when an
    // unsupported feature is requested. The chain runs from `enable` through the 1.3 and 1.2
    // structs to the ray tracing ones, and the last two are linked only with ray queries. All of
    // them are locals and must live until the create call.
    enable12.pNext = rayQueries_ ? &enableAs : nullptr;
    // These five are the features `chooseBindless` demands; the layout and pool flags in
    // `createBindlessSet` and the shader side indexing depend on them. They are enabled together
    // or not at all.
    if (bindless) {
        enable12.runtimeDescriptorArray = VK_TRUE;
        enable12.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
        enable12.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
        enable12.descriptorBindingUpdateUnusedWhilePending = VK_TRUE;
        enable12.descriptorBindingPartiallyBound = VK_TRUE;
    }
    VkPhysicalDeviceVulkan13Features enable13{};
    enable13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    enable13.dynamicRendering = VK_TRUE;
    enable13.synchronization2 = VK_TRUE;
    enable13.pNext = &enable12;
    VkPhysicalDeviceFeatures2 enable{};
    enable.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    enable.features.samplerAnisotropy = maxAnisotropy_ > 1.0f;
    enable.features.textureCompressionBC = bcTextures;
    // A second colour target that a program does not write is masked off while the first is
    // written: attachments that differ need independent blending.
    independentBlend = features.features.independentBlend;
    enable.features.independentBlend = independentBlend;
    enable.pNext = &enable13;
    std::vector<const char*> deviceExt{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    if (pushDescriptors) deviceExt.push_back(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
    if (rayQueries_) {
        deviceExt.push_back(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
        deviceExt.push_back(VK_KHR_RAY_QUERY_EXTENSION_NAME);
        deviceExt.push_back(VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
    }
    if (hdrMetadataExtension) deviceExt.push_back(VK_EXT_HDR_METADATA_EXTENSION_NAME);
    if (portabilitySubset) deviceExt.push_back("VK_KHR_portability_subset");
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    // The core features travel in the pNext chain through VkPhysicalDeviceFeatures2.
    // `pEnabledFeatures` must then stay null, as Vulkan forbids giving both.
    dci.pNext = &enable;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = static_cast<uint32_t>(deviceExt.size());
    dci.ppEnabledExtensionNames = deviceExt.data();
    if (VkResult r = vk::vkCreateDevice(physicalDevice, &dci, nullptr, &device); r != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        return fail(vk::failed("vkCreateDevice", r));
    }
    vk::loadDevice(device);
    vk::vkGetDeviceQueue(device, queueFamily, 0, &queue);
    VkPhysicalDeviceMemoryProperties memory{};
    vk::vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    // The allocator needs the memory types and the ray query flag before the first buffer or image
    // is made, so this comes ahead of the frames and textures below.
    allocator.init(device, rayQueries_, memory);
    readPipelineCache();
    if (rayQueries_) description += " / ray queries";

    // Frames in flight.
    for (Frame& f : frames) {
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pci.queueFamilyIndex = queueFamily;
        if (VkResult r = vk::vkCreateCommandPool(device, &pci, nullptr, &f.commandPool); r != VK_SUCCESS)
            return fail(vk::failed("vkCreateCommandPool", r));
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = f.commandPool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        f.commandBuffers.resize(1);
        if (VkResult r = vk::vkAllocateCommandBuffers(device, &ai, f.commandBuffers.data()); r != VK_SUCCESS)
            return fail(vk::failed("vkAllocateCommandBuffers", r));
        f.commandBuffer = f.commandBuffers[0];
        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        if (VkResult r = vk::vkCreateFence(device, &fci, nullptr, &f.fence); r != VK_SUCCESS)
            return fail(vk::failed("vkCreateFence", r));
        VkSemaphoreCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        if (VkResult r = vk::vkCreateSemaphore(device, &sci, nullptr, &f.imageAvailable); r != VK_SUCCESS)
            return fail(vk::failed("vkCreateSemaphore", r));
    }
    // A fence is waited only after a submission signals it, so both start unsignalled.
    for (Frame& f : frames) vk::vkResetFences(device, 1, &f.fence);

    VkQueryPoolCreateInfo qpi{};

    qpi.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    qpi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    // Two frames with two stamps each: frame 0 uses queries 0 and 1, frame 1 uses 2 and 3. A
    // failed pool is tolerated; the timing code checks the handle and is skipped.
    qpi.queryCount = 4;
    if (vk::vkCreateQueryPool(device, &qpi, nullptr, &timestampPool) != VK_SUCCESS) timestampPool = VK_NULL_HANDLE;

    // Recording opens before the swapchain and default textures exist, because setup work such as
    // the depth clear below is written into the first frame's command buffer and reaches the GPU
    // with that frame's submission.
    beginRecording();

    std::string why;
    // The swapchain comes before the back buffer because it settles `hdrActive_`, from which
    // `ensureBackBuffer` picks its format. A minimised window also returns true here, without a
    // swapchain.
    if (!createSwapchain(&why)) return fail(why);
    if (!ensureBackBuffer(std::max(1, window->pixelWidth()), std::max(1, window->pixelHeight())))
        return fail("the back buffer could not be created");

    // Default textures and the constant vertex.
    const uint8_t white[4] = {255, 255, 255, 255};
    // White stands in where no real image fits; `updateBindlessSlot` for instance points unusable
    // slots at it. All four bytes are 255, so the channel order named in the call makes no
    // difference.
    whiteTexture = createTexture(false, 1);
    textureImage(whiteTexture, 0, 0, Format::Rgba8, 1, 1, PixelLayout::Bgra8, white, 4);
    whiteCube = createTexture(true, 1);
    for (int face = 0; face < 6; ++face)
        textureImage(whiteCube, face, 0, Format::Rgba8, 1, 1, PixelLayout::Bgra8, white, 4);
    depthOneTexture = allocTex();
    // A 1x1 depth image cleared to 1.0, the far end of the default depth range. A depth image
    // cannot be cleared by the colour clear command, so the depth clear is recorded here directly,
    // and the full barrier makes it visible to whatever samples it afterwards.
    if (createImage(textures[depthOneTexture], 11, 1, 1, 1, 1, false) && recording) {
        VkClearDepthStencilValue one{1.0f, 0};
        VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
        vk::vkCmdClearDepthStencilImage(frames[frameIndex].commandBuffer, textures[depthOneTexture].image,
                                        VK_IMAGE_LAYOUT_GENERAL, &one, 1, &range);
        fullBarrier();
    }
    // The mapping is host coherent, so the copied values need no flush. The vertex (0, 0, 0, 1) is
    // written once here; failure is not fatal to bring-up.
    if (makeHostBuffer(16, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &constantVertexBuffer, &constantVertexMemory)) {
        const float value[4] = {0, 0, 0, 1};
        std::memcpy(constantVertexMemory.mapped, value, sizeof value);
    }

    // Runs after the white texture exists, since slots without a usable image of their own are
    // filled with its view.
    if (bindless) createBindlessSet();

    if (!vk::available())
        logWrite(LogLevel::Warn, "vulkan: this build has no glslang, so no shader compiles: only clears are drawn");

    // Upscaling and frame generation, when an upscaling kit is there.
    fsr::VulkanContext context{instance, physicalDevice, device, entry, vk::vkGetDeviceProcAddr, &queueMutex};
    // The context carries a pointer to `queueMutex`, so the kit can take the same lock as this
    // class around queue access. `fsr::shutdown` is called in the destructor only if this
    // succeeded.
    fsrReady = fsr::init(context);
    if (fsrReady) {
        description += " / FSR 3.1";
        if (timelineSemaphores) setUpFrameGeneration();
    }
    return true;
}

// Makes a buffer that stays mapped and coherent, so callers write through `memory->mapped` with no
// map or flush calls. On failure nothing is left behind: the memory is given back, the buffer
// destroyed and `*buffer` is null. On success the caller owns both and must release them.
bool VkDeviceImpl::makeHostBuffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer* buffer, vk::Allocation* memory) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    bci.usage = usage;
    *buffer = VK_NULL_HANDLE;
    if (vk::vkCreateBuffer(device, &bci, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req{};
    vk::vkGetBufferMemoryRequirements(device, *buffer, &req);
    if (!allocator.allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                            vk::kClassBuffers, *memory) ||
        !memory->mapped) {
        // This branch also covers an allocation that succeeded but came back unmapped, which is
        // why the memory is released as well as the buffer.
        allocator.release(*memory);
        vk::vkDestroyBuffer(device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        return false;
    }
    vk::vkBindBufferMemory(device, *buffer, memory->memory, memory->offset);
    return true;
}

// Makes one descriptor set with a large image array at binding 0, indexed by texture handle, and
// one fixed sampler at binding 1. It fails softly: each early return leaves `bindlessSet` unset,
// and `updateBindlessSlot` then does nothing. What was made up to that point and kept is destroyed
// in the destructor.
void VkDeviceImpl::createBindlessSet() {
    VkSamplerCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    // The ceiling of 1000 is above any real mip count, so the level of detail is not clamped at
    // the small end.
    sci.maxLod = 1000.0f;
    if (vk::vkCreateSampler(device, &sci, nullptr, &bindlessSampler) != VK_SUCCESS) bindlessSampler = VK_NULL_HANDLE;

    VkDescriptorSetLayoutBinding bindings[2]{};
    bindings[0].binding = 0;
    bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    bindings[0].descriptorCount = bindlessSlots;
    bindings[0].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    bindings[1].binding = 1;
    bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    bindings[1].descriptorCount = 1;
    bindings[1].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    // The sampler is baked into the layout, so no descriptor write is needed for binding 1. It has
    // to outlive the layout, which is why the destructor destroys the layout first.
    bindings[1].pImmutableSamplers = &bindlessSampler;
    // Update-after-bind and update-unused-while-pending let a texture made in mid-frame get its
    // slot while the set is already bound or in use, as long as pending work does not read that
    // slot. Partially bound lets slots that no shader reads stay unwritten. The sampler binding
    // needs none of this.
    const VkDescriptorBindingFlags flags[2] = {VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                                                   VK_DESCRIPTOR_BINDING_UPDATE_UNUSED_WHILE_PENDING_BIT |
                                                   VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT,
                                               0};
    VkDescriptorSetLayoutBindingFlagsCreateInfo bfi{};
    bfi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO;
    bfi.bindingCount = 2;
    bfi.pBindingFlags = flags;
    VkDescriptorSetLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    lci.pNext = &bfi;
    lci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    lci.bindingCount = 2;
    lci.pBindings = bindings;
    if (!bindlessSampler || vk::vkCreateDescriptorSetLayout(device, &lci, nullptr, &bindlessLayout) != VK_SUCCESS) {
        bindlessLayout = VK_NULL_HANDLE;
        logWrite(LogLevel::Warn, "vulkan: no bindless texture set, raytraced reflections stay off");
        return;
    }
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, bindlessSlots},
                                           {VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
    VkDescriptorPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // The pool flag must match the update-after-bind flag on the layout; a set of such a layout
    // cannot come from an ordinary pool.
    pci.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    pci.maxSets = 1;
    pci.poolSizeCount = 2;
    pci.pPoolSizes = sizes;
    if (vk::vkCreateDescriptorPool(device, &pci, nullptr, &bindlessPool) != VK_SUCCESS) {
        logWrite(LogLevel::Warn, "vulkan: no bindless descriptor pool, raytraced reflections stay off");
        vk::vkDestroyDescriptorSetLayout(device, bindlessLayout, nullptr);
        bindlessLayout = VK_NULL_HANDLE;
        bindlessPool = VK_NULL_HANDLE;
        return;
    }
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = bindlessPool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &bindlessLayout;
    if (vk::vkAllocateDescriptorSets(device, &ai, &bindlessSet) != VK_SUCCESS) {
        bindlessSet = VK_NULL_HANDLE;
        return;
    }
    // Every texture made so far gets its slot; later ones are written by `createImage`.
    const size_t filled = std::min<size_t>(bindlessSlots, textures.size());
    // The smaller of slot count and table size bounds the loop. With 4096 slots and 300 textures,
    // entries 0 to 299 are written and the rest stay unwritten, which the partially bound flag
    // permits.
    for (size_t i = 0; i < filled; ++i) updateBindlessSlot(textures[i]);
    vk::BindlessChoice made;
    made.on = true;
    made.slots = bindlessSlots;
    logInfo(vk::bindlessLogLine(made));
}

// Tells whether a slot may show its own texture. The shader array expects plain sampled colour
// images, so cubes, multisampled images and format 11, used in this code for depth images, are
// refused, as is the reserved slot 0. Example: slot 5, in use, with a view, not a cube, format 1,
// 1 sample gives true; the same with 4 samples gives false.
bool bindlessSlotShowsOwnImage(size_t slot, bool inUse, bool hasView, bool cube, uint8_t format, int samples) {
    return slot != 0 && inUse && hasView && !cube && format != 11 && samples == 1;
}

// The slot number is found from the element's position in `textures`, so `tex` must be a reference
// into that vector and not a copy. Textures past `bindlessSlots` get no slot and are skipped
// quietly. The set is written at once, not recorded, so it takes effect outside the command
// stream.
void VkDeviceImpl::updateBindlessSlot(const Tex& tex) {
    if (!bindlessSet || textures.empty()) return;
    const size_t slot = static_cast<size_t>(&tex - textures.data());
    if (slot >= textures.size() || slot >= bindlessSlots) return;
    VkImageView view = tex.view;
    if (!bindlessSlotShowsOwnImage(slot, tex.inUse, tex.image && tex.view, tex.cube, tex.format, tex.samples)) {
        const Tex* white = whiteTexture < textures.size() ? &textures[whiteTexture] : nullptr;
        // Before the white texture exists its own slot is written when it is made.
        if (!white || !white->view) return;
        view = white->view;
    }
    VkDescriptorImageInfo image{};
    image.imageView = view;
    // The layout named here has to be the one the image is in when a shader reads it; sampled
    // textures stay in GENERAL, so no per-draw transition is needed.
    image.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = bindlessSet;
    w.dstBinding = 0;
    w.dstArrayElement = static_cast<uint32_t>(slot);
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w.pImageInfo = &image;
    vk::vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
}

// Tears down in reverse dependency order and copes with a `bringUp` that stopped halfway. Work
// threads end first, then the GPU goes idle, then device objects go, then the device, the
// surfaces, the instance and last the loader library, whose code the earlier calls still run
// through.
VkDeviceImpl::~VkDeviceImpl() {
    if (instance && device) {
        finishInflight(true);
        pool.stop();
    }
    stopPresentThread();
    if (instance && device) {
        // Nothing may be destroyed while the GPU can still use it. This wait covers every
        // submission, so the destruction below needs no per-object fences.
        waitIdle();
        vk::SpirvCacheStats stats = vk::cacheStats();
        if (stats.read || stats.compiled) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "vulkan: SPIR-V cache: %d programs read (%.0f ms), %d compiled (%.0f ms), %d entries rejected",
                          stats.read, stats.readMs, stats.compiled, stats.compiledMs, stats.rejected);
            logInfo(line);
        }
        if (pipelineCount > 0) {
            char line[120];
            std::snprintf(line, sizeof line, "vulkan: %d pipelines made in this run (%.0f ms)", pipelineCount,
                          pipelineMsTotal);
            logInfo(line);
        }
        if (fsrReady) fsr::shutdown();
        if (fgTimeline) vk::vkDestroySemaphore(device, fgTimeline, nullptr);
        for (FrameGenSlot& slot : fgSlots)
            for (int e = 0; e < 2; ++e) {
                if (slot.fences[e]) vk::vkDestroyFence(device, slot.fences[e], nullptr);
                if (slot.acquireSemaphores[e]) vk::vkDestroySemaphore(device, slot.acquireSemaphores[e], nullptr);
            }
        if (fgCommandPool) vk::vkDestroyCommandPool(device, fgCommandPool, nullptr);
        for (Blas& b : blasTable) freeAccel(b.accel);
        blasTable.clear();
        for (Frame& f : frames) freeAccel(f.sceneAccel);
        if (hitBuffer) vk::vkDestroyBuffer(device, hitBuffer, nullptr);
        allocator.release(hitMemory);
        hitBuffer = VK_NULL_HANDLE;
        // Deferred releases, such as the semaphores handed over by `destroyFence`, hold the raw
        // device handle, so they must run before the device is destroyed. They also come after the
        // acceleration structures are freed, so releases queued by that step are included.
        for (Frame& f : frames) runReleases(f);
        for (Frame& f : frames)
            for (VkDescriptorPool pool : f.descriptorPools) vk::vkDestroyDescriptorPool(device, pool, nullptr);
        // The cache is saved before its handle is destroyed, because its data can only be read out
        // of a live object.
        writePipelineCache();
        if (pipelineCache) vk::vkDestroyPipelineCache(device, pipelineCache, nullptr);
        pipelineCache = VK_NULL_HANDLE;
        for (auto& [key, pipeline] : pipelines)
            if (pipeline) vk::vkDestroyPipeline(device, pipeline, nullptr);
        pipelines.clear();
        destroyPrograms();
        for (auto& [key, sampler] : samplers) vk::vkDestroySampler(device, sampler, nullptr);
        samplers.clear();
        for (Tex& t : textures) {
            if (t.view) vk::vkDestroyImageView(device, t.view, nullptr);
            if (t.image) vk::vkDestroyImage(device, t.image, nullptr);
            allocator.release(t.alloc);
        }
        textures.clear();
        for (Buffer& b : buffers)
            if (b.buffer && !b.dynamic) {
                vk::vkDestroyBuffer(device, b.buffer, nullptr);
                allocator.release(b.alloc);
            }
        buffers.clear();
        if (constantVertexBuffer) vk::vkDestroyBuffer(device, constantVertexBuffer, nullptr);
        allocator.release(constantVertexMemory);
        for (Frame& f : frames) {
            f.staging.destroy(allocator, device);
            if (f.fence) vk::vkDestroyFence(device, f.fence, nullptr);
            if (f.imageAvailable) vk::vkDestroySemaphore(device, f.imageAvailable, nullptr);
            if (f.commandPool) vk::vkDestroyCommandPool(device, f.commandPool, nullptr);
        }
        for (auto& p : popouts) {
            if (!p) continue;
            // Pop-out swapchains go before the acquire semaphores, and both go before the device.
            // Their surfaces belong to the instance and follow further down, since a surface must
            // outlive its swapchain.
            destroyPopoutSwapchain(*p);
            for (VkSemaphore s : p->acquired)
                if (s) vk::vkDestroySemaphore(device, s, nullptr);
        }
        destroySwapchain();
        for (VkSemaphore s : fences)
            if (s) vk::vkDestroySemaphore(device, s, nullptr);
        if (timestampPool) vk::vkDestroyQueryPool(device, timestampPool, nullptr);
        if (bindlessPool) vk::vkDestroyDescriptorPool(device, bindlessPool, nullptr);
        if (bindlessLayout) vk::vkDestroyDescriptorSetLayout(device, bindlessLayout, nullptr);
        if (bindlessSampler) vk::vkDestroySampler(device, bindlessSampler, nullptr);
        // The allocator gives back its device memory only after the buffers and images bound to it
        // are gone, and before the device itself goes.
        allocator.destroy();
        vk::vkDestroyDevice(device, nullptr);
    }
    if (instance) {
        for (auto& p : popouts)
            if (p && p->surface) vk::vkDestroySurfaceKHR(instance, p->surface, nullptr);
        popouts.clear();
        if (surface) vk::vkDestroySurfaceKHR(instance, surface, nullptr);
        vk::vkDestroyInstance(instance, nullptr);
    }
    if (loaderLibrary) dlclose(loaderLibrary);
}

// ---- Swapchain and back buffer ----

void VkDeviceImpl::destroySwapchain() {
    if (!swapchain) return;
    drainPresentQueue();
    waitIdle();
    for (VkSemaphore s : renderDoneSemaphores) vk::vkDestroySemaphore(device, s, nullptr);
    renderDoneSemaphores.clear();
    vk::vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    swapchainImages.clear();
}

// Fills in the parameters for a swapchain that is only copied into, never rendered to, hence the
// transfer destination usage alone. Passing the old swapchain lets the driver reuse its resources;
// the caller still has to destroy it.
VkSwapchainCreateInfoKHR copyTargetSwapchain(VkSurfaceKHR surface, uint32_t images, VkSurfaceFormatKHR format,
                                             VkExtent2D extent, VkSurfaceTransformFlagBitsKHR transform,
                                             VkPresentModeKHR mode, VkSwapchainKHR old) {
    VkSwapchainCreateInfoKHR sci{};
    sci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    sci.surface = surface;
    sci.minImageCount = images;
    sci.imageFormat = format.format;
    sci.imageColorSpace = format.colorSpace;
    sci.imageExtent = extent;
    sci.imageArrayLayers = 1;
    sci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    sci.preTransform = transform;
    sci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    sci.presentMode = mode;
    sci.clipped = VK_TRUE;
    sci.oldSwapchain = old;
    return sci;
}

// Queries the surface anew on each call, since formats, size and HDR state can change while the
// program runs. True means "no error", not "a swapchain exists": a minimised window returns true
// with the old state kept. On false, `*error` holds the reason if a pointer was given.
bool VkDeviceImpl::createSwapchain(std::string* error) {
    drainPresentQueue(); // the present thread shows its jobs in the old swapchain first
    VkSurfaceCapabilitiesKHR caps{};
    if (VkResult r = vk::vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice, surface, &caps); r != VK_SUCCESS) {
        if (error) *error = vk::failed("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r);
        return false;
    }
    uint32_t n = 0;
    vk::vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    if (n) vk::vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &n, formats.data());
    formats.resize(n);
    n = 0;
    vk::vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    if (n) vk::vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, surface, &n, modes.data());
    modes.resize(n);

    VkSurfaceFormatKHR chosen = vk::chooseSdrFormat(formats);
    std::vector<bool> blitDst(formats.size());
    for (size_t i = 0; i < formats.size(); ++i) {
        VkFormatProperties fp{};
        vk::vkGetPhysicalDeviceFormatProperties(physicalDevice, formats[i].format, &fp);
        // The back buffer reaches the swapchain by a blit, so a 10-bit format is of use only if
        // the driver can blit into it.
        blitDst[i] = (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT) != 0;
    }
    int hdr = vk::chooseHdrFormat(formats, blitDst);
    bool available = hdr >= 0;
    // Logged on the first creation and when availability changes, so repeated rebuilds during a
    // resize do not fill the log.
    if (!swapchain || available != hdrAvailable_)
        logInfo(std::string("vulkan: HDR10 output ") +
                (available ? "available" : "not offered (Windows HDR off or not supported)"));
    hdrAvailable_ = available;
    bool useHdr = hdrWanted && available;
    if (useHdr) chosen = formats[static_cast<size_t>(hdr)];
    VkPresentModeKHR mode = vk::choosePresentMode(modes, vsync);

    VkExtent2D extent = caps.currentExtent;
    // This special width means the surface takes its size from the swapchain, so the window's
    // pixel size is used, with at least 1 in each direction because a zero extent is invalid.
    if (caps.currentExtent.width == 0xFFFFFFFFu) {
        extent.width = static_cast<uint32_t>(std::max(1, window->pixelWidth()));
        extent.height = static_cast<uint32_t>(std::max(1, window->pixelHeight()));
    } else if (extent.width == 0 || extent.height == 0) {
        // `rebuildSwapchain` is left untouched on this path, so a pending rebuild is tried again
        // by `beginFrame` until the window has a size.
        return true; // minimised: nothing to present into
    }
    if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) {
        if (error) *error = "the surface does not allow copies into its images";
        return false;
    }
    VkSurfaceTransformFlagBitsKHR transform = caps.currentTransform;
    if (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) {
        if (caps.currentTransform & (VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR))
            std::swap(extent.width, extent.height);
        transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    }
    const VkSwapchainCreateInfoKHR sci =
        copyTargetSwapchain(surface, vk::chooseImageCount(caps.minImageCount, caps.maxImageCount), chosen, extent,
                            transform, mode, swapchain);
    VkSwapchainKHR created = VK_NULL_HANDLE;
    if (VkResult r = vk::vkCreateSwapchainKHR(device, &sci, nullptr, &created); r != VK_SUCCESS) {
        if (error) *error = vk::failed("vkCreateSwapchainKHR", r);
        return false;
    }
    // The old swapchain is destroyed only now, because it was handed to the create call above as
    // `oldSwapchain`. After this the member may be replaced without losing a handle.
    destroySwapchain();
    swapchain = created;
    swapchainFormat = chosen.format;
    if (useHdr != hdrActive_) logInfo(std::string("vulkan: ") + (useHdr ? "HDR10" : "SDR") + " output");
    hdrActive_ = useHdr;
    // The metadata belongs to the swapchain object, so it is set again for each new one. Both the
    // extension and its function pointer are checked.
    if (hdrActive_ && hdrMetadataExtension && vk::vkSetHdrMetadataEXT) {
        VkHdrMetadataEXT meta = vk::hdrMetadata(peakNits, paperWhiteNits);
        vk::vkSetHdrMetadataEXT(device, 1, &swapchain, &meta);
    }
    swapchainExtent = extent;
    n = 0;
    vk::vkGetSwapchainImagesKHR(device, swapchain, &n, nullptr);
    swapchainImages.resize(n);
    if (n) vk::vkGetSwapchainImagesKHR(device, swapchain, &n, swapchainImages.data());
    swapchainImages.resize(n);
    // There is one of these semaphores per swapchain image, not per frame: the present of an image
    // may still be waiting on its semaphore after the frame fence has signalled, and only
    // acquiring that image again shows it is free.
    renderDoneSemaphores.assign(n, VK_NULL_HANDLE);
    VkSemaphoreCreateInfo semi{};
    semi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    for (VkSemaphore& s : renderDoneSemaphores) vk::vkCreateSemaphore(device, &semi, nullptr, &s);
    rebuildSwapchain.exchange(false);
    return true;
}

// Keeps the off-screen colour and depth images behind framebuffer 0 in step with the wanted size
// and HDR state. Nothing happens when size and format already match, so it can be called each
// frame. Example: turning HDR on at the same size changes the wanted format from 1 to 6 and forces
// new images.
bool VkDeviceImpl::ensureBackBuffer(int width, int height) {
    uint8_t wanted = hdrActive_ ? 6 : 1;
    if (backBufferColor && backBufferWidth == static_cast<uint32_t>(width) &&
        backBufferHeight == static_cast<uint32_t>(height) && textures[backBufferColor].format == wanted)
        return true;
    // A pass open on framebuffer 0 still refers to the old images, so it has to be closed before
    // they are released. Passes on other framebuffers are left alone.
    if (openPass == 0) endRenderPass();
    if (backBufferColor) {
        releaseTex(backBufferColor);
        releaseTex(backBufferDepth);
        backBufferColor = backBufferDepth = 0;
    }
    unsigned color = allocTex();
    unsigned depth = allocTex();
    bool ok = createImage(textures[color], wanted, width, height, 1, 1, false) &&
              createImage(textures[depth], 11, width, height, 1, 1, false);
    framebuffers[0] = {color, depth};
    backBufferColor = color;
    backBufferDepth = depth;
    // The generation changes because framebuffer 0 now names other textures, letting state
    // remembered for the earlier ones be told apart.
    ++framebufferGeneration;
    if (!ok) return false;
    backBufferWidth = static_cast<uint32_t>(width);
    backBufferHeight = static_cast<uint32_t>(height);
    return true;
}

void VkDeviceImpl::setVsync(bool on) {
    if (on == vsync) return;
    vsync = on;
    // The swapchain is not touched here; `beginFrame` rebuilds it at a point where no frame is
    // half recorded into it.
    rebuildSwapchain = true;
}

void VkDeviceImpl::setHdr(bool on, float paperWhite, float peak) {
    // A new peak matters only while HDR is on. Going from 1000 to 600 nits with HDR on asks for a
    // rebuild, which sends new metadata; with HDR off the values are just stored for later.
    if (on != hdrWanted || (on && !(peak == peakNits))) rebuildSwapchain = true;
    hdrWanted = on;
    peakNits = peak;
    paperWhiteNits = paperWhite;
}

// ---- Frames ----

void VkDeviceImpl::beginRecording() {
    Frame& f = frames[frameIndex];
    recording = false;
    openPass = -1;
    if (f.pending) return; // its commands may still run: nothing is recorded from now on
    // Resetting the pool resets all of the frame's command buffers at once, including those
    // `signalFence` added. They are kept and used again from index 0. This is legal only when the
    // GPU has finished with them, which the `pending` check above ensures.
    vk::vkResetCommandPool(device, f.commandPool, 0);
    resetDescriptorPools(f);
    f.sceneBuilt = false;
    f.bufferIndex = 0;
    f.commandBuffer = f.commandBuffers[0];
    beginCommands();
    if (timestampPool) {
        uint32_t first = static_cast<uint32_t>(frameIndex * 2);
        // Queries must be reset before they are written again, and the old values are lost by
        // that. `nextFrame` therefore reads them before it calls this method.
        vk::vkCmdResetQueryPool(f.commandBuffer, timestampPool, first, 2);
        vk::vkCmdWriteTimestamp2(f.commandBuffer, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, timestampPool, first);
    }
}

// The one place in this class's normal frame path that hands commands to the queue. Waits and
// signals may be empty and the fence may be null. False means nothing was queued, either because
// the device was lost before or because this call lost it.
bool VkDeviceImpl::submit(VkCommandBuffer commands, const std::vector<VkSemaphoreSubmitInfo>& waits,
                          const std::vector<VkSemaphoreSubmitInfo>& signals, VkFence fence) {
    if (lost) return false;
    VkCommandBufferSubmitInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
    cb.commandBuffer = commands;
    VkSubmitInfo2 si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
    si.waitSemaphoreInfoCount = static_cast<uint32_t>(waits.size());
    si.pWaitSemaphoreInfos = waits.data();
    si.commandBufferInfoCount = 1;
    si.pCommandBufferInfos = &cb;
    si.signalSemaphoreInfoCount = static_cast<uint32_t>(signals.size());
    si.pSignalSemaphoreInfos = signals.data();
    VkResult r;
    {
        // Vulkan requires queue access to be serialised by the caller, and the present thread uses
        // the queue too. The lock covers just the call, not the error handling.
        std::lock_guard<std::mutex> lock(queueMutex);
        r = vk::vkQueueSubmit2(queue, 1, &si, fence);
    }
    if (r != VK_SUCCESS) {
        markLost(vk::failed("vkQueueSubmit2", r));
        return false;
    }
    // Only a submission carrying the frame's own fence marks the frame pending. The partial
    // submissions of `signalFence` pass no fence; the frame's last one covers them, as a fence
    // signal waits for all earlier work on the same queue.
    if (fence == frames[frameIndex].fence) frames[frameIndex].pending = true;
    return true;
}

bool VkDeviceImpl::waitFrameFence(Frame& f) {
    if (!f.pending) return true;
    // Waited even on a lost device: work submitted before the loss may still be running. A slow
    // GPU (a software rasterizer on a busy machine) is not a lost one: the wait has no time limit,
    // and only an error of the wait itself marks the device lost.
    VkResult r = vk::vkWaitForFences(device, 1, &f.fence, VK_TRUE, UINT64_MAX);
    if (r != VK_SUCCESS) {
        markLost(vk::failed("vkWaitForFences", r));
        return false;
    }
    // The reset happens only after a successful wait, so the fence is unsignalled when it is
    // submitted again. After a failed wait `pending` stays true and `beginRecording` refuses to
    // reuse the frame.
    vk::vkResetFences(device, 1, &f.fence);
    f.pending = false;
    return true;
}

// Serves both semaphore kinds: `value` counts for a timeline semaphore and is ignored for a binary
// one, which is why acquire and present semaphores pass 0. The all-commands stage is the widest
// scope, so no command can start ahead of the wait.
VkSemaphoreSubmitInfo semaphoreInfo(VkSemaphore s, uint64_t value) {
    VkSemaphoreSubmitInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO;
    info.semaphore = s;
    info.value = value;
    info.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    return info;
}

void VkDeviceImpl::layoutBarrier(VkImage image, VkImageLayout from, VkImageLayout to,
                                 const VkImageSubresourceRange& range) {
    recordLayoutBarrier(frames[frameIndex].commandBuffer, image, from, to, range);
}

// Uses the broadest possible scopes: all earlier writes finish before any later read or write.
// That costs some parallelism but is correct whatever comes before or after it. It takes the
// command buffer as a parameter, so it also works outside the current frame's recording.
void recordLayoutBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                         const VkImageSubresourceRange& range) {
    VkImageMemoryBarrier2 b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = range;
    VkDependencyInfo dep{};
    dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &b;
    vk::vkCmdPipelineBarrier2(commands, &dep);
}

void VkDeviceImpl::beginCommands() {
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk::vkBeginCommandBuffer(frames[frameIndex].commandBuffer, &bi);
    recording = true;
    openPass = -1;
    // A new command buffer inherits no bound pipeline, descriptors or dynamic state, so what was
    // remembered as bound must be forgotten or later draws would skip binds they need.
    forgetRecording();
}

// Hands the collected waits over exactly once. The list is emptied, so a wait is attached to the
// next submission only, be it from `signalFence` or from `endFrame`.
std::vector<VkSemaphoreSubmitInfo> VkDeviceImpl::takePendingWaits() {
    std::vector<VkSemaphoreSubmitInfo> waits;
    for (const SemaphoreWait& w : pendingWaits) waits.push_back(semaphoreInfo(w.semaphore, w.value));
    pendingWaits.clear();
    return waits;
}

void VkDeviceImpl::endFrameRecording(VkCommandBuffer cb) {
    if (timestampPool) {
        // The closing stamp uses the odd query of the pair opened in `beginRecording`, so frame 1
        // writes query 3. Waiting for all commands makes it mark the end of the frame's GPU work.
        vk::vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, timestampPool,
                                 static_cast<uint32_t>(frameIndex * 2 + 1));
        timestampsWritten[frameIndex] = true;
    }
    vk::vkEndCommandBuffer(cb);
    recording = false;
}

void VkDeviceImpl::waitIdle() {
    // Waiting for the device counts as access to its queues, so it takes the same lock as submit
    // and present. A caller that already holds `queueMutex` would deadlock here.
    std::lock_guard<std::mutex> lock(queueMutex);
    vk::vkDeviceWaitIdle(device);
}

// Runs the frame's deferred clean-up in the order it was queued. It may be called only when the
// GPU has finished that frame, as in `nextFrame` after the fence, or after `waitIdle`.
void VkDeviceImpl::runReleases(Frame& f) {
    for (auto& release : f.releases) release();
    while (!f.releases.empty()) f.releases.pop_back();
}

void VkDeviceImpl::beginFrame(int width, int height) {
    if (window->pollCount() != surfaceCount || surfaceLost) {
        destroySwapchain();
        // `destroySwapchain` returns early, without waiting, when there is no swapchain, so the
        // wait is repeated here before the surface goes. The swapchain has to be destroyed before
        // its surface.
        waitIdle();
        if (surface) vk::vkDestroySurfaceKHR(instance, surface, nullptr);
        surface = VK_NULL_HANDLE;
        if (window->createVulkanSurface(instance, &surface)) {
            logInfo("vulkan: new window surface");
        } else {
            surface = VK_NULL_HANDLE;
            logWrite(LogLevel::Error, "vulkan: the window could not make a new surface");
        }
        surfaceCount = window->pollCount();
        surfaceLost = false;
        rebuildSwapchain = true;
    }
    if (!surface) return;
    width = std::max(1, width);
    height = std::max(1, height);
    // Comparing with the window size catches a resize even if the driver has not reported the
    // swapchain as out of date. In the common case only the back buffer is checked.
    if (!rebuildSwapchain && swapchainExtent.width == static_cast<uint32_t>(window->pixelWidth()) &&
        swapchainExtent.height == static_cast<uint32_t>(window->pixelHeight())) {
        ensureBackBuffer(width, height);
        return;
    }
    std::string why;
    // A failure is logged and the frame goes on: drawing targets the back buffer, and `endFrame`
    // leaves out the window's present when there is no swapchain.
    if (!createSwapchain(&why)) logWrite(LogLevel::Error, "vulkan: " + why);
    ensureBackBuffer(width, height);
}

// Closes the frame: copy the back buffer to the swapchain image, submit, present, then move on to
// the other frame. When nothing is being recorded, because an earlier fence wait failed, it only
// advances. Frame generation may take over the whole job, in which case the ordinary present below
// is skipped.
void VkDeviceImpl::endFrame() {
    Frame& f = frames[frameIndex];
    if (!recording) {
        nextFrame();
        return;
    }
    endRenderPass();
    auto now = std::chrono::steady_clock::now();
    if (lastFrameEnd.time_since_epoch().count() != 0) {
        double dt = std::chrono::duration<double, std::milli>(now - lastFrameEnd).count();
        // The clamp keeps a pause from distorting the average: a 500 ms stall counts as 100 ms.
        // Each frame moves the average a tenth of the way, so 16 ms followed by a 20 ms frame
        // gives 16.4 ms.
        dt = std::clamp(dt, 1.0, 100.0);
        realFrameMs += (dt - realFrameMs) * 0.1;
    }
    lastFrameEnd = now;

    if (frameGenOn && frameGenerationBranch()) {
        nextFrame();
        return;
    }
    fsrUpscaledThisFrame = false;
    frameGenSource = 0;
    frameGenRanLastFrame = false;
    // The present thread and this path never present to the window in the same period.
    drainPresentQueue();

    bool present = false;
    uint32_t image = 0;
    using SplitClock = std::chrono::steady_clock;
    auto splitMs = [](SplitClock::time_point since) {
        return std::chrono::duration<double, std::milli>(SplitClock::now() - since).count();
    };
    ++endFrameSplit.frames;
    if (swapchain && !lost) {
        const SplitClock::time_point acquireStart = SplitClock::now();
        VkResult r = vk::vkAcquireNextImageKHR(device, swapchain, fenceTimeoutNs, f.imageAvailable, VK_NULL_HANDLE,
                                               &image);
        endFrameSplit.acquireMs += splitMs(acquireStart);
        if (r == VK_SUCCESS) {
            present = true;
        } else if (r == VK_SUBOPTIMAL_KHR) {
            // A suboptimal acquire still delivers an image and signals the semaphore, so the image
            // is presented and the rebuild waits for the next `beginFrame`. An out-of-date one
            // delivers nothing, so this frame is submitted without a window present.
            rebuildSwapchain = true;
            present = true;
        } else if (r == VK_ERROR_OUT_OF_DATE_KHR) {
            rebuildSwapchain = true;
        } else if (r == VK_ERROR_SURFACE_LOST_KHR) {
            surfaceLost = true;
        } else if (r == VK_ERROR_DEVICE_LOST) {
            markLost(vk::failed("vkAcquireNextImageKHR", r));
        }
    }
    VkCommandBuffer cb = f.commandBuffer;
    if (present) {
        VkImage target = swapchainImages[image];
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // Starting from UNDEFINED discards the image's old content, which is fine because the blit
        // covers the whole image.
        layoutBarrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, range);
        if (backBufferColor && textures[backBufferColor].image) {
            VkImageBlit blit{};
            blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            blit.srcOffsets[1] = {static_cast<int32_t>(backBufferWidth), static_cast<int32_t>(backBufferHeight), 1};
            blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            // The destination corners run from the full height to 0, which flips the picture
            // vertically: at height 1080 source row 0 lands on row 1079. The blit also scales when
            // back buffer and swapchain differ in size.
            blit.dstOffsets[0] = {0, static_cast<int32_t>(swapchainExtent.height), 0};
            blit.dstOffsets[1] = {static_cast<int32_t>(swapchainExtent.width), 0, 1};
            vk::vkCmdBlitImage(cb, textures[backBufferColor].image, VK_IMAGE_LAYOUT_GENERAL, target,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
        }
        layoutBarrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, range);
    }
    // This must follow the blit, so the closing timestamp includes it, and precede the submission,
    // which needs an ended command buffer.
    endFrameRecording(cb);

    // One submission and one present for the window and every pop-out; `shown[i]` is the
    // pop-out of present i, null for the window.
    std::vector<VkSemaphoreSubmitInfo> waits, signals;
    std::vector<VkSemaphore> presentWaits;
    std::vector<VkSwapchainKHR> chains;
    std::vector<uint32_t> indices;
    std::vector<Popout*> shown;
    if (present) {
        // The GPU waits for the acquired image before running, and presentation waits for the
        // signal that rendering is done. Each swapchain gets one entry in `chains`, `indices` and
        // `shown`, so result i can be matched to its owner.
        waits.push_back(semaphoreInfo(f.imageAvailable, 0));
        signals.push_back(semaphoreInfo(renderDoneSemaphores[image], 0));
        presentWaits.push_back(renderDoneSemaphores[image]);
        chains.push_back(swapchain);
        indices.push_back(image);
        shown.push_back(nullptr);
    }
    for (const VkSemaphoreSubmitInfo& w : takePendingWaits()) waits.push_back(w);
    for (auto& p : popouts) {
        if (!p || !p->pending) continue;
        // Cleared before the submission, so a pop-out takes part only once for each image it has
        // acquired.
        p->pending = false;
        waits.push_back(semaphoreInfo(p->acquired[frameIndex], 0));
        signals.push_back(semaphoreInfo(p->renderDone[p->imageIndex], 0));
        presentWaits.push_back(p->renderDone[p->imageIndex]);
        chains.push_back(p->swapchain);
        indices.push_back(p->imageIndex);
        shown.push_back(p.get());
    }
    const SplitClock::time_point submitStart = SplitClock::now();
    const bool submitted = submit(cb, waits, signals, f.fence);
    endFrameSplit.submitMs += splitMs(submitStart);
    // If the submission failed, the semaphores will never be signalled, so presenting would wait
    // on them without end.
    if (submitted && !chains.empty()) {
        std::vector<VkResult> results(chains.size(), VK_SUCCESS);
        VkPresentInfoKHR pi{};
        pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        pi.waitSemaphoreCount = static_cast<uint32_t>(presentWaits.size());
        pi.pWaitSemaphores = presentWaits.data();
        pi.swapchainCount = static_cast<uint32_t>(chains.size());
        pi.pSwapchains = chains.data();
        pi.pImageIndices = indices.data();
        pi.pResults = results.data();
        const SplitClock::time_point presentStart = SplitClock::now();
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            vk::vkQueuePresentKHR(queue, &pi);
        }
        endFrameSplit.presentMs += splitMs(presentStart);
        // Results are looked at per swapchain, since one stale window must not force the others to
        // rebuild. A stale pop-out gets only its own flag; the surface and device checks apply to
        // the main window's entry.
        for (size_t i = 0; i < chains.size(); ++i) {
            const VkResult result = results[i];
            const bool stale = result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR;
            if (shown[i]) {
                if (stale) shown[i]->rebuild = true;
                continue;
            }
            if (stale) rebuildSwapchain = true;
            if (result == VK_ERROR_SURFACE_LOST_KHR) surfaceLost = true;
            if (result == VK_ERROR_DEVICE_LOST) markLost(vk::failed("vkQueuePresentKHR", result));
        }
    }
    nextFrame();
}

// Switches to the other frame and waits until the GPU is done with it, which limits the CPU to two
// frames in flight. Only after that wait may read-backs be collected, deferred objects released
// and staging memory reused, so those steps depend on its success.
void VkDeviceImpl::nextFrame() {
    frameIndex ^= 1;
    ++frameCount;
    Frame& f = frames[frameIndex];
    const auto fenceStart = std::chrono::steady_clock::now();
    const bool waited = waitFrameFence(f);
    endFrameSplit.fenceWaitMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fenceStart).count();
    if (waited) {
        harvestReads(f);
        runReleases(f);
        f.staging.rewind();
    }
    // Stamps are read only if this frame slot wrote both, as unwritten queries have no result.
    // Ticks times nanoseconds per tick, divided by a million, gives milliseconds: 8000000 ticks at
    // 1.0 ns are 8 ms. Equal or reversed stamps leave the last value in place.
    if (timestampPool && timestampsWritten[frameIndex] && !lost) {
        uint64_t stamps[2] = {0, 0};
        VkResult r = vk::vkGetQueryPoolResults(device, timestampPool, static_cast<uint32_t>(frameIndex * 2), 2,
                                               sizeof stamps, stamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
        if (r == VK_SUCCESS && stamps[1] > stamps[0])
            gpuMs = static_cast<double>(stamps[1] - stamps[0]) * timestampPeriod / 1000000.0;
    }
    timestampsWritten[frameIndex] = false;
    beginRecording();
}

double VkDeviceImpl::gpuFrameMs() { return gpuMs; }

// Copies the adapter's locally unique id, VK_LUID_SIZE bytes, straight into the storage `out`
// points at; it does not store a pointer there. False means the driver reported no valid id, and
// `out` is then left as it was.
bool VkDeviceImpl::frameQueryState(void** out) {
    if (!luidValid) return false;
    if (out) std::memcpy(out, luid, VK_LUID_SIZE);
    return true;
}

void VkDeviceImpl::finish() { flushAndWait(); }

// Splits the frame: what is recorded so far is submitted now and signals the fence, and recording
// goes on in another command buffer of the same frame. Fence handles count from 1, so handle 3 is
// `fences[2]`; 0, out-of-range and destroyed handles are ignored.
void VkDeviceImpl::signalFence(unsigned fence, uint64_t value) {
    if (fence == 0 || fence > fences.size() || !fences[fence - 1] || !recording) return;
    Frame& f = frames[frameIndex];
    endRenderPass();
    vk::vkEndCommandBuffer(f.commandBuffer);
    submit(f.commandBuffer, takePendingWaits(), {semaphoreInfo(fences[fence - 1], value)}, VK_NULL_HANDLE);
    // One more command buffer is allocated only when the frame has used up those it has. The
    // submitted one cannot be recorded again before the frame's fence has passed. Example: the
    // first split in a frame goes from index 0 to 1, and later frames with one split find that
    // buffer ready.
    if (++f.bufferIndex == f.commandBuffers.size()) {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = f.commandPool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkCommandBuffer more = VK_NULL_HANDLE;
        vk::vkAllocateCommandBuffers(device, &ai, &more);
        f.commandBuffers.push_back(more);
    }
    f.commandBuffer = f.commandBuffers[f.bufferIndex];
    beginCommands();
}

// Blocks neither the CPU nor the GPU at this point. The wait is attached to the next submission
// and holds back that whole command buffer, including commands recorded before this call.
void VkDeviceImpl::waitFence(unsigned fence, uint64_t value) {
    if (fence == 0 || fence > fences.size() || !fences[fence - 1]) return;
    pendingWaits.push_back({fences[fence - 1], value});
}

void VkDeviceImpl::destroyFence(unsigned fence) {
    if (fence == 0 || fence > fences.size() || !fences[fence - 1]) return;
    VkSemaphore s = fences[fence - 1];
    fences[fence - 1] = VK_NULL_HANDLE;
    VkDevice d = device;
    // The handle is dead for callers at once, but the semaphore may still be used by work on its
    // way, so its destruction is deferred. The lambda copies the device and semaphore handles and
    // does not depend on the table entry.
    defer([d, s] { vk::vkDestroySemaphore(d, s, nullptr); });
}

// Returns null on failure, with the reason in `*error`. Letting the unique_ptr go runs the
// destructor, which cleans up whatever `bringUp` had made by then.
std::unique_ptr<VkDeviceImpl> makeVulkanDevice(platform::Window& window, bool vsync, std::string* error,
                                               const std::filesystem::path& cacheFolder) {
    auto device = std::make_unique<VkDeviceImpl>(window, cacheFolder);
    if (!device->bringUp(vsync, error)) return nullptr;
    logInfo("vulkan: " + device->description);
    return device;
}

std::unique_ptr<Device> createVulkanDevice(platform::Window& window, bool vsync, std::string* error,
                                           const std::filesystem::path& cacheFolder) {
    return makeVulkanDevice(window, vsync, error, cacheFolder);
}

} // namespace vesk::render::gpu
