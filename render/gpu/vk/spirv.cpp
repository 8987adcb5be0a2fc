/*
 * Turns a pair of GLSL texts into SPIR-V for both stages plus a description of their uniforms and
 * vertex inputs, with a disk cache in front of the compiler. compileProgram hashes the inputs into
 * a key, tries the cache file named after it, and on a miss rewrites, compiles, links and reflects
 * the texts, then stores the result. The cache is used only when setCacheFolder has given a
 * folder. One mutex guards the folder and the counters but is not held while compiling, so several
 * threads can compile at once.
 */
#include "render/gpu/vk/spirv.h"

#include "core/bytes.h"
#include "core/disk_file.h"
#include "core/env_var.h"
#include "core/folder_below.h"

#include <glslang/Include/Types.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk::render::vk {

namespace {

std::mutex spirvMutex;
std::filesystem::path spirvFolder;
SpirvCacheStats counters;
// Atomic because dumpTexts runs without the mutex.
std::atomic<int> debugDumps{0};
std::once_flag compilerInit;

constexpr uint32_t kSpirvMagic = 0x07230203;
// Size of the fixed part of a cache file: 4 bytes of tag, 4 of version, then 8 each for the two
// key lanes, the payload size and the checksum, 40 in all.
constexpr size_t kHeaderSize = 40;
// Matches reflect, which keeps only input locations 0 to 63; decodePayload rejects a file that
// claims more.
constexpr uint32_t kInputLimit = 64;
constexpr uint32_t kUniformLimit = 100000;

// Two 64-bit lanes fed byte by byte.
struct Lanes {
    uint64_t a = 0x14650FB0739D0383ull;
    uint64_t b = 0x243F6A8885A308D3ull;

    // Each byte changes both lanes, and each step depends on the ones before, so order matters.
    // The + 1 makes a zero byte alter lane b even when that lane is 0.
    void byte(uint8_t v) {
        a = (a ^ v) * 0x100000001B3ull;
        b = (b + v + 1) * 0x9E3779B97F4A7C15ull;
        b ^= b >> 29;
    }
    void bytes(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) byte(p[i]);
    }
    void integer(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
    }
    // The length goes in first, so that neighbouring strings cannot run together: "ab" then "c"
    // hashes differently from "a" then "bc".
    void string(const std::string& s) {
        const uint64_t n = s.size();
        for (int i = 0; i < 8; ++i) byte(uint8_t(n >> (8 * i)));
        bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
};

// Covers what the result depends on: the compiler's version, both texts and the bindings in their
// given order. A changed encoding of the payload needs a new number in the first line, or old
// files would still be found and read.
Lanes programKey(const std::string& vertexText, const std::string& fragmentText,
                 const std::vector<std::pair<int, const char*>>& bindings) {
    const glslang::Version version = glslang::GetVersion();
    Lanes key;
    key.integer(2);  // the cached record's version: 2 lists inactive vertex inputs too
    key.integer(uint32_t(version.major));
    key.integer(uint32_t(version.minor));
    key.integer(uint32_t(version.patch));
    key.integer(64);
    key.string(version.flavor ? version.flavor : "");
    key.string(vertexText);
    key.string(fragmentText);
    for (const auto& [location, name] : bindings) {
        key.integer(uint32_t(location));
        key.string(name ? name : "");
    }
    return key;
}

// Only lane a names the file. Lane b is stored inside, so two programs that share a name are still
// told apart by readCache.
std::string fileNameOf(const Lanes& key) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.spv", static_cast<unsigned long long>(key.a));
    return name;
}

// Little-endian byte writer and bounded reader for the cache payload.
struct Writer {
    std::vector<uint8_t> bytes;
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    // Negative values travel as their 32-bit pattern: a blockBinding of -1 is stored as 0xFFFFFFFF
    // and comes back as -1.
    void i32(int v) { u32(uint32_t(v)); }
};

// Each read checks the bytes left before it moves, so a cut-off file gives false and not a read
// past the end.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool u32(uint32_t& v) {
        if (left < 4) return false;
        v = loadLe32(p);
        p += 4;
        left -= 4;
        return true;
    }
    bool i32(int& v) {
        uint32_t u = 0;
        if (!u32(u)) return false;
        v = int(u);
        return true;
    }
    bool words(std::vector<uint32_t>& out) {
        uint32_t n = 0;
        // Dividing what is left, instead of multiplying n by 4, cannot overflow, and it bounds the
        // resize by the real file size. The loop's reads then cannot fail.
        if (!u32(n) || n > left / 4) return false;
        out.resize(n);
        for (uint32_t& w : out) u32(w);
        return true;
    }
};

// Field order and widths must match decodePayload exactly, because the payload carries no tags to
// resynchronise on.
std::vector<uint8_t> encodePayload(const ProgramSpirv& s) {
    Writer w;
    w.u32(uint32_t(s.vertexWords.size()));
    for (uint32_t v : s.vertexWords) w.u32(v);
    w.u32(uint32_t(s.fragmentWords.size()));
    for (uint32_t v : s.fragmentWords) w.u32(v);
    w.i32(s.blockBinding);
    w.i32(s.blockSize);
    w.u32(s.readsBindless ? 1 : 0);
    w.u32(uint32_t(s.inputs.size()));
    for (int v : s.inputs) w.i32(v);
    w.u32(uint32_t(s.uniforms.size()));
    for (const Uniform& u : s.uniforms) {
        w.u32(uint32_t(u.name.size()));
        w.bytes.insert(w.bytes.end(), u.name.begin(), u.name.end());
        w.i32(u.offset);
        w.i32(u.count);
        w.i32(u.stride);
        w.i32(u.matrixStride);
        w.i32(u.columns);
        w.i32(u.components);
        w.i32(u.binding);
        // One bit per flag, taken apart by the same masks in decodePayload: a cube shadow sampler
        // is 2 + 4 + 8 = 14.
        w.u32(uint32_t(u.isInt) | uint32_t(u.isSampler) << 1 | uint32_t(u.isCube) << 2 |
              uint32_t(u.isShadow) << 3 | uint32_t(u.isAccel) << 4);
    }
    // The vector is a member of a local, which a plain return would copy.
    return std::move(w.bytes);
}

// Decodes into a local and moves it to `out` only at the end, so a rejected payload leaves the
// caller's object as it was.
bool decodePayload(const uint8_t* data, size_t size, ProgramSpirv& out) {
    Reader r{data, size};
    ProgramSpirv s;
    uint32_t bindless = 0, inputCount = 0, uniformCount = 0;
    if (!r.words(s.vertexWords) || !r.words(s.fragmentWords) || !r.i32(s.blockBinding) ||
        !r.i32(s.blockSize) || !r.u32(bindless) || !r.u32(inputCount) || inputCount > kInputLimit ||
        inputCount > r.left / 4)
        return false;
    s.readsBindless = bindless != 0;
    s.inputs.resize(inputCount);
    for (int& v : s.inputs) r.i32(v);
    if (!r.u32(uniformCount) || uniformCount > kUniformLimit) return false;
    // The count is not compared with the bytes left; the loop stops at the first uniform whose
    // data runs out, and the list grows only by what was read.
    for (uint32_t i = 0; i < uniformCount; ++i) {
        Uniform u;
        uint32_t nameLength = 0, flags = 0;
        if (!r.u32(nameLength) || nameLength > r.left) return false;
        u.name.assign(reinterpret_cast<const char*>(r.p), nameLength);
        r.p += nameLength;
        r.left -= nameLength;
        if (!r.i32(u.offset) || !r.i32(u.count) || !r.i32(u.stride) || !r.i32(u.matrixStride) ||
            !r.i32(u.columns) || !r.i32(u.components) || !r.i32(u.binding) || !r.u32(flags))
            return false;
        u.isInt = flags & 1;
        u.isSampler = flags & 2;
        u.isCube = flags & 4;
        u.isShadow = flags & 8;
        u.isAccel = flags & 16;
        s.uniforms.push_back(std::move(u));
    }
    // Leftover bytes mean that the layout differs from the one expected. The empty tests come
    // before the [0] accesses, and each module must begin with the SPIR-V magic number.
    if (r.left != 0 || s.vertexWords.empty() || s.fragmentWords.empty() ||
        s.vertexWords[0] != kSpirvMagic || s.fragmentWords[0] != kSpirvMagic)
        return false;
    out = std::move(s);
    return true;
}

// Absent and Rejected both lead to a compile, but only Rejected adds to the rejected counter.
enum class Lookup { Absent, Accepted, Rejected };

// The cache folder ("spirv") lies in the folder the device was given, which is the root of every
// read and write: a link planted at the cache folder or at a file's name is never followed.
struct CachePlace {
    std::filesystem::path root;
    std::string folder;
};
// Splits the folder into its parent and its own name: "/data/spirv/" becomes "/data" and "spirv",
// and a bare "spirv" gets "." as root. The trailing slash has to go first, as it leaves the path
// with an empty file name.
CachePlace placeOf(std::filesystem::path folder) {
    folder = folder.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    return {folder.has_parent_path() ? folder.parent_path() : std::filesystem::path("."), folder.filename().string()};
}

// Accepts a file only when tag, version, both key lanes, payload size and checksum agree and the
// payload decodes. Each size test comes before the bytes it covers are read.
Lookup readCache(const std::filesystem::path& folder, const std::string& name, const Lanes& key, ProgramSpirv& out) {
    Bytes data;
    // A link or FIFO planted at the name counts as absent: never followed, never waited on.
    const CachePlace place = placeOf(folder);
    if (!readFileBelow(place.root, place.folder + "/" + name, data)) return Lookup::Absent;
    if (data.size() < 4 || std::memcmp(data.data(), "VSKV", 4) != 0) return Lookup::Rejected;
    if (data.size() < 8 || loadLe32(&data[4]) != 1)
        return Lookup::Rejected;
    // The stored size must equal the rest of the file exactly, so both cut-off and extended files
    // are rejected.
    if (data.size() < kHeaderSize || loadLe64(&data[8]) != key.a || loadLe64(&data[16]) != key.b ||
        loadLe64(&data[24]) != data.size() - kHeaderSize)
        return Lookup::Rejected;
    const uint8_t* payload = data.data() + kHeaderSize;
    const size_t payloadSize = data.size() - kHeaderSize;
    if (loadLe64(&data[32]) != spirv_detail::checksum(payload, payloadSize)) return Lookup::Rejected;
    return decodePayload(payload, payloadSize, out) ? Lookup::Accepted : Lookup::Rejected;
}

// Writes the header in the order readCache expects, under the same name, so a rejected file is
// replaced by the new one. Nothing is reported back: the caller already has its program.
void storeCache(const std::filesystem::path& folder, const std::string& name, const Lanes& key,
                const ProgramSpirv& s) {
    const std::vector<uint8_t> payload = encodePayload(s);
    Writer w;
    w.bytes = {'V', 'S', 'K', 'V'};
    w.u32(1);
    w.u64(key.a);
    w.u64(key.b);
    w.u64(payload.size());
    w.u64(spirv_detail::checksum(payload.data(), payload.size()));
    w.bytes.insert(w.bytes.end(), payload.begin(), payload.end());

    const CachePlace place = placeOf(folder);
    replaceFileMakingFolders(place.root, place.folder + "/" + name, w.bytes);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Debug copies of the rewritten texts, at most eight per process, kept beside the cache files.
void dumpTexts(const std::filesystem::path& folder, const spirv_detail::Texts& t) {
    // Read once per process; a later change of the variable has no effect.
    static const bool enabled = envVar("VESK_VK_DEBUG") != nullptr;
    if (!enabled || folder.empty()) return;
    // Takes a number even beyond the limit, so that threads calling together get different file
    // names; numbers 0 to 7 are written.
    const int number = debugDumps.fetch_add(1);
    if (number > 7) return;
    const std::string text = "// vertex\n" + t.vertex + "\n// fragment\n" + t.fragment + "\n";
    const CachePlace place = placeOf(folder);
    replaceFileMakingFolders(place.root, place.folder + "/vkdump-" + std::to_string(number) + ".glsl", asBytes(text));
}

void setLog(std::string* log, std::string text) {
    if (log) *log = std::move(text);
}

// Both stages get the same settings, so that their loose uniforms end up in one block of the same
// name and binding when linked. The source pointer is kept by the shader, not the text, so the
// text must live until parse returns.
bool compileStage(glslang::TShader& shader, const std::string& text, EShLanguage stage) {
    const char* source = text.c_str();
    shader.setStrings(&source, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
    // Lets plain GLSL uniforms outside a block through, which Vulkan rules otherwise refuse;
    // glslang gathers them into the block named below.
    shader.setEnvInputVulkanRulesRelaxed();
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
    shader.setGlobalUniformBlockName("vesk_Uniforms");
    shader.setGlobalUniformSet(0);
    shader.setGlobalUniformBinding(0);
    // Binding 0 belongs to the uniform block, so sampler and texture bindings are shifted up by
    // one.
    shader.setShiftBinding(glslang::EResSampler, 1);
    shader.setShiftBinding(glslang::EResTexture, 1);
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    // Makes an #include in a shader text fail the parse.
    glslang::TShader::ForbidIncluder includer;
    const auto messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules);
    // 330 core is only the default; a #version line in the text takes precedence.
    return shader.parse(GetDefaultResources(), 330, ECoreProfile, false, false, messages, includer);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Lists what the device has to supply: members of the vesk_Uniforms block, usable samplers, the
// vesk_Scene acceleration structure and the vertex input locations. It needs a program that has
// been linked and mapped, since the bindings come from there.
void reflect(const glslang::TProgram& program, const std::string& fragmentText, ProgramSpirv& out) {
    out.uniforms.clear();
    out.blockBinding = -1;
    // Stays -1 when the program has no such block; ordinary uniforms are then all skipped.
    int blockIndex = -1;
    for (int i = 0; i < program.getNumUniformBlocks(); ++i) {
        const glslang::TObjectReflection& block = program.getUniformBlock(i);
        if (block.name != "vesk_Uniforms") continue;
        out.blockBinding = block.getBinding();
        out.blockSize = block.size;
        blockIndex = i;
    }
    for (int i = 0; i < program.getNumUniformVariables(); ++i) {
        const glslang::TObjectReflection& r = program.getUniform(i);
        Uniform u;
        u.name = r.name;
        // The prefix is 14 characters with its dot, so "vesk_Uniforms.tint" is listed as "tint".
        if (startsWith(u.name, "vesk_Uniforms.")) u.name.erase(0, 14);
        u.count = std::max(1, r.size);
        // These names are left out of the uniform list; the bindless images are reported through
        // readsBindless instead.
        if (startsWith(u.name, "vesk_Images") || startsWith(u.name, "vesk_HitSampler")) continue;
        const glslang::TType* type = r.getType();
        if (u.name == "vesk_Scene") {
            u.isAccel = true;
            u.binding = r.getBinding();
            out.uniforms.push_back(std::move(u));
            continue;
        }
        if (!type) continue;
        if (type->getBasicType() == glslang::EbtSampler) {
            const glslang::TSampler& s = type->getSampler();
            // Only single-sampled, non-array float samplers of 2D, cube or non-shadow 3D kind are
            // listed; others are dropped without an error.
            const bool plain = s.isCombined() && !s.isArrayed() && !s.isMultiSample() && s.type == glslang::EbtFloat;
            const bool kind = (s.dim == glslang::Esd2D) || (s.dim == glslang::EsdCube) ||
                              (s.dim == glslang::Esd3D && !s.isShadow());
            if (!plain || !kind) continue;
            u.isSampler = true;
            u.isCube = s.dim == glslang::EsdCube;
            u.isShadow = s.isShadow();
            u.binding = r.getBinding();
            out.uniforms.push_back(std::move(u));
            continue;
        }
        // Drops members of other uniform blocks, whose offsets refer to a different buffer.
        if (blockIndex < 0 || r.index != blockIndex) continue;
        u.offset = r.offset;
        // A non-array reports no stride and gets 16, the smallest array stride in std140.
        u.stride = r.arrayStride < 1 ? 16 : r.arrayStride;
        const glslang::TBasicType basic = type->getBasicType();
        const bool scalarKind = basic == glslang::EbtFloat || basic == glslang::EbtInt ||
                                basic == glslang::EbtUint || basic == glslang::EbtBool;
        if (type->isMatrix() && basic == glslang::EbtFloat && type->getMatrixCols() == type->getMatrixRows() &&
            type->getMatrixCols() >= 2 && type->getMatrixCols() <= 4) {
            // Only square float matrices come here. A mat3 gets 3 columns of 3 components, with
            // columns 16 bytes apart as std140 pads them.
            u.columns = u.components = type->getMatrixCols();
            u.matrixStride = 16;
        } else if (scalarKind && type->isVector() && type->getVectorSize() >= 2 && type->getVectorSize() <= 4) {
            u.components = type->getVectorSize();
        }
        // Unsigned and bool values count as integers too.
        u.isInt = !type->isMatrix() && (basic == glslang::EbtInt || basic == glslang::EbtUint || basic == glslang::EbtBool);
        out.uniforms.push_back(std::move(u));
    }
    // A plain text search of the caller's fragment shader, not of the rewritten one.
    out.readsBindless = fragmentText.find("vesk_Images") != std::string::npos;
    out.inputs.clear();
    for (int i = 0; i < program.getNumPipeInputs(); ++i) {
        const glslang::TType* type = program.getPipeInput(i).getType();
        // Inputs without a location, such as built-ins, have no attribute to feed them.
        if (!type || !type->getQualifier().hasLocation()) continue;
        const int location = int(type->getQualifier().layoutLocation);
        if (location >= 0 && location <= 63) out.inputs.push_back(location);
    }
}

} // namespace

namespace spirv_detail {

// The length is not mixed in; readCache compares the payload size separately.
uint64_t checksum(const uint8_t* data, size_t size) {
    Lanes lanes;
    lanes.bytes(data, size);
    return lanes.a ^ (lanes.b * 2);
}

std::string cacheFileName(const std::string& vertexText, const std::string& fragmentText,
                          const std::vector<std::pair<int, const char*>>& bindings) {
    return fileNameOf(programKey(vertexText, fragmentText, bindings));
}

} // namespace spirv_detail

// An empty path turns the cache off. A compile already running goes on with the folder it copied
// at its start.
void setCacheFolder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(spirvMutex);
    spirvFolder = folder;
}

bool available() { return true; }

SpirvCacheStats cacheStats() {
    std::lock_guard<std::mutex> lock(spirvMutex);
    return counters;
}

// `out` is written only on success, and `log`, which may be null, only on failure. A failed
// compile changes no counter.
bool compileProgram(const std::string& vertexText, const std::string& fragmentText,
                    const std::vector<std::pair<int, const char*>>& bindings, ProgramSpirv& out,
                    std::string* log) {
    std::filesystem::path folder;
    {
        // Copies the folder so that the lock is not held during file access and compilation.
        std::lock_guard<std::mutex> lock(spirvMutex);
        folder = spirvFolder;
    }
    const auto start = std::chrono::steady_clock::now();

    Lanes key;
    std::string fileName;
    bool rejected = false;
    if (!folder.empty()) {
        key = programKey(vertexText, fragmentText, bindings);
        fileName = fileNameOf(key);
        const Lookup found = readCache(folder, fileName, key, out);
        if (found == Lookup::Accepted) {
            std::lock_guard<std::mutex> lock(spirvMutex);
            counters.read += 1;
            counters.readMs += millisecondsSince(start);
            return true;
        }
        rejected = found == Lookup::Rejected;
    }

    const spirv_detail::Texts texts = spirv_detail::rewriteTexts(vertexText, fragmentText, bindings);
    // Before compiling, so that texts the compiler refuses are dumped as well. Cache hits never
    // get here.
    dumpTexts(folder, texts);

    // glslang needs one initialisation per process; done here, a run served wholly from the cache
    // never starts it.
    std::call_once(compilerInit, [] { glslang::InitializeProcess(); });
    glslang::TShader vertex(EShLangVertex);
    if (!compileStage(vertex, texts.vertex, EShLangVertex)) {
        setLog(log, std::string("vertex shader: ") + vertex.getInfoLog());
        return false;
    }
    glslang::TShader fragment(EShLangFragment);
    if (!compileStage(fragment, texts.fragment, EShLangFragment)) {
        setLog(log, std::string("fragment shader: ") + fragment.getInfoLog());
        return false;
    }
    // Declared after both shaders so that it is destroyed before them, as glslang requires: the
    // program refers to them without owning them.
    glslang::TProgram program;
    program.addShader(&vertex);
    program.addShader(&fragment);
    const auto messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules);
    // mapIO assigns the final bindings and locations, so it must come before the reflection and
    // the SPIR-V generation that read them.
    if (!program.link(messages) || !program.mapIO()) {
        setLog(log, std::string("link: ") + program.getInfoLog());
        return false;
    }
    // Every declared vertex input stays in the module's interface, used or not: each one needs a
    // source in the pipeline, so the reflection lists the inactive ones too.
    if (!program.buildReflection(EShReflectionStrictArraySuffix | EShReflectionSeparateBuffers |
                                 EShReflectionAllIOVariables)) {
        setLog(log, "reflection failed");
        return false;
    }
    ProgramSpirv result;
    glslang::SpvOptions options;
    glslang::GlslangToSpv(*program.getIntermediate(EShLangVertex), result.vertexWords, &options);
    glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), result.fragmentWords, &options);
    reflect(program, fragmentText, result);
    out = std::move(result);

    if (!folder.empty()) storeCache(folder, fileName, key, out);
    std::lock_guard<std::mutex> lock(spirvMutex);
    counters.compiled += 1;
    if (rejected) counters.rejected += 1;
    // The time covers the whole call, including the failed cache lookup and the writing of the new
    // file.
    counters.compiledMs += millisecondsSince(start);
    return true;
}

} // namespace vesk::render::vk
