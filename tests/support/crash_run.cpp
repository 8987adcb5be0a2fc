/*
 * Starts the helper as a child process, then looks in its error output for the line naming the
 * report and loads that file, whole and split into lines. A missing line or file leaves the fields
 * empty instead of failing, so callers must check them.
 */
#include "tests/support/crash_run.h"
#include "tests/support/temp_dir.h"

#include <sstream>

namespace vesk::test {

std::string crashHelperPath() { return VESK_CRASH_HELPER; }

CrashRun runCrashHelper(const std::string& mode, const std::filesystem::path& tempDir,
                        const std::string& reportDir, ChildOptions opts) {
    CrashRun run;
    std::vector<std::string> argv = {crashHelperPath(), mode};
    if (!reportDir.empty()) argv.push_back(reportDir);
    // The options are a copy, so this and the time limit override the caller's values without
    // changing them.
    opts.env["TMPDIR"] = tempDir.string();
    opts.timeoutSeconds = 30;
    run.result = runChild(argv, opts);
    const std::string tag = "*** report: ";
    std::size_t at = run.result.err.find(tag);
    if (at != std::string::npos) {
        std::size_t end = run.result.err.find('\n', at);
        // Without a closing newline the length is still larger than the rest, so substr stops at
        // the end.
        run.reportPath = run.result.err.substr(at + tag.size(), end - at - tag.size());
        std::error_code ec;
        if (std::filesystem::is_regular_file(run.reportPath, ec)) run.report = readFile(run.reportPath);
    }
    std::istringstream in(run.report);
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    return run;
}

} // namespace vesk::test
