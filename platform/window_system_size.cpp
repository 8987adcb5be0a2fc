// Kept apart: the X11 headers define macros (None, Bool, Status) that other sources must not see.
#include "platform/window_system_size.h"

#ifdef VESK_HAVE_X11
#include <SDL_syswm.h>
#endif

namespace vesk::platform {

bool windowSystemClientSize(SDL_Window* window, int* width, int* height) {
#ifdef VESK_HAVE_X11
    if (!window) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    XWindowAttributes a{};
    // A round trip: every request sent before (a resize among them) has been handled.
    if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a) || a.width <= 0 || a.height <= 0)
        return false;
    *width = a.width;
    *height = a.height;
    return true;
#else
    (void)window;
    (void)width;
    (void)height;
    return false;
#endif
}

} // namespace vesk::platform
