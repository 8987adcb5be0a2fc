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
            MapPair& p = r.pairs[--r.size];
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

// Index of the first of the n pairs whose key does not order before `key`. Int keys, the most
// common, compare inline where both are ints, as mapKeyLess itself does first.
std::uint32_t lowerBoundIn(const MapPair* pairs, std::uint32_t n, const Value& key) {
    std::uint32_t first = 0;
    if (key.is(Tag::Int)) {
        const std::int32_t k = key.asInt();
        while (n > 0) {
            const std::uint32_t half = n / 2;
            const Value& at = pairs[first + half].key;
            if (at.is(Tag::Int) ? at.asInt() < k : mapKeyLess(at, key)) {
                first += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
        return first;
    }
    while (n > 0) {
        const std::uint32_t half = n / 2;
        if (mapKeyLess(pairs[first + half].key, key)) {
            first += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first;
}

} // namespace

// Whether `key` orders before the run's first key; the same answer as mapKeyLess, with its two
// fast cases read from the index.
bool MapObj::keyBeforeRun(const Value& key, std::size_t run) const {
    const RunHead& h = heads_[run];
    if (key.tag() == h.tag) {
        if (h.tag == Tag::Int) return key.asInt() < h.firstInt;
        if (h.tag == Tag::String) return key.str() < *h.firstText;
    }
    return mapKeyLess(key, runs_[run].pairs[0].key);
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
    const Value& k = runs_[run].pairs[0].key;
    RunHead& h = heads_[run];
    h.tag = k.tag();
    h.firstInt = k.is(Tag::Int) ? k.asInt() : 0;
    h.firstText = k.is(Tag::String) ? &k.str() : nullptr;
}

namespace {

constexpr std::size_t kBytesPerPair = sizeof(MapPair) + sizeof(std::int32_t);

// The dense int that stands for a key in a run's int array.
std::int32_t denseInt(const Value& key) noexcept { return key.is(Tag::Int) ? key.asInt() : 0; }

// Index of the first of the n ints not below k; n > 0. Without branches on the data, so the
// loads of the steps can overlap.
std::uint32_t lowerBoundOfInt(const std::int32_t* ints, std::uint32_t n, std::int32_t k) {
    const std::int32_t* base = ints;
    while (n > 1) {
        const std::uint32_t half = n / 2;
        base = base[half - 1] < k ? base + half : base;
        n -= half;
    }
    return static_cast<std::uint32_t>(base - ints) + (*base < k ? 1u : 0u);
}

} // namespace

std::uint32_t MapObj::lowerBoundInRun(const Run& r, const Value& key) {
    if (r.others == 0 && key.is(Tag::Int)) return lowerBoundOfInt(r.ints(), r.size, key.asInt());
    return lowerBoundIn(r.pairs, r.size, key);
}

// Whether the pair at the lower bound i holds a key equivalent to `key`.
bool MapObj::matchesAt(const Run& r, std::uint32_t i, const Value& key) {
    if (i >= r.size) return false;
    if (r.others == 0 && key.is(Tag::Int)) return r.ints()[i] == key.asInt();
    return !mapKeyLess(key, r.pairs[i].key);
}

void MapObj::reserveRun(Run& r, std::uint32_t cap) {
    if (cap <= r.capacity) return;
    auto* fresh = static_cast<MapPair*>(::operator new(cap * kBytesPerPair));
    if (r.size) {
        std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(r.pairs), r.size * sizeof(MapPair));
        std::memcpy(fresh + cap, r.ints(), r.size * sizeof(std::int32_t));
    }
    ::operator delete(r.pairs);
    r.pairs = fresh;
    r.capacity = cap;
}

MapPair* MapObj::insertInRun(Run& r, std::uint32_t i, const Value& key) {
    if (r.size == r.capacity) reserveRun(r, r.capacity == 0 ? 4 : std::min<std::uint32_t>(r.capacity * 2, kRunMax + 1));
    MapPair fresh{key, Value()};
    MapPair* p = r.pairs + i;
    std::memmove(static_cast<void*>(p + 1), static_cast<const void*>(p), (r.size - i) * sizeof(MapPair));
    std::memcpy(static_cast<void*>(p), static_cast<const void*>(&fresh), sizeof(MapPair));
    new (&fresh) MapPair();  // its bytes now belong to the slot
    std::int32_t* ints = r.ints();
    std::memmove(ints + i + 1, ints + i, (r.size - i) * sizeof(std::int32_t));
    ints[i] = denseInt(key);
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
    std::memcpy(r.ints() + r.size, next.ints(), next.size * sizeof(std::int32_t));
    r.size += next.size;
    r.others += next.others;
    ::operator delete(next.pairs);
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run) + 1);
    heads_.erase(heads_.begin() + static_cast<std::ptrdiff_t>(run) + 1);
}

// Moves the pairs of a full run after its first `keep` into a new run after it.
void MapObj::splitRun(std::size_t run, std::uint32_t keep) {
    const std::uint32_t moved = runs_[run].size - keep;
    Run upper;
    upper.capacity = kRunMax + 1;
    upper.pairs = static_cast<MapPair*>(::operator new(upper.capacity * kBytesPerPair));
    upper.size = moved;
    const Run& from = runs_[run];
    std::memcpy(static_cast<void*>(upper.pairs), static_cast<const void*>(from.pairs + keep), moved * sizeof(MapPair));
    std::memcpy(upper.ints(), from.ints() + keep, moved * sizeof(std::int32_t));
    if (from.others > 0) {
        for (std::uint32_t i = 0; i < moved; ++i) upper.others += upper.pairs[i].key.is(Tag::Int) ? 0 : 1;
    }
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(run) + 1, upper);
    heads_.insert(heads_.begin() + static_cast<std::ptrdiff_t>(run) + 1, RunHead{});
    Run& lower = runs_[run];
    lower.size = keep;
    lower.others -= runs_[run + 1].others;
    refreshHead(run + 1);
}

Value* MapObj::find(const Value& key) {
    if (runs_.empty()) return nullptr;
    Run& r = runs_[runFor(key)];
    const std::uint32_t i = lowerBoundInRun(r, key);
    return matchesAt(r, i, key) ? &r.pairs[i].value : nullptr;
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
    if (matchesAt(r, i, key)) return r.pairs[i].value;
    insertInRun(r, i, key);
    ++size_;
    if (i == 0) refreshHead(run);
    if (r.size <= kRunMax) return r.pairs[i].value;
    // A new last or first key of the map starts a run of its own, so that fills in ascending or
    // descending order leave full runs behind them; any other key splits its run in halves.
    std::uint32_t keep = r.size / 2;
    if (run + 1 == runs_.size() && i + 1 == r.size) keep = r.size - 1;
    else if (run == 0 && i == 0) keep = 1;
    splitRun(run, keep);
    return i < keep ? runs_[run].pairs[i].value : runs_[run + 1].pairs[i - keep].value;
}

bool MapObj::erase(const Value& key) {
    if (runs_.empty()) return false;
    const std::size_t run = runFor(key);
    Run& r = runs_[run];
    const std::uint32_t i = lowerBoundInRun(r, key);
    if (!matchesAt(r, i, key)) return false;
    // Take the pair out and close the gap before releasing it: releasing may run code that
    // reaches this map.
    MapPair gone;
    std::memcpy(static_cast<void*>(&gone), static_cast<const void*>(&r.pairs[i]), sizeof(MapPair));
    std::memmove(static_cast<void*>(r.pairs + i), static_cast<const void*>(r.pairs + i + 1),
                 (r.size - i - 1) * sizeof(MapPair));
    std::int32_t* ints = r.ints();
    std::memmove(ints + i, ints + i + 1, (r.size - i - 1) * sizeof(std::int32_t));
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
