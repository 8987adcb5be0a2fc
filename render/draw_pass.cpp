// Pass brackets and the full-screen quad of the effect passes.
#include "render/gpu/device.h"
#include "render/renderer_3d.h"

namespace vesk::render {

int gWaitForPipelines = 0;

namespace {

using namespace gpu::blend;
constexpr int kQuadStride = 28;  // position xyz, corner vector xyzw

// A value is skipped when the program lacks the uniform (location -1) or the caller passes null,
// so drawQuad can offer the same set to programs that use only some of it. The call names no
// program, so useProgram must come first.
void setVec4(gpu::Device* d, unsigned program, const char* name, const float* v) {
    const int at = d->uniformLocation(program, name);
    if (at >= 0 && v) d->uniform4fv(at, 1, v);
}

void setMatrix(gpu::Device* d, unsigned program, const char* name, const float* m) {
    const int at = d->uniformLocation(program, name);
    if (at >= 0 && m) d->uniformMatrix4fv(at, 1, m);
}

} // namespace

void Renderer3D::begin(const RenderTarget* target, int x, int y, int width, int height, uint32_t clearRgb,
                       bool clearColor, int, int windowHeight, float clearAlpha) {
    gpu::Device* d = gpu::dev();
    unsigned framebuffer = 0;
    if (target) {
        framebuffer = target->msaaFramebuffer ? target->msaaFramebuffer : target->framebuffer;
    } else {
        // With a window 1080 high, y = 0 and height = 540 give 1080 - 0 - 540 = 540, the upper
        // half of the window. Targets keep the y they were given.
        y = windowHeight - y - height;  // the window's origin is its bottom-left corner
    }
    d->bindFramebuffer(framebuffer);
    d->viewport(x, y, width, height);
    // The scissor box matches the viewport and is switched on before the clear, which would
    // otherwise wipe the whole framebuffer and not just this rectangle.
    d->scissor(x, y, width, height);
    d->setScissorTest(true);
    // Depth writes must be on before the clear, because a masked depth buffer keeps its old
    // contents.
    d->depthMask(true);
    d->clear(clearColor, true, float((clearRgb >> 16) & 0xFF) / 255.0f, float((clearRgb >> 8) & 0xFF) / 255.0f,
             float(clearRgb & 0xFF) / 255.0f, clearAlpha, 1.0f);
    if (target && target->hookData) d->clearAttachment(framebuffer);
    d->setDepthTest(true);
    d->depthFunc(true);
    d->setCulling(true);
    d->cullFace(0);
    d->setBlend(false);
}

void Renderer3D::end(int width, int height) {
    gpu::Device* d = gpu::dev();
    d->bindFramebuffer(0);
    d->setDepthTest(false);
    d->setCulling(false);
    d->depthMask(true);
    d->viewport(0, 0, width, height);
    d->bindVertexLayout(0);
}

void Renderer3D::drawQuad(unsigned program, const unsigned* textures, int textureCount, const float* custom0,
                          const float corners[4][4], const float* rect, const float* custom1, const float* matrix,
                          bool multiply, const float* custom2) {
    if (program == 0) return;
    gpu::Device* d = gpu::dev();
    if (!quadBuffer) {
        quadBuffer = d->createBuffer();
        d->bufferData(quadBuffer, 112, nullptr, true);
        const gpu::VertexAttribute attributes[] = {
            {0, 3, 0, quadBuffer, kQuadStride, 0},
            {2, 4, 0, quadBuffer, kQuadStride, 12},
        };
        quadLayout = d->createVertexLayout(attributes, 2, 0);
    }
    // The rectangle is in image coordinates with y downwards.
    const float r[4] = {rect ? rect[0] : 0.0f, rect ? rect[1] : 0.0f, rect ? rect[2] : 1.0f, rect ? rect[3] : 1.0f};
    // Maps 0..1 with y down to clip space with y up. The default rectangle gives (-1, 1) to (1,
    // -1), the full screen; {0.5, 0, 1, 0.5} gives (0, 1) to (1, 0), the top right quarter.
    const float ax = 2 * r[0] - 1, ay = 1 - 2 * r[1], bx = 2 * r[2] - 1, by = 1 - 2 * r[3];
    // Two triangles share the edge between corners 3 and 1. The rows of `corners` run clockwise
    // from the top left: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
    const struct {
        float x, y;
        int corner;
    } order[6] = {{ax, ay, 0}, {ax, by, 3}, {bx, ay, 1}, {bx, ay, 1}, {ax, by, 3}, {bx, by, 2}};
    float vertices[6 * 7];
    for (int i = 0; i < 6; ++i) {
        float* v = vertices + i * 7;
        v[0] = order[i].x;
        v[1] = order[i].y;
        v[2] = 0;
        for (int c = 0; c < 4; ++c) v[3 + c] = corners[order[i].corner][c];
    }
    d->bufferData(quadBuffer, sizeof vertices, vertices, true);

    d->bindVertexLayout(quadLayout);
    d->setDepthTest(false);
    d->setCulling(false);
    d->setBlend(false);
    d->polygonOffset(false, 0, 0);
    d->depthMask(false);
    d->useProgram(program);
    // The positions are already in clip space, so a translated vertex shader that multiplies by
    // these matrices must leave them as they are.
    const Mat4 identity;
    setMatrix(d, program, "vesk_ModelViewProjectionMatrix", identity.m);
    setMatrix(d, program, "vesk_ModelViewMatrix", identity.m);
    setMatrix(d, program, "vesk_ProjectionMatrix", identity.m);
    // The translated main discards alpha at or below this value; -1 lets pixels with alpha 0
    // through and replaces whatever an earlier draw left in the program.
    const int alphaRef = d->uniformLocation(program, "vesk_AlphaRef");
    if (alphaRef >= 0) d->uniform1f(alphaRef, -1.0f);
    setVec4(d, program, "custom0", custom0);
    setVec4(d, program, "custom1", custom1);
    setVec4(d, program, "custom2", custom2);
    setMatrix(d, program, "matrix", matrix);
    // Sampler "texture0" reads unit 0, and so on up to unit 7; further textures are ignored. A
    // texture is bound even if the program has no sampler of that name.
    for (int i = 0; textures && i < textureCount && i < 8; ++i) {
        const std::string name = "texture" + std::to_string(i);
        const int at = d->uniformLocation(program, name.c_str());
        if (at >= 0) d->uniform1i(at, i);
        d->bindTexture(i, textures[i], false);
    }
    if (multiply) {
        // Source times destination plus zero: a quad colour of 0.5 halves what is there. The usual
        // alpha factors are put back afterwards for later draws.
        d->setBlend(true);
        d->blendFunc(kDstColor, kZero);
        d->drawArrays(0, 0, 6);
        d->setBlend(false);
        d->blendFunc(kSrcAlpha, kOneMinusSrcAlpha);
    } else {
        d->drawArrays(0, 0, 6);
    }
    // Depth writes return to on, while depth test, culling and blending stay off until a pass such
    // as begin sets them again.
    d->depthMask(true);
    d->bindVertexLayout(0);
}

} // namespace vesk::render
