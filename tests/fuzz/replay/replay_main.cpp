// Replays saved inputs through one fuzz target without libFuzzer: every regular file of the
// folders (or the files) named on the command line goes to the target's entry point once, in name
// order, after the empty input that libFuzzer always tries first. A folder that does not exist
// counts as empty. A fault in the target aborts the run with the sanitizers' report; the name of
// the input being run is printed first, so the report says which one it was.
//
// The program holds every target of VESK_FUZZ_TARGETS (a file of VESK_FUZZ_TARGET(name) lines),
// each entry point renamed fuzz_entry_<name>; the first argument names the target. The engine's
// process-wide hooks are installed first, as in the tool.
#include "engine/engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <cstring>

namespace {

using FuzzEntry = int (*)(const std::uint8_t* data, std::size_t size);

} // namespace

#define VESK_FUZZ_TARGET(name) extern "C" int fuzz_entry_##name(const std::uint8_t* data, std::size_t size);
#include VESK_FUZZ_TARGETS
#undef VESK_FUZZ_TARGET

namespace {

struct FuzzTarget {
    const char* name;
    FuzzEntry entry;
};

#define VESK_FUZZ_TARGET(name) {#name, fuzz_entry_##name},
constexpr FuzzTarget kTargets[] = {
#include VESK_FUZZ_TARGETS
};
#undef VESK_FUZZ_TARGET

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& where) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_regular_file(where, ec)) return {where};
    if (!fs::is_directory(where, ec)) return files;
    for (const fs::directory_entry& e : fs::directory_iterator(where, ec))
        if (e.is_regular_file(ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The input in a buffer of exactly its size, so that the sanitizers see a read past its end.
void runOne(FuzzEntry entry, const std::vector<char>& bytes) {
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    entry(data.get(), bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    FuzzEntry entry = nullptr;
    if (argc > 1) {
        for (const FuzzTarget& t : kTargets)
            if (std::strcmp(t.name, argv[1]) == 0) entry = t.entry;
    }
    if (!entry) {
        std::fprintf(stderr, "usage: fuzz_replay <target> [input file or folder...]\ntargets:");
        for (const FuzzTarget& t : kTargets) std::fprintf(stderr, " %s", t.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    vesk::engine::installEngineHooks();
    std::fprintf(stderr, "replay: (empty input)\n");
    runOne(entry, {});
    int count = 1;
    for (int i = 2; i < argc; ++i) {
        for (const fs::path& p : inputsOf(argv[i])) {
            std::ifstream in(p, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "replay: cannot read %s\n", p.c_str());
                return 1;
            }
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            std::fprintf(stderr, "replay: %s (%zu bytes)\n", p.c_str(), bytes.size());
            runOne(entry, bytes);
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
