/*
 * Lays out fake game folders and Steam metadata on disk, with archives that hold just the four
 * bytes GS10. The library list is placed through steamRoot() below the given home, while the
 * manifest goes into whatever library folder is passed, so a caller must use the same library path
 * in both for them to refer to each other.
 */
#include "tests/support/game_tree.h"

#include "core/game_folder.h"
#include "tests/support/temp_dir.h"

#include <fstream>

namespace vesk::test {

void writeGameArchives(const std::filesystem::path& folder, std::size_t required,
                       const std::vector<std::string>& optionalFiles) {
    std::filesystem::create_directories(folder);
    const auto& names = vesk::gameRequiredArchives();
    // The archives are taken from the front of the list, so a smaller count leaves out the last
    // ones; a count above the list's size writes the full list.
    for (std::size_t i = 0; i < required && i < names.size(); ++i) writeFile(folder / names[i], "GS10");
    for (const auto& f : optionalFiles) writeFile(folder / f, "GS10");
}

std::filesystem::path steamRoot(const std::filesystem::path& home) {
    return home / "Library" / "Application Support" / "Steam";
}

void writeLibraryList(const std::filesystem::path& home, const std::vector<std::string>& rawPaths) {
    std::string vdf = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < rawPaths.size(); ++i) {
        // The key is the position, so the first path gets "0". Quotes and backslashes in a path
        // are not escaped here.
        vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + rawPaths[i] +
               "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t}\n\t}\n";
    }
    vdf += "}\n";
    writeFile(steamRoot(home) / "steamapps" / "libraryfolders.vdf", vdf);
}

void writeAppManifest(const std::filesystem::path& library, const std::string& installDir) {
    // The file name and the "appid" field take the id from the same function, so they agree.
    writeFile(library / "steamapps" / (std::string("appmanifest_") + vesk::gameStoreAppId() + ".acf"),
              "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::string(vesk::gameStoreAppId()) + "\"\n\t\"name\"\t\t\"Tramora\"\n"
              "\t\"installdir\"\t\t\"" + installDir + "\"\n}\n");
}

} // namespace vesk::test
