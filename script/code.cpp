/*
 * Fills and queries a Code's tables. Strings get their table index through intern, so strings and
 * stringIndex must grow together; findVariableByName is the slow path behind findVariable and
 * refreshes the kept slot.
 */
#include "script/code.h"

#include <atomic>

namespace vesk::script {

std::uint64_t Code::nextSerial() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t Code::intern(const std::u16string& s) {
    auto it = stringIndex.find(s);
    if (it != stringIndex.end()) return it->second;
    auto index = static_cast<std::uint32_t>(strings.size());
    strings.push_back(s);
    stringIndex.emplace(s, index);
    return index;
}

Value* Code::findVariableByName(std::uint32_t name, Object& o) {
    const std::int64_t at = o.varPosition(strings[name]);
    if (at < 0) return nullptr;
    // The string table may have grown since the last resize. New slots start with stamp 0, meaning
    // nothing is kept.
    if (varSlots.size() < strings.size()) varSlots.resize(strings.size());
    varSlots[name] = VarSlot{o.varStamp, static_cast<std::uint32_t>(at)};
    return &o.vars[static_cast<std::size_t>(at)].value;
}

std::int32_t Code::lineAt(std::uint32_t pc) const {
    if (lines.empty() || pc < lines.front().pc) return 0;
    // Scans to the last entry with e.pc <= pc.
    std::int32_t line = 0;
    // Entries ascend by pc; among equal pcs the later one wins.
    for (const LineEntry& e : lines) {
        if (e.pc > pc) break;
        line = e.line;
    }
    return line;
}

} // namespace vesk::script
