// The scene renderer's life, its render targets, splatting and red-channel read-back.
#include "render/renderer_3d.h"

#include "render/gpu/device.h"

#include <algorithm>

namespace vesk::render {

namespace {

// Builds the built-in lit mesh program and manages offscreen render targets: making, copying,
// splatting into, reading back and releasing them, all through gpu::dev(). The make methods store
// device handles in a RenderTarget, where zero means absent, and the other methods choose their
// work by those handles. A multisampled target carries a second framebuffer, whose contents reach
// the sampled textures only through resolve; blitToBack and blitDepthScaled run it themselves.
// destroyTarget releases what a target holds, including after a make method failed halfway. In the
// vertex stage, a zero-length normal becomes (0, 1, 0) before the normal matrix is applied, while
// a unit normal passes unchanged.
const char* const kBuiltinVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv0;
layout(location = 3) in vec2 aUv1;
layout(location = 4) in vec4 aTangent;
layout(location = 5) in vec4 aColor;
uniform mat4 uModelView;
uniform mat4 uProj;
uniform mat3 uNormalMatrix;
out vec3 vPos;
out vec3 vNormal;
out vec3 vTangent;
out vec3 vBitangent;
out vec2 vUv0;
out vec2 vUv1;
void main() {
  vec4 p = uModelView * vec4(aPos, 1.0);
  vPos = p.xyz;
  vNormal = uNormalMatrix * mix(vec3(0.0, 1.0, 0.0), aNormal, length(aNormal));
  vTangent = uNormalMatrix * (aTangent.xyz * (1.0 / 32767.0));
  vBitangent = cross(vNormal, vTangent * aTangent.w);
  vUv0 = aUv0;
  vUv1 = aUv1;
  gl_Position = uProj * p;
}
)";

const char* const kBuiltinFragment = R"(#version 330 core
in vec3 vPos;
in vec3 vNormal;
in vec3 vTangent;
in vec3 vBitangent;
in vec2 vUv0;
in vec2 vUv1;
uniform int uFlags;
uniform vec4 uColorize;
uniform vec4 uMatAmbient;
uniform vec4 uMatDiffuse;
uniform vec4 uMatSpecular;
uniform vec4 uMatEmission;
uniform float uShininess;
uniform int uLightCount;
uniform vec3 uLightPos[8];
uniform vec4 uLightAmbient[8];
uniform vec4 uLightDiffuse[8];
uniform vec4 uLightSpecular[8];
uniform vec4 uModelAmbient;
uniform int uFog;
uniform vec4 uFogParams;
uniform vec4 uFogColor;
uniform float uAlphaRef;
uniform sampler2D uDiffuseMap;
uniform sampler2D uSpecularMap;
uniform sampler2D uNormalMap;
uniform sampler2D uIlluminationMap;
uniform sampler2D uAoMap;
uniform samplerCube uEnvMap;
uniform float uReflection;
uniform mat3 uViewToWorld;
uniform int uDebug;
out vec4 oColor;
void main() {
  bool lights = uLightCount > 0;
  vec4 d = (uFlags & 0x4000) != 0 ? texture(uDiffuseMap, vUv0) : vec4(1.0);
  vec4 specularMap = ((uFlags & 0x10) != 0 && (lights || (uFlags & 0x2000) != 0)) ? texture(uSpecularMap, vUv0)
                                                                                  : vec4(1.0);
  bool normalMapped = (uFlags & 0x8) != 0 && lights;
  vec4 nm = normalMapped ? texture(uNormalMap, vUv0) : vec4(0.5, 0.5, 1.0, 0.0);
  if ((uFlags & 0x100000) != 0) d.rgb *= texture(uAoMap, vUv1).rgb;
  vec3 n = normalMapped ? normalize(mat3(vTangent, vBitangent, vNormal) * (nm.rgb - 0.5)) : normalize(vNormal);
  vec3 v = normalize(vPos);
  vec4 reflection = vec4(0.0);
  if ((uFlags & 0x2000) != 0)
    reflection = texture(uEnvMap, uViewToWorld * reflect(v, n)) * (uReflection * (2.0 + dot(n, v) * 1.8));
  if ((uFlags & 0x10000) != 0) {
    float w = normalMapped ? nm.a : d.a;
    d.rgb *= mix(vec3(1.0), uColorize.rgb, w);
    if (!normalMapped) d.a = 1.0;
  }
  vec4 ambient = uMatEmission + uModelAmbient * uMatAmbient;
  vec4 diffuse = vec4(0.0);
  vec4 specular = vec4(0.0);
  for (int i = 0; i < 8; ++i) {
    if (i >= uLightCount) break;
    vec3 l = uLightPos[i] - vPos;
    ambient += uLightAmbient[i] * uMatAmbient;
    diffuse += clamp(dot(n, normalize(l)), 0.0, 1.0) * uLightDiffuse[i] * uMatDiffuse;
    if ((uFlags & 0x4) != 0)
      specular += uLightSpecular[i] * uMatSpecular * pow(clamp(dot(normalize(reflect(l, n)), v), 0.0, 1.0), uShininess);
  }
  vec4 color;
  color.rgb = (ambient + diffuse).rgb * d.rgb + (specular * specularMap).rgb;
  if ((uFlags & 0x20000) != 0) color.rgb += texture(uIlluminationMap, vUv0).rgb;
  color.rgb += (reflection * specularMap).rgb;
  color.a = d.a;
  if (uFog != 0)
    color.rgb = mix(color.rgb, uFogColor.rgb, clamp(max(0.0, (length(vPos) - uFogParams.x) * uFogParams.y), 0.0, 1.0));
  if ((uFlags & 0x1) != 0) color.a *= uMatAmbient.a;
  if ((uFlags & 0x3) != 0 && color.a <= uAlphaRef) discard;
  oColor = vec4(color.rgb, clamp(color.a, 0.0, 1.0));
  if (uDebug == 1) oColor = vec4(d.rgb, 1.0);
  else if (uDebug == 2) oColor = vec4(n * 0.5 + 0.5, 1.0);
  else if (uDebug == 3) oColor = vec4((ambient + diffuse).rgb, 1.0);
  else if (uDebug == 4) oColor = vec4(vec3(nm.a), 1.0);
}
)";

// Any value other than Rgba16F falls back to 8 bits per channel.
gpu::Format colorFormat(TargetFormat f) { return f == TargetFormat::Rgba16F ? gpu::Format::Rgba16F : gpu::Format::Rgba8; }

// Makes a one-level 2D texture using one filter for both directions and one wrap mode for both
// axes. With null data only the size and format are given, so callers must not count on the
// initial contents.
unsigned newTexture(gpu::Format format, int width, int height, uint8_t filter, uint8_t wrap, const void* data = nullptr) {
    gpu::Device* d = gpu::dev();
    const unsigned t = d->createTexture(false, 1);
    d->textureImage(t, 0, 0, format, width, height, gpu::PixelLayout::FromFormat, data, 0);
    gpu::SamplingState s;
    s.minFilter = s.magFilter = filter;
    s.wrapS = s.wrapT = wrap;
    // Only level 0 is uploaded, so sampling must not reach for further levels.
    s.maxLevel = 0;
    d->textureSampling(t, &s);
    return t;
}

} // namespace

Renderer3D::Renderer3D() = default;
Renderer3D::~Renderer3D() = default;

// A zero program handle means the build failed; `error` has then been handed to the device and the
// uniform locations stay untouched.
bool Renderer3D::init(std::string* error) {
    gpu::Device* d = gpu::dev();
    builtin = d->buildProgram(kBuiltinVertex, kBuiltinFragment, {}, error);
    if (builtin == 0) return false;
    BuiltinLocs& b = builtinLocs;
    // Pairs each location slot with its uniform name, so a new entry needs both a BuiltinLocs
    // member and a row here. An array name such as uLightPos yields the location of its first
    // element.
    struct Name {
        int* slot;
        const char* name;
    } names[] = {
        {&b.modelView, "uModelView"},       {&b.proj, "uProj"},
        {&b.normalMatrix, "uNormalMatrix"}, {&b.flags, "uFlags"},
        {&b.colorize, "uColorize"},         {&b.matAmbient, "uMatAmbient"},
        {&b.matDiffuse, "uMatDiffuse"},     {&b.matSpecular, "uMatSpecular"},
        {&b.matEmission, "uMatEmission"},   {&b.shininess, "uShininess"},
        {&b.lightCount, "uLightCount"},     {&b.lightPos, "uLightPos"},
        {&b.lightAmbient, "uLightAmbient"}, {&b.lightDiffuse, "uLightDiffuse"},
        {&b.lightSpecular, "uLightSpecular"}, {&b.modelAmbient, "uModelAmbient"},
        {&b.fog, "uFog"},                   {&b.fogParams, "uFogParams"},
        {&b.fogColor, "uFogColor"},         {&b.alphaRef, "uAlphaRef"},
    };
    for (const Name& n : names) *n.slot = d->uniformLocation(builtin, n.name);
    return true;
}

// Overwrites the handles in `t` without releasing them, so a live target must go through
// destroyTarget first. Without `depth`, t.depth is still passed on as it stands, which is why `t`
// should arrive freshly reset.
bool Renderer3D::makeTarget(RenderTarget& t, int width, int height, TargetFormat format, bool depth, bool clampToEdge) {
    gpu::Device* d = gpu::dev();
    t.width = width;
    t.height = height;
    t.color = newTexture(colorFormat(format), width, height, 1, clampToEdge ? 1 : 0);
    if (depth) t.depth = d->createRenderbuffer(gpu::Format::Depth24, width, height, 0);
    t.framebuffer = d->createFramebuffer(t.color, t.depth);
    return t.framebuffer != 0;
}

// Makes a target with depth only: the framebuffer gets 0 as its colour attachment, and the depth
// can be sampled.
bool Renderer3D::makeDepthTarget(RenderTarget& t, int width, int height) {
    gpu::Device* d = gpu::dev();
    t.width = width;
    t.height = height;
    // destroyTarget reads this to release t.depth as a texture instead of a renderbuffer.
    t.depthIsTexture = true;
    t.depth = d->createTexture(false, 1);
    d->textureImage(t.depth, 0, 0, gpu::Format::Depth24, width, height, gpu::PixelLayout::FromFormat, nullptr, 0);
    gpu::SamplingState s;
    s.minFilter = s.magFilter = 1;
    s.wrapS = s.wrapT = 2;
    s.maxLevel = 0;
    s.borderWhite = 1;
    s.depthCompare = 1;
    d->textureSampling(t.depth, &s);
    t.framebuffer = d->createFramebuffer(0, t.depth);
    return t.framebuffer != 0;
}

// Builds the single-sample framebuffer first, then a multisampled one beside it when `samples` is
// 1 or more. On false, the handles made so far remain in `t` for destroyTarget to release.
bool Renderer3D::makeSceneTarget(RenderTarget& t, int width, int height, int samples, bool depthTexture,
                                 TargetFormat format, bool hookData) {
    gpu::Device* d = gpu::dev();
    if (depthTexture) {
        t.width = width;
        t.height = height;
        t.color = newTexture(colorFormat(format), width, height, 1, 1);
        t.depthTexture = newTexture(gpu::Format::Depth24, width, height, 0, 1);
        t.framebuffer = d->createFramebuffer(t.color, t.depthTexture);
        if (t.framebuffer == 0) return false;
    } else if (!makeTarget(t, width, height, format, samples < 1, true)) {
        return false;
    }
    if (hookData) {
        // Clamping before the cast keeps a negative size from turning into a huge size_t. A 1920 x
        // 1080 target needs 8,294,400 zero bytes, freed once the texture is filled.
        const std::vector<uint8_t> zeros(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4);
        t.hookData = newTexture(gpu::Format::Rgba8, width, height, 1, 1, zeros.data());
        // Without multiple-target support the texture still exists but is attached to nothing, so
        // it keeps its zeros.
        if (d->supportsMultipleTargets() && !d->attachColorTargets(t.framebuffer, t.hookData)) return false;
    }
    // msaaFramebuffer stays zero here, which makes resolve return at once for this target.
    if (samples < 1) return true;
    t.samples = samples;
    t.msaaColor = d->createRenderbuffer(colorFormat(format), width, height, samples);
    t.msaaDepth = d->createRenderbuffer(gpu::Format::Depth24, width, height, samples);
    t.msaaFramebuffer = d->createFramebuffer(t.msaaColor, t.msaaDepth);
    if (t.msaaFramebuffer == 0) return false;
    if (t.hookData && d->supportsMultipleTargets()) {
        t.msaaHookData = d->createRenderbuffer(gpu::Format::Rgba8, width, height, samples);
        return d->attachColorTargets(t.msaaFramebuffer, t.msaaHookData);
    }
    return true;
}

// Copies the multisampled contents into the single-sample framebuffer and leaves the scissor test
// off. Depth is copied only if the target was made with a depth texture.
void Renderer3D::resolve(RenderTarget& t) {
    if (t.msaaFramebuffer == 0) return;
    gpu::Device* d = gpu::dev();
    // The scissor rectangle clips framebuffer blits in OpenGL, so a leftover one would cut the
    // copy short.
    d->setScissorTest(false);
    d->blitFramebuffer(t.msaaFramebuffer, t.framebuffer, 0, 0, t.width, t.height, 0, 0, t.width, t.height, true,
                       t.depthTexture != 0);
    if (t.hookData && t.msaaHookData) d->blitAttachment(t.msaaFramebuffer, t.framebuffer, t.width, t.height);
}

// Copies the target's lower-left width x height region unscaled to the window, where `x` and `y`
// count from the top left.
void Renderer3D::blitToBack(RenderTarget& t, int x, int y, int width, int height, int windowHeight) {
    if (t.framebuffer == 0) return;
    resolve(t);
    gpu::Device* d = gpu::dev();
    d->setScissorTest(false);
    // Framebuffer rows count from the bottom, so y is flipped: with windowHeight 600, y 10 and
    // height 100, the copy covers rows 490 to 590.
    d->blitFramebuffer(t.framebuffer, 0, 0, 0, width, height, x, windowHeight - y - height, x + width, windowHeight - y,
                       true, false);
}

void Renderer3D::blitDepthScaled(RenderTarget& from, RenderTarget& to, int fromWidth, int fromHeight, int toWidth,
                                 int toHeight) {
    // OpenGL does not allow a scaled blit from a multisampled framebuffer, so the single-sample
    // copy is the source. A multisampled `from` therefore needs a depth texture, as resolve
    // carries depth over only then.
    resolve(from);
    gpu::Device* d = gpu::dev();
    d->setScissorTest(false);
    d->blitFramebuffer(from.framebuffer, to.framebuffer, 0, 0, fromWidth, fromHeight, 0, 0, toWidth, toHeight, false,
                       true);
}

void Renderer3D::blitDepth(RenderTarget& from, RenderTarget& to, int width, int height) {
    gpu::Device* d = gpu::dev();
    d->setScissorTest(false);
    // Source and destination rectangles are equal, so the multisampled depth can be read directly
    // without a resolve. The destination is to.framebuffer even if `to` has a multisampled one as
    // well.
    const unsigned src = from.msaaFramebuffer ? from.msaaFramebuffer : from.framebuffer;
    d->blitFramebuffer(src, to.framebuffer, 0, 0, width, height, 0, 0, width, height, false, true);
}

// Does nothing unless both targets own the extra colour texture and the device can attach several
// colour targets, since otherwise it was never attached.
void Renderer3D::blitHookData(RenderTarget& from, RenderTarget& to, int width, int height) {
    gpu::Device* d = gpu::dev();
    if (!from.hookData || !to.hookData || !d->supportsMultipleTargets()) return;
    d->setScissorTest(false);
    d->blitAttachment(from.msaaFramebuffer ? from.msaaFramebuffer : from.framebuffer, to.framebuffer, width, height);
}

// Clears the lower rows of the target and draws the mesh's parts into them with blending.
// Afterwards it sets fixed state rather than what was there before: blending and scissor off,
// depth test and culling on, framebuffer 0 bound. `program` stays in use, so later drawing must
// select its own.
void Renderer3D::splat(RenderTarget& t, unsigned program, const GpuMesh& mesh, int restoreWidth, int restoreHeight,
                       int rows) {
    gpu::Device* d = gpu::dev();
    // A row count outside 1 to t.height means the whole target: for height 256, 64 stays 64, while
    // 0 or 300 gives 256.
    const int used = rows >= 1 && rows <= t.height ? rows : t.height;
    d->bindFramebuffer(t.framebuffer);
    d->viewport(0, 0, t.width, used);
    // A viewport does not limit a clear, so the scissor is what keeps the rows above `used`
    // intact.
    d->scissor(0, 0, t.width, used);
    d->setScissorTest(true);
    d->clear(true, false, 0, 0, 0, 0, 1);
    d->setDepthTest(false);
    d->setCulling(false);
    d->setBlend(true);
    d->blendFunc(1, 1);
    d->useProgram(program);
    d->bindVertexLayout(mesh.layout);
    for (const GpuMesh::Part& p : mesh.parts)
        if (p.indexCount > 0) d->drawElements(0, static_cast<int>(p.indexCount), static_cast<int>(p.firstIndex));
    d->bindVertexLayout(0);
    d->blendFunc(2, 3);
    d->setBlend(false);
    d->setScissorTest(false);
    d->setDepthTest(true);
    d->setCulling(true);
    d->bindFramebuffer(0);
    d->viewport(0, 0, restoreWidth, restoreHeight);
}

// Releases the handles that are non-zero, so partly built targets are accepted.
void Renderer3D::destroyTarget(RenderTarget& t) {
    gpu::Device* d = gpu::dev();
    if (t.msaaFramebuffer) d->destroyFramebuffer(t.msaaFramebuffer);
    if (t.msaaColor) d->destroyRenderbuffer(t.msaaColor);
    if (t.msaaDepth) d->destroyRenderbuffer(t.msaaDepth);
    if (t.msaaHookData) d->destroyRenderbuffer(t.msaaHookData);
    if (t.hookData) d->destroyTexture(t.hookData);
    if (t.framebuffer) d->destroyFramebuffer(t.framebuffer);
    if (t.depthTexture) d->destroyTexture(t.depthTexture);
    if (t.depth) {
        if (t.depthIsTexture) d->destroyTexture(t.depth);
        else d->destroyRenderbuffer(t.depth);
    }
    if (t.color) d->destroyTexture(t.color);
    // Resetting the handles makes a second call harmless and readies the target for another make
    // call.
    t = RenderTarget{};
}

// Blocking counterpart of queueRed and takeRed: `out` gets width * height floats, zeroed before
// the read. A zero or negative size leaves it empty and skips the device.
void Renderer3D::readRed(unsigned texture, int width, int height, std::vector<float>& out) {
    out.assign(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)), 0.0f);
    if (out.empty()) return;
    gpu::dev()->readTexture(texture, width, height, out.data());
}

// Starts a read that takeRed later collects under the same texture handle.
void Renderer3D::queueRed(unsigned texture, int width, int height) { gpu::dev()->beginTextureRead(texture, width, height); }

// Reads into a local vector first, so `out` keeps its earlier values whenever the result is not
// available and false is returned.
bool Renderer3D::takeRed(unsigned texture, std::vector<float>& out) {
    std::vector<float> read;
    if (!gpu::dev()->finishTextureRead(texture, &read)) return false;
    out = std::move(read);
    return true;
}

} // namespace vesk::render
