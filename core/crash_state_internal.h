#pragma once
// The crash state's record, shared by the log ring and the crash reporter only.
#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

struct CrashState {
    std::mutex mutex;
    std::filesystem::path reportDir;  // empty: the default folder
    bool crashDialog = false;
    std::vector<std::pair<std::string, std::string>> context;
    std::array<std::string, 200> ring;
    unsigned next = 0;
    unsigned count = 0;
};

// Created on first use and never destroyed.
CrashState& crashState();

// Takes the mutex with up to 50 try-locks 1 ms apart; true when it was taken.
bool crashTryLock(CrashState& s);

} // namespace vesk
