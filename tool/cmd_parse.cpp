// parse <file>: prints the syntax tree of one script file, or its first syntax error.
#include "tool/commands.h"

#include "core/disk_file.h"
#include "core/text.h"
#include "script/parser.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vesk::tool {

// Data passes from file bytes through decoded text to a tree; a result without a root is treated
// as the syntax error. Returns 2 without a file argument, 1 when reading or parsing fails.
int cmdParse(int argc, char** argv) {
    if (argc < 3) return 2;
    Bytes bytes;
    const std::filesystem::path path = pathFromArg(argv[2]);
    if (!readWholeFile(path, bytes)) {
        // With an error code passed, a failed folder check yields false and ends at "cannot open"
        // instead of throwing.
        std::error_code ec;
        std::fprintf(stderr, "%s: %s\n", argv[2],
                     std::filesystem::is_directory(path, ec) ? "is a folder, not a script file" : "cannot open");
        return 1;
    }

    const script::ParseResult r = script::parse(decodeScriptText(bytes));
    if (!r.root) {
        std::printf("error: %s\n", r.error.c_str());
        return 1;
    }
    const std::string text = script::dumpAst(r.root.get(), 0);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

} // namespace vesk::tool
