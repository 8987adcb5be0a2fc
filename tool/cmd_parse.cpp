// parse <file>: prints the syntax tree of one script file, or its first syntax error.
#include "tool/commands.h"

#include "core/bytes.h"
#include "core/text.h"
#include "script/parser.h"

#include <cstdio>
#include <fstream>

namespace vesk::tool {

int cmdParse(int argc, char** argv) {
    if (argc < 3) return 2;
    std::ifstream f(pathFromArg(argv[2]), std::ios::binary);
    if (!f) return 1;
    Bytes bytes;
    char block[65536];
    while (f.read(block, sizeof block) || f.gcount() > 0) {
        bytes.insert(bytes.end(), block, block + f.gcount());
    }
    // A folder opens on some systems but does not read.
    if (f.bad()) return 1;
    f.close();

    const script::ParseResult r = script::parse(decodeTextFile(bytes));
    if (!r.root) {
        std::printf("error: %s\n", r.error.c_str());
        return 1;
    }
    const std::string text = script::dumpAst(r.root.get(), 0);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

} // namespace vesk::tool
