// parse-all <gameDir> [maxShown]: parses and compiles every script-language file of a game
// (archives and loose files) and prints the failures grouped by error text, then a summary.
#include "tool/commands.h"

#include "core/bytes.h"
#include "core/text.h"
#include "core/vfs.h"
#include "script/compiler.h"
#include "script/parser.h"

#include <chrono>
#include <fstream>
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

// The whole content of one record. Files on disk beyond 64 MiB are refused: no script is near
// that size, and the walk must not allocate without bound.
// TODO(vfs): use Vfs::read once it is available.
bool readRecord(const Vfs& vfs, const Vfs::FileRecord& r, Bytes& out) {
    switch (r.kind) {
    case Vfs::Kind::archive: {
        const Archive& a = vfs.archives.at(static_cast<std::size_t>(r.archiveIndex));
        return a.read(a.entries.at(static_cast<std::size_t>(r.entryIndex)), out);
    }
    case Vfs::Kind::memory:
        if (!r.bytes) return false;
        out = *r.bytes;
        return true;
    case Vfs::Kind::disk: {
        std::ifstream f(r.diskPath, std::ios::binary);
        if (!f) return false;
        f.seekg(0, std::ios::end);
        const std::streamoff size = f.tellg();
        if (size < 0 || size > (64 << 20)) return false;
        f.seekg(0);
        out.resize(static_cast<std::size_t>(size));
        return static_cast<bool>(f.read(reinterpret_cast<char*>(out.data()), size));
    }
    }
    return false;
}

} // namespace

int cmdParseAll(int argc, char** argv) {
    if (argc < 3) return 2;
    const int maxShown = argc > 3 ? std::atoi(argv[3]) : 40;

    Vfs vfs;
    vfs.gameRoot = pathFromArg(argv[2]);
    vfs.looseGameFiles = true;
    vfs.rescan();

    std::map<std::string, std::vector<std::string>> census;
    std::size_t files = 0, sourceBytes = 0, bytecodeBytes = 0, failed = 0;
    const auto start = std::chrono::steady_clock::now();
    Bytes bytes;
    for (const auto& [path, record] : vfs.index) {
        if (!isScriptFile(path)) continue;
        ++files;
        if (!readRecord(vfs, record, bytes)) {
            census["<read error>"].push_back(path);
            ++failed;
            continue;
        }
        sourceBytes += bytes.size();
        const script::ParseResult parsed = script::parse(decodeTextFile(bytes));
        if (!parsed.root) {
            census[errorKey(parsed.error)].push_back(path + ":" + std::to_string(parsed.line) + ":" +
                                                     std::to_string(parsed.column));
            ++failed;
            continue;
        }
        const script::CompileResult compiled = script::compile(parsed.root.get(), utf8ToUtf16(path));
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
