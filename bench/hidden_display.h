#pragma once
// A display with a hidden game window and its OpenGL device, for the benchmarks that draw through
// the engine. llvmpipe rasterises on the calling thread (a setting of the caller's wins), so no
// rasteriser threads compete with the machine's other work for the timed runs.
#include "engine/display.h"
#include "platform/window.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace vesk::bench {

// Null, with the reason in `error`, when the window does not open.
inline std::unique_ptr<engine::Display> openHiddenDisplay(int size, std::string& error) {
    setenv("LP_NUM_THREADS", "0", 0);
    auto display = std::make_unique<engine::Display>();
    platform::WindowDesc d;
    d.width = d.height = size;
    d.visible = false;
    d.vsync = false;
    d.title = u"vesk bench";
    if (!display->open(d, false, &error)) return nullptr;
    return display;
}

} // namespace vesk::bench
