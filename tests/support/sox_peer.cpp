// sox, the outside peer of the sound tests, run as a child process (declared in wav_builder.h).
#include "tests/support/child_process.h"
#include "tests/support/wav_builder.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace vesk::test {

namespace {

// The program's path through PATH (the child runner takes a path, not a name).
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::filesystem::path p = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (access(p.c_str(), X_OK) == 0) return p.string();
    }
    return name;
}

} // namespace

bool soxConvert(const std::filesystem::path& in, const std::filesystem::path& out,
                const std::vector<std::string>& outOptions) {
    std::vector<std::string> argv{findProgram("sox"), in.string()};
    argv.insert(argv.end(), outOptions.begin(), outOptions.end());
    argv.push_back(out.string());
    return runChild(argv).exitCode == 0;
}

} // namespace vesk::test
