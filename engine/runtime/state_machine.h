#pragma once
// The logic of a state machine read from a machine file: current state, return chain, per-state
// time-out and the queue of events, driven by time steps. What the script object must do (fire
// "enter", "exit", "onEnd", run a condition or an action fragment) is asked through hooks; the
// object of class "gsStateMachine" owns one of these and is only a shell around it.
#include "engine/runtime/state_machine_file.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

// Automatic states entered in one chain beyond this depth are entered as plain states, so a
// cycle of automatic states in a file ends instead of recursing without bound.
inline constexpr int kMaxAutomaticChain = 64;
// Hooks that reset the machine or enter states from inside "enter"/"exit" handlers nest; beyond
// this depth the innermost reset or entry is refused (logged), so such a loop ends.
inline constexpr int kMaxHookNesting = 128;

// Every hook may be empty. Hooks run synchronously and may re-enter the machine (perform,
// reset); the machine keeps only indexes across them.
struct MachineHooks {
    // A state became current / is being left (still current while this runs): fire "enter" or
    // "exit" with the state's name as the filter value.
    std::function<void(const std::u16string& state)> enter;
    std::function<void(const std::u16string& state)> exit;
    // A final state was entered: fire "onEnd".
    std::function<void()> end;
    // The truth of a transition's condition; called only for transitions with one. Empty
    // hook: false (the condition has no code to run).
    std::function<bool(const MachineTransition&)> condition;
    // Runs a transition's action; called only for transitions with one.
    std::function<void(const MachineTransition&)> action;
};

class StateMachine {
public:
    StateMachine() = default;
    explicit StateMachine(MachineFile file);

    MachineHooks hooks;

    // Queues an event, keeping only the low 8 bits of each code unit; dispatched by the next tick.
    void perform(std::u16string_view event);
    // Leaves the current state (firing "exit"), forgets the return chain and enters the first
    // initial state in name order; without one the machine stays idle.
    void reset();
    // One frame: counts the current state's time-out (queuing "timeout" when reached) and then
    // dispatches every event queued when the dispatch began, oldest first.
    void tick(float dt);

    bool running() const { return current_ != kNoState; }
    int current() const { return current_; }
    int previous() const { return previous_; }
    // The current state's name, or "<none>" while idle.
    std::u16string currentName() const;
    float timeInState() const { return timeInState_; }

    const std::vector<MachineState>& states() const { return states_; }
    // Sorted by sequence; mutable so the object can fill in the compiled fragments.
    std::vector<MachineTransition>& transitions() { return transitions_; }
    const std::vector<MachineTransition>& transitions() const { return transitions_; }
    const std::deque<std::u16string>& queuedEvents() const { return events_; }

private:
    bool dispatch(const std::u16string& event, int source);
    void take(std::size_t transition);
    void enter(int state);
    // Walks the return chain from `from`, clearing each link, until `stopAt` or the chain's end.
    void unwindChain(int from, int stopAt);
    void fireEnter(int state);
    void fireExit(int state);

    std::vector<MachineState> states_;
    std::vector<MachineTransition> transitions_;
    std::deque<std::u16string> events_;
    int current_ = kNoState;
    int previous_ = kNoState;
    int initial_ = kNoState;  // first initial state by name
    float timeInState_ = 0.0f;
    int automaticDepth_ = 0;
    int nesting_ = 0;  // resets and entries in progress
};

// The companion script of a machine file: the path with its extension (from the last "." of
// the last path segment) replaced by ".script", or ".script" appended when it has none.
std::u16string companionScriptPath(std::u16string_view machinePath);

} // namespace vesk::engine
