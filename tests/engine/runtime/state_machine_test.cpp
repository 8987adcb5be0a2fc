/*
 * Checks the reader of binary state machine files and the machine that runs what was read. The
 * reader tests build bytes with MachineFileBuilder or by hand, parse them and compare states and
 * transitions. The behaviour tests that run a machine wrap the parsed file in a Journal, whose
 * hooks turn callbacks into lines of text to compare. There reset() enters an initial state at
 * once, while perform() only queues an event and tick() dispatches it, so a test has to tick
 * before it looks for the effect. The numbers a test gives as source and target are record
 * numbers, which the reader maps to merged states.
 */
#include "core/text.h"
#include "engine/runtime/state_machine.h"
#include "engine/runtime/state_machine_file.h"
#include "tests/support/state_machine_file.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace vesk::engine;
using vesk::asBytes;
using vesk::utf16ToUtf8;
using vesk::test::MachineFileBuilder;
using vesk::test::MachineTransitionSpec;

namespace {

// As a source or target this names no state; the first reader test expects kNoState for such a
// source.
constexpr std::uint16_t kNone = 0xFFFF;
// A 32-bit float on purpose: the time-out test sums the same steps and needs the same rounding as
// the machine.
constexpr float kMachineFrame = 1.0f / 60.0f;

// The default sequence 0 puts a transition ahead of those with a higher number; among equal
// numbers the order of the calls in the file decides.
MachineTransitionSpec on(const std::string& event, std::uint16_t from, std::uint16_t to, std::uint32_t sequence = 0) {
    MachineTransitionSpec t;
    t.event = event;
    t.source = from;
    t.target = to;
    t.sequence = sequence;
    return t;
}

// This helper and the next two take the transition by value and return it, so they nest around
// on(). Texts are appended, and with several conditions the reader keeps the last.
MachineTransitionSpec withCondition(MachineTransitionSpec t, const std::string& condition) {
    t.conditions.push_back(condition);
    return t;
}

MachineTransitionSpec withAction(MachineTransitionSpec t, const std::string& action) {
    t.actions.push_back(action);
    return t;
}

// The bit is added with |=, so flags already set stay. The tests pair it with kNone as target,
// because the state to return to is found at run time.
MachineTransitionSpec returning(MachineTransitionSpec t) {
    t.flags |= kTransitionReturn;
    return t;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function returning one. After a failure the test goes on with whatever the reader left in f.
MachineFile read(const std::string& bytes) {
    MachineFile f;
    std::string error;
    EXPECT_TRUE(readStateMachineFile(asBytes(bytes), f, &error)) << error;
    return f;
}

// A machine whose hooks write what the object would do into a journal: "enter a", "exit a",
// "end", "action <text>". Conditions are answered from `truth` by their text (absent: false).
struct Journal {
    StateMachine m;
    std::vector<std::string> lines;
    std::map<std::string, bool> truth;

    // The hooks capture this, so a Journal has to stay where it was built: the hooks of a copy
    // would still write into the first one's lines. A test may replace single hooks after
    // construction.
    explicit Journal(const std::string& bytes) : m(read(bytes)) {
        m.hooks.enter = [this](const std::u16string& s) { lines.push_back("enter " + utf16ToUtf8(s)); };
        m.hooks.exit = [this](const std::u16string& s) { lines.push_back("exit " + utf16ToUtf8(s)); };
        m.hooks.end = [this] { lines.push_back("end"); };
        m.hooks.condition = [this](const MachineTransition& t) {
            // find() leaves the map as the test set it, where operator[] would insert a false
            // entry for each unknown text.
            auto it = truth.find(utf16ToUtf8(t.conditionText));
            return it != truth.end() && it->second;
        };
        m.hooks.action = [this](const MachineTransition& t) { lines.push_back("action " + utf16ToUtf8(t.actionText)); };
    }
    // Joins the lines and clears them, so the next call returns only what happened since. Tests
    // call it right after reset() to drop the initial "enter" line.
    std::string take() {
        std::string out;
        for (const std::string& l : lines) out += (out.empty() ? "" : ", ") + l;
        lines.clear();
        return out;
    }
    std::string current() const { return utf16ToUtf8(m.currentName()); }
};

} // namespace

// --- the file ------------------------------------------------------------------------------

TEST(StateMachineFile, ReadsStatesAndTransitions) {
    MachineFileBuilder b;
    const auto idle = b.state("idle", kStateInitial);
    const auto wait = b.state("wait", kStateTimed, 1.5f);
    b.state("done", kStateFinal | kStateTimed, 0.0f);
    b.transition(withAction(withCondition(on("go", idle, wait, 3), "$ready"), "$n = 1;"));
    // Written second but left at sequence 0, so it comes out ahead of "go" with its sequence 3.
    b.transition(on("", kNone, idle));
    MachineFile f = read(b.bytes());

    ASSERT_EQ(f.states.size(), 3u);
    EXPECT_EQ(f.states[0].name, u"idle");
    EXPECT_EQ(f.states[0].flags, kStateInitial);
    EXPECT_EQ(f.states[1].timeout, 1.5f);
    EXPECT_EQ(f.states[2].flags, kStateFinal | kStateTimed);
    ASSERT_EQ(f.transitions.size(), 2u);
    // Sorted by sequence: the automatic one (0) first.
    EXPECT_EQ(f.transitions[0].event, u"");
    EXPECT_EQ(f.transitions[0].source, kNoState);
    EXPECT_EQ(f.transitions[0].target, 0);
    EXPECT_FALSE(f.transitions[0].hasCondition);
    const MachineTransition& go = f.transitions[1];
    EXPECT_EQ(go.event, u"go");
    EXPECT_EQ(go.sequence, 3u);
    EXPECT_EQ(go.source, 0);
    EXPECT_EQ(go.target, 1);
    EXPECT_TRUE(go.hasCondition);
    EXPECT_EQ(go.conditionText, u"$ready");
    EXPECT_TRUE(go.hasAction);
    EXPECT_EQ(go.actionText, u"$n = 1;");
}

TEST(StateMachineFile, StateRecordsOfTheSameNameMerge) {
    MachineFileBuilder b;
    b.state("a", kStateTimed, 2.5f);     // record 0
    b.state("b");                        // record 1
    b.state("a", kStateInitial, 9.0f);   // record 2: no timed bit, time-out not taken
    b.state("b", kStateTimed, 4.0f);     // record 3: timed, replaces
    b.transition(on("x", 2, 3));         // records 2 and 3 name the merged states
    b.transition(on("y", 0, 4));         // record 4 does not exist
    MachineFile f = read(b.bytes());
    // A merged state keeps the place of its first record, so a is 0 and b is 1. Flags are united:
    // timed from record 0 and initial from record 2. Transition x, from record 2 to record 3,
    // therefore becomes 0 to 1.
    ASSERT_EQ(f.states.size(), 2u);
    EXPECT_EQ(f.states[0].flags, kStateTimed | kStateInitial);
    EXPECT_EQ(f.states[0].timeout, 2.5f);
    EXPECT_EQ(f.states[1].flags, kStateTimed);
    EXPECT_EQ(f.states[1].timeout, 4.0f);
    ASSERT_EQ(f.transitions.size(), 2u);
    EXPECT_EQ(f.transitions[0].source, 0);
    EXPECT_EQ(f.transitions[0].target, 1);
    // A target past the last record becomes kNoState, but the transition itself is kept and still
    // counts.
    EXPECT_EQ(f.transitions[1].target, kNoState);
}

// Equal sequences have to keep file order, since TransitionChoice depends on it when two
// transitions share sequence 2.
TEST(StateMachineFile, TransitionsSortStablyBySequence) {
    MachineFileBuilder b;
    const auto s = b.state("s");
    b.transition(on("five", s, s, 5));
    b.transition(on("two", s, s, 2));
    b.transition(on("two-again", s, s, 2));
    // Compared as a signed number this would be the lowest value and "big" would sort to the
    // front.
    b.transition(on("big", s, s, 0x80000000u));  // unsigned: after 5
    MachineFile f = read(b.bytes());
    ASSERT_EQ(f.transitions.size(), 4u);
    EXPECT_EQ(f.transitions[0].event, u"two");
    EXPECT_EQ(f.transitions[1].event, u"two-again");
    EXPECT_EQ(f.transitions[2].event, u"five");
    EXPECT_EQ(f.transitions[3].event, u"big");
}

TEST(StateMachineFile, NamesAndTextsAreCodePage1252) {
    MachineFileBuilder b;
    // In code page 1252 the byte E9 is U+00E9, as in Latin-1, but 80 is the euro sign U+20AC.
    // Plain widening of bytes would pass the first and fail on the second.
    b.state(std::string("caf\xE9\x80", 5));
    b.state(std::string(40, 'n'));  // cut at 32 bytes
    MachineTransitionSpec t = on(std::string("\x80", 1), 0, 1);
    t.conditions = {"first", "second"};  // a later sub-record replaces an earlier one
    b.transition(t);
    MachineFile f = read(b.bytes());
    ASSERT_EQ(f.states.size(), 2u);
    EXPECT_EQ(f.states[0].name, u"caf\u00E9\u20AC");
    EXPECT_EQ(f.states[1].name, std::u16string(32, u'n'));
    ASSERT_EQ(f.transitions.size(), 1u);
    EXPECT_EQ(f.transitions[0].event, u"\u20AC");
    EXPECT_EQ(f.transitions[0].conditionText, u"second");
}

// Each layout is accepted as a state machine; what is damaged or does not fit costs records, not
// the whole read.
TEST(StateMachineFile, OddLayouts) {
    using vesk::test::machineRecord;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t states;
        std::size_t transitions;
    };
    auto header = [](std::uint32_t length) {
        // The explicit length 4 is needed because the bytes start with zeros, at which a plain
        // literal would end.
        std::string h("\x00\x00\x00\x05", 4);
        // Writes the length with the low byte first: 300, or 0x12C, becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i) h += static_cast<char>((length >> (8 * i)) & 0xFF);
        return h;
    };
    auto file = [&](const std::string& body) { return header(static_cast<std::uint32_t>(body.size())) + body; };
    // Dropping 16 bytes removes the file header and the chunk header, 8 bytes each.
    const std::string state = [] {
        MachineFileBuilder one;
        one.state("s");
        return one.bytes().substr(16);  // the state record alone
    }();
    // One byte less than the 44 that a state record's fixed part takes; the transition below is
    // likewise one short of 48.
    const std::string shortState = machineRecord(kMachineStateTag, std::string(43, 'x'));
    const std::string shortTransition = machineRecord(kMachineTransitionTag, std::string(47, '\0'));
    const std::string unknown = machineRecord(0x12345678, "whatever");
    // Keeps the tag in bytes 0 to 3 and replaces the length in bytes 4 to 7 with 0x7FFFFFFF, far
    // more than the chunk holds.
    const std::string overlong = state.substr(0, 4) + std::string("\xFF\xFF\xFF\x7F", 4) + state.substr(8);

    // The chunk passing the extent claims 0x3E8, or 1000 bytes, more than follow it. The huge one
    // claims 0xFFFFFFF8: adding its 8 header bytes in 32 bits would give 0, so an end computed
    // that way would seem to fit. A declared length of 4 has no room for an 8-byte chunk header,
    // so nothing is read.
    const Case cases[] = {
        {"empty chunk", file(machineRecord(1, "")), 0, 0},
        {"records of other tags and short records are skipped",
         file(machineRecord(1, unknown + shortState + shortTransition + state)), 1, 0},
        {"a record passing its chunk ends that chunk only",
         file(machineRecord(1, overlong + state) + machineRecord(2, state)), 1, 0},
        {"a chunk passing the extent ends the parse",
         file(machineRecord(1, state) + std::string("\1\0\0\0\xE8\x03\0\0", 8) + state + machineRecord(1, state)),
         1, 0},
        {"records after the declared length are not read",
         header(static_cast<std::uint32_t>(machineRecord(1, state).size())) + machineRecord(1, state) +
             machineRecord(1, state),
         1, 0},
        {"a length beyond the bytes is cut to them", header(0xFFFFFFFFu) + machineRecord(1, state + unknown), 1, 0},
        {"a huge chunk length does not wrap", header(0xFFFFFFFFu) + std::string("\1\0\0\0\xF8\xFF\xFF\xFF", 8) + state,
         0, 0},
        {"a declared length below one chunk header", header(4) + machineRecord(1, state), 0, 0},
    };
    for (const Case& c : cases) {
        MachineFile f;
        std::string error;
        ASSERT_TRUE(readStateMachineFile(asBytes(c.bytes), f, &error)) << c.name << ": " << error;
        EXPECT_EQ(f.states.size(), c.states) << c.name;
        EXPECT_EQ(f.transitions.size(), c.transitions) << c.name;
    }
}

TEST(StateMachineFile, NotAStateMachine) {
    // Only the 8-byte header decides whether a file is refused: it has to be complete and start
    // with the right four bytes. The lengths given here keep the zero bytes in the strings.
    const std::string cases[] = {
        "",
        std::string("\x00\x00\x00\x05", 4),            // magic without the length
        std::string("\x00\x00\x00\x06\0\0\0\0", 8),    // wrong magic
        "GS10 this is an archive",
    };
    for (const std::string& bytes : cases) {
        MachineFile f;
        f.states.resize(3);  // replaced by an empty record
        std::string error;
        EXPECT_FALSE(readStateMachineFile(asBytes(bytes), f, &error));
        // Too short and wrong magic give the same message.
        EXPECT_EQ(error, "not a state machine");
        EXPECT_TRUE(f.states.empty());
    }
}

TEST(StateMachineFile, TruncationsNeverCrashAndKeepWholeChunks) {
    // One record per chunk, so a cut keeps exactly the chunks before it.
    MachineFileBuilder b;
    b.state("a", kStateInitial);
    b.nextChunk().state("b", kStateAutomatic);
    b.nextChunk().transition(withCondition(on("go", 0, 1), "$x"));
    b.nextChunk().transition(on("", 1, 0));
    const std::string full = b.bytes();
    // Chunk header 8, record header 8 and fixed state part 44 make 60 bytes. The "go" chunk has a
    // fixed part of 48 and a condition sub-record of 8 + 3 bytes, 75 in all.
    const std::size_t stateChunk = 8 + 8 + 44;
    const std::size_t goChunk = 8 + 8 + 48 + 8 + 3;

    struct Cut {
        std::size_t at;
        std::size_t states;
        std::size_t transitions;
    };
    // Neighbouring cuts pin each boundary: at 67 bytes the first state is missing, at 8 + 60 = 68
    // it is there. Both states are whole at 128 bytes and "go" at 203. A bare header of 8 bytes is
    // still a valid file without records.
    const Cut cuts[] = {
        {8, 0, 0},
        {15, 0, 0},
        {16, 0, 0},
        {8 + stateChunk - 1, 0, 0},
        {8 + stateChunk, 1, 0},
        {8 + 2 * stateChunk, 2, 0},
        {8 + 2 * stateChunk + goChunk - 1, 2, 0},
        {8 + 2 * stateChunk + goChunk, 2, 1},
        {full.size() - 1, 2, 1},
        {full.size(), 2, 2},
    };
    for (const Cut& c : cuts) {
        MachineFile f;
        ASSERT_TRUE(readStateMachineFile(asBytes(std::string_view(full).substr(0, c.at)), f)) << c.at;
        EXPECT_EQ(f.states.size(), c.states) << "cut at " << c.at;
        EXPECT_EQ(f.transitions.size(), c.transitions) << "cut at " << c.at;
    }

    // Every other cut, and random damage, must read and run without fault.
    std::mt19937 rng(15);
    for (std::size_t at = 0; at <= full.size(); ++at) {
        // Pass 0 runs the plain cut and passes 1 to 3 overwrite one byte each. The bytes are
        // copied afresh each time, so damage does not add up.
        for (int damage = 0; damage < 4; ++damage) {
            std::string bytes = full.substr(0, at);
            if (damage && !bytes.empty()) bytes[rng() % bytes.size()] = static_cast<char>(rng());
            MachineFile f;
            // A cut or damaged header is refused, which is a valid outcome here; there is then no
            // machine to run.
            if (!readStateMachineFile(asBytes(bytes), f)) continue;
            StateMachine m(std::move(f));
            // Answering true lets conditioned transitions be taken too, so damaged sources and
            // targets are really used.
            m.hooks.condition = [](const MachineTransition&) { return true; };
            m.reset();
            m.perform(u"go");
            m.tick(kMachineFrame);
            m.perform(u"");
            m.tick(kMachineFrame);
        }
    }
}

// --- behaviour -----------------------------------------------------------------------------

TEST(StateMachine, ResetEntersTheFirstInitialStateByName) {
    MachineFileBuilder b;
    b.state("b", kStateInitial);
    b.state("c");
    b.state("a", kStateInitial);
    Journal j(b.bytes());
    EXPECT_EQ(j.current(), "<none>");
    j.m.reset();
    // Both b and a are initial and b comes first in the file, but a sorts first by name.
    EXPECT_EQ(j.take(), "enter a");
    j.m.reset();
    // A reset while running leaves the current state through its exit hook before it starts again.
    EXPECT_EQ(j.take(), "exit a, enter a");
}

TEST(StateMachine, WithoutAnInitialStateResetLeavesItIdle) {
    MachineFileBuilder b;
    b.state("a");
    Journal j(b.bytes());
    j.m.reset();
    // No hook runs at all: there is no state to enter and none to leave.
    EXPECT_EQ(j.take(), "");
    EXPECT_FALSE(j.m.running());
}

TEST(StateMachine, EventsDispatchOnTheNextTickInOrder) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), s2 = b.state("b"), s3 = b.state("c"), s4 = b.state("d");
    b.transition(on("go", a, s2)).transition(on("go", s2, s3)).transition(on("go", s3, s4));
    Journal j(b.bytes());
    j.m.reset();
    j.take();
    // The three events match different transitions, because each is looked up from the state the
    // one before it led to: a, then b, then c. A single tick empties the queue.
    for (int i = 0; i < 3; ++i) j.m.perform(u"go");
    EXPECT_EQ(j.take(), "");
    EXPECT_EQ(j.m.queuedEvents().size(), 3u);
    j.m.tick(kMachineFrame);
    EXPECT_EQ(j.take(), "exit a, enter b, exit b, enter c, exit c, enter d");
    EXPECT_TRUE(j.m.queuedEvents().empty());
}

TEST(StateMachine, TransitionChoice) {
    struct Case {
        const char* name;
        std::map<std::string, bool> truth;
        const char* want;
    };
    // From "a" on "go": sequence 5 to "five", sequence 2 with condition "p" to "two", sequence 2
    // (later in the file) with condition "q" to "two-q".
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), five = b.state("five"), two = b.state("two"), twoQ = b.state("two-q");
    b.transition(on("go", a, five, 5));
    b.transition(withCondition(on("go", a, two, 2), "p"));
    b.transition(withCondition(on("go", a, twoQ, 2), "q"));
    b.transition(on("Go", a, two, 1));  // case-sensitive: never matches "go"
    // The candidates for "go" are tried as two, two-q, five. With p and q true, file order settles
    // the tie at sequence 2 for two. With p false the search goes on to two-q, and with an empty
    // map both conditions are false and only five is left.
    const Case cases[] = {
        {"lowest sequence first", {{"p", true}, {"q", true}}, "two"},
        {"false condition skipped", {{"p", false}, {"q", true}}, "two-q"},
        {"no condition true: the unconditioned one", {}, "five"},
    };
    for (const Case& c : cases) {
        Journal j(b.bytes());
        j.truth = c.truth;
        j.m.reset();
        j.m.perform(u"go");
        j.m.tick(kMachineFrame);
        EXPECT_EQ(j.current(), c.want) << c.name;
    }
}

TEST(StateMachine, ConditionsWithoutCodeCountAsFalse) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), x = b.state("x");
    b.transition(withCondition(on("go", a, x), "true"));
    Journal j(b.bytes());
    // Without the hook the condition text is not evaluated by the machine itself, so even the text
    // "true" does not let the transition through.
    j.m.hooks.condition = nullptr;
    j.m.reset();
    j.m.perform(u"go");
    j.m.tick(kMachineFrame);
    EXPECT_EQ(j.current(), "a");
}

TEST(StateMachine, ActionRunsBetweenExitAndEnter) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), x = b.state("x");
    b.transition(withAction(on("go", a, x), "$n += 1;"));
    Journal j(b.bytes());
    j.m.reset();
    j.take();
    j.m.perform(u"go");
    j.m.tick(kMachineFrame);
    // The semicolon belongs to the action text, which reaches the hook unchanged; the comma comes
    // from take().
    EXPECT_EQ(j.take(), "exit a, action $n += 1;, enter x");
}

TEST(StateMachine, TimedStateQueuesTimeoutOncePerEntry) {
    MachineFileBuilder b;
    const auto t = b.state("t", kStateInitial | kStateTimed, 1.5f);
    const auto other = b.state("other");
    b.transition(on("timeout", t, other)).transition(on("back", other, t));
    Journal j(b.bytes());
    j.m.reset();
    j.take();

    // Returns the number of the first tick after which t is no longer current. The 0 for never
    // leaving cannot equal want, which is at least 1, so a missing time-out fails the test instead
    // of looping for ever.
    auto ticksUntilLeft = [&] {
        for (int i = 1; i <= 1000; ++i) {
            j.m.tick(kMachineFrame);
            if (j.current() != "t") return i;
        }
        return 0;
    };
    // The reference count: frames until 1.5 s of 32-bit frame steps have been summed.
    int want = 0;
    // Counting in float matters: 1.5 s is nominally 90 frames, but rounding in the sum can move
    // the crossing by a frame. The "timeout" event is also dispatched in the tick that reaches the
    // limit, or the count would be one higher.
    for (float sum = 0.0f; sum < 1.5f; sum += kMachineFrame) ++want;
    EXPECT_EQ(ticksUntilLeft(), want);
    j.m.perform(u"back");
    j.m.tick(kMachineFrame);
    ASSERT_EQ(j.current(), "t");
    // The step of the tick that handled "back" is not counted for the new entry, so the second run
    // takes just as many ticks as the first.
    EXPECT_EQ(j.m.timeInState(), 0.0f);  // re-entry restarts the count
    EXPECT_EQ(ticksUntilLeft(), want);
}

TEST(StateMachine, TimedStateWithoutPositiveTimeoutNeverTimesOut) {
    MachineFileBuilder b;
    const auto t = b.state("t", kStateInitial | kStateTimed, 0.0f);
    b.transition(on("timeout", t, kNone));
    Journal j(b.bytes());
    j.m.reset();
    // 200 frames are over 3 seconds. If a time-out of 0 counted as already due, the transition to
    // kNone would have stopped the machine.
    for (int i = 0; i < 200; ++i) j.m.tick(kMachineFrame);
    EXPECT_EQ(j.current(), "t");
}

TEST(StateMachine, FinalStateEndsTheMachine) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), done = b.state("done", kStateFinal);
    b.transition(on("finish", a, done));
    b.transition(on("restart", kNone, a));  // transitions without source apply while idle
    Journal j(b.bytes());
    j.m.reset();
    j.take();
    j.m.perform(u"finish");
    j.m.tick(kMachineFrame);
    // A final state has no "enter" line: the end hook runs in its place and the machine is idle
    // afterwards.
    EXPECT_EQ(j.take(), "exit a, end");
    EXPECT_EQ(j.current(), "<none>");
    j.m.perform(u"restart");
    j.m.tick(kMachineFrame);
    EXPECT_EQ(j.take(), "enter a");
}

TEST(StateMachine, TransitionWithoutTargetStops) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial);
    b.transition(on("stop", a, kNone));
    Journal j(b.bytes());
    j.m.reset();
    j.m.perform(u"stop");
    j.m.tick(kMachineFrame);
    // Stopping through a missing target runs the exit hook but not the end hook, unlike arriving
    // in a final state.
    EXPECT_EQ(j.take(), "enter a, exit a");
    EXPECT_FALSE(j.m.running());
}

TEST(StateMachine, ReturnChainWorksLikeAStack) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), s2 = b.state("b"), s3 = b.state("c");
    b.transition(on("next", a, s2)).transition(on("next", s2, s3)).transition(on("jump", s3, s2));
    // None of these names a target, so where "back" leads depends only on how the state was
    // reached.
    for (auto s : {a, s2, s3}) b.transition(returning(on("back", s, kNone)));
    struct Case {
        const char* name;
        std::vector<std::u16string> events;
        const char* want;
    };
    // In "back twice from c" the first return leads to b, which still returns to a although it was
    // last entered from c. In the jump case the path is a, b, c, b, and the final "back" leads to
    // a, not to c. The initial state a has nothing to return to until it is entered from b, as in
    // the last case.
    const Case cases[] = {
        {"back from b", {u"next", u"back"}, "a"},
        {"back twice from c", {u"next", u"next", u"back", u"back"}, "a"},
        {"back from the initial state: idle", {u"back"}, "<none>"},
        // Entering b again while it is on the chain drops c from it.
        {"jump back onto the chain", {u"next", u"next", u"jump", u"back"}, "a"},
        // A return is an entry too: a, entered again from b, now returns to b.
        {"a return records where it came from", {u"next", u"back", u"back"}, "b"},
    };
    for (const Case& c : cases) {
        Journal j(b.bytes());
        j.m.reset();
        for (const std::u16string& e : c.events) {
            j.m.perform(e);
            j.m.tick(kMachineFrame);
        }
        EXPECT_EQ(j.current(), c.want) << c.name;
    }
}

TEST(StateMachine, ResetForgetsTheReturnChain) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), s2 = b.state("b");
    b.transition(on("next", a, s2)).transition(on("next", s2, a));
    b.transition(returning(on("back", a, kNone)));
    Journal j(b.bytes());
    j.m.reset();
    j.m.perform(u"next");
    j.m.perform(u"next");  // a is entered again from b: its link is b
    j.m.tick(kMachineFrame);
    ASSERT_EQ(j.current(), "a");
    j.m.reset();
    j.m.perform(u"back");  // a fresh run has nothing to return to
    j.m.tick(kMachineFrame);
    // If the link from a to b had survived the reset, "back" would have led to b.
    EXPECT_EQ(j.current(), "<none>");
}

TEST(StateMachine, AutomaticStates) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), pass = b.state("pass", kStateAutomatic), stay = b.state("stay", kStateAutomatic);
    const auto end = b.state("end", kStateAutomatic | kStateFinal), x = b.state("x");
    b.transition(on("toPass", a, pass)).transition(on("toStay", a, stay)).transition(on("toEnd", a, end));
    b.transition(withAction(on("", pass, x), "passing"));
    // The Journal's truth map has no entry for "never", so this condition is false and the machine
    // has to settle in stay.
    b.transition(withCondition(on("", stay, x), "never"));
    struct Case {
        const char* event;
        const char* journal;
        const char* current;
    };
    // An automatic state that is passed through leaves no "enter" or "exit" line; for pass only
    // the action shows. When its transition is refused, as in stay, the state is entered normally.
    // The state end has no automatic transition and its final flag ends the machine.
    const Case cases[] = {
        {"toPass", "exit a, action passing, enter x", "x"},
        {"toStay", "exit a, enter stay", "stay"},
        {"toEnd", "exit a, end", "<none>"},
    };
    for (const Case& c : cases) {
        Journal j(b.bytes());
        j.m.reset();
        j.take();
        j.m.perform(vesk::utf8ToUtf16(c.event));
        // One tick is enough, because the automatic transition follows within the dispatch of the
        // event that led to it.
        j.m.tick(kMachineFrame);
        EXPECT_EQ(j.take(), c.journal) << c.event;
        EXPECT_EQ(j.current(), c.current) << c.event;
    }
}

TEST(StateMachine, CycleOfAutomaticStatesIsCappedAndLogged) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial | kStateAutomatic), s2 = b.state("b", kStateAutomatic);
    b.transition(on("", a, s2)).transition(on("", s2, a));
    Journal j(b.bytes());
    // The capture has to start before reset(), because a is both initial and automatic and the
    // endless chain already runs there.
    testing::internal::CaptureStderr();
    j.m.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(j.m.running());
    EXPECT_NE(log.find("statemachine: automatic states chained deeper than 64 at \""), std::string::npos) << log;
    // Only the state where the chain was cut is entered; those passed on the way leave no line.
    // The test takes its name from the machine, so it does not depend on whether the cap falls on
    // a or b.
    EXPECT_EQ(j.take(), "enter " + j.current());
}

TEST(StateMachine, PerformKeepsTheLowByteOfEachUnit) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), x = b.state("x");
    b.transition(on(std::string("\x80", 1), a, x));     // widened to U+20AC
    b.transition(on(std::string("\xAC", 1), a, kNone));  // U+00AC
    Journal j(b.bytes());
    j.m.reset();
    // 0x20AC keeps its low byte 0xAC and is queued as U+00AC. The file's byte 80 was widened to
    // U+20AC instead, so the euro sign given here does not meet the one in the file.
    j.m.perform(u"\u20AC");
    EXPECT_EQ(j.m.queuedEvents().front(), u"\u00AC");
    j.m.tick(kMachineFrame);
    EXPECT_EQ(j.current(), "<none>");  // took the U+00AC transition, never the euro one
}

TEST(StateMachine, HooksMayReenterTheMachine) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), x = b.state("x");
    b.transition(on("go", a, x)).transition(on("again", x, a));
    Journal j(b.bytes());
    // Lets only the first exit from x reset the machine. The reset leaves x again, and without the
    // count that exit would reset once more, and so on.
    int resets = 0;
    // These hooks replace the Journal's own, so they write the same lines themselves before
    // calling back into the machine.
    j.m.hooks.enter = [&](const std::u16string& s) {
        j.lines.push_back("enter " + utf16ToUtf8(s));
        if (s == u"x") j.m.perform(u"again");  // waits for the next tick
    };
    j.m.hooks.exit = [&](const std::u16string& s) {
        j.lines.push_back("exit " + utf16ToUtf8(s));
        if (s == u"x" && resets++ == 0) j.m.reset();  // leaves nothing dangling
    };
    j.m.reset();
    j.m.perform(u"go");
    j.m.tick(kMachineFrame);
    EXPECT_EQ(j.current(), "x");
    // An event queued by a hook during a tick is left for the next one, so "again" is still
    // waiting here.
    EXPECT_EQ(j.m.queuedEvents().size(), 1u);
    j.m.tick(kMachineFrame);
    // The second tick takes "again" and exits x. The hook resets inside that exit, which gives the
    // second "exit x" and the first of the last two "enter a". Then the interrupted transition
    // goes on and enters its own target a, which gives the other.
    EXPECT_EQ(j.take(), "enter a, exit a, enter x, exit x, exit x, enter a, enter a");
    EXPECT_EQ(j.current(), "a");
}

TEST(StateMachine, HandlersThatResetForEverAreStopped) {
    MachineFileBuilder b;
    const auto a = b.state("a", kStateInitial), x = b.state("x");
    b.transition(on("go", a, x));
    struct Case {
        const char* name;
        bool resetOnEnter;
        bool resetOnExit;
    };
    // In the first case the nesting starts in the first reset(), which enters a. In the second it
    // starts only when "go" leaves a, since the first reset() has no state to exit.
    for (Case c : {Case{"reset in every enter", true, false}, Case{"reset in every exit", false, true}}) {
        Journal j(b.bytes());
        int enters = 0, exits = 0;
        j.m.hooks.enter = [&](const std::u16string&) {
            ++enters;
            if (c.resetOnEnter) j.m.reset();
        };
        j.m.hooks.exit = [&](const std::u16string&) {
            ++exits;
            if (c.resetOnExit) j.m.reset();
        };
        // Started before the first reset(), since the first case already logs there.
        testing::internal::CaptureStderr();
        j.m.reset();
        j.m.perform(u"go");
        j.m.tick(kMachineFrame);
        const std::string log = testing::internal::GetCapturedStderr();
        // The prefix and the message are looked for separately, so the words between them may
        // differ from one refused call to another.
        EXPECT_NE(log.find("statemachine: "), std::string::npos) << c.name;
        EXPECT_NE(log.find(" nested deeper than 128 inside enter/exit handlers; refused"), std::string::npos) << c.name;
        // A depth limit alone would not bound the work, because each level could start a new nest
        // while unwinding. The total number of hook calls is therefore limited as well.
        EXPECT_LE(enters + exits, 4 * kMaxHookNesting) << c.name;
    }
}

TEST(StateMachine, CompanionScriptPath) {
    // Only the last extension of the file name is replaced, so m.v2.sm keeps its ".v2". A name
    // without one gets ".script" added, and a bare dot at the end counts as an empty extension, so
    // "x." does not become "x..script".
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"metro/tutorial/step1.sm", u"metro/tutorial/step1.script"},
        {u"machine", u"machine.script"},
        {u"a.b/machine", u"a.b/machine.script"},  // a dot in a folder is not an extension
        {u"a/m.v2.sm", u"a/m.v2.script"},
        {u"/abs/x.", u"/abs/x.script"},
    };
    // A view, so that the object loader's companionScriptPath(const std::u16string&) is no candidate.
    for (const auto& [in, want] : cases)
        EXPECT_EQ(companionScriptPath(std::u16string_view(in)), want) << utf16ToUtf8(in);
}
