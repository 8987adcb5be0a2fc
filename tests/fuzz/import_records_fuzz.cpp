// libFuzzer target: an import log from arbitrary bytes; every kept record has seven fields and
// names without TAB or LF.
#include "engine/runtime/import_originals.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& r : vesk::engine::parseImportRecords(text)) {
        for (const std::string* field : {&r.kind, &r.name, &r.copyName})
            if (field->find_first_of("\t\n") != std::string::npos) std::abort();
    }
    return 0;
}
