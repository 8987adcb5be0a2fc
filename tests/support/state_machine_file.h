#pragma once
// Writes state-machine files: the mirror of the engine's reader, with knobs for the odd layouts
// a reader must survive (records split over chunks, wrong lengths, unknown tags).
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

struct MachineStateSpec {
    std::string name;  // code page 1252 bytes; more than 32 are cut
    std::uint32_t flags = 0;
    float timeout = 0.0f;
};

struct MachineTransitionSpec {
    std::string event;  // code page 1252; empty: the automatic event
    std::uint16_t source = 0xFFFF;  // state record index; beyond the last record: none
    std::uint16_t target = 0xFFFF;
    std::uint32_t sequence = 0;
    std::uint32_t flags = 0;
    std::vector<std::string> conditions{};  // each one sub-record 0x05020101 (a later one wins)
    std::vector<std::string> actions{};     // each one sub-record 0x05020102
};

class MachineFileBuilder {
public:
    // Records are written in call order; returns the record's state index.
    std::uint16_t state(const std::string& name, std::uint32_t flags = 0, float timeout = 0.0f);
    MachineFileBuilder& transition(const MachineTransitionSpec& t);
    // Raw bytes as one record of `tag` (an unknown or short record).
    MachineFileBuilder& rawRecord(std::uint32_t tag, const std::string& payload);
    // Later records go into a new chunk.
    MachineFileBuilder& nextChunk(std::uint32_t tag = 1);

    // The whole file: magic, length of everything after the header, the chunks.
    std::string bytes() const;

private:
    struct Chunk {
        std::uint32_t tag;
        std::string records;
    };
    Chunk& chunk();
    std::vector<Chunk> chunks_;
    std::uint16_t stateCount_ = 0;
};

// One record: u32 tag, u32 length, payload.
std::string machineRecord(std::uint32_t tag, const std::string& payload);

} // namespace vesk::test
