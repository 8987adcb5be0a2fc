// .material reader on arbitrary bytes.
#include "render/model_files.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    auto read = [&](const std::string&, std::vector<uint8_t>& bytes) {
        bytes = file;
        return true;
    };
    vesk::render::MaterialDef m;
    if (!vesk::render::loadMaterialFile("models/x/a.material", read, m)) return 0;
    // Five map kinds and the environment map at most.
    if (m.textures.size() > 6 || m.name.size() > 32) std::abort();
    for (const std::string& t : m.textures)
        if (t.size() > 64) std::abort();
    return 0;
}
