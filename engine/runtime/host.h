#pragma once
// The process-wide record of what the host (the command-line tool, or a windowed front end) tells
// the engine and what the engine tells back: folders, flags and the queue of input events.
#include "platform/input_event.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vesk::engine {

struct HostState {
    // The user folder given to the engine constructor (each constructor overwrites it).
    std::filesystem::path userFolder;
    // The program's own folder, userFolder / "Velmoor" (caches, user mods, imported copies); set
    // only when the scripts ask for the game's own documents folder ("init_userdata"). While empty
    // the program and upscale caches are off.
    std::filesystem::path dataFolder;
    // The game's own documents folder (read only), whose saves and maps the import natives list;
    // set together with dataFolder.
    std::filesystem::path gameUserFolder;
    // Stop the frame loop: set by the "quit" native, a window close, or a failed window open.
    bool quit = false;
    // No window, no GPU device, no sounds. Nothing in this program clears it.
    bool headless = true;
    // The window-open native ignores the scripts' "fullscreen" field.
    bool windowedOnly = false;
    // Both above 0: they replace the scripts' window size, and full screen is off.
    std::int32_t forcedWidth = 0;
    std::int32_t forcedHeight = 0;
    // No GUI controls and no FPS readout in the frame composition.
    bool guiOff = false;
    // When not empty: a second game-data root indexed after the game folder; its "mods" folder
    // holds the built-in mods.
    std::filesystem::path builtinDataFolder;
    // Copied into the file system at engine construction: scans also enter the game folder's
    // sub-folders and "userdata/addons". The command that runs a script source tree sets it.
    bool indexUserAddons = false;
    // Overrides the folder of user mods.
    std::filesystem::path userModsFolder;
    // Load no mods.
    bool noMods = false;
    // Input events waiting for input dispatch.
    std::vector<platform::InputEvent> events;
};

// The one HostState of the process, created on first use.
HostState& host();

} // namespace vesk::engine
