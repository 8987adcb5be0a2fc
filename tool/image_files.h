#pragma once
// Whole-file reads and writes of the image commands (plain file-system paths, no VFS).
#include "core/bytes.h"

#include <filesystem>

namespace vesk::tool {

// Reads the whole file in 64 KiB chunks. False when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, Bytes& out);

// Replaces the file with `bytes`. False when it cannot be opened, written or closed, so a full
// disk is never reported as success.
bool writeWholeFile(const std::filesystem::path& path, ByteView bytes);

} // namespace vesk::tool
