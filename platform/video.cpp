#include "platform/video.h"

#include <SDL.h>

namespace vesk::platform {

namespace {

enum class VideoState { NotTried, Running, Failed };

VideoState gState = VideoState::NotTried;
std::string gFailure; // the system's reason, kept because its error text is overwritten later

} // namespace

bool startVideo(std::string* error) {
    if (gState == VideoState::NotTried) {
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        SDL_SetHint("SDL_APP_ID", "velmoor");
        SDL_SetHint(SDL_HINT_APP_NAME, "Velmoor");
        // SDL counts initialisations per subsystem, so this never disturbs audio or gamepads.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) {
            gState = VideoState::Running;
        } else {
            gState = VideoState::Failed;
            gFailure = SDL_GetError();
        }
    }
    if (gState == VideoState::Failed && error) *error = gFailure;
    return gState == VideoState::Running;
}

} // namespace vesk::platform
