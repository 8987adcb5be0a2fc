// State-machine file reader and machine on arbitrary bytes: the reader returns a record or "not a
// state machine", never reads out of bounds; the machine then runs every event of its file
// without fault or unbounded recursion (cycles of automatic states included).
#include "engine/runtime/state_machine.h"
#include "engine/runtime/state_machine_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk::engine;
    MachineFile file;
    std::string error;
    if (!readStateMachineFile({data, size}, file, &error)) {
        if (error != "not a state machine" || !file.states.empty()) std::abort();
        return 0;
    }
    const int states = static_cast<int>(file.states.size());
    for (std::size_t i = 0; i < file.transitions.size(); ++i) {
        const MachineTransition& t = file.transitions[i];
        if (t.source < kNoState || t.source >= states || t.target < kNoState || t.target >= states) std::abort();
        if (i && file.transitions[i - 1].sequence > t.sequence) std::abort();
    }
    std::vector<std::u16string> events;
    for (const MachineTransition& t : file.transitions) events.push_back(t.event);

    StateMachine m(std::move(file));
    // Conditions alternate true and false; hooks re-enter the machine now and then.
    unsigned calls = 0;
    m.hooks.condition = [&](const MachineTransition&) { return (++calls & 1) != 0; };
    m.hooks.enter = [&](const std::u16string&) {
        if (++calls % 7 == 0) m.perform(u"timeout");
    };
    m.hooks.exit = [&](const std::u16string&) {
        if (++calls % 97 == 0) m.reset();
    };
    m.reset();
    for (int round = 0; round < 3; ++round) {
        for (const std::u16string& e : events) m.perform(e);
        m.tick(0.5f);
        if (m.running() && (m.current() < 0 || m.current() >= states)) std::abort();
    }
    (void)m.currentName();
    return 0;
}
