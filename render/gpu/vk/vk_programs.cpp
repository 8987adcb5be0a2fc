// Programs of the Vulkan device: GLSL pairs compiled to SPIR-V (at once or on the worker pool),
// their shader modules and layouts, and the OpenGL-style uniform setters writing into a CPU
// image of each program's uniform block.
#include "render/gpu/vk/vk_device.h"

#include "core/env_var.h"
#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk::render::gpu {

namespace {

// Programs described in the log under VESK_VK_DEBUG, per process.
std::atomic<int> programDumps{0};

// Gives a null handle both for empty code and for a failed creation, so callers have a single case
// to test. codeSize counts bytes, not words: 300 words make 1200.
VkShaderModule shaderModule(VkDevice device, const std::vector<uint32_t>& words) {
    if (words.empty()) return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = words.size() * sizeof(uint32_t);
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vk::vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

// The order of the tests matters: cube and shadow samplers also have isSampler set and would be
// reported as plain sampler2D if that test came first.
const char* uniformKind(const vk::Uniform& u) {
    if (u.isSampler && u.isCube) return "samplerCube";
    if (u.isSampler && u.isShadow) return "sampler2DShadow";
    if (u.isSampler) return "sampler2D";
    return "value";
}

void dumpProgram(size_t number, const VkDeviceImpl::Program& p) {
    char line[400];
    std::snprintf(line, sizeof line, "vulkan: program %zu: block binding %d, %d bytes, %zu uniforms, inputs %zu",
                  number, p.blockBinding, static_cast<int>(p.blockData.size()), p.uniforms.size(), p.inputs.size());
    logWrite(LogLevel::Info, line);
    std::string inputs;
    for (int32_t location : p.inputs) inputs += std::to_string(location) + " ";
    logWrite(LogLevel::Info, "  inputs: " + inputs);
    for (const vk::Uniform& u : p.uniforms) {
        std::snprintf(line, sizeof line, "  %s: %s off %d n %d stride %d cols %d comps %d binding %d", u.name.c_str(),
                      uniformKind(u), u.offset, u.count, u.stride, u.columns, u.components, u.binding);
        logWrite(LogLevel::Info, line);
    }
}

} // namespace

// Runs on a pool thread, or directly in serial mode, and touches nothing but the record it is
// given. The name pointers borrow from pending.bindings, which must not change during the call.
// The result stays in the record until finishProgram reads it.
void VkDeviceImpl::compilePending(PendingProgram& pending) {
    std::vector<std::pair<int, const char*>> bindings;
    bindings.reserve(pending.bindings.size());
    for (const auto& [location, name] : pending.bindings) bindings.emplace_back(location, name.c_str());
    pending.ok = vk::compileProgram(pending.vertex, pending.fragment, bindings, pending.spirv, &pending.log);
}

// The blocking route: compiles on the calling thread and goes through the same makeProgram as
// queued programs, so both kinds end up alike.
unsigned VkDeviceImpl::buildProgram(const std::string& vertex, const std::string& fragment,
                                    const AttributeBindings& bindings, std::string* log) {
    vk::ProgramSpirv spirv;
    std::string compileLog;
    const bool ok = vk::compileProgram(vertex, fragment, bindings, spirv, &compileLog);
    return makeProgram(ok, spirv, fragment, compileLog, log);
}

// Starts a compilation and returns a ticket, not a program id; finishProgram trades the ticket for
// the id. The sources and attribute names are copied into the record, so the caller's strings may
// go away at once.
unsigned VkDeviceImpl::queueProgram(const std::string& vertex, const std::string& fragment,
                                    const AttributeBindings& bindings) {
    auto pending = std::make_unique<PendingProgram>();
    pending->vertex = vertex;
    pending->fragment = fragment;
    for (const auto& [location, name] : bindings) pending->bindings.emplace_back(location, name ? name : "");
    static const bool serial = envVar("VESK_VK_SERIAL") != nullptr;
    if (serial) {
        compilePending(*pending);
    } else {
        // The job holds a plain pointer to the record. Moving the unique_ptr into the table later
        // does not move the record itself, so the pointer stays good.
        PendingProgram* record = pending.get(); // owned by the table until its job has finished
        pending->job = pool.submit([record] { compilePending(*record); });
    }
    // Ticket 0 is skipped when the counter wraps: after 4294967295 comes 1.
    lastTicket = lastTicket + 1 == 0 ? 1 : lastTicket + 1;
    auto& slot = pendingPrograms[lastTicket];
    // After a wrap the slot may still hold an unclaimed program. Replacing it while its job runs
    // would free memory the worker is writing to.
    if (slot && slot->job) pool.wait(slot->job); // its job still points at the record
    slot = std::move(pending);
    return lastTicket;
}

// Each ticket works once: the entry leaves the table here, so a second call with it finds nothing
// and returns 0, as an unknown ticket does.
unsigned VkDeviceImpl::finishProgram(unsigned ticket, std::string* log) {
    auto found = pendingPrograms.find(ticket);
    if (found == pendingPrograms.end()) return 0;
    std::unique_ptr<PendingProgram> pending = std::move(found->second);
    pendingPrograms.erase(found);
    // The worker writes ok, spirv and log, so none of them may be read before this wait returns.
    // Serial mode leaves job empty and has nothing to wait for.
    if (pending->job) pool.wait(pending->job);
    return makeProgram(pending->ok, pending->spirv, pending->fragment, pending->log, log);
}

// Turns compiled SPIR-V into a table entry: shader modules, uniform list, zeroed uniform block,
// descriptor set layout and pipeline layout. It moves the uniforms and inputs out of spirv, so the
// caller must not use those afterwards. The returned id indexes programs, and 0 means failure.
unsigned VkDeviceImpl::makeProgram(bool ok, vk::ProgramSpirv& spirv, const std::string& fragment,
                                   const std::string& compileLog, std::string* log) {
    Program p;
    p.inUse = true;
    if (!ok) {
        if (log) *log = compileLog;
        // With a working compiler a failed program is an error and gets no id. Without one, a
        // placeholder takes an entry instead: uniformLocation answers 0 for it and the setters
        // ignore it, so callers can carry on.
        if (vk::available()) return 0;
        p.placeholder = true;
    } else {
        p.vertexModule = shaderModule(device, spirv.vertexWords);
        p.fragmentModule = shaderModule(device, spirv.fragmentWords);
        p.uniforms = std::move(spirv.uniforms);
        // One unit per uniform, samplers or not, so that the same position indexes both lists.
        // Every sampler reads unit 0 until uniform1i sets another.
        p.textureUnits.assign(p.uniforms.size(), 0);
        if (spirv.blockSize >= 1) p.blockData.assign(static_cast<size_t>(spirv.blockSize), 0);
        p.blockBinding = spirv.blockBinding;
        p.inputs = std::move(spirv.inputs);
        p.readsBindless = spirv.readsBindless;
        p.hookData = fragment.find("vesk_HookData") != std::string::npos;
        if (p.readsBindless && !bindlessLayout) {
            if (log) *log = "the program reads the bindless set, which this device has not";
            // The program is not in the table yet, so destroyPrograms would never see these
            // modules; they have to be destroyed before returning.
            if (p.vertexModule) vk::vkDestroyShaderModule(device, p.vertexModule, nullptr);
            if (p.fragmentModule) vk::vkDestroyShaderModule(device, p.fragmentModule, nullptr);
            return 0;
        }
        for (const vk::Uniform& u : p.uniforms)
            if (u.name == "vesk_HitTable") p.hitTableOffset = u.offset;

        std::vector<VkDescriptorSetLayoutBinding> slots;
        auto add = [&](int binding, VkDescriptorType type) {
            VkDescriptorSetLayoutBinding b{};
            b.binding = static_cast<uint32_t>(binding);
            b.descriptorType = type;
            b.descriptorCount = 1;
            b.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
            slots.push_back(b);
        };
        if (p.blockBinding >= 0) add(p.blockBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
        // Plain values live in the uniform block and get no slot of their own; samplers and
        // acceleration structures get one each, at the binding the compiler reported.
        for (const vk::Uniform& u : p.uniforms) {
            if (!u.isSampler && !u.isAccel) continue;
            add(u.binding, u.isAccel || !u.isSampler ? VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR
                                                     : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
        }
        VkDescriptorSetLayoutCreateInfo sli{};
        sli.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        sli.flags = pushDescriptors ? VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR : 0;
        sli.bindingCount = static_cast<uint32_t>(slots.size());
        sli.pBindings = slots.data();
        if (vk::vkCreateDescriptorSetLayout(device, &sli, nullptr, &p.setLayout) != VK_SUCCESS)
            p.setLayout = VK_NULL_HANDLE;
        // The program's own set is set 0 and the shared bindless set is set 1; the count of 1
        // below leaves the second out for programs that do not read it.
        VkDescriptorSetLayout sets[2] = {p.setLayout, bindlessLayout};
        VkPipelineLayoutCreateInfo pli{};
        pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        pli.setLayoutCount = p.readsBindless ? 2 : 1;
        pli.pSetLayouts = sets;
        // Without a set layout there is no pipeline layout; every pipeline of the program fails.
        if (!p.setLayout || vk::vkCreatePipelineLayout(device, &pli, nullptr, &p.pipelineLayout) != VK_SUCCESS)
            p.pipelineLayout = VK_NULL_HANDLE;
        // The value stored is the position in p.uniforms, which uniformLocation packs into the
        // locations it hands out. The list must therefore keep its order from here on.
        for (size_t i = 0; i < p.uniforms.size(); ++i) p.nameIndex[p.uniforms[i].name] = static_cast<int32_t>(i);

        static const bool debug = envVar("VESK_VK_DEBUG") != nullptr;
        if (debug && programDumps.load() < 6) {
            ++programDumps;
            dumpProgram(programs.size(), p);
        }
    }
    ++programsMade;
    const unsigned id = takeFreeEntry(programs);
    programs[id] = std::move(p);
    return id;
}

// Destroys the Vulkan objects at once, without waiting, so the caller must make sure that the
// queue no longer uses them.
void VkDeviceImpl::destroyPrograms() {
    for (Program& p : programs) {
        if (p.vertexModule) vk::vkDestroyShaderModule(device, p.vertexModule, nullptr);
        if (p.fragmentModule) vk::vkDestroyShaderModule(device, p.fragmentModule, nullptr);
        if (p.pipelineLayout) vk::vkDestroyPipelineLayout(device, p.pipelineLayout, nullptr);
        if (p.setLayout) vk::vkDestroyDescriptorSetLayout(device, p.setLayout, nullptr);
    }
    programs.clear();
}

// An id past the table selects 0, which usableProgram treats as no program, so later uniform calls
// do nothing.
void VkDeviceImpl::useProgram(unsigned program) { currentProgram_ = program < programs.size() ? program : 0; }

// A location packs the uniform's position above bit 10 and the array element into the low 10 bits.
// If "lights[0]" is at position 5, then "lights[3]" gives 5 * 1024 + 3 = 5123, and plain "lights"
// gives 5120. Unknown names and elements outside the array give -1, which the setters ignore.
int VkDeviceImpl::uniformLocation(unsigned program, const char* name) {
    if (program == 0 || program >= programs.size() || !programs[program].inUse || !name) return -1;
    const Program& p = programs[program];
    if (p.placeholder) return 0;
    const std::string text = name;
    if (auto it = p.nameIndex.find(text); it != p.nameIndex.end()) return it->second << 10;
    const size_t open = text.rfind('[');
    if (open != std::string::npos && !text.empty() && text.back() == ']') {
        const long element = std::atol(text.c_str() + open + 1);
        const std::string base = text.substr(0, open);
        // An array may be listed under its bare name or with "[0]", so both spellings are tried
        // before giving up.
        for (const std::string& candidate : {base, base + "[0]"}) {
            auto it = p.nameIndex.find(candidate);
            if (it == p.nameIndex.end()) continue;
            const vk::Uniform& u = p.uniforms[static_cast<size_t>(it->second)];
            // Elements past 1023 would spill into the position bits.
            if (element >= 0 && element < u.count && element < 1024)
                return (it->second << 10) | static_cast<int>(element);
        }
        return -1;
    }
    if (auto it = p.nameIndex.find(text + "[0]"); it != p.nameIndex.end()) return it->second << 10;
    return -1;
}

// The gate for the uniform setters: null when no program is current, its entry is not in use, or
// it is a placeholder without a block to write to.
VkDeviceImpl::Program* VkDeviceImpl::usableProgram() {
    if (currentProgram_ == 0 || currentProgram_ >= programs.size()) return nullptr;
    Program& p = programs[currentProgram_];
    if (!p.inUse || p.placeholder) return nullptr;
    return &p;
}

void VkDeviceImpl::uniform1i(int location, int value) {
    Program* p = usableProgram();
    if (location < 0 || !p || static_cast<size_t>(location >> 10) >= p->uniforms.size()) return;
    const size_t position = static_cast<size_t>(location >> 10);
    const vk::Uniform& u = p->uniforms[position];
    if (u.isSampler) {
        // A sampler's value is a texture unit and is kept outside the block, so blockChanged stays
        // as it was.
        p->textureUnits[position] = value;
        return;
    }
    // With offset 64 and stride 16, element 3 starts at byte 112. The sum is done in 64 bits, and
    // a write that would leave the block is dropped.
    const int64_t at = int64_t(location & 1023) * u.stride + u.offset;
    if (at < 0 || at + 4 > static_cast<int64_t>(p->blockData.size())) return;
    uint8_t bytes[4];
    if (u.isInt) {
        const int32_t v = value;
        std::memcpy(bytes, &v, 4);
    } else {
        const float v = static_cast<float>(value);
        std::memcpy(bytes, &v, 4);
    }
    uint8_t* target = p->blockData.data() + at;
    // An unchanged value does not set blockChanged, so repeating the same uniform does not mark
    // the block as new.
    if (std::memcmp(target, bytes, 4) == 0) return;
    std::memcpy(target, bytes, 4);
    p->blockChanged = true;
}

// Shared by the float setters. With columns at 0 the values are count vectors of the given
// components; otherwise they are count matrices of that many columns, with components rows each.
// The source is tightly packed, while the target follows the strides of the block's layout.
void VkDeviceImpl::setUniformValues(int location, const float* values, int components, int count, int columns) {
    Program* p = usableProgram();
    if (location < 0 || !p || !values || static_cast<size_t>(location >> 10) >= p->uniforms.size()) return;
    const vk::Uniform& u = p->uniforms[static_cast<size_t>(location >> 10)];
    if (u.isSampler) return;
    const int element = location & 1023;
    // Surplus elements are cut off: 8 values written from element 3 of an array of 5 store 2, in
    // elements 3 and 4.
    const int n = std::min(count, u.count - element);
    if (n <= 0) return;
    const int64_t blockLength = static_cast<int64_t>(p->blockData.size());
    if (columns > 0) {
        for (int e = 0; e < n; ++e) {
            for (int j = 0; j < columns && j < std::max(1, u.columns); ++j) {
                // Columns are placed one by one because the block may pad them. For the second 3x3
                // matrix (e = 1), column 2, the source starts at float (3 + 2) * 3 = 15; with
                // offset 0, stride 48 and matrix stride 16 the target is byte 48 + 32 = 80.
                const int64_t at = int64_t(u.stride) * (element + e) + u.offset + int64_t(j) * u.matrixStride;
                const size_t length = 4 * static_cast<size_t>(components);
                if (at < 0 || at + static_cast<int64_t>(length) > blockLength) return;
                const float* source = values + (static_cast<size_t>(e) * columns + j) * components;
                uint8_t* target = p->blockData.data() + at;
                if (std::memcmp(target, source, length) != 0) {
                    std::memcpy(target, source, length);
                    p->blockChanged = true;
                }
            }
        }
        return;
    }
    for (int e = 0; e < n; ++e) {
        // The smaller width wins: four floats sent to a three-component uniform write 12 bytes.
        // The source still advances by the caller's width, so the next element is read from the
        // right place.
        const int c = std::min(u.components, components);
        const int64_t at = u.offset + int64_t(element + e) * u.stride;
        if (at < 0 || at + 4 * c > blockLength) return;
        const float* source = values + static_cast<size_t>(e) * components;
        uint8_t* target = p->blockData.data() + at;
        if (u.isInt) {
            for (int i = 0; i < c; ++i) {
                // Truncated toward zero; values outside the 32-bit range saturate.
                const float f = source[i];
                // Casting NaN or an out-of-range float to an integer is undefined in C++, so those
                // cases are settled first. The upper test is against 2^31 because a float cannot
                // hold INT32_MAX exactly; -2^31 itself fits and is cast.
                const int32_t v = std::isnan(f) ? 0
                                  : f >= 2147483648.0f ? INT32_MAX
                                  : f < -2147483648.0f ? INT32_MIN
                                                       : static_cast<int32_t>(f);
                if (std::memcmp(target + 4 * i, &v, 4) != 0) {
                    std::memcpy(target + 4 * i, &v, 4);
                    p->blockChanged = true;
                }
            }
        } else if (std::memcmp(target, source, 4 * static_cast<size_t>(c)) != 0) {
            std::memcpy(target, source, 4 * static_cast<size_t>(c));
            p->blockChanged = true;
        }
    }
}

void VkDeviceImpl::uniform1f(int location, float value) { setUniformValues(location, &value, 1, 1, 0); }
void VkDeviceImpl::uniform3f(int location, float x, float y, float z) {
    const float v[3] = {x, y, z};
    setUniformValues(location, v, 3, 1, 0);
}
void VkDeviceImpl::uniform4f(int location, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    setUniformValues(location, v, 4, 1, 0);
}
void VkDeviceImpl::uniform3fv(int location, int count, const float* values) {
    setUniformValues(location, values, 3, count, 0);
}
void VkDeviceImpl::uniform4fv(int location, int count, const float* values) {
    setUniformValues(location, values, 4, count, 0);
}
void VkDeviceImpl::uniformMatrix3fv(int location, int count, const float* values) {
    setUniformValues(location, values, 3, count, 3);
}
void VkDeviceImpl::uniformMatrix4fv(int location, int count, const float* values) {
    setUniformValues(location, values, 4, count, 4);
}

} // namespace vesk::render::gpu
