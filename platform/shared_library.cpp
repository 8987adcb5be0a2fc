#include "platform/shared_library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vesk::platform {

namespace {

// Open libraries by soname; a handful at most, so a list does. Recursive: a library's
// initialisers, run by dlopen, may call a forwarded function of another one.
struct OpenLibraries {
    std::recursive_mutex mutex;
    std::vector<std::pair<std::string, void*>> handles;
};

OpenLibraries& openLibraries() {
    static OpenLibraries* libraries = new OpenLibraries;  // never destroyed: forwarders may run at exit
    return *libraries;
}

[[noreturn]] void missing(const char* what) {
    std::fprintf(stderr, "vesk-tool: %s\n", what);
    std::fflush(stderr);
    std::_Exit(127);
}

} // namespace

void* sharedLibrarySymbol(const char* soname, const char* symbol) {
    OpenLibraries& libraries = openLibraries();
    void* handle = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(libraries.mutex);
        for (const auto& [name, h] : libraries.handles)
            if (name == soname) handle = h;
        if (!handle) {
            handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = dlerror();
                missing(why ? why : (std::string("cannot open ") + soname).c_str());
            }
            libraries.handles.emplace_back(soname, handle);
        }
    }
    dlerror();
    void* address = dlsym(handle, symbol);
    if (!address) missing((std::string(soname) + ": no function " + symbol).c_str());
    return address;
}

} // namespace vesk::platform
