#pragma once
// The virtual file system of the game's data.

namespace vesk {

class Vfs {
public:
    // Waits for the background file writes and package jobs of every Vfs of the process.
    static void waitForWrites();
};

} // namespace vesk
