#pragma once
// Whole-file reads and writes of plain file-system paths (no virtual file system).
#include "core/bytes.h"

#include <filesystem>

namespace vesk {

// Reads the whole file in 64 KiB chunks. False when it cannot be opened or read (a folder
// opens but does not read).
bool readWholeFile(const std::filesystem::path& path, Bytes& out);

// Replaces the file with `bytes`. False when it cannot be opened, written or closed, so a full
// disk (which may only show when the buffer is flushed at close) is never reported as success;
// errno then holds the reason of the first step that failed.
bool writeWholeFile(const std::filesystem::path& path, ByteView bytes);

} // namespace vesk
