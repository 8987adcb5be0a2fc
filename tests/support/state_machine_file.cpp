/*
 * Assembles a state-machine file in memory as nested records of tag, length and payload, with
 * integers stored low byte first. Builder calls append finished records to the last chunk's
 * string. bytes() then wraps each chunk and finally the whole body, so every length is taken from
 * a payload that is already complete.
 */
#include "tests/support/state_machine_file.h"

#include <cstring>

namespace vesk::test {

namespace {

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putU16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// A name of exactly 32 bytes fills the field and leaves no terminating zero.
void putName(std::string& out, const std::string& name) {
    std::string field = name.substr(0, 32);
    field.resize(32, '\0');
    out += field;
}

} // namespace

std::string machineRecord(std::uint32_t tag, const std::string& payload) {
    std::string out;
    putU32(out, tag);
    putU32(out, static_cast<std::uint32_t>(payload.size()));
    return out + payload;
}

// The default chunk appears on first use, so a builder that starts with nextChunk() has no extra
// one in front.
MachineFileBuilder::Chunk& MachineFileBuilder::chunk() {
    if (chunks_.empty()) chunks_.push_back({1, {}});
    return chunks_.back();
}

std::uint16_t MachineFileBuilder::state(const std::string& name, std::uint32_t flags, float timeout) {
    std::string p;
    putName(p, name);
    putU32(p, flags);
    std::uint32_t bits;
    std::memcpy(&bits, &timeout, sizeof bits);
    putU32(p, bits);
    putU32(p, 0);
    chunk().records += machineRecord(0x05010100, p);
    // The index runs on across chunks; state records added through rawRecord() don't advance it.
    return stateCount_++;
}

MachineFileBuilder& MachineFileBuilder::transition(const MachineTransitionSpec& t) {
    std::string p;
    putName(p, t.event);
    putU32(p, t.flags);
    putU32(p, t.sequence);
    putU16(p, t.source);
    putU16(p, t.target);
    putU32(p, 0);
    // The appended zero counts towards the sub-record's length: "ab" gives 3.
    for (const std::string& c : t.conditions) p += machineRecord(0x05020101, c + '\0');
    for (const std::string& a : t.actions) p += machineRecord(0x05020102, a + '\0');
    chunk().records += machineRecord(0x05020100, p);
    return *this;
}

MachineFileBuilder& MachineFileBuilder::rawRecord(std::uint32_t tag, const std::string& payload) {
    chunk().records += machineRecord(tag, payload);
    return *this;
}

MachineFileBuilder& MachineFileBuilder::nextChunk(std::uint32_t tag) {
    chunks_.push_back({tag, {}});
    return *this;
}

std::string MachineFileBuilder::bytes() const {
    std::string body;
    for (const Chunk& c : chunks_) body += machineRecord(c.tag, c.records);
    std::string out;
    putU32(out, 0x05000000);
    putU32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

} // namespace vesk::test
