// Declaring the generated script API on a VM, the placeholder behaviour of every declared member,
// and binding native bodies over it.
#include "script/binding.h"

#include "core/text.h"
#include "core/vfs.h"
#include "script/api_tables.h"
#include "script/compiler.h"
#include "script/parser.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Object;
using script::Ref;
using script::Tag;
using script::Value;

// "int 12", "bool true", "str \"\"", "3.142" (float), "undef", "null", "object gsGrid", "vec (...)".
std::string show(const Value& v) {
    // The tag word goes in front so that a case can tell int 1 from bool true or str "1". Floats
    // and function values reach the default branch and print bare, which is why a float field
    // holding 2 is expected as "2.000".
    switch (v.tag()) {
    case Tag::Undefined: return "undef";
    case Tag::Null: return "null";
    case Tag::Bool: return v.toBool() ? "bool true" : "bool false";
    case Tag::Int: return "int " + std::to_string(v.toInt());
    case Tag::String: return "str \"" + utf16ToUtf8(v.toString()) + "\"";
    case Tag::Object: return "object " + v.objectPtr()->cls->name;
    case Tag::Vector: return "vec " + utf16ToUtf8(v.toString());
    case Tag::Quat: return "quat " + utf16ToUtf8(v.toString());
    default: return utf16ToUtf8(v.toString());
    }
}

// A VM with the whole API declared; runs script sources on a script object and reads $r.
struct ApiFixture : ::testing::Test {
    // Member order matters: vm takes vfs in its initializer, and members are destroyed in reverse,
    // so self is released before vm, and vfs outlives vm.
    Vfs vfs;
    VM vm{vfs};
    std::vector<std::string> errors;
    Ref<Object> self;

    ApiFixture() {
        // Runtime errors arrive here as text instead of as a return value from runCode. run()
        // reads this list to decide whether a script failed.
        vm.errorSink = [this](const std::string& s) { errors.push_back(s); };
        registerGeneratedApi(vm);
        // Self has neither class nor parent. It is the object the scripts run on, so a script's $r
        // ends up here as a variable and findVar can read it back.
        self = vm.newObject(nullptr, nullptr);
    }

    // An object of `cls` stored in the global `name`, for scripts to reach.
    Object* global(const std::u16string& name, const char* cls) {
        // The local Ref ends with this function, so the returned raw pointer does not own the
        // object. Keep the global entry in place while a test still uses the pointer.
        Ref<Object> o = vm.newObject(vm.findClass(cls), nullptr);
        vm.globals[name] = Value::object(o.get());
        return o.get();
    }

    // Runs `src`; the value of $r afterwards, or "error: <first report line>".
    std::string run(const std::u16string& src) {
        // Each stage that fails returns its own prefix (parse, compile, link, error), so a wrong
        // result shows how far the script got. Every call parses, compiles and links afresh, and
        // therefore sees the bindings as they are at that moment.
        script::ParseResult p = script::parse(src);
        if (!p.root) return "parse: " + p.error;
        script::CompileResult c = script::compile(p.root.get(), u"t.script");
        if (!c.code) return "compile: " + c.error;
        // Cleared before linking, so a report left by an earlier run in the same test cannot be
        // taken for a failure of this one.
        errors.clear();
        try {
            vm.link(*c.code, self.get());
        } catch (const script::ScriptError& e) {
            return std::string("link: ") + e.what();
        }
        vm.runCode(c.code, 0, c.code->topLocals, self.get());
        // Only the first line of the first report is kept. If the report has no newline, find
        // gives npos and substr returns the whole text.
        if (!errors.empty()) return "error: " + errors[0].substr(0, errors[0].find('\n'));
        // $r is not reset between runs, so a script that leaves it alone would show the value of
        // the run before. That is why scripts run only for their effect end in "$r = 1;".
        const Value* r = self->findVar(u"r");
        return r ? show(*r) : "no $r";
    }

    // Uses find rather than indexing: a key that was never counted reads as 0, and no entry is
    // added that would upset the tests expecting an empty table.
    int count(const std::string& key) const {
        auto it = vm.unimplementedCalls.find(key);
        return it == vm.unimplementedCalls.end() ? 0 : it->second;
    }
};

// --- the declaration as a whole ---------------------------------------------------------------

TEST_F(ApiFixture, TotalsInTheVmTables) {
    EXPECT_EQ(vm.classes.size(), 123u);
    size_t fields = 0, methods = 0, events = 0;
    // Sums the entries each class holds in its own tables. An inherited member adds nothing, while
    // one redeclared in a subclass counts again there.
    for (const auto& [name, cls] : vm.classes) {
        fields += cls->fields.size();
        methods += cls->methods.size();
        events += cls->events.size();
    }
    EXPECT_EQ(fields, 457u);
    EXPECT_EQ(methods, 330u);
    EXPECT_EQ(events, 111u);

    // Functions and constructors are function values; constructors create objects when called.
    size_t functionValues = 0, constants = 0;
    // The conditional picks one of the two counters and the increment applies to it. Everything
    // that is not a function counts as a constant, so this has to run before a test adds globals
    // of its own.
    for (const auto& [name, v] : vm.globals) (v.is(Tag::Function) ? functionValues : constants)++;
    // Functions and constructors share the Function tag, so the total is the sum of both groups:
    // 86 + 45 = 131.
    EXPECT_EQ(functionValues, 86u + 45u);
    EXPECT_EQ(constants, 334u);
    for (const script::ApiFunctionDecl& f : script::apiFunctions()) {
        const Value* g = vm.findGlobal(f.name16);
        ASSERT_TRUE(g && g->is(Tag::Function)) << f.name;
        EXPECT_EQ(g->funcObj()->minArgs, f.minArgs) << f.name;
        EXPECT_EQ(g->funcObj()->maxArgs, f.maxArgs) << f.name;
    }
    for (const script::ApiCtorDecl& c : script::apiConstructors()) {
        const Value* g = vm.findGlobal(c.name16);
        ASSERT_TRUE(g && g->is(Tag::Function)) << c.name;
        // Calls the body directly, past the argument count check, with no object and no arguments.
        // A constructor body must therefore cope with a count of 0 and a null argument pointer.
        Value made = g->funcObj()->body(vm, nullptr, 0, nullptr);
        ASSERT_TRUE(made.is(Tag::Object)) << c.name;
        EXPECT_EQ(made.objectPtr()->cls->name, c.className);
    }
    EXPECT_TRUE(vm.unimplementedCalls.empty()) << "constructor calls are not counted";
}

TEST_F(ApiFixture, ClassesLinkedToTheirParents) {
    for (const script::ApiClassDecl& d : script::apiClasses()) {
        const ClassInfo* c = vm.findClass(d.name);
        ASSERT_TRUE(c) << d.name;
        // An empty parent string marks a class without a parent, so looking at the first character
        // is enough.
        if (*d.parent) {
            ASSERT_TRUE(c->parent) << d.name;
            EXPECT_EQ(c->parent->name, d.parent);
        } else {
            EXPECT_EQ(c->parent, nullptr) << d.name;
        }
    }
    // The VM keeps direct pointers to these two classes. They must be the same ClassInfo objects
    // that a lookup by name returns.
    EXPECT_EQ(vm.moduleClass, vm.findClass("gsModule"));
    EXPECT_EQ(vm.scriptClass, vm.findClass("gsScript"));
    for (const char* empty : {"gsThread", "gsAreaDefinition", "gsEmittingParticleEmitter", "gsFixedCamera",
                              "gsMoveableObject", "gsMusic"}) {
        const ClassInfo* c = vm.findClass(empty);
        // With all three own tables empty, the onDestroy found on the next line can only come from
        // an ancestor, which shows that findEvent climbs the parent chain.
        EXPECT_TRUE(c->fields.empty() && c->methods.empty() && c->events.empty()) << empty;
        EXPECT_NE(c->findEvent(u"onDestroy"), nullptr) << empty;
    }
}

// Every declared entry lands in its own class with the declared codes (the last declaration of a
// name within one class wins).
TEST_F(ApiFixture, EntriesMatchTheDeclarations) {
    for (const script::ApiClassDecl& d : script::apiClasses()) {
        const ClassInfo* c = vm.findClass(d.name);
        ASSERT_TRUE(c) << d.name;
        for (const script::ApiFieldDecl& f : d.fields) {
            // The at() call throws when the name is absent, so a missing entry fails the test here
            // instead of being skipped.
            const script::FieldInfo& e = c->fields.at(std::u16string(f.name16));
            EXPECT_EQ(e.type, f.type) << d.name << "." << f.name;
            EXPECT_EQ(e.readOnly, f.readOnly) << d.name << "." << f.name;
            // Read-only fields have a setter too. Refusing a script assignment therefore rests on
            // the readOnly flag, not on an empty set function.
            EXPECT_TRUE(e.get && e.set) << d.name << "." << f.name;
        }
        for (const script::ApiMethodDecl& m : d.methods) {
            const script::MethodInfo& e = c->methods.at(std::u16string(m.name16));
            EXPECT_EQ(e.minArgs, m.minArgs) << d.name << "." << m.name;
            EXPECT_EQ(e.maxArgs, m.maxArgs) << d.name << "." << m.name;
        }
        for (const script::ApiEventDecl& ev : d.events) {
            const script::EventInfo& e = c->events.at(std::u16string(ev.name16));
            EXPECT_EQ(e.number, ev.number) << d.name << "." << ev.name;
            EXPECT_EQ(e.conditional, ev.conditional) << d.name << "." << ev.name;
        }
    }
    for (const script::ApiConstDecl& k : script::apiConstants())
        EXPECT_FALSE(vm.findGlobal(k.name16)->is(Tag::Function)) << k.name;
    // The identity quaternion prints its real part last: x, y and z are 0 and w is 1.
    EXPECT_EQ(show(*vm.findGlobal(u"QUAT_IDENT")), "quat (0.000, 0.000, 0.000, 1.000)");
}

// The root's onDestroy is 0; a class's new events continue after the largest number of its
// ancestors, consecutively; a redeclared event keeps the ancestor's number and flag.
TEST_F(ApiFixture, EventNumberingOverEveryClass) {
    const ClassInfo* root = vm.findClass("gsObjectVariant");
    ASSERT_TRUE(root && root->events.count(u"onDestroy"));
    EXPECT_EQ(root->events.at(u"onDestroy").number, 0);
    for (const auto& [name, cls] : vm.classes) {
        // Starting at -1 lets the root follow the same rule as the other classes: with no
        // ancestors, its first new event must be -1 + 1 = 0.
        int ancestorMax = -1;
        for (const ClassInfo* a = cls->parent; a; a = a->parent)
            for (const auto& [en, e] : a->events) ancestorMax = std::max(ancestorMax, e.number);
        std::set<int> fresh;
        for (const auto& [en, e] : cls->events) {
            // The search starts at the parent because the class's own table would find the very
            // entry being checked.
            const script::EventInfo* inherited = cls->parent ? cls->parent->findEvent(en) : nullptr;
            if (inherited) {
                EXPECT_EQ(e.number, inherited->number) << name << "." << utf16ToUtf8(en);
                EXPECT_EQ(e.conditional, inherited->conditional) << name << "." << utf16ToUtf8(en);
            } else {
                // The insert reports false for a number already present, which catches two new
                // events of one class sharing a number.
                EXPECT_TRUE(fresh.insert(e.number).second) << name << " repeats number " << e.number;
            }
        }
        // The set is sorted and free of duplicates, so its two ends prove there are no gaps. With
        // an ancestor maximum of 16 and three new events, the ends must be 17 and 19, leaving only
        // 18 between them. A class without new events is skipped, since an empty set has no ends
        // to read.
        if (!fresh.empty()) {
            EXPECT_EQ(*fresh.begin(), ancestorMax + 1) << name;
            EXPECT_EQ(*fresh.rbegin(), ancestorMax + static_cast<int>(fresh.size())) << name;
        }
    }
}

TEST_F(ApiFixture, RedeclaredMembersHaveEntriesOfTheirOwn) {
    const ClassInfo* chars = vm.findClass("gsGridCharacters");
    const ClassInfo* mod = vm.findClass("gsModule");
    ASSERT_EQ(chars->fields.size(), mod->fields.size());
    ASSERT_EQ(chars->events.size(), mod->events.size());
    // Equal sizes, together with finding each gsModule event by name, mean that both classes hold
    // the same set of event names. Fields are compared by count only.
    for (const auto& [n, e] : mod->events) {
        EXPECT_EQ(chars->events.at(n).number, e.number);
        EXPECT_EQ(chars->events.at(n).conditional, e.conditional);
    }
    const ClassInfo* ctl = vm.findClass("gsControl");
    EXPECT_TRUE(ctl->events.at(u"mouseDown").conditional);
    EXPECT_FALSE(ctl->events.at(u"onKeyDown").conditional);
    EXPECT_EQ(vm.findClass("gsEditCtrl")->events.at(u"onCheckInput").number, 17);
}

// --- default field accessors, from script -----------------------------------------------------

struct ScriptCase {
    // One row of a script table: the label printed on failure, the source to run, and the exact
    // text run() must return.
    const char* name;
    std::u16string src;
    std::string want;
};

TEST_F(ApiFixture, FieldsConstructorsAndConstantsFromScript) {
    global(u"mod", "gsModule");
    global(u"grid", "gsGrid");
    global(u"main", "gsMain");
    global(u"clip", "gsObject");
    // The rows share one VM and the same four objects, and run in order. Values written by one row
    // stay for the next, so the "unset" rows must come before those that assign the same field.
    // Int, bool, string and float fields convert what they are given, whereas object and vector
    // fields keep a value of another type as it is: owner accepts a vector, and position a
    // quaternion.
    const ScriptCase cases[] = {
        {"flag unset", u"$r = mod.visible;", "bool false"},
        {"int unset", u"$r = grid.viewMode;", "int 0"},
        {"vector unset", u"$r = grid.position;", "undef"},
        {"object unset", u"$r = mod.owner;", "null"},
        {"string unset", u"$r = clip.name;", "str \"\""},
        {"text unset", u"$r = main.test;", "str \"\""},
        {"float unset", u"$r = grid.timeSpeed;", "0.000"},
        {"int from string", u"grid.viewMode = \"12\"; $r = grid.viewMode;", "int 12"},
        {"bool from int", u"clip.sortAlpha = 1; $r = clip.sortAlpha;", "bool true"},
        {"flag from string", u"mod.visible = \"x\"; $r = mod.visible;", "bool true"},
        {"string from int", u"clip.name = 7; $r = clip.name;", "str \"7\""},
        {"float from int", u"grid.timeSpeed = 2; $r = grid.timeSpeed;", "2.000"},
        {"object keeps a vector", u"mod.owner = VEC_NEG_X; $r = mod.owner;", "vec (-1.000, 0.000, 0.000)"},
        {"vector keeps a quat", u"grid.position = QUAT_IDENT; $r = grid.position;",
         "quat (0.000, 0.000, 0.000, 1.000)"},
        {"field is not a variable", u"mod.tag = main; $r = mod.$tag;", "undef"},
        {"read-only refused", u"main.allocated_memory = 5; $r = 1;",
         "error: Runtime error in \"t.script\" at line 1: Left side cannot be assigned!"},
        {"read-only grid material", u"grid.material = null; $r = 1;",
         "error: Runtime error in \"t.script\" at line 1: Left side cannot be assigned!"},
        {"read-only still readable", u"$r = main.allocated_memory;", "int 0"},
        {"constructed object has fields", u"$c = new_module(mod); $c.tag = 3; $r = $c.tag;", "int 3"},
        {"constant PI", u"$r = PI;", "3.142"},
        {"constant string", u"$r = PLATFORM;", "str \"windows\""},
    };
    for (const ScriptCase& c : cases) EXPECT_EQ(run(c.src), c.want) << c.name;
}

TEST_F(ApiFixture, ConstructorParentIsTheFirstArgumentWhenAnObject) {
    Object* mod = global(u"mod", "gsModule");
    // The new object is appended to the children of the object passed in, so mod has exactly one
    // child after this call.
    EXPECT_EQ(run(u"$r = new_grid(mod);"), "object gsGrid");
    ASSERT_EQ(mod->children.size(), 1u);
    EXPECT_EQ(mod->children[0]->cls->name, "gsGrid");
    // A number cannot be a parent. The object is still created, but without one, and the child
    // list of mod stays at one entry.
    EXPECT_EQ(run(u"$r = new_grid(5);"), "object gsGrid");
    EXPECT_EQ(self->findVar(u"r")->objectPtr()->parent, nullptr);
    EXPECT_EQ(mod->children.size(), 1u);
}

// The engine reads and writes the same field-value table as the default accessors.
TEST_F(ApiFixture, FieldValueTableIsShared) {
    Object* grid = global(u"grid", "gsGrid");
    // Writing the table directly bypasses the setter, so an int field can hold a string here.
    grid->fieldValues[u"viewMode"] = Value::string("raw");  // the getter does not convert
    EXPECT_EQ(run(u"$r = grid.viewMode;"), "str \"raw\"");
    EXPECT_EQ(run(u"grid.scale = \"2.5\"; $r = 1;"), "int 1");
    ASSERT_TRUE(grid->fieldValues.count(u"scale"));
    // Conversion happens on assignment: the script wrote the string "2.5", yet the table already
    // holds a float.
    EXPECT_TRUE(grid->fieldValues.at(u"scale").is(Tag::Float));
    EXPECT_FLOAT_EQ(grid->fieldValues.at(u"scale").toFloat(), 2.5f);
}

TEST_F(ApiFixture, RedeclaredFieldTakesTheLastCodeAndFlag) {
    ClassInfo* cls = vm.findClass("gsMover");
    addField(cls, u"module", FieldType::Int, false);
    addField(cls, u"module", FieldType::Bool, true);
    // The second addField replaces both the type code and the flag of the first; nothing is
    // merged.
    EXPECT_EQ(cls->fields.at(u"module").type, 2);
    EXPECT_TRUE(cls->fields.at(u"module").readOnly);
    Ref<Object> o = vm.newObject(cls, nullptr);
    // The object never had this field set, so the getter falls back to the default of the last
    // declared type: false for Bool, where the earlier Int would have given 0.
    EXPECT_EQ(show(cls->fields.at(u"module").get(vm, o.get())), "bool false");
}

// --- counting placeholders ----------------------------------------------------------------------

TEST_F(ApiFixture, PlaceholdersCountUnderTheirKeys) {
    global(u"clk", "gsClock");
    global(u"grid", "gsGrid");
    global(u"vid", "gsVideo");
    global(u"mod", "gsModule");
    // read_file takes one or two arguments, so both calls pass the check, and each adds one to the
    // same key.
    EXPECT_EQ(run(u"$r = read_file(\"a\"); read_file(\"a\", 1);"), "undef");
    EXPECT_EQ(count("native read_file"), 2);
    EXPECT_EQ(run(u"read_file(); $r = 1;"),
              "error: Runtime error in \"t.script\" at line 1: Wrong number of arguments (0)!");
    EXPECT_EQ(count("native read_file"), 2) << "a failed argument check does not count";

    EXPECT_EQ(run(u"$r = clk.format(\"x\"); clk.format(1); clk.format(2);"), "undef");
    EXPECT_EQ(count("native gsClock.format"), 3);
    EXPECT_EQ(run(u"clk.format(); $r = 1;"),
              "error: Runtime error in \"t.script\" at line 1: Wrong number of arguments (0)!");
    EXPECT_EQ(count("native gsClock.format"), 3);

    // Inherited placeholders count under the declaring class; same names in two classes, two keys.
    EXPECT_EQ(run(u"grid.show(); grid.loadFromFile(\"m\"); mod.init(); vid.init(); $r = 1;"), "int 1");
    EXPECT_EQ(count("native gsModule.show"), 1);
    EXPECT_EQ(count("native gsGrid.loadFromFile"), 1);
    EXPECT_EQ(count("native gsModule.init"), 1);
    EXPECT_EQ(count("native gsVideo.init"), 1);
}

// --- binding ------------------------------------------------------------------------------------

NativeFn returning(std::int32_t v) {
    // The body ignores its object and arguments and returns the captured number, so the number a
    // script sees tells which binding answered.
    return [v](VM&, Object*, int, const Value*) { return Value::integer(v); };
}

TEST_F(ApiFixture, ImplementBindsIntoTheClassOwnTable) {
    global(u"clk", "gsClock");
    global(u"grid", "gsGrid");
    global(u"mod", "gsModule");
    implement(vm, "gsClock", u"format", returning(7));
    const script::MethodInfo& fmt = vm.findClass("gsClock")->methods.at(u"format");
    // No counts are passed to implement, so the declared range of exactly one argument must
    // survive the change of body.
    EXPECT_EQ(fmt.minArgs, 1);
    EXPECT_EQ(fmt.maxArgs, 1);
    EXPECT_EQ(run(u"$r = clk.format(1);"), "int 7");
    EXPECT_EQ(count("native gsClock.format"), 0);

    // Inherited on gsGrid only: its own entry with 0 to 255 arguments; gsModule keeps counting.
    implement(vm, "gsGrid", u"show", returning(9));
    // From here to the end of this test the local name hides the free function show(), so values
    // cannot be printed with it below.
    const script::MethodInfo& show = vm.findClass("gsGrid")->methods.at(u"show");
    EXPECT_EQ(show.minArgs, 0);
    EXPECT_EQ(show.maxArgs, 255);
    // The left call yields 9 and the right one undef, and adding undef is a runtime error. The
    // error thus shows that binding on gsGrid left its parent class untouched.
    EXPECT_EQ(run(u"$r = grid.show(1, 2, 3) + mod.show();"),
              "error: Runtime error in \"t.script\" at line 1: Cannot read valueless variant!")
        << "the placeholder still answers for gsModule objects";
    EXPECT_EQ(run(u"$r = grid.show(1, 2, 3);"), "int 9");
    // The single count comes from the failed sum above; the run just before this line calls only
    // the gsGrid body.
    EXPECT_EQ(count("native gsModule.show"), 1);

    // A later binding replaces an earlier one; a redeclaration puts a placeholder back.
    implement(vm, "gsClock", u"format", returning(8));
    // Fetches the method as a value first and calls it through a variable, so the new body must
    // also be reached through a bound method.
    EXPECT_EQ(run(u"$f = clk.format; $r = $f(0);"), "int 8");
    // Redeclaring resets the body and the counts together. The two-argument call below would fail
    // under the old limit of one, and the count of 1 shows that the placeholder ran.
    addMethod(vm.findClass("gsClock"), u"format", 1, 2);
    EXPECT_EQ(run(u"$r = clk.format(0, 1);"), "undef");
    EXPECT_EQ(count("native gsClock.format"), 1);
}

TEST_F(ApiFixture, ImplementGlobalCountsAndReplacement) {
    struct Case {
        const char* name;
        std::u16string global;
        int minArgs, maxArgs;
        int wantMin, wantMax;
    };
    // A count of -1 means "not given": an existing function keeps its range, while a new name or a
    // replaced constant gets 0 to 255. Given counts are used, with a negative minimum raised to 0,
    // so -5 and 3 become 0 and 3.
    const Case cases[] = {
        {"declared counts kept", u"read_file", -1, -1, 1, 2},
        {"new name open", u"fresh_one", -1, -1, 0, 255},
        {"new name clamped low", u"fresh_two", -5, 3, 0, 3},
        {"declared counts set", u"abs", 0, 4, 0, 4},
        {"constant replaced", u"PI", -1, -1, 0, 255},
        {"constructor keeps counts", u"new_grid", -1, -1, 1, 1},
    };
    for (const Case& c : cases) {
        implementGlobal(vm, c.global, returning(42), c.minArgs, c.maxArgs);
        const Value* g = vm.findGlobal(c.global);
        ASSERT_TRUE(g && g->is(Tag::Function)) << c.name;
        EXPECT_EQ(g->funcObj()->minArgs, c.wantMin) << c.name;
        EXPECT_EQ(g->funcObj()->maxArgs, c.wantMax) << c.name;
        EXPECT_EQ(show(g->funcObj()->body(vm, nullptr, 0, nullptr)), "int 42") << c.name;
    }
    // Each of the three calls returns 42, and 3 * 42 = 126. The argument lists respect the ranges
    // kept above: one for read_file, one for new_grid, none for PI.
    EXPECT_EQ(run(u"$r = read_file(1) + new_grid(null) + PI();"), "int 126");
    EXPECT_TRUE(vm.unimplementedCalls.empty());
}

// Code linked before a binding calls the new body: the function value is replaced in place.
TEST_F(ApiFixture, ImplementGlobalReachesAlreadyLinkedCode) {
    // The steps are written out because run() links and executes in one go, and here the binding
    // must fall between the two.
    script::ParseResult p = script::parse(u"$r = abs(-3);");
    script::CompileResult c = script::compile(p.root.get(), u"t.script");
    ASSERT_TRUE(c.code);
    vm.link(*c.code, self.get());
    // Must stay after link and before runCode. Moved above link, the test would pass even if
    // linked code held on to the old function.
    implementGlobal(vm, u"abs", returning(3));
    vm.runCode(c.code, 0, c.code->topLocals, self.get());
    EXPECT_EQ(show(*self->findVar(u"r")), "int 3");
    EXPECT_EQ(count("native abs"), 0);
}

// A global holding a script function or a bound method is not a native body to swap: it gets
// replaced by a new function, so the binding is never silently lost.
TEST_F(ApiFixture, ImplementGlobalOverABoundMethodDefinesAFunction) {
    global(u"clk", "gsClock");
    // Puts a method bound to clk under a plain global name, giving a global that is callable but
    // is not a native function.
    vm.globals[u"fmt"] = vm.getMember(*vm.findGlobal(u"clk"), u"format");
    implementGlobal(vm, u"fmt", returning(5));
    // Succeeds with no arguments although format requires one, so the method's argument range was
    // not carried over to the new function.
    EXPECT_EQ(run(u"$r = fmt();"), "int 5");
    EXPECT_EQ(count("native gsClock.format"), 0);
}

// --- the warning of an unknown class ---------------------------------------------------------

TEST(BindingChild, DISABLED_ImplementUnknownClass) {
    // The DISABLED_ prefix keeps this test out of ordinary runs; the test below starts it by name
    // in a child process. It builds its own VM because it does not use the fixture.
    Vfs vfs;
    VM vm(vfs);
    registerGeneratedApi(vm);
    // Taken after registration, so that only implement can change the number. An unknown name must
    // not create a class.
    const size_t classes = vm.classes.size();
    implement(vm, "gsNoSuchClass", u"run", returning(1));
    std::fprintf(stderr, "classes %s\n", vm.classes.size() == classes ? "same" : "changed");
}

TEST(Binding, ImplementOnUnknownClassWarnsOnce) {
    // The string must match the suite and test name above, including the prefix; renaming one
    // means changing the other.
    test::ChildResult r = test::runTestInChild("BindingChild.DISABLED_ImplementUnknownClass");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The whole error stream is compared, so a second warning or any other output there fails the
    // test. The order also matters: the warning comes from implement, before the child prints its
    // own line.
    EXPECT_EQ(r.err, "[warn] implement: unknown class gsNoSuchClass\nclasses same\n");
}

} // namespace
} // namespace vesk::engine
