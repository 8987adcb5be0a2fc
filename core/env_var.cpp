#include "core/env_var.h"

#include <cstdlib>
#include <cstring>

namespace vesk {

namespace {

constexpr int kEnvCacheSize = 512;

struct EnvEntry {
    const char* name;   // the caller's pointer, not a copy
    const char* value;  // getenv's answer; null when unset
};

} // namespace

const char* envVar(const char* name) {
    // Per thread, so no lock: worker threads build their own tables. Fixed size, never freed.
    thread_local EnvEntry entries[kEnvCacheSize];
    thread_local int count = 0;

    // A repeated lookup with the same literal compares pointers only.
    for (int i = 0; i < count; ++i)
        if (entries[i].name == name) return entries[i].value;

    const char* value = nullptr;
    bool found = false;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(entries[i].name, name) == 0) {
            value = entries[i].value;
            found = true;
            break;
        }
    }
    if (!found) value = std::getenv(name);
    // Found by text under another pointer: remembered again under this one, so that the next
    // lookup with it ends in the pointer pass.
    if (count < kEnvCacheSize) entries[count++] = EnvEntry{name, value};
    return value;
}

} // namespace vesk
