#include "script/heap.h"
#include "script/object.h"
#include "script/thread.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <cmath>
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
        id = objectId;
    }
    ~Probe() override { log_->push_back(name_); }
    std::vector<std::string>* log_;
    std::string name_;
};

Value probe(std::vector<std::string>& log, const char* name, std::uint64_t id = 1) {
    return Value::object(new Probe(&log, name, id));
}

Value str(const char16_t* s) { return Value::string(std::u16string(s)); }

std::string keys(MapObj& m) {
    std::string out;
    for (const MapPair& p : m.pairs) {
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
        for (const Value& k : c.keys) m.mapObj()->at(k) = Value::integer(n++);
        EXPECT_EQ(keys(*m.mapObj()), c.order) << c.name;
    }
    // Objects order by id: the older object first.
    Value m = Value::newMap();
    m.mapObj()->at(probe(log, "new", 9)) = Value::integer(1);
    m.mapObj()->at(probe(log, "old", 4)) = Value::integer(2);
    EXPECT_EQ(m.mapObj()->pairs[0].key.objectPtr()->id, 4u);
    EXPECT_EQ(m.mapObj()->pairs[1].key.objectPtr()->id, 9u);

    // NaN keys are equivalent to every number (neither less nor greater).
    EXPECT_FALSE(mapKeyLess(Value::number(NAN), Value::integer(3)));
    EXPECT_FALSE(mapKeyLess(Value::integer(3), Value::number(NAN)));
}

TEST(ScriptHeap, MapLookups) {
    Value m = Value::newMap();
    MapObj& map = *m.mapObj();
    EXPECT_EQ(map.find(Value::integer(1)), nullptr);
    EXPECT_FALSE(map.erase(Value::integer(1)));
    EXPECT_TRUE(map.at(Value::integer(1)).isUndefined());
    EXPECT_EQ(map.pairs.size(), 1u);

    map.at(Value::boolean(true)) = str(u"t");
    map.at(Value::boolean(false)) = str(u"f");
    ASSERT_EQ(map.pairs.size(), 2u);
    EXPECT_TRUE(map.pairs[0].key.asBool());  // the first key stays, the value is the later one
    EXPECT_EQ(map.pairs[0].value.str(), u"f");

    map.at(Value::number(1.0f)) = Value::integer(10);  // same key as int 1
    EXPECT_EQ(map.pairs.size(), 2u);
    EXPECT_TRUE(map.pairs[1].key.is(Tag::Int));
    ASSERT_NE(map.find(Value::integer(1)), nullptr);
    EXPECT_EQ(map.find(Value::number(1.0f))->asInt(), 10);
    EXPECT_EQ(map.find(str(u"1")), nullptr);

    // A key given through a reference is read through its getter.
    Value slot = Value::integer(1);
    Value ref = Value::reference(new RefObj([&] { return slot; }, [&](const Value& v) { slot = v; }));
    ASSERT_NE(map.find(ref), nullptr);

    EXPECT_FALSE(map.erase(str(u"x")));
    EXPECT_EQ(map.pairs.size(), 2u);
    EXPECT_TRUE(map.erase(Value::number(1.0f)));
    EXPECT_EQ(map.pairs.size(), 1u);
    EXPECT_EQ(map.find(Value::integer(1)), nullptr);

    // Lookups stay correct over many keys inserted out of order.
    Value big = Value::newMap();
    for (int i = 0; i < 500; ++i) big.mapObj()->at(Value::integer((i * 7919) % 500)) = Value::integer(i);
    ASSERT_EQ(big.mapObj()->pairs.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(big.mapObj()->pairs[i].key.asInt(), i);
        ASSERT_NE(big.mapObj()->find(Value::number(static_cast<float>(i))), nullptr);
    }
}

TEST(ScriptHeap, ReleaseOrder) {
    std::vector<std::string> log;
    {
        Value a = Value::newArray();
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

    log.clear();
    {
        auto* mac = new MacroObj();
        mac->thisObj = Ref<Object>(static_cast<Object*>(probe(log, "this").objectPtr()));
        mac->captured = {probe(log, "c0"), probe(log, "c1")};
        Value v = Value::macro(mac);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"c1", "c0", "this"}));

    log.clear();
    {
        Ref<Env> env = Ref<Env>::make(3);
        env->slots[0] = probe(log, "s0");
        env->slots[2] = probe(log, "s2");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"s2", "s0"}));

    log.clear();
    {
        Ref<ThreadObj> t = Ref<ThreadObj>::make();
        t->stack.push_back(probe(log, "st0"));
        t->stack.push_back(probe(log, "st1"));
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

TEST(ScriptHeap, RecordDefaultsAndRef) {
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
    EXPECT_EQ(a->count, 1);
    Ref<Object> b = a;
    EXPECT_EQ(a->count, 2);
    Ref<Object> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->count, 2);
    c = c;
    EXPECT_EQ(a->count, 2);
    c = nullptr;
    EXPECT_EQ(a->count, 1);
    a.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}
