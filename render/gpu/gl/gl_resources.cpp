// The OpenGL device's textures, render targets, buffers and vertex layouts.
#include "render/gpu/gl/gl_device.h"

#include <algorithm>
#include <cstring>

namespace vesk::render::gpu {

namespace {

// Maps a format to a sized GL storage format once `normalizedFormat` has reduced it; a value
// without a case here is stored as `GL_RGBA8`. Textures and renderbuffers both size their storage
// through this, so a new format needs its case here for either use.
GLenum internalFormat(Format format) {
    switch (normalizedFormat(format)) {
    case Format::Rgb8: return GL_RGB8;
    case Format::Dxt1: return 0x83F1; // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
    case Format::Dxt3: return 0x83F2; // GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
    case Format::Dxt5: return 0x83F3; // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
    case Format::Rgba16F: return GL_RGBA16F;
    case Format::Rgba32F: return GL_RGBA32F;
    case Format::R8: return GL_R8;
    case Format::Rg8: return GL_RG8;
    case Format::Rg16: return GL_RG16;
    case Format::Depth24: return GL_DEPTH_COMPONENT24;
    default: return GL_RGBA8;
    }
}

// The layout and component type of pixels in client memory, the pair that `TexImage2D` and
// `TexSubImage2D` take beside the storage format.
struct SourceFormat {
    GLenum format, type;
};

// Describes the caller's bytes, not the texture's storage; GL converts between the two on upload.
// Values without a case count as four bytes per pixel in BGRA order.
SourceFormat sourceFormat(SourcePixels pixels) {
    switch (pixels) {
    case SourcePixels::Bgr8: return {GL_BGR, GL_UNSIGNED_BYTE};
    case SourcePixels::Rgba16F: return {GL_RGBA, GL_HALF_FLOAT};
    case SourcePixels::Rgba32F: return {GL_RGBA, GL_FLOAT};
    case SourcePixels::R8: return {GL_RED, GL_UNSIGNED_BYTE};
    case SourcePixels::Rg8: return {GL_RG, GL_UNSIGNED_BYTE};
    case SourcePixels::Rg16: return {GL_RG, GL_UNSIGNED_SHORT};
    case SourcePixels::Depth32: return {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT};
    default: return {GL_BGRA, GL_UNSIGNED_BYTE};
    }
}

// 0 is nearest, 2 is trilinear and 3 is nearest within the nearest mipmap; what remains after
// `normalizedFilter` is plain linear, which reads no mipmaps.
GLint filterMode(uint8_t filter) {
    switch (normalizedFilter(filter)) {
    case 0: return GL_NEAREST;
    case 2: return GL_LINEAR_MIPMAP_LINEAR;
    case 3: return GL_NEAREST_MIPMAP_NEAREST;
    default: return GL_LINEAR;
    }
}

// Values other than 1 and 2 repeat. The border colour matters only for mode 2.
GLint wrapMode(uint8_t wrap) {
    switch (wrap) {
    case 1: return GL_CLAMP_TO_EDGE;
    case 2: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
    }
}

// With a buffer bound, GL reads the pointer argument of `VertexAttribPointer` as a byte offset
// into that buffer, so the number is passed in pointer form.
const void* byteOffset(uint64_t offset) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)); }

// Draw buffer list for two-target framebuffers. Passed with a count of 1 it selects the first
// attachment alone, with 2 it selects both.
constexpr GLenum kBothAttachments[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};

} // namespace

// A texture's target is fixed by its first bind, so it is looked up from the flag `createTexture`
// stored. Names beyond the table count as 2D.
GLenum GlDevice::textureTarget(unsigned texture) const {
    return texture < cubeFlags_.size() && cubeFlags_[texture] ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
}

// Uploads, parameter changes and reads here work on the bound texture, and they all use unit 0 for
// it. The switch of unit is skipped when `activeUnit_` says it is already active, so that field
// must match GL's real state. `noteBound` records the new binding; without it the tracked bindings
// would still name the previous texture.
void GlDevice::bindOnUnit0(unsigned texture) {
    if (activeUnit_ != 0) {
        gl::ActiveTexture(GL_TEXTURE0);
        activeUnit_ = 0;
    }
    const GLenum target = textureTarget(texture);
    gl::BindTexture(target, texture);
    noteBound(0, target == GL_TEXTURE_CUBE_MAP, texture);
}

// Textures.

unsigned GlDevice::createTexture(bool cube, int) {
    GLuint name = 0;
    gl::GenTextures(1, &name);
    // The table is indexed by GL name: name 5 with three entries grows it to six, the new ones 0.
    // The flag is written on every creation because GL may hand out a deleted name again, this
    // time for the other kind of texture.
    if (name >= cubeFlags_.size()) cubeFlags_.resize(name + 1, 0);
    cubeFlags_[name] = cube ? 1 : 0;
    return name;
}

void GlDevice::textureImage(unsigned texture, int face, int level, Format format, int width, int height,
                            PixelLayout layout, const void* data, size_t bytes) {
    bindOnUnit0(texture);
    // Rows arrive without padding. A 5-pixel row of 3-byte pixels is 15 bytes, but GL's default
    // alignment of 4 would step 16 and skew each following row.
    gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL numbers the cube faces consecutively from +X in the order +X, -X, +Y, -Y, +Z, -Z, so face
    // 3 is -Y. `face` must be 0 to 5 for a cube and is ignored for a 2D texture.
    const GLenum target = textureTarget(texture) == GL_TEXTURE_CUBE_MAP
                              ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face)
                              : GL_TEXTURE_2D;
    const SourcePixels pixels = imageSource(layout, format);
    // Compressed blocks have no per-pixel layout, so GL needs their total size instead; `bytes` is
    // used on this path only.
    if (pixels == SourcePixels::Compressed) {
        gl::CompressedTexImage2D(target, level, internalFormat(format), width, height, 0,
                                 static_cast<GLsizei>(bytes), data);
        return;
    }
    const SourceFormat source = sourceFormat(pixels);
    gl::TexImage2D(target, level, static_cast<GLint>(internalFormat(format)), width, height, 0, source.format,
                   source.type, data);
}

// Replaces a rectangle of a 2D texture level that `textureImage` has already given storage. The
// source layout follows from `layout` alone, as the storage format stays what it was.
void GlDevice::textureSubImage(unsigned texture, int level, int x, int y, int width, int height, PixelLayout layout,
                               const void* data) {
    bindOnUnit0(texture);
    gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const SourceFormat source = sourceFormat(subImageSource(layout));
    gl::TexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, source.format, source.type, data);
}

void GlDevice::textureSampling(unsigned texture, const SamplingState* state) {
    // A null state leaves the texture's sampling as it is.
    if (!state) return;
    bindOnUnit0(texture);
    const GLenum target = textureTarget(texture);
    // A negative `maxLevel` keeps the current limit. A mipmapped filter needs every level up to
    // the limit to be present, or the texture is incomplete and does not sample properly.
    if (state->maxLevel >= 0) gl::TexParameteri(target, GL_TEXTURE_MAX_LEVEL, state->maxLevel);
    gl::TexParameteri(target, GL_TEXTURE_MIN_FILTER, filterMode(state->minFilter));
    gl::TexParameteri(target, GL_TEXTURE_MAG_FILTER, filterMode(state->magFilter));
    gl::TexParameteri(target, GL_TEXTURE_WRAP_S, wrapMode(state->wrapS));
    gl::TexParameteri(target, GL_TEXTURE_WRAP_T, wrapMode(state->wrapT));
    // The third coordinate is only set for cube maps; 2D textures are addressed by S and T.
    if (target == GL_TEXTURE_CUBE_MAP) gl::TexParameteri(target, GL_TEXTURE_WRAP_R, wrapMode(state->wrapR));
    if (state->borderWhite == 1) {
        const float white[4] = {1, 1, 1, 1};
        gl::TexParameterfv(target, GL_TEXTURE_BORDER_COLOR, white);
    }
    // Makes a depth texture return the result of a comparison instead of its depth: 1 where the
    // reference is at most the stored value. A reference of 0.4 against a stored 0.5 passes, 0.6
    // fails.
    if (state->depthCompare == 1) {
        gl::TexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        gl::TexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
}

void GlDevice::textureAnisotropy(unsigned texture, float factor) {
    bindOnUnit0(texture);
    gl::TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, factor);
}

// Reads the red channel of level 0 as floats and waits for the GPU to deliver it;
// `beginTextureRead` and `finishTextureRead` are the pair that does not wait.
void GlDevice::readTexture(unsigned texture, int width, int height, float* out) {
    bindOnUnit0(texture);
    gl::PixelStorei(GL_PACK_ALIGNMENT, 4);
    // The caller sized `out` as width x height: the level goes through a buffer of its own
    // size and only the part inside both is copied, rows `width` apart.
    GLint levelWidth = 0, levelHeight = 0;
    if (getTexLevelParameteriv_) {
        getTexLevelParameteriv_(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &levelWidth);
        getTexLevelParameteriv_(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &levelHeight);
    }
    // For a caller's 8x8 and a 4x16 level this gives 4 columns and 8 rows: source rows start 4
    // floats apart, destination rows 8 apart, and the last 4 floats of each destination row stay
    // untouched. If the level's size could not be queried both counts are 0 and `out` is not
    // written.
    const int columns = std::min(width, levelWidth), rows = std::min(height, levelHeight);
    if (out && columns > 0 && rows > 0) {
        // `GetTexImage` has no size argument and writes the whole level, so the buffer must hold
        // all of it even when only a part is copied.
        std::vector<float> level(static_cast<size_t>(levelWidth) * static_cast<size_t>(levelHeight));
        gl::GetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, level.data());
        for (int y = 0; y < rows; ++y) {
            std::memcpy(out + static_cast<size_t>(y) * static_cast<size_t>(width),
                        level.data() + static_cast<size_t>(y) * static_cast<size_t>(levelWidth),
                        static_cast<size_t>(columns) * sizeof(float));
        }
    }
    bindTexture(0, 0, false);  // unbound: the white texture, as everywhere
}

// Starts a copy of level 0's red channel into a pixel buffer and returns without waiting;
// `finishTextureRead` collects it later. `width` and `height` must cover the level, since GL
// refuses a read that would run past the buffer.
void GlDevice::beginTextureRead(unsigned texture, int width, int height) {
    if (texture == 0 || width < 1 || height < 1) return;
    ReadbackSet& set = readbacks_[texture];
    // A slot is free exactly when it has no fence. Its buffer stays allocated for the next read.
    auto slot = std::find_if(set.begin(), set.end(), [](const ReadbackSlot& s) { return s.fence == nullptr; });
    if (slot == set.end()) return; // four reads in flight: dropped, never waited for

    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
    if (slot->buffer == 0) gl::GenBuffers(1, &slot->buffer);
    gl::BindBuffer(GL_PIXEL_PACK_BUFFER, slot->buffer);
    // Storage is replaced only when the byte count changes: 64x32 and 32x64 both need 8192 bytes
    // and share it.
    if (slot->bytes != bytes) {
        gl::BufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
        slot->bytes = bytes;
    }
    bindOnUnit0(texture);
    gl::PixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound the last argument is an offset, so null means the start of the
    // buffer and the copy is queued on the GPU.
    gl::GetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, nullptr);
    bindTexture(0, 0, false);  // unbound: the white texture, as everywhere
    // While a pack buffer is bound, GL takes the pointers given to `GetTexImage` and `ReadPixels`
    // as offsets into it, so `readTexture` and `readPixels` rely on this unbind.
    gl::BindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    // The fence must follow the copy: once it signals, the commands before it have finished and
    // the buffer holds the data. It also marks the slot as taken.
    slot->fence = gl::FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Serials rise across all textures, so comparing two of them tells which read began later,
    // whatever slots they sit in.
    slot->serial = ++readSerial_;
}

// Collects the newest finished read of a texture, or returns false when none has finished. Each
// finished read is consumed by the call, even when `out` is null.
bool GlDevice::finishTextureRead(unsigned texture, std::vector<float>* out) {
    auto found = readbacks_.find(texture);
    if (found == readbacks_.end()) return false;
    ReadbackSlot* winner = nullptr;
    for (ReadbackSlot& slot : found->second) {
        if (!slot.fence) continue;
        // The zero timeout makes this a poll. The flush bit submits pending commands, without
        // which the fence might never signal however often it is polled.
        const GLenum state = gl::ClientWaitSync(slot.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
        if (state == GL_TIMEOUT_EXPIRED) continue; // still in flight
        gl::DeleteSync(slot.fence);
        slot.fence = nullptr;
        if (state == GL_WAIT_FAILED) continue;
        // Older completed reads are dropped in favour of the newest.
        if (!winner || slot.serial > winner->serial) winner = &slot;
    }
    if (!winner) return false;
    if (out) {
        // Each value is one 4-byte float, so 8192 bytes give 2048 values.
        out->resize(winner->bytes / 4);
        gl::BindBuffer(GL_PIXEL_PACK_BUFFER, winner->buffer);
        gl::GetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(winner->bytes), out->data());
        gl::BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    return true;
}

void GlDevice::destroyTexture(unsigned texture) {
    // The texture's read slots own their fences and buffers, so these go first, with any read
    // still in flight abandoned.
    auto found = readbacks_.find(texture);
    if (found != readbacks_.end()) {
        for (ReadbackSlot& slot : found->second) {
            if (slot.fence) gl::DeleteSync(slot.fence);
            if (slot.buffer) gl::DeleteBuffers(1, &slot.buffer);
        }
        readbacks_.erase(found);
    }
    // The white textures stand for "no texture" as long as the device lives.
    if (texture == 0 || texture == whiteTexture_ || texture == whiteCube_) return;
    gl::DeleteTextures(1, &texture);
    // GL drops a deleted texture from the current context's units, but the tracked bindings still
    // hold its name. Rebinding 0 puts the white texture there and brings the records back in step.
    for (int unit = 0; unit < kTrackedUnits; ++unit) {
        if (bound2d_[unit] == texture) bindTexture(unit, 0, false);
        if (boundCube_[unit] == texture) bindTexture(unit, 0, true);
    }
}

// Renderbuffers and framebuffers.

unsigned GlDevice::createRenderbuffer(Format format, int width, int height, int samples) {
    GLuint name = 0;
    gl::GenRenderbuffers(1, &name);
    gl::BindRenderbuffer(GL_RENDERBUFFER, name);
    if (samples < 1) gl::RenderbufferStorage(GL_RENDERBUFFER, internalFormat(format), width, height);
    else gl::RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat(format), width, height);
    // Renderbuffers and textures are numbered separately by GL, so both could be 5. The marker bit
    // keeps them apart in one handle type: renderbuffer 5 becomes 0x80000005, and `handleName`
    // takes the bit off again before GL sees it.
    return name | kRenderbufferBit;
}

void GlDevice::destroyRenderbuffer(unsigned renderbuffer) {
    const GLuint name = handleName(renderbuffer);
    if (name != 0) gl::DeleteRenderbuffers(1, &name);
}

// Attaches a texture (level 0) or, by bit 31, a renderbuffer to the bound framebuffer.
void GlDevice::attachTarget(GLenum attachment, unsigned handle) {
    if (isRenderbuffer(handle)) gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, handleName(handle));
    else gl::FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, handle, 0);
}

unsigned GlDevice::createFramebuffer(unsigned color, unsigned depth) {
    GLuint name = 0;
    gl::GenFramebuffers(1, &name);
    gl::BindFramebuffer(GL_FRAMEBUFFER, name);
    if (color != 0) attachTarget(GL_COLOR_ATTACHMENT0, color);
    if (depth != 0) attachTarget(GL_DEPTH_ATTACHMENT, depth);
    // A depth-only framebuffer must select no colour buffer, as some GL versions call it
    // incomplete when its draw or read buffer names an empty attachment.
    if (color == 0) {
        gl::DrawBuffer(GL_NONE);
        gl::ReadBuffer(GL_NONE);
    }
    const bool complete = gl::CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (complete) return name;
    // An incomplete framebuffer is deleted and reported as 0; the colour and depth targets remain
    // the caller's.
    gl::DeleteFramebuffers(1, &name);
    return 0;
}

void GlDevice::destroyFramebuffer(unsigned framebuffer) {
    if (framebuffer != 0) gl::DeleteFramebuffers(1, &framebuffer);
    // GL may reuse the name for a framebuffer with a single colour target, which `blitFramebuffer`
    // would otherwise treat as having two.
    std::erase(multiTargetFramebuffers_, framebuffer);
}

void GlDevice::bindFramebuffer(unsigned framebuffer) { gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer); }

void GlDevice::blitFramebuffer(unsigned src, unsigned dst, int sx0, int sy0, int sx1, int sy1, int dx0, int dy0,
                               int dx1, int dy1, bool color, bool depth) {
    gl::BindFramebuffer(GL_READ_FRAMEBUFFER, src);
    gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    GLbitfield mask = 0;
    if (color) mask |= GL_COLOR_BUFFER_BIT;
    if (depth) mask |= GL_DEPTH_BUFFER_BIT;
    // A blit writes every draw buffer; only the first attachment receives the colour.
    const bool narrow = color && dst != 0 &&
                        std::find(multiTargetFramebuffers_.begin(), multiTargetFramebuffers_.end(), dst) !=
                            multiTargetFramebuffers_.end();
    if (narrow) gl::DrawBuffers(1, kBothAttachments);
    // Nearest filtering is required as soon as the mask includes depth; GL rejects a linear blit
    // then.
    gl::BlitFramebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, GL_NEAREST);
    // The draw buffer selection is stored in the framebuffer, so without this later draws into
    // `dst` would miss the second attachment.
    if (narrow) gl::DrawBuffers(2, kBothAttachments);
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlDevice::readPixels(unsigned framebuffer, int x, int y, int width, int height, void* out) {
    // 0 reads from whatever framebuffer is bound and leaves that binding alone; any other is bound
    // for the read and then replaced by 0.
    if (framebuffer != 0) gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl::PixelStorei(GL_PACK_ALIGNMENT, 1);
    // `out` needs width x height x 4 bytes with no row padding; the bottom row comes first.
    gl::ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    if (framebuffer != 0) gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool GlDevice::supportsMultipleTargets() { return true; }

// Adds a second colour target to an existing framebuffer and directs fragment outputs 0 and 1 to
// the two attachments. Only a complete result is recorded as multi-target, and only once, so
// attaching again after a change of target adds no duplicate.
bool GlDevice::attachColorTargets(unsigned framebuffer, unsigned attachment) {
    if (framebuffer == 0 || attachment == 0) return false;
    gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    attachTarget(GL_COLOR_ATTACHMENT1, attachment);
    gl::DrawBuffers(2, kBothAttachments);
    const bool complete = gl::CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) return false;
    if (std::find(multiTargetFramebuffers_.begin(), multiTargetFramebuffers_.end(), framebuffer) ==
        multiTargetFramebuffers_.end())
        multiTargetFramebuffers_.push_back(framebuffer);
    return true;
}

// Copies only the second colour attachment between two framebuffers that both have one, at the
// same size and position.
void GlDevice::blitAttachment(unsigned src, unsigned dst, int width, int height) {
    gl::BindFramebuffer(GL_READ_FRAMEBUFFER, src);
    gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    gl::ReadBuffer(GL_COLOR_ATTACHMENT1);
    // `GL_NONE` in the first place keeps the blit out of the first attachment.
    const GLenum secondOnly[2] = {GL_NONE, GL_COLOR_ATTACHMENT1};
    gl::DrawBuffers(2, secondOnly);
    gl::BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Both selections are stored in the framebuffers, so they are put back while `src` and `dst`
    // are still bound; later blits and draws expect attachment 0 as the source and both as
    // targets.
    gl::ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl::DrawBuffers(2, kBothAttachments);
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Clears draw buffer 1 of the framebuffer bound at the time; the argument is not used, so the
// caller must bind the right one first. The scissor and the mask set by `attachmentColorMask`
// apply to this clear as well.
void GlDevice::clearAttachment(unsigned) {
    const float zero[4] = {0, 0, 0, 0};
    gl::ClearBufferfv(GL_COLOR, 1, zero);
}

// Index 1 limits the mask to the second draw buffer; writes to the first are unaffected. The mask
// belongs to the context and stays in force when another framebuffer is bound.
void GlDevice::attachmentColorMask(bool write) {
    const GLboolean w = write ? GL_TRUE : GL_FALSE;
    gl::ColorMaski(1, w, w, w, w);
}

// Buffers. Every upload goes through the array target, which keeps the last buffer touched.

unsigned GlDevice::createBuffer() {
    GLuint name = 0;
    gl::GenBuffers(1, &name);
    return name;
}

void GlDevice::bufferData(unsigned buffer, size_t size, const void* data, bool dynamic) {
    // Index buffers come through here too: the element array binding belongs to the bound vertex
    // array, so using that target for an upload would change the layout's index buffer.
    gl::BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), data, dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
}

void GlDevice::bufferSubData(unsigned buffer, size_t offset, size_t size, const void* data) {
    gl::BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl::BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
}

void GlDevice::destroyBuffer(unsigned buffer) {
    if (buffer != 0) gl::DeleteBuffers(1, &buffer);
}

// Vertex layouts are vertex array objects; the index buffer is recorded in them.

unsigned GlDevice::createVertexLayout(const VertexAttribute* attribs, int count, unsigned indexBuffer) {
    GLuint name = 0;
    gl::GenVertexArrays(1, &name);
    gl::BindVertexArray(name);
    for (int i = 0; attribs && i < count; ++i) {
        const VertexAttribute& a = attribs[i];
        // `VertexAttribPointer` records the buffer bound to the array target at that moment, so
        // each attribute binds its own first.
        gl::BindBuffer(GL_ARRAY_BUFFER, a.buffer);
        gl::EnableVertexAttribArray(a.location);
        // Kind 0 is float; other kinds are unsigned bytes. Kind 1 scales them to 0..1, so 255
        // reads as 1.0, while the rest arrive as plain numbers, 255 as 255.0.
        gl::VertexAttribPointer(a.location, a.components, a.kind == 0 ? GL_FLOAT : GL_UNSIGNED_BYTE,
                                a.kind == 1 ? GL_TRUE : GL_FALSE, a.stride, byteOffset(a.offset));
    }
    // This must come while the new vertex array is bound, because that is where GL stores the
    // index buffer.
    if (indexBuffer != 0) gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    // Unbinding keeps later buffer and attribute calls from altering the finished layout.
    gl::BindVertexArray(0);
    return name;
}

// Deletes the vertex array only; its vertex and index buffers go through `destroyBuffer`.
void GlDevice::destroyVertexLayout(unsigned layout) {
    if (layout != 0) gl::DeleteVertexArrays(1, &layout);
}

void GlDevice::bindVertexLayout(unsigned layout) { gl::BindVertexArray(layout); }

} // namespace vesk::render::gpu
