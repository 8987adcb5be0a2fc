// Draw state and draw submission of the Vulkan device: the OpenGL-like setters only store;
// clears and draws turn the state into commands, re-sending only what changed within a pass.
#include "render/gpu/vk/vk_device.h"
#include "render/gpu/vk/vk_rects.h"

#include "core/log.h"

#include <algorithm>
#include <cstring>

namespace vesk::render::gpu {

namespace {
// Both the maxSets of each descriptor pool and the limit allocDescriptorSet counts against, so the
// two can't drift apart.
constexpr uint32_t kSetsPerPool = 2048;
}

// Nothing reaches the command buffer here. draw reads these four values, raises width and height
// to at least 1, and sends them only if they differ from the last ones sent.
void VkDeviceImpl::viewport(int x, int y, int width, int height) {
    drawState.viewport[0] = x;
    drawState.viewport[1] = y;
    drawState.viewport[2] = width;
    drawState.viewport[3] = height;
}

void VkDeviceImpl::scissor(int x, int y, int width, int height) {
    drawState.scissor[0] = x;
    drawState.scissor[1] = y;
    drawState.scissor[2] = width;
    drawState.scissor[3] = height;
}

// Switching the offset off leaves the stored factor and units untouched. draw sends zero for both
// while the flag is off, so the stale values have no effect.
void VkDeviceImpl::polygonOffset(bool on, float factor, float units) {
    drawState.polygonOffset = on ? 1 : 0;
    if (!on) return;
    drawState.offsetFactor = factor;
    drawState.offsetUnits = units;
}

// Units outside 0 to 15 are ignored without an error. The cube flag is stored with the name, but
// draw decides by the texture's own cube field whether it fits the sampler.
void VkDeviceImpl::bindTexture(int unit, unsigned texture, bool cube) {
    if (unit < 0 || unit > 15) return;
    drawState.units[static_cast<size_t>(unit)] = {texture, static_cast<uint8_t>(cube ? 1 : 0)};
}

// Clears the bound framebuffer inside its render pass, limited to the scissor rectangle. Outside
// recording, or with no framebuffer, it does nothing.
void VkDeviceImpl::clear(bool color, bool depth, float r, float g, float b, float a, float depthValue) {
    const Framebuffer* fb = framebuffer(boundFramebuffer);
    if (!fb || !recording) return;
    const Tex* c = texture(fb->color);
    const Tex* d = texture(fb->depth);
    const bool clearColor = color && c && c->view;
    // The depth clear obeys the depth write switch, as glClear obeys the depth mask: with writes
    // off, a request for depth alone ends at the next check without opening a pass.
    const bool clearDepth = depth && d && d->view && drawState.depthWrite;
    if (!clearColor && !clearDepth) return;
    ensureRenderPass();
    int width = 1, height = 1;
    targetSize(*fb, &width, &height);
    vk::Rect area;
    // vkCmdClearAttachments takes its own rectangle and ignores the scissor set on the command
    // buffer, so the area has to be worked out here. A false result means there is nothing to
    // clear.
    if (!vk::scissorRect(drawState.scissorTest != 0, drawState.scissor, width, height, &area)) return;
    // The entries are packed from the front: a depth-only clear uses slot 0 with n = 1, and
    // clearing both puts colour in slot 0 and depth in slot 1.
    VkClearAttachment clears[2]{};
    uint32_t n = 0;
    if (clearColor) {
        clears[n].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        clears[n].colorAttachment = 0;
        clears[n].clearValue.color = {{r, g, b, a}};
        ++n;
    }
    if (clearDepth) {
        clears[n].aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        clears[n].clearValue.depthStencil = {depthValue, 0};
        ++n;
    }
    const VkClearRect rect{{{area.x, area.y}, {static_cast<uint32_t>(area.width), static_cast<uint32_t>(area.height)}},
                           0, 1};
    vk::vkCmdClearAttachments(frames[frameIndex].commandBuffer, n, clears, 1, &rect);
}

// Gathers what draw compares to decide whether the last pipeline still fits. A state that affects
// the choice of pipeline must be part of this, or draw would keep using the old pipeline after it
// changes.
VkDeviceImpl::DrawPipelineState VkDeviceImpl::pipelineState(int mode) {
    DrawPipelineState now;
    now.valid = true;
    now.program = currentProgram_;
    // The signature is compared rather than the layout's index, so switching between two layouts
    // with equal signatures does not cause a new pipeline lookup.
    now.layout = drawState.layout < layouts.size() ? layouts[drawState.layout].signature : 0;
    now.mode = static_cast<uint8_t>(mode);
    now.blend = drawState.blend;
    now.sourceFactor = drawState.sourceFactor;
    now.destinationFactor = drawState.destinationFactor;
    now.framebuffer = boundFramebuffer;
    now.color1Mask = drawState.color1Mask;
    now.targetGeneration = targetGeneration;
    return now;
}

// Takes one set from the current frame's pools, adding a pool when the existing ones are used up.
// Sets are never freed singly; they go back together in resetDescriptorPools. Returns a null
// handle on failure, which makes draw give up.
VkDescriptorSet VkDeviceImpl::allocDescriptorSet(VkDescriptorSetLayout layout) {
    Frame& f = frames[frameIndex];
    auto makePool = [&]() {
        VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2048},
                                         {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8192},
                                         {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 256}};
        VkDescriptorPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        info.maxSets = kSetsPerPool;
        // The acceleration structure entry is last in the array so that a count of 2 leaves it out
        // when ray queries are off.
        info.poolSizeCount = rayQueries_ ? 3 : 2;
        info.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        if (vk::vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) return false;
        f.descriptorPools.push_back(pool);
        return true;
    };
    // Some drivers hand out more sets than a pool was made for: the count is kept here too.
    if (f.poolSets >= kSetsPerPool) {
        // Only the index moves on. The full pool stays in the list for reuse after a reset, and
        // the next one is created below only if the list has no pool at that index.
        ++f.poolIndex;
        f.poolSets = 0;
    }
    // A pool can run out of descriptors before it runs out of sets: 8192 image samplers over 2048
    // sets is 4 per set, so sets with 8 samplers may exhaust it after 1024. The first failure
    // moves to the next pool and tries once more; a second failure is final.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (f.poolIndex >= f.descriptorPools.size() && !makePool()) return VK_NULL_HANDLE;
        VkDescriptorSetAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        info.descriptorPool = f.descriptorPools[f.poolIndex];
        info.descriptorSetCount = 1;
        info.pSetLayouts = &layout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        if (vk::vkAllocateDescriptorSets(device, &info, &set) == VK_SUCCESS) {
            ++f.poolSets;
            return set;
        }
        ++f.poolIndex;
        f.poolSets = 0;
    }
    return VK_NULL_HANDLE;
}

// Empties the pools but keeps them, so later allocations start again at the first. Every set taken
// from them becomes invalid, so the GPU must have finished all work that uses this frame's sets.
void VkDeviceImpl::resetDescriptorPools(Frame& f) {
    for (VkDescriptorPool pool : f.descriptorPools) vk::vkResetDescriptorPool(device, pool, 0);
    f.poolIndex = 0;
    f.poolSets = 0;
}

// Validates the state, gathers pipeline, buffers and descriptors, and then records. Any missing
// piece drops the draw silently. For indexed draws first counts indices, otherwise vertices.
void VkDeviceImpl::draw(int mode, bool indexed, int count, int first) {
    if (count < 1 || currentProgram_ == 0 || currentProgram_ >= programs.size() || !programs[currentProgram_].inUse)
        return;
    // Layout 0 counts as no layout, just as program 0 counts as no program above.
    if (drawState.layout == 0 || drawState.layout >= layouts.size() || !layouts[drawState.layout].inUse) return;
    Program& p = programs[currentProgram_];
    if (p.placeholder) {
        if (!placeholderWarned) logWrite(LogLevel::Warn, "vulkan: draws skipped (no shaders in this build)");
        placeholderWarned = true;
        return;
    }
    // While collecting, only the pipeline key is handed on and nothing is drawn. This comes before
    // the recording check, so it works without an open command buffer.
    if (collecting) {
        collectDraw(pipeKey(mode));
        return;
    }
    if (!recording) return;

    // Pipeline.
    const DrawPipelineState now = pipelineState(mode);
    VkPipeline pipeline = rememberedPipelineHandle;
    // The handle is looked up again only when the compared state differs. A null handle is
    // remembered as well, so draws with the same state keep being skipped without another lookup.
    if (!(rememberedPipeline.valid && rememberedPipeline == now)) {
        rememberedPipeline = now;
        pipeline = pipelineFor(pipeKey(mode));
        rememberedPipelineHandle = pipeline;
    }
    if (!pipeline) return;

    ensureRenderPass();
    const Framebuffer* fb = framebuffer(boundFramebuffer);
    // Confirms that the open pass really belongs to the bound framebuffer, since the commands
    // below are valid only inside it.
    if (!fb || openPass != static_cast<int>(boundFramebuffer)) return;
    int width = 1, height = 1;
    targetSize(*fb, &width, &height);
    vk::Rect area;
    if (!vk::scissorRect(drawState.scissorTest != 0, drawState.scissor, width, height, &area)) return;

    // Vertex buffers, in the bindings the pipeline was made with.
    const VertexLayout& layout = layouts[drawState.layout];
    const VertexInput input =
        vertexInputFor(layout.attributes, p.inputs, properties.limits.maxVertexInputAttributeOffset);
    std::vector<VkBuffer> vertexBuffers;
    std::vector<VkDeviceSize> vertexOffsets;
    // The position in these two vectors is the binding number, because they are bound from binding
    // 0 in one call. Every entry must therefore push exactly one buffer and one offset. Buffer
    // name 0 stands for the constant buffer.
    for (const VertexBinding& b : input.bindings) {
        if (b.buffer == 0) {
            if (!constantVertexBuffer) return;
            vertexBuffers.push_back(constantVertexBuffer);
            vertexOffsets.push_back(0);
            continue;
        }
        const Buffer* record = buffer(b.buffer);
        if (!record || !record->buffer) return;
        vertexBuffers.push_back(record->buffer);
        // Two offsets add up: where the buffer's data starts inside the Vulkan buffer, and where
        // this binding starts inside that data. With 4096 and 24 the binding starts at byte 4120.
        vertexOffsets.push_back(record->offset + b.offset);
    }
    const Buffer* indices = nullptr;
    if (indexed) {
        indices = buffer(layout.indexBuffer);
        if (!indices || !indices->buffer) return;
    }

    // Descriptors.
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<PushedDescriptor> contents;
    std::vector<VkDescriptorBufferInfo> bufferInfos;
    std::vector<VkDescriptorImageInfo> imageInfos;
    std::vector<VkWriteDescriptorSetAccelerationStructureKHR> accelInfos;
    const size_t most = p.uniforms.size() + 1;
    writes.reserve(most);
    contents.reserve(most);
    bufferInfos.reserve(1);
    imageInfos.reserve(most);
    accelInfos.reserve(most);
    // Remembered descriptors count only for the same pipeline layout. Another layout may use the
    // same binding numbers for other things, so the list is emptied and every descriptor is
    // written again.
    const bool sameLayout = cache.layout == p.pipelineLayout;
    if (!sameLayout) cache.pushed.clear();
    int32_t highest = p.blockBinding;
    // The remembered list is indexed by binding number, so it must reach the highest one in use: a
    // block at 0 and samplers at 1 and 4 need 5 entries. With no bindings at all, highest stays
    // negative and nothing is resized.
    for (const vk::Uniform& u : p.uniforms) highest = std::max(highest, u.binding);
    if (highest >= 0 && cache.pushed.size() < static_cast<size_t>(highest) + 1)
        cache.pushed.resize(static_cast<size_t>(highest) + 1);
    // Queues a write and returns true, or returns false if the binding already holds this content.
    // The caller must add the matching info entry only on true, as the infos are later paired with
    // the writes by order. Without push descriptors nothing is skipped, because a newly allocated
    // set starts with no contents.
    auto add = [&](uint32_t binding, VkDescriptorType type, const PushedDescriptor& what) {
        if (pushDescriptors && !recordAll && sameLayout && cache.pushed[binding] == what) return false;
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstBinding = binding;
        w.descriptorCount = 1;
        w.descriptorType = type;
        writes.push_back(w);
        contents.push_back(what);
        return true;
    };
    const auto blockSize = static_cast<uint64_t>(p.blockData.size());
    if (p.blockBinding >= 0 && blockSize > 0) {
        // The address is patched in only if all 8 bytes fit: in a block of 128 bytes offset 120 is
        // accepted and 124 is not. Comparing first avoids a new upload when the address is
        // unchanged.
        if (p.hitTableOffset >= 0 && static_cast<uint64_t>(p.hitTableOffset) + 8 <= blockSize) {
            uint8_t* at = p.blockData.data() + p.hitTableOffset;
            if (std::memcmp(at, &hitTableAddress, 8) != 0) {
                std::memcpy(at, &hitTableAddress, 8);
                p.blockChanged = true;
            }
        }
        // Draws in one frame share an upload until the block changes. A changed block gets new
        // staging space instead of overwriting the old, since draws already recorded still read
        // the earlier copy. A copy from another frame is not reused.
        if (p.blockChanged || !p.uploadBuffer || p.uploadFrame != frameCount) {
            VkBuffer staging = VK_NULL_HANDLE;
            uint64_t offset = 0;
            void* host = nullptr;
            if (!stagingAlloc(blockSize, uniformAlignment, &staging, &offset, &host)) return;
            std::memcpy(host, p.blockData.data(), blockSize);
            p.uploadBuffer = staging;
            p.uploadOffset = offset;
            p.uploadFrame = frameCount;
            p.blockChanged = false;
        }
        PushedDescriptor d;
        d.type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        d.buffer = p.uploadBuffer;
        d.offset = p.uploadOffset;
        d.range = blockSize;
        if (add(static_cast<uint32_t>(p.blockBinding), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, d))
            bufferInfos.push_back({d.buffer, d.offset, d.range});
    }
    for (size_t i = 0; i < p.uniforms.size(); ++i) {
        const vk::Uniform& u = p.uniforms[i];
        if (u.binding < 0) continue;
        if (u.isAccel) {
            const Frame& f = frames[frameIndex];
            // A program that reads the acceleration structure can't be drawn until this frame has
            // one built, and there is no substitute as there is for textures.
            if (!f.sceneBuilt || !f.sceneAccel.handle) return;
            PushedDescriptor d;
            d.type = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
            d.accel = f.sceneAccel.handle;
            if (add(static_cast<uint32_t>(u.binding), VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, d)) {
                VkWriteDescriptorSetAccelerationStructureKHR a{};
                a.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
                a.accelerationStructureCount = 1;
                accelInfos.push_back(a);
            }
        } else if (u.isSampler) {
            const int32_t unit = p.textureUnits[i];
            unsigned chosen = 0;
            if (unit >= 0 && unit <= 15) {
                const unsigned id = drawState.units[static_cast<size_t>(unit)].texture;
                const Tex* t = texture(id);
                // The texture must match what the shader declares: cube or not, single-sampled,
                // and format 11 for a shadow sampler. Anything else falls through to a default
                // texture, so the binding still gets a valid image.
                if (t && t->image && t->view && (t->cube != 0) == u.isCube && t->samples == 1 &&
                    (!u.isShadow || t->format == 11))
                    chosen = handleName(id);
            }
            if (!chosen) chosen = u.isCube ? whiteCube : u.isShadow ? depthOneTexture : whiteTexture;
            const Tex* t = texture(chosen);
            const VkSampler sampler = samplerFor(chosen, u.isShadow);
            if (!t || !t->view || !sampler) return;
            PushedDescriptor d;
            d.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            d.sampler = sampler;
            d.view = t->view;
            if (add(static_cast<uint32_t>(u.binding), VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, d))
                imageInfos.push_back({sampler, t->view, VK_IMAGE_LAYOUT_GENERAL});
        }
    }
    // The info arrays no longer grow: point the writes at them.
    size_t nextBuffer = 0, nextImage = 0, nextAccel = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        VkWriteDescriptorSet& w = writes[i];
        if (w.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
            w.pBufferInfo = &bufferInfos[nextBuffer++];
        } else if (w.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
            w.pImageInfo = &imageInfos[nextImage++];
        } else {
            // The write points into contents for the handle and into accelInfos for the structure,
            // so neither vector may change until the writes have been consumed below.
            VkWriteDescriptorSetAccelerationStructureKHR& a = accelInfos[nextAccel++];
            a.pAccelerationStructures = &contents[i].accel;
            w.pNext = &a;
        }
    }
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (!writes.empty() && !pushDescriptors) {
        // The set is obtained before any state is recorded, so a failed allocation leaves the
        // command buffer and the cache in agreement.
        set = allocDescriptorSet(p.setLayout);
        if (!set) return;
        for (VkWriteDescriptorSet& w : writes) w.dstSet = set;
    }

    VkCommandBuffer cb = frames[frameIndex].commandBuffer;
    // From here on no path drops the draw. Each cache entry is updated along with its command,
    // which keeps the cache equal to what the command buffer holds.
    if (pipeline != cache.pipeline || recordAll) {
        vk::vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        cache.pipeline = pipeline;
    }

    // Dynamic state.
    const float vp[6] = {static_cast<float>(drawState.viewport[0]), static_cast<float>(drawState.viewport[1]),
                         static_cast<float>(std::max(drawState.viewport[2], 1)),
                         static_cast<float>(std::max(drawState.viewport[3], 1)), 0.0f, 1.0f};
    const int32_t sc[4] = {area.x, area.y, area.width, area.height};
    const bool hasDepth = texture(fb->depth) != nullptr;
    // Without a depth attachment the test is off whatever the state says, and writes need the test
    // on, as in OpenGL.
    const bool depthTest = hasDepth && drawState.depthTest;
    const bool depthWrite = depthTest && drawState.depthWrite;
    const uint32_t cullMode = !drawState.culling  ? VK_CULL_MODE_NONE
                              : drawState.cullFront ? VK_CULL_MODE_FRONT_BIT
                                                    : VK_CULL_MODE_BACK_BIT;
    const uint32_t compareOp = drawState.depthLessEqual ? VK_COMPARE_OP_LESS_OR_EQUAL : VK_COMPARE_OP_LESS;
    const bool biasOn = drawState.polygonOffset != 0;
    const float biasConstant = biasOn ? drawState.offsetUnits : 0.0f;
    const float biasSlope = biasOn ? drawState.offsetFactor : 0.0f;
    // Until the cache is valid its values mean nothing, so everything is sent once. The front face
    // never varies, so it is sent only in this case and needs no cache entry.
    const bool all = !cache.dynamicValid || recordAll;
    if (all) vk::vkCmdSetFrontFace(cb, VK_FRONT_FACE_CLOCKWISE);
    if (all || std::memcmp(vp, cache.viewport, sizeof vp) != 0) {
        const VkViewport v{vp[0], vp[1], vp[2], vp[3], vp[4], vp[5]};
        vk::vkCmdSetViewport(cb, 0, 1, &v);
        std::memcpy(cache.viewport, vp, sizeof vp);
    }
    if (all || std::memcmp(sc, cache.scissor, sizeof sc) != 0) {
        const VkRect2D r{{sc[0], sc[1]}, {static_cast<uint32_t>(sc[2]), static_cast<uint32_t>(sc[3])}};
        vk::vkCmdSetScissor(cb, 0, 1, &r);
        std::memcpy(cache.scissor, sc, sizeof sc);
    }
    if (all || cullMode != cache.cullMode) vk::vkCmdSetCullMode(cb, cullMode);
    if (all || depthTest != cache.depthTest) vk::vkCmdSetDepthTestEnable(cb, depthTest);
    if (all || depthWrite != cache.depthWrite) vk::vkCmdSetDepthWriteEnable(cb, depthWrite);
    if (all || compareOp != cache.compareOp) vk::vkCmdSetDepthCompareOp(cb, static_cast<VkCompareOp>(compareOp));
    if (all || biasOn != cache.biasOn) vk::vkCmdSetDepthBiasEnable(cb, biasOn);
    if (all || biasConstant != cache.biasConstant || biasSlope != cache.biasSlope)
        vk::vkCmdSetDepthBias(cb, biasConstant, 0.0f, biasSlope);
    cache.cullMode = cullMode;
    cache.depthTest = depthTest;
    cache.depthWrite = depthWrite;
    cache.compareOp = compareOp;
    cache.biasOn = biasOn;
    cache.biasConstant = biasConstant;
    cache.biasSlope = biasSlope;
    cache.dynamicValid = true;
    lastSent.viewport = {vp[0], vp[1], vp[2], vp[3], vp[4], vp[5]};
    lastSent.scissor = {{sc[0], sc[1]}, {static_cast<uint32_t>(sc[2]), static_cast<uint32_t>(sc[3])}};
    lastSent.depthTest = depthTest;
    lastSent.depthWrite = depthWrite;

    if (!vertexBuffers.empty() &&
        (recordAll || vertexBuffers != cache.vertexBuffers || vertexOffsets != cache.vertexOffsets)) {
        vk::vkCmdBindVertexBuffers(cb, 0, static_cast<uint32_t>(vertexBuffers.size()), vertexBuffers.data(),
                                   vertexOffsets.data());
        cache.vertexBuffers = vertexBuffers;
        cache.vertexOffsets = vertexOffsets;
    }

    // Pushed descriptors may be just the changed ones, since the others keep their values in the
    // command buffer. An allocated set holds them all and is bound as a whole.
    if (!writes.empty()) {
        if (pushDescriptors)
            vk::vkCmdPushDescriptorSetKHR(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipelineLayout, 0,
                                          static_cast<uint32_t>(writes.size()), writes.data());
        else {
            vk::vkUpdateDescriptorSets(device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
            vk::vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipelineLayout, 0, 1, &set, 0,
                                        nullptr);
        }
        for (size_t i = 0; i < writes.size(); ++i) cache.pushed[writes[i].dstBinding] = contents[i];
    }
    // This must follow the descriptor comparison above, which relies on the old layout. Forgetting
    // the bindless binding makes set 1 get bound again for the new layout.
    if (cache.layout != p.pipelineLayout) {
        cache.layout = p.pipelineLayout;
        cache.bindlessBoundFor = VK_NULL_HANDLE;
    }
    if (p.readsBindless && bindlessSet && (cache.bindlessBoundFor != p.pipelineLayout || recordAll)) {
        vk::vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipelineLayout, 1, 1, &bindlessSet, 0,
                                    nullptr);
        cache.bindlessBoundFor = p.pipelineLayout;
    }

    if (!indexed) {
        vk::vkCmdDraw(cb, static_cast<uint32_t>(count), 1, static_cast<uint32_t>(first), 0);
        return;
    }
    // Both buffer and offset are compared, as two index buffers may lie in the same Vulkan buffer
    // at different offsets. Indices are always 32 bits wide.
    if (recordAll || indices->buffer != cache.indexBuffer || indices->offset != cache.indexOffset) {
        vk::vkCmdBindIndexBuffer(cb, indices->buffer, indices->offset, VK_INDEX_TYPE_UINT32);
        cache.indexBuffer = indices->buffer;
        cache.indexOffset = indices->offset;
    }
    vk::vkCmdDrawIndexed(cb, static_cast<uint32_t>(count), 1, static_cast<uint32_t>(first), 0, 0);
}

} // namespace vesk::render::gpu
