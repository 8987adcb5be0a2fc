#pragma once
// Runs the crash helper program (tests/crash_helper) and finds the report it wrote.
#include "tests/support/child_process.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

struct CrashRun {
    ChildResult result;
    std::filesystem::path reportPath;  // from the "*** report: " line; empty when none
    std::string report;                // the file's text; empty when it was not written
    std::vector<std::string> lines;    // the report split at "\n"
};

// Runs `vesk_crash_helper <mode> [reportDir]` with TMPDIR set to `tempDir`, so that the default
// report folder lies below it.
CrashRun runCrashHelper(const std::string& mode, const std::filesystem::path& tempDir,
                        const std::string& reportDir = {}, ChildOptions opts = {});

std::string crashHelperPath();

} // namespace vesk::test
