// Builds the sample game folder of the demo from samples/game: each top-level folder becomes a
// GS10 archive of that name (its files as entries, by path below the folder, in byte order of
// the paths), each top-level file is copied as a loose file.
//   vesk_pack_sample <source folder> <game folder>
#include "core/archive.h"
#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

vesk::Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return vesk::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeAll(const fs::path& p, const vesk::Bytes& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: vesk_pack_sample <source folder> <game folder>\n", stderr);
        return 2;
    }
    const fs::path source = argv[1], game = argv[2];
    fs::create_directories(game);
    std::vector<fs::path> top(fs::directory_iterator(source), fs::directory_iterator{});
    std::sort(top.begin(), top.end());
    for (const fs::path& item : top) {
        const std::string name = vesk::pathToUtf8(item.filename());
        if (name.front() == '.') continue;  // .keep and the like
        if (!fs::is_directory(item)) {
            if (!writeAll(game / item.filename(), readAll(item))) return 1;
            continue;
        }
        std::vector<std::pair<std::string, vesk::Bytes>> files;
        for (const auto& e : fs::recursive_directory_iterator(item))
            if (e.is_regular_file())
                files.emplace_back(vesk::pathToUtf8(e.path().lexically_relative(item).generic_string()), readAll(e.path()));
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const vesk::Bytes package = vesk::buildPackage(files);
        if (package.empty() || !writeAll(game / (name + ".gs"), package)) {
            std::fprintf(stderr, "vesk_pack_sample: cannot write %s.gs\n", name.c_str());
            return 1;
        }
        std::printf("packed %s.gs: %zu files\n", name.c_str(), files.size());
    }
    return 0;
}
