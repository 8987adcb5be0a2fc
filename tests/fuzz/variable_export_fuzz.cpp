// Variable export reader on arbitrary bytes, and the writer on what it read: reading never
// faults or recurses without bound, and a value written and read again writes the same text.
#include "engine/runtime/variable_export.h"
#include "core/bytes.h"
#include "core/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk::engine;
    std::vector<ExportedVariable> vars;
    std::string error;
    if (!readVariableExport({data, size}, vars, &error)) {
        if (error.rfind("line ", 0) != 0 || !vars.empty()) std::abort();
        return 0;
    }
    for (const ExportedVariable& v : vars) {
        const std::u16string source = exportValueSource(v.value);
        const std::string line = vesk::utf16ToUtf8(u"$x = " + source + u";");
        std::vector<ExportedVariable> again;
        if (!readVariableExport(vesk::asBytes(line), again) || again.size() != 1) std::abort();
        if (exportValueSource(again[0].value) != source) std::abort();
    }
    return 0;
}
