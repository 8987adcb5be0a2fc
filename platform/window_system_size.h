#pragma once
// The client size the window system really gave an SDL window, asked of the window system itself.
#include <SDL.h>

namespace vesk::platform {

// Pixels of the window's client area on X11; false (outputs untouched) elsewhere or when the
// window system cannot tell.
bool windowSystemClientSize(SDL_Window* window, int* width, int* height);

} // namespace vesk::platform
