// Particles: a frame's sprites as camera-facing or stretched quads, drawn in runs of one style
// after the blended list of a pass.
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "render/vec3_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace vesk::render {

namespace {

// Builds one quad per drawable particle on the CPU, uploads them all at once and draws each run of
// neighbouring particles with the same style in one call. drawParticles creates its buffers on
// first use and grows the index buffer only when a frame needs more quads. Quads are packed
// without gaps in list order, so building and drawing must agree on which particles got one; both
// ask the same `built` test. Program, material colours, blending and texture are tracked across
// runs and sent again only on change.
constexpr int kParticleStride = 36;  // position, normal, uv, colour bytes
using namespace gpu::blend;

struct ParticleVertex {
    float position[3];
    float normal[3];
    float uv[2];
    uint8_t color[4];
};
// The attribute offsets 0, 12, 24 and 32 in drawParticles depend on this layout having no padding.
static_assert(sizeof(ParticleVertex) == kParticleStride);


// The two half-axes of a particle's quad.
void quadAxes(const ParticleSprite& p, Vec3 right, Vec3 up, Vec3 eye, Vec3* a, Vec3* b) {
    // The camera axes are turned by the rotation and scaled by the size: at a quarter turn, a
    // becomes up * h and b becomes -right * h. These axes stand unless a usable stretch replaces
    // them below.
    const float s = std::sin(p.rotation), c = std::cos(p.rotation), h = p.size;
    *a = scaled(add(scaled(right, c), scaled(up, s)), h);
    *b = scaled(sub(scaled(up, c), scaled(right, s)), h);
    const float stretch = len(p.stretch);
    if (stretch == 0) return;
    const Vec3 t = sub(eye, p.position);
    const Vec3 side = cross(p.stretch, t);
    // This length is |stretch| * |t| * sin(angle), so the test below compares the sine with
    // 0.0001. It also catches an eye exactly at the particle, where both sides are 0, and so keeps
    // the division by sideLength valid. Past it, b runs along the stretch with length stretch + h:
    // a stretch of length 3 and size 1 give 4.
    const float sideLength = len(side);
    // A stretch that points at the eye leaves the camera-facing square.
    if (sideLength <= len(t) * stretch * 1e-4f) return;
    *a = scaled(side, h / sideLength);
    *b = scaled(p.stretch, (stretch + h) / stretch);
}

// The colour is unpacked from ARGB to bytes in RGBA order: 0x80FF4020 is stored as FF, 40, 20, 80.
void putVertex(ParticleVertex* v, Vec3 p, float u, float t, uint32_t argb) {
    v->position[0] = p.x, v->position[1] = p.y, v->position[2] = p.z;
    v->normal[0] = 0, v->normal[1] = 1, v->normal[2] = 0;
    v->uv[0] = u, v->uv[1] = t;
    v->color[0] = static_cast<uint8_t>(argb >> 16);
    v->color[1] = static_cast<uint8_t>(argb >> 8);
    v->color[2] = static_cast<uint8_t>(argb);
    v->color[3] = static_cast<uint8_t>(argb >> 24);
}

} // namespace

void Renderer3D::drawParticles(const SceneView& view, const ParticleDrawList& list) {
    if (view.pass & 8) return;
    const bool caster = (view.pass & 4) != 0;
    gpu::Device* d = gpu::dev();
    if (!particleLayout) {
        particleVertices = d->createBuffer();
        particleIndices = d->createBuffer();
        const gpu::VertexAttribute attributes[] = {
            {0, 3, 0, particleVertices, kParticleStride, 0},  {1, 3, 0, particleVertices, kParticleStride, 12},
            {2, 2, 0, particleVertices, kParticleStride, 24}, {5, 4, 1, particleVertices, kParticleStride, 32},
        };
        particleLayout = d->createVertexLayout(attributes, 4, particleIndices);
    }
    d->bindVertexLayout(particleLayout);

    const size_t n = list.particles.size();
    // Index contents depend only on the quad number, so they are rebuilt just when the capacity is
    // exceeded. It at least doubles: from 100, a frame of 120 gives 200 and one of 500 gives 500.
    if (particleCapacity < n) {
        particleCapacity = std::max(2 * particleCapacity, n);
        std::vector<uint32_t> indices(particleCapacity * 6);
        for (size_t q = 0; q < particleCapacity; ++q) {
            const uint32_t b = static_cast<uint32_t>(4 * q);
            // Two triangles share the diagonal from corner 0 to corner 2; quad 1 uses 4, 5, 6 and
            // 4, 6, 7.
            const uint32_t quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
            std::copy(quad, quad + 6, indices.begin() + static_cast<std::ptrdiff_t>(6 * q));
        }
        d->bufferData(particleIndices, indices.size() * sizeof(uint32_t), indices.data(), false);
    }

    // Elements 0, 4, 8 and 1, 5, 9 are the first two rows of a column-major view matrix, which are
    // the camera's right and up directions in world space.
    const Vec3 right{view.view.m[0], view.view.m[4], view.view.m[8]};
    const Vec3 up{view.view.m[1], view.view.m[5], view.view.m[9]};
    // Which particles got a quad: a style out of range, or one that casts no shadow in a caster
    // pass, gets none.
    const auto built = [&](const ParticleSprite& p) {
        if (p.style < 0 || static_cast<size_t>(p.style) >= list.styles.size()) return false;
        return !caster || list.styles[static_cast<size_t>(p.style)].flags == 0;
    };
    // Sized for the case that every particle gets a quad; only the first `quads` of them are
    // filled and uploaded.
    particleScratch.resize(n * 4 * sizeof(ParticleVertex));
    ParticleVertex* out = reinterpret_cast<ParticleVertex*>(particleScratch.data());
    size_t quads = 0;
    for (const ParticleSprite& p : list.particles) {
        if (!built(p)) continue;
        Vec3 a, b;
        quadAxes(p, right, up, view.eye, &a, &b);
        ParticleVertex* v = out + 4 * quads++;
        putVertex(v, add(add(p.position, a), b), 1, 0, p.color);
        putVertex(v + 1, add(sub(p.position, a), b), 0, 0, p.color);
        putVertex(v + 2, sub(sub(p.position, a), b), 0, 1, p.color);
        putVertex(v + 3, sub(add(p.position, a), b), 1, 1, p.color);
    }
    // Leaving here is possible without restoring blending or depth writes, because neither has
    // been changed yet.
    if (quads == 0) {
        d->bindVertexLayout(0);
        return;
    }
    const size_t bytes = quads * 4 * sizeof(ParticleVertex);
    d->bufferData(particleVertices, bytes, nullptr, true);
    d->bufferSubData(particleVertices, 0, bytes, particleScratch.data());
    d->polygonOffset(false, 0, 0);
    // Shadow casters write depth with blending off. Visible particles blend but leave depth alone,
    // so they do not cut holes into particles drawn after them.
    d->setBlend(!caster);
    d->depthMask(caster);
    d->setCulling(false);

    Mat4 mvp;
    matMul(mvp, view.proj, view.view);
    float normal[9];
    normalMatrix(view.view, normal);

    // Programs already prepared in this call. Per-view setup runs once for each, while the
    // uniforms below are sent at every switch.
    std::set<unsigned> setUp;
    unsigned current = 0;
    const GpuMaterial* material = nullptr;  // whose colours the current program holds
    int lastFlags = -1;
    bool textureBound = false;
    unsigned lastTexture = 0;
    size_t first = 0;  // quads built before the run
    const Mat4 identity;
    for (size_t i = 0; i < n;) {
        const int32_t style = list.particles[i].style;
        size_t runBuilt = 0, j = i;
        for (; j < n && list.particles[j].style == style; ++j)
            if (built(list.particles[j])) ++runBuilt;
        const size_t runFirst = first;
        // Advanced before any of the skips below: a run without a material or program still has
        // its quads in the buffer, and later runs must start behind them.
        first += runBuilt;
        i = j;
        // A style out of range builds no quads, so this test also guards the indexing of
        // list.styles on the next line.
        if (runBuilt == 0) continue;
        const ParticleStyle& ps = list.styles[static_cast<size_t>(style)];
        if (!ps.material) continue;
        const GpuMaterial& m = *ps.material;
        // A style with flags uses the program for pass 0 whatever the view's pass; a style without
        // flags needs one made for exactly this pass. In a caster pass only the latter kind
        // reaches this point.
        const int32_t key = ps.flags != 0 ? 0 : view.pass;
        unsigned program = 0;
        for (const GpuMaterial::Program& slot : m.programs)
            if (slot.pass == key) {
                program = slot.program;
                break;
            }
        if (program == 0) continue;
        const int32_t* at = locs(program).locations;
        if (program != current) {
            d->useProgram(program);
            current = program;
            if (setUp.insert(program).second) setupProgram(view, program);
            d->uniformMatrix4fv(at[loc::kModelView], 1, view.view.m);
            d->uniformMatrix4fv(at[loc::kModelViewProjection], 1, mvp.m);
            d->uniformMatrix3fv(at[loc::kNormalMatrix], 1, normal);
            d->uniform1f(at[loc::kAlphaRef], caster ? 0.2f : 0.001f);
            // The vertices already include each particle's position, so the model matrix is the
            // identity and the view matrix alone serves as model-view.
            d->uniformMatrix4fv(at[loc::kMatrix], 1, identity.m);
            // The new program does not hold this run's colours yet, so forgetting the material
            // forces them to be sent even if it is the same one.
            material = nullptr;
        }
        // Styles that share a program still differ in their material's colours.
        if (&m != material) {
            material = &m;
            d->uniform4fv(at[loc::kMaterialEmission], 1, m.emission);
            d->uniform4fv(at[loc::kMaterialEmission + 1], 1, m.ambient);
            d->uniform4fv(at[loc::kMaterialEmission + 2], 1, m.diffuse);
            d->uniform4fv(at[loc::kMaterialEmission + 3], 1, m.specular);
            // The shader takes light colours already multiplied by the material's, for at most
            // eight lights, so they have to be recomputed whenever the material changes.
            const size_t lights = std::min<size_t>(view.lights.size(), 8);
            for (size_t l = 0; l < lights; ++l) {
                const SceneLight& light = view.lights[l];
                float ambient[4], diffuse[4];
                for (int c = 0; c < 4; ++c) {
                    ambient[c] = light.ambient[c] * m.ambient[c];
                    diffuse[c] = light.diffuse[c] * m.diffuse[c];
                }
                d->uniform4fv(at[loc::kProductAmbient + static_cast<int>(l)], 1, ambient);
                d->uniform4fv(at[loc::kProductDiffuse + static_cast<int>(l)], 1, diffuse);
            }
        }
        if (!caster && ps.flags != lastFlags) {
            // 0x80 adds the colour at full strength, 0x100 alone adds it weighted by alpha, and
            // neither gives ordinary alpha blending. Caster passes skip this since blending is
            // off.
            d->blendFunc((ps.flags & 0x80) ? kOne : kSrcAlpha, (ps.flags & (0x80 | 0x100)) ? kOne : kOneMinusSrcAlpha);
            lastFlags = ps.flags;
        }
        const unsigned texture = m.textures.empty() ? 0 : m.textures[0];
        // textureBound makes the first run bind even texture 0, which would otherwise look
        // unchanged against lastTexture's initial value.
        if (!textureBound || texture != lastTexture) {
            d->bindTexture(0, texture, false);
            textureBound = true;
            lastTexture = texture;
        }
        // Quad counts become index counts at six per quad. If runs build 3, 0 and 2 quads, the
        // last one draws 12 indices starting at 18.
        d->drawElements(0, static_cast<int>(6 * runBuilt), static_cast<int>(6 * runFirst));
    }
    // Puts back ordinary alpha blending and depth writes, so the styles drawn here do not affect
    // later draws through them.
    d->blendFunc(kSrcAlpha, kOneMinusSrcAlpha);
    d->depthMask(true);
    d->bindVertexLayout(0);
}

} // namespace vesk::render
