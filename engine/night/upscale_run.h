#pragma once
// One generation run of the texture-upscale cache as its workers and the external pass share it.
// Internal to engine/night.
#include "engine/night/texture_upscale.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::engine::texup {

// Locks of a run: `readLock` (every read through the file system), `jobLock` (the external
// list), `logLock` (every call of the log) and the progress record's own lock (its counts and
// made list). No code holds two of them at once.
struct UpscaleRun {
    const Vfs& vfs;
    std::filesystem::path root;
    const GenerateOptions& options;
    Progress& progress;
    const std::function<void(const std::string&)>& log;

    std::vector<std::string> work;      // virtual paths in the order they are taken
    std::atomic<std::size_t> next{0};   // the next index of `work` a worker takes
    RoleTable roles;                    // read-only once the workers start
    std::vector<ExternalJob> jobs;      // appended under `jobLock`; read-only after the workers

    std::mutex readLock;
    std::mutex jobLock;
    std::mutex logLock;

    UpscaleRun(const Vfs& v, std::filesystem::path r, const GenerateOptions& o, Progress& p,
               const std::function<void(const std::string&)>& l)
        : vfs(v), root(std::move(r)), options(o), progress(p), log(l) {}

    // The file's bytes through the file system under the read lock.
    bool readSource(const std::string& path, Bytes& out);
    // One message to the caller's log under the log lock.
    void say(const std::string& text);
    // One outcome of a texture: its counter and `processed` together under the progress lock.
    void count(std::atomic<std::int32_t>& outcome);
    // A texture made: the byte sums, `made`, `processed` and the made list together.
    void countMade(const std::string& path, std::uint64_t before, std::uint64_t after);
};

// Sum of the level byte sizes of an image.
std::uint64_t imageBytes(const render::Image& image);

// The external upscaler over the jobs of `run.jobs` (by index): batches of 256, each rejected
// result tried once more, then the built-in result; the exchange folder is gone afterwards.
void runExternalPass(UpscaleRun& run);
// Exports the jobs' top levels into "_external/in" (named by job index) and runs the external
// command once over them.
void runExternal(UpscaleRun& run, const std::vector<std::size_t>& jobIndexes);
// The cache file of job `n` from its external result, or the built-in one. False only when not
// `final` and the result is missing or too different (the job is to be tried again).
bool finishExternal(UpscaleRun& run, std::size_t n, bool final);

// `text` as one word for the POSIX shell: single quotes, a quote inside as '\''.
std::string shellQuoted(const std::string& text);
// The user's template with every "{in}" and "{out}" replaced by the quoted folder.
std::string externalCommandLine(const std::string& pattern, const std::string& inFolder, const std::string& outFolder);

} // namespace vesk::engine::texup
