// The two halves of the determinism check around `vesk-tool run`:
//   sim_save_digest game <game folder> <user folder> [frames [snow]]
//     writes the synthetic city game with living citizens (its start script saves "ticked.grid"
//     into the user folder after the frames, 2400 unless given, at time speed 4; with "snow",
//     five snowplows and footprints of 60 s, on a city of 14 streets each way; a block of flats
//     the building pass can set on fire; an airport and a helicopter line);
//   sim_save_digest mod <folder>
//     writes a mod with a shader hook below the run's user folder, enabled;
//   sim_save_digest sections <map file>
//     prints one line per simulation section of the file: its tag, size and FNV-1a digest.
// The check runs the game with the Release and the sanitizer builds and compares the lines: any
// difference is a bug (an unordered or address-keyed container deciding an order, an
// uninitialised read).
#include "tests/support/city_game_folder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)])} << (8 * i);
    return v;
}

int writeGame(const std::filesystem::path& folder, const std::string& user, int frames, bool snow) {
    vesk::test::CityMapOptions o;
    o.frames = frames;
    o.snow = snow;
    // Plows go to road exits at least 400 units from their entry: 14 streets make 420 units a side.
    if (snow) o.streets = 14;
    o.living = true;
    o.fires = true;
    o.airport = true;
    vesk::test::writeGameArchives(vesk::test::syntheticCityGame(o, user), folder);
    return 0;
}

int printSections(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 32) {
        std::fprintf(stderr, "%s: not a saved map\n", path);
        return 1;
    }
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{le32(file, 4)} + 8, file.size());
    int found = 0;
    for (std::uint64_t pos = 32; end - pos >= 8;) {
        const std::uint32_t tag = le32(file, static_cast<std::size_t>(pos));
        const std::uint64_t stop = std::min<std::uint64_t>(pos + 8 + le32(file, static_cast<std::size_t>(pos + 4)), end);
        if (tag >= 0x07040000 && tag <= 0x07070000 && (tag & 0xFFFF) == 0) {
            std::uint64_t h = 1469598103934665603ull;
            for (std::uint64_t i = pos; i < stop; ++i) h = (h ^ static_cast<unsigned char>(file[static_cast<std::size_t>(i)])) * 1099511628211ull;
            std::printf("section %08x: %llu bytes, fnv %016llx\n", tag, static_cast<unsigned long long>(stop - pos),
                        static_cast<unsigned long long>(h));
            ++found;
        }
        pos = stop;
    }
    return found > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "game" && argc >= 4)
        return writeGame(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 2400, argc > 5 && std::string(argv[5]) == "snow");
    if (mode == "mod" && argc == 3) {
        for (const auto& [path, content] : vesk::test::snowModFiles()) {
            const std::filesystem::path file = std::filesystem::path(argv[2]) / path;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << content;
        }
        return 0;
    }
    if (mode == "sections" && argc == 3) return printSections(argv[2]);
    std::fprintf(stderr, "usage: sim_save_digest game <game folder> <user folder> [frames [snow]] | mod <folder> | sections <map file>\n");
    return 2;
}
