#pragma once
// Runs an outside interpreter (lua5.4, python3) on a program that prints its own run time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vesk::bench {

// Writes `source` to a temporary file, runs `interpreter` on it and returns the seconds the
// program printed, or -1 when it could not be run.
inline double runPeer(const char* interpreter, const std::string& source) {
    char path[] = "/tmp/vesk_bench_peer_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    FILE* f = fdopen(fd, "w");
    std::fwrite(source.data(), 1, source.size(), f);
    std::fclose(f);
    const std::string cmd = std::string(interpreter) + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    double secs = -1;
    if (p) {
        if (std::fscanf(p, "%lf", &secs) != 1) secs = -1;
        pclose(p);
    }
    std::remove(path);
    return secs;
}

} // namespace vesk::bench
