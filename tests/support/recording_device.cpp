/*
 * Plays the part of a graphics device for tests without drawing: nearly every command appends a
 * text line to `calls`, while maps keep what was created, uploaded and set. Handles come from one
 * shared counter, so a texture and a buffer do not get the same number. State setters write to
 * current-state fields, and a draw copies those fields, plus the uniform values of the program in
 * use, into a new entry of `draws`; state must therefore be set before the draw that is to show
 * it. Uniforms are found by parsing the shader text when a program is made, and their position in
 * that list is their location. Tests steer the outcome through `caps` and the fail settings, and
 * decide with completeReads when texture reads finish.
 */
#include "tests/support/recording_device.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

namespace vesk::test {

namespace gpu = render::gpu;

namespace {

// Program text without comments and preprocessor lines, as a list of tokens.
std::vector<std::string> glslTokens(const std::string& text) {
    std::vector<std::string> tokens;
    size_t i = 0;
    // True while only white space has been met on the current line. A "#" opens a preprocessor
    // line just in that case, so the first other character clears the flag.
    bool lineStart = true;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') { lineStart = true; ++i; continue; }
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        // The skip stops on the newline without consuming it. The next turn then sets `lineStart`
        // again, which is what lets a second directive directly below be recognised as well.
        if (lineStart && c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            // Dots belong to the word, so "1.0" is one token, and so is "light.pos". The
            // declarations parsed below hold no member access, so joined names do no harm there.
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' || text[j] == '.'))
                ++j;
            tokens.push_back(text.substr(i, j - i));
            i = j;
            continue;
        }
        // Other characters stand alone, even in operators: "+=" becomes "+" and "=". The parser
        // can therefore compare against single characters such as "{", "[" and ";".
        tokens.emplace_back(1, c);
        ++i;
    }
    return tokens;
}

// One declared name of a struct. The type stays as written and is looked up only when a uniform is
// expanded, which is how structs inside structs get resolved.
struct Member {
    std::string type, name;
    int array = 0;  // 0: not an array
};

// Only a size written in digits is evaluated: "4" gives 4. A named constant gives 1, since the
// tokens carry no macro values. The result is at least 1, even for "0", because 0 in Member::array
// is kept for names that are no array.
int arraySize(const std::string& token) {
    if (token.empty() || !std::isdigit(static_cast<unsigned char>(token[0]))) return 1;
    return std::max(1, std::atoi(token.c_str()));
}

// Reads "name [N]" at `i`; returns false when no name stands there.
bool readDeclarator(const std::vector<std::string>& t, size_t& i, Member& m) {
    // Looking at the first character is allowed because glslTokens never emits an empty token. On
    // false both `i` and `m` are unchanged, so the caller can go on from the same token.
    if (i >= t.size() || !(std::isalpha(static_cast<unsigned char>(t[i][0])) || t[i][0] == '_')) return false;
    m.name = t[i++];
    m.array = 0;
    if (i < t.size() && t[i] == "[") {
        ++i;
        // Only the first token between the brackets sets the size, and "[]" counts as 1. The loop
        // below then runs to the closing bracket whatever else stands there.
        m.array = i < t.size() && t[i] != "]" ? arraySize(t[i]) : 1;
        while (i < t.size() && t[i] != "]") ++i;
        if (i < t.size()) ++i;
    }
    return true;
}

// Skips an initialiser up to the next top-level "," or ";".
void skipInitializer(const std::vector<std::string>& t, size_t& i) {
    // Counts open brackets so that the commas in "vec3(1, 2, 3), b" do not end the initialiser
    // early. `i` is left on the "," or ";" itself, from which the caller tells whether another
    // name follows.
    int depth = 0;
    while (i < t.size()) {
        if (t[i] == "(" || t[i] == "{" || t[i] == "[") ++depth;
        else if (t[i] == ")" || t[i] == "}" || t[i] == "]") --depth;
        else if (depth <= 0 && (t[i] == "," || t[i] == ";")) return;
        ++i;
    }
}

// Flattens one declaration into leaf names. With struct Light { vec3 pos; float k[2]; }, "uniform
// Light l[2]" gives l[0].pos, l[0].k[0], l[0].k[1], then the same three for l[1]. Elements of a
// plain array get entries side by side, and setUniform relies on that when it writes several
// elements from one location.
void expand(const std::map<std::string, std::vector<Member>>& structs, const std::string& name,
            const std::string& type, int array, std::vector<RecordingDevice::Uniform>& out, int depth) {
    // Ends the recursion for a struct that names itself as a member, which would otherwise never
    // stop. Levels 0 to 8 are expanded; anything deeper adds no entry.
    if (depth > 8) return;
    const int elements = array > 0 ? array : 1;
    for (int e = 0; e < elements; ++e) {
        const std::string element = array > 0 ? name + "[" + std::to_string(e) + "]" : name;
        auto s = structs.find(type);
        // A type missing from the table is taken as a leaf. This covers built-in types such as
        // float, mat4 or sampler2D, and it is the only place where entries are created.
        if (s == structs.end()) {
            RecordingDevice::Uniform u;
            u.name = element;
            u.type = type;
            out.push_back(std::move(u));
            continue;
        }
        for (const Member& m : s->second) expand(structs, element + "." + m.name, m.type, m.array, out, depth + 1);
    }
}

// Walks the tokens once and adds the uniforms of one shader stage to `out`. Structs enter the
// table as they are met, so a struct has to stand before the uniform that uses it, as GLSL demands
// anyway. `seen` is passed in so that two stages can share it.
void declaredIn(const std::string& text, std::map<std::string, std::vector<Member>>& structs,
                std::vector<RecordingDevice::Uniform>& out, std::set<std::string>& seen) {
    const std::vector<std::string> t = glslTokens(text);
    // Brace depth. Declarations count only at 0, which keeps function bodies out of the search.
    int depth = 0;
    for (size_t i = 0; i < t.size();) {
        if (t[i] == "{") { ++depth; ++i; continue; }
        if (t[i] == "}") { --depth; ++i; continue; }
        if (depth == 0 && t[i] == "struct" && i + 2 < t.size() && t[i + 2] == "{") {
            const std::string sname = t[i + 1];
            // Jumps over "struct", the name and "{". The opening brace is thus not counted in
            // `depth`, and the closing one is stepped over below without being counted either.
            i += 3;
            std::vector<Member> members;
            while (i < t.size() && t[i] != "}") {
                const std::string type = t[i++];
                Member m;
                m.type = type;
                while (readDeclarator(t, i, m)) {
                    members.push_back(m);
                    // In "float a, b;" the second name reuses `m`: readDeclarator replaces the
                    // name and the array size but leaves the type alone, so `b` is a float too.
                    if (i < t.size() && t[i] == ",") { ++i; continue; }
                    break;
                }
                while (i < t.size() && t[i] != ";" && t[i] != "}") ++i;
                if (i < t.size() && t[i] == ";") ++i;
            }
            // Passes the closing brace, if the text did not end before it. A ";" behind it needs
            // no handling, as the main loop steps over tokens it does not know.
            if (i < t.size()) ++i;
            structs[sname] = std::move(members);
            continue;
        }
        if (depth == 0 && t[i] == "uniform" && i + 1 < t.size()) {
            ++i;
            while (i < t.size() && (t[i] == "highp" || t[i] == "mediump" || t[i] == "lowp")) ++i;
            if (i >= t.size()) break;
            const std::string type = t[i++];
            // `i` still points at "{", so the top of the loop counts it and the block's members
            // are passed over at depth 1.
            if (i < t.size() && t[i] == "{") continue;  // a uniform block: not used by these programs
            Member m;
            while (readDeclarator(t, i, m)) {
                std::vector<RecordingDevice::Uniform> found;
                expand(structs, m.name, type, m.array, found, 0);
                // A uniform declared in both stages, or twice in one, keeps its first entry. Its
                // location is then the same for both stages.
                for (auto& u : found)
                    if (seen.insert(u.name).second) out.push_back(std::move(u));
                // Needed before the comma test: in "uniform float a = 1.0, b;" the declarator of
                // `a` ends at "=", and `b` would be missed without moving on to the comma.
                if (i < t.size() && t[i] == "=") skipInitializer(t, i);
                if (i < t.size() && t[i] == ",") { ++i; continue; }
                break;
            }
            continue;
        }
        ++i;
    }
}

std::string handleText(unsigned h) { return std::to_string(h); }

} // namespace

// The vertex stage goes first, so its uniforms get the lower locations. Each stage has its own
// struct table, since the two texts may define one struct name differently, while `seen` spans
// both to merge shared uniforms.
std::vector<RecordingDevice::Uniform> declaredUniforms(const std::string& vertex, const std::string& fragment) {
    std::map<std::string, std::vector<Member>> structs;
    std::vector<RecordingDevice::Uniform> out;
    std::set<std::string> seen;
    declaredIn(vertex, structs, out, seen);
    std::map<std::string, std::vector<Member>> fragmentStructs;
    declaredIn(fragment, fragmentStructs, out, seen);
    return out;
}

// The index in `uniforms` serves as the location, and -1 means not found, as in OpenGL. An exact
// match wins over the array form. For "uniform vec3 p[2]", "p" and "p[0]" give the same index and
// "p[1]" the next one.
int RecordingDevice::Program::location(const std::string& name) const {
    for (size_t i = 0; i < uniforms.size(); ++i)
        if (uniforms[i].name == name) return static_cast<int>(i);
    // "a" names element 0 of an array.
    const std::string first = name + "[0]";
    for (size_t i = 0; i < uniforms.size(); ++i)
        if (uniforms[i].name == first) return static_cast<int>(i);
    return -1;
}

// Null for a name that is not declared and also for one that was never set, so a test can tell
// "never set" from "set to 0". The pointer leads into the program's own storage: a later set shows
// through it.
const std::vector<float>* RecordingDevice::Program::value(const std::string& name) const {
    const int loc = location(name);
    if (loc < 0 || uniforms[static_cast<size_t>(loc)].sets == 0) return nullptr;
    return &uniforms[static_cast<size_t>(loc)].value;
}

RecordingDevice::RecordingDevice() = default;
RecordingDevice::~RecordingDevice() = default;

// A line is the call's name, then its arguments after single spaces. countSince depends on the
// name coming first and being followed by a space or the end.
void RecordingDevice::record(std::string line) { calls.push_back(std::move(line)); }

int RecordingDevice::count(const std::string& name) const { return countSince(0, name); }

// `from` is an index into `calls`; a test can note calls.size() before a step and count only what
// came after. The name must match as a whole word: "clear" counts "clear color ..." but not
// "clearAttachment 3", and "uniform3f" does not count "uniform3fv 2".
int RecordingDevice::countSince(size_t from, const std::string& name) const {
    int n = 0;
    for (size_t i = from; i < calls.size(); ++i) {
        const std::string& c = calls[i];
        if (c.compare(0, name.size(), name) == 0 && (c.size() == name.size() || c[name.size()] == ' ')) ++n;
    }
    return n;
}

const RecordingDevice::Program* RecordingDevice::program(unsigned handle) const {
    auto it = programs.find(handle);
    return it == programs.end() ? nullptr : &it->second;
}

// Asks the program in use at this moment, so the same name can give another answer after
// useProgram. Null also when no known program is in use.
const std::vector<float>* RecordingDevice::uniform(const std::string& name) const {
    const Program* p = program(program_);
    return p ? p->value(name) : nullptr;
}

// Gives 0 for an empty unit. bindTexture removes the entry when texture 0 is bound, so both cases
// look alike here.
unsigned RecordingDevice::textureAt(int unit) const {
    auto it = units_.find(unit);
    return it == units_.end() ? 0 : it->second.texture;
}

// Takes the place of the GPU catching up. A read stays pending until this marks it done, and reads
// begun afterwards wait for the next call, which lets a test choose how many frames a result is
// late.
void RecordingDevice::completeReads() {
    for (auto& [texture, list] : reads_)
        for (PendingRead& r : list) r.done = true;
}

// This and the three queries below answer straight from `caps` and leave no line in `calls`. A
// test may change `caps` between calls, and the next query sees it.
const char* RecordingDevice::backendName() { return caps.backend; }
std::string RecordingDevice::capsText() { return caps.text; }
float RecordingDevice::maxAnisotropy() { return caps.maxAnisotropy; }
int RecordingDevice::maxTextureSize() { return caps.maxTextureSize; }

// The new texture has no images yet, so as an attachment it measures 0x0 until textureImage stores
// face 0, level 0.
unsigned RecordingDevice::createTexture(bool cube, int levels) {
    const unsigned h = next_++;
    Texture& t = textures[h];
    t.cube = cube;
    t.levels = levels;
    record("createTexture " + handleText(h) + (cube ? " cube " : " 2d ") + std::to_string(levels));
    return h;
}

// Stores one image under its face and level, replacing what was there. The call is noted before
// the handle is looked up, so an upload to an unknown texture still shows in `calls` but changes
// nothing else.
void RecordingDevice::textureImage(unsigned texture, int face, int level, gpu::Format format, int width, int height,
                                   gpu::PixelLayout layout, const void* data, size_t bytes) {
    record("textureImage " + handleText(texture) + " " + std::to_string(face) + " " + std::to_string(level) + " " +
           std::to_string(static_cast<int>(format)) + " " + std::to_string(width) + "x" + std::to_string(height));
    auto it = textures.find(texture);
    if (it == textures.end()) return;
    TextureLevel& l = it->second.images[{face, level}];
    l.format = format;
    l.width = width;
    l.height = height;
    l.layout = layout;
    // The passed byte count is used only for compressed data. For other layouts it is worked out
    // from the picture: 4x2 pixels of Bgr8 make 4 * 2 * 3 = 24 bytes, and `data` must hold that
    // many.
    size_t size = bytes;
    if (gpu::imageSource(layout, format) != gpu::SourcePixels::Compressed) {
        size_t perPixel = 4;
        switch (gpu::imageSource(layout, format)) {
        case gpu::SourcePixels::Bgr8: perPixel = 3; break;
        case gpu::SourcePixels::Rgba16F: perPixel = 8; break;
        case gpu::SourcePixels::Rgba32F: perPixel = 16; break;
        case gpu::SourcePixels::R8: perPixel = 1; break;
        case gpu::SourcePixels::Rg8: perPixel = 2; break;
        default: break;
        }
        // A negative side is raised to 0 before the cast; as size_t it would become a huge number
        // and the copy would run far outside `data`.
        size = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * perPixel;
    }
    // Null data declares the level's size and format without contents. The byte list is then
    // empty, and the size test in textureSubImage turns later partial uploads to a non-empty level
    // away.
    if (data) l.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    else l.bytes.clear();
}

void RecordingDevice::textureSubImage(unsigned texture, int level, int x, int y, int width, int height,
                                      gpu::PixelLayout layout, const void* data) {
    record("textureSubImage " + handleText(texture) + " " + std::to_string(level) + " " + std::to_string(x) + " " +
           std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height));
    auto it = textures.find(texture);
    if (it == textures.end()) return;
    // Counted before any of the checks below, so the number covers uploads whose pixels are not
    // stored as well.
    ++it->second.subImages;
    // 4-byte pixels over a stored level of 4-byte pixels, single bytes over a stored level of
    // single bytes and four floats over a level of four floats are written into its bytes.
    auto l = it->second.images.find({0, level});
    const gpu::SourcePixels source = gpu::subImageSource(layout);
    if (!data || l == it->second.images.end()) return;
    // Bytes per pixel of the layouts that are written through; 0 marks the others, which end at
    // the test below.
    const size_t size = source == gpu::SourcePixels::Bgra8     ? 4
                        : source == gpu::SourcePixels::R8      ? 1
                        : source == gpu::SourcePixels::Rgba32F ? 16
                                                               : 0;
    TextureLevel& t = l->second;
    // The stored byte count shows whether the level has pixels of the same size. A 4x4 level of
    // 4-byte pixels holds 64 bytes, so an R8 upload, which expects 16, leaves it alone.
    if (size == 0 || t.bytes.size() != static_cast<size_t>(t.width) * static_cast<size_t>(t.height) * size) return;
    const auto* src = static_cast<const uint8_t*>(data);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const int tx = x + col, ty = y + row;
            // Pixels outside the level are left out one by one. The source position still uses the
            // full `width`, so clipping does not shift the rows; source rows follow each other
            // without padding.
            if (tx < 0 || ty < 0 || tx >= t.width || ty >= t.height) continue;
            std::memcpy(t.bytes.data() + (static_cast<size_t>(ty) * static_cast<size_t>(t.width) + static_cast<size_t>(tx)) * size,
                        src + (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)) * size, size);
        }
}

// A null state is noted in `calls` but neither replaces the stored sampling nor raises its
// counter.
void RecordingDevice::textureSampling(unsigned texture, const gpu::SamplingState* state) {
    record("textureSampling " + handleText(texture));
    auto it = textures.find(texture);
    if (it == textures.end() || !state) return;
    it->second.sampling = *state;
    ++it->second.samplingCalls;
}

void RecordingDevice::textureAnisotropy(unsigned texture, float factor) {
    record("textureAnisotropy " + handleText(texture) + " " + std::to_string(factor));
    auto it = textures.find(texture);
    if (it != textures.end()) it->second.anisotropy = factor;
}

// Values come from the texture's `red` list, not from uploaded bytes. Whatever the list does not
// cover reads as 0: with three entries, a 2x2 read gets a 0 in its fourth place, and an unknown
// texture gives zeros throughout. `out` needs room for width * height floats.
void RecordingDevice::readTexture(unsigned texture, int width, int height, float* out) {
    record("readTexture " + handleText(texture));
    const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    auto it = textures.find(texture);
    for (size_t i = 0; i < n; ++i)
        out[i] = it != textures.end() && i < it->second.red.size() ? it->second.red[i] : 0.0f;
}

// The values are taken now, not when the read is collected, so changing `red` in between does not
// alter the result. Several reads of one texture can be pending; they queue in the order they
// began.
void RecordingDevice::beginTextureRead(unsigned texture, int width, int height) {
    record("beginTextureRead " + handleText(texture));
    PendingRead r;
    r.serial = ++readSerial_;
    r.values.resize(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)));
    readTexture(texture, width, height, r.values.data());
    calls.pop_back();  // the inner read is part of this call
    reads_[texture].push_back(std::move(r));
}

bool RecordingDevice::finishTextureRead(unsigned texture, std::vector<float>* out) {
    record("finishTextureRead " + handleText(texture));
    auto it = reads_.find(texture);
    if (it == reads_.end()) return false;
    auto& list = it->second;
    // The newest completed read wins; it and everything older leave the list.
    for (size_t i = list.size(); i-- > 0;) {
        if (!list[i].done) continue;
        // Has to come before the erase, which destroys this entry. With a null `out` the values
        // are dropped, yet the read still counts as collected.
        if (out) *out = std::move(list[i].values);
        // Example: reads 0 and 1 are done and 2 is pending. The loop passes 2, stops at 1 and
        // erases the first two, so only the pending read stays for a later call.
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return true;
    }
    return false;
}

// Reads still queued go with the texture, so a later finishTextureRead on this handle returns
// false.
void RecordingDevice::destroyTexture(unsigned texture) {
    record("destroyTexture " + handleText(texture));
    textures.erase(texture);
    reads_.erase(texture);
}

// The handle lives on with a new level count and without its images. Sampling state, anisotropy
// and the upload counters keep their values.
void RecordingDevice::reuseTexture(unsigned texture, int levels) {
    record("reuseTexture " + handleText(texture) + " " + std::to_string(levels));
    auto it = textures.find(texture);
    if (it == textures.end()) return;
    it->second.levels = levels;
    it->second.images.clear();
}

int RecordingDevice::videoMemoryUsedMB() { return caps.videoMemoryMB; }

unsigned RecordingDevice::createRenderbuffer(gpu::Format format, int width, int height, int samples) {
    // The extra bit marks the handle as a renderbuffer. Attachment arguments carry just a number,
    // and attachmentSize and failsFramebuffer use this mark to choose the map to search.
    const unsigned h = (next_++) | gpu::kRenderbufferBit;
    renderbuffers[h] = Renderbuffer{format, width, height, samples};
    record("createRenderbuffer " + handleText(h) + " " + std::to_string(static_cast<int>(format)) + " " +
           std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(samples));
    return h;
}

void RecordingDevice::destroyRenderbuffer(unsigned renderbuffer) {
    record("destroyRenderbuffer " + handleText(renderbuffer));
    renderbuffers.erase(renderbuffer);
}

// All three results are set to 0 first, so an unknown attachment reads as 0x0 with 0 samples; none
// of the pointers may be null. A texture is measured by face 0, level 0 and keeps 0 samples.
void RecordingDevice::attachmentSize(unsigned attachment, int* width, int* height, int* samples) const {
    *width = *height = *samples = 0;
    if (gpu::isRenderbuffer(attachment)) {
        auto it = renderbuffers.find(attachment);
        if (it == renderbuffers.end()) return;
        *width = it->second.width;
        *height = it->second.height;
        *samples = it->second.samples;
        return;
    }
    auto it = textures.find(attachment);
    if (it == textures.end()) return;
    auto level = it->second.images.find({0, 0});
    if (level == it->second.images.end()) return;
    *width = level->second.width;
    *height = level->second.height;
}

// Decides whether an attachment spoils a framebuffer. Handle 0 means "none" and passes here;
// createFramebuffer and attachColorTargets check for it themselves where one is required.
bool RecordingDevice::failsFramebuffer(unsigned attachment) const {
    if (attachment == 0) return false;
    // A handle that was never created, or is already destroyed, fails like an incomplete
    // framebuffer.
    if (gpu::isRenderbuffer(attachment) ? !renderbuffers.count(attachment) : !textures.count(attachment)) return true;
    int w = 0, h = 0, samples = 0;
    attachmentSize(attachment, &w, &h, &samples);
    // Lets a test make one exact size fail: both sides must match, and a width of 0 switches the
    // rule off.
    if (failFramebufferWidth > 0 && w == failFramebufferWidth && h == failFramebufferHeight) return true;
    // Fails from this sample count upwards: with 4, both 4 and 8 samples fail and 2 still passes.
    // A setting of 0 switches the rule off, and the limit in `caps` applies after it.
    if (failFramebufferSamples > 0 && samples >= failFramebufferSamples) return true;
    return samples > caps.maxSamples;
}

// One attachment is enough, so depth alone works. A failed attempt returns 0, uses up no handle
// and is still noted, with 0 in the handle's place, so count("createFramebuffer") includes
// failures.
unsigned RecordingDevice::createFramebuffer(unsigned color, unsigned depth) {
    if ((color == 0 && depth == 0) || failsFramebuffer(color) || failsFramebuffer(depth)) {
        record("createFramebuffer 0 " + handleText(color) + " " + handleText(depth));
        return 0;
    }
    const unsigned h = next_++;
    Framebuffer& f = framebuffers[h];
    f.color = color;
    f.depth = depth;
    record("createFramebuffer " + handleText(h) + " " + handleText(color) + " " + handleText(depth));
    return h;
}

void RecordingDevice::destroyFramebuffer(unsigned framebuffer) {
    record("destroyFramebuffer " + handleText(framebuffer));
    framebuffers.erase(framebuffer);
    // Deleting the bound framebuffer falls back to the window, as OpenGL does; otherwise later
    // draws would carry a dead handle.
    if (framebuffer_ == framebuffer) framebuffer_ = 0;
}

void RecordingDevice::bindFramebuffer(unsigned framebuffer) {
    record("bindFramebuffer " + handleText(framebuffer));
    framebuffer_ = framebuffer;
}

void RecordingDevice::blitFramebuffer(unsigned src, unsigned dst, int sx0, int sy0, int sx1, int sy1, int dx0,
                                      int dy0, int dx1, int dy1, bool color, bool depth) {
    record("blitFramebuffer " + handleText(src) + " " + handleText(dst) + " " + std::to_string(sx0) + " " +
           std::to_string(sy0) + " " + std::to_string(sx1) + " " + std::to_string(sy1) + " " + std::to_string(dx0) +
           " " + std::to_string(dy0) + " " + std::to_string(dx1) + " " + std::to_string(dy1) +
           (color ? " color" : "") + (depth ? " depth" : ""));
    // After a blit the window counts as bound. Draws or clears meant for another target need a new
    // bindFramebuffer, or they are noted for framebuffer 0.
    framebuffer_ = 0;
}

void RecordingDevice::readPixels(unsigned framebuffer, int x, int y, int width, int height, void* out) {
    record("readPixels " + handleText(framebuffer) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
           std::to_string(width) + "x" + std::to_string(height));
    auto* bytes = static_cast<uint8_t*>(out);
    // A test can install its own function to supply the picture. It then fills the whole buffer,
    // and the clear colour below is not used.
    if (pixels) {
        pixels(framebuffer, x, y, width, height, bytes);
        return;
    }
    // Handle 0 stands for the framebuffer bound at the moment. Without a `pixels` function the
    // whole area gets that framebuffer's last clear colour, whatever was drawn, or transparent
    // black when it has no entry.
    const unsigned fb = framebuffer ? framebuffer : framebuffer_;
    float c[4] = {0, 0, 0, 0};
    auto it = framebuffers.find(fb);
    if (it != framebuffers.end()) std::copy(it->second.clearColor, it->second.clearColor + 4, c);
    const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    // Writes four bytes per pixel. Clamping comes first so the cast stays in range, and adding 0.5
    // rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128, and 1.0 becomes 255.5, cut to 255.
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            bytes[i * 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp(c[k], 0.0f, 1.0f) * 255.0f + 0.5f);
}

bool RecordingDevice::supportsMultipleTargets() { return caps.multipleTargets; }

// Adds a second colour target to an existing framebuffer. When it refuses, a target attached
// earlier stays in place, and the attempt is in `calls` either way.
bool RecordingDevice::attachColorTargets(unsigned framebuffer, unsigned attachment) {
    record("attachColorTargets " + handleText(framebuffer) + " " + handleText(attachment));
    auto it = framebuffers.find(framebuffer);
    if (!caps.multipleTargets || failAttachments || it == framebuffers.end() || attachment == 0 ||
        failsFramebuffer(attachment))
        return false;
    it->second.second = attachment;
    return true;
}

void RecordingDevice::blitAttachment(unsigned src, unsigned dst, int width, int height) {
    record("blitAttachment " + handleText(src) + " " + handleText(dst) + " " + std::to_string(width) + "x" +
           std::to_string(height));
    framebuffer_ = 0;
}

void RecordingDevice::clearAttachment(unsigned framebuffer) { record("clearAttachment " + handleText(framebuffer)); }
void RecordingDevice::attachmentColorMask(bool write) { record(std::string("attachmentColorMask ") + (write ? "1" : "0")); }

unsigned RecordingDevice::createBuffer() {
    const unsigned h = next_++;
    // Indexing alone creates the entry, so the buffer exists with no bytes before the first
    // bufferData.
    buffers[h];
    record("createBuffer " + handleText(h));
    return h;
}

// Replaces the whole contents, whatever size they had. Null data gives `size` zero bytes, so the
// buffer can be filled piece by piece with bufferSubData afterwards.
void RecordingDevice::bufferData(unsigned buffer, size_t size, const void* data, bool dynamic) {
    record("bufferData " + handleText(buffer) + " " + std::to_string(size) + (dynamic ? " dynamic" : " static"));
    auto& bytes = buffers[buffer];
    if (data) bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    else bytes.assign(size, 0);
    dynamicBuffers[buffer] = dynamic;
}

void RecordingDevice::bufferSubData(unsigned buffer, size_t offset, size_t size, const void* data) {
    record("bufferSubData " + handleText(buffer) + " " + std::to_string(offset) + " " + std::to_string(size));
    auto& bytes = buffers[buffer];
    if (offset + size > bytes.size()) bytes.resize(offset + size);  // a real device would reject this
    if (data && size) std::memcpy(bytes.data() + offset, data, size);
}

void RecordingDevice::destroyBuffer(unsigned buffer) {
    record("destroyBuffer " + handleText(buffer));
    buffers.erase(buffer);
}

// Keeps a copy of the attributes and just the handles of the buffers. Their bytes are looked up at
// draw time, so data uploaded after the layout was made is what a draw captures.
unsigned RecordingDevice::createVertexLayout(const gpu::VertexAttribute* attribs, int count, unsigned indexBuffer) {
    const unsigned h = next_++;
    Layout& l = layouts[h];
    if (attribs && count > 0) l.attributes.assign(attribs, attribs + count);
    l.indexBuffer = indexBuffer;
    record("createVertexLayout " + handleText(h) + " " + std::to_string(count) + " " + handleText(indexBuffer));
    return h;
}

void RecordingDevice::destroyVertexLayout(unsigned layout) {
    record("destroyVertexLayout " + handleText(layout));
    layouts.erase(layout);
    if (layout_ == layout) layout_ = 0;
}

void RecordingDevice::bindVertexLayout(unsigned layout) {
    record("bindVertexLayout " + handleText(layout));
    layout_ = layout;
}

// The common part of buildProgram and finishProgram. It writes no line to `calls` itself, so each
// of them can note the result under its own name.
unsigned RecordingDevice::makeProgram(const std::string& vertex, const std::string& fragment,
                                      const gpu::AttributeBindings& bindings, std::string* log) {
    // A test names a piece of shader text that makes the build fail. The check for empty is needed
    // because find succeeds for an empty string in any text, which would fail all programs. A
    // failed build uses up no handle.
    if (!failBuildText.empty() &&
        (vertex.find(failBuildText) != std::string::npos || fragment.find(failBuildText) != std::string::npos)) {
        if (log) *log = failBuildLog;
        return 0;
    }
    const unsigned h = next_++;
    Program& p = programs[h];
    p.vertex = vertex;
    p.fragment = fragment;
    for (const auto& [location, name] : bindings) p.bindingNames.emplace_back(name ? name : "");
    p.bindings = bindings;
    // The pointers are set in a second pass, after the last name is stored. While `bindingNames`
    // still grows it may move its strings, and pointers taken earlier would then dangle. Pointing
    // at these copies also frees the program from the caller's strings.
    for (size_t i = 0; i < p.bindings.size(); ++i) p.bindings[i].second = p.bindingNames[i].c_str();
    p.uniforms = declaredUniforms(vertex, fragment);
    return h;
}

unsigned RecordingDevice::buildProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                       const gpu::AttributeBindings& bindings, std::string* log) {
    const unsigned h = makeProgram(vertexSource, fragmentSource, bindings, log);
    record("buildProgram " + handleText(h));
    return h;
}

// Only stores copies of the sources and bindings under a ticket. Nothing is parsed and no failure
// shows here; both happen in finishProgram. The ticket is not the program's handle, which is drawn
// from the counter later.
unsigned RecordingDevice::queueProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                       const gpu::AttributeBindings& bindings) {
    const unsigned ticket = next_++;
    Queued& q = queued_[ticket];
    q.vertex = vertexSource;
    q.fragment = fragmentSource;
    for (const auto& [location, name] : bindings) q.names.emplace_back(name ? name : "");
    q.bindings = bindings;
    for (size_t i = 0; i < q.bindings.size(); ++i) q.bindings[i].second = q.names[i].c_str();
    record("queueProgram " + handleText(ticket));
    return ticket;
}

// A ticket works once. It is removed even when the build fails, so a second call with it returns
// 0, as an unknown ticket does.
unsigned RecordingDevice::finishProgram(unsigned pending, std::string* log) {
    auto it = queued_.find(pending);
    if (it == queued_.end()) {
        record("finishProgram " + handleText(pending) + " 0");
        return 0;
    }
    const unsigned h = makeProgram(it->second.vertex, it->second.fragment, it->second.bindings, log);
    // Must follow makeProgram, which receives references to the strings inside this entry.
    queued_.erase(it);
    record("finishProgram " + handleText(pending) + " " + handleText(h));
    return h;
}

// The handle is not checked. With an unknown one in use, uniform calls are noted but store
// nothing, and draws list no uniforms.
void RecordingDevice::useProgram(unsigned program) {
    record("useProgram " + handleText(program));
    program_ = program;
}

unsigned RecordingDevice::currentProgram() { return program_; }

int RecordingDevice::uniformLocation(unsigned program, const char* name) {
    auto it = programs.find(program);
    if (it == programs.end() || !name) return -1;
    return it->second.location(name);
}

// The uniform calls all end here. `what` is the caller's name for the line in `calls`, and
// location -1 is noted and then ignored, as in OpenGL. Values go to the program in use, so
// useProgram has to come first.
void RecordingDevice::setUniform(int location, const float* values, int perElement, int elements, const char* what) {
    record(std::string(what) + " " + std::to_string(location));
    if (location < 0) return;
    auto it = programs.find(program_);
    if (it == programs.end()) return;
    auto& uniforms = it->second.uniforms;
    // Each element goes to its own entry, starting at the location. uniformMatrix4fv at location 5
    // with count 2 puts floats 0 to 15 into entry 5 and 16 to 31 into entry 6. The loop ends at
    // the last entry of the list.
    for (int e = 0; e < elements; ++e) {
        const size_t at = static_cast<size_t>(location) + static_cast<size_t>(e);
        if (at >= uniforms.size()) break;
        uniforms[at].value.assign(values + e * perElement, values + (e + 1) * perElement);
        ++uniforms[at].sets;
    }
}

void RecordingDevice::uniform1i(int location, int value) {
    // Integers are kept as floats so that one value list serves all uniform types; a sampler set
    // to unit 3 reads back as 3.0.
    const float f = static_cast<float>(value);
    setUniform(location, &f, 1, 1, "uniform1i");
}
void RecordingDevice::uniform1f(int location, float value) { setUniform(location, &value, 1, 1, "uniform1f"); }
void RecordingDevice::uniform3f(int location, float x, float y, float z) {
    const float v[3] = {x, y, z};
    setUniform(location, v, 3, 1, "uniform3f");
}
void RecordingDevice::uniform4f(int location, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    setUniform(location, v, 4, 1, "uniform4f");
}
void RecordingDevice::uniform3fv(int location, int count, const float* values) {
    setUniform(location, values, 3, count, "uniform3fv");
}
void RecordingDevice::uniform4fv(int location, int count, const float* values) {
    setUniform(location, values, 4, count, "uniform4fv");
}
void RecordingDevice::uniformMatrix3fv(int location, int count, const float* values) {
    setUniform(location, values, 9, count, "uniformMatrix3fv");
}
void RecordingDevice::uniformMatrix4fv(int location, int count, const float* values) {
    setUniform(location, values, 16, count, "uniformMatrix4fv");
}

// Only remembered, for drawState to copy into later draws. The scissor state below is treated the
// same way.
void RecordingDevice::viewport(int x, int y, int width, int height) {
    record("viewport " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
           std::to_string(height));
    viewport_[0] = x, viewport_[1] = y, viewport_[2] = width, viewport_[3] = height;
}

void RecordingDevice::setScissorTest(bool on) {
    record(std::string("setScissorTest ") + (on ? "1" : "0"));
    scissorTest_ = on;
}

void RecordingDevice::scissor(int x, int y, int width, int height) {
    record("scissor " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
           std::to_string(height));
    scissor_[0] = x, scissor_[1] = y, scissor_[2] = width, scissor_[3] = height;
}

void RecordingDevice::clear(bool color, bool depth, float r, float g, float b, float a, float depthValue) {
    record(std::string("clear") + (color ? " color" : "") + (depth ? " depth" : "") + " " + std::to_string(r) + " " +
           std::to_string(g) + " " + std::to_string(b) + " " + std::to_string(a) + " " + std::to_string(depthValue));
    // A clear of depth alone leaves its trace only in `calls`; just colours are kept, for
    // readPixels to return. The scissor rectangle plays no part, so the stored colour stands for
    // the whole framebuffer.
    if (!color) return;
    auto it = framebuffers.find(framebuffer_);
    // Without an entry for the bound handle the colour goes to entry 0. The first such clear
    // creates it, and readPixels finds the colour there while the window is bound.
    if (it == framebuffers.end()) {
        // The window.
        Framebuffer& w = framebuffers[0];
        w.clearColor[0] = r, w.clearColor[1] = g, w.clearColor[2] = b, w.clearColor[3] = a;
        return;
    }
    it->second.clearColor[0] = r, it->second.clearColor[1] = g, it->second.clearColor[2] = b;
    it->second.clearColor[3] = a;
}

void RecordingDevice::setBlend(bool on) {
    record(std::string("setBlend ") + (on ? "1" : "0"));
    blend_ = on;
}

// `calls` keeps the factors as passed, while the state copied into draws holds the normalised
// ones.
void RecordingDevice::blendFunc(int src, int dst) {
    record("blendFunc " + std::to_string(src) + " " + std::to_string(dst));
    blendSrc_ = gpu::normalizedBlendFactor(src);
    blendDst_ = gpu::normalizedBlendFactor(dst);
}

void RecordingDevice::setDepthTest(bool on) {
    record(std::string("setDepthTest ") + (on ? "1" : "0"));
    depthTest_ = on;
}

void RecordingDevice::depthMask(bool write) {
    record(std::string("depthMask ") + (write ? "1" : "0"));
    depthWrite_ = write;
}

void RecordingDevice::depthFunc(bool lessEqual) {
    record(std::string("depthFunc ") + (lessEqual ? "lequal" : "less"));
    depthLessEqual_ = lessEqual;
}

void RecordingDevice::setCulling(bool on) {
    record(std::string("setCulling ") + (on ? "1" : "0"));
    culling_ = on;
}

void RecordingDevice::cullFace(int face) {
    record("cullFace " + std::to_string(face));
    cullFace_ = face;
}

// Appears only in `calls`; a Draw does not carry the offset.
void RecordingDevice::polygonOffset(bool on, float factor, float units) {
    record(std::string("polygonOffset ") + (on ? "1 " : "0 ") + std::to_string(factor) + " " + std::to_string(units));
}

void RecordingDevice::bindTexture(int unit, unsigned texture, bool cube) {
    record("bindTexture " + std::to_string(unit) + " " + handleText(texture) + (cube ? " cube" : ""));
    // Binding 0 removes the unit, so a draw lists only units that hold a texture. A unit holds one
    // binding, so a cube map replaces a 2D texture there and the other way round.
    if (texture == 0) units_.erase(unit);
    else units_[unit] = BoundTexture{unit, texture, cube};
}

// Takes a copy of the state at this moment, so later changes do not reach draws already stored.
// Uniforms that were never set are left out, which lets a test see what a draw went without. The
// callers add vertices or indices.
RecordingDevice::Draw RecordingDevice::drawState(int primitive, int first, int count) const {
    Draw d;
    d.primitive = primitive;
    d.first = first;
    d.count = count;
    d.program = program_;
    d.layout = layout_;
    d.framebuffer = framebuffer_;
    if (const Program* p = program(program_))
        for (const auto& u : p->uniforms)
            if (u.sets > 0) d.uniforms[u.name] = u.value;
    d.blend = blend_, d.blendSrc = blendSrc_, d.blendDst = blendDst_;
    d.depthTest = depthTest_, d.depthWrite = depthWrite_, d.depthLessEqual = depthLessEqual_;
    d.culling = culling_, d.cullFace = cullFace_, d.scissorTest = scissorTest_;
    std::copy(scissor_, scissor_ + 4, d.scissor);
    std::copy(viewport_, viewport_ + 4, d.viewport);
    for (const auto& [unit, bound] : units_) d.textures.push_back(bound);
    return d;
}

void RecordingDevice::drawArrays(int primitive, int first, int count) {
    record("drawArrays " + std::to_string(primitive) + " " + std::to_string(first) + " " + std::to_string(count));
    Draw d = drawState(primitive, first, count);
    auto l = layouts.find(layout_);
    if (l != layouts.end() && !l->second.attributes.empty() && count > 0 && first >= 0) {
        // Only the buffer of the first attribute is captured, in whole strides, so attributes
        // interleaved in that buffer come along and those in other buffers do not.
        const gpu::VertexAttribute& a = l->second.attributes.front();
        auto b = buffers.find(a.buffer);
        if (b != buffers.end() && a.stride > 0) {
            // Byte range of the vertices drawn: first 2, count 3 and stride 20 give bytes 40 to
            // 100. If the range runs past the buffer's end, `vertices` stays empty instead of
            // being cut short, and the draw is stored all the same.
            const size_t from = static_cast<size_t>(first) * static_cast<size_t>(a.stride);
            const size_t to = from + static_cast<size_t>(count) * static_cast<size_t>(a.stride);
            if (to <= b->second.size()) d.vertices.assign(b->second.begin() + static_cast<std::ptrdiff_t>(from),
                                                          b->second.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    draws.push_back(std::move(d));
}

void RecordingDevice::drawElements(int primitive, int count, int firstIndex) {
    record("drawElements " + std::to_string(primitive) + " " + std::to_string(count) + " " + std::to_string(firstIndex));
    Draw d = drawState(primitive, firstIndex, count);
    d.indexed = true;
    auto l = layouts.find(layout_);
    if (l != layouts.end() && count > 0 && firstIndex >= 0) {
        auto b = buffers.find(l->second.indexBuffer);
        if (b != buffers.end()) {
            // Indices take four bytes each, and `firstIndex` counts indices, not bytes: 6 with a
            // count of 3 gives bytes 24 to 36. A range beyond the buffer leaves `indices` empty.
            const size_t from = static_cast<size_t>(firstIndex) * 4, to = from + static_cast<size_t>(count) * 4;
            if (to <= b->second.size()) {
                d.indices.resize(static_cast<size_t>(count));
                std::memcpy(d.indices.data(), b->second.data() + from, to - from);
            }
        }
    }
    draws.push_back(std::move(d));
}

void RecordingDevice::beginFrame(int width, int height) {
    record("beginFrame " + std::to_string(width) + "x" + std::to_string(height));
    ++frames;
}

void RecordingDevice::endFrame() { record("endFrame"); }
void RecordingDevice::setProgramCache(const std::filesystem::path& folder) {
    record("setProgramCache " + folder.string());
}

void RecordingDevice::setVsync(bool on) { record(std::string("setVsync ") + (on ? "1" : "0")); }

// Without popout support it returns 0 and leaves no line in `calls`, unlike createFramebuffer,
// which notes failures too.
unsigned RecordingDevice::attachPopout(platform::Window*) {
    if (!caps.popouts) return 0;
    const unsigned h = next_++;
    record("attachPopout " + handleText(h));
    return h;
}
void RecordingDevice::detachPopout(unsigned popout) { record("detachPopout " + handleText(popout)); }
void RecordingDevice::presentPopout(unsigned popout, unsigned framebuffer, int width, int height) {
    record("presentPopout " + handleText(popout) + " " + handleText(framebuffer) + " " + std::to_string(width) + "x" +
           std::to_string(height));
}

// The value counts as reached at once, since there is no GPU to wait for. waitFence only leaves
// its line and neither blocks nor compares values.
void RecordingDevice::signalFence(unsigned fence, uint64_t value) {
    record("signalFence " + handleText(fence) + " " + std::to_string(value));
    fences[fence] = value;
}
void RecordingDevice::waitFence(unsigned fence, uint64_t value) {
    record("waitFence " + handleText(fence) + " " + std::to_string(value));
}
void RecordingDevice::destroyFence(unsigned fence) {
    record("destroyFence " + handleText(fence));
    fences.erase(fence);
}

bool RecordingDevice::canCollectPipelines() {
    record("canCollectPipelines");
    return caps.collectPipelines;
}
void RecordingDevice::beginPipelineCollect() { record("beginPipelineCollect"); }
void RecordingDevice::endPipelineCollect() { record("endPipelineCollect"); }
void RecordingDevice::setAsyncPipelines(bool on) { record(std::string("setAsyncPipelines ") + (on ? "1" : "0")); }

bool RecordingDevice::rayQueries() { return caps.rayQueries; }

// Refused without ray query support or without ranges; the attempt is then noted as handle 0. On
// success the ranges are copied, so the caller's array need not outlive the call.
unsigned RecordingDevice::createBlas(unsigned vertexBuffer, int vertexStride, int vertexCount, unsigned indexBuffer,
                                     const IndexRange* ranges, int rangeCount) {
    if (!caps.rayQueries || rangeCount <= 0 || !ranges) {
        record("createBlas 0");
        return 0;
    }
    const unsigned h = next_++;
    blas_[h].assign(ranges, ranges + rangeCount);
    record("createBlas " + handleText(h) + " " + handleText(vertexBuffer) + " " + std::to_string(vertexStride) + " " +
           std::to_string(vertexCount) + " " + handleText(indexBuffer) + " " + std::to_string(rangeCount));
    return h;
}

// Null for an unknown handle. The pointer leads into the device's own list and must not be used
// after destroyBlas.
const std::vector<gpu::Device::IndexRange>* RecordingDevice::blasRanges(unsigned handle) const {
    auto it = blas_.find(handle);
    return it == blas_.end() ? nullptr : &it->second;
}

void RecordingDevice::destroyBlas(unsigned handle) {
    record("destroyBlas " + handleText(handle));
    blas_.erase(handle);
}

// Replaces the previous scene instead of adding to it. A count of 0 or below leaves the scene
// empty.
void RecordingDevice::buildScene(const Instance* instances, int count) {
    record("buildScene " + std::to_string(count));
    scene.assign(instances, instances + std::max(count, 0));
}

bool RecordingDevice::rayReflections() { return caps.rayQueries && caps.rayReflections; }

// Stores the wish even where HDR is not supported; hdrActive needs both the wish and the support
// in `caps`.
void RecordingDevice::setHdr(bool on, float paperWhite, float peak) {
    record(std::string("setHdr ") + (on ? "1 " : "0 ") + std::to_string(paperWhite) + " " + std::to_string(peak));
    hdrWanted = on;
}
bool RecordingDevice::hdrActive() { return caps.hdr && hdrWanted; }
bool RecordingDevice::hdrAvailable() { return caps.hdr; }
bool RecordingDevice::fsrAvailable() { return caps.fsr; }
// The request is kept before success is decided, so a test can inspect it after a failed upscale
// too.
bool RecordingDevice::fsrUpscale(const FsrRequest& request) {
    record("fsrUpscale " + handleText(request.color) + " " + handleText(request.output));
    lastFsr = request;
    return caps.fsr && !failFsr;
}
bool RecordingDevice::frameGenActive() { return caps.fsr && caps.frameGen; }
void RecordingDevice::setFrameGen(bool on) {
    record(std::string("setFrameGen ") + (on ? "1" : "0"));
    frameGenOn = on;
}
void RecordingDevice::setFrameGenSource(int texture) { record("setFrameGenSource " + std::to_string(texture)); }

// The device now belongs to the gpu layer. The raw pointer is fetched before the move, which
// empties `device`, and it owns nothing: callers must not delete it, and it is valid only while
// the installed device lives.
RecordingDevice* installRecordingDevice() {
    auto device = std::make_unique<RecordingDevice>();
    RecordingDevice* kept = device.get();
    gpu::setDevice(std::move(device));
    return kept;
}

} // namespace vesk::test
