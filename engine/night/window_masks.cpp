// Window masks of building textures: glass found in the specular map, grouped into window areas,
// classed through the mesh and painted into one of four channels; and the batch that computes
// them on worker threads.
#include "engine/night/window_masks.h"

#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/night/mask_raster.h"
#include "engine/night/neighbours.h"
#include "script/vm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <thread>

namespace vesk::engine {

namespace {

constexpr float kWindowShopHeight = 4.2f;

std::uint32_t windowMix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// floor(v) as a 32-bit int, saturated; a cell number of absurd positions stays defined.
std::int32_t windowCellOf(double v) {
    const double f = std::floor(v);
    if (!(f > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (f > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(f);
}

bool failWindow(WindowMaskInfo* info, const char* reason) {
    if (info) info->reason = reason;
    return false;
}

// Per texel of the mesh rasterised in texture space: which heights cover it and its mean position.
struct WindowCoverage {
    std::vector<std::uint8_t> heightBits;  // 1 below shop height, 2 above
    std::vector<std::uint16_t> samples;
    std::vector<float> positionSum;  // three per texel
};

void rasteriseWindowMesh(const render::MeshData& mesh, int material, int w, int h, WindowCoverage& cover) {
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    cover.heightBits.assign(n, 0);
    cover.samples.assign(n, 0);
    cover.positionSum.assign(3 * n, 0.0f);
    if (mesh.uv0.size() < 2 * static_cast<std::size_t>(nightmask::vertexCountOf(mesh))) return;
    // Raw pointers and the corners copied out: a byte store could alias the vectors' own fields.
    std::uint8_t* const heightBits = cover.heightBits.data();
    std::uint16_t* const samples = cover.samples.data();
    float* const positionSum = cover.positionSum.data();
    const auto width = static_cast<std::size_t>(w);
    nightmask::forEachPartTriangle(mesh, [&](const render::MeshPart& part, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t c) {
        if (part.material != material) return;
        float pa[3], pb[3], pc[3];
        for (int k = 0; k < 3; ++k) {
            pa[k] = mesh.positions[3 * std::size_t{a} + k];
            pb[k] = mesh.positions[3 * std::size_t{b} + k];
            pc[k] = mesh.positions[3 * std::size_t{c} + k];
        }
        nightmask::rasteriseUvTriangle(mesh, a, b, c, w, h, -0.02f, [&](int x, int y, float w0, float w1, float w2) {
            // As interpolate3 weighs the corners.
            float p[3];
            for (int k = 0; k < 3; ++k) p[k] = pa[k] * w0 + pb[k] * w1 + pc[k] * w2;
            const std::size_t t = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
            heightBits[t] |= p[1] < kWindowShopHeight ? 1 : 2;
            if (samples[t] < 65535) {
                positionSum[3 * t] += p[0];
                positionSum[3 * t + 1] += p[1];
                positionSum[3 * t + 2] += p[2];
                ++samples[t];
            }
        });
    });
}

// The analysis's working buffers, kept by each thread between analyses so that a batch of maps
// does not fault in fresh pages for every one.
struct WindowScratch {
    Bytes specular, illumination;
    std::vector<float> s;
    std::vector<std::uint8_t> lit, glass, rows, grown;
    std::vector<std::int32_t> label;
    std::vector<std::uint32_t> stack;
    WindowCoverage cover;
};

WindowScratch& windowScratch() {
    thread_local WindowScratch scratch;
    return scratch;
}

// lroundf of a value in [0, 255]: the whole part, one more from a half up.
std::uint8_t roundedByte(float v) {
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

} // namespace

void buildMaskMips(render::Image& image, int flags) {
    image.levels.resize(1);
    image.mipCount = 1;
    int w = image.width, h = image.height;
    if (w <= 1 && h <= 1) return;
    while (true) {
        const Bytes& src = image.levels.back();
        const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        Bytes level(static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh) * 4);
        if (flags == 0 && w >= 2 && h >= 2) {
            // Every channel averaged, no edge clamped: the 2 x 2 texels of each are rows 2y, 2y + 1
            // and columns 2x, 2x + 1.
            for (int y = 0; y < nh; ++y) {
                const std::uint8_t* r0 = src.data() + static_cast<std::size_t>(2 * y) * w * 4;
                const std::uint8_t* r1 = r0 + static_cast<std::size_t>(w) * 4;
                std::uint8_t* d = level.data() + static_cast<std::size_t>(y) * nw * 4;
                for (int x = 0; x < nw; ++x)
                    for (int k = 0; k < 4; ++k)
                        d[4 * x + k] = static_cast<std::uint8_t>(
                            (r0[8 * x + k] + r0[8 * x + 4 + k] + r1[8 * x + k] + r1[8 * x + 4 + k] + 2) >> 2);
            }
            image.levels.push_back(std::move(level));
            ++image.mipCount;
            if (nw == 1 && nh == 1) break;
            w = nw;
            h = nh;
            continue;
        }
        for (int y = 0; y < nh; ++y) {
            const int r0 = std::min(2 * y, h - 1), r1 = std::min(2 * y + 1, h - 1);
            for (int x = 0; x < nw; ++x) {
                const int c0 = std::min(2 * x, w - 1), c1 = std::min(2 * x + 1, w - 1);
                const std::size_t s[4] = {(static_cast<std::size_t>(r0) * w + c0) * 4, (static_cast<std::size_t>(r0) * w + c1) * 4,
                                          (static_cast<std::size_t>(r1) * w + c0) * 4, (static_cast<std::size_t>(r1) * w + c1) * 4};
                std::uint8_t* d = &level[(static_cast<std::size_t>(y) * nw + x) * 4];
                for (int k = 0; k < 4; ++k) {
                    const int a = src[s[0] + k], b = src[s[1] + k], c = src[s[2] + k], e = src[s[3] + k];
                    d[k] = (flags >> k) & 1 ? static_cast<std::uint8_t>(std::max({a, b, c, e}))
                                            : static_cast<std::uint8_t>((a + b + c + e + 2) >> 2);
                }
            }
        }
        image.levels.push_back(std::move(level));
        ++image.mipCount;
        if (nw == 1 && nh == 1) break;
        w = nw;
        h = nh;
    }
}

bool makeWindowMask(const render::Image& specular, const render::Image* illumination, render::Image& out,
                    WindowMaskInfo* info, const render::MeshData* mesh, int materialIndex) {
    WindowScratch& scratch = windowScratch();
    Bytes& specularRgba = scratch.specular;
    int w = 0, h = 0;
    if (!nightmask::decodeAnalysisLevel(specular, specularRgba, w, h)) return failWindow(info, "specular map not decodable");
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);

    // Specular value of a texel and the level that the brightest 0.5 % reach.
    std::vector<float>& s = scratch.s;
    s.resize(n);
    std::size_t histogram[256] = {};
    float value[256];
    for (int m = 0; m < 256; ++m) value[m] = static_cast<float>(m) / 255.0f;
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint8_t m = std::max({specularRgba[4 * t], specularRgba[4 * t + 1], specularRgba[4 * t + 2]});
        s[t] = value[m];
        ++histogram[m];
    }
    const std::size_t target = n / 200;
    int bright = 0;
    std::size_t sum = 0;
    for (int v = 255; v >= 1; --v) {
        sum += histogram[v];
        if (sum >= target) {
            bright = v;
            break;
        }
    }
    if (static_cast<float>(bright) / 255.0f < 0.22f) return failWindow(info, "no glass in the specular map");
    const float g = std::clamp(static_cast<float>(bright) / 255.0f * 0.5f, 0.2f, 0.4f);
    if (info) info->glass = g;

    // Texels the illumination map lights already glow by themselves.
    std::vector<std::uint8_t>& lit = scratch.lit;
    lit.assign(n, 0);
    Bytes& illum = scratch.illumination;
    int w2 = 0, h2 = 0;
    if (illumination && nightmask::decodeAnalysisLevel(*illumination, illum, w2, h2) && h > 0) {
        std::size_t litCount = 0;
        for (int y = 0; y < h; ++y) {
            const std::size_t iy = static_cast<std::size_t>(static_cast<std::int64_t>(y) * h2 / h);
            for (int x = 0; x < w; ++x) {
                const std::size_t ix = static_cast<std::size_t>(static_cast<std::int64_t>(x) * w2 / w);
                const std::uint8_t* p = &illum[(iy * static_cast<std::size_t>(w2) + ix) * 4];
                if (std::max({p[0], p[1], p[2]}) > 40) {
                    lit[static_cast<std::size_t>(y) * w + x] = 1;
                    ++litCount;
                }
            }
        }
        if (litCount > n / 12) return failWindow(info, "the illumination map lights it");
    }

    std::vector<std::uint8_t>& glass = scratch.glass;
    glass.resize(n);
    {
        // Raw pointers: a byte store could alias the vectors' own fields and reload them.
        const float* const sAt = s.data();
        const std::uint8_t* const litAt = lit.data();
        std::uint8_t* const glassAt = glass.data();
        for (std::size_t t = 0; t < n; ++t) glassAt[t] = sAt[t] > g && litAt[t] == 0;
    }

    // Square dilation, rows then columns: a texel is set when any texel within r of it along the
    // row (then the column) is, each offset or-ed in over whole rows.
    const int r = std::max(1, w / 128);
    // (w and h had their address taken: copies let the loops below keep them in registers.)
    const int cw = w, ch = h;
    std::vector<std::uint8_t>& rows = scratch.rows;
    std::vector<std::uint8_t>& grown = scratch.grown;
    rows.assign(n, 0);
    grown.assign(n, 0);
    for (int y = 0; y < ch; ++y) {
        const std::uint8_t* from = glass.data() + static_cast<std::size_t>(y) * cw;
        std::uint8_t* to = rows.data() + static_cast<std::size_t>(y) * cw;
        for (int k = -std::min(r, cw - 1); k <= std::min(r, cw - 1); ++k) {
            const int x0 = std::max(0, -k), x1 = std::min(cw, cw - k);
            for (int x = x0; x < x1; ++x) to[x] |= from[x + k];
        }
    }
    for (int y = 0; y < ch; ++y) {
        std::uint8_t* to = grown.data() + static_cast<std::size_t>(y) * cw;
        for (int k = std::max(0, y - r); k <= std::min(ch - 1, y + r); ++k) {
            const std::uint8_t* from = rows.data() + static_cast<std::size_t>(k) * cw;
            for (int x = 0; x < cw; ++x) to[x] |= from[x];
        }
    }

    // 4-connected window areas of the dilated glass, numbered in scan order. The stack holds
    // each texel's column and row, so that no texel index is divided.
    std::vector<std::int32_t>& label = scratch.label;
    label.assign(n, -1);
    std::vector<std::size_t> glassCount;
    std::vector<std::uint32_t>& stack = scratch.stack;
    stack.clear();
    const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
    const std::uint8_t* const grownAt = grown.data();
    const std::uint8_t* const glassAt = glass.data();
    std::int32_t* const labelAt = label.data();
    for (std::uint32_t sy = 0; sy < uh; ++sy)
        for (std::uint32_t sx = 0; sx < uw; ++sx) {
            const std::size_t start = static_cast<std::size_t>(sy) * uw + sx;
            if (!grownAt[start] || labelAt[start] >= 0) continue;
            const auto id = static_cast<std::int32_t>(glassCount.size());
            std::size_t count = 0;
            labelAt[start] = id;
            stack.insert(stack.end(), {sx, sy});
            while (!stack.empty()) {
                const std::uint32_t y = stack.back();
                stack.pop_back();
                const std::uint32_t x = stack.back();
                stack.pop_back();
                const std::size_t t = static_cast<std::size_t>(y) * uw + x;
                if (glassAt[t]) ++count;
                const auto visit = [&](std::size_t u, std::uint32_t ux, std::uint32_t uy) {
                    if (grownAt[u] && labelAt[u] < 0) {
                        labelAt[u] = id;
                        stack.insert(stack.end(), {ux, uy});
                    }
                };
                if (x > 0) visit(t - 1, x - 1, y);
                if (x + 1 < uw) visit(t + 1, x + 1, y);
                if (y > 0) visit(t - uw, x, y - 1);
                if (y + 1 < uh) visit(t + uw, x, y + 1);
            }
            glassCount.push_back(count);
        }
    const std::size_t areas = glassCount.size();

    WindowCoverage& cover = scratch.cover;
    if (mesh) rasteriseWindowMesh(*mesh, materialIndex, w, h, cover);
    std::vector<std::size_t> low(areas, 0), positioned(areas, 0);
    std::vector<double> meanSum(3 * areas, 0.0);
    if (mesh)
        for (std::size_t t = 0; t < n; ++t) {
            if (!glass[t] || label[t] < 0) continue;
            const auto c = static_cast<std::size_t>(label[t]);
            if (cover.heightBits[t] == 1) ++low[c];
            if (cover.samples[t] > 0) {
                ++positioned[c];
                // A texel of one sample (most of them) is its own mean: no division.
                if (cover.samples[t] == 1)
                    for (int k = 0; k < 3; ++k) meanSum[3 * c + k] += static_cast<double>(cover.positionSum[3 * t + k]);
                else
                    for (int k = 0; k < 3; ++k) meanSum[3 * c + k] += static_cast<double>(cover.positionSum[3 * t + k]) / cover.samples[t];
            }
        }

    // Accepted areas: their channel (0..3) and strength; -1 for dropped ones.
    std::vector<int> channel(areas, -1);
    std::vector<float> strength(areas, 0.0f);
    int accepted = 0;
    const std::size_t tooLarge = 3 * n / 50;
    for (std::size_t i = 0; i < areas; ++i) {
        if (glassCount[i] == 0) continue;
        if (glassCount[i] > tooLarge && !(info && info->keepLarge)) {
            if (info) ++info->rejected;
            continue;
        }
        std::uint32_t hash;
        if (positioned[i] > 0) {
            const double count = static_cast<double>(positioned[i]);
            const auto cx = static_cast<std::uint32_t>(windowCellOf(meanSum[3 * i] / count * 0.5));
            const auto cy = static_cast<std::uint32_t>(windowCellOf(meanSum[3 * i + 1] / count * 0.5));
            const auto cz = static_cast<std::uint32_t>(windowCellOf(meanSum[3 * i + 2] / count * 0.5));
            hash = windowMix(windowMix(windowMix(cx * 0x9E3779B9u) ^ (cy * 0x85EBCA6Bu)) ^ (cz * 0xC2B2AE35u));
            if (info) ++info->placed;
        } else {
            hash = windowMix(windowMix(0x632BE5ABu + static_cast<std::uint32_t>(i) * 0x9E3779B9u) ^
                             static_cast<std::uint32_t>(w));
        }
        if (low[i] * 10 >= glassCount[i] * 6) {
            channel[i] = 3;
            if (info) ++info->shop;
        } else {
            channel[i] = static_cast<int>((hash >> 20) % 3);
        }
        strength[i] = static_cast<float>(hash & 0xFFFF) * 0.5f / 65535.0f + 0.5f;
        ++accepted;
        if (info) ++info->windows;
    }
    if (accepted == 0) return failWindow(info, info ? "no window-sized glass" : nullptr);

    // Soft edges from the specular values themselves: below g - 0.07 nothing, above g + 0.07 full.
    const float lo = g - 0.07f;
    const float width = (g + 0.07f) - lo;
    Bytes painted(n * 4, 0);
    std::size_t strong = 0;
    const std::int32_t* const labels = label.data();
    const std::uint8_t* const litAt = lit.data();
    const float* const sAt = s.data();
    const int* const channels = channel.data();
    const float* const strengths = strength.data();
    std::uint8_t* const paintedAt = painted.data();
    for (std::size_t t = 0; t < n; ++t) {
        if (labels[t] < 0 || litAt[t]) continue;
        const auto c = static_cast<std::size_t>(labels[t]);
        if (channels[c] < 0) continue;
        const float u = std::clamp((sAt[t] - lo) / width, 0.0f, 1.0f);
        const float a = u * u * (3.0f - 2.0f * u);
        if (a <= 0.0f) continue;
        paintedAt[4 * t + static_cast<std::size_t>(channels[c])] = roundedByte(a * 255.0f * strengths[c]);
        if (a > 0.5f) ++strong;
    }
    if (info) info->litShare = static_cast<float>(strong) / static_cast<float>(n);
    nightmask::storeMask(out, w, h, std::move(painted), 0);
    return true;
}

namespace {

// One material's analysis in a batch: filled on the main thread, run on a worker, finished on
// the main thread.
struct WindowMaskJob {
    const Vfs* vfs = nullptr;
    const render::MeshData* mesh = nullptr;
    int material = -1;
    std::string key;
    std::string specularPath, illuminationPath;
    std::string modelPath;
    render::Image image;
    WindowMaskInfo info;
    bool ok = false;
    bool far = false;
};

// Key text (specular path "|" illumination path) to texture id; 0 is cached too. Main thread.
std::map<std::string, int>& windowMaskCache() {
    static auto* cache = new std::map<std::string, int>();
    return *cache;
}

bool windowMaskSources(const render::MaterialDef& material, const std::string& modelPath, std::string& specular,
                       std::string& illumination) {
    if (modelPath.find("/buildings/") == std::string::npos) return false;
    if ((material.flags & 0x4000) == 0 || (material.flags & 0x10) == 0) return false;
    const std::size_t p = 1 + ((material.flags >> 10) & 3);
    if (p >= material.textures.size()) return false;
    specular = material.textures[p];
    illumination.clear();
    if (material.flags & 0x20000) {
        const std::size_t q = p + 1 + ((material.flags & 0x8) ? 1 : 0);
        if (q < material.textures.size()) illumination = material.textures[q];
    }
    return true;
}

bool prepareWindowJob(const Vfs& vfs, const render::MaterialDef& material, const std::string& modelPath,
                      WindowMaskJob& job, const render::MeshData* mesh, int materialIndex) {
    job.vfs = &vfs;
    job.mesh = mesh;
    job.material = materialIndex;
    if (!windowMaskSources(material, modelPath, job.specularPath, job.illuminationPath)) return false;
    job.key = job.specularPath + "|" + job.illuminationPath;
    if (windowMaskCache().count(job.key)) return false;
    job.modelPath = modelPath;
    return true;
}

void runWindowJob(WindowMaskJob& job) {
    Bytes specularBytes, illumBytes;
    job.vfs->read(job.specularPath, specularBytes);
    render::Image specularImage, illum;
    bool illumOk = false;
    if (!job.illuminationPath.empty() && job.vfs->read(job.illuminationPath, illumBytes))
        illumOk = render::parseDds(illumBytes, illum, nullptr);
    job.info.keepLarge = job.specularPath.find("window") != std::string::npos;
    job.ok = !specularBytes.empty() && render::parseDds(specularBytes, specularImage, nullptr) &&
             makeWindowMask(specularImage, illumOk ? &illum : nullptr, job.image, &job.info, job.mesh, job.material);
}

void finishWindowJob(Display& display, WindowMaskJob& job) {
    const int id = job.ok ? static_cast<int>(maskRenderer(display).createTexture(job.image, 0)) : 0;
    job.image = render::Image();
    if (nightmask::debugNight()) {
        const WindowMaskInfo& i = job.info;
        logWrite(LogLevel::Info,
                 formatString("night: windows %s (%s): %d windows (%d shop, %d placed on the %s model), %d rejected, "
                              "glass > %.2f, %.1f %% %s",
                              job.specularPath.c_str(), job.modelPath.c_str(), i.windows, i.shop, i.placed,
                              job.far ? "far" : "near", i.rejected, static_cast<double>(i.glass),
                              static_cast<double>(i.litShare) * 100.0, i.reason ? i.reason : ""));
    }
    windowMaskCache().emplace(job.key, id);
}

int windowWorkerCount(int asked) {
    if (asked > 0) return asked;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(std::min(hardware, 8u));
}

bool windowMeshUses(const render::MeshData& mesh, int material) {
    return std::any_of(mesh.parts.begin(), mesh.parts.end(),
                       [material](const render::MeshPart& p) { return p.material == material; });
}

} // namespace

void prepareWindowMasks(Display& display, script::VM& vm,
                        const std::vector<std::pair<const render::ObjectData*, std::string>>& models, int workers) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<WindowMaskJob> jobs;
    std::set<std::string> taken;
    for (const auto& [object, modelPath] : models) {
        if (!object) continue;
        for (std::size_t i = 0; i < object->materials.size(); ++i) {
            const int index = static_cast<int>(i);
            WindowMaskJob job;
            const render::MeshData* mesh = &object->mesh;
            if (!windowMeshUses(object->mesh, index) && object->hasSecondMesh &&
                windowMeshUses(object->secondMesh, index)) {
                mesh = &object->secondMesh;
                job.far = true;
            }
            if (!prepareWindowJob(vm.vfs, object->materials[i], modelPath, job, mesh, index)) continue;
            if (!taken.insert(job.key).second) continue;
            jobs.push_back(std::move(job));
        }
    }
    if (jobs.empty()) return;

    // Workers share only the job counter; each job record is touched by one worker.
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> threads;
    const int count = windowWorkerCount(workers);
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&jobs, &next] {
            for (std::uint64_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1))
                runWindowJob(jobs[static_cast<std::size_t>(i)]);
        });
    for (std::thread& thread : threads) thread.join();
    for (WindowMaskJob& job : jobs) finishWindowJob(display, job);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    logWrite(LogLevel::Info, formatString("night lights: %zu window masks in %lld ms", jobs.size(),
                                          static_cast<long long>(ms.count())));
}

int buildingWindowMask(Display& display, script::VM& vm, const render::MaterialDef& material,
                       const std::string& modelPath, const render::MeshData* mesh, int materialIndex) {
    std::string specular, illumination;
    if (!windowMaskSources(material, modelPath, specular, illumination)) return 0;
    auto& cache = windowMaskCache();
    const auto found = cache.find(specular + "|" + illumination);
    if (found != cache.end()) return found->second;
    WindowMaskJob job;
    if (!prepareWindowJob(vm.vfs, material, modelPath, job, mesh, materialIndex)) return 0;
    runWindowJob(job);
    finishWindowJob(display, job);
    return cache[job.key];
}

} // namespace vesk::engine
