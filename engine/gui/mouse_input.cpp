// The window's input target and its per-frame mouse.
#include "engine/gui/mouse_input.h"

#include "engine/display.h"
#include "engine/gui/desktop.h"
#include "engine/runtime/window_object.h"
#include "script/vm.h"

#include <utility>

namespace vesk::engine {

namespace {

// Gives null for a missing object, a destroyed one, or one that is not a desktop, so callers need
// a single test.
DesktopObj* liveDesktop(script::Object* o) {
    if (!o || o->destroyed) return nullptr;
    return dynamic_cast<DesktopObj*>(o);
}

} // namespace

// Picks the entry with the highest priority; on a tie the later one wins, so priorities 5, 2, 5
// choose the third. As the search starts at 0, entries with a negative priority are never chosen,
// and with no candidate the target becomes null.
void WindowObj::updateInputTarget(script::VM& vm) {
    script::Object* best = nullptr;
    std::int32_t bestPriority = 0;
    for (const auto& [priority, target] : inputTargets) {
        if (priority >= bestPriority) {
            best = target.get();
            bestPriority = priority;
        }
    }
    if (best == inputTarget.get()) return;
    // The member is switched before either desktop is told, so code run by these calls sees the
    // new target. The two local references keep both objects alive until the end.
    const script::Ref<script::Object> previous = std::exchange(inputTarget, script::Ref<script::Object>(best));
    const script::Ref<script::Object> chosen(best);
    if (auto* old = dynamic_cast<DesktopObj*>(previous.get())) old->inputFocus(vm, false);
    if (auto* now = dynamic_cast<DesktopObj*>(chosen.get())) now->inputMouseMove(vm, 0, 0);
}

void pollMouse(script::VM& vm, WindowObj* window) {
    window->frameInputTarget = window->inputTarget;
    Display* d = display();
    if (!d || !d->window) return;
    const bool capture = vm.truthy(fieldOrVariable(vm, window, u"mouseCapture"));
    // Set before the early return below, so that losing focus, leaving fullscreen or clearing
    // "mouseCapture" also releases the mouse.
    d->window->confineMouse(window->hasFocus && d->window->isFullscreen() && capture);
    if (!window->hasFocus || !capture) return;
    const script::Ref<script::Object> target = window->inputTarget;
    DesktopObj* desktop = liveDesktop(target.get());
    // The height is the divisor of both movements below.
    if (!desktop || desktop->height == 0) return;
    if (d->cursor.valid) {
        int w = d->window->pixelWidth(), h = d->window->pixelHeight();
        if (w < 2) w = 1;
        if (h < 2) h = 1;
        const float W = desktop->width, H = desktop->height;
        // Scales the cursor from window pixels to desktop units and passes the distance from the
        // current position, in desktop heights on both axes. With a window 1920 wide and a desktop
        // of 800 by 600, cursor x 960 is 400; from mouseX 300 the movement is 100 / 600, about
        // 0.167.
        desktop->inputMouseMove(vm, (float(d->cursor.x) / float(w) * W - desktop->mouseX) / H,
                                (float(d->cursor.y) / float(h) * H - desktop->mouseY) / H);
    } else {
        desktop->inputMouseMove(vm, 0, 0);
    }
}

} // namespace vesk::engine
