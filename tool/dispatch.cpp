/*
 * Turns the command word into a call of its handler and the handler's result into the exit code.
 * dispatch first points the engine at its built-in data, then searches the command table, so a
 * handler finds the data folder already set. The small helpers above it are shared by the handlers
 * for paths, folder checks and write errors.
 */
#include "tool/commands.h"

#include "core/crash.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/host.h"

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace vesk::tool {

// Fixed text; it names only three commands on purpose.
const char kUsageText[] =
    "usage:\n"
    "  vesk-tool vfs <gameDir> stats|verify|list [prefix]|cat <path> [out]\n"
    "  vesk-tool parse-all <gameDir> [maxShown]\n"
    "  vesk-tool parse <file>\n";

std::filesystem::path pathFromArg(const char* arg) {
    return pathFromUtf16(utf8ToUtf16(arg ? arg : ""));
}

bool gameFolderExists(const char* arg) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing; a
    // null argument becomes the empty path and fails too.
    if (std::filesystem::is_directory(pathFromArg(arg), ec)) return true;
    std::fprintf(stderr, "%s: not a folder\n", arg ? arg : "");
    return false;
}

void reportCannotWrite(const char* command, const std::filesystem::path& path) {
    // Saved first, because building the path string or printing may change errno.
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", command, path.string().c_str(), std::strerror(error));
}

namespace {

// The engine's own data ("vesk/shaders/...") is installed in the folder "data" beside the
// program; it becomes the file system's second root.
void useBuiltinData() {
    std::error_code ec;
    // The link gives the program's real place whatever the working directory: /opt/vesk/vesk-tool
    // leads to /opt/vesk/data. If it can't be read or the folder is absent, the host's setting
    // stays as it was.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const std::filesystem::path data = exe.parent_path() / "data";
    if (std::filesystem::is_directory(data, ec)) engine::host().builtinDataFolder = data;
}

using Handler = int (*)(int, char**);

int shadowTestAdapter(int, char**) { return cmdShadowTest(); }

struct Command {
    const char* word;
    Handler handler;
};

// Words are compared whole and case-sensitively, so "parse" does not catch "parse-all". A new
// command needs a row here to be reachable.
const Command kCommands[] = {
    {"vfs", cmdVfs},
    {"run", cmdRun},
    {"parse", cmdParse},
    {"parse-all", cmdParseAll},
    {"script", cmdScript},
    {"shader", cmdShader},
    {"shaders", cmdShaders},
    {"shadowtest", shadowTestAdapter},
    {"skintest", cmdSkinTest},
    {"passengers", cmdPassengers},
    {"sound", cmdSound},
    {"cut", cmdCut},
    {"softdot", cmdSoftDot},
    {"leaf", cmdLeaf},
    {"padglyphs", cmdPadGlyphs},
    {"texpng", cmdTexPng},
    {"materials", cmdMaterials},
    {"windowmask", cmdWindowMask},
    {"lamps", cmdLamps},
    {"vehiclelamps", cmdVehicleLamps},
    {"upscale-textures", cmdUpscaleTextures},
    {"upscale-compare", cmdUpscaleCompare},
    {"png-roundtrip", cmdPngRoundtrip},
    {"png-diff", cmdPngDiff},
    {"upscale-check", cmdUpscaleCheck},
    {"ddspng", cmdDdsPng},
    {"symbolize", vesk::crashSymbolize},
};

} // namespace

int dispatch(int argc, char** argv) {
    // Must come before any output to stdout. Unbuffered, the text keeps its order relative to
    // stderr and is not lost in a crash.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fputs(kUsageText, stderr);
        return 2;
    }
    useBuiltinData();
    const std::string word = argv[1];
    // An unknown word leaves this at 2, so it ends in the usage text just like a handler that
    // rejects its arguments.
    int result = 2;
    for (const Command& c : kCommands) {
        if (word == c.word) {
            result = c.handler(argc, argv);
            break;
        }
    }
    // Reached whether the handler succeeded, failed or was never found, and before the exit code
    // goes back to main.
    Vfs::waitForWrites();
    if (result == 2) {
        std::fputs(kUsageText, stderr);
        return 2;
    }
    return result;
}

} // namespace vesk::tool
