/*
 * Checks script objects and class records on their own: variables, the child tree, ticking,
 * reference counts and lookup through parent classes. Tests of ownership and order use `Probe`
 * objects, which write to a shared log when ticked or freed, and compare the whole log. The
 * destructor writes there too, so each of these tests declares its log before the objects. A child
 * list owns its children, while the link back to the parent adds no count; the counts checked
 * after each move rest on this.
 */
#include "script/object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::script;

namespace {

// Objects hold the address of their class, not a copy, so it has to outlive them.
const ClassInfo kClass{"gsScript"};

// An object that records its ticks and its freeing.
struct Probe : Object {
    Probe(std::vector<std::string>* log, std::string name)
        : Object(&kClass), log_(log), name_(std::move(name)) {}
    // This body runs before the base destructor releases what the object owns, so an owner's
    // "free" entry comes before those of the things freed with it.
    ~Probe() override { log_->push_back("free " + name_); }
    void tick(VM& vm, float dt) override {
        log_->push_back("tick " + name_);
        // The hook runs before `Object::tick` walks this object's children, so a change it makes
        // to the tree is in place by then.
        if (onTick) onTick();
        Object::tick(vm, dt);
    }
    std::vector<std::string>* log_;
    std::string name_;
    std::function<void()> onTick;
};

Ref<Probe> make(std::vector<std::string>& log, const char* name) {
    return Ref<Probe>::make(&log, name);
}

// Raw pointers keep this list from adding to the reference counts that the tests check.
std::vector<Object*> kids(const Object& o) {
    std::vector<Object*> out;
    for (const auto& c : o.children) out.push_back(c.get());
    return out;
}

std::vector<std::u16string> varNames(const Object& o) {
    std::vector<std::u16string> out;
    for (const auto& v : o.vars) out.push_back(v.name);
    return out;
}

// The tree walk only passes the VM through; these tests never touch it.
alignas(64) unsigned char vmStandIn[64];
VM& noVm() { return *reinterpret_cast<VM*>(vmStandIn); }

} // namespace

TEST(ScriptObject, ConstructionDefaults) {
    Object o(&kClass);
    EXPECT_EQ(o.cls, &kClass);
    EXPECT_EQ(o.id, 0u);
    EXPECT_FALSE(o.code);
    EXPECT_TRUE(o.file.empty());
    EXPECT_EQ(o.parent, nullptr);
    EXPECT_FALSE(o.destroyed);
    EXPECT_EQ(o.flags, 0xFFFF0005u);
    EXPECT_TRUE(o.enabled());
    EXPECT_EQ(o.flags & Object::kVisible, 0u);
    // No `Ref` has taken this stack object, so nothing counts as its owner.
    EXPECT_EQ(o.count, 0);
}

TEST(ScriptObject, Variables) {
    Object o(&kClass);
    EXPECT_EQ(o.findVar(u"a"), nullptr);
    // `var` creates a missing variable as undefined, while `findVar` gives null. Both lead to the
    // stored entry itself, so writing through `a` sets the variable.
    Value& a = o.var(u"a");
    EXPECT_TRUE(a.isUndefined());
    EXPECT_EQ(o.findVar(u"a"), &a);
    a = Value::integer(1);
    EXPECT_EQ(&o.var(u"a"), &a);  // no second entry
    EXPECT_EQ(o.vars.size(), 1u);
    o.var(u"b") = Value::integer(2);
    o.var(u"c") = Value::integer(3);

    EXPECT_FALSE(o.removeVar(u"zz"));
    EXPECT_EQ(varNames(o), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_TRUE(o.removeVar(u"b"));
    EXPECT_EQ(varNames(o), (std::vector<std::u16string>{u"a", u"c"}));
    // Removing `b` closes the gap: `c` moves from position 2 to 1, and the name index has to
    // follow.
    EXPECT_EQ(o.findVar(u"c"), &o.vars[1].value);
    EXPECT_EQ(o.findVar(u"c")->asInt(), 3);
    EXPECT_EQ(o.findVar(u"b"), nullptr);
    EXPECT_FALSE(o.removeVar(u"b"));

    // The index keeps matching positions through many creations and removals.
    for (int i = 0; i < 50; ++i) o.var(u"v" + std::u16string(1, char16_t(u'A' + i))) = Value::integer(i);
    for (int i = 0; i < 50; i += 3) EXPECT_TRUE(o.removeVar(u"v" + std::u16string(1, char16_t(u'A' + i))));
    // Every third of the 50 is gone, 17 in all, so 33 remain beside `a` and `c`: 35 entries, each
    // of which must be indexed at its present position.
    ASSERT_EQ(o.varIndex.size(), o.vars.size());
    for (std::size_t i = 0; i < o.vars.size(); ++i) EXPECT_EQ(o.varIndex.at(o.vars[i].name), i);

    // Removing a variable releases its value.
    Value s = Value::string(u"held");
    o.var(u"s") = s;
    // `s` and the variable share one string object, hence two owners; removal leaves only `s`.
    EXPECT_EQ(s.strObj()->count, 2);
    o.removeVar(u"s");
    EXPECT_EQ(s.strObj()->count, 1);
}

TEST(ScriptObject, ChildrenMoveAndDetach) {
    std::vector<std::string> log;
    auto p1 = make(log, "p1"), p2 = make(log, "p2");
    auto a = make(log, "a"), b = make(log, "b"), c = make(log, "c");
    for (auto* x : {&a, &b, &c}) p1->addChild(*x);
    EXPECT_EQ(kids(*p1), (std::vector<Object*>{a.get(), b.get(), c.get()}));
    // One count is the local `b`, the other the parent's list. A move between parents has to end
    // at 2 again.
    EXPECT_EQ(b->count, 2);

    p1->addChild(a);  // already its child: order unchanged
    EXPECT_EQ(kids(*p1), (std::vector<Object*>{a.get(), b.get(), c.get()}));
    EXPECT_EQ(a->count, 2);

    p2->addChild(b);  // moved: first and third keep their order, b last in the new parent
    EXPECT_EQ(kids(*p1), (std::vector<Object*>{a.get(), c.get()}));
    EXPECT_EQ(kids(*p2), (std::vector<Object*>{b.get()}));
    EXPECT_EQ(b->parent, p2.get());
    EXPECT_EQ(b->count, 2);

    p1->removeChild(b.get());  // not a child of p1: nothing changes
    EXPECT_EQ(b->parent, p2.get());
    EXPECT_EQ(kids(*p2), (std::vector<Object*>{b.get()}));
    p1->removeChild(nullptr);

    p1->removeChild(c.get());
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_EQ(c->count, 1);
    EXPECT_EQ(kids(*p1), (std::vector<Object*>{a.get()}));

    // A child held only by its parent survives being moved by a raw pointer.
    Object* raw = b.get();
    // Now the list of `p2` is the only owner. The temporary `Ref` in the next call holds a second
    // count, so leaving `p2` cannot free the object before `p1` has it.
    b.reset();
    p1->addChild(Ref<Object>(raw));
    EXPECT_EQ(raw->parent, p1.get());
    EXPECT_EQ(raw->count, 1);
    p1->removeChild(raw);  // its last owner: freed here
    EXPECT_EQ(log, (std::vector<std::string>{"free b"}));
}

TEST(ScriptObject, AddChildRefusesLoops) {
    std::vector<std::string> log;
    auto root = make(log, "root"), mid = make(log, "mid"), leaf = make(log, "leaf");
    root->addChild(mid);
    mid->addChild(leaf);
    // A loop of child lists would own itself and never be freed. The refused calls also give back
    // the reference passed in, so the count of `root` stays 1.
    root->addChild(root);  // itself
    leaf->addChild(root);  // an ancestor
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(kids(*leaf), std::vector<Object*>{});
    EXPECT_EQ(root->count, 1);
    root->addChild(Ref<Object>());
    EXPECT_EQ(root->children.size(), 1u);
}

TEST(ScriptObject, TreeFreedThroughParent) {
    std::vector<std::string> log;
    // Declared outside the block so that this reference outlasts the tree.
    Ref<Probe> survivor;
    {
        auto root = make(log, "root");
        auto x = make(log, "x"), y = make(log, "y"), z = make(log, "z");
        root->addChild(x);
        root->addChild(y);
        x->addChild(z);
        survivor = make(log, "survivor");
        y->addChild(survivor);
        // These lines add owners inside the tree: `z` is also held by a variable of `x` and a
        // handler of `root`, and `y` by a handler target. None of them may keep an object alive or
        // free it twice.
        x->var(u"self") = Value::object(z.get());
        z->fieldValues[u"f"] = Value::string(u"text");
        root->handlerTargets.push_back(Ref<Object>(y.get()));
        root->handlers[u"onX"].push_back(Handler{nullptr, 0, Ref<Object>(z.get()), u"", false, 1});
    }  // the only owners left are the tree's own members
    // `root` drops its handler targets and handlers first, but `y` and `z` are still held by child
    // lists. Freeing `x` then takes `z` along, and `y` follows.
    EXPECT_EQ(log, (std::vector<std::string>{"free root", "free x", "free z", "free y"}));
    // The child that others still own lives on, without a way back to its freed parent.
    EXPECT_EQ(survivor->parent, nullptr);
    EXPECT_EQ(survivor->count, 1);
}

TEST(ScriptObject, ReleaseOrderOfOwnedValues) {
    std::vector<std::string> log;
    {
        auto o = make(log, "o");
        auto child = make(log, "child");
        o->addChild(child);
        // The temporary `Ref` lasts to the end of the statement, by which time the stored value
        // holds its own count. After that `o` is the sole owner, so the entry is logged when `o`
        // lets go.
        o->var(u"v") = Value::object(make(log, "var").get());
        o->handlers[u"e"].push_back(Handler{nullptr, 0, Ref<Object>(make(log, "handler").get()), u"", false, 0});
        o->handlerTargets.push_back(Ref<Object>(make(log, "target").get()));
        o->fieldValues[u"f"] = Value::object(make(log, "field").get());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"free o", "free field", "free target", "free handler",
                                             "free var", "free child"}));
}

TEST(ScriptObject, TickChildren) {
    std::vector<std::string> log;
    auto root = make(log, "root");
    auto a = make(log, "a"), b = make(log, "b"), c = make(log, "c"), d = make(log, "d");
    auto late = make(log, "late"), grand = make(log, "grand");
    auto other = make(log, "other");
    for (auto* x : {&a, &b, &c, &d}) root->addChild(*x);
    a->addChild(grand);
    c->flags = 0;            // disabled: not ticked
    d->destroyed = true;     // destroyed: not ticked
    a->onTick = [&] {
        // The pass walks a snapshot of the children taken before `a` ticks. `b` is still in it,
        // but its parent is now `other`; `late` is not in it.
        other->addChild(b);    // moved away by an earlier sibling: skipped
        root->addChild(late);  // added during the pass: waits for the next one
    };
    tickChildren(noVm(), root.get(), 0.1f);
    // `tickChildren` does not tick `root` itself; `grand` is reached through the tick of `a`.
    EXPECT_EQ(log, (std::vector<std::string>{"tick a", "tick grand"}));

    log.clear();
    a->onTick = nullptr;
    root->tick(noVm(), 0.1f);
    EXPECT_EQ(log, (std::vector<std::string>{"tick root", "tick a", "tick grand", "tick late"}));

    // A throwing tick propagates and the snapshot is still released.
    log.clear();
    a->onTick = [] { throw std::runtime_error("boom"); };
    EXPECT_THROW(tickChildren(noVm(), root.get(), 0.1f), std::runtime_error);
    // A snapshot reference left behind by the exception would make this 3.
    EXPECT_EQ(a->count, 2);  // root's child list and `a`
    a->onTick = nullptr;
    tickChildren(noVm(), nullptr, 0.1f);
}

TEST(ScriptClass, LookupThroughParents) {
    ClassInfo base{"base"}, mid{"mid"}, leaf{"leaf"}, sibling{"sibling"};
    mid.parent = &base;
    leaf.parent = &mid;
    sibling.parent = &base;
    base.methods[u"m"] = MethodInfo{u"m", 0, 1, nullptr};
    mid.methods[u"m"] = MethodInfo{u"m", 2, 3, nullptr};
    base.fields[u"f"] = FieldInfo{u"f", 4, true, nullptr, nullptr};
    base.events[u"onE"] = EventInfo{u"onE", 7, true};
    leaf.events[u"onL"] = EventInfo{u"onL", 8, false};

    struct Case { const ClassInfo* cls; const char16_t* name; int minArgs; };  // -1: none
    // The nearest class wins: `leaf` has no `m` and gets the one of `mid` with 2, while `sibling`
    // goes straight to `base` and gets 0. Names are case-sensitive, so `M` finds nothing.
    const Case methods[] = {
        {&leaf, u"m", 2}, {&mid, u"m", 2}, {&base, u"m", 0}, {&sibling, u"m", 0},
        {&leaf, u"M", -1}, {&leaf, u"", -1},
    };
    for (const auto& c : methods) {
        const MethodInfo* m = c.cls->findMethod(c.name);
        if (c.minArgs < 0) {
            EXPECT_EQ(m, nullptr) << c.cls->name;
        } else {
            ASSERT_NE(m, nullptr) << c.cls->name;
            EXPECT_EQ(m->minArgs, c.minArgs) << c.cls->name;
        }
    }
    ASSERT_NE(leaf.findField(u"f"), nullptr);
    EXPECT_EQ(leaf.findField(u"f")->type, 4);
    // Methods and fields are looked up apart, so the method `m` is no field.
    EXPECT_EQ(leaf.findField(u"m"), nullptr);
    EXPECT_EQ(leaf.findEvent(u"onE")->number, 7);
    EXPECT_EQ(leaf.findEvent(u"onL")->number, 8);
    // Lookup only goes up, so `mid` does not see an event of `leaf`.
    EXPECT_EQ(mid.findEvent(u"onL"), nullptr);

    struct IsA { const ClassInfo* a; const ClassInfo* b; bool is; };
    // A class counts as its own kind, and a null class matches nothing.
    const IsA isA[] = {
        {&leaf, &leaf, true}, {&leaf, &base, true}, {&leaf, &mid, true}, {&mid, &leaf, false},
        {&leaf, &sibling, false}, {&leaf, nullptr, false},
    };
    for (const auto& c : isA) EXPECT_EQ(c.a->isA(c.b), c.is) << c.a->name;
}
