#pragma once
// The system libraries that only some commands need (SDL for windows, sound and game
// controllers, libcurl for HTTP, libsndfile for decoding sound, Xlib for the window's real size)
// are opened on first use instead of by the program loader: a start that needs none of them
// maps and relocates none of them. Their functions that the platform calls are defined in
// sdl_library.cpp, curl_library.cpp, sndfile_library.cpp and x11_library.cpp, each forwarding to
// the library's own.

namespace vesk::platform {

// The address of `symbol` in the library `soname`, which is opened once (and never closed). A
// library or function that cannot be found ends the process with status 127, as the program
// loader did for a missing library, after a line on stderr naming it.
void* sharedLibrarySymbol(const char* soname, const char* symbol);

} // namespace vesk::platform

// Defines the C function `name` (declared by the library's header) as a call of the library's
// own, looked up on the first call.
#define VESK_FORWARD(soname, ret, name, params, args)                                              \
    extern "C" ret name params {                                                                   \
        static const auto real = reinterpret_cast<decltype(&name)>(                               \
            ::vesk::platform::sharedLibrarySymbol(soname, #name));                                 \
        return real args;                                                                          \
    }
