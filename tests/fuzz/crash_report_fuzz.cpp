// The crash report's readers on arbitrary bytes: the frame-line parser of `symbolize` (each line
// of the input) and the log tail kept for a report (the input as a log file).
#include "core/crash_report_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& logFile() {
    static const std::filesystem::path file = [] {
        char name[] = "/tmp/vesk-fuzz-crash-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        return std::filesystem::path(name);
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        std::string module, offset;
        if (vesk::crashParseFrameLine(line, module, offset)) {
            // The module is one word before "+0x"; the offset starts with "0x"; both come from the line.
            if (module.empty() || module.find(' ') != std::string::npos) __builtin_trap();
            if (offset.rfind("0x", 0) != 0 || offset.find(' ') != std::string::npos) __builtin_trap();
            if (line.find(module + "+" + offset) == std::string::npos) __builtin_trap();
        }
        start = end + 1;
    }
    const std::size_t keep = size ? data[0] % 8 : 0;
    if (std::FILE* f = std::fopen(logFile().c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        const auto tail = vesk::crashLogTail(logFile(), keep);
        if (tail.size() > keep) __builtin_trap();
        std::size_t bytes = 0;
        for (const std::string& l : tail) bytes += l.size();
        if (bytes > size) __builtin_trap();
    }
    return 0;
}
