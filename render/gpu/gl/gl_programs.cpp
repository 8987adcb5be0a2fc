// The OpenGL device's programs: two-step builds, the program binary cache and uniforms.
#include "render/gpu/gl/gl_device.h"

#include "core/folder_below.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vesk::render::gpu {

namespace {

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvSwappedBasis = 0x84222325cbf29ce4ull; // the basis with its halves swapped
constexpr GLsizei kMaxLogBytes = 4096;
// Program binaries run to a few megabytes; a larger file is not one of ours and is treated as
// absent rather than read whole.
constexpr long kMaxCacheFileBytes = 64L << 20;

std::string hex16(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::vector<std::pair<int, std::string>> copyBindings(const AttributeBindings& bindings) {
    std::vector<std::pair<int, std::string>> copy;
    copy.reserve(bindings.size());
    for (const auto& [location, name] : bindings) copy.emplace_back(location, name ? name : "");
    return copy;
}

GLuint compileShader(GLenum kind, const std::string& source) {
    const GLuint shader = gl::CreateShader(kind);
    const GLchar* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    gl::ShaderSource(shader, 1, &text, &length);
    gl::CompileShader(shader);
    return shader;
}

// True, with the shader's log, when it failed to compile.
bool shaderFailed(GLuint shader, std::string& log) {
    GLint ok = GL_FALSE;
    gl::GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return false;
    char text[kMaxLogBytes] = {};
    GLsizei length = 0;
    gl::GetShaderInfoLog(shader, kMaxLogBytes, &length, text);
    log.assign(text, static_cast<size_t>(std::clamp<GLsizei>(length, 0, kMaxLogBytes)));
    return true;
}

bool linked(GLuint program) {
    GLint ok = GL_FALSE;
    gl::GetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok == GL_TRUE;
}

// A cache file read whole; empty when it is absent, shorter than 5 bytes, larger than any
// program binary, not fully read, or not a regular file of its own (a planted link or FIFO).
std::vector<uint8_t> readCacheFile(const std::filesystem::path& root, const std::string& name) {
    std::vector<uint8_t> bytes;
    if (!readFileBelow(root, name, bytes, kMaxCacheFileBytes) || bytes.size() < 5) bytes.clear();
    return bytes;
}

} // namespace

uint64_t fnv1a64(const void* data, size_t size, uint64_t basis) {
    uint64_t h = basis;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string glDriverHash(const char* vendor, const char* renderer, const char* version) {
    std::string text;
    for (const char* part : {vendor, renderer, version}) {
        text += part ? part : "?";
        text += '\n';
    }
    return hex16(fnv1a64(text.data(), text.size(), kFnvBasis));
}

std::string programKeyText(const std::string& vertexSource, const std::string& fragmentSource,
                           const AttributeBindings& bindings) {
    std::string text = vertexSource;
    text += '\0';
    text += fragmentSource;
    text += '\0';
    for (const auto& [location, name] : bindings) {
        text += std::to_string(location);
        text += '=';
        text += name ? name : "";
        text += ';';
    }
    return text;
}

std::string programCacheKey(const std::string& vertexSource, const std::string& fragmentSource,
                            const AttributeBindings& bindings) {
    const std::string text = programKeyText(vertexSource, fragmentSource, bindings);
    return hex16(fnv1a64(text.data(), text.size(), kFnvBasis)) +
           hex16(fnv1a64(text.data(), text.size(), kFnvSwappedBasis));
}

void GlDevice::setProgramCache(const std::filesystem::path& folder) {
    programCacheFolder_.clear();
    if (folder.empty() || !programBinary_ || !getProgramBinary_ || !programParameteri_) return;
    GLint formats = 0;
    gl::GetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats < 1) return;
    const auto text = [](GLenum name) {
        const GLubyte* s = gl::GetString(name);
        return s ? reinterpret_cast<const char*>(s) : nullptr;
    };
    // A new driver, renderer or GL version gets a folder of its own, made inside `folder` without
    // following a link: a link planted in its place keeps the cache off.
    const std::string driver = glDriverHash(text(GL_VENDOR), text(GL_RENDERER), text(GL_VERSION));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    FolderBelow made;
    if (!made.open(folder, driver + "/x", nullptr, true)) return;
    programCacheRoot_ = folder;
    programCacheDriver_ = driver;
    programCacheFolder_ = (folder / driver).string();
}

unsigned GlDevice::compileProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                  const std::vector<std::pair<int, std::string>>& bindings, const std::string& key,
                                  PendingProgram& pending) {
    pending.vertexShader = compileShader(GL_VERTEX_SHADER, vertexSource);
    pending.fragmentShader = compileShader(GL_FRAGMENT_SHADER, fragmentSource);
    pending.key = key;
    const GLuint program = gl::CreateProgram();
    gl::AttachShader(program, pending.vertexShader);
    gl::AttachShader(program, pending.fragmentShader);
    for (const auto& [location, name] : bindings)
        gl::BindAttribLocation(program, static_cast<GLuint>(location), name.c_str());
    if (!key.empty()) programParameteri_(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    gl::LinkProgram(program);
    return program;
}

unsigned GlDevice::queueProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                const AttributeBindings& bindings) {
    std::string key;
    if (!programCacheFolder_.empty()) {
        key = programCacheKey(vertexSource, fragmentSource, bindings);
        const std::vector<uint8_t> file = readCacheFile(programCacheRoot_, programCacheDriver_ + "/" + key + ".bin");
        if (!file.empty()) {
            // The driver's binary format comes first, in this machine's byte order.
            GLenum format = 0;
            std::memcpy(&format, file.data(), 4);
            const GLuint program = gl::CreateProgram();
            programBinary_(program, format, file.data() + 4, static_cast<GLsizei>(file.size() - 4));
            PendingProgram pending;
            pending.fromBinary = true;
            pending.key = key;
            pending.vertexSource = vertexSource;
            pending.fragmentSource = fragmentSource;
            pending.bindings = copyBindings(bindings);
            pendingPrograms_[program] = std::move(pending);
            return program;
        }
    }
    PendingProgram pending;
    const unsigned program = compileProgram(vertexSource, fragmentSource, copyBindings(bindings), key, pending);
    pendingPrograms_[program] = std::move(pending);
    return program;
}

unsigned GlDevice::finishProgram(unsigned handle, std::string* log) {
    auto found = pendingPrograms_.find(handle);
    if (found == pendingPrograms_.end()) return 0;
    PendingProgram pending = std::move(found->second);
    pendingPrograms_.erase(found);

    unsigned program = handle;
    if (pending.fromBinary) {
        if (linked(program)) return program;
        // The driver refused the binary (another driver version, a damaged file): build from
        // source and write the file anew.
        gl::DeleteProgram(program);
        PendingProgram rebuilt;
        program = compileProgram(pending.vertexSource, pending.fragmentSource, pending.bindings, pending.key, rebuilt);
        pending = std::move(rebuilt);
    }

    std::string failure;
    bool failed = shaderFailed(pending.vertexShader, failure) || shaderFailed(pending.fragmentShader, failure);
    if (!failed && !linked(program)) {
        failed = true;
        char text[kMaxLogBytes] = {};
        GLsizei length = 0;
        gl::GetProgramInfoLog(program, kMaxLogBytes, &length, text);
        failure.assign(text, static_cast<size_t>(std::clamp<GLsizei>(length, 0, kMaxLogBytes)));
    }
    gl::DeleteShader(pending.vertexShader);
    gl::DeleteShader(pending.fragmentShader);

    if (!failed) {
        if (!pending.key.empty()) writeCacheFile(program, pending.key);
        return program;
    }
    if (log) *log = failure;
    gl::DeleteProgram(program);
    return 0;
}

void GlDevice::writeCacheFile(unsigned program, const std::string& key) {
    // A program queued while the cache was on but finished after it was turned off is not
    // written: without a folder its path would name a file at the file system's root.
    if (programCacheFolder_.empty()) return;
    GLint length = 0;
    gl::GetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(length) + 4);
    GLsizei written = 0;
    GLenum format = 0;
    getProgramBinary_(program, length, &written, &format, bytes.data() + 4);
    if (written <= 0) return;
    std::memcpy(bytes.data(), &format, 4);
    const size_t total = static_cast<size_t>(std::min<GLsizei>(written, length)) + 4;

    // Written under a temporary name of its own and renamed, so a half-written file is never read
    // and nothing planted at either name is written through.
    bytes.resize(total);
    replaceFileMakingFolders(programCacheRoot_, programCacheDriver_ + "/" + key + ".bin", bytes);
}

unsigned GlDevice::buildProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                const AttributeBindings& bindings, std::string* log) {
    return finishProgram(queueProgram(vertexSource, fragmentSource, bindings), log);
}

void GlDevice::useProgram(unsigned program) {
    gl::UseProgram(program);
    currentProgram_ = program;
}

unsigned GlDevice::currentProgram() { return currentProgram_; }

int GlDevice::uniformLocation(unsigned program, const char* name) { return gl::GetUniformLocation(program, name); }

void GlDevice::uniform1i(int location, int value) { gl::Uniform1i(location, value); }
void GlDevice::uniform1f(int location, float value) { gl::Uniform1f(location, value); }
void GlDevice::uniform3f(int location, float x, float y, float z) { gl::Uniform3f(location, x, y, z); }
void GlDevice::uniform4f(int location, float x, float y, float z, float w) { gl::Uniform4f(location, x, y, z, w); }
void GlDevice::uniform3fv(int location, int count, const float* values) { gl::Uniform3fv(location, count, values); }
void GlDevice::uniform4fv(int location, int count, const float* values) { gl::Uniform4fv(location, count, values); }
void GlDevice::uniformMatrix3fv(int location, int count, const float* values) {
    gl::UniformMatrix3fv(location, count, GL_FALSE, values);
}
void GlDevice::uniformMatrix4fv(int location, int count, const float* values) {
    gl::UniformMatrix4fv(location, count, GL_FALSE, values);
}

} // namespace vesk::render::gpu
