// libFuzzer target: a GS10 archive from arbitrary bytes, opened and every entry read whole and
// by its head, in both descriptor modes. The archive reader opens files by path, so each input
// goes through one scratch file, removed again before the input's run ends.
#include "core/archive.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratchPath() {
    static const std::string path = "/tmp/vesk-archive-fuzz-" + std::to_string(::getpid()) + ".gs";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (bool shared : {false, true}) {
        vesk::Archive archive;
        archive.sharedDescriptor = shared;
        std::string error;
        if (!archive.open(path, &error)) continue;
        (void)archive.virtualPrefix("x");
        vesk::Bytes out;
        std::size_t n = 0;
        for (const vesk::ArchiveEntry& e : archive.entries) {
            if (++n > 64) break;
            archive.read(e, out, &error);
            archive.readHead(e, out, 16);
            archive.readHead(e, out, 4096);
        }
    }
    std::remove(path.c_str());
    return 0;
}
