#pragma once
// A live 3D scene for window tests (header only: it needs the engine library, which only the
// engine tests link). The host's headless flag is cleared and the scripts' window object opens
// the game window under the test X server: OpenGL (llvmpipe), or Vulkan (lavapipe) when
// VESK_RENDERER is "vulkan" in the process. A video object holds one viewport control that
// covers the window, showing a "gsScene" through a "gs3DCamera"; the scene has a "gsSun" with its
// "light" (a "gsLight"). A shadow effect made with shadowEffect() casts from that sun. Tests add model objects from model files (tests/support/
// model_file_builder.h) and draw frames through the display's own frame, which they get back as
// pixels and as a PNG below the test temporary folder.
#include "core/text.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/runtime/host.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/camera.h"
#include "engine/tools/neighbours.h"
#include "render/gpu/device.h"
#include "render/png_write.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// RGBA pixels, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    // The pixel's red, green and blue as ints (for readable failures).
    std::vector<int> rgb(int x, int y) const { return {at(x, y)[0], at(x, y)[1], at(x, y)[2]}; }
};

// Writes the picture, made opaque (the scene's clear leaves alpha 0), as <name>.png below the
// test temporary folder; the path.
inline std::filesystem::path savePicture(const Picture& p, const std::string& name) {
    const auto path = std::filesystem::path(::testing::TempDir()) / (name + ".png");
    std::vector<std::uint8_t> opaque = p.rgba;
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    const Bytes png = render::encodePng(opaque.data(), p.width, p.height);
    if (FILE* file = std::fopen(path.string().c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
    }
    return path;
}

class SceneHarness {
public:
    using Object = script::Object;
    using Value = script::Value;

    // Opens a window of width x height pixels over a game with these files at their virtual
    // paths; check opened() (the reason is in `error`).
    SceneHarness(int width, int height, const std::vector<std::pair<std::string, std::string>>& files = {}) {
        // Video starts once per process, with the driver named here; no session bus is needed.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
        windowWidth = width;
        windowHeight = height;
        game = std::make_unique<ScriptedGame>("", files);
        engine::host().headless = false;
        script::VM& v = vm();
        // OpenGL unless VESK_RENDERER asks for Vulkan (the setting's default would pick Vulkan).
        settings = make("gsModule", game->engine->root.get());
        game->engine->root->var(u"settings") = Value::object(settings.get());
        settings->var(u"veskRenderer") = Value::integer(0);
        window = make("gsWindow_OGL", nullptr, false);
        set(window.get(), u"width", Value::integer(width));
        set(window.get(), u"height", Value::integer(height));
        set(window.get(), u"title", Value::string(u"vesk scene"));
        v.call(v.getMember(Value::object(window.get()), u"init"), {});
        if (!engine::display()) {
            error = "the window did not open: " + game->log();
            return;
        }
        video = make("gsVideo_OGL", nullptr);
        window->var(u"video") = Value::object(video.get());
        viewport = make("gsViewPort", video.get());
        if (auto* c = dynamic_cast<engine::ControlObj*>(viewport.get())) {
            // Geometry in fractions of the window height.
            c->width = float(width) / float(height);
            c->height = 1;
        }
        scene = make("gsScene", game->engine->root.get());
        camera = make("gs3DCamera", game->engine->root.get());
        sun = make("gsSun", scene.get());
        // The sun's light is its own sub-object, made on first read.
        const Value sunLight = v.getMember(Value::object(sun.get()), u"light");
        if (sunLight.is(script::Tag::Object)) light = script::Ref<Object>(sunLight.objectPtr());
        sun->var(u"<mesh>") = Value::boolean(true);  // a sun with a mesh lights from the sky, not the origin
        set(viewport.get(), u"scene", Value::object(scene.get()));
        set(viewport.get(), u"camera", Value::object(camera.get()));
        set(viewport.get(), u"clearColor", Value::integer(static_cast<std::int32_t>(0xFF203040u)));
    }
    ~SceneHarness() {
        // The display's objects go through the device, and a Vulkan device's surface belongs to
        // the window: display, device, then the window.
        std::unique_ptr<platform::Window> keptWindow = engine::display() ? std::move(engine::display()->window) : nullptr;
        engine::installDisplay(nullptr);
        render::gpu::setDevice(nullptr);
        keptWindow.reset();
        // Effects name their viewport and sit in its effect list: emptying the members breaks
        // those cycles.
        for (const script::Ref<Object>& o : kept) {
            if (!o) continue;
            for (script::Variable& v : o->vars) v.value = Value();
            o->fieldValues.clear();
        }
        kept.clear();
        window = video = viewport = scene = camera = sun = light = settings = {};
        game.reset();
        engine::host().headless = true;
    }
    SceneHarness(const SceneHarness&) = delete;
    SceneHarness& operator=(const SceneHarness&) = delete;

    bool opened() const { return engine::display() != nullptr && viewport; }
    script::VM& vm() { return game->vm(); }
    engine::Display& display() { return *engine::display(); }
    engine::ControlObj* viewportControl() { return dynamic_cast<engine::ControlObj*>(viewport.get()); }

    // A new object of the class under `parent` (kept alive by the harness when parentless).
    script::Ref<Object> make(const char* cls, Object* parent, bool visible = true) {
        script::Ref<Object> o = vm().newObject(vm().findClass(cls), parent);
        EXPECT_NE(o.get(), nullptr) << cls;
        if (!o) return o;
        if (visible) o->flags |= Object::kVisible;
        if (!parent) kept.push_back(o);
        return o;
    }
    void set(Object* o, const char16_t* member, const Value& value) {
        vm().setMember(Value::object(o), member, value);
    }
    // A visible "gsObject" under `parent` (the scene when null) with the model file at `path`,
    // placed at `position`.
    engine::ObjectObj* addModel(const std::string& path, render::Vec3 position = {}, Object* parent = nullptr) {
        auto* o = dynamic_cast<engine::ObjectObj*>(make("gsObject", parent ? parent : scene.get()).get());
        EXPECT_NE(o, nullptr);
        if (!o) return nullptr;
        const Value loaded =
            vm().call(vm().getMember(Value::object(o), u"loadFromFile"), {Value::string(utf8ToUtf16(path))});
        EXPECT_TRUE(loaded.asBool()) << path;
        set(o, u"position", Value::vector(position.x, position.y, position.z));
        return o;
    }
    // The camera `distance` from `target`, `pitch` degrees about the x axis (negative looks down),
    // then `yaw` degrees about the y axis.
    void orbit(render::Vec3 target, float distance, float pitch, float yaw = 0) {
        const float p = pitch * 3.14159265f / 360.0f, y = yaw * 3.14159265f / 360.0f;
        // (0, sin y, 0, cos y) ⊗ (sin p, 0, 0, cos p)
        const float qx = std::cos(y) * std::sin(p), qy = std::sin(y) * std::cos(p), qz = -std::sin(y) * std::sin(p),
                    qw = std::cos(y) * std::cos(p);
        set(camera.get(), u"position", Value::vector(target.x, target.y, target.z));
        set(camera.get(), u"orientation", Value::quat(qx, qy, qz, qw));
        set(camera.get(), u"offset", Value::vector(0, 0, distance));
    }
    // The sun's light: colours 0xAARRGGBB and magnitude.
    void sunColours(std::uint32_t ambient, std::uint32_t diffuse, float magnitude = 1) {
        set(light.get(), u"ambient", Value::integer(static_cast<std::int32_t>(ambient)));
        set(light.get(), u"diffuse", Value::integer(static_cast<std::int32_t>(diffuse)));
        set(light.get(), u"specular", Value::integer(static_cast<std::int32_t>(0xFF000000u)));
        set(light.get(), u"magnitude", Value::number(magnitude));
    }

    // A shadow effect of the viewport cast by the harness's sun, with a width x height map, added
    // to the viewport's effects.
    script::Ref<Object> shadowEffect(int mapWidth = 1024, int mapHeight = 1024) {
        const Value made = vm().call(vm().getMember(Value::object(video.get()), u"new_shadowEffect"),
                                     {Value::integer(mapWidth), Value::integer(mapHeight)});
        EXPECT_TRUE(made.is(script::Tag::Object));
        if (!made.is(script::Tag::Object)) return {};
        script::Ref<Object> effect(made.objectPtr());
        kept.push_back(effect);
        set(effect.get(), u"viewport", Value::object(viewport.get()));
        effect->var(u"light") = Value::object(light.get());  // the field reads this variable
        vm().call(vm().getMember(Value::object(viewport.get()), u"addEffect"), {Value::object(effect.get())});
        return effect;
    }

    // The window pixel that shows world point p through the camera (its default field of view of
    // 60 degrees, planes 1 and 400); false for a point behind the eye.
    bool pixelOf(render::Vec3 p, int& x, int& y) {
        render::Vec3 eye, target, up;
        engine::cameraFrame(vm(), camera.get(), eye, target, up);
        const render::Mat4 view = engine::lookAtMatrix(eye, target, up);
        const render::Mat4 proj = engine::perspectiveMatrix(60, float(windowWidth) / float(windowHeight), 1, 400);
        render::Mat4 vp;
        render::matMul(vp, proj, view);
        const float cx = vp.at(0, 0) * p.x + vp.at(0, 1) * p.y + vp.at(0, 2) * p.z + vp.at(0, 3);
        const float cy = vp.at(1, 0) * p.x + vp.at(1, 1) * p.y + vp.at(1, 2) * p.z + vp.at(1, 3);
        const float cw = vp.at(3, 0) * p.x + vp.at(3, 1) * p.y + vp.at(3, 2) * p.z + vp.at(3, 3);
        x = static_cast<int>((cx / cw * 0.5f + 0.5f) * float(windowWidth));
        y = static_cast<int>((0.5f - cy / cw * 0.5f) * float(windowHeight));
        return cw > 0;
    }

    // One frame of the display (the scene, then the GUI), captured before it is presented and
    // saved as <name>.png.
    Picture frame(const std::string& name) {
        Picture p;
        engine::Display& d = display();
        d.frameCapture = [&p](const std::uint8_t* rgba, int w, int h) {
            p.width = w;
            p.height = h;
            p.rgba.assign(rgba, rgba + static_cast<std::size_t>(w) * h * 4);
        };
        d.renderFrame(vm(), window.get(), video.get());
        d.frameCapture = nullptr;
        if (!p.rgba.empty()) savePicture(p, name);
        return p;
    }

    std::unique_ptr<ScriptedGame> game;
    script::Ref<Object> window, video, viewport, scene, camera, sun, light;
    script::Ref<Object> settings;  // MAIN's "settings": the scripts' options ("vesk..." keys)
    std::vector<script::Ref<Object>> kept;
    std::string error;
    int windowWidth = 0, windowHeight = 0;
};

} // namespace vesk::test
