// shader <game> <path> <mat> <mesh> <env>: expands one variant of one shader file and prints it.
// shaders <game> [--dump file] [--no-compile]: expands (and compiles) every shader file of the
// game for every material flag set its models use, and reports failures and a summary.
#include "tool/commands.h"

#include "core/env_var.h"
#include "core/text.h"
#include "engine/engine.h"
#include "engine/scene/shading/combiner.h"
#include "platform/window.h"
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/gpu/vulkan.h"
#include "render/model_files.h"
#include "render/renderer_3d.h"
#include "script/vm.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace vesk::tool {

namespace {

constexpr char16_t kStartScript[] = u"metro/scripts/init.script";
constexpr std::size_t kErrorShown = 600;  // bytes of a compile error printed in a FAIL line

// The user folder of both commands: a folder of this run's own in the system's temporary folder
// ("vesk-shader-tool-" and six random characters, mode 0700, made by mkdtemp so that it cannot
// exist before), removed when the command ends. A fixed name there could be made first by anyone,
// with mods in it that would change the engine's output.
class ShaderToolFolder {
public:
    ShaderToolFolder() {
        std::error_code ec;
        std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (ec || temp.empty()) temp = ".";
        std::string pattern = (temp / "vesk-shader-tool-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ShaderToolFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ShaderToolFolder(const ShaderToolFolder&) = delete;
    ShaderToolFolder& operator=(const ShaderToolFolder&) = delete;
    // Empty when it could not be made: the engine then runs without a user folder.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Decimal, 0x hexadecimal or 0 octal, kept as 32 bits.
std::uint32_t flagArg(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)); }

void writeText(std::FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

struct ShaderStats {
    int asked = 0;
    int failed = 0;
};

// What checkVariant works on.
struct VariantWork {
    std::map<std::string, ShaderStats> stats;  // by shader name, printed in name order
    engine::Engine* engine = nullptr;
    double expansionSeconds = 0;
    std::FILE* dump = nullptr;
    int dumpError = 0;  // errno of the first write to the dump that failed
    bool compile = true;
    int failed = 0;
    int programs = 0;
    render::Renderer3D* renderer = nullptr;
};

void checkVariant(VariantWork& w, engine::ShaderCombiner* c, std::uint32_t mat, std::uint32_t mesh,
                  std::uint32_t env) {
    const std::string name = utf16ToUtf8(c->path);
    ShaderStats& stats = w.stats[name];
    ++stats.asked;

    const auto start = std::chrono::steady_clock::now();
    engine::CombinerVariant* v = engine::combinerVariant(*w.engine->vm, c, mat, mesh, env);
    w.expansionSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (w.dump) {
        std::fprintf(w.dump, "=== %s mat 0x%x mesh 0x%x env 0x%x%s\n--- vertex\n", name.c_str(), mat, mesh, env,
                     v->failed ? " FAILED" : "");
        writeText(w.dump, v->vertex);
        std::fputs("\n--- fragment\n", w.dump);
        writeText(w.dump, v->fragment);
        std::fputs("\n", w.dump);
        if (std::ferror(w.dump) && w.dumpError == 0) w.dumpError = errno;
    }

    if (!w.compile) {
        if (v->failed) ++w.failed;
        else ++w.programs;
        return;
    }
    std::string error;
    if (!v->failed && v->program == 0) v->program = w.renderer->buildProgram(v->vertex, v->fragment, &error, true, 0);
    if (v->program != 0 && !v->failed) {
        ++w.programs;
        return;
    }
    v->failed = true;
    ++stats.failed;
    if (w.failed++ < 3) {
        const std::string shown = error.empty() ? "generation failed" : error.substr(0, kErrorShown);
        std::printf("FAIL %s mat 0x%x mesh 0x%x env 0x%x: %s\n", name.c_str(), mat, mesh, env, shown.c_str());
    }
}

} // namespace

int cmdShader(int argc, char** argv) {
    if (argc < 7) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    const ShaderToolFolder folder;
    engine::Engine eng(pathFromArg(argv[2]), folder.path());
    eng.init(kStartScript);
    engine::ShaderCombiner* c = engine::getCombiner(*eng.vm, utf8ToUtf16(argv[3]));
    if (!c) return 1;
    const engine::CombinerVariant* v =
        engine::combinerVariant(*eng.vm, c, flagArg(argv[4]), flagArg(argv[5]), flagArg(argv[6]));
    std::printf("// attributes 0x%x textures 0x%x parameters 0x%x%s\n// ---- vertex ----\n", v->attributes,
                v->textures, v->parameters, v->failed ? " FAILED" : "");
    writeText(stdout, v->vertex);
    std::fputs("// ---- fragment ----\n", stdout);
    writeText(stdout, v->fragment);
    std::fflush(stdout);
    return v->failed ? 1 : 0;
}

int cmdShaders(int argc, char** argv) {
    if (argc < 3) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    VariantWork w;
    std::string dumpName;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) dumpName = argv[++i];
        else if (std::strcmp(argv[i], "--no-compile") == 0) w.compile = false;
    }
    // A dump that cannot be made fails before the engine starts: the run would take its time and
    // leave nothing of what was asked for.
    if (!dumpName.empty() && !(w.dump = std::fopen(dumpName.c_str(), "wb"))) {
        reportCannotWrite("shaders", dumpName);
        return 1;
    }

    const ShaderToolFolder folder;
    auto eng = std::make_unique<engine::Engine>(pathFromArg(argv[2]), folder.path());
    eng->onError = [](const std::string& text) { std::printf("[error] %s\n", text.c_str()); };
    eng->init(kStartScript);
    w.engine = eng.get();

    const char* rendererName = envVar("VESK_RENDERER");
    const bool vulkan = rendererName && std::strcmp(rendererName, "vulkan") == 0;
    std::unique_ptr<platform::Window> window = platform::createWindow();
    platform::WindowDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.title = u"Tramora";
    desc.fullscreen = false;
    desc.vsync = true;
    desc.visible = false;
    desc.samples = 0;
    desc.useGl = !vulkan;
    std::string error;
    if (!window->open(desc, &error)) {
        std::fprintf(stderr, "no window: %s\n", error.c_str());
        if (w.dump) std::fclose(w.dump);
        return 1;
    }
    std::unique_ptr<render::gpu::Device> device = vulkan
                                                      ? render::gpu::createVulkanDevice(*window, false, &error, {})
                                                      : render::gpu::createGlDevice(*window, &error);
    if (!device) {
        std::fprintf(stderr, "%s\n", error.c_str());
        if (w.dump) std::fclose(w.dump);
        return 1;
    }
    std::printf("device: %s\n", device->capsText().c_str());
    render::gpu::setDevice(std::move(device));
    auto renderer = std::make_unique<render::Renderer3D>();
    // Releases the renderer and then the device while the window they draw to still stands.
    const auto releaseGpu = [&] {
        renderer.reset();
        render::gpu::setDevice(nullptr);
    };
    if (!renderer->init(&error)) {
        std::fprintf(stderr, "renderer: %s\n", error.c_str());
        releaseGpu();
        if (w.dump) std::fclose(w.dump);
        return 1;
    }
    w.renderer = renderer.get();

    std::set<std::uint32_t> flagSets;
    int models = 0;
    const render::ModelFileReader read = [&](const std::string& path, std::vector<std::uint8_t>& bytes) {
        return eng->vfs.read(path, bytes);
    };
    for (const auto& [path, record] : eng->vfs.index) {
        if (!path.ends_with(".object")) continue;
        render::ObjectData model;
        if (!render::loadObject(path, read, model)) continue;
        ++models;
        for (const render::MeshPart& part : model.mesh.parts)
            if (part.material >= 0 && static_cast<std::size_t>(part.material) < model.materials.size())
                flagSets.insert(model.materials[static_cast<std::size_t>(part.material)].flags);
    }

    int shaderFiles = 0;
    script::VM& vm = *eng->vm;
    for (const auto& [path, record] : eng->vfs.index) {
        if (!path.ends_with(".shader") || path.starts_with("userdata/")) continue;
        ++shaderFiles;
        engine::ShaderCombiner* c = engine::getCombiner(vm, utf8ToUtf16(path));
        if (!c) {
            std::printf("FAIL %s: cannot load\n", path.c_str());
            ++w.failed;
            continue;
        }
        checkVariant(w, c, 0, 0, 0x1000);
        for (std::uint32_t m : flagSets) checkVariant(w, c, m, 0, 0x1000);
    }

    if (engine::ShaderCombiner* c = engine::getCombiner(vm, u""); c && !flagSets.empty()) {
        static constexpr std::uint32_t kMeshes[] = {0, 0x100};
        static constexpr std::uint32_t kEnvironments[] = {0x1000, 0x1010, 0x4, 0xa};
        for (std::uint32_t m : flagSets)
            for (std::uint32_t mesh : kMeshes)
                for (std::uint32_t env : kEnvironments) checkVariant(w, c, m, mesh, env);
    }

    for (const auto& [name, stats] : w.stats)
        if (stats.failed > 0) std::printf("  %-48s %d of %d variants failed\n", name.c_str(), stats.failed, stats.asked);
    std::printf("%d shader files, %d objects, %zu material flag sets: %d programs %s, %d failed; expansion %.0f ms\n",
                shaderFiles, models, flagSets.size(), w.programs, w.compile ? "compiled" : "expanded", w.failed,
                w.expansionSeconds * 1000.0);
    bool dumped = true;
    if (w.dump) {
        if (std::fclose(w.dump) != 0 && w.dumpError == 0) w.dumpError = errno;
        if (w.dumpError != 0) {
            errno = w.dumpError;
            reportCannotWrite("shaders", dumpName);
            dumped = false;
        }
    }
    releaseGpu();
    window.reset();
    eng.reset();
    return w.failed != 0 || !dumped ? 1 : 0;
}

} // namespace vesk::tool
