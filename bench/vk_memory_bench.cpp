// Device memory through the Vulkan device's block sub-allocator and staging arena against one
// vkAllocateMemory (and vkFreeMemory) per request, on the same device in one run. Needs an X
// server and a Vulkan driver (VK_ICD_FILENAMES=<lavapipe json> xvfb-run -a ./bench_vk_memory_bench);
// the paired runs report the sub-allocated / per-request time ratio.
#include "platform/window.h"
#include "render/gpu/vk/vk_device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace gpu = vesk::render::gpu;
namespace vk = vesk::render::vk;

// Members are destroyed in reverse order, so the device goes before the window it was made on.
struct Setup {
    std::unique_ptr<vesk::platform::Window> window;
    std::unique_ptr<gpu::VkDeviceImpl> device;
    std::string error;
};

// The lambda runs once, on the first call. A failure is kept too: device stays null, error holds
// the message, and later benchmarks skip without trying again.
Setup& setup() {
    static Setup s = [] {
        Setup s;
        s.window = vesk::platform::createWindow();
        vesk::platform::WindowDesc d;
        d.width = d.height = 64;
        d.useGl = false;
        d.vsync = false;
        d.title = u"vesk bench";
        if (!s.window->open(d, &s.error)) return s;
        s.device = gpu::makeVulkanDevice(*s.window, false, &s.error, {});
        return s;
    }();
    return s;
}

// Request sizes from 4 KiB to 4 MiB in random order, freed in another random order: the free
// map sees ranges out of order and merges them back.
struct Requests {
    std::vector<uint64_t> sizes;
    std::vector<size_t> freeOrder;
    explicit Requests(int count) {
        std::mt19937 rng(7);
        // The shift is 0 to 10, so a draw of 3 gives 4096 << 3 = 32 KiB. With the fixed seed, the
        // 256 sizes of the smallest case are also the first 256 of the larger ones.
        for (int i = 0; i < count; ++i) sizes.push_back(uint64_t{4096} << (rng() % 11));
        freeOrder.resize(sizes.size());
        for (size_t i = 0; i < freeOrder.size(); ++i) freeOrder[i] = i;
        // Shuffling the indices 0 to count - 1 keeps each exactly once, so every allocation is
        // released once.
        std::shuffle(freeOrder.begin(), freeOrder.end(), rng);
    }
};

// Returns the lowest memory type that has all the requested flags; extra flags on the type don't
// matter. Vulkan guarantees a type for both combinations asked for below, so those calls return
// from inside the loop.
uint32_t deviceLocalType(gpu::VkDeviceImpl& d, VkMemoryPropertyFlags flags) {
    VkPhysicalDeviceMemoryProperties p{};
    vk::vkGetPhysicalDeviceMemoryProperties(d.physicalDevice, &p);
    for (uint32_t i = 0; i < p.memoryTypeCount; ++i)
        if ((p.memoryTypes[i].propertyFlags & flags) == flags) return i;
    return 0;
}

// Holds all the allocations at once before releasing any. The time covers both halves and the
// creation of the held vector, as in perRequest.
double subAllocate(gpu::VkDeviceImpl& d, const Requests& r) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<vk::Allocation> held(r.sizes.size());
    for (size_t i = 0; i < r.sizes.size(); ++i)
        d.allocator.allocate({r.sizes[i], 256, ~0u}, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, vk::kClassImages, held[i]);
    for (size_t i : r.freeOrder) d.allocator.release(held[i]);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The peer for both benchmarks: one Vulkan allocation per size, all alive together, then freed in
// the shuffled order. The largest case holds 1024 at once, below the 4096 that Vulkan requires
// every device to allow.
double perRequest(gpu::VkDeviceImpl& d, const Requests& r, uint32_t type, bool map) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<VkDeviceMemory> held(r.sizes.size());
    for (size_t i = 0; i < r.sizes.size(); ++i) {
        VkMemoryAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        info.allocationSize = r.sizes[i];
        info.memoryTypeIndex = type;
        vk::vkAllocateMemory(d.device, &info, nullptr, &held[i]);
        void* p = nullptr;
        if (map) vk::vkMapMemory(d.device, held[i], 0, VK_WHOLE_SIZE, 0, &p);
    }
    // No unmap call is needed for mapped memory, because vkFreeMemory unmaps it implicitly.
    for (size_t i : r.freeOrder) vk::vkFreeMemory(d.device, held[i], nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One frame's worth of staging requests through the arena, then the frame slot's rewind.
double staging(gpu::VkDeviceImpl& d, const Requests& r) {
    auto t0 = std::chrono::steady_clock::now();
    VkBuffer buffer;
    uint64_t offset;
    void* host;
    // Dividing by 4 turns the 4 KiB to 4 MiB range into 1 KiB to 1 MiB. The outputs are
    // overwritten on each request, as only the cost of handing out space is measured.
    for (uint64_t size : r.sizes) d.stagingAlloc(size / 4, 16, &buffer, &offset, &host);
    // One rewind takes the place of individual frees, so freeOrder plays no part here. No GPU work
    // was recorded against the buffers, so there is nothing to wait for first.
    d.frames[d.frameIndex].staging.rewind();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both callables return their own elapsed seconds. Running them back to back in each iteration
// spreads any drift in machine speed over both sides.
template <typename A, typename B>
void paired(benchmark::State& state, A sub, B raw) {
    double subSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        const double a = sub();
        const double b = raw();
        subSeconds += a;
        rawSeconds += b;
        // The reported time is the sum of both sides; the split is visible only in the counters.
        state.SetIterationTime(a + b);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["sub_ms"] = subSeconds / n * 1e3;
    state.counters["per_request_ms"] = rawSeconds / n * 1e3;
    // Total over total, so below 1 means the first side is faster: 0.5 ms against 2 ms gives 0.25.
    // The guard avoids dividing by zero.
    state.counters["ratio"] = rawSeconds > 0 ? subSeconds / rawSeconds : 0;
}

void BM_DeviceMemory(benchmark::State& state) {
    Setup& s = setup();
    if (!s.device) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const Requests r(static_cast<int>(state.range(0)));
    // Looked up once, outside the timed work, so the per-request side pays only for allocating and
    // freeing.
    const uint32_t type = deviceLocalType(*s.device, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    paired(state, [&] { return subAllocate(*s.device, r); }, [&] { return perRequest(*s.device, r, type, false); });
}
BENCHMARK(BM_DeviceMemory)->Arg(256)->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Staging(benchmark::State& state) {
    Setup& s = setup();
    if (!s.device) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const Requests r(static_cast<int>(state.range(0)));
    // The per-request side maps its memory, which needs a host-visible type.
    const uint32_t type =
        deviceLocalType(*s.device, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    Requests quarter = r;
    // Matches the size / 4 inside staging, so both sides request the same byte counts. Only the
    // copy is scaled; r keeps the full sizes that staging divides itself.
    for (uint64_t& size : quarter.sizes) size /= 4;
    paired(state, [&] { return staging(*s.device, r); }, [&] { return perRequest(*s.device, quarter, type, true); });
}
BENCHMARK(BM_Staging)->Arg(256)->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
