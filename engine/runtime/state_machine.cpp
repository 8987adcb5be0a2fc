#include "engine/runtime/state_machine.h"

#include "core/log.h"
#include "core/text.h"
#include "engine/runtime/path_names.h"


namespace vesk::engine {

namespace {

// Counts one level of reset/entry nesting for the scope; `refused` when the level is too deep.
class Nesting {
public:
    explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool refused(const char* what) const {
        if (depth_ <= kMaxHookNesting) return false;
        logWrite(LogLevel::Warn, std::string("statemachine: ") + what + " nested deeper than " +
                                     std::to_string(kMaxHookNesting) + " inside enter/exit handlers; refused");
        return true;
    }

private:
    int& depth_;
};

} // namespace

StateMachine::StateMachine(MachineFile file)
    : states_(std::move(file.states)), transitions_(std::move(file.transitions)) {
    // Reset enters the first initial state of a name-sorted copy (stable: equal names cannot
    // occur, merged states appear once).
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (!(states_[i].flags & kStateInitial)) continue;
        if (initial_ == kNoState || states_[i].name < states_[static_cast<std::size_t>(initial_)].name)
            initial_ = static_cast<int>(i);
    }
    // Indexes out of range cannot come from the reader, but a hand-made file record might hold them.
    const int n = static_cast<int>(states_.size());
    for (MachineState& s : states_)
        if (s.returnLink < kNoState || s.returnLink >= n) s.returnLink = kNoState;
    for (MachineTransition& t : transitions_) {
        if (t.source < kNoState || t.source >= n) t.source = kNoState;
        if (t.target < kNoState || t.target >= n) t.target = kNoState;
    }
}

void StateMachine::perform(std::u16string_view event) {
    std::u16string narrowed(event);
    for (char16_t& c : narrowed) c = static_cast<char16_t>(c & 0xFF);
    events_.push_back(std::move(narrowed));
}

void StateMachine::reset() {
    Nesting nest(nesting_);
    if (nest.refused("reset")) return;
    if (current_ != kNoState) {
        const int left = current_;
        fireExit(left);
        previous_ = left;
        current_ = kNoState;
    }
    previous_ = kNoState;
    // A state entered by reset must not keep a link from an earlier run, or a return taken from
    // it would jump into that run.
    for (MachineState& s : states_) s.returnLink = kNoState;
    if (initial_ != kNoState) enter(initial_);
}

void StateMachine::tick(float dt) {
    if (current_ != kNoState) {
        const MachineState& s = states_[static_cast<std::size_t>(current_)];
        if ((s.flags & kStateTimed) && timeInState_ < s.timeout) {
            timeInState_ += dt;
            if (timeInState_ >= s.timeout) events_.emplace_back(u"timeout");
        }
    }
    // Events queued by hooks during this dispatch wait for the next tick.
    for (std::size_t n = events_.size(); n > 0 && !events_.empty(); --n) {
        std::u16string event = std::move(events_.front());
        events_.pop_front();
        dispatch(event, current_);
    }
}

std::u16string StateMachine::currentName() const {
    if (current_ == kNoState) return u"<none>";
    return states_[static_cast<std::size_t>(current_)].name;
}

bool StateMachine::dispatch(const std::u16string& event, int source) {
    for (std::size_t i = 0; i < transitions_.size(); ++i) {
        const MachineTransition& t = transitions_[i];
        if (t.source != source || t.event != event) continue;
        if (t.hasCondition) {
            if (!hooks.condition || !hooks.condition(t)) continue;
        }
        take(i);
        return true;
    }
    return false;
}

void StateMachine::take(std::size_t index) {
    // Hooks may re-enter the machine, but the transition list never changes after loading, so
    // this reference stays valid across them.
    const MachineTransition& t = transitions_[index];
    if (current_ != kNoState) {
        const int left = current_;
        fireExit(left);
        previous_ = left;
        current_ = kNoState;
    }
    if (t.hasAction && hooks.action) hooks.action(t);

    int target = t.target;
    if (t.flags & kTransitionReturn) {
        if (previous_ == kNoState) return;  // nothing to return to: the machine is idle
        target = states_[static_cast<std::size_t>(previous_)].returnLink;
    }
    enter(target);
}

void StateMachine::enter(int x) {
    Nesting nest(nesting_);
    if (nest.refused("state entry")) {
        current_ = kNoState;
        return;
    }
    if (x == kNoState) {
        unwindChain(previous_, kNoState);
        current_ = kNoState;
        return;
    }
    MachineState& s = states_[static_cast<std::size_t>(x)];
    if (s.flags & kStateAutomatic) {
        if (automaticDepth_ >= kMaxAutomaticChain) {
            logWrite(LogLevel::Warn, "statemachine: automatic states chained deeper than " +
                                         std::to_string(kMaxAutomaticChain) + " at \"" + utf16ToUtf8(s.name) +
                                         "\"; entered as a plain state");
        } else {
            Nesting chain(automaticDepth_);
            if (dispatch(u"", x)) return;
        }
    }
    if (s.flags & kStateFinal) {
        unwindChain(previous_, kNoState);
        current_ = kNoState;
        if (hooks.end) hooks.end();
        return;
    }
    if (s.returnLink == kNoState) s.returnLink = previous_;
    else unwindChain(previous_, x);  // x is on the chain: drop what was entered after it
    current_ = x;
    fireEnter(x);
    timeInState_ = 0.0f;
}

void StateMachine::unwindChain(int from, int stopAt) {
    // Each step clears a link, so even a chain that loops back ends; the bound is a second guard.
    int s = from;
    for (std::size_t steps = 0; s != kNoState && s != stopAt && steps <= states_.size(); ++steps) {
        MachineState& st = states_[static_cast<std::size_t>(s)];
        const int next = st.returnLink;
        st.returnLink = kNoState;
        s = next;
    }
}

void StateMachine::fireEnter(int state) {
    if (!hooks.enter) return;
    const std::u16string name = states_[static_cast<std::size_t>(state)].name;
    hooks.enter(name);
}

void StateMachine::fireExit(int state) {
    if (!hooks.exit) return;
    const std::u16string name = states_[static_cast<std::size_t>(state)].name;
    hooks.exit(name);
}

std::u16string companionScriptPath(std::u16string_view machinePath) {
    return changeFileExt(machinePath, u".script");
}

} // namespace vesk::engine
