#pragma once
// The counted heap records behind string, array, map, function, macro and reference values, and
// the local slots of a call frame. Records are made with `new` (or Ref<T>::make) and filled by
// their makers; what each destructor releases, and in which order, is stated per record.
#include "script/value.h"

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace vesk::script {

struct MethodInfo;

namespace detail {
// Memory of recently freed records of one size, reused by the next record of that size: calls
// make and drop a function value and an Env each, and the allocator's round trip would cost
// more than the call. Keeps at most kKeep blocks per size. Off under AddressSanitizer, which
// should see every use after free.
template <std::size_t Size>
class RecycleBin {
public:
    static void* take() {
#if !defined(__SANITIZE_ADDRESS__)
        List& l = list;
        if (l.head) {
            Node* n = l.head;
            l.head = n->next;
            --l.count;
            return n;
        }
#endif
        return ::operator new(Size);
    }
    static void give(void* p) noexcept {
#if !defined(__SANITIZE_ADDRESS__)
        List& l = list;
        if (l.count < kKeep) {
            if (!l.armed) arm();
            auto* n = static_cast<Node*>(p);
            n->next = l.head;
            l.head = n;
            ++l.count;
            return;
        }
#endif
        ::operator delete(p);
    }

private:
    static constexpr std::size_t kKeep = 1024;
    struct Node {
        Node* next;
    };
    // Plain data, so that reaching it costs no guard on every call; the blocks are freed when the
    // thread ends by a companion object made when the first block is kept.
    struct List {
        Node* head;
        std::size_t count;
        bool armed;
    };
    struct Drain {
        ~Drain() {
            while (list.head) {
                Node* n = list.head;
                list.head = n->next;
                ::operator delete(n);
            }
            list.count = kKeep;  // records freed later in the thread's exit go straight back
        }
    };
    [[gnu::noinline]] static void arm() noexcept {
        static thread_local Drain drain;
        (void)drain;
        list.armed = true;
    }
    static thread_local inline List list{};
};
} // namespace detail

#define VESK_RECYCLED(T)                                                                     \
    static void* operator new(std::size_t) { return detail::RecycleBin<sizeof(T)>::take(); } \
    static void operator delete(void* p) noexcept { detail::RecycleBin<sizeof(T)>::give(p); }

// Every native body: the VM, the receiving object (null for global functions), the argument
// count and the first of the read-only arguments.
using NativeFn = std::function<Value(VM&, Object*, int, const Value*)>;

// Tag 5. Made only by Value::string.
struct StrObj final : HeapObj {
    explicit StrObj(std::u16string t) : text(std::move(t)) {}
    std::u16string text;
};

// Releases the values of `v` from the last to the first.
void releaseBackToFront(std::vector<Value>& v) noexcept;

// Tag 6. Elements in script order; destruction releases them last first.
struct ArrayObj final : HeapObj {
    ArrayObj() = default;
    explicit ArrayObj(std::vector<Value> e) : elements(std::move(e)) {}
    ~ArrayObj() override;
    std::vector<Value> elements;
};

struct MapPair {
    Value key;
    Value value;
};

// Whether map key `a` orders before key `b`: numbers (int and float by value) < strings (by code
// unit) < null/objects/threads (by identity) < ... ; keys of other kinds compare by category only.
bool mapKeyLess(const Value& a, const Value& b);

// Tag 7. Pairs kept sorted by mapKeyLess on the keys, no two keys equivalent.
//
// Storage has two forms.
//
// Dense: while every key is an int and the keys lie in a window not much wider than twice the
// pair count, the pairs sit in one array of cells indexed by key - base, a cell whose key is
// undefined being empty. The array grows at either end by doubling, so ints filled in any
// order cost O(1) a pair, and a lookup is one index. An empty map starts dense.
//
// Runs: otherwise the sorted sequence is cut into runs of at most kRunMax pairs, and a sorted
// index of the runs with each run's first key. A run's pairs stay where they were stored;
// beside them the run keeps its key order as one small entry per pair (the key as a dense int
// and the slot of the pair). A lookup binary-searches the index, then the run; an insert or
// erase shifts at most one run's entries (8 bytes a pair, not the 48 of a pair) and, when a run
// splits or empties, the index (one entry per kRunMax/2 pairs or more). So a fill in any key
// order costs O(n log n) compares and O(n (kRunMax + n / kRunMax)) small moves, which stays
// small up to kMaxMapPairs, instead of the O(n^2) of one shifted array.
//
// A key that does not fit the dense form moves the pairs to runs in one pass. Runs go back to
// the dense form only once the size has doubled since they left it, and a dense
// array left sparse by erasures is shrunk or turned into runs once it holds few enough pairs,
// so a map at the border of the two forms never flips back and forth on every change, and the
// cells never outnumber the pairs by more than a small factor.
struct MapObj final : HeapObj {
    static constexpr std::uint32_t kRunMax = 128;
    // The dense form holds keys spanning at most 2 * size() + kDenseSlack ints.
    static constexpr std::uint32_t kDenseSlack = 16;

    MapObj() = default;
    MapObj(const MapObj&) = delete;
    MapObj& operator=(const MapObj&) = delete;
    ~MapObj() override;  // releases from the last pair to the first: value, then key

    // The value of the pair whose key is equivalent to `key`, or null.
    Value* find(const Value& key);
    // That value slot, inserting (copy of key, undefined) at its ordered place when absent.
    // The slot stays valid until the pairs change.
    Value& at(const Value& key);
    // Removes the pair; false when there is none.
    bool erase(const Value& key);

    // Releases every pair, the last first: value, then key.
    void clear() noexcept;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Whether the pairs are held in the dense int form (see above).
    bool isDense() const noexcept { return dense_; }

    // Walks the pairs in key order. Invalidated by any change of the pairs.
    class Iterator {
    public:
        const MapPair& operator*() const noexcept { return cell_ ? *cell_ : map_->runs_[run_].pair(pos_); }
        const MapPair* operator->() const noexcept { return &**this; }
        Iterator& operator++() noexcept {
            if (cell_) {
                do ++cell_;
                while (cell_ != stop_ && cell_->key.isUndefined());
            } else if (++pos_ == map_->runs_[run_].size) {
                ++run_;
                pos_ = 0;
            }
            return *this;
        }
        bool operator==(const Iterator& o) const noexcept {
            return cell_ == o.cell_ && run_ == o.run_ && pos_ == o.pos_;
        }
        bool operator!=(const Iterator& o) const noexcept { return !(*this == o); }

    private:
        friend struct MapObj;
        Iterator(const MapObj* m, std::size_t run) : map_(m), run_(run) {}
        Iterator(const MapObj* m, const MapPair* cell, const MapPair* stop) : map_(m), cell_(cell), stop_(stop) {}
        const MapObj* map_;
        const MapPair* cell_ = nullptr;  // dense form: the cell, else null
        const MapPair* stop_ = nullptr;  // dense form: one past the last key's cell
        std::size_t run_ = 0;
        std::uint32_t pos_ = 0;
    };
    Iterator begin() const noexcept;
    Iterator end() const noexcept;

private:
    // The i-th pair of a run in key order: its key as a dense int (0 for a key that is not an
    // int) and the slot that holds the pair.
    struct Entry {
        std::int32_t key;
        std::uint32_t slot;
    };
    // One block: the pair slots, then the entries. Slots 0..size-1 are in use; pairs are moved
    // by bytes (a Value is its tag and payload bytes, and a byte copy leaves no second owner
    // behind). While every key of the run is an int, an int key is searched in the entries, a
    // sixth of the bytes of the pairs, and the slot is read from the line of the last compare.
    // Never empty while it is in the index.
    struct Run {
        MapPair* pairs = nullptr;
        std::uint32_t size = 0;
        std::uint32_t capacity = 0;
        std::uint32_t others = 0;  // keys that are not ints
        Entry* entries() const noexcept { return reinterpret_cast<Entry*>(pairs + capacity); }
        MapPair& pair(std::uint32_t i) const noexcept { return pairs[entries()[i].slot]; }
    };
    // The index entry of a run, with its first key's int or text kept beside it so the index
    // search touches the runs only for other kinds of keys. Refreshed when the first pair changes.
    struct RunHead {
        Tag tag = Tag::Undefined;
        std::int32_t firstInt = 0;
        const std::u16string* firstText = nullptr;  // the first key's own text, while it is first
    };

    // The cell of int key k in the dense form, or null when k is outside the array.
    MapPair* cellOf(std::int32_t k) const noexcept {
        const std::uint64_t i = static_cast<std::uint64_t>(static_cast<std::int64_t>(k) - base_);
        return i < cellCap_ ? cells_ + i : nullptr;
    }
    Value* findOther(const Value& key);
    Value& atOther(const Value& key);
    bool denseKeyOf(const Value& v, std::int32_t& k) const;
    Value& insertDense(std::int32_t k);
    void placeCells(std::int64_t lo, std::int64_t hi, std::size_t capacity, bool roomBelow);
    void tightenDenseBounds() noexcept;
    void denseToRuns();
    bool runsToDense(std::int32_t k);
    void afterDenseErase();
    void resetEmpty() noexcept;

    std::size_t runFor(const Value& key) const;
    bool keyBeforeRun(const Value& key, std::size_t run) const;
    void refreshHead(std::size_t run) noexcept;
    static std::uint32_t lowerBoundOfInt(const Entry* entries, std::uint32_t n, std::int32_t k);
    static std::uint32_t lowerBoundInRun(const Run& r, const Value& key);
    static Run newRun(std::uint32_t capacity);
    static bool matchesAt(const Run& r, std::uint32_t i, const Value& key);
    static void reserveRun(Run& r, std::uint32_t capacity);
    static MapPair* insertInRun(Run& r, std::uint32_t i, const Value& key);
    void splitRun(std::size_t run, std::uint32_t keep);
    void mergeWithNext(std::size_t run);
    Value* findInRuns(const Value& key);
    Value& atInRuns(const Value& key);
    bool eraseInRuns(const Value& key);

    // Dense form: cellCap_ cells, cell i for key base_ + i. Every key lies in [lo_, hi_], which
    // erasures do not narrow until the bounds are tightened by a scan.
    MapPair* cells_ = nullptr;
    std::size_t cellCap_ = 0;
    std::int64_t base_ = 0;
    std::int32_t lo_ = 0;
    std::int32_t hi_ = 0;
    std::size_t erasedSinceTight_ = 0;  // erasures since lo_ and hi_ were exact
    bool dense_ = true;
    // Runs form.
    std::vector<Run> runs_;
    std::vector<RunHead> heads_;
    std::size_t nonInts_ = 0;    // keys that are not ints
    std::size_t nextCheck_ = 0;  // twice the size at which the pairs last left the dense form
    std::size_t size_ = 0;
};

inline Value* MapObj::find(const Value& key) {
    if (dense_ && key.is(Tag::Int)) {
        MapPair* c = cellOf(key.asInt());
        return c && !c->key.isUndefined() ? &c->value : nullptr;
    }
    return findOther(key);
}

inline Value& MapObj::at(const Value& key) {
    if (dense_ && key.is(Tag::Int)) {
        const std::int32_t k = key.asInt();
        if (MapPair* c = cellOf(k)) {
            if (c->key.isUndefined()) {
                c->key.setPlainInt(k);
                if (k < lo_) lo_ = k;
                if (k > hi_) hi_ = k;
                ++size_;
            }
            return c->value;
        }
    }
    return atOther(key);
}

inline MapObj::Iterator MapObj::begin() const noexcept {
    if (!dense_) return Iterator(this, 0);
    if (size_ == 0) return Iterator(this, nullptr, nullptr);
    const MapPair* c = cellOf(lo_);
    while (c->key.isUndefined()) ++c;
    return Iterator(this, c, cellOf(hi_) + 1);
}

inline MapObj::Iterator MapObj::end() const noexcept {
    if (!dense_) return Iterator(this, runs_.size());
    if (size_ == 0) return Iterator(this, nullptr, nullptr);
    const MapPair* stop = cellOf(hi_) + 1;
    return Iterator(this, stop, stop);
}

// Tag 10. A macro body bound to its object and captured arguments.
struct MacroObj final : HeapObj {
    ~MacroObj() override;  // captured (last first), then thisObj, then code
    Ref<Code> code;
    std::uint32_t pc = 0;
    std::uint32_t localCount = 0;
    Ref<Object> thisObj;
    std::vector<Value> captured;  // deepest stack value first
};

// Tag 9.
struct FuncObj final : HeapObj {
    VESK_RECYCLED(FuncObj)
    enum Kind : std::int32_t { Script = 0, Native = 1 };
    // Member order fixes destruction: name, body, then bound object, then code.
    std::int32_t kind = Script;
    Ref<Code> code;                      // script functions only
    std::int32_t functionIndex = -1;     // index in code's function table; -1 for natives
    Ref<Object> boundObject;             // the `this` of the call, may be null
    const MethodInfo* method = nullptr;  // native class method entry (not owned)
    NativeFn body;                       // global native body
    std::u16string name;
    std::int32_t minArgs = 0;
    std::int32_t maxArgs = 255;
};

// A fixed number of value slots, held inline when there are few (most calls have a handful of
// locals, and a call should not cost an allocation for them). Released last first.
class SlotArray {
public:
    static constexpr std::size_t kInline = 6;
    SlotArray() = default;
    explicit SlotArray(std::size_t n) {
        allocate(n);
        for (std::size_t i = 0; i < n; ++i) new (&data_[i]) Value();
    }
    // n slots, the first `moved` taken over from `from` (left undefined), the rest undefined.
    SlotArray(std::size_t n, Value* from, std::size_t moved) {
        allocate(n);
        for (std::size_t i = 0; i < moved; ++i) new (&data_[i]) Value(std::move(from[i]));
        for (std::size_t i = moved; i < n; ++i) new (&data_[i]) Value();
    }
    SlotArray(const SlotArray& o) {
        allocate(o.n_);
        for (std::size_t i = 0; i < n_; ++i) new (&data_[i]) Value(o.data_[i]);
    }
    SlotArray& operator=(const SlotArray& o) {
        if (this == &o) return *this;
        std::vector<Value> copy(o.begin(), o.end());  // o may live inside what is released
        clear();
        allocate(copy.size());
        for (std::size_t i = 0; i < n_; ++i) new (&data_[i]) Value(std::move(copy[i]));
        return *this;
    }
    ~SlotArray() { clear(); }

    std::size_t size() const noexcept { return n_; }
    bool isInline() const noexcept { return data_ == reinterpret_cast<const Value*>(inline_); }
    // Releases the values (last first) and keeps the storage, for refill. Most calls end with
    // only plain values in their slots: those are just forgotten, and the releasing loop, whose
    // calls would cost the interpreter's registers around it, runs out of line.
    VESK_HOT_INLINE void releaseAll() noexcept {
        for (std::size_t i = 0; i < n_; ++i)
            if (data_[i].isCounted()) return releaseCounted();
        n_ = 0;
    }
    // After releaseAll on inline storage: n (at most kInline) slots as the moving constructor makes them.
    VESK_HOT_INLINE void refill(std::size_t n, Value* from, std::size_t moved) noexcept {
        for (std::size_t i = 0; i < moved; ++i) new (&data_[i]) Value(std::move(from[i]));
        for (std::size_t i = moved; i < n; ++i) new (&data_[i]) Value();
        n_ = n;
    }
    // The same with copies of the first `copied` (at most two) of `first` and `second`, for
    // arguments that stay where they are.
    VESK_HOT_INLINE void refillCopies(std::size_t n, const Value* first, const Value* second, std::size_t copied) noexcept {
        if (copied > 0) new (&data_[0]) Value(*first);
        if (copied > 1) new (&data_[1]) Value(*second);
        for (std::size_t i = copied; i < n; ++i) new (&data_[i]) Value();
        n_ = n;
    }
    Value* data() noexcept { return data_; }
    Value& operator[](std::size_t i) noexcept { return data_[i]; }
    const Value& operator[](std::size_t i) const noexcept { return data_[i]; }
    Value* begin() noexcept { return data_; }
    Value* end() noexcept { return data_ + n_; }
    const Value* begin() const noexcept { return data_; }
    const Value* end() const noexcept { return data_ + n_; }

private:
    [[gnu::noinline]] void releaseCounted() noexcept {
        // Releasing runs no script, so nothing can look at the slots meanwhile.
        for (std::size_t i = n_; i-- > 0;) data_[i].~Value();
        n_ = 0;
    }
    void allocate(std::size_t n) {
        data_ = n <= kInline ? reinterpret_cast<Value*>(inline_) : static_cast<Value*>(::operator new(n * sizeof(Value)));
        n_ = n;
    }
    void clear() noexcept {
        while (n_ > 0) data_[--n_].~Value();
        if (data_ != reinterpret_cast<Value*>(inline_)) ::operator delete(data_);
        data_ = reinterpret_cast<Value*>(inline_);
    }

    Value* data_ = reinterpret_cast<Value*>(inline_);
    std::size_t n_ = 0;
    alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
};

// The local-variable slots of one call frame.
struct Env final : HeapObj {
    VESK_RECYCLED(Env)
    Env() = default;
    explicit Env(std::size_t n) : slots(n) {}
    Env(std::size_t n, Value* from, std::size_t moved) : slots(n, from, moved) {}
    ~Env() override;  // slots released last first
    SlotArray slots;
};

// Tag 14. Made by the VM with both functions; reading calls the getter once.
struct RefObj final : HeapObj {
    RefObj(std::function<Value()> g, std::function<void(const Value&)> s)
        : getter(std::move(g)), setter(std::move(s)) {}
    std::function<Value()> getter;              // destroyed second
    std::function<void(const Value&)> setter;   // destroyed first
};

// --- typed reads of Value -----------------------------------------------------------------
inline StrObj* Value::strObj() const noexcept { return static_cast<StrObj*>(u_.p); }
inline ArrayObj* Value::arrayObj() const noexcept { return static_cast<ArrayObj*>(u_.p); }
inline MapObj* Value::mapObj() const noexcept { return static_cast<MapObj*>(u_.p); }
inline FuncObj* Value::funcObj() const noexcept { return static_cast<FuncObj*>(u_.p); }
inline MacroObj* Value::macroObj() const noexcept { return static_cast<MacroObj*>(u_.p); }
inline RefObj* Value::refObj() const noexcept { return static_cast<RefObj*>(u_.p); }
inline const std::u16string& Value::str() const noexcept { return strObj()->text; }

inline Value Value::array(ArrayObj* a) noexcept { return heap(Tag::Array, a); }
inline Value Value::map(MapObj* m) noexcept { return heap(Tag::Map, m); }
inline Value Value::function(FuncObj* f) noexcept { return heap(Tag::Function, f); }
inline Value Value::macro(MacroObj* m) noexcept { return heap(Tag::Macro, m); }
inline Value Value::reference(RefObj* r) noexcept { return heap(Tag::Reference, r); }

} // namespace vesk::script
