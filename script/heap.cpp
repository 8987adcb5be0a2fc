#include "script/heap.h"

#include "script/object.h"
#include "script/thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vesk::script {

void releaseBackToFront(std::vector<Value>& v) noexcept {
    while (!v.empty()) v.pop_back();
}

ArrayObj::~ArrayObj() { releaseBackToFront(elements); }

MapObj::~MapObj() { clear(); }

void MapObj::resetEmpty() noexcept {
    cells_ = nullptr;
    cellCap_ = 0;
    base_ = 0;
    lo_ = hi_ = 0;
    erasedSinceTight_ = 0;
    dense_ = true;
    nonInts_ = 0;
    nextCheck_ = 0;
    size_ = 0;
}

void MapObj::clear() noexcept {
    // Detach the pairs first: releasing them may run code that reaches this map.
    if (dense_) {
        MapPair* cells = cells_;
        const bool any = size_ > 0;
        const std::int64_t first = lo_ - base_, last = hi_ - base_;
        resetEmpty();
        if (any) {
            for (std::int64_t i = last; i >= first; --i) {
                MapPair& p = cells[i];
                if (p.key.isUndefined()) continue;
                p.value = Value();
                p.~MapPair();
            }
        }
        std::free(static_cast<void*>(cells));
        return;
    }
    std::vector<Run> runs;
    runs.swap(runs_);
    heads_.clear();
    resetEmpty();
    for (std::size_t k = runs.size(); k-- > 0;) {
        Run& r = runs[k];
        while (r.size > 0) {
            MapPair& p = r.pair(--r.size);
            p.value = Value();
            p.~MapPair();
        }
    }
    // The storage goes in address order: freed from the top down, the allocator would hand
    // memory back to the system once per run, which costs more than the whole fill.
    std::vector<MapPair*> blocks;
    blocks.reserve(runs.size());
    for (const Run& r : runs) blocks.push_back(r.pairs);
    std::sort(blocks.begin(), blocks.end(), std::less<>());
    for (MapPair* b : blocks) ::operator delete(b);
}

MacroObj::~MacroObj() { releaseBackToFront(captured); }

Env::~Env() = default;

ThreadObj::~ThreadObj() {
    result = Value();
    while (!contexts.empty()) contexts.pop_back();
    while (!frames.empty()) frames.pop_back();  // each frame: env, this, code
    stack.clear();
}

void ValueStack::grow() {
    const std::size_t n = size();
    const std::size_t cap = n < 16 ? 32 : n * 2;
    auto* fresh = static_cast<Value*>(::operator new(cap * sizeof(Value)));
    // A Value is its tag and payload bytes: moving one is a byte copy that leaves no owner behind.
    if (n) std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_), n * sizeof(Value));
    ::operator delete(data_);
    data_ = fresh;
    end_ = fresh + n;
    cap_ = fresh + cap;
}

namespace {

// Identity key of a category-5 key: null 0, an object its id, a thread its thread key, any other
// record its address.
std::uint64_t identityKey(const Value& v) {
    switch (v.tag()) {
    case Tag::Null: return 0;
    case Tag::Object: return v.objectPtr()->id;
    case Tag::Thread: return threadIdentityKey(*v.threadObj());
    default: return v.isCounted() ? reinterpret_cast<std::uintptr_t>(v.heapObj()) : 0;
    }
}

bool keyLess(const Value& a0, const Value& b0) {
    // Read each reference once; its own record stays its identity key.
    Value ga, gb;
    const Value& a = a0.is(Tag::Reference) ? (ga = a0.got()) : a0;
    const Value& b = b0.is(Tag::Reference) ? (gb = b0.got()) : b0;
    std::uint8_t ca = a.category(), cb = b.category();
    if ((ca == 2 || ca == 3) && (cb == 2 || cb == 3)) {
        if (ca == 2 && cb == 2) return a.toInt() < b.toInt();
        return a.toFloat() < b.toFloat();
    }
    // std::u16string compares char16_t as unsigned code units.
    if (ca == 4 && cb == 4) return a.str() < b.str();
    if (ca == 5 && cb == 5) return identityKey(a0) < identityKey(b0);
    return ca < cb;
}

} // namespace

bool mapKeyLess(const Value& a, const Value& b) {
    // Fast paths for the common keys; the general rule handles everything else.
    if (a.tag() == b.tag()) {
        if (a.is(Tag::Int)) return a.asInt() < b.asInt();
        if (a.is(Tag::String)) return a.str() < b.str();
    }
    return keyLess(a, b);
}

namespace {

constexpr std::size_t kBytesPerPair = sizeof(MapPair) + 8;

// The dense int that stands for a key in a run's int array.
std::int32_t denseInt(const Value& key) noexcept { return key.is(Tag::Int) ? key.asInt() : 0; }

} // namespace

// Index of the first of the n entries whose key is not below k; n > 0. Without branches on the
// data, so the loads of the steps can overlap.
std::uint32_t MapObj::lowerBoundOfInt(const Entry* entries, std::uint32_t n, std::int32_t k) {
    const Entry* base = entries;
    while (n > 1) {
        const std::uint32_t half = n / 2;
        base = base[half - 1].key < k ? base + half : base;
        n -= half;
    }
    return static_cast<std::uint32_t>(base - entries) + (base->key < k ? 1u : 0u);
}

// The key-order position of the first pair whose key does not order before `key`.
std::uint32_t MapObj::lowerBoundInRun(const Run& r, const Value& key) {
    if (key.is(Tag::Int)) {
        if (r.others == 0) return lowerBoundOfInt(r.entries(), r.size, key.asInt());
        // Int keys, the most common, compare inline where both are ints, as mapKeyLess does.
        const std::int32_t k = key.asInt();
        std::uint32_t first = 0, n = r.size;
        while (n > 0) {
            const std::uint32_t half = n / 2;
            const Value& at = r.pair(first + half).key;
            if (at.is(Tag::Int) ? at.asInt() < k : mapKeyLess(at, key)) {
                first += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
        return first;
    }
    std::uint32_t first = 0, n = r.size;
    while (n > 0) {
        const std::uint32_t half = n / 2;
        if (mapKeyLess(r.pair(first + half).key, key)) {
            first += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first;
}

// Whether the pair at the lower bound i holds a key equivalent to `key`.
bool MapObj::matchesAt(const Run& r, std::uint32_t i, const Value& key) {
    if (i >= r.size) return false;
    if (r.others == 0 && key.is(Tag::Int)) return r.entries()[i].key == key.asInt();
    return !mapKeyLess(key, r.pair(i).key);
}

// Whether `key` orders before the run's first key; the same answer as mapKeyLess, with its two
// fast cases read from the index.
bool MapObj::keyBeforeRun(const Value& key, std::size_t run) const {
    const RunHead& h = heads_[run];
    if (key.tag() == h.tag) {
        if (h.tag == Tag::Int) return key.asInt() < h.firstInt;
        if (h.tag == Tag::String) return key.str() < *h.firstText;
    }
    return mapKeyLess(key, runs_[run].pair(0).key);
}

// The run that holds `key` or would receive it: the last run whose first key does not order
// after `key`, or the first run. Every run after it starts after `key` and every run before it
// ends before its first key, so an equivalent pair can only be in this run.
std::size_t MapObj::runFor(const Value& key) const {
    // The first run after run 0 whose first key orders after `key`; run 0 takes every key
    // before run 1's, so its own first key is never asked.
    std::size_t first = 1, n = runs_.size() - 1;
    if (key.is(Tag::Int)) {
        const std::int32_t k = key.asInt();
        while (n > 0) {
            const std::size_t half = n / 2;
            const RunHead& h = heads_[first + half];
            if (!(h.tag == Tag::Int ? k < h.firstInt : keyBeforeRun(key, first + half))) {
                first += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
        return first - 1;
    }
    while (n > 0) {
        std::size_t half = n / 2;
        if (!keyBeforeRun(key, first + half)) {
            first += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first - 1;
}

void MapObj::refreshHead(std::size_t run) noexcept {
    const Value& k = runs_[run].pair(0).key;
    RunHead& h = heads_[run];
    h.tag = k.tag();
    h.firstInt = k.is(Tag::Int) ? k.asInt() : 0;
    h.firstText = k.is(Tag::String) ? &k.str() : nullptr;
}

MapObj::Run MapObj::newRun(std::uint32_t capacity) {
    Run r;
    r.pairs = static_cast<MapPair*>(::operator new(capacity * kBytesPerPair));
    r.capacity = capacity;
    return r;
}

void MapObj::reserveRun(Run& r, std::uint32_t cap) {
    if (cap <= r.capacity) return;
    Run fresh = newRun(cap);
    if (r.size) {
        std::memcpy(static_cast<void*>(fresh.pairs), static_cast<const void*>(r.pairs), r.size * sizeof(MapPair));
        std::memcpy(fresh.entries(), r.entries(), r.size * sizeof(Entry));
    }
    ::operator delete(r.pairs);
    r.pairs = fresh.pairs;
    r.capacity = cap;
}

// Stores (copy of key, undefined) in the next free slot and puts it at key-order position i.
MapPair* MapObj::insertInRun(Run& r, std::uint32_t i, const Value& key) {
    if (r.size == r.capacity) reserveRun(r, r.capacity == 0 ? 4 : std::min<std::uint32_t>(r.capacity * 2, kRunMax + 1));
    MapPair* p = new (r.pairs + r.size) MapPair{key, Value()};
    Entry* entries = r.entries();
    std::memmove(entries + i + 1, entries + i, (r.size - i) * sizeof(Entry));
    entries[i] = Entry{denseInt(key), r.size};
    if (!key.is(Tag::Int)) ++r.others;
    ++r.size;
    return p;
}

// Appends the run after `run` to it and drops the emptied one from the index.
void MapObj::mergeWithNext(std::size_t run) {
    Run& next = runs_[run + 1];
    Run& r = runs_[run];
    reserveRun(r, std::max<std::uint32_t>(r.size + next.size, 4));
    std::memcpy(static_cast<void*>(r.pairs + r.size), static_cast<const void*>(next.pairs), next.size * sizeof(MapPair));
    for (std::uint32_t i = 0; i < next.size; ++i)
        r.entries()[r.size + i] = Entry{next.entries()[i].key, r.size + next.entries()[i].slot};
    r.size += next.size;
    r.others += next.others;
    ::operator delete(next.pairs);
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run) + 1);
    heads_.erase(heads_.begin() + static_cast<std::ptrdiff_t>(run) + 1);
}

// Moves the pairs of a full run after its first `keep` (in key order) into a new run after it,
// stored there in key order; the pairs kept move down into the slots below `keep` that the
// moved ones left.
void MapObj::splitRun(std::size_t run, std::uint32_t keep) {
    Run upper = newRun(kRunMax + 1);
    {
        const Run& from = runs_[run];
        const Entry* moved = from.entries();
        upper.size = from.size - keep;
        for (std::uint32_t i = 0; i < upper.size; ++i) {
            MapPair& p = from.pairs[moved[keep + i].slot];
            std::memcpy(static_cast<void*>(upper.pairs + i), static_cast<const void*>(&p), sizeof(MapPair));
            upper.entries()[i] = Entry{moved[keep + i].key, i};
            if (!p.key.is(Tag::Int)) ++upper.others;
        }
    }
    Run& lower = runs_[run];
    Entry* entries = lower.entries();
    // Slots below keep freed by the move, filled by the kept pairs stored at keep or above.
    std::uint32_t freed[kRunMax + 1];
    std::uint32_t nFreed = 0;
    for (std::uint32_t i = keep; i < lower.size; ++i)
        if (entries[i].slot < keep) freed[nFreed++] = entries[i].slot;
    for (std::uint32_t i = 0; i < keep && nFreed > 0; ++i) {
        if (entries[i].slot < keep) continue;
        const std::uint32_t to = freed[--nFreed];
        std::memcpy(static_cast<void*>(lower.pairs + to), static_cast<const void*>(lower.pairs + entries[i].slot), sizeof(MapPair));
        entries[i].slot = to;
    }
    lower.size = keep;
    lower.others -= upper.others;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(run) + 1, upper);
    heads_.insert(heads_.begin() + static_cast<std::ptrdiff_t>(run) + 1, RunHead{});
    refreshHead(run + 1);
}

Value* MapObj::findInRuns(const Value& key) {
    if (runs_.empty()) return nullptr;
    Run& r = runs_[runFor(key)];
    const std::uint32_t i = lowerBoundInRun(r, key);
    return matchesAt(r, i, key) ? &r.pair(i).value : nullptr;
}

Value& MapObj::atInRuns(const Value& key) {
    if (runs_.empty()) {
        runs_.push_back(Run{});
        heads_.push_back(RunHead{});
        MapPair* p = insertInRun(runs_[0], 0, key);
        refreshHead(0);
        size_ = 1;
        nonInts_ = key.is(Tag::Int) ? 0 : 1;
        return p->value;
    }
    const std::size_t run = runFor(key);
    Run& r = runs_[run];
    const std::uint32_t i = lowerBoundInRun(r, key);
    if (matchesAt(r, i, key)) return r.pair(i).value;
    insertInRun(r, i, key);
    ++size_;
    if (!key.is(Tag::Int)) ++nonInts_;
    if (i == 0) refreshHead(run);
    if (r.size <= kRunMax) return r.pair(i).value;
    // A new last or first key of the map starts a run of its own, so that fills in ascending or
    // descending order leave full runs behind them; any other key splits its run in halves.
    std::uint32_t keep = r.size / 2;
    if (run + 1 == runs_.size() && i + 1 == r.size) keep = r.size - 1;
    else if (run == 0 && i == 0) keep = 1;
    splitRun(run, keep);
    return i < keep ? runs_[run].pair(i).value : runs_[run + 1].pair(i - keep).value;
}

bool MapObj::eraseInRuns(const Value& key) {
    if (runs_.empty()) return false;
    const std::size_t run = runFor(key);
    Run& r = runs_[run];
    const std::uint32_t i = lowerBoundInRun(r, key);
    if (!matchesAt(r, i, key)) return false;
    // Take the pair out and close the gap before releasing it: releasing may run code that
    // reaches this map. The pair in the last slot moves into the freed one.
    Entry* entries = r.entries();
    const std::uint32_t slot = entries[i].slot;
    const std::uint32_t last = r.size - 1;
    MapPair gone;
    std::memcpy(static_cast<void*>(&gone), static_cast<const void*>(&r.pairs[slot]), sizeof(MapPair));
    if (slot != last) {
        std::memcpy(static_cast<void*>(&r.pairs[slot]), static_cast<const void*>(&r.pairs[last]), sizeof(MapPair));
        for (std::uint32_t j = 0;; ++j) {
            if (entries[j].slot == last) {
                entries[j].slot = slot;
                break;
            }
        }
    }
    std::memmove(entries + i, entries + i + 1, (r.size - i - 1) * sizeof(Entry));
    if (!gone.key.is(Tag::Int)) {
        --r.others;
        --nonInts_;
    }
    --r.size;
    --size_;
    if (r.size == 0) {
        ::operator delete(r.pairs);
        runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run));
        heads_.erase(heads_.begin() + static_cast<std::ptrdiff_t>(run));
        if (runs_.empty()) resetEmpty();  // an empty map starts dense again
    } else {
        if (i == 0) refreshHead(run);
        // Runs left small join a neighbour, so the index stays short after many erasures.
        if (r.size < kRunMax / 4) {
            if (run + 1 < runs_.size() && r.size + runs_[run + 1].size <= kRunMax / 2) mergeWithNext(run);
            else if (run > 0 && r.size + runs_[run - 1].size <= kRunMax / 2) mergeWithNext(run - 1);
        }
    }
    gone.key = Value();  // the key, then the value
    gone.value = Value();
    return true;
}

// --- the dense int form ------------------------------------------------------------------

namespace {

constexpr std::int64_t kIntMin = INT32_MIN;
constexpr std::int64_t kIntMax = INT32_MAX;
constexpr std::size_t kFirstCells = 8;

// The most ints the dense form may span with n pairs.
std::size_t denseSpanLimit(std::size_t n) noexcept { return 2 * n + MapObj::kDenseSlack; }

// The cells for a dense form that must span `span` ints with n pairs, growing from `had` cells:
// at least double, so growth is amortized, but never more than a small multiple of the pairs.
std::size_t grownCells(std::size_t span, std::size_t had, std::size_t n) noexcept {
    const std::size_t bound = 2 * n + n / 2 + MapObj::kDenseSlack;
    return std::max({span, std::min(std::max(2 * had, kFirstCells), bound)});
}

// The capacity of a run made for n pairs, as insertInRun grows them.
std::uint32_t runCapacityFor(std::uint32_t n) noexcept {
    std::uint32_t cap = 4;
    while (cap < n + 1 && cap < MapObj::kRunMax + 1) cap = std::min<std::uint32_t>(cap * 2, MapObj::kRunMax + 1);
    return cap;
}

// Int keys equivalent to float f are the ints i with float(i) == f; they form one range.
// The first int i with float(i) >= f, or kIntMax + 1 when there is none.
std::int64_t firstIntNotBelow(float f) noexcept {
    std::int64_t lo = kIntMin, hi = kIntMax + 1;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (static_cast<float>(static_cast<std::int32_t>(mid)) >= f) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

} // namespace

// Moves the cells of [lo_, hi_] into an array of `capacity` cells that covers [lo, hi], with
// the spare cells below the keys (for a form growing down) or above them. A larger array is
// the old one reallocated, which spares the system a copy and a fresh page for each page of
// pairs already held; empty cells are zero bytes, as a default MapPair is.
void MapObj::placeCells(std::int64_t lo, std::int64_t hi, std::size_t capacity, bool roomBelow) {
    std::int64_t base = roomBelow ? hi - static_cast<std::int64_t>(capacity) + 1 : lo;
    base = std::min(std::max(base, kIntMin), kIntMax + 1 - static_cast<std::int64_t>(capacity));
    const std::size_t held = size_ > 0 ? static_cast<std::size_t>(hi_ - lo_ + 1) : 0;
    const std::size_t from = size_ > 0 ? static_cast<std::size_t>(lo_ - base_) : 0;
    const std::size_t to = size_ > 0 ? static_cast<std::size_t>(lo_ - base) : 0;
    void* fresh;
    if (capacity >= cellCap_ && cells_) {
        fresh = std::realloc(static_cast<void*>(cells_), capacity * sizeof(MapPair));
        if (!fresh) throw std::bad_alloc();
        std::memmove(static_cast<char*>(fresh) + to * sizeof(MapPair), static_cast<char*>(fresh) + from * sizeof(MapPair),
                     held * sizeof(MapPair));
    } else {
        fresh = std::malloc(capacity * sizeof(MapPair));
        if (!fresh) throw std::bad_alloc();
        if (held) std::memcpy(static_cast<char*>(fresh) + to * sizeof(MapPair), static_cast<const void*>(cells_ + from), held * sizeof(MapPair));
        std::free(static_cast<void*>(cells_));
    }
    // A MapPair is its values' bytes: the moves above carry the pairs and the empty cells alike.
    std::memset(fresh, 0, to * sizeof(MapPair));
    std::memset(static_cast<char*>(fresh) + (to + held) * sizeof(MapPair), 0, (capacity - to - held) * sizeof(MapPair));
    cells_ = static_cast<MapPair*>(fresh);
    cellCap_ = capacity;
    base_ = base;
}

// Narrows lo_ and hi_ to the first and last key held; size_ > 0.
void MapObj::tightenDenseBounds() noexcept {
    while (cellOf(lo_)->key.isUndefined()) ++lo_;
    while (cellOf(hi_)->key.isUndefined()) --hi_;
    erasedSinceTight_ = 0;
}

// Whether number v (an int or float, not a reference) is equivalent to a key held in the
// dense form, and which. The same answer as the lower-bound search over the sorted pairs: a
// float compares with an int by its float value; keys of other kinds match no int.
bool MapObj::denseKeyOf(const Value& v, std::int32_t& k) const {
    if (size_ == 0) return false;
    if (v.is(Tag::Int)) {
        k = v.asInt();
        const MapPair* c = cellOf(k);
        return c && !c->key.isUndefined();
    }
    if (!v.is(Tag::Float)) return false;
    const float f = v.asFloat();
    std::int64_t i = lo_;
    if (f == f) {
        i = std::max<std::int64_t>(i, firstIntNotBelow(f));
    } else {
        // A NaN orders before nothing: the lower bound is the first pair, and it matches.
        while (cellOf(static_cast<std::int32_t>(i))->key.isUndefined()) ++i;
        k = static_cast<std::int32_t>(i);
        return true;
    }
    for (; i <= hi_ && static_cast<float>(static_cast<std::int32_t>(i)) == f; ++i) {
        if (!cellOf(static_cast<std::int32_t>(i))->key.isUndefined()) {
            k = static_cast<std::int32_t>(i);
            return true;
        }
    }
    return false;
}

// Stores int key k, absent and inside the cells.
Value& MapObj::insertDense(std::int32_t k) {
    MapPair* c = cellOf(k);
    c->key.setPlainInt(k);
    if (size_ == 0) lo_ = hi_ = k;
    if (k < lo_) lo_ = k;
    if (k > hi_) hi_ = k;
    ++size_;
    return c->value;
}

// Moves the pairs of the dense form into runs, in key order.
void MapObj::denseToRuns() {
    constexpr std::uint32_t kFill = MapObj::kRunMax / 2 + MapObj::kRunMax / 4;
    std::vector<Run> runs;
    runs.reserve(size_ / kFill + 1);
    std::size_t left = size_;
    if (size_ > 0) {
        for (std::int64_t i = lo_ - base_, last = hi_ - base_; i <= last; ++i) {
            const MapPair& p = cells_[i];
            if (p.key.isUndefined()) continue;
            if (runs.empty() || runs.back().size == kFill) {
                runs.push_back(newRun(runCapacityFor(static_cast<std::uint32_t>(std::min<std::size_t>(left, kFill)))));
            }
            Run& r = runs.back();
            std::memcpy(static_cast<void*>(r.pairs + r.size), static_cast<const void*>(&p), sizeof(MapPair));
            r.entries()[r.size] = Entry{p.key.asInt(), r.size};
            ++r.size;
            --left;
        }
    }
    std::free(static_cast<void*>(cells_));
    cells_ = nullptr;
    cellCap_ = 0;
    base_ = 0;
    dense_ = false;
    runs_ = std::move(runs);
    heads_.assign(runs_.size(), RunHead{});
    for (std::size_t r = 0; r < runs_.size(); ++r) refreshHead(r);
    nonInts_ = 0;
    nextCheck_ = std::max<std::size_t>(2 * size_, kDenseSlack);
}

// Before int key k is looked up to the runs form, once the size has doubled since the
// pairs left the dense form: moves the pairs back into it when every key is an int and they
// span few enough ints with k; when they do not, that costs three reads.
bool MapObj::runsToDense(std::int32_t k) {
    if (nonInts_ > 0) return false;
    const Run& last = runs_.back();
    const std::int32_t first = heads_[0].firstInt, end = last.entries()[last.size - 1].key;
    const std::int64_t lo = std::min(first, k), hi = std::max(end, k);
    const auto span = static_cast<std::size_t>(hi - lo + 1);
    if (span > denseSpanLimit(size_ + 1)) return false;
    const std::size_t cap = grownCells(span, span, size_ + 1);
    auto* cells = static_cast<MapPair*>(std::calloc(cap, sizeof(MapPair)));
    if (!cells) throw std::bad_alloc();
    const std::int64_t base = std::min(lo, kIntMax + 1 - static_cast<std::int64_t>(cap));
    for (Run& r : runs_) {
        for (std::uint32_t i = 0; i < r.size; ++i) {
            const Entry e = r.entries()[i];
            std::memcpy(static_cast<void*>(cells + (e.key - base)), static_cast<const void*>(r.pairs + e.slot), sizeof(MapPair));
        }
        ::operator delete(r.pairs);
    }
    runs_.clear();
    heads_.clear();
    dense_ = true;
    cells_ = cells;
    cellCap_ = cap;
    base_ = base;
    lo_ = first;
    hi_ = end;
    erasedSinceTight_ = 0;
    return true;
}

// After a pair has left the dense form: an empty map lets its cells go; cells that outnumber
// the pairs eightfold are fitted to the keys again, or, when the keys left are too far apart
// for the dense form, the pairs move to runs.
void MapObj::afterDenseErase() {
    if (size_ == 0) {
        std::free(static_cast<void*>(cells_));
        resetEmpty();
        return;
    }
    ++erasedSinceTight_;
    if (cellCap_ <= 8 * kDenseSlack || size_ * 8 >= cellCap_) return;
    tightenDenseBounds();
    const auto span = static_cast<std::size_t>(static_cast<std::int64_t>(hi_) - lo_ + 1);
    if (span > denseSpanLimit(size_)) {
        denseToRuns();
        return;
    }
    placeCells(lo_, hi_, std::max(span, denseSpanLimit(size_)), false);
}

// A reference key is read once, before the storage is looked at: reading it may run code that
// changes this map.
Value* MapObj::findOther(const Value& key) {
    Value held;
    const Value& v = dense_ && key.is(Tag::Reference) ? (held = key.got()) : key;
    if (!dense_) return findInRuns(key);
    std::int32_t k;
    return denseKeyOf(v, k) ? &cellOf(k)->value : nullptr;
}

Value& MapObj::atOther(const Value& key) {
    if (!dense_) {
        if (key.is(Tag::Int) && size_ + 1 >= nextCheck_ && runsToDense(key.asInt())) {
            MapPair* c = cellOf(key.asInt());
            return c->key.isUndefined() ? insertDense(key.asInt()) : c->value;
        }
        return atInRuns(key);
    }
    if (key.is(Tag::Int)) {
        const std::int32_t k = key.asInt();
        if (MapPair* c = cellOf(k)) {
            if (c->key.isUndefined()) return insertDense(k);
            return c->value;
        }
        if (size_ == 0) {
            placeCells(k, k, kFirstCells, false);
            return insertDense(k);
        }
        // Outside the cells: grow them, unless the keys would then lie too far apart.
        auto spanWith = [&] {
            return static_cast<std::size_t>(std::max<std::int64_t>(hi_, k) - std::min<std::int64_t>(lo_, k) + 1);
        };
        std::size_t span = spanWith();
        if (span > denseSpanLimit(size_ + 1) && erasedSinceTight_ > 0 && erasedSinceTight_ * 8 >= cellCap_) {
            tightenDenseBounds();  // erasures may have narrowed the keys
            span = spanWith();
        }
        if (span <= denseSpanLimit(size_ + 1)) {
            placeCells(std::min(lo_, k), std::max(hi_, k), grownCells(span, cellCap_, size_ + 1), k < lo_);
            return insertDense(k);
        }
        denseToRuns();
        return atInRuns(key);
    }
    Value held;
    const Value& v = key.is(Tag::Reference) ? (held = key.got()) : key;
    std::int32_t k;
    if (dense_ && denseKeyOf(v, k)) return cellOf(k)->value;
    if (dense_) denseToRuns();  // a key that is not an int
    return atInRuns(key);
}

bool MapObj::erase(const Value& key) {
    Value held;
    const Value& v = dense_ && key.is(Tag::Reference) ? (held = key.got()) : key;
    if (!dense_) return eraseInRuns(key);
    std::int32_t k = 0;
    if (!denseKeyOf(v, k)) return false;
    // Take the pair out before releasing it: releasing may run code that reaches this map.
    MapPair* c = cellOf(k);
    MapPair gone;
    std::memcpy(static_cast<void*>(&gone), static_cast<const void*>(c), sizeof(MapPair));
    new (c) MapPair();
    --size_;
    afterDenseErase();
    gone.key = Value();  // the key, then the value
    gone.value = Value();
    return true;
}

} // namespace vesk::script
