/*
 * Collects 2D triangles and lines in one batch and draws them with a small shader program. The
 * batch grows until the texture or the kind of primitive changes, or until a method is about to
 * change state that queued vertices depend on; such methods flush first, so that vertices are
 * drawn under the state they were queued with. init must succeed before beginFrame, which sets the
 * state the draws rely on, and resume puts that state back after other code has used the device.
 * Positions count from the top left and are flipped for the device's bottom-left origin. Textures
 * with mip levels are remembered, so that a later anisotropy change reaches them.
 */
#include "render/renderer_2d.h"

#include "core/crash_state.h"
#include "render/gpu/device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vesk::render {

namespace {

// The z from the matrix is replaced by uDepth, so a whole batch lies at one depth. Locations 0 to
// 2 must match the attributes set up in init.
const char* const kVertex2D = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
uniform mat4 uMatrix;
uniform float uDepth;
out vec2 vUv;
out vec4 vColor;
void main() {
  vUv = aUv;
  vColor = aColor;
  vec4 p = uMatrix * vec4(aPos, 0.0, 1.0);
  p.z = uDepth;
  gl_Position = p;
}
)";

// Sharp bilinear: a texel magnified by about the UI scale keeps a flat core and blends with its
// neighbour over one window pixel; far larger magnification and minification stay bilinear.
const char* const kFragment2D = R"(#version 330 core
in vec2 vUv;
in vec4 vColor;
uniform sampler2D uTex;
uniform int uTextured;
uniform float uSharp;
out vec4 oColor;
vec4 sampleTexture(vec2 uv) {
  if (uSharp <= 0.0) return texture(uTex, uv);
  vec2 size = vec2(textureSize(uTex, 0));
  vec2 t = uv * size;
  vec2 tx = dFdx(t);
  vec2 ty = dFdy(t);
  vec2 mag = 1.0 / max(vec2(length(vec2(tx.x, ty.x)), length(vec2(tx.y, ty.y))), vec2(1e-6));
  vec2 k = mix(max(mag, vec2(1.0)), vec2(1.0), step(vec2(uSharp * 1.25), mag));
  vec2 region = 0.5 - 0.5 / k;
  vec2 cell = floor(t);
  vec2 off = fract(t) - 0.5;
  vec2 f = (off - clamp(off, -region, region)) * k + 0.5;
  return textureGrad(uTex, (cell + f) / size, dFdx(uv), dFdy(uv));
}
void main() {
  vec4 c = sampleTexture(vUv);
  oColor = uTextured != 0 ? c * vColor : vColor;
}
)";

// Smallest store allocated for vertices, room for 52428 of 20 bytes, so small batches do not make
// the buffer grow again and again.
constexpr uint64_t kMinBufferBytes = 1048576;

// levels must be at least 1, since maxLevel is the index of the last one: a single level gives 0.
gpu::SamplingState sampling(int levels, bool clamp) {
    gpu::SamplingState s;
    s.minFilter = levels > 1 ? 2 : 1;
    s.magFilter = 1;
    s.wrapS = s.wrapT = s.wrapR = clamp ? 1 : 0;
    s.maxLevel = levels - 1;
    return s;
}

// Changes only the top byte. An alpha of 255 becomes 89 with factor 0.35 and 38 with 0.15. Results
// above 255 are capped; the factor must not be negative, as there is no lower bound.
uint32_t scaledAlpha(uint32_t color, float factor) {
    const float a = static_cast<float>(color >> 24) * factor;
    const long rounded = std::min(255L, std::lround(a));
    return (color & 0x00FFFFFFu) | (static_cast<uint32_t>(rounded) << 24);
}

} // namespace

// Level 0 is a copy of the input, which must hold width * height * 4 bytes. Each further level
// halves both sides, rounding down but not below 1, until 1 x 1: a 5 x 3 picture gives 2 x 1 and
// then 1 x 1.
std::vector<std::vector<uint8_t>> boxMipChain(const uint8_t* pixels, int width, int height) {
    std::vector<std::vector<uint8_t>> levels;
    levels.emplace_back(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (width < 2 && height < 2) return levels;
    int w = width, h = height;
    while (w > 1 || h > 1) {
        const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        const std::vector<uint8_t>& src = levels.back();
        std::vector<uint8_t> dst(static_cast<size_t>(nw) * static_cast<size_t>(nh) * 4);
        // The clamp serves a side that is already 1 while the other still shrinks: its single row
        // or column is then read twice.
        auto at = [&](int x, int y, int c) {
            x = std::min(x, w - 1);
            y = std::min(y, h - 1);
            return static_cast<unsigned>(src[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4 +
                                             static_cast<size_t>(c)]);
        };
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                for (int c = 0; c < 4; ++c) {
                    // The 2 makes the division by 4 round to nearest: 10, 10, 11 and 11 sum to 42
                    // and give 11, not 10.
                    const unsigned sum = at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                                         at(2 * x + 1, 2 * y + 1, c) + 2;
                    dst[(static_cast<size_t>(y) * static_cast<size_t>(nw) + static_cast<size_t>(x)) * 4 +
                        static_cast<size_t>(c)] = static_cast<uint8_t>(sum / 4);
                }
        // src refers into levels and may dangle after this, so it is fetched anew on each pass.
        levels.push_back(std::move(dst));
        w = nw;
        h = nh;
    }
    return levels;
}

// Needs a working gpu::dev(). When the program cannot be built it returns false before any buffer
// or layout exists.
bool Renderer2D::init(std::string* error) {
    gpu::Device* d = gpu::dev();
    program = d->buildProgram(kVertex2D, kFragment2D, {}, error);
    if (program == 0) return false;
    locMatrix = d->uniformLocation(program, "uMatrix");
    locTextured = d->uniformLocation(program, "uTextured");
    locTex = d->uniformLocation(program, "uTex");
    locSharp = d->uniformLocation(program, "uSharp");
    locDepth = d->uniformLocation(program, "uDepth");
    vertexBuffer = d->createBuffer();
    gpu::VertexAttribute attribs[3];
    // Describes the 20 bytes of a GuiVertex: position at 0, texture coordinates at 8, four colour
    // bytes at 16. A change to that struct must be repeated here.
    attribs[0] = {0, 2, 0, vertexBuffer, 20, 0};
    attribs[1] = {1, 2, 0, vertexBuffer, 20, 8};
    attribs[2] = {2, 4, 1, vertexBuffer, 20, 16};
    layout = d->createVertexLayout(attribs, 3, 0);
    description = d->capsText();
    crashContext("renderer", description);
    return true;
}

void Renderer2D::beginFrame(int width, int height, unsigned clearRgb, bool deviceFrame) {
    gpu::Device* d = gpu::dev();
    targetWidth = width;
    targetHeight = height;
    // Vertices left from an earlier frame are dropped, not drawn.
    batch.clear();
    if (deviceFrame) d->beginFrame(width, height);
    else d->bindFramebuffer(0);
    d->viewport(0, 0, width, height);
    // Off before the clear, because a scissor left on would limit the clear to its rectangle.
    d->setScissorTest(false);
    // clearRgb is 0xRRGGBB: 0x336699 clears to 0.2, 0.4, 0.6.
    d->clear(true, true, static_cast<float>((clearRgb >> 16) & 255) / 255.0f,
             static_cast<float>((clearRgb >> 8) & 255) / 255.0f, static_cast<float>(clearRgb & 255) / 255.0f, 1.0f,
             1.0f);
    d->setDepthTest(false);
    d->setCulling(false);
    d->setBlend(true);
    d->blendFunc(2, 3);
    d->useProgram(program);
    d->uniform1i(locTex, 0);
    // At a scale of 1 or less the shader gets 0 and samples the texture directly.
    d->uniform1f(locSharp, sharpScale > 1 ? sharpScale : 0.0f);
    d->uniform1f(locDepth, 0.0f);
    depthOn = false;
    depthValue = 0;
    d->bindVertexLayout(layout);
    // Must come before applyProjection, which reads the viewport and projection size set here.
    showWholeTarget();
    applyProjection();
}

// Sets fields only; the device learns of them through applyProjection and applyScissor. The -1
// values stand for no scissor.
void Renderer2D::showWholeTarget() {
    viewport[0] = viewport[1] = 0;
    viewport[2] = static_cast<float>(targetWidth);
    viewport[3] = static_cast<float>(targetHeight);
    projSize[0] = static_cast<float>(targetWidth);
    projSize[1] = static_cast<float>(targetHeight);
    scissor[0] = scissor[1] = scissor[2] = scissor[3] = -1;
}

// Maps projSize units to the viewport with y pointing down. For 800 x 600 units, (0, 0) goes to
// (-1, 1) and (800, 600) to (1, -1). Neither projection side may be 0. The 2D program must be in
// use, because the matrix goes to the current program.
void Renderer2D::applyProjection() {
    gpu::Device* d = gpu::dev();
    const float x = viewport[0], y = viewport[1], w = viewport[2], h = viewport[3];
    // Flips y: in a target 1080 high, a viewport at y 100 with height 200 starts at 780 from the
    // bottom.
    d->viewport(static_cast<int>(x), static_cast<int>(static_cast<float>(targetHeight) - y - h), static_cast<int>(w),
                static_cast<int>(h));
    matrix = Mat4{};
    matrix.m[0] = 2.0f / projSize[0];
    matrix.m[5] = -2.0f / projSize[1];
    matrix.m[10] = 1.0f;
    matrix.m[12] = -1.0f;
    matrix.m[13] = 1.0f;
    d->uniformMatrix4fv(locMatrix, 1, matrix.m);
}

// The rectangle is in target pixels, while projWidth and projHeight say how many drawing units
// span it. Queued vertices were meant for the old matrix, hence the flush.
void Renderer2D::setProjection(float x, float y, float width, float height, float projWidth, float projHeight) {
    flush();
    viewport[0] = x, viewport[1] = y, viewport[2] = width, viewport[3] = height;
    projSize[0] = projWidth, projSize[1] = projHeight;
    applyProjection();
}

void Renderer2D::applyScissor() {
    gpu::Device* d = gpu::dev();
    // A negative width or height turns clipping off. A size of 0 keeps it on and hides everything.
    if (scissor[2] < 0 || scissor[3] < 0) {
        d->setScissorTest(false);
        return;
    }
    d->setScissorTest(true);
    // In a target 600 high, y 10 with height 50 becomes 540 from the bottom.
    d->scissor(scissor[0], targetHeight - (scissor[1] + scissor[3]), scissor[2], scissor[3]);
}

// Takes target pixels from the top left, not projection units, so setProjection does not affect
// it.
void Renderer2D::setScissor(int x, int y, int width, int height) {
    flush();
    scissor[0] = x, scissor[1] = y, scissor[2] = width, scissor[3] = height;
    applyScissor();
}

void Renderer2D::setDepth(bool on, float depth) {
    // Repeated calls with the same setting do not break the batch. While depth is off, the value
    // passed is ignored.
    if (on == depthOn && (!on || depth == depthValue)) return;
    flush();
    gpu::Device* d = gpu::dev();
    depthOn = on;
    depthValue = on ? depth : 0.0f;
    d->uniform1f(locDepth, depthValue);
    d->setDepthTest(on);
    if (on) {
        d->depthFunc(true);
        // 2D drawing is tested against the depth buffer but leaves its contents as they are.
        d->depthMask(false);
    }
}

void Renderer2D::draw(unsigned texture, Prim prim, const GuiVertex* vertices, size_t count) {
    const bool lines = prim == Prim::Lines || prim == Prim::LineStrip;
    // Refuses values outside the five primitives before any state changes.
    if (static_cast<uint8_t>(prim) > 4) return;
    // Blur is imitated with nine copies: one in place at 0.35 of the alpha and eight around it at
    // 0.15. Lines, and radii below 0.75, are drawn sharp.
    if (!lines && count > 0 && blurRadius >= 0.75f) {
        const float r = blurRadius;
        // Set to 0 so that the nested draw calls take the plain path; it is put back once the
        // copies are done.
        blurRadius = 0;
        std::vector<GuiVertex> copy(vertices, vertices + count);
        for (size_t i = 0; i < count; ++i) copy[i].color = scaledAlpha(vertices[i].color, 0.35f);
        draw(texture, prim, copy.data(), count);
        for (int step = 0; step < 8; ++step) {
            // Steps of 45 degrees on a circle of 0.6 times the radius: with radius 5, step 2
            // shifts the copy by about 3 units in y.
            const double a = step * 3.14159265358979323846 / 4.0;
            const float dx = 0.6f * r * static_cast<float>(std::cos(a));
            const float dy = 0.6f * r * static_cast<float>(std::sin(a));
            for (size_t i = 0; i < count; ++i) {
                // Starts from the original vertex each time, so shifts and alpha factors do not
                // add up.
                copy[i] = vertices[i];
                copy[i].x += dx;
                copy[i].y += dy;
                copy[i].color = scaledAlpha(vertices[i].color, 0.15f);
            }
            draw(texture, prim, copy.data(), count);
        }
        blurRadius = r;
        return;
    }
    // Lines wider than 1 are built from triangles, so they can share a batch with other triangles
    // of the same texture.
    if (lines && lineWidth > 1) {
        if (texture != batchTexture || batchLines) flush();
        batchTexture = texture;
        batchLines = false;
        if (prim == Prim::Lines) {
            // Vertices are taken in pairs and an odd last one is ignored; a strip instead joins
            // each vertex to the next.
            for (size_t i = 0; i + 1 < count; i += 2) wideLine(vertices[i], vertices[i + 1]);
        } else {
            for (size_t i = 0; i + 1 < count; ++i) wideLine(vertices[i], vertices[i + 1]);
        }
        return;
    }
    // The flush comes before the two assignments because drawing the old batch still reads the old
    // values.
    if (texture != batchTexture || lines != batchLines) flush();
    batchTexture = texture;
    batchLines = lines;
    append(prim, vertices, count);
}

// Rewrites each primitive as separate triangles or line segments, so that different shapes fit in
// one draw. Vertices that do not complete a shape are dropped: 7 for Triangles add 6.
void Renderer2D::append(Prim prim, const GuiVertex* v, size_t n) {
    switch (prim) {
    case Prim::Triangles: batch.insert(batch.end(), v, v + (n - n % 3)); break;
    case Prim::Quads:
        for (size_t i = 0; i + 3 < n; i += 4) {
            // Split along the diagonal from corner 0 to corner 2, giving triangles 0, 1, 2 and 0,
            // 2, 3.
            const GuiVertex q[6] = {v[i], v[i + 1], v[i + 2], v[i], v[i + 2], v[i + 3]};
            batch.insert(batch.end(), q, q + 6);
        }
        break;
    case Prim::QuadStrip:
        for (size_t i = 0; i + 3 < n; i += 2) {
            // A strip runs in pairs, so going round the quad takes the order 0, 1, 3, 2. Each
            // further pair adds a quad: 6 vertices make 2.
            const GuiVertex q[6] = {v[i], v[i + 1], v[i + 3], v[i], v[i + 3], v[i + 2]};
            batch.insert(batch.end(), q, q + 6);
        }
        break;
    case Prim::Lines: batch.insert(batch.end(), v, v + (n - n % 2)); break;
    case Prim::LineStrip:
        for (size_t i = 0; i + 1 < n; ++i) {
            batch.push_back(v[i]);
            batch.push_back(v[i + 1]);
        }
        break;
    }
}

// Builds a rectangle around the segment whose width is lineWidth in target pixels, whatever the
// projection. Lengths are measured in pixels and the sideways offset is scaled back to units. With
// 2 pixels per unit and width 4, a horizontal line gets 1 unit, or 2 pixels, on either side.
void Renderer2D::wideLine(const GuiVertex& a, const GuiVertex& b) {
    const float sx = viewport[2] / projSize[0], sy = viewport[3] / projSize[1];
    const float dx = (b.x - a.x) * sx, dy = (b.y - a.y) * sy;
    const float len = std::sqrt(dx * dx + dy * dy);
    // Written this way to reject NaN as well as a length of 0, by which the next lines would
    // divide.
    if (!(len > 0)) return;
    const float half = lineWidth * 0.5f;
    const float hx = half * -dy / len / sx, hy = half * dx / len / sy;
    // Keeps the colour and texture coordinates of the end point, so gradients along the line
    // survive.
    auto shifted = [](const GuiVertex& v, float x, float y) {
        GuiVertex out = v;
        out.x += x;
        out.y += y;
        return out;
    };
    const GuiVertex q[6] = {shifted(a, hx, hy), shifted(b, hx, hy), shifted(b, -hx, -hy),
                            shifted(a, hx, hy), shifted(b, -hx, -hy), shifted(a, -hx, -hy)};
    batch.insert(batch.end(), q, q + 6);
}

// Uploads and draws the batch. bindTexture is false when another program is in use, whose textures
// and uniforms are already set and must not be disturbed.
void Renderer2D::flushWith(bool bindTexture) {
    if (batch.empty()) return;
    gpu::Device* d = gpu::dev();
    const uint64_t bytes = batch.size() * sizeof(GuiVertex);
    // The capacity only grows, so later, smaller batches use the same size.
    if (bytes > bufferCapacity) bufferCapacity = std::max(bytes, kMinBufferBytes);
    // A fresh store every flush: the driver need not wait for the previous draw.
    d->bufferData(vertexBuffer, bufferCapacity, nullptr, true);
    d->bufferSubData(vertexBuffer, 0, bytes, batch.data());
    if (bindTexture) {
        d->uniform1i(locTextured, batchTexture != 0 ? 1 : 0);
        // Texture 0 needs no binding: uTextured is then 0 and the shader outputs the vertex colour
        // alone.
        if (batchTexture != 0) d->bindTexture(0, batchTexture, false);
    }
    d->drawArrays(batchLines ? 1 : 0, 0, static_cast<int>(batch.size()));
    batch.clear();
}

// Restores what the 2D draws need without clearing anything. Viewport, projection and scissor come
// from the fields, but the depth test ends up off, so a caller that used setDepth must call it
// again.
void Renderer2D::resume() {
    flush();
    gpu::Device* d = gpu::dev();
    depthOn = false;
    depthValue = 0;
    d->useProgram(program);
    d->uniform1f(locDepth, 0.0f);
    d->setDepthTest(false);
    d->setCulling(false);
    d->setBlend(true);
    d->blendFunc(2, 3);
    d->uniform1i(locTex, 0);
    d->bindVertexLayout(layout);
    // Follows useProgram, since the matrix is sent to the program in use.
    applyProjection();
    applyScissor();
}

// Switches size, viewport, projection and scissor to an offscreen target; it binds no framebuffer
// itself. There is one saved set, so a second call before endTarget would overwrite it and calls
// must not nest.
void Renderer2D::beginTarget(int width, int height) {
    flush();
    saved.targetWidth = targetWidth;
    saved.targetHeight = targetHeight;
    std::copy(viewport, viewport + 4, saved.viewport);
    std::copy(projSize, projSize + 2, saved.projSize);
    std::copy(scissor, scissor + 4, saved.scissor);
    targetWidth = width;
    targetHeight = height;
    showWholeTarget();
    resume();
}

void Renderer2D::endTarget() {
    flush();
    targetWidth = saved.targetWidth;
    targetHeight = saved.targetHeight;
    std::copy(saved.viewport, saved.viewport + 4, viewport);
    std::copy(saved.projSize, saved.projSize + 2, projSize);
    std::copy(saved.scissor, saved.scissor + 4, scissor);
    // Comes after the fields are restored, because it sends them to the device.
    resume();
}

unsigned Renderer2D::buildProgram(const std::string& vertex, const std::string& fragment, std::string* log) {
    // Gives effect shaders the same locations 0 to 2 as the built-in program, so both read the one
    // vertex layout.
    const gpu::AttributeBindings bindings = {{0, "vesk_Vertex"}, {1, "vesk_MultiTexCoord0"}, {2, "vesk_Color"}};
    return gpu::dev()->buildProgram(vertex, fragment, bindings, log);
}

void Renderer2D::drawWithProgram(unsigned effect, const unsigned* textures, int textureCount, Prim prim,
                                 const GuiVertex* vertices, size_t count, const float* custom0) {
    // Empties the batch while the built-in program is still in use; only the vertices of this call
    // then meet the effect.
    flush();
    gpu::Device* d = gpu::dev();
    d->useProgram(effect);
    d->uniformMatrix4fv(d->uniformLocation(effect, "vesk_ModelViewProjectionMatrix"), 1, matrix.m);
    if (custom0) d->uniform4f(d->uniformLocation(effect, "custom0"), custom0[0], custom0[1], custom0[2], custom0[3]);
    const int timer = d->uniformLocation(effect, "timer");
    if (timer != -1) d->uniform1f(timer, time);
    for (int i = 0; i < textureCount; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "texture%d", i);
        // Sampler texture0 reads unit 0, texture1 unit 1, and so on, matching the order of
        // textures.
        d->uniform1i(d->uniformLocation(effect, name), i);
        d->bindTexture(i, textures[i], false);
    }
    const unsigned keptTexture = batchTexture;
    // The value from setDepth goes to the built-in program's uniform, not to the effect, so the
    // test is paused for this draw.
    if (depthOn) d->setDepthTest(false);
    // Only queues the vertices, with blur and wide lines applied as usual; flushWith then draws
    // them while the effect is current.
    draw(textureCount > 0 ? textures[0] : 0, prim, vertices, count);
    flushWith(false);
    if (depthOn) d->setDepthTest(true);
    batchTexture = keptTexture;
    // Other methods set uniforms on the current program and count on it being this one.
    d->useProgram(program);
    d->uniform1f(locDepth, depthValue);
}

unsigned Renderer2D::createTexture(const Image& image, unsigned reuse) {
    flush();
    gpu::Device* d = gpu::dev();
    // An image without a mip count is treated as having one level.
    const int levels = std::max(1, image.mipCount);
    unsigned texture = reuse;
    if (reuse != 0) {
        // Taken off the list first: the new image may have no mip levels, and if it has, the
        // handle is added again below and must not appear twice.
        mipmappedTextures.erase(std::remove(mipmappedTextures.begin(), mipmappedTextures.end(), reuse),
                                mipmappedTextures.end());
        d->reuseTexture(reuse, levels);
    } else {
        texture = d->createTexture(image.cube, levels);
    }
    const int faces = image.cube ? 6 : 1;
    for (int face = 0; face < faces; ++face) {
        for (int l = 0; l < levels; ++l) {
            // Levels are stored face by face: with 4 levels, face 2 level 1 is entry 9.
            const size_t entry = static_cast<size_t>(face) * static_cast<size_t>(levels) + static_cast<size_t>(l);
            if (entry >= image.levels.size()) break;
            // A side stops at 1: an 8 x 2 image has a 2 x 1 level 2.
            const int w = std::max(1, image.width >> l), h = std::max(1, image.height >> l);
            const Bytes& bytes = image.levels[entry];
            // A level shorter than its size would make the device read past its end.
            if (bytes.size() < levelSize(image.format, w, h)) continue;
            switch (image.format) {
            case Image::Format::Bgra8:
                d->textureImage(texture, face, l, gpu::Format::Rgba8, w, h, gpu::PixelLayout::Bgra8, bytes.data(), bytes.size());
                break;
            case Image::Format::Bgr8:
                d->textureImage(texture, face, l, gpu::Format::Rgb8, w, h, gpu::PixelLayout::Bgr8, bytes.data(), bytes.size());
                break;
            case Image::Format::Dxt1:
            case Image::Format::Dxt3:
            case Image::Format::Dxt5: {
                const gpu::Format f = image.format == Image::Format::Dxt1   ? gpu::Format::Dxt1
                                      : image.format == Image::Format::Dxt3 ? gpu::Format::Dxt3
                                                                            : gpu::Format::Dxt5;
                d->textureImage(texture, face, l, f, w, h, gpu::PixelLayout::Compressed, bytes.data(), bytes.size());
                break;
            }
            }
        }
    }
    const gpu::SamplingState s = sampling(levels, image.cube);
    d->textureSampling(texture, &s);
    // Only these textures are affected by setAnisotropy; cube maps and single-level textures stay
    // off the list.
    if (levels > 1 && !image.cube) {
        mipmappedTextures.push_back(texture);
        if (anisotropy > 1) applyAnisotropy(texture);
    }
    return texture;
}

unsigned Renderer2D::createTextureMipmapped(const uint8_t* pixels, int width, int height, bool swapRedBlue,
                                            bool clampToEdge, unsigned reuse) {
    // Unusable input leaves an existing texture as it was; without one the result is 0.
    if (width < 1 || height < 1 || !pixels) return reuse;
    std::vector<uint8_t> copy(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // The upload expects blue first, so pixels with red first are swapped, in the copy and before
    // the smaller levels are made from it.
    if (swapRedBlue)
        for (size_t i = 0; i < copy.size(); i += 4) std::swap(copy[i], copy[i + 2]);
    Image image;
    image.format = Image::Format::Bgra8;
    image.width = width;
    image.height = height;
    for (auto& level : boxMipChain(copy.data(), width, height)) image.levels.push_back(std::move(level));
    image.mipCount = static_cast<int32_t>(image.levels.size());
    const unsigned texture = createTexture(image, reuse);
    if (clampToEdge) {
        // createTexture gives flat textures repeating edges, so clamping has to be set after it.
        const gpu::SamplingState s = sampling(image.mipCount, true);
        gpu::dev()->textureSampling(texture, &s);
        if (anisotropy > 1 && image.mipCount > 1) applyAnisotropy(texture);
    }
    return texture;
}

unsigned Renderer2D::createTextureBGRA(const uint8_t* bgra, int width, int height) {
    flush();
    gpu::Device* d = gpu::dev();
    const unsigned texture = d->createTexture(false, 1);
    d->textureImage(texture, 0, 0, gpu::Format::Rgba8, width, height, gpu::PixelLayout::Bgra8, bgra,
                    static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4);
    const gpu::SamplingState s = sampling(1, false);
    d->textureSampling(texture, &s);
    return texture;
}

void Renderer2D::updateTextureBGRA(unsigned texture, const uint8_t* bgra, int width, int height) {
    // Vertices already queued must be drawn with the old pixels.
    flush();
    gpu::dev()->textureSubImage(texture, 0, 0, 0, width, height, gpu::PixelLayout::Bgra8, bgra);
}

void Renderer2D::applyAnisotropy(unsigned texture) {
    gpu::Device* d = gpu::dev();
    // 0 means the device has not been asked yet; the answer is kept and is at least 1.
    if (anisotropyLimit == 0) anisotropyLimit = std::max(1, static_cast<int>(d->maxAnisotropy()));
    // A setting of 16 on a device that allows 8 gives 8, and settings below 1 give 1.
    const float value = anisotropy < 1 ? 1.0f : std::min(anisotropy, static_cast<float>(anisotropyLimit));
    d->textureAnisotropy(texture, value);
}

void Renderer2D::setAnisotropy(float value) {
    if (value == anisotropy) return;
    flush();
    anisotropy = value;
    for (unsigned texture : mipmappedTextures) applyAnisotropy(texture);
}

void Renderer2D::destroyTexture(unsigned texture) {
    if (texture == 0) return;
    // Only a batch that uses this texture has to be drawn before it goes.
    if (texture == batchTexture) flush();
    // Otherwise the next setAnisotropy would touch a destroyed handle.
    mipmappedTextures.erase(std::remove(mipmappedTextures.begin(), mipmappedTextures.end(), texture),
                            mipmappedTextures.end());
    gpu::dev()->destroyTexture(texture);
}

int Renderer2D::videoMemoryInUseMB() { return gpu::dev()->videoMemoryUsedMB(); }

std::vector<uint8_t> Renderer2D::readPixels() {
    const size_t w = static_cast<size_t>(std::max(targetWidth, 0)), h = static_cast<size_t>(std::max(targetHeight, 0));
    std::vector<uint8_t> bottomUp(w * h * 4);
    if (bottomUp.empty()) return bottomUp;
    gpu::dev()->readPixels(0, 0, 0, static_cast<int>(w), static_cast<int>(h), bottomUp.data());
    std::vector<uint8_t> out(bottomUp.size());
    const size_t row = w * 4;
    // The device delivers the bottom row first: of 3 rows, output row 0 comes from row 2.
    for (size_t y = 0; y < h; ++y) std::memcpy(out.data() + y * row, bottomUp.data() + (h - 1 - y) * row, row);
    return out;
}

} // namespace vesk::render
