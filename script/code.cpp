#include "script/code.h"

namespace vesk::script {

std::uint32_t Code::intern(const std::u16string& s) {
    auto it = stringIndex.find(s);
    if (it != stringIndex.end()) return it->second;
    auto index = static_cast<std::uint32_t>(strings.size());
    strings.push_back(s);
    stringIndex.emplace(s, index);
    return index;
}

std::int32_t Code::lineAt(std::uint32_t pc) const {
    if (lines.empty() || pc < lines.front().pc) return 0;
    std::int32_t line = 0;
    // Entries ascend by pc; among equal pcs the later one wins.
    for (const LineEntry& e : lines) {
        if (e.pc > pc) break;
        line = e.line;
    }
    return line;
}

} // namespace vesk::script
