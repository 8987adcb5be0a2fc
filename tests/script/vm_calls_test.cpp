// Calls, macros, members, references and contexts, run from script source on a VM with a small
// native class: gsThing with a method "twice" (1 argument), a field "size" with getter and
// setter, a read-only field "id", a field "quiet" without a setter and an event "onPoke".
#include "tests/support/script_run.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vesk::script {
namespace {

using test::ScriptRun;

const char* kErrAtLine = "Runtime error in \"test.gs\" at line ";

struct Things {
    ClassInfo* cls = nullptr;
    int sizeReads = 0;
};

// Declares gsThing and the natives the cases use; THING is a global gsThing object.
void setUp(ScriptRun& run, Things& th) {
    VM& vm = run.vm();
    th.cls = vm.defineClass("gsThing", "");
    MethodInfo twice;
    twice.name = u"twice";
    twice.minArgs = twice.maxArgs = 1;
    twice.body = [](VM& v, Object*, int, const Value* a) { return Value::integer(v.toInt(a[0]) * 2); };
    th.cls->methods[u"twice"] = twice;
    FieldInfo size;
    size.name = u"size";
    size.get = [&th](VM&, Object* o) {
        ++th.sizeReads;
        const Value* v = o->findVar(u"size");
        return v ? *v : Value::integer(0);
    };
    size.set = [](VM&, Object* o, const Value& v) { o->var(u"size") = v; };
    th.cls->fields[u"size"] = size;
    FieldInfo id;
    id.name = u"id";
    id.readOnly = true;
    id.get = [](VM&, Object* o) { return Value::integer(static_cast<std::int32_t>(o->id)); };
    th.cls->fields[u"id"] = id;
    FieldInfo quiet;
    quiet.name = u"quiet";
    th.cls->fields[u"quiet"] = quiet;
    EventInfo poke;
    poke.name = u"onPoke";
    th.cls->events[u"onPoke"] = poke;
    Ref<Object> thing = vm.newObject(th.cls, nullptr);
    vm.globals[u"THING"] = Value::object(thing.get());
    // callIt(f, args...): VM::call from a native.
    vm.defineFunction(u"callIt", 1, 255, [](VM& v, Object*, int argc, const Value* a) {
        std::vector<Value> rest(a + 1, a + argc);
        return v.call(a[0], rest);
    });
    vm.defineFunction(u"whereIs", 0, 0,
                      [](VM& v, Object*, int, const Value*) { return Value::string(utf8ToUtf16(v.where())); });
}

struct CallCase {
    const char* name;
    const char* source;
    const char* echoes;
    // Reported lines joined by "\n": "<line>: <message>" for the failing frame of test.gs, then
    // "Called from" lines as they are; "=" followed by the exact text for other reports.
    const char* errors;
};

TEST(Calls, Cases) {
    const CallCase cases[] = {
        // Default arguments: evaluated at the call, only for missing arguments.
        {"Defaults", "function f($a, $b = 2) { return $a + $b; } echo f(1); echo f(1, 5);", "3\n6", ""},
        {"DefaultReadsAtCall", "$g = 0; function f($a = $g) { return $a; } $g = 1; echo f(); $g = 2; echo f();", "1\n2", ""},
        {"DefaultOnlyWhenMissing", "function f($a = 9) { return $a; } echo f(0); echo f(null);", "0\nnull", ""},
        {"TooFew", "function f($a, $b) { return 1; }\nf(1); echo \"not reached\";", "",
         "2: Wrong number of arguments (1)!"},
        {"TooMany", "function f($a, $b = 1) { return 1; }\nf(1, 2, 3);", "", "2: Wrong number of arguments (3)!"},
        {"TooFewNative", "\nTHING.twice();", "", "2: Wrong number of arguments (0)!"},
        {"NotCallable", "$x = 3;\n$x();", "", "2: Cannot call non-function variant!"},
        {"StringNotCallable", "$x = \"f\";\n$x(1);", "", "2: Cannot call non-function variant!"},
        {"ErrorInCalleeShowsCaller", "function f() {\n return 1 / 0; }\necho f();", "",
         "2: Division by zero!\nCalled from \"test.gs\" at line 3"},
        {"Recursion", "function fib($n) { if ($n < 2) return $n; return fib($n - 1) + fib($n - 2); } echo fib(15);",
         "610", ""},
        {"CallsInArguments", "function add($a, $b) { return $a + $b; } echo add(add(1, 2), add(3, add(4, 5)));",
         "15", ""},
        {"FunctionAsArgument", "function g($x) { return $x * 3; } function ap($f, $v) { return $f($v); } echo ap(g, 2);",
         "6", ""},
        {"FunctionValuesAreDistinct", "function f() { } echo f == f; $g = f; echo $g == $g;", "false\ntrue", ""},
        {"ErrorInArgument", "function f($x) { return $x; }\necho f(1,\n 1 / 0);", "", "3: Division by zero!"},
        {"ThisDestroyedInArgument", "function k() { delete this; return 1; } function f($x) { echo \"f\"; }\n"
                                    "f(k()); echo \"after\";", "", ""},
        {"ReferenceToLocalOutlivesCall",
         "$m = 0; function f() { local $x = 1; $m = macro (@$x) :: $0; $x = 7; }"
         " function g() { local $y = 99; return $y; } f(); g(); g(); echo $m;", "7", ""},
        {"ReturnInsideForeachRestoresContext",
         "function first($a) { foreach ($a) return current; } with (\"w\") { echo first([7, 8]); echo current; }",
         "7\nw", ""},
        // Macros: captured values are taken when the macro is made; other names are read live.
        {"MacroCaptures", "$x = 1; $m = macro ($x) :: $0 * 10; $x = 5; echo $m;", "10", ""},
        {"MacroReadsLive", "$x = 1; $m = macro :: $x * 10; $x = 5; echo $m; $x = 6; echo $m;", "50\n60", ""},
        {"MacroCalledBare", "$m = macro :: 4; echo $m();", "4", ""},
        {"MacroCalledWithArgument", "$m = macro :: 4;\necho $m(1);", "", "2: Wrong number of arguments (1)!"},
        {"MacroErrorReportedOnce", "$m = macro ::\n 1 / 0; $v = $m(); echo defined $v;", "false",
         "2: Division by zero!"},
        {"MacroThatSleepsReadsUndefined", "$m = macro :: skip_frame; $v = $m(); echo defined $v;", "false", ""},
        {"DefinedDoesNotRunMacro", "$m = macro :: 1 / 0; echo defined $m;", "true", ""},
        {"MacroInArrayStaysMacro", "$x = 1; $a = [macro :: $x]; $x = 2; echo 0 + $a[0];", "2", ""},
        {"MacroThis", "$v = 3; $m = macro :: this.$v; echo $m;", "3", ""},
        // References: a parameter given a reference aliases the variable it refers to.
        {"RefToVariable", "function inc($r) { $r++; } $v = 1; inc(@$v); echo $v;", "2", ""},
        {"RefToLocal", "function set($r) { $r = 7; $r = 8; return $r; } local $l = 1; echo set(@$l); echo $l;",
         "8\n8", ""},
        {"RefToElement", "function add($r) { $r += 10; } $a = [1, 2]; add(@$a[1]); echo $a[1];", "12", ""},
        {"RefToMember", "function set($r) { $r = 5; } set(@THING.size); echo THING.size;", "5", ""},
        {"RefToDollarMember", "function set($r) { $r = 5; } set(@this.$w); echo $w;", "5", ""},
        {"RefReadOnce", "function get($r) { return $r; } $v = 4; echo get(@$v);", "4", ""},
        // Members of objects of a native class.
        {"MethodCall", "echo THING.twice(21);", "42", ""},
        {"MethodValue", "$f = THING.twice; echo $f(4);", "8", ""},
        {"MethodReadsAreNotEqual", "echo THING.twice == THING.twice; $f = THING.twice; echo $f == $f;",
         "false\ntrue", ""},
        {"FieldGetSet", "THING.size = 3; echo THING.size; THING.size += 2; echo THING.size;", "3\n5", ""},
        {"FieldReadOnly", "echo THING.id;\nTHING.id = 1;", "1", "2: Left side cannot be assigned!"},
        {"FieldWithoutSetterIgnoresStores", "THING.quiet = 1; echo defined THING.quiet;", "false", ""},
        {"AssignToMethod", "\nTHING.twice = 1;", "", "2: Left side cannot be assigned!"},
        {"EventReadsUndefined", "echo defined THING.onPoke;", "false", ""},
        {"AssignToEvent", "\nTHING.onPoke = 1;", "", "2: Undefined member name \"onPoke\"!"},
        {"UnknownMember", "\necho THING.nothing;", "", "2: Undefined member name \"nothing\"!"},
        {"DollarMemberOfNativeObject", "\necho THING.$v;", "", "2: Undefined member name \"$v\"!"},
        {"MemberOfNonObject", "$a = [1];\necho $a.size;", "", "2: Undefined member name \"size\"!"},
        {"MemberOfNull", "\nnull.x = 1;", "", "2: Undefined member name \"x\"!"},
        {"DestroyedFieldStillRead", "$t = THING; delete THING; echo $t.size;", "0", ""},
        {"DestroyedMethod", "$t = THING; delete THING;\necho $t.twice(1);", "", "2: Trying to use destroyed object!"},
        {"DestroyedMethodValue", "$f = THING.twice; delete THING;\n$f(1);", "", "2: Trying to use destroyed object!"},
        {"DestroyedSet", "$t = THING; delete THING;\n$t.size = 1;", "", "2: Trying to use destroyed object!"},
        // Members of script objects: "$" variables and the functions of the object's unit.
        {"ScriptFunctionMember", "function f($x) { return $x + 1; } echo this.f(1); $g = this.f; echo $g(2);",
         "2\n3", ""},
        {"AssignToScriptFunction", "function f() { }\nthis.f = 1;", "", "2: Left side cannot be assigned!"},
        {"DollarMemberRead", "$v = 2; echo this.$v; this.$v = 3; echo $v;", "2\n3", ""},
        {"MissingDollarMemberIsDefinedAfterRead", "echo defined this.$nope; echo defined this.$nope;", "false\nfalse",
         ""},
        {"ThreadMembers", "$h = thread :: { }\necho $h.destroyed;\necho $h.state;", "false",
         "3: Undefined member name \"state\"!"},
        // Contexts.
        {"ForeachStoreCurrent", "$a = [1, 2]; foreach ($a) current = current * 10; echo $a[0]; echo $a[1];",
         "10\n20", ""},
        {"WithStoreCurrent", "with (1) {\ncurrent = 2; }", "", "2: Left side cannot be assigned!"},
        {"ForeachString", "foreach (\"ab\") {\necho current; }", "", "2: Variant not indexable!"},
        {"CurrentOutsideContext", "echo defined current;", "false", ""},
        {"StoreCurrentOutsideContext", "\ncurrent = 1;", "", "2: Left side cannot be assigned!"},
        {"ForeachMap", "foreach (map [1, 2]) {\necho current; }", "", "2: Variant not indexable!"},
        {"WhereFromNative", "\necho whereIs();", "\"test.gs\" at line 2", ""},
        // Calls from native code.
        {"CallScriptFunction", "function g($x) { return $x * 2; } echo callIt(g, 4);", "8", ""},
        {"CallNative", "echo callIt(THING.twice, 5);", "10", ""},
        {"CallNonFunction", "echo defined callIt(5); echo defined callIt(\"g\");", "false\nfalse", ""},
        {"CallMacro", "echo callIt(macro :: 7, 1, 2);", "7", ""},
        // The callee's thread has no frame yet: the report is the bare message.
        {"CallWrongCount", "function g($x) { return 1; } echo defined callIt(g);", "false",
         "=Wrong number of arguments (0)!"},
        {"CallErrorInside", "function g() {\n return 1 / 0; }\necho defined callIt(g);", "false",
         "2: Division by zero!"},
        {"CallDestroyedNativeRunsAnyway", "$f = THING.twice; delete THING; echo callIt($f, 2);", "4", ""},
        {"CallByReference", "function g($x) { return $x + 1; } $f = g; echo callIt(@$f, 1);", "2", ""},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRun run;
        Things th;
        setUp(run, th);
        if (std::string e = run.start(c.source); !e.empty()) {
            ADD_FAILURE() << e;
            continue;
        }
        EXPECT_EQ(run.echoed(), c.echoes);
        std::string want;
        if (c.errors[0] == '=') {
            want = c.errors + 1;
        } else if (*c.errors) {
            std::string e = c.errors;
            // The first line is "<line>: <message>" of the failing frame; "Called from" lines as they are.
            want = kErrAtLine + e;
            std::size_t colon = want.find(": ", std::strlen(kErrAtLine));
            want.replace(colon, 2, ": ");
        }
        EXPECT_EQ(run.reported(), want);
    }
}

// A script function that waits, called from a native, returns undefined at once and finishes in
// later frames on the first group.
TEST(Calls, CalledFunctionThatWaits) {
    ScriptRun run;
    Things th;
    setUp(run, th);
    ASSERT_EQ(run.start("function w() { wait 0.05; echo \"done\"; return 1; } echo defined callIt(w);"), "");
    EXPECT_EQ(run.echoed(), "false");
    EXPECT_EQ(run.vm().threadCount(), 1u);
    run.frames(3);
    EXPECT_EQ(run.echoed(), "false\ndone");
    EXPECT_EQ(run.vm().threadCount(), 0u);
}

// A script function value of a destroyed object, called from a native, does not run.
TEST(Calls, CalledFunctionOfDestroyedObject) {
    ScriptRun run;
    Things th;
    setUp(run, th);
    ASSERT_EQ(run.start("function f() { echo \"ran\"; return 1; }"), "");
    Value f = run.vm().getMember(Value::object(run.self()), u"f");
    run.vm().destroy(run.self());
    EXPECT_TRUE(run.vm().call(f, {}).isUndefined());
    EXPECT_EQ(run.echoed(), "");
    EXPECT_EQ(run.reported(), "");
}

// Members of another file's object, through a global that holds it.
TEST(Calls, MembersOfAnotherScriptObject) {
    ScriptRun run;
    ASSERT_EQ(run.start("$base = 100; function add($a, $b = 10) { return $a + $b + $base; }"), "");
    run.vm().globals[u"A"] = Value::object(run.self());
    ASSERT_EQ(run.start("echo A.add(1); echo A.add(1, 2); A.$base = 0; echo A.add(1); echo A.$base;"), "");
    EXPECT_EQ(run.echoed(), "111\n103\n11\n0");
    EXPECT_EQ(run.reported(), "");
    // Reading a missing "$" member defines it, as undefined.
    Object* a = run.vm().globals[u"A"].objectPtr();
    EXPECT_EQ(a->findVar(u"nope"), nullptr);
    EXPECT_TRUE(run.vm().getMember(Value::object(a), u"$nope").isUndefined());
    ASSERT_NE(a->findVar(u"nope"), nullptr);
    EXPECT_TRUE(a->findVar(u"nope")->isUndefined());
}

// Macros and references that read themselves nest without end; the nesting is bounded and the
// reader fails once with a run-time error, instead of the native stack running out.
TEST(Calls, SelfConvertingMacrosAndReferences) {
    const CallCase cases[] = {
        {"StringConcat", "$m = macro :: \"x\" + $m;\necho $m; echo \"not reached\";", "",
         "2: Macros nest too deeply (a macro that reads itself?)"},
        {"IntAdd", "$m = macro :: 1 + $m;\n$v = 0 + $m;", "", "2: Macros nest too deeply (a macro that reads itself?)"},
        {"Truth", "$m = macro :: !$m;\nif ($m) echo 1;", "", "2: Macros nest too deeply (a macro that reads itself?)"},
        {"CapturedReference", "$m = macro (@$m) :: \"x\" + $0;\necho $m;", "",
         "2: Macros nest too deeply (a macro that reads itself?)"},
        {"TwoMacrosInTurn", "$a = macro :: \"a\" + $b; $b = macro :: \"b\" + $a;\necho $a;", "",
         "2: Macros nest too deeply (a macro that reads itself?)"},
        {"ReadInFunction", "$m = macro :: \"x\" + $m; function f() {\n return 1 + $m; }\necho f();", "",
         "2: Macros nest too deeply (a macro that reads itself?)\nCalled from \"test.gs\" at line 3"},
        // Deep but finite nesting is fine, and the VM works on after a failure.
        {"FiniteNesting", "$n = 0; $m = macro :: $n++ < 40 && $m; echo $m; echo $n;", "false\n41", ""},
        {"WorksOnAfterwards",
         "$m = macro :: \"x\" + $m; thread :: { echo $m; } thread :: { wait 0.05; $k = macro :: 5; echo $k; }",
         "", ""},
        {"SelfReferenceRead", "selfRef();\necho $x;", "", "2: References nest too deeply (a reference that reads itself?)"},
        {"SelfReferenceWrite", "selfRef();\n$x = 1;", "", "2: References nest too deeply (a reference that reads itself?)"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRun run;
        // selfRef(): makes $x of the caller's object a reference to that same variable.
        run.vm().defineFunction(u"selfRef", 0, 0, [](VM& v, Object*, int, const Value*) {
            Object* o = v.currentThread->frames.back().thisObj.get();
            Value self = Value::object(o);
            o->var(u"x") = v.makeRef([&v, self] { return v.getMember(self, u"$x"); },
                                     [&v, self](const Value& x) { v.setMember(self, u"$x", x); });
            return Value();
        });
        if (std::string e = run.start(c.source); !e.empty()) {
            ADD_FAILURE() << e;
            continue;
        }
        if (std::string(c.name) == "WorksOnAfterwards") {
            run.frames(5);
            EXPECT_EQ(run.echoed(), "5");
            EXPECT_EQ(run.reported(), "Runtime error in \"test.gs\" at line 1: "
                                      "Macros nest too deeply (a macro that reads itself?)");
            continue;
        }
        EXPECT_EQ(run.echoed(), c.echoes);
        EXPECT_EQ(run.reported(), *c.errors ? kErrAtLine + std::string(c.errors) : "");
        EXPECT_EQ(run.vm().runDepth, 0);
        if (Value* x = run.self()->findVar(u"x")) *x = Value();  // the reference holds its object
    }
}

TEST(Calls, WhereWithoutScript) {
    ScriptRun run;
    EXPECT_EQ(run.vm().where(), "<native>");
}

} // namespace
} // namespace vesk::script
