// Ray-query acceleration structures: one bottom-level structure per mesh, a top-level one per
// frame built from the placed objects, and the hit table the reflection shaders read.
#include "render/gpu/vk/vk_device.h"

#include "core/log.h"

#include <cstring>

namespace vesk::render::gpu {

// Vulkan accepts just buffers created with the SHADER_DEVICE_ADDRESS usage here, so a buffer
// passed in needs that flag.
uint64_t VkDeviceImpl::bufferAddress(VkBuffer buffer) {
    VkBufferDeviceAddressInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    info.buffer = buffer;
    return vk::vkGetBufferDeviceAddress(device, &info);
}

// Makes a structure together with the buffer that stores it; what it contains comes from a later
// build command. Each failure undoes the earlier steps and leaves out without a handle, which
// freeAccel and the table lookups read as empty.
bool VkDeviceImpl::createAccel(Accel& out, VkAccelerationStructureTypeKHR type, uint64_t size) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    bci.usage = VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    if (vk::vkCreateBuffer(device, &bci, nullptr, &out.buffer) != VK_SUCCESS) {
        out.buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req{};
    vk::vkGetBufferMemoryRequirements(device, out.buffer, &req);
    if (!allocator.allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, vk::kClassBuffers, out.memory)) {
        vk::vkDestroyBuffer(device, out.buffer, nullptr);
        out = Accel{};
        return false;
    }
    vk::vkBindBufferMemory(device, out.buffer, out.memory.memory, out.memory.offset);
    VkAccelerationStructureCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
    info.buffer = out.buffer;
    info.size = size;
    info.type = type;
    if (vk::vkCreateAccelerationStructureKHR(device, &info, nullptr, &out.handle) != VK_SUCCESS) {
        vk::vkDestroyBuffer(device, out.buffer, nullptr);
        allocator.release(out.memory);
        out = Accel{};
        return false;
    }
    VkAccelerationStructureDeviceAddressInfoKHR ai{};
    ai.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR;
    ai.accelerationStructure = out.handle;
    // Instance records refer to a bottom-level structure by this address, so it is fetched once
    // and kept.
    out.address = vk::vkGetAccelerationStructureDeviceAddressKHR(device, &ai);
    out.size = size;
    return true;
}

// Empties the caller's entry at once but leaves the destruction to defer, since commands already
// recorded may still use the structure. The lambda carries its own copy of the handles, because
// accel is overwritten before it runs. An entry without a handle is left alone.
void VkDeviceImpl::freeAccel(Accel& accel) {
    if (!accel.handle) return;
    VkDevice d = device;
    vk::Allocator* memory = &allocator;
    Accel old = accel;
    defer([d, memory, old]() mutable {
        // The structure lives inside the buffer, so it goes first and the memory last.
        vk::vkDestroyAccelerationStructureKHR(d, old.handle, nullptr);
        vk::vkDestroyBuffer(d, old.buffer, nullptr);
        memory->release(old.memory);
    });
    accel = Accel{};
}

// Makes a temporary work buffer for one build. The caller owns both the buffer and its memory and
// must keep them until the build has run on the GPU; the callers here pass them to defer.
bool VkDeviceImpl::makeScratch(uint64_t size, VkBuffer* buffer, vk::Allocation* memory, uint64_t* address) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // The extra bytes leave room for moving the start up to an aligned address without losing any
    // of the requested size.
    bci.size = size + scratchAlignment;
    bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    if (vk::vkCreateBuffer(device, &bci, nullptr, buffer) != VK_SUCCESS) return false;
    VkMemoryRequirements req{};
    vk::vkGetBufferMemoryRequirements(device, *buffer, &req);
    if (!allocator.allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, vk::kClassBuffers, *memory)) {
        vk::vkDestroyBuffer(device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        return false;
    }
    vk::vkBindBufferMemory(device, *buffer, memory->memory, memory->offset);
    // Rounds the address up to a multiple of the alignment: at 256, address 1000 becomes (1000 +
    // 255) / 256 * 256 = 1024. The floor of 1 avoids a division by zero.
    const uint64_t a = std::max<uint64_t>(1, scratchAlignment);
    *address = (bufferAddress(*buffer) + a - 1) / a * a;
    return true;
}

// Records the build of one mesh's structure into the current frame and returns its handle, or 0 if
// none was made. Each usable index range becomes one geometry and one hit record, in the same
// order, so a geometry's number is also its record's distance from the mesh's base.
unsigned VkDeviceImpl::createBlas(unsigned vertexBuffer, int vertexStride, int vertexCount, unsigned indexBuffer,
                                  const IndexRange* ranges, int rangeCount) {
    if (vertexCount <= 0 || rangeCount <= 0 || !ranges || !rayQueries_ || !recording) return 0;
    const Buffer* vb = buffer(vertexBuffer);
    const Buffer* ib = buffer(indexBuffer);
    // The addresses are taken once and kept in the hit records, so dynamic buffers are refused.
    if (!vb || !ib || !vb->buffer || !ib->buffer || vb->dynamic || ib->dynamic) return 0;
    const uint64_t vertexBase = bufferAddress(vb->buffer) + vb->offset;
    const uint64_t indexBase = bufferAddress(ib->buffer) + ib->offset;
    std::vector<VkAccelerationStructureGeometryKHR> geometries;
    std::vector<VkAccelerationStructureBuildRangeInfoKHR> buildRanges;
    std::vector<uint32_t> primitives;
    std::vector<vk::HitRecord> records;
    for (int i = 0; i < rangeCount; ++i) {
        const IndexRange& r = ranges[i];
        // A range without a whole triangle is skipped in all the lists together, which keeps
        // geometries, records, primitive counts and build ranges in step.
        if (r.indexCount < 3) continue;
        VkAccelerationStructureGeometryKHR g{};
        g.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
        g.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // Opaque triangles let a ray query accept a hit without the shader confirming each
        // candidate.
        g.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
        auto& t = g.geometry.triangles;
        t.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        t.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
        t.vertexData.deviceAddress = vertexBase;
        t.vertexStride = static_cast<VkDeviceSize>(vertexStride);
        // This is the highest vertex index, not the count: 100 vertices give 99.
        t.maxVertex = static_cast<uint32_t>(vertexCount - 1);
        t.indexType = VK_INDEX_TYPE_UINT32;
        // Indices are 32-bit, so firstIndex 300 starts 1200 bytes further on. The build range
        // below therefore keeps its own offsets at 0.
        t.indexData.deviceAddress = indexBase + r.firstIndex * 4;
        geometries.push_back(g);
        records.push_back({vertexBase, indexBase + r.firstIndex * 4, vk::hitTextureSlot(r.textureSlot, bindlessSlots),
                           r.material});
        // Leftover indices are dropped: 10 indices give 3 triangles.
        primitives.push_back(static_cast<uint32_t>(r.indexCount / 3));
        buildRanges.push_back({static_cast<uint32_t>(r.indexCount / 3), 0, 0, 0});
    }
    if (geometries.empty()) return 0;
    // The records' place first: a base past the custom index's 24 bits cannot be found by the
    // shaders, so such a structure is not made.
    const int64_t base = hitTable.place(records);
    if (base < 0) {
        logWrite(LogLevel::Warn, "vulkan: the hit table is full (16777216 records); a mesh gets no ray-traced copy");
        return 0;
    }
    // From here on the records hold a place in the hit table, so each failing path has to call
    // this or the place stays taken.
    auto giveBack = [&] { hitTable.release(static_cast<uint32_t>(base), static_cast<uint32_t>(records.size())); };
    VkAccelerationStructureBuildGeometryInfoKHR build{};
    build.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    // A mesh is built once and then traced in many frames, so trace speed is preferred;
    // buildScene, which builds anew, asks for a fast build instead.
    build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = static_cast<uint32_t>(geometries.size());
    build.pGeometries = geometries.data();
    VkAccelerationStructureBuildSizesInfoKHR sizes{};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    vk::vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build,
                                                primitives.data(), &sizes);
    Accel accel;
    if (!createAccel(accel, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, sizes.accelerationStructureSize)) {
        giveBack();
        return 0;
    }
    VkBuffer scratch = VK_NULL_HANDLE;
    vk::Allocation scratchMemory;
    uint64_t scratchAddress = 0;
    if (!makeScratch(sizes.buildScratchSize, &scratch, &scratchMemory, &scratchAddress)) {
        freeAccel(accel);
        giveBack();
        return 0;
    }
    // Structure builds must be recorded outside a render pass.
    endRenderPass();
    build.dstAccelerationStructure = accel.handle;
    build.scratchData.deviceAddress = scratchAddress;
    const VkAccelerationStructureBuildRangeInfoKHR* rangeList = buildRanges.data();
    vk::vkCmdBuildAccelerationStructuresKHR(frames[frameIndex].commandBuffer, 1, &build, &rangeList);
    // A scene build later in the same command buffer reads this structure, so it must see the
    // finished result.
    fullBarrier();
    VkDevice d = device;
    vk::Allocator* memory = &allocator;
    // The GPU has not run the build yet, so the scratch memory has to outlive this call.
    defer([d, memory, scratch, scratchMemory]() mutable {
        vk::vkDestroyBuffer(d, scratch, nullptr);
        memory->release(scratchMemory);
    });
    // Entry 0 stays blank so that handle 0 can mean "no structure"; the search for a free slot
    // starts at 1 and extends the table if there is none.
    if (blasTable.empty()) blasTable.emplace_back();
    size_t handle = 1;
    while (handle < blasTable.size() && blasTable[handle].accel.handle) ++handle;
    if (handle == blasTable.size()) blasTable.emplace_back();
    blasTable[handle] = {accel, static_cast<uint32_t>(base), static_cast<uint32_t>(records.size())};
    hitTableDirty = true;
    return static_cast<unsigned>(handle);
}

// Ignores 0, handles past the table and slots already emptied. The slot may be given to the next
// mesh, so the caller must drop the handle. Instances still naming it are skipped by buildScene
// while it is empty.
void VkDeviceImpl::destroyBlas(unsigned handle) {
    if (handle == 0 || handle >= blasTable.size() || !blasTable[handle].accel.handle) return;
    Blas& entry = blasTable[handle];
    freeAccel(entry.accel);
    hitTable.release(entry.hitBase, entry.hitCount);
    hitTableDirty = true;
    entry = Blas{};
}

// Copies the hit table to the GPU if it has changed since the last copy, first replacing the
// buffer when the wanted capacity differs. Without a bindless set, or with an empty table, it does
// nothing and leaves the dirty flag set.
void VkDeviceImpl::ensureHitTable() {
    if (!bindlessSet || !hitTableDirty || hitTable.records().empty()) return;
    const std::vector<uint8_t> bytes = hitTable.bytes();
    const uint64_t size = vk::hitBufferSize(hitTable.records().size(), hitCapacity);
    if (size != hitCapacity) {
        if (hitBuffer) {
            VkDevice d = device;
            vk::Allocator* memory = &allocator;
            VkBuffer old = hitBuffer;
            vk::Allocation oldMemory = hitMemory;
            // Earlier commands may still read the old buffer, so its destruction is deferred as
            // well.
            defer([d, memory, old, oldMemory]() mutable {
                vk::vkDestroyBuffer(d, old, nullptr);
                memory->release(oldMemory);
            });
        }
        // The fields are cleared before the new buffer is attempted, so a failure leaves no stale
        // handle, address or capacity behind. The dirty flag is still set then, and the next
        // buildScene tries again.
        hitBuffer = VK_NULL_HANDLE;
        hitMemory = vk::Allocation{};
        hitCapacity = 0;
        hitTableAddress = 0;
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = size;
        bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
        VkBuffer made = VK_NULL_HANDLE;
        if (vk::vkCreateBuffer(device, &bci, nullptr, &made) != VK_SUCCESS) return;
        VkMemoryRequirements req{};
        vk::vkGetBufferMemoryRequirements(device, made, &req);
        vk::Allocation memory;
        if (!allocator.allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                vk::kClassBuffers, memory) ||
            !memory.mapped) {
            allocator.release(memory);
            vk::vkDestroyBuffer(device, made, nullptr);
            return;
        }
        vk::vkBindBufferMemory(device, made, memory.memory, memory.offset);
        hitBuffer = made;
        hitMemory = memory;
        hitCapacity = size;
        hitTableAddress = bufferAddress(made);
    }
    // The memory is host-coherent, so the copy needs no flush.
    std::memcpy(hitMemory.mapped, bytes.data(), bytes.size());
    hitTableDirty = false;
}

// Builds the current frame's top-level structure from the instances whose mesh handle is live. It
// needs an open frame, and sceneBuilt is set just when the build was recorded; the early returns
// leave it as it was.
void VkDeviceImpl::buildScene(const Instance* instances, int count) {
    if (!rayQueries_ || !recording) return;
    ensureHitTable();
    std::vector<uint8_t> records;
    for (int i = 0; i < count && instances; ++i) {
        const Instance& in = instances[i];
        // Skipped instances leave no gap: with 5 instances, one of them naming a destroyed mesh, 4
        // records are written and counted.
        if (in.blas == 0 || in.blas >= blasTable.size() || !blasTable[in.blas].accel.handle) continue;
        const Blas& b = blasTable[in.blas];
        const auto bytes = vk::instanceRecordBytes(in.transform, b.hitBase, b.accel.address);
        records.insert(records.end(), bytes.begin(), bytes.end());
    }
    // An instance record is 64 bytes in Vulkan's layout, so 256 bytes count as 4.
    const auto written = static_cast<uint32_t>(records.size() / 64);
    VkBuffer staging = VK_NULL_HANDLE;
    uint64_t offset = 0;
    void* host = nullptr;
    // At least one record's worth is reserved, so an empty scene still has a valid address and
    // gets a structure with no instances. Vulkan wants instance data aligned to 16 bytes.
    if (!stagingAlloc(std::max<uint64_t>(64, records.size()), 16, &staging, &offset, &host)) return;
    if (!records.empty()) std::memcpy(host, records.data(), records.size());
    VkAccelerationStructureGeometryKHR g{};
    g.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    g.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    g.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    g.geometry.instances.arrayOfPointers = VK_FALSE;
    g.geometry.instances.data.deviceAddress = bufferAddress(staging) + offset;
    VkAccelerationStructureBuildGeometryInfoKHR build{};
    build.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = 1;
    build.pGeometries = &g;
    VkAccelerationStructureBuildSizesInfoKHR sizes{};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    vk::vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build,
                                                &written, &sizes);
    Frame& f = frames[frameIndex];
    // Each frame slot keeps its own structure and builds over it while it is large enough; one
    // that has become too small is freed and made again below.
    if (f.sceneAccel.handle && f.sceneAccel.size < sizes.accelerationStructureSize) freeAccel(f.sceneAccel);
    if (!f.sceneAccel.handle &&
        !createAccel(f.sceneAccel, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                     sizes.accelerationStructureSize * 3 / 2 + 4096))
        return;
    VkBuffer scratch = VK_NULL_HANDLE;
    vk::Allocation scratchMemory;
    uint64_t scratchAddress = 0;
    if (!makeScratch(sizes.buildScratchSize, &scratch, &scratchMemory, &scratchAddress)) return;
    endRenderPass();
    build.dstAccelerationStructure = f.sceneAccel.handle;
    build.scratchData.deviceAddress = scratchAddress;
    const VkAccelerationStructureBuildRangeInfoKHR range{written, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR* rangeList = &range;
    vk::vkCmdBuildAccelerationStructuresKHR(f.commandBuffer, 1, &build, &rangeList);
    // Shaders that trace later in this frame must see the finished structure.
    fullBarrier();
    VkDevice d = device;
    vk::Allocator* memory = &allocator;
    defer([d, memory, scratch, scratchMemory]() mutable {
        vk::vkDestroyBuffer(d, scratch, nullptr);
        memory->release(scratchMemory);
    });
    f.sceneBuilt = true;
}

} // namespace vesk::render::gpu
