#include "render/gpu/gl/gl_entry.h"

namespace vesk::gl {

#define VESK_GL_DEFINE(name) decltype(&::gl##name) name = nullptr;
VESK_GL_FUNCTIONS(VESK_GL_DEFINE)
#undef VESK_GL_DEFINE

namespace {

#define VESK_GL_COUNT(name) +1
static_assert(0 VESK_GL_FUNCTIONS(VESK_GL_COUNT) == kFunctionCount);
#undef VESK_GL_COUNT

// Entry points travel as data pointers through the lookup; POSIX guarantees the round trip.
template <typename Fn>
bool fetch(Lookup lookup, void* context, const char* name, Fn& slot) {
    void* proc = lookup(name, context);
    if (!proc) return false;
    slot = reinterpret_cast<Fn>(proc);
    return true;
}

} // namespace

const char* load(Lookup lookup, void* context) {
#define VESK_GL_LOAD(name) \
    if (!fetch(lookup, context, "gl" #name, name)) return "gl" #name;
    VESK_GL_FUNCTIONS(VESK_GL_LOAD)
#undef VESK_GL_LOAD
    return nullptr;
}

} // namespace vesk::gl
