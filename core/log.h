#pragma once
// The one log of the program: standard error, the crash ring and an optional log file.
#include <string>

namespace vesk {

enum class LogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Writes one line "[stamp][level] text\n"; any thread, any time after start-up.
// The text is written literally (never used as a format).
void logWrite(LogLevel level, const std::string& text);
// Lines below the threshold (default Info) are dropped before any lock.
void logSetLevel(LogLevel level);
// Closes the current log file and opens `path` truncated; a failed open is silent.
void logSetFile(const std::string& path);
// "%8.2f " seconds since start when VESK_LOG_TIME is present, else empty.
std::string logStamp();

} // namespace vesk
