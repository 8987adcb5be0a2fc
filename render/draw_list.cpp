// Draw lists: a pass's items sorted into solid, alpha-tested and blended lists, their state per
// draw, the per-draw uniforms of scene programs and the built-in program, and skinned parts
// drawn chunk by chunk with their bone palettes.
#include "core/env_var.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "render/shader_hook.h"

#include <algorithm>
#include <cmath>

namespace vesk::render {

namespace {

using namespace gpu::blend;
// A part whose material has either bit is left out of caster passes.
constexpr uint32_t kNoCasterFlags = kMatNoShadow | kMatDecal;  // 0x4008000

// One part to draw. The pointers refer to the caller's items, their meshes and material lists, or
// the shared default material, so those must stay put until the lists are drawn.
struct Record {
    // Larger is farther from the eye; negative when the eye is within the part's radius.
    float key = 0;
    const DrawItem* item = nullptr;
    const GpuMesh::Part* part = nullptr;
    unsigned program = 0;  // 0: the built-in program
    const GpuMaterial* material = nullptr;
};

// A point is inside when x*px + y*py + z*pz + w is not negative. The default value accepts every
// point.
struct Plane {
    float x = 0, y = 0, z = 0, w = 1;
};

struct Sphere {
    Vec3 centre;
    float radius = 0;
};

// A single static object, so the references and pointers taken to it stay valid after the call.
const GpuMaterial& defaultMaterial() {
    static const GpuMaterial material;
    return material;
}

bool inList(const DrawItem& item, int32_t index) {
    return item.materials && index >= 0 && static_cast<size_t>(index) < item.materials->size();
}

// The part's own material: entry `material` of the item's list, or the default.
const GpuMaterial& ownMaterial(const DrawItem& item, const GpuMesh::Part& part) {
    return inList(item, part.material) ? (*item.materials)[static_cast<size_t>(part.material)] : defaultMaterial();
}

// The material the part is drawn with, the item's override applied; null when the override
// leaves the part out.
const GpuMaterial* drawnMaterial(const DrawItem& item, const GpuMesh::Part& part) {
    // A negative override means none. With one set, a part whose own index is not in the list is
    // dropped, while without one it would get the default material.
    if (item.materialOverride < 0) return &ownMaterial(item, part);
    if (!inList(item, part.material)) return nullptr;
    const GpuMaterial& own = (*item.materials)[static_cast<size_t>(part.material)];
    // Two ways to choose the parts an override applies to: by target number, excluding blended and
    // class 9 materials, or by the overridable flag alone.
    const bool selected = item.overrideSelect == 1
                              ? own.overrideTarget == 1 && (own.flags & kMatAlphaBlend) == 0 && own.surfaceClass != 9
                              : (own.flags & kMatOverridable) != 0;
    if (!selected) return nullptr;
    // An override index past the end of the list still draws the part, with the default material.
    return inList(item, item.materialOverride) ? &(*item.materials)[static_cast<size_t>(item.materialOverride)]
                                               : &defaultMaterial();
}

// The program of the material's slot for `pass`; false when no slot matches.
bool programFor(const GpuMaterial& m, int32_t pass, unsigned* program) {
    // The first slot with exactly this pass value wins. On false the output is untouched, so the
    // caller's initial 0 stands and means the built-in program.
    for (const GpuMaterial::Program& slot : m.programs)
        if (slot.pass == pass) {
            *program = slot.program;
            return true;
        }
    return false;
}

// Column-major matrix, with the translation in elements 12 to 14. The point's w is taken as 1 and
// there is no perspective divide, so it suits affine transforms only.
Vec3 transformPoint(const Mat4& m, const Vec3& p) {
    return {m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12], m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13],
            m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]};
}

// The largest length of the first three columns: how much the matrix can stretch a radius.
float largestScale(const Mat4& m) {
    // Compares squared lengths and takes one root at the end. Scales of 1, 2 and 3 give 3, so a
    // radius of 5 becomes 15.
    float best = 0;
    for (int c = 0; c < 3; ++c) {
        const float* col = m.m + 4 * c;
        best = std::max(best, col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
    }
    return std::sqrt(best);
}

// Left, right, bottom and top planes of a cascade's view-projection, normalised.
void cascadePlanes(const Mat4& m, Plane out[4]) {
    // Storage is by columns, so the elements of row r are four apart.
    auto row = [&](int r) { return Plane{m.m[r], m.m[4 + r], m.m[8 + r], m.m[12 + r]}; };
    const Plane r0 = row(0), r1 = row(1), r3 = row(3);
    // Clip space keeps -w <= x <= w, which turns into row 3 plus or minus row 0, and the same with
    // row 1 for y. Near and far are not built, so casters are not rejected for their depth.
    const Plane raw[4] = {{r3.x + r0.x, r3.y + r0.y, r3.z + r0.z, r3.w + r0.w},
                          {r3.x - r0.x, r3.y - r0.y, r3.z - r0.z, r3.w - r0.w},
                          {r3.x + r1.x, r3.y + r1.y, r3.z + r1.z, r3.w + r1.w},
                          {r3.x - r1.x, r3.y - r1.y, r3.z - r1.z, r3.w - r1.w}};
    for (int i = 0; i < 4; ++i) {
        // With a unit normal the plane equation yields a distance in world units, which the
        // comparison with a sphere radius needs. A zero normal becomes the plane that accepts
        // everything, which also avoids dividing by zero.
        const float length = std::sqrt(raw[i].x * raw[i].x + raw[i].y * raw[i].y + raw[i].z * raw[i].z);
        out[i] = length == 0 ? Plane{0, 0, 0, 1}
                             : Plane{raw[i].x / length, raw[i].y / length, raw[i].z / length, raw[i].w / length};
    }
}

// Bounding spheres of a caster part in world space: one per palette bone of a skinned part (so
// that an animated character is not culled by its rest pose), else one for the part.
void casterSpheres(const DrawItem& item, const GpuMesh::Part& part, std::vector<Sphere>& out) {
    // The vector is reused from part to part, and the fallback at the end depends on it starting
    // empty.
    out.clear();
    const float itemScale = largestScale(item.transform);
    if (!part.chunks.empty() && item.bones) {
        const std::vector<Mat4>& bones = *item.bones;
        for (const SkinChunk& chunk : part.chunks)
            for (uint16_t b : chunk.bones) {
                // Bones outside the palette are skipped. If that leaves no sphere, the part's own
                // one is used.
                if (b >= bones.size()) continue;
                const Mat4& bone = bones[b];
                // The centre goes through the bone and then the item, and the radius is multiplied
                // by both scales: 2 with a bone scale of 1.5 and an item scale of 2 becomes 6.
                out.push_back({transformPoint(item.transform, transformPoint(bone, part.center)),
                               part.radius * largestScale(bone) * itemScale});
            }
    }
    if (out.empty()) out.push_back({transformPoint(item.transform, part.center), part.radius * itemScale});
}

// A part is kept if a single cascade accepts it. For each plane some sphere has to pass, not the
// same one every time, so the test may keep a part that is outside but does not drop one with a
// sphere inside. Zero cascades gives false, which is why the caller tests the count first.
bool insideSomeCascade(const std::vector<Sphere>& spheres, const Plane (*planes)[4], int cascades) {
    for (int c = 0; c < cascades; ++c) {
        bool inside = true;
        for (int p = 0; p < 4 && inside; ++p) {
            const Plane& q = planes[c][p];
            // A sphere passes until its centre is more than radius + 10 behind the plane: with
            // radius 5, a distance of -15 passes and -16 does not.
            inside = std::any_of(spheres.begin(), spheres.end(), [&](const Sphere& s) {
                return q.x * s.centre.x + q.y * s.centre.y + q.z * s.centre.z + q.w >= -(s.radius + 10.0f);
            });
        }
        if (inside) return true;
    }
    return false;
}

// The variable is read on the first call only; later changes to the environment have no effect.
bool debugProgramSetup() {
    static const bool on = envVar("VESK_DEBUG_PROGRAM_SETUP") != nullptr;
    return on;
}

void scaled(float out[4], const float in[4], float rgbScale, float alphaScale) {
    out[0] = in[0] * rgbScale;
    out[1] = in[1] * rgbScale;
    out[2] = in[2] * rgbScale;
    out[3] = in[3] * alphaScale;
}

// What one drawList call keeps while it draws its lists.
struct ListState {
    const SceneView* view = nullptr;
    bool colour = true;
    bool blendedPhase = false;
    bool masked = false;  // the hook attachment's writes are off
    // Mirror of the device's blend factors. It starts at the pair that drawList restores when it
    // ends, and blend() skips calls on the strength of it.
    int blendSrc = kSrcAlpha, blendDst = kOneMinusSrcAlpha;
    unsigned program = 0;  // current; 0 none yet
    // The item whose matrices the current program holds; null forces them to be uploaded again.
    const DrawItem* item = nullptr;
    // Null while the built-in program is current, which is how the code below tells the two kinds
    // apart.
    Renderer3D::ProgramLocs* locs = nullptr;
    // Number of this drawList call, compared with setupPass to see whether a program has had its
    // per-view setup.
    uint64_t stamp = 0;

    void blend(gpu::Device* d, int src, int dst) {
        if (src == blendSrc && dst == blendDst) return;
        d->blendFunc(src, dst);
        blendSrc = src;
        blendDst = dst;
    }
};

// Draws one list in its given order. The state in s carries over from list to list, so a program
// or item that continues across the boundary is not set up again.
void drawRecords(Renderer3D& r, ListState& s, const std::vector<Record>& list, bool depthWrite, float alphaRef) {
    gpu::Device* d = gpu::dev();
    const SceneView& view = *s.view;
    d->depthMask(depthWrite);
    for (const Record& rec : list) {
        const GpuMaterial& m = *rec.material;
        if (s.blendedPhase && s.colour) {
            // In the blended lists of colour passes only surface classes 3 to 5 write the hook
            // attachment. The mask is changed only when the need differs from the previous
            // record's.
            const bool mask = !(m.surfaceClass >= 3 && m.surfaceClass <= 5);
            if (mask != s.masked) {
                d->attachmentColorMask(!mask);
                s.masked = mask;
            }
        }
        if (s.colour) {
            // A material's own offset, doubled, comes first; otherwise blended and decal materials
            // get -2 and the rest none. A depthOffset of 0.5 gives 1 for both values.
            const float o = m.depthOffset != 0 ? 2 * m.depthOffset : (m.flags & (kMatAlphaBlend | kMatDecal)) ? -2.0f : 0.0f;
            d->polygonOffset(o != 0, o, o);
            // The first matching flag decides. kMatMultiply yields source times destination, and
            // kMatMultiply2 twice that: 0.5 over 0.5 gives 0.25 and 0.5.
            if (m.flags & kMatMultiply) s.blend(d, kDstColor, kZero);
            else if (m.flags & kMatMultiply2) s.blend(d, kDstColor, kSrcColor);
            else if (m.flags & kMatSourceOne) s.blend(d, kOne, kOne);
            else s.blend(d, kSrcAlpha, (m.flags & kMatDestOne) ? kOne : kOneMinusSrcAlpha);
        }
        const unsigned program = rec.program ? rec.program : r.builtin;
        if (program != s.program) {
            d->useProgram(program);
            s.program = program;
            // Uniform values belong to a program, so the item's matrices must be sent again after
            // a switch even if the item is the same.
            s.item = nullptr;
            if (rec.program) {
                s.locs = &r.locs(program);
                // Per-view setup runs once per program in each drawList call, however often
                // sorting makes the draws return to it. The debug variable makes it run at every
                // switch.
                if (s.locs->setupPass != s.stamp || debugProgramSetup()) r.setupProgram(view, program);
                s.locs->setupPass = s.stamp;
            } else {
                s.locs = nullptr;
                // The built-in program has no stamp and is set up each time it becomes current.
                r.setupFallback(view);
            }
        }
        const DrawItem& item = *rec.item;
        if (&item != s.item) {
            s.item = &item;
            // Matrices are sent once per run of parts from the same item. Sorted lists can
            // interleave items, and each change sends them again.
            Mat4 mv;
            matMul(mv, view.view, item.transform);
            float n[9];
            normalMatrix(mv, n);
            if (s.locs) {
                const int32_t* at = s.locs->locations;
                Mat4 mvp;
                matMul(mvp, view.proj, mv);
                d->uniformMatrix4fv(at[loc::kModelView], 1, mv.m);
                d->uniformMatrix4fv(at[loc::kModelViewProjection], 1, mvp.m);
                d->uniformMatrix3fv(at[loc::kNormalMatrix], 1, n);
            } else {
                d->uniformMatrix4fv(r.builtinLocs.modelView, 1, mv.m);
                d->uniformMatrix3fv(r.builtinLocs.normalMatrix, 1, n);
                // Only the built-in program takes the item colour here; drawCombined multiplies it
                // with the part's colour for each part.
                d->uniform4fv(r.builtinLocs.colorize, 1, item.color);
            }
            d->bindVertexLayout(item.mesh->layout);
        }
        // alphaRef reaches scene programs only.
        if (s.locs) r.drawCombined(view, item, *rec.part, m, *s.locs, alphaRef);
        else r.drawPart(view, item, *rec.part);
    }
}

} // namespace

// Where the device can collect pipelines, the same list is walked twice: once between begin and
// end of collection, then for real. Asynchronous pipelines are allowed only while
// gWaitForPipelines is 0, and are switched off again before returning.
void Renderer3D::draw(const SceneView& view, const std::vector<DrawItem>& items) {
    gpu::Device* d = gpu::dev();
    d->setAsyncPipelines(gWaitForPipelines == 0);
    if (d->canCollectPipelines()) {
        // A copy of the view without particles, so the collecting walk covers the items alone.
        // Both walks get their own stamp, so the second repeats the program setup.
        SceneView gather = view;
        gather.particles = nullptr;
        d->beginPipelineCollect();
        drawList(gather, items);
        d->endPipelineCollect();
    }
    drawList(view, items);
    d->setAsyncPipelines(false);
}

// Sorts the visible parts into three lists, draws them solid, tested, blended, then particles, and
// puts back the device state it changed. ListState begins by assuming default blend factors, so
// the restoring at the end is part of the contract between calls.
void Renderer3D::drawList(const SceneView& view, const std::vector<DrawItem>& items) {
    gpu::Device* d = gpu::dev();
    ListState s;
    s.view = &view;
    s.stamp = ++drawLists;
    // Pass bits 4 and 8 mark caster passes, which skip depth offsets, blending and the attachment
    // mask.
    const bool caster = (view.pass & (4 | 8)) != 0;
    s.colour = !caster;

    Plane planes[2][4];
    // Capped at the two plane sets above. Zero turns cascade culling off.
    const int cascades = caster ? std::min(view.cascadeCount, 2) : 0;
    for (int c = 0; c < cascades; ++c) cascadePlanes(view.cascades[c], planes[c]);

    std::vector<Record> solid, tested, blended;
    std::vector<Sphere> spheres;
    for (const DrawItem& item : items) {
        // Items marked shadowOnly appear in caster passes and nowhere else.
        if (!item.mesh || (item.shadowOnly == 1 && !caster)) continue;
        for (const GpuMesh::Part& part : item.mesh->parts) {
            const GpuMaterial* m = drawnMaterial(item, part);
            if (!m) continue;
            unsigned program = 0;
            const bool matched = programFor(*m, view.pass, &program);
            if (caster) {
                // A caster needs a slot with a real program. In colour passes a missing slot
                // leaves program at 0 and the built-in one draws the part.
                if (!matched || program == 0 || (m->flags & kNoCasterFlags)) continue;
                // Caster mode 1 keeps only skinned, blended and class 9 parts.
                if (view.casterMode == 1 && part.chunks.empty() && !(m->flags & kMatAlphaBlend) && m->surfaceClass != 9)
                    continue;
                if (cascades > 0) {
                    casterSpheres(item, part, spheres);
                    if (!insideSomeCascade(spheres, planes, cascades)) continue;
                }
            }
            const Vec3 c = transformPoint(item.transform, part.center);
            const float dx = c.x - view.eye.x, dy = c.y - view.eye.y, dz = c.z - view.eye.z;
            // Distance is measured to the near side of the part. The flag adds 100 instead: at
            // distance 50 a part of radius 5 gets 45, or 150 when flagged.
            const float r = (m->flags & kMatSortFarther) ? -100.0f : part.radius;
            const float dist = std::sqrt(dx * dx + dy * dy + dz * dz) - r;
            // Multiplying by the absolute value squares the distance but keeps its sign, so parts
            // around the eye still sort nearest: -2 becomes -4 and 3 becomes 9.
            Record rec{std::fabs(dist) * dist, &item, &part, program, m};
            // Casters never use the blended list; blended materials go in with the alpha-tested
            // ones and share their threshold.
            if (caster) {
                ((m->flags & (kMatAlphaTest | kMatAlphaBlend)) ? tested : solid).push_back(rec);
            } else if (item.alpha < 1 || (m->flags & kMatAlphaBlend)) {
                blended.push_back(rec);
            } else if (m->flags & kMatDecal) {
                // Makes a positive key slightly smaller, so a decal is drawn after a blended part
                // at the same distance: 100 becomes 99.99.
                rec.key *= 0.9999f;
                blended.push_back(rec);
            } else {
                ((m->flags & kMatAlphaTest) ? tested : solid).push_back(rec);
            }
        }
    }
    // Blending needs far parts drawn before near ones. The stable sorts keep ties in item order,
    // and the solid list stays in item order throughout.
    const auto farFirst = [](const Record& a, const Record& b) { return a.key > b.key; };
    std::stable_sort(tested.begin(), tested.end(), farFirst);
    std::stable_sort(blended.begin(), blended.end(), farFirst);
    // In colour passes class 9 parts move behind the other tested ones, and each group keeps its
    // far-to-near order.
    if (!caster)
        std::stable_partition(tested.begin(), tested.end(),
                              [](const Record& rec) { return rec.material->surfaceClass != 9; });

    if (view.cullFront == 1) d->cullFace(1);
    if (view.pass & 2) d->bindTexture(7, view.shadowMap, false);
    // The lamp map takes precedence over the car map on unit 6. Material textures use units 0 to 5
    // and leave this binding alone.
    if (view.lampMap || view.carMap) d->bindTexture(6, view.lampMap ? view.lampMap : view.carMap, false);

    drawRecords(*this, s, solid, true, -1.0f);
    if (!caster) {
        // The solid list may have changed the factors, so the device and its mirror are both set
        // to the default before blending starts.
        d->setBlend(true);
        d->blendFunc(kSrcAlpha, kOneMinusSrcAlpha);
        s.blendSrc = kSrcAlpha;
        s.blendDst = kOneMinusSrcAlpha;
    }
    drawRecords(*this, s, tested, true, 0.2f);
    s.blendedPhase = true;
    // Blended parts test depth values already written but write none of their own in colour
    // passes. For casters the list is empty and the call only leaves depth writes on.
    drawRecords(*this, s, blended, caster, 0.001f);

    // Particles are drawn with the attachment's writes off, even if the last blended part had them
    // on or there was none.
    if (!caster && !s.masked) {
        d->attachmentColorMask(false);
        s.masked = true;
    }
    if (view.particles && !view.particles->particles.empty()) drawParticles(view, *view.particles);
    if (s.masked) d->attachmentColorMask(true);

    d->setBlend(false);
    // The next call's ListState expects exactly this pair; with other factors left on the device,
    // its first matching request would be skipped.
    if (s.blendSrc != kSrcAlpha || s.blendDst != kOneMinusSrcAlpha) d->blendFunc(kSrcAlpha, kOneMinusSrcAlpha);
    d->depthMask(true);
    d->cullFace(0);
    d->bindVertexLayout(0);
}

// Sends everything that varies by part or material and then draws. The program, the view matrices
// and the vertex layout must already be set, as drawRecords does.
void Renderer3D::drawCombined(const SceneView& view, const DrawItem& item, const GpuMesh::Part& part,
                              const GpuMaterial& m, const ProgramLocs& locs, float alphaRef) {
    gpu::Device* d = gpu::dev();
    const int32_t* at = locs.locations;
    d->uniform1f(at[loc::kAlphaRef], alphaRef);

    float emission[4], ambient[4], diffuse[4], specular[4];
    scaled(emission, m.emission, view.emissionScale, 1);
    // The item's alpha travels in the ambient alpha here, whereas drawPart puts it in the diffuse
    // alpha.
    scaled(ambient, m.ambient, view.lightScale, item.alpha);
    scaled(diffuse, m.diffuse, view.lightScale, 1);
    scaled(specular, m.specular, view.specularScale, 1);
    // The five material values use consecutive entries of the location table, starting at
    // kMaterialEmission, so their order there must match.
    d->uniform4fv(at[loc::kMaterialEmission], 1, emission);
    d->uniform4fv(at[loc::kMaterialEmission + 1], 1, ambient);
    d->uniform4fv(at[loc::kMaterialEmission + 2], 1, diffuse);
    d->uniform4fv(at[loc::kMaterialEmission + 3], 1, specular);
    d->uniform1f(at[loc::kMaterialEmission + 4], m.shininess);
    d->uniform1i(at[loc::kSurfaceClass], item.surfaceClass >= 0 ? item.surfaceClass : m.surfaceClass);
    d->uniform1f(at[loc::kHookItem], item.hookItem);

    // At most eight lights are sent. The products use the scaled material colours, so lightScale
    // is applied once: light 0.5, material 0.4 and scale 2 give 0.4.
    const int lights = static_cast<int>(std::min<size_t>(view.lights.size(), 8));
    for (int i = 0; i < lights; ++i) {
        const SceneLight& light = view.lights[static_cast<size_t>(i)];
        float a[4], df[4], sp[4];
        for (int c = 0; c < 4; ++c) {
            a[c] = light.ambient[c] * ambient[c];
            df[c] = light.diffuse[c] * diffuse[c];
            sp[c] = light.specular[c] * specular[c];
        }
        d->uniform4fv(at[loc::kProductAmbient + i], 1, a);
        d->uniform4fv(at[loc::kProductDiffuse + i], 1, df);
        d->uniform4fv(at[loc::kProductSpecular + i], 1, sp);
    }

    // Packed as alpha, red, green, blue from the top byte down: 0xFF800000 gives red 128 / 255 =
    // 0.502 and alpha 1, each then multiplied by the item's colour.
    const uint32_t pc = part.color;
    d->uniform4f(at[loc::kColorize], float((pc >> 16) & 0xFF) / 255.0f * item.color[0],
                 float((pc >> 8) & 0xFF) / 255.0f * item.color[1], float(pc & 0xFF) / 255.0f * item.color[2],
                 float((pc >> 24) & 0xFF) / 255.0f * item.color[3]);
    d->uniform1f(at[loc::kReflection], m.reflection);

    // A location of -1 means the program has no such uniform, so the whole block is skipped.
    if (at[loc::kSignMeta] != -1) {
        // Signs need nightKind 1 and a positive signParam, and number three at most. Otherwise 0
        // is sent and the sign data is left alone.
        const int n = m.nightKind == 1 && item.signParam > 0 ? std::clamp(m.signCount, 0, 3) : 0;
        d->uniform4f(at[loc::kSignMeta], float(n), item.signParam, view.night[3], 0);
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                d->uniform4fv(at[loc::kSignA + i], 1, m.signA[i]);
                d->uniform4fv(at[loc::kSignB + i], 1, m.signB[i]);
                d->uniform4fv(at[loc::kSignC + i], 1, m.signC[i]);
                d->uniform4fv(at[loc::kSignD + i], 1, m.signD[i]);
            }
            for (int i = 0; i < 3; ++i) {
                // All three slots are sent whatever n is; an entry of -1 marks a sign without an
                // atlas.
                const DrawItem::Sign& sign = item.signs[i];
                d->uniform4f(at[loc::kSignT + i], view.signAtlas ? sign.entry : -1.0f, sign.u, sign.v, 0);
            }
            if (view.signAtlas) {
                d->uniform1i(at[loc::kSignAtlas], 14);
                d->bindTexture(14, view.signAtlas, false);
            } else {
                // An unused sampler must still point at a unit of its own kind, and unit 6 is the
                // 2D one set aside for that.
                d->uniform1i(at[loc::kSignAtlas], 6);
            }
        }
    }

    if (at[loc::kWindowOn] != -1) {
        const size_t textures = m.textures.size();
        // Picks a unit for the window mask: the first after the material's textures if five or
        // fewer, else 14, or 13 for nightKind 1, whose signs use 14. With hook textures present
        // that last case has no unit and the windows stay off. Three textures give unit 3.
        int unit = -1;
        if (textures <= 5) unit = static_cast<int>(textures);
        else if (m.nightKind != 1) unit = 14;
        else if (shaderHookTextures().empty()) unit = 13;
        float w = 0;
        // The value sent is zero for off; otherwise it depends on nightKind. Kind 2 with night[2]
        // above 0 sends 2, while kind 5 with night[3] at 0.04 sends 0.
        if (m.windowMask != 0 && unit >= 0) {
            if (m.nightKind == 1) w = item.windowLight;
            else if (m.nightKind == 0) w = view.night[0] > 0 ? 1.0f : 0.0f;
            else if (m.nightKind <= 3) w = view.night[2] > 0 ? float(m.nightKind) : 0.0f;
            else w = view.night[3] > 0.05f ? float(m.nightKind) : 0.0f;
        }
        d->uniform4f(at[loc::kWindowOn], w, w, w, w);
        if (m.nightKind == 1) {
            d->uniform4f(at[loc::kCabin], m.cabin[0], m.cabin[1], item.cabinZ, item.cabinW);
            d->uniform4f(at[loc::kCabinUpper], m.cabinUpper[0], m.cabinUpper[1], item.cabinUpperZ, 0);
        }
        if (w > 0) {
            d->uniform1i(at[loc::kWindowMask], unit);
            d->bindTexture(unit, m.windowMask, false);
        } else {
            d->uniform1i(at[loc::kWindowMask], 6);
        }
        // Handled inside the window block because passengers show only with lit windows. When off,
        // just the first component is zeroed.
        if (m.nightKind == 1 && at[loc::kPassengerInfo] != -1) {
            if (view.passengerAtlas && w > 0) {
                d->uniform4fv(at[loc::kPassengerInfo], 1, view.passengerInfo);
                d->uniform1i(at[loc::kPassengerAtlas], 15);
                d->bindTexture(15, view.passengerAtlas, false);
            } else {
                d->uniform4f(at[loc::kPassengerInfo], 0, view.passengerInfo[1], view.passengerInfo[2],
                             view.passengerInfo[3]);
                d->uniform1i(at[loc::kPassengerAtlas], 6);
            }
        }
    }

    // An item's custom values replace all eight of the material's. Slot 4 is the exception: with
    // custom4FromItem set, two components come from the item and two from the material.
    const float(*custom)[4] = item.custom ? item.custom : m.custom;
    for (int i = 0; i < 8; ++i) {
        if (i == 4 && item.custom4FromItem == 1)
            d->uniform4f(at[loc::kCustom + 4], item.custom4X, item.custom4Y, m.custom[4][2], m.custom[4][3]);
        else
            d->uniform4fv(at[loc::kCustom + i], 1, custom[i]);
    }
    d->uniformMatrix4fv(at[loc::kMatrix], 1, item.transform.m);

    // Six textures at most, since units 6 and 7 belong to the lamp or car map and the shadow map.
    // A texture without an entry in textureIsCube is bound as 2D.
    const size_t bound = std::min<size_t>(m.textures.size(), 6);
    for (size_t i = 0; i < bound; ++i)
        d->bindTexture(static_cast<int>(i), m.textures[i], i < m.textureIsCube.size() && m.textureIsCube[i] != 0);
    d->setCulling((m.flags & kMatTwoSided) == 0);

    // Without chunks, or with a program that takes no bones, one draw covers the whole part.
    if (part.chunks.empty() || at[loc::kBones] == -1) {
        d->drawElements(0, static_cast<int>(part.indexCount), static_cast<int>(part.firstIndex));
        return;
    }
    const std::vector<Mat4>* bones = item.bones.get();
    for (const SkinChunk& chunk : part.chunks) {
        // Each chunk has its own short bone list, so the palette is rebuilt in that order and slot
        // i holds the matrix of chunk.bones[i]. A bone missing from the item gets a default Mat4,
        // which keeps later slots in place.
        palette.resize(chunk.bones.size());
        for (size_t i = 0; i < chunk.bones.size(); ++i) {
            const uint16_t b = chunk.bones[i];
            palette[i] = bones && b < bones->size() ? (*bones)[b] : Mat4{};
        }
        // The upload reads the whole palette through its first matrix, so an empty one has to be
        // skipped.
        if (!palette.empty()) d->uniformMatrix4fv(at[loc::kBones], static_cast<int>(palette.size()), palette[0].m);
        d->drawElements(0, static_cast<int>(chunk.indexCount), static_cast<int>(chunk.firstIndex));
    }
}

void Renderer3D::drawPart(const SceneView& view, const DrawItem& item, const GpuMesh::Part& part) {
    gpu::Device* d = gpu::dev();
    const GpuMaterial& m = ownMaterial(item, part);
    // A 2D and a cube sampler on one unit make GL refuse the draw, so the samplers a material
    // does not use point at units of their own kind that no map of this draw takes: 2D ones at
    // the lamp map's unit, the cube one at the hooks' environment unit.
    constexpr int kIdle2d = 6, kIdleCube = 8;
    // Counts only the maps the material has. With diffuse and normal but no specular, they take
    // units 0 and 1, and the specular sampler goes to the idle unit.
    int next = 0;  // texture and unit of the next map
    const auto map = [&](uint32_t flag, const char* sampler) {
        const int at = d->uniformLocation(builtin, sampler);
        if ((m.flags & flag) == 0) {
            d->uniform1i(at, kIdle2d);
            return;
        }
        const int unit = next++;
        d->uniform1i(at, unit);
        // A flag without a texture in the list still uses up its unit and binds 0.
        d->bindTexture(unit, static_cast<size_t>(unit) < m.textures.size() ? m.textures[static_cast<size_t>(unit)] : 0,
                       false);
    };
    // The order of these calls must match the order of m.textures, because each map takes the next
    // entry.
    map(kMatDiffuseMap, "uDiffuseMap");
    map(kMatSpecularMap, "uSpecularMap");
    map(kMatNormalMap, "uNormalMap");
    map(kMatIlluminationMap, "uIlluminationMap");
    map(kMatAoMap, "uAoMap");
    uint32_t flags = m.flags;
    // The cube map takes the unit after the last 2D map, so all the map() calls must come first.
    const bool reflects = (flags & kMatReflection) && m.envMap;
    if (reflects) d->bindTexture(next, m.envMap, true);
    d->uniform1i(d->uniformLocation(builtin, "uEnvMap"), reflects ? next : kIdleCube);
    // With no environment map the flag is removed before upload, so the program is not told to
    // reflect a map that is not bound.
    if (m.envMap == 0) flags &= ~uint32_t{kMatReflection};
    d->uniform1f(d->uniformLocation(builtin, "uReflection"), m.reflection);
    d->uniform1i(builtinLocs.flags, static_cast<int>(flags));
    float v[4];
    scaled(v, m.ambient, view.lightScale, 1);
    d->uniform4fv(builtinLocs.matAmbient, 1, v);
    scaled(v, m.diffuse, view.lightScale, item.alpha);
    d->uniform4fv(builtinLocs.matDiffuse, 1, v);
    scaled(v, m.specular, view.specularScale, 1);
    d->uniform4fv(builtinLocs.matSpecular, 1, v);
    scaled(v, m.emission, view.emissionScale, 1);
    d->uniform4fv(builtinLocs.matEmission, 1, v);
    d->uniform1f(builtinLocs.shininess, m.shininess);
    d->setCulling((m.flags & kMatTwoSided) == 0);
    d->drawElements(0, static_cast<int>(part.indexCount), static_cast<int>(part.firstIndex));
}

} // namespace vesk::render
