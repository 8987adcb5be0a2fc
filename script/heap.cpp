#include "script/heap.h"

#include "script/object.h"
#include "script/thread.h"

#include <algorithm>
#include <cstring>

namespace vesk::script {

void releaseBackToFront(std::vector<Value>& v) noexcept {
    while (!v.empty()) v.pop_back();
}

ArrayObj::~ArrayObj() { releaseBackToFront(elements); }

MapObj::~MapObj() { clear(); }

void MapObj::clear() noexcept {
    // Detach the pairs first: releasing them may run code that reaches this map.
    std::vector<Run> runs;
    runs.swap(runs_);
    heads_.clear();
    size_ = 0;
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

// Identity key of a category-5 key: null 0, an object its id, any other record its address.
std::uint64_t identityKey(const Value& v) {
    switch (v.tag()) {
    case Tag::Null: return 0;
    case Tag::Object: return v.objectPtr()->id;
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

Value* MapObj::find(const Value& key) {
    if (runs_.empty()) return nullptr;
    Run& r = runs_[runFor(key)];
    const std::uint32_t i = lowerBoundInRun(r, key);
    return matchesAt(r, i, key) ? &r.pair(i).value : nullptr;
}

Value& MapObj::at(const Value& key) {
    if (runs_.empty()) {
        runs_.push_back(Run{});
        heads_.push_back(RunHead{});
        MapPair* p = insertInRun(runs_[0], 0, key);
        refreshHead(0);
        size_ = 1;
        return p->value;
    }
    const std::size_t run = runFor(key);
    Run& r = runs_[run];
    const std::uint32_t i = lowerBoundInRun(r, key);
    if (matchesAt(r, i, key)) return r.pair(i).value;
    insertInRun(r, i, key);
    ++size_;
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

bool MapObj::erase(const Value& key) {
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
    if (!gone.key.is(Tag::Int)) --r.others;
    --r.size;
    --size_;
    if (r.size == 0) {
        ::operator delete(r.pairs);
        runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run));
        heads_.erase(heads_.begin() + static_cast<std::ptrdiff_t>(run));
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

} // namespace vesk::script
