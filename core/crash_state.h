#pragma once
// The crash reporter's process-wide record: context entries and the ring of the last log lines.
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// Sets or replaces a context entry; entries keep the order their keys were first set.
void crashContext(const std::string& key, const std::string& value);
// Stores one log line in the ring of the last 200 lines (called by logWrite).
void crashLogLine(const std::string& line);
// Copies of the state; safe from a signal handler: after 50 failed 1 ms try-locks they read unlocked.
std::vector<std::pair<std::string, std::string>> crashContextSnapshot();
std::vector<std::string> crashLogSnapshot();

} // namespace vesk
