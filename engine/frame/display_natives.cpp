// The display natives: the factory of the game window object, the window's "init" that opens
// the window and the GPU device, the video class's effect timer and the methods the engine adds
// to the window class (display changes, UI scale, upscale progress, control placement, graphics
// capabilities, the autostereo display's name).
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/runtime/host.h"
#include "engine/stdlib/native_services.h"
#include "engine/registrations.h"
#include "engine/scene/frame_effects.h"
#include "engine/runtime/settings.h"
#include "engine/runtime/window_object.h"
#include "render/gpu/device.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

Value member(script::VM& vm, Object* o, const char16_t* name) {
    return vm.resolve(vm.getMember(Value::object(o), name));
}

// The scripts' size of the window: pixels over the UI scale, halves rounded away from zero.

Value openWindow(script::VM& vm, Object* o) {
    HostState& h = host();
    // A second init leaves the existing window alone, and a headless run never gets one. Both
    // return the same empty value as success, so the script cannot tell them apart by the result.
    if (h.headless || display()) return Value();

    platform::WindowDesc desc;
    desc.width = std::max(vm.toInt(member(vm, o, u"width")), 320);
    desc.height = std::max(vm.toInt(member(vm, o, u"height")), 240);
    desc.title = vm.toStr(member(vm, o, u"title"));
    if (!h.windowedOnly) desc.fullscreen = vm.truthy(member(vm, o, u"fullscreen"));
    // Both forced dimensions must be positive to count. They replace the script's size after its
    // 320x240 minimum was applied, so a smaller forced size is kept.
    if (h.forcedWidth > 0 && h.forcedHeight > 0) {
        desc.width = h.forcedWidth;
        desc.height = h.forcedHeight;
        desc.fullscreen = false;
    }
    desc.vsync = vm.truthy(member(vm, o, u"vsync"));
    desc.visible = true;
    desc.samples = 0;
    // Describes the OpenGL window; Display::open turns this off in its own copy when it tries
    // Vulkan first.
    desc.useGl = true;
    desc.resizable = false;

    const float setting = settingNumber(vm, u"veskRenderer", 1.0f);
    // Converting a float outside the int range is undefined behaviour, so infinities, NaN and
    // magnitudes from 2^31 up become 0, which selects OpenGL. Fractions are cut off: 1.9 counts as
    // 1 and selects Vulkan, as does an absent setting.
    const int renderer = std::isfinite(setting) && std::fabs(setting) < 2147483648.0f ? int(setting) : 0;
    const char* env = envVar("VESK_RENDERER");
    // The environment variable overrides the setting completely: any value other than "vulkan"
    // means OpenGL, even when the setting is 1.
    const bool vulkan = env ? std::strcmp(env, "vulkan") == 0 : renderer == 1;

    // The display stays local until everything has succeeded, so display() returns null during
    // opening and a failure leaves nothing installed.
    auto d = std::make_unique<Display>();
    d->uiScale = 1.0f;
    d->nearestUiFilter = true;
    d->antialiasing = std::max(vm.toInt(member(vm, o, u"antialiasing")), 0);
    std::string reason;
    if (!d->open(desc, vulkan, &reason)) {
        logWrite(LogLevel::Error, formatString("cannot open the game window: %s", reason.c_str()));
        // Without a window the game cannot go on, so a failure asks the host to quit instead of
        // reporting an error to the script.
        h.quit = true;
        // A device made for the window goes before the window it draws to.
        if (d->window && render::gpu::hasDevice()) render::gpu::setDevice(nullptr);
        return Value();
    }
    d->window->showCursor(vm.truthy(member(vm, o, u"systemCursor")));
    const int pw = d->window->pixelWidth(), ph = d->window->pixelHeight();
    const float s = d->chooseUiScale(vm, pw, ph);
    // The script asked for a size in its own members and now gets back the one it really has, in
    // its own units: 3840x2160 pixels at scale 2 become 1920x1080.
    const int32_t sw = scriptWindowSize(pw, s), sh = scriptWindowSize(ph, s);
    vm.setMember(Value::object(o), u"width", Value::integer(sw));
    vm.setMember(Value::object(o), u"height", Value::integer(sh));
    if (s != 1.0f)
        logWrite(LogLevel::Info, formatString("ui scale %.1f: the scripts' window is %dx%d", double(s), sw, sh));
    setWindowValue(o, u"mode", Value::string(utf8ToUtf16("Video: " + render::gpu::dev()->capsText())));
    // Set before the display is installed, so code that finds it through display() also finds its
    // window object. veskApplyDisplay compares its caller with this reference.
    d->currentWindow = script::Ref<Object>(o);
    installDisplay(std::move(d));
    return Value();
}

// Builds a bit mask for the scripts, 0 without a device. A Vulkan device with FSR and HDR
// available, and none of the others, gives 1 + 2 + 32 = 35. The frame generation bit reports
// whether it is active now, not whether it could be, so the result can change between calls.
int32_t graphicsCaps() {
    if (!render::gpu::hasDevice()) return 0;
    render::gpu::Device* d = render::gpu::dev();
    int32_t caps = 0;
    if (d->capsText().starts_with("Vulkan")) caps |= 1;
    if (d->fsrAvailable()) caps |= 2;
    if (d->frameGenActive()) caps |= 4;
    if (d->rayQueries()) caps |= 8;
    if (d->rayReflections()) caps |= 16;
    if (d->hdrAvailable()) caps |= 32;
    if (leiaSrDetected().detected) caps |= 64;
    return caps;
}

} // namespace

void registerDisplayNatives(script::VM& vm) {
    using script::VM;
    script::ClassInfo* window = vm.findClass("gsWindow_OGL");
    // Objects of this class must be created as WindowObj. The class may be absent, so the factory
    // and each addMethod call are guarded.
    if (window)
        window->factory = [](const script::ClassInfo* cls) { return script::Ref<Object>(new WindowObj(cls)); };

    implement(vm, "gsVideo_OGL", u"getEffectTimer", [](VM&, Object*, int, const Value*) {
        const Display* d = display();
        return Value::number(d ? d->effectClock : 0.0f);
    });

    if (window) {
        // The two numbers are the least and greatest argument counts: three are required here, and
        // the fourth, force, may be left out.
        addMethod(window, u"veskApplyDisplay", 3, 4);
        addMethod(window, u"veskUiScale", 0, 0);
        addMethod(window, u"veskTextureUpscaleProgress", 0, 0);
        addMethod(window, u"veskSetRect", 5, 5);
        addMethod(window, u"veskGraphicsCaps", 0, 0);
    }
    implement(vm, "gsWindow_OGL", u"veskGraphicsCaps",
              [](VM&, Object*, int, const Value*) { return Value::integer(graphicsCaps()); });
    if (window) addMethod(window, u"veskLeiaSrDisplay", 0, 0);
    implement(vm, "gsWindow_OGL", u"veskLeiaSrDisplay",
              [](VM&, Object*, int, const Value*) { return Value::string(utf8ToUtf16(leiaSrDetected().name)); });

    // The argument counts are the declared ones; the checks below only keep a caller that skips
    // the declaration's check from reading past the arguments.
    implement(vm, "gsWindow_OGL", u"veskSetRect", [](VM& vm, Object*, int argc, const Value* argv) {
        if (argc < 5) return Value();
        const Value target = readArg(argv[0]);
        auto* control = target.is(Tag::Object) ? dynamic_cast<ControlObj*>(target.objectPtr()) : nullptr;
        // Anything that is not a live control is ignored without an error, so a script may still
        // pass one that has already been destroyed.
        if (control && !control->destroyed)
            placeControl(vm, control, vm.toFloat(readArg(argv[1])), vm.toFloat(readArg(argv[2])),
                         vm.toFloat(readArg(argv[3])), vm.toFloat(readArg(argv[4])));
        return Value();
    });
    implement(vm, "gsWindow_OGL", u"veskTextureUpscaleProgress", [](VM&, Object*, int, const Value*) {
        const Display* d = display();
        // -1 tells the script that there is no display, as in a headless run.
        return Value::integer(d ? d->textureUpscaleProgress() : -1);
    });
    implement(vm, "gsWindow_OGL", u"veskUiScale", [](VM&, Object*, int, const Value*) {
        const Display* d = display();
        return Value::number(d ? d->uiScale : 1.0f);
    });
    implement(vm, "gsWindow_OGL", u"veskApplyDisplay", [](VM& vm, Object* self, int argc, const Value* argv) {
        Display* d = display();
        // Only the window the display was opened for may change it. Any other caller gets 0, the
        // same answer as for a request that changes nothing.
        if (!d || d->currentWindow.get() != self || argc < 3) return Value::integer(0);
        // When force is left out it is false, so a script that gets 2 can call again with it set
        // to carry out the change.
        const bool force = argc > 3 && vm.truthy(readArg(argv[3]));
        return Value::integer(d->applyDisplay(vm, vm.truthy(readArg(argv[0])), vm.toInt(readArg(argv[1])),
                                              vm.toInt(readArg(argv[2])), force));
    });
    implement(vm, "gsWindow_OGL", u"init", [](VM& vm, Object* self, int, const Value*) { return openWindow(vm, self); });
}

} // namespace vesk::engine
