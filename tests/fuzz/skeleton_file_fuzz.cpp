// .skeleton reader on arbitrary bytes, then the palette of the bind pose.
#include "render/model_files.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Serves the input to loadSkeleton from memory, aborts if a rejection has no message or an
// accepted skeleton breaks its index rules, then feeds the bones' own transforms to skinPalette,
// which must yield one matrix per bone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    // Ignores the requested name, so whatever file the loader asks for gets the same bytes.
    auto read = [&](const std::string&, std::vector<uint8_t>& bytes) {
        bytes = file;
        return true;
    };
    vesk::render::SkeletonData s;
    std::string error;
    if (!vesk::render::loadSkeleton("a.skeleton", read, s, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (s.inverseBind.size() != s.bones.size()) std::abort();
    std::vector<vesk::render::Vec3> t, sc;
    std::vector<vesk::render::Quat> r;
    for (size_t i = 0; i < s.bones.size(); ++i) {
        // Parents come before their children; bone 0 therefore needs a negative parent.
        if (s.bones[i].parent >= int32_t(i)) std::abort();
        // Duplicate names may resolve to an earlier bone, not a later one: with bones 0 and 2
        // sharing a name, finding 0 passes for both, while finding 2 aborts at bone 0.
        if (s.find(s.bones[i].name) > int32_t(i)) std::abort();
        t.push_back(s.bones[i].translation);
        sc.push_back(s.bones[i].scale);
        r.push_back(s.bones[i].rotation);
    }
    std::vector<vesk::render::Mat4> palette;
    vesk::render::skinPalette(s, t, r, sc, palette);
    if (palette.size() != s.bones.size()) std::abort();
    return 0;
}
