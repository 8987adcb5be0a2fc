/*
 * Checks how the script heap orders map keys, finds them, moves pairs between storage forms and
 * releases what its objects hold. The storage tests make the same changes to a MapObj and to a
 * plain model, SortedArrayModel or OrderedModel, then compare the whole sequences. Both models
 * order keys by mapKeyLess, so they test storage and search but not the order itself, which the
 * first test pins with fixed strings. The release tests put Probe objects into containers, drop
 * the last reference and read the names the probes logged, so a log must outlive its probes.
 */
#include "script/heap.h"
#include "script/object.h"
#include "script/thread.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::script;

namespace {

const ClassInfo kProbeClass{"probe"};

// An object that records when it is freed.
struct Probe : Object {
    Probe(std::vector<std::string>* log, std::string name, std::uint64_t objectId)
        : Object(&kProbeClass), log_(log), name_(std::move(name)) {
        // Object keys sort by this id, so two probes with the same id are one key in a map. Tests
        // that use probes as separate keys must pass different ids.
        id = objectId;
    }
    ~Probe() override { log_->push_back(name_); }
    std::vector<std::string>* log_;
    std::string name_;
};

// The returned Value holds the only reference. Unless it is stored somewhere, the probe is freed,
// and its name logged, at the end of the calling statement.
Value probe(std::vector<std::string>& log, const char* name, std::uint64_t id = 1) {
    return Value::object(new Probe(&log, name, id));
}

Value str(const char16_t* s) { return Value::string(std::u16string(s)); }

// The pointers lead into the map's own storage, so they hold only until the map is next changed.
// Callers take a new list after a change.
std::vector<const MapPair*> pairsOf(const MapObj& m) {
    std::vector<const MapPair*> out;
    for (const MapPair& p : m) out.push_back(&p);
    return out;
}

// Writes the keys in iteration order, separated by spaces. The exported text shows the kind of a
// key as well as its value: int 1 gives 1, float 1.5 gives 1.500 and a string keeps its quotes, so
// a test can see which of two equivalent keys was stored.
std::string keys(MapObj& m) {
    std::string out;
    for (const MapPair& p : m) {
        if (!out.empty()) out += ' ';
        out += utf16ToUtf8(p.key.exportSource());
    }
    return out;
}

} // namespace

TEST(ScriptHeap, MapKeyOrderAndEquivalence) {
    auto fn = [] {
        auto* f = new FuncObj();
        return Value::function(f);
    };
    auto* t1 = new ThreadObj();
    Value th = Value::thread(t1);
    // Declared before the cases, since locals are destroyed in reverse order and the probes inside
    // the cases still write to the log when they go.
    std::vector<std::string> log;
    struct Case { const char* name; std::vector<Value> keys; const char* order; };
    const Case cases[] = {
        {"int 1, float 1, string 1", {Value::integer(1), Value::number(1.0f), str(u"1")},
         "1 \"1\""},
        {"numbers, strings, null", {Value::integer(2), str(u"b"), Value::null(), str(u"a"),
                                    Value::number(1.5f)},
         "1.500 2 \"a\" \"b\" null"},
        {"true then false is one key", {Value::boolean(true), Value::boolean(false)}, "true"},
        {"categories", {Value::quat(0, 0, 0, 1), Value::vector(1, 2, 3), Value::newMap(), fn(),
                        Value::newArray(), Value::null(), str(u""), Value::number(-1),
                        Value::boolean(false), Value()},
         "0 /* cannot export variant */ false -1.000 \"\" null [] "
         "null /* cannot export function */ map [] vector(1.000, 2.000, 3.000) "
         "quat(0.000, 0.000, 0.000, 1.000)"},
        {"one array key", {Value::newArray(), Value::newArray()}, "[]"},
        {"undefined and macro", {Value(), Value::macro(new MacroObj())},
         "0 /* cannot export variant */"},
        {"strings by unsigned code unit",
         {Value::string(std::u16string(1, char16_t(0xE9))), str(u"z"), str(u"za"), str(u"Z")},
         "\"Z\" \"z\" \"za\" \"\\u00E9\""},
        {"ints signed", {Value::integer(5), Value::integer(-7), Value::integer(0)}, "-7 0 5"},
        {"objects by id, null first", {probe(log, "b", 9), probe(log, "a", 4), Value::null()},
         "null null /* cannot export object */ null /* cannot export object */"},
        {"thread and null", {th, Value::null(), th}, "null null /* cannot export object */"},
    };
    for (const auto& c : cases) {
        Value m = Value::newMap();
        int n = 0;
        // Equivalent keys fall on one pair and the first key stays. In the first row int 1 makes
        // the pair and float 1 only overwrites its value, so the text begins with 1 and not 1.000.
        for (const Value& k : c.keys) m.mapObj()->at(k) = Value::integer(n++);
        EXPECT_EQ(keys(*m.mapObj()), c.order) << c.name;
    }
    // Objects order by id: the older object first.
    Value m = Value::newMap();
    // The higher id goes in first, so insertion order would give 9, 4 and only ordering by id
    // gives 4, 9.
    m.mapObj()->at(probe(log, "new", 9)) = Value::integer(1);
    m.mapObj()->at(probe(log, "old", 4)) = Value::integer(2);
    const std::vector<const MapPair*> byId = pairsOf(*m.mapObj());
    EXPECT_EQ(byId[0]->key.objectPtr()->id, 4u);
    EXPECT_EQ(byId[1]->key.objectPtr()->id, 9u);

    // NaN keys are equivalent to every number (neither less nor greater).
    EXPECT_FALSE(mapKeyLess(Value::number(NAN), Value::integer(3)));
    EXPECT_FALSE(mapKeyLess(Value::integer(3), Value::number(NAN)));
}

TEST(ScriptHeap, MapLookups) {
    Value m = Value::newMap();
    MapObj& map = *m.mapObj();
    EXPECT_EQ(map.find(Value::integer(1)), nullptr);
    EXPECT_FALSE(map.erase(Value::integer(1)));
    // Unlike find, at inserts a missing key with an undefined value, so this check itself leaves
    // int 1 in the map. The sizes below count that pair.
    EXPECT_TRUE(map.at(Value::integer(1)).isUndefined());
    EXPECT_EQ(map.size(), 1u);

    map.at(Value::boolean(true)) = str(u"t");
    map.at(Value::boolean(false)) = str(u"f");
    ASSERT_EQ(map.size(), 2u);
    EXPECT_TRUE(pairsOf(map)[0]->key.asBool());  // the first key stays, the value is the later one
    EXPECT_EQ(pairsOf(map)[0]->value.str(), u"f");

    map.at(Value::number(1.0f)) = Value::integer(10);  // same key as int 1
    EXPECT_EQ(map.size(), 2u);
    // Writing through float 1 changed the value but left the stored key an int.
    EXPECT_TRUE(pairsOf(map)[1]->key.is(Tag::Int));
    ASSERT_NE(map.find(Value::integer(1)), nullptr);
    EXPECT_EQ(map.find(Value::number(1.0f))->asInt(), 10);
    EXPECT_EQ(map.find(str(u"1")), nullptr);

    // A key given through a reference is read through its getter.
    Value slot = Value::integer(1);
    // Both lambdas capture slot by reference, so the lookup sees the value slot has at the time of
    // the call, and slot must outlive ref.
    Value ref = Value::reference(new RefObj([&] { return slot; }, [&](const Value& v) { slot = v; }));
    ASSERT_NE(map.find(ref), nullptr);

    EXPECT_FALSE(map.erase(str(u"x")));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.erase(Value::number(1.0f)));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find(Value::integer(1)), nullptr);

    // Lookups stay correct over many keys inserted out of order.
    Value big = Value::newMap();
    // 7919 and 500 share no factor, so the product modulo 500 takes each value from 0 to 499 once,
    // in scattered order: 0, 419, 338 and so on. That is why the size must be exactly 500.
    for (int i = 0; i < 500; ++i) big.mapObj()->at(Value::integer((i * 7919) % 500)) = Value::integer(i);
    ASSERT_EQ(big.mapObj()->size(), 500u);
    const std::vector<const MapPair*> bigPairs = pairsOf(*big.mapObj());
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(bigPairs[static_cast<std::size_t>(i)]->key.asInt(), i);
        ASSERT_NE(big.mapObj()->find(Value::number(static_cast<float>(i))), nullptr);
    }
}

// The map as one sorted array with a binary search, the plainest form of the key order: the
// map's storage must hold the same pairs in the same order after any run of changes.
struct SortedArrayModel {
    std::vector<MapPair> pairs;
    // Returns the index of the first key that does not order before the sought one, or the size if
    // there is none. With keys 2, 4, 6 and sought key 4, half is 1 and 4 is not less, so n becomes
    // 1; then 2 is less, so first becomes 1 and the search ends there.
    std::size_t lowerBound(const Value& key) const {
        std::size_t first = 0, n = pairs.size();
        while (n > 0) {
            std::size_t half = n / 2;
            if (mapKeyLess(pairs[first + half].key, key)) {
                first += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
        return first;
    }
    // Expects i to come from lowerBound for the same key. That already rules out the stored key
    // being less, so one comparison the other way is enough to prove the two equivalent.
    bool has(std::size_t i, const Value& key) const { return i < pairs.size() && !mapKeyLess(key, pairs[i].key); }
    // Inserting at the lower bound keeps the array sorted without a separate sort. The returned
    // reference points into the vector, so use it before the next insert or erase.
    Value& at(const Value& key) {
        std::size_t i = lowerBound(key);
        if (!has(i, key)) pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(i), MapPair{key, Value()});
        return pairs[i].value;
    }
    bool erase(const Value& key) {
        std::size_t i = lowerBound(key);
        if (!has(i, key)) return false;
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
};

std::string pairText(const MapPair& p) {
    return utf16ToUtf8(p.key.exportSource()) + "=" + utf16ToUtf8(p.value.exportSource());
}

// Sizes around the storage's run length (one run, a split, several splits), keys of one kind or
// mixed, filled in each order, then thinned out so that runs empty and join.
TEST(ScriptHeap, MapStorageKeepsOneSortedSequence) {
    enum class Order { Ascending, Descending, Random, Alternating };
    enum class Keys { Ints, Texts, Mixed };
    struct Case {
        const char* name;
        int n;
        Order order;
        Keys keys;
        int eraseEvery;  // then erase every k-th key of the fill order (0: none)
    };
    // The sizes are built from kRunMax, so the cases stay on the edges of a run if that constant
    // changes.
    const int run = static_cast<int>(MapObj::kRunMax);
    const Case cases[] = {
        {"one pair", 1, Order::Ascending, Keys::Ints, 1},
        {"a full run, descending", run, Order::Descending, Keys::Ints, 0},
        {"one past a run, ascending", run + 1, Order::Ascending, Keys::Ints, 2},
        {"one past a run, descending", run + 1, Order::Descending, Keys::Texts, 1},
        {"two runs and one, random", 2 * run + 1, Order::Random, Keys::Ints, 3},
        {"many runs, random", 20 * run + 7, Order::Random, Keys::Mixed, 2},
        {"many runs, alternating ends", 9 * run, Order::Alternating, Keys::Texts, 1},
        {"many runs, descending, thinned", 12 * run, Order::Descending, Keys::Mixed, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> order(static_cast<std::size_t>(c.n));
        for (int i = 0; i < c.n; ++i) order[static_cast<std::size_t>(i)] = i;
        if (c.order == Order::Descending) std::reverse(order.begin(), order.end());
        std::uint32_t seed = 7;
        if (c.order == Order::Random) {
            // A shuffle from the back, swapping each slot with one at or before it. The generator
            // is seeded with a constant and wraps as unsigned arithmetic, so a failing order comes
            // back on the next run. The shift drops the low bits, which repeat with short periods
            // in a generator of this kind.
            for (std::size_t i = order.size(); i > 1; --i) {
                seed = seed * 1664525u + 1013904223u;
                std::swap(order[i - 1], order[(seed >> 8) % i]);
            }
        }
        if (c.order == Order::Alternating) {
            // Takes the lowest and the highest index left in turn. For n = 6 the order is 0, 5, 1,
            // 4, 2, 3, so inserts close in on the middle from both ends.
            for (int i = 0; i < c.n; ++i) order[static_cast<std::size_t>(i)] = i % 2 ? c.n - 1 - i / 2 : i / 2;
        }
        // Gives the same key for the same i each time, and different i give different keys. Mixed
        // turns 0, 1, 2, 3 into int 0, float 1.5, text k2, int 3. Text keys sort by code unit, so
        // key10 comes before key2 and an ascending fill is not ascending in key order.
        auto key = [&](int i) {
            switch (c.keys) {
            case Keys::Ints: return Value::integer(i * 3);
            case Keys::Texts: return Value::string(("key" + std::to_string(i)).c_str());
            default:
                if (i % 3 == 0) return Value::integer(i);
                if (i % 3 == 1) return Value::number(static_cast<float>(i) + 0.5f);
                return Value::string(("k" + std::to_string(i)).c_str());
            }
        };
        Value m = Value::newMap();
        MapObj& map = *m.mapObj();
        SortedArrayModel model;
        // Compares exported text of key and value, so a pair with the right value under a key of
        // another kind still differs. The size is checked separately because the map reports it
        // apart from its iteration.
        auto same = [&] {
            std::vector<std::string> got, want;
            for (const MapPair& p : map) got.push_back(pairText(p));
            for (const MapPair& p : model.pairs) want.push_back(pairText(p));
            return got == want && map.size() == model.pairs.size();
        };
        int step = 0;
        for (int i : order) {
            map.at(key(i)) = Value::integer(i);
            model.at(key(i)) = Value::integer(i);
            map.at(key(i / 2)) = Value::integer(-i);  // mostly a present key
            model.at(key(i / 2)) = Value::integer(-i);
            // Comparing everything costs time in proportion to the size, so large maps are
            // compared on every 37th step only. Maps of up to two runs are compared after each
            // step, where a bad split shows at once.
            if (++step % 37 == 0 || c.n <= 2 * run) {
                ASSERT_TRUE(same()) << "after inserting " << i;
            }
        }
        ASSERT_TRUE(same());
        for (int i : order) {
            const Value* v = map.find(key(i));
            ASSERT_NE(v, nullptr) << i;
            // The key is known to be present, so the model's at only reads here and adds nothing.
            EXPECT_EQ(v->asInt(), model.at(key(i)).asInt());
        }
        EXPECT_EQ(map.find(Value::string("absent")), nullptr);
        if (c.eraseEvery == 0) continue;
        // k is a position in the fill order, not a key, so the erasures follow the pattern in
        // which the keys came in. A step of 1 empties the map completely.
        for (std::size_t k = 0; k < order.size(); k += static_cast<std::size_t>(c.eraseEvery)) {
            const bool had = model.erase(key(order[k]));
            EXPECT_EQ(map.erase(key(order[k])), had);
            // A second erase of the same key must find nothing, which fails if the pair was left
            // behind or stored twice.
            EXPECT_FALSE(map.erase(key(order[k])));
            if (k % 41 == 0) {
                ASSERT_TRUE(same()) << "after erasing " << order[k];
            }
        }
        ASSERT_TRUE(same());
        // What is left takes new keys in the gaps.
        for (int i = 0; i < c.n; i += 7) {
            map.at(key(i)) = Value::integer(1);
            model.at(key(i)) = Value::integer(1);
        }
        ASSERT_TRUE(same());
    }

    // The insert that splits a full run, at every position of it: the slot given back is the
    // new pair's.
    for (int at = 0; at <= run; ++at) {
        SCOPED_TRACE(at);
        Value m = Value::newMap();
        for (int i = 0; i < run; ++i) m.mapObj()->at(Value::integer(2 * i)) = Value::integer(2 * i);
        // Even keys 0 to 2 * run - 2 leave an odd gap at each position. at = 0 inserts -1 before
        // them all, at = 3 inserts 5 between 4 and 6, and at = run inserts after the last. Each
        // value equals its key, so a write through the wrong slot shows up below as a key and
        // value that differ.
        m.mapObj()->at(Value::integer(2 * at - 1)) = Value::integer(2 * at - 1);
        // One below the smallest key that can occur, -1, so the first pair passes the strict
        // comparison too.
        int previous = -2;
        for (const MapPair& p : *m.mapObj()) {
            ASSERT_EQ(p.key.asInt(), p.value.asInt());
            ASSERT_GT(p.key.asInt(), previous);
            previous = p.key.asInt();
        }
        ASSERT_EQ(m.mapObj()->size(), static_cast<std::size_t>(run) + 1);
        EXPECT_EQ(m.mapObj()->find(Value::integer(2 * at - 1))->asInt(), 2 * at - 1);
    }
}

// A run searches int keys in its dense copy of them only while every key of the run is an int:
// a run that gains a key of another kind, and loses it again, must answer int, float and
// reference lookups the same as the plain sorted array, at every position of the run.
TEST(ScriptHeap, MapRunsWithOtherKeysAmongInts) {
    const int run = static_cast<int>(MapObj::kRunMax);
    struct Case {
        const char* name;
        Value other;  // the key of another kind put among the ints
    };
    const Case cases[] = {
        {"float between two ints", Value::number(40.5f)},
        {"float equal to a stored int", Value::number(40.0f)},
        {"text after the ints", str(u"k")},
        {"null after the texts", Value::null()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value m = Value::newMap();
        MapObj& map = *m.mapObj();
        SortedArrayModel model;
        // Scattered even ints over two runs' worth, so the map has split and refilled runs.
        for (int i = 0; i < 2 * run; ++i) {
            const Value k = Value::integer(((i * 37) % (2 * run)) * 2);
            map.at(k) = Value::integer(i);
            model.at(k) = Value::integer(i);
        }
        // For 40.0 no new key appears when int 40 is stored: that pair just gets the value -1. The
        // later erase by 40.0 then removes the int pair itself, in the map and the model alike.
        map.at(c.other) = Value::integer(-1);
        model.at(c.other) = Value::integer(-1);
        auto same = [&] {
            std::vector<std::string> got, want;
            for (const MapPair& p : map) got.push_back(pairText(p));
            for (const MapPair& p : model.pairs) want.push_back(pairText(p));
            return got == want;
        };
        ASSERT_TRUE(same());
        // The range starts below the smallest stored int, passes through the odd gaps and ends
        // above the largest, so misses are tried at both ends and between keys.
        for (int k = -1; k <= 4 * run; ++k) {
            SCOPED_TRACE(k);
            // Looks the key up without the model's at, which would insert it when missing and
            // spoil the comparison.
            const Value* want = model.lowerBound(Value::integer(k)) < model.pairs.size() &&
                                        model.has(model.lowerBound(Value::integer(k)), Value::integer(k))
                                    ? &model.pairs[model.lowerBound(Value::integer(k))].value
                                    : nullptr;
            const Value* got = map.find(Value::integer(k));
            ASSERT_EQ(got == nullptr, want == nullptr);
            if (got) {
                EXPECT_EQ(got->asInt(), want->asInt());
            }
            const Value* asFloat = map.find(Value::number(static_cast<float>(k)));
            // Compares addresses, not values: the float and the int must lead to the very same
            // slot, or both to none.
            EXPECT_EQ(asFloat, got);
        }
        // Gone again, the ints are searched densely once more; erasing shuffles the slots.
        EXPECT_TRUE(map.erase(c.other));
        EXPECT_TRUE(model.erase(c.other));
        // Multiples of 6 are even, so these erasures hit the stored ints. The refill in steps of 5
        // then mixes new odd keys such as 5, erased keys such as 30 and present keys such as 10.
        for (int k = 0; k < 4 * run; k += 6) {
            EXPECT_EQ(map.erase(Value::integer(k)), model.erase(Value::integer(k)));
        }
        ASSERT_TRUE(same());
        for (int k = 0; k < 4 * run; k += 5) {
            map.at(Value::integer(k)) = Value::integer(k);
            model.at(Value::integer(k)) = Value::integer(k);
        }
        ASSERT_TRUE(same());
        Value slot = Value::integer(10);
        const Value ref = Value::reference(new RefObj([&] { return slot; }, [&](const Value& v) { slot = v; }));
        ASSERT_NE(map.find(ref), nullptr);
        // The refill stored 10 under key 10, so the reference, whose getter gives int 10, must
        // find that value.
        EXPECT_EQ(map.find(ref)->asInt(), 10);
        for (const MapPair& p : model.pairs) {
            const Value* v = map.find(p.key);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->asInt(), p.value.asInt());
        }
    }
}

namespace {

// The pairs in a std::map under mapKeyLess, looked up the way the map looks up: the first key
// that does not order before the sought one, matching when the sought one does not order
// before it (so a float finds the first int of equal float value, and a NaN the first pair).
struct OrderedModel {
    struct Less {
        bool operator()(const Value& a, const Value& b) const { return mapKeyLess(a, b); }
    };
    std::map<Value, int, Less> pairs;
    using It = std::map<Value, int, Less>::iterator;
    // Two keys match when neither orders before the other. lower_bound settles one direction, and
    // the comparison here settles the other.
    It match(const Value& key) {
        It it = pairs.lower_bound(key);
        return it != pairs.end() && !mapKeyLess(key, it->first) ? it : pairs.end();
    }
    // Looks for a match before inserting, so an equivalent key keeps the stored key and changes
    // only the value. This also keeps NaN out of the tree while there is a number at its front: it
    // would be equivalent to all numbers, and std::map needs an order in which equivalence carries
    // over.
    void put(const Value& key, int v) {
        It it = match(key);
        if (it == pairs.end()) it = pairs.emplace_hint(pairs.lower_bound(key), key, 0);
        it->second = v;
    }
};

// Stricter than key equivalence: int 1 and float 1 are one key to the map but not the same here,
// so keeping the wrong one of the two is noticed. Two NaNs count as the same, since == would never
// say so, and counted values must be the same heap object.
bool sameKey(const Value& a, const Value& b) {
    if (a.tag() != b.tag()) return false;
    switch (a.tag()) {
    case Tag::Int: return a.asInt() == b.asInt();
    case Tag::Float: return a.asFloat() == b.asFloat() || (std::isnan(a.asFloat()) && std::isnan(b.asFloat()));
    case Tag::String: return a.str() == b.str();
    default: return a.isCounted() ? a.heapObj() == b.heapObj() : true;
    }
}

// Makes the same changes to a map and to the model, and after each one compares the whole
// sequence of pairs, the size and the changed key's lookup; notes the first difference and how
// often the map changed its storage form.
struct MapDriver {
    Value holder = Value::newMap();
    // Bound to the object that holder keeps alive. Members are initialised in the order of
    // declaration, so holder must stay above this line.
    MapObj& map = *holder.mapObj();
    OrderedModel model;
    int step = 0;
    int toRuns = 0, toDense = 0;
    // A new map starts dense, so the first move to runs counts as a change of form.
    bool wasDense = true;
    std::string fault;

    void put(const Value& k, int v) {
        map.at(k) = Value::integer(v);
        model.put(k, v);
        check("put", k);
    }
    void drop(const Value& k) {
        // The model answers first, and its answer is what the map's erase must return. The match
        // may be a different key from k: dropping float 9.0 removes the pair of int 9.
        auto it = model.match(k);
        const bool had = it != model.pairs.end();
        if (had) model.pairs.erase(it);
        if (map.erase(k) != had) note("erase answer", k);
        check("erase", k);
    }
    void look(const Value& k) { check("find", k); }
    void clear() {
        map.clear();
        model.pairs.clear();
        check("clear", Value());
    }
    void note(const char* what, const Value& k) {
        // Only the first difference is kept, since later ones may merely follow from it. Steps are
        // counted from 1.
        if (fault.empty()) fault = "step " + std::to_string(step) + ": " + what + " " + utf16ToUtf8(k.exportSource());
    }
    void check(const char* op, const Value& k) {
        ++step;
        // Form changes are counted before the early return, so the counts stay complete after a
        // fault. The form is read once per step, so a change there and back inside one operation
        // would not be seen.
        if (map.isDense() != wasDense) {
            (map.isDense() ? toDense : toRuns) += 1;
            wasDense = map.isDense();
        }
        if (!fault.empty()) return;
        if (map.size() != model.pairs.size()) return note(op, k);
        auto it = model.pairs.begin();
        for (const MapPair& p : map) {
            if (it == model.pairs.end() || !sameKey(p.key, it->first) || !p.value.is(Tag::Int) || p.value.asInt() != it->second)
                return note(op, k);
            ++it;
        }
        if (it != model.pairs.end()) return note(op, k);
        // Runs after an erase as well. Then the key normally finds nothing, but a float may still
        // match another int of the same float value, and the model decides which answer is right.
        const Value* got = map.find(k);
        auto want = model.match(k);
        if ((got == nullptr) != (want == model.pairs.end()) || (got && got->asInt() != want->second)) note("lookup after", k);
    }
};

// Takes 64 bits so that cases can write sums near INT_MAX and INT_MIN without overflow in int. The
// result must fit 32 bits, as the cast would drop the rest.
Value I(std::int64_t k) { return Value::integer(static_cast<std::int32_t>(k)); }
Value F(float f) { return Value::number(f); }

} // namespace

// The dense int form and the runs, against the model: key sets that grow the dense form at
// both ends, send it to runs (a key of another kind, a key far away, erasures that leave it
// sparse), bring runs back at their check point, split and join runs, and reach the ends of
// the int range.
TEST(ScriptHeap, MapStorageFormsAgainstTheModel) {
    enum Form { Either, Dense, Runs };
    struct Case {
        const char* name;
        std::function<void(MapDriver&)> script;
        bool visitsRuns;   // the map must have moved to runs at least once
        bool backToDense;  // and have come back
        Form atEnd;
    };
    auto lcg = [](std::uint32_t& s) { return s = s * 1664525u + 1013904223u; };
    const Case cases[] = {
        {"grows at both ends",
         [](MapDriver& d) {
             for (int i = 0; i < 300; ++i) d.put(I(1000 - i), i);  // descending
             for (int i = 0; i < 300; ++i) d.put(I(1001 + i), i);  // ascending
             for (int i = 0; i < 200; ++i) {                       // outward both ways
                 d.put(I(700 - i), i);
                 d.put(I(1301 + i), -i);
             }
             // The stored keys are 501 to 1500, so the first and last of these, 499 and 1501, are
             // misses just outside both ends.
             for (int k = 499; k < 1502; k += 3) d.drop(I(k));
             for (int k = 490; k < 1510; k += 7) d.look(I(k));
         },
         false, false, Dense},
        {"a text key sends it to runs, doubling brings it back",
         [](MapDriver& d) {
             for (int i = 0; i < 200; ++i) d.put(I((i * 37) % 200), i);
             d.put(Value::string("k"), 1);
             d.look(I(36));
             d.drop(Value::string("k"));
             // Dropping the text leaves 200 ints. Filling up to 420 takes the map past twice that
             // size, which is enough for it to return to the dense form.
             for (int i = 200; i < 420; ++i) d.put(I(i), i);
         },
         true, true, Dense},
        {"a far key sends it to runs, doubling brings it back",
         [](MapDriver& d) {
             for (int i = 0; i < 100; ++i) d.put(I(99 - i), i);
             d.put(I(INT_MAX), 1);
             d.put(I(INT_MIN), 2);
             d.look(I(50));
             d.drop(I(INT_MAX));
             d.drop(I(INT_MIN));
             for (int i = 100; i < 260; ++i) d.put(I(i), i);
         },
         true, true, Dense},
        {"floats equal to ints stay dense, others go to runs",
         [](MapDriver& d) {
             for (int i = 0; i < 64; ++i) d.put(I(63 - i), i);
             d.put(F(5.0f), 100);  // the pair of 5
             d.look(F(7.0f));
             d.drop(F(9.0f));
             d.look(F(9.0f));
             d.look(F(-0.5f));
             d.look(F(70.0f));
             d.put(F(20.5f), 101);
             d.drop(F(20.5f));
             for (int i = 64; i < 200; ++i) d.put(I(i), i);
         },
         true, true, Dense},
        {"ints that share one float value",
         [](MapDriver& d) {
             // 16777216 is 2 to the 24th, and above it floats are 2 apart. These even keys all
             // have an exact float, while int 16777217 rounds to the float 16777216.
             for (int i = 40; i >= 0; --i) d.put(I(16777216 + 2 * i), i);
             for (int i = 0; i < 40; ++i) d.look(F(16777216.0f + static_cast<float>(i)));
             d.drop(F(16777218.0f));
             d.put(F(16777220.0f), 7);
             d.put(I(16777217), 8);
             // Ints 16777216 and 16777217 are both stored and share this float value, so the
             // lookup must give the lower one. Once that is dropped, the same float must find
             // 16777217.
             d.look(F(16777216.0f));
             d.drop(F(16777216.0f));
             d.look(F(16777216.0f));
         },
         false, false, Dense},
        {"NaN and references find their pairs",
         [](MapDriver& d) {
             for (int i = 0; i < 50; ++i) d.put(I(i * 2 + 10), i);
             Value slot = I(14);
             const Value ref = Value::reference(new RefObj([&] { return slot; }, [&](const Value& v) { slot = v; }));
             d.look(ref);
             slot = F(16.0f);
             d.look(ref);
             d.drop(ref);  // 16
             d.look(F(NAN));
             d.put(F(NAN), 99);  // the first pair's value
             d.drop(F(NAN));     // the first pair
             slot = I(15);
             d.put(ref, 5);  // the reference itself becomes a key
             d.look(I(15));
             // The stored key now reads as 17 instead of 15. Its neighbours are 14 and 18, as 16
             // was dropped above, so both sequences stay sorted. A value beyond a neighbour would
             // break the order that the searches rely on.
             slot = I(17);  // the stored key moves with its got value
             d.drop(ref);
         },
         true, false, Runs},
        {"erasures leave it sparse: runs",
         [](MapDriver& d) {
             // Only the multiples of 32 stay: 64 keys spread over 0 to 2016.
             for (int i = 0; i < 2048; ++i) d.put(I(i), i);
             for (int i = 0; i < 2048; ++i)
                 if (i % 32 != 0) d.drop(I(i));
         },
         true, false, Runs},
        {"erasures leave a block: shrinks and stays dense",
         [](MapDriver& d) {
             for (int i = 0; i < 2048; ++i) d.put(I(2047 - i), i);
             for (int i = 0; i < 1000; ++i) {  // from both ends inward
                 d.drop(I(i));
                 // The condition stops the upper side at 1100, so the block 1000 to 1099 is left.
                 // The two loops below then grow it again at both ends, to 700 up to 1399.
                 if (2047 - i >= 1100) d.drop(I(2047 - i));
             }
             for (int i = 0; i < 300; ++i) d.put(I(1100 + i), i);
             for (int i = 0; i < 300; ++i) d.put(I(999 - i), i);
         },
         false, false, Dense},
        {"a sliding window stays dense",
         [](MapDriver& d) {
             // At most 101 pairs exist at a time while the keys climb to 1999, so the window has
             // to move along with them and not keep room for all keys seen.
             for (int i = 0; i < 2000; ++i) {
                 d.put(I(i), i);
                 if (i >= 100) d.drop(I(i - 100));
             }
         },
         false, false, Dense},
        {"ints over the whole range: runs split and join",
         [&](MapDriver& d) {
             std::uint32_t s = 11;
             std::vector<std::int32_t> keys;
             for (int i = 0; i < 1500; ++i) {
                 keys.push_back(static_cast<std::int32_t>(lcg(s)));
                 d.put(I(keys.back()), i);
             }
             // 7 and 1500 share no factor, so each index is visited once, out of insertion order.
             // About one key in ten is kept, which empties runs and makes neighbours join.
             for (std::size_t i = 0; i < keys.size(); ++i)
                 if (lcg(s) % 10 != 0) d.drop(I(keys[(i * 7) % keys.size()]));
             for (std::size_t i = 0; i < keys.size(); i += 5) d.look(I(keys[i]));
         },
         true, false, Runs},
        {"clear between the forms",
         [](MapDriver& d) {
             for (int i = 0; i < 150; ++i) d.put(I(i), i);
             d.clear();
             for (int i = 0; i < 150; ++i) d.put(Value::string(("t" + std::to_string(i)).c_str()), i);
             d.clear();
             for (int i = 0; i < 150; ++i) d.put(I(-i), i);
             for (int i = 0; i < 150; ++i) d.drop(I(-i));  // empty again: dense, the next text goes to runs
             d.put(Value::string("x"), 1);
             d.drop(Value::string("x"));
             d.put(I(3), 3);
         },
         true, true, Dense},
        {"ends of the int range",
         [](MapDriver& d) {
             for (int i = 0; i < 300; ++i) d.put(I(static_cast<std::int64_t>(INT_MAX) - i), i);
             // Only INT_MAX - 299 to INT_MAX are stored, so the lookups from i = 150 on miss below
             // the window.
             for (int i = 0; i < 300; ++i) d.look(I(static_cast<std::int64_t>(INT_MAX) - 2 * i));
             d.clear();
             for (int i = 0; i <= 300; ++i) d.put(I(static_cast<std::int64_t>(INT_MIN) + 300 - i), i);
             for (int i = 0; i < 300; ++i) d.put(I(static_cast<std::int64_t>(INT_MIN) + 301 + i), i);
             d.put(I(INT_MAX), 0);  // the other end: far
         },
         true, false, Runs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapDriver d;
        c.script(d);
        EXPECT_EQ(d.fault, "");
        EXPECT_EQ(d.toRuns > 0, c.visitsRuns);
        EXPECT_EQ(d.toDense > 0, c.backToDense);
        if (c.atEnd != Either) {
            EXPECT_EQ(d.map.isDense(), c.atEnd == Dense);
        }
    }
}

// Keys whose span would ask for a window far wider than the pairs never get one: such a map
// holds its pairs in runs from the second key on.
TEST(ScriptHeap, MapDenseFormNeedsCloseKeys) {
    // The distance from INT_MIN to INT_MAX is 4294967295, more than a 32-bit int holds, so a span
    // worked out in int would wrap and could look small.
    const std::pair<std::int64_t, std::int64_t> pairs[] = {
        {0, INT_MAX}, {INT_MIN, INT_MAX}, {INT_MAX, 0}, {-1, 2 * static_cast<std::int64_t>(MapObj::kDenseSlack) + 2}};
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
        Value m = Value::newMap();
        m.mapObj()->at(I(a)) = I(1);
        EXPECT_TRUE(m.mapObj()->isDense());
        m.mapObj()->at(I(b)) = I(2);
        EXPECT_FALSE(m.mapObj()->isDense());
        EXPECT_EQ(m.mapObj()->find(I(a))->asInt(), 1);
        EXPECT_EQ(m.mapObj()->find(I(b))->asInt(), 2);
    }
    Value m = Value::newMap();
    m.mapObj()->at(I(-1)) = I(1);
    // These keys lie kDenseSlack + 3 apart and stay dense, while the last row above, at 2 *
    // kDenseSlack + 3, does not. The test fixes the limit only to somewhere between the two.
    m.mapObj()->at(I(MapObj::kDenseSlack + 2)) = I(2);  // within the slack
    EXPECT_TRUE(m.mapObj()->isDense());
}

TEST(ScriptHeap, ReleaseOrder) {
    std::vector<std::string> log;
    {
        Value a = Value::newArray();
        // The list's own copies go at the end of this statement, but the array still holds a
        // reference to each probe, so nothing is logged until the block ends.
        a.arrayObj()->elements = {probe(log, "e0"), probe(log, "e1"), probe(log, "e2")};
    }
    EXPECT_EQ(log, (std::vector<std::string>{"e2", "e1", "e0"}));

    log.clear();
    {
        Value m = Value::newMap();
        m.mapObj()->at(probe(log, "k1", 1)) = probe(log, "v1");
        m.mapObj()->at(probe(log, "k2", 2)) = probe(log, "v2");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"v2", "k2", "v1", "k1"}));

    // Over several runs of storage, still from the last pair to the first.
    log.clear();
    {
        Value m = Value::newMap();
        const int n = 3 * static_cast<int>(MapObj::kRunMax);
        // Ids run from n down to 1, so the map has to put k1 first although it came in last. Each
        // key's temporary dies with its statement, and the empty log below shows that the map kept
        // its own reference.
        for (int i = n; i >= 1; --i) m.mapObj()->at(probe(log, ("k" + std::to_string(i)).c_str(), static_cast<std::uint64_t>(i))) = Value::integer(i);
        ASSERT_TRUE(log.empty());
        m = Value();
        ASSERT_EQ(log.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(log.front(), "k" + std::to_string(n));
        EXPECT_EQ(log.back(), "k1");
        // Compares the numbers after the k, because as text k10 would sort before k2. The strict
        // comparison also rejects a name logged twice.
        EXPECT_TRUE(std::is_sorted(log.begin(), log.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a.substr(1)) > std::stoi(b.substr(1));
        }));
    }

    log.clear();
    {
        auto* mac = new MacroObj();
        // The Ref takes its reference while the temporary Value is still alive. Splitting this
        // into two statements around a bare pointer would free the probe in between.
        mac->thisObj = Ref<Object>(static_cast<Object*>(probe(log, "this").objectPtr()));
        mac->captured = {probe(log, "c0"), probe(log, "c1")};
        Value v = Value::macro(mac);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"c1", "c0", "this"}));

    log.clear();
    {
        Ref<Env> env = Ref<Env>::make(3);
        env->slots[0] = probe(log, "s0");
        // Slot 1 stays undefined and so logs nothing; the others go from the last slot to the
        // first.
        env->slots[2] = probe(log, "s2");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"s2", "s0"}));

    log.clear();
    {
        Ref<ThreadObj> t = Ref<ThreadObj>::make();
        t->stack.push_back(probe(log, "st0"));
        t->stack.push_back(probe(log, "st1"));
        // Each frame gets its own one-slot Env held by nothing else, so the slot's probe is freed
        // together with the frame. The expected log shows the env going before the frame's this
        // object.
        for (const char* f : {"f0", "f1"}) {
            Frame fr;
            fr.thisObj = Ref<Object>(probe(log, f).objectPtr());
            fr.env = Ref<Env>::make(1);
            fr.env->slots[0] = probe(log, (std::string(f) + "env").c_str());
            t->frames.push_back(std::move(fr));
        }
        t->contexts.push_back(ContextEntry{probe(log, "ctx0"), false, 0});
        t->contexts.push_back(ContextEntry{probe(log, "ctx1"), true, -1});
        t->result = probe(log, "result");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"result", "ctx1", "ctx0", "f1env", "f1", "f0env",
                                             "f0", "st1", "st0"}));

    log.clear();
    {
        auto* f = new FuncObj();
        f->boundObject = Ref<Object>(probe(log, "bound").objectPtr());
        // The probe lives inside the lambda, so it is freed when the function object's body is
        // destroyed, which must come before the bound object is released.
        f->body = [keep = probe(log, "captured-by-body")](VM&, Object*, int, const Value*) {
            return Value();
        };
        Value v = Value::function(f);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"captured-by-body", "bound"}));

    log.clear();
    {
        Value r = Value::reference(new RefObj([k = probe(log, "getter")] { return Value(); },
                                              [k = probe(log, "setter")](const Value&) {}));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"setter", "getter"}));
}

// A reference key is read before the storage is looked at: here reading it moves the map from
// the dense form to runs, and each lookup must still find the pair of its got value.
TEST(ScriptHeap, MapReferenceKeyThatChangesTheMap) {
    for (const char* op : {"find", "at", "erase"}) {
        SCOPED_TRACE(op);
        Value m = Value::newMap();
        MapObj& map = *m.mapObj();
        for (int i = 0; i < 10; ++i) map.at(I(i)) = I(100 + i);
        ASSERT_TRUE(map.isDense());
        const Value ref = Value::reference(new RefObj(
            [&] {
                // The text key forces the move to runs in the middle of the lookup. A slot worked
                // out before the getter ran would belong to storage the map no longer uses.
                // Further reads find x already there and add nothing.
                map.at(Value::string("x")) = I(0);
                return I(3);
            },
            [](const Value&) {}));
        if (std::string(op) == "find") {
            ASSERT_NE(map.find(ref), nullptr);
            EXPECT_EQ(map.find(ref)->asInt(), 103);
        } else if (std::string(op) == "at") {
            EXPECT_EQ(map.at(ref).asInt(), 103);
        } else {
            EXPECT_TRUE(map.erase(ref));
            EXPECT_EQ(map.find(I(3)), nullptr);
        }
        EXPECT_FALSE(map.isDense());
        // Ten ints plus x make 11 pairs; erase takes away the pair of 3 and leaves 10.
        EXPECT_EQ(map.size(), std::string(op) == "erase" ? 10u : 11u);
    }
}

// Values under int keys are released from the last key to the first in either storage form,
// by destruction and by clear, whatever order the keys came in.
TEST(ScriptHeap, MapReleaseOrderInEachForm) {
    struct Case {
        const char* name;
        std::vector<int> keys;  // in insertion order
        bool dense;
        bool byClear;
    };
    const Case cases[] = {
        {"dense, filled downwards", {9, 8, 7, 3, 2, 1}, true, false},
        {"dense, scattered, cleared", {4, 0, 7, 2, 9, 1, -3}, true, true},
        {"runs, far apart", {5, 1000000, -1000000, 0, 70000}, false, false},
        {"runs, far apart, cleared", {2000000000, 3, -2000000000, 9}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        Value m = Value::newMap();
        // The probes are values here, not keys, so their shared default id does not matter.
        for (int k : c.keys) m.mapObj()->at(I(k)) = probe(log, ("v" + std::to_string(k)).c_str());
        EXPECT_EQ(m.mapObj()->isDense(), c.dense);
        std::vector<int> sorted = c.keys;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        std::vector<std::string> want;
        for (int k : sorted) want.push_back("v" + std::to_string(k));
        if (c.byClear) {
            m.mapObj()->clear();
            EXPECT_TRUE(m.mapObj()->empty());
            // clear returns the map to the dense form even if it held runs, and the map stays
            // usable.
            EXPECT_TRUE(m.mapObj()->isDense());
            EXPECT_EQ(m.mapObj()->begin(), m.mapObj()->end());
        } else {
            m = Value();
        }
        EXPECT_EQ(log, want);
    }
}

TEST(ScriptHeap, RecordDefaultsAndRef) {
    // These two objects live on the stack with a count of 0, so they must not be handed to a Value
    // or Ref, whose last release would free them.
    ThreadObj t;
    EXPECT_EQ(t.state, ThreadState::Sleeping);
    EXPECT_EQ(t.wakeTime, 0.0);
    EXPECT_TRUE(t.stack.empty() && t.frames.empty() && t.contexts.empty());
    EXPECT_TRUE(t.result.isUndefined());
    EXPECT_EQ(t.count, 0);

    FuncObj f;
    EXPECT_EQ(f.kind, FuncObj::Script);
    EXPECT_EQ(f.functionIndex, -1);
    EXPECT_EQ(f.minArgs, 0);
    EXPECT_EQ(f.maxArgs, 255);

    std::vector<std::string> log;
    Ref<Object> a(probe(log, "a").objectPtr());
    // The temporary Value gave up its reference at the end of the line above, so only a is
    // counted.
    EXPECT_EQ(a->count, 1);
    Ref<Object> b = a;
    EXPECT_EQ(a->count, 2);
    // A move hands over the reference: b becomes empty and the count stays at 2.
    Ref<Object> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->count, 2);
    const Ref<Object>& same = c;
    c = same;  // self-assignment keeps the count
    EXPECT_EQ(a->count, 2);
    c = nullptr;
    EXPECT_EQ(a->count, 1);
    // This takes the count from 1 to 0, and only now may the probe log its name.
    a.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}
