#pragma once
// Cooperative script threads: the thread record behind thread handles (tag 11), its call frames,
// its context stack entries and the named group that holds it.
#include "script/heap.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace vesk::script {

enum class ThreadState : std::uint8_t { Running = 1, Finished = 2, Sleeping = 3 };

enum class FrameKind : std::uint8_t { Body = 0, Call = 1, Event = 2, Nested = 3 };

// One active body on a thread. Member order fixes release order on removal: env, this, code.
struct Frame {
    Frame() = default;
    // For building a call frame in place (emplace_back).
    Frame(FrameKind k, Ref<Code> c, std::uint32_t p, Ref<Object> self, Ref<Env> e, std::uint32_t args,
          std::uint64_t stack, std::uint64_t contexts)
        : kind(k), code(std::move(c)), pc(p), thisObj(std::move(self)), env(std::move(e)), argCount(args),
          stackBase(stack), contextDepth(contexts) {}
    // The same from the unit and the object themselves, each counted here: no counted pointer is
    // made only to be moved in. Defined inline beside the interpreter's calls, its only users,
    // where the unit and object types are complete: out of line it would cost every call a call.
    // Other files see the declaration alone and must not use it.
    VESK_HOT_INLINE Frame(FrameKind k, Code* c, std::uint32_t p, Object* self, Ref<Env>&& e, std::uint32_t args, std::uint64_t stack,
          std::uint64_t contexts);

    FrameKind kind = FrameKind::Body;
    Ref<Code> code;
    std::uint32_t pc = 0;
    Ref<Object> thisObj;
    Ref<Env> env;
    std::uint32_t argCount = 0;
    std::uint64_t stackBase = 0;     // value-stack size a return restores
    std::uint64_t contextDepth = 0;  // context-stack size a return restores
};

// An entry pushed by `with` (iterating false) or `foreach` (iterating true).
struct ContextEntry {
    Value value;
    bool iterating = false;
    std::int64_t index = 0;  // negative counts from the end, -1 the last element
};

struct ThreadGroup;

// The value stack of a thread: a growable array whose push and pop are inline and small, since
// the interpreter does little else. Values are released last first when it is cut or destroyed.
class ValueStack {
public:
    ValueStack() = default;
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack() {
        clear();
        ::operator delete(data_);
    }

    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - data_); }
    bool empty() const noexcept { return end_ == data_; }
    Value& back() noexcept { return end_[-1]; }
    Value& operator[](std::size_t i) noexcept { return data_[i]; }
    Value* begin() noexcept { return data_; }
    Value* end() noexcept { return end_; }

    // `v` may be a value of this stack (Dup pushes the top): it is taken before growing.
    VESK_HOT_INLINE void push_back(const Value& v) {
        if (end_ == cap_) return growAndPush(Value(v));
        new (end_) Value(v);
        ++end_;
    }
    VESK_HOT_INLINE void push_back(Value&& v) {
        if (end_ == cap_) return growAndPush(Value(std::move(v)));
        new (end_) Value(std::move(v));
        ++end_;
    }
    void emplace_back() { push_back(Value()); }
    VESK_HOT_INLINE void pop_back() noexcept {
        --end_;
        end_->~Value();
    }
    // Cuts to n values (releasing the rest, top first) or fills up with undefined values.
    void resize(std::size_t n) {
        while (size() > n) pop_back();
        while (size() < n) emplace_back();
    }
    void clear() noexcept {
        while (end_ != data_) pop_back();
    }
    // For the interpreter's fast loop, which keeps the top in a register: the spare capacity
    // ends at capacityEnd(), and setEnd() installs a top whose values above are already gone.
    Value* capacityEnd() noexcept { return cap_; }
    void setEnd(Value* end) noexcept { end_ = end; }

private:
    void grow();
    void growAndPush(Value v) {
        grow();
        new (end_) Value(std::move(v));
        ++end_;
    }

    Value* data_ = nullptr;
    Value* end_ = nullptr;
    Value* cap_ = nullptr;
};

// A few emptied Envs with inline slots, each held only here: taking and keeping one allocates
// nothing. Released last first with the thread.
class SpareEnvs {
public:
    static constexpr std::uint32_t kMax = 16;
    bool empty() const noexcept { return n_ == 0; }
    bool full() const noexcept { return n_ == kMax; }
    // The last one kept; not empty.
    Ref<Env> take() noexcept { return std::move(items_[--n_]); }
    // Keeps `e`, emptied and held by nothing else; not full.
    void keep(Ref<Env>&& e) noexcept { items_[n_++] = std::move(e); }

private:
    Ref<Env> items_[kMax];
    std::uint32_t n_ = 0;
};

// Tag 11. A new thread is Sleeping with wake time 0, empty stacks and an undefined result.
struct ThreadObj final : HeapObj {
    // Releases the result, the contexts (last first), the frames (last first) and the value
    // stack (last first).
    ~ThreadObj() override;

    ThreadState state = ThreadState::Sleeping;
    double wakeTime = 0.0;          // on the group's clock
    ThreadGroup* group = nullptr;   // not owned; the group's list holds the first count
    ValueStack stack;
    std::vector<Frame> frames;
    std::vector<ContextEntry> contexts;
    Value result;
    std::uint64_t id = 0;
    // Emptied Envs of returned calls that nothing else held, kept for the thread's next calls.
    SpareEnvs spareEnvs;
};

// A named family of threads with its own clock. Owned by the VM for its whole life.
struct ThreadGroup {
    std::u16string name;
    double clock = 0.0;
    float speed = 1.0f;
    std::int32_t pauseCount = 0;  // runs only while exactly 0
    std::vector<Ref<ThreadObj>> threads;  // creation order
};

// The key a thread handle orders by among null (0) and objects (their ids) under the comparison
// operators and as a map key: its id, with the top bit set so that it never meets an object's id.
// Ids, unlike record addresses, do not depend on the allocator, so a script that orders threads
// runs the same every time.
inline std::uint64_t threadIdentityKey(const ThreadObj& t) noexcept { return (std::uint64_t{1} << 63) | t.id; }

inline ThreadObj* Value::threadObj() const noexcept { return static_cast<ThreadObj*>(u_.p); }
inline Value Value::thread(ThreadObj* t) noexcept { return heap(Tag::Thread, t); }

} // namespace vesk::script
