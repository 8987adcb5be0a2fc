// Xlib's one function the platform calls, forwarded to the library opened on first use. Kept
// apart: the X11 headers define macros (None, Bool, Status) that other sources must not see.
#include "platform/shared_library.h"

#include <X11/Xlib.h>

namespace {
constexpr const char* kX11 = "libX11.so.6";
} // namespace

VESK_FORWARD(kX11, Status, XGetWindowAttributes, (Display * display, Window window, XWindowAttributes* attributes),
             (display, window, attributes))
