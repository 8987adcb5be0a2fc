#pragma once
// The synthetic city game (city_map_builder.h) on disk for the tests: its files written into one
// GS10 archive per top folder (game_folder.h), as the engine's `run` indexes archives only, and
// the maps its start script saved read back.
#include "core/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/city_map_builder.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace vesk::test {

// Writes the files below `folder` as archives, one per top folder: "metro/a/b" becomes entry
// "a/b" of "metro.gs".
inline void writeGameArchives(const GameFiles& files, const std::filesystem::path& folder) {
    std::map<std::string, GsArchive> archives;
    for (const auto& [path, content] : files) {
        const std::size_t slash = path.find('/');
        archives[path.substr(0, slash)].stored(path.substr(slash + 1), content);
    }
    std::filesystem::create_directories(folder);
    for (const auto& [top, archive] : archives) std::ofstream(folder / (top + ".gs"), std::ios::binary) << archive.bytes();
}

// The game's files run by `vesk-tool run` from a game folder of their own, for `frames` frames and
// 5 more (the start script's last save comes after its frames), with the user folder given.
inline ChildResult runCityGame(const GameFiles& files, int frames, const TempDir& user, const ChildOptions& options) {
    GameFolder game;
    writeGameArchives(files, game.root());
    return runTool({"run", game.root().string(), std::to_string(frames + 5), user.path().string()}, options);
}

// A map file the start script saved below the user folder `user` (found by its file name).
inline Bytes savedCityFile(const TempDir& user, const std::string& name) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(user.path()))
        if (e.path().filename() == name) {
            const std::string text = readFile(e.path());
            return Bytes(text.begin(), text.end());
        }
    ADD_FAILURE() << name << " was not saved";
    return {};
}

} // namespace vesk::test
