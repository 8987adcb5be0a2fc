// parse-all <gameDir> [maxShown]: parses and compiles every script-language file of a game
// (archives and loose files) and prints the failures grouped by error text, then a summary.
#include "tool/commands.h"

#include "core/bytes.h"
#include "core/text.h"
#include "core/vfs.h"
#include "script/compiler.h"
#include "script/parser.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::tool {

namespace {

// Case-sensitive, with at least one character in front of the extension.
bool isScriptFile(std::string_view path) {
    static constexpr std::string_view kExtensions[] = {".script", ".strings", ".scenario",
                                                        ".campaign", ".keys", ".shader"};
    for (std::string_view ext : kExtensions)
        if (path.size() > ext.size() && path.substr(path.size() - ext.size()) == ext) return true;
    return false;
}

// The message part of an error text: all after its first ": ", or the whole text.
std::string errorKey(const std::string& text) {
    const std::size_t at = text.find(": ");
    return at == std::string::npos ? text : text.substr(at + 2);
}

} // namespace

int cmdParseAll(int argc, char** argv) {
    if (argc < 3) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    const int maxShown = argc > 3 ? std::atoi(argv[3]) : 40;

    Vfs vfs;
    vfs.gameRoot = pathFromArg(argv[2]);
    vfs.looseGameFiles = true;
    vfs.rescan();

    std::map<std::string, std::vector<std::string>> census;
    std::size_t files = 0, sourceBytes = 0, bytecodeBytes = 0, failed = 0;
    const auto start = std::chrono::steady_clock::now();
    Bytes bytes;
    // The index is sorted byte-wise, so the walk (and the order of locations) is stable.
    for (const auto& entry : vfs.index) {
        const std::string& path = entry.first;
        if (!isScriptFile(path)) continue;
        ++files;
        if (!vfs.read(path, bytes)) {
            census["<read error>"].push_back(path);
            ++failed;
            continue;
        }
        sourceBytes += bytes.size();
        // Each statement is compiled as soon as it is parsed, so the file's whole syntax tree is
        // never built (nor freed node by node); a syntax error still wins over a compile error.
        script::ParseResult parsed;
        const script::CompileResult compiled =
            script::parseAndCompile(decodeScriptText(bytes), utf8ToUtf16(path), parsed);
        if (!parsed.error.empty()) {
            census[errorKey(parsed.error)].push_back(path + ":" + std::to_string(parsed.line) + ":" +
                                                     std::to_string(parsed.column));
            ++failed;
            continue;
        }
        if (!compiled.code) {
            census["compile: " + errorKey(compiled.error)].push_back(path + ":" + std::to_string(compiled.line));
            ++failed;
            continue;
        }
        bytecodeBytes += compiled.code->bytecode.size();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    int shown = 0;
    for (const auto& [key, locations] : census) {
        std::printf("%5zu  %s\n", locations.size(), key.c_str());
        for (std::size_t i = 0; i < locations.size() && i < 3 && shown < maxShown; ++i, ++shown)
            std::printf("         %s\n", locations[i].c_str());
    }
    std::printf("parsed and compiled %zu files (%zu bytes source, %zu bytes bytecode) in %lld ms: %zu failed\n",
                files, sourceBytes, bytecodeBytes, static_cast<long long>(ms.count()), failed);
    return failed > 0 ? 1 : 0;
}

} // namespace vesk::tool
