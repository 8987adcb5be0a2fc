// Loading script files from a game folder: paths, source extensions, the messages of every way a
// load fails, runtime error reports, and fragments compiled into a loaded unit.
#include "script/compiler.h"
#include "tests/script/script_world.h"

#include <gtest/gtest.h>

namespace vesk::script {
namespace {

using test::ScriptWorld;

TEST(ScriptPaths, ResolveAgainstTheCallersFile) {
    Vfs vfs;
    VM vm(vfs);
    Ref<Object> caller = vm.newObject(nullptr, nullptr);
    caller->file = u"metro/scripts/init.script";
    Ref<Object> backslashed = vm.newObject(nullptr, nullptr);
    backslashed->file = u"a\\b.script";
    struct Case {
        const Object* caller;
        const char16_t* name;
        const char16_t* path;
    } cases[] = {
        {caller.get(), u"gui/menu.script", u"metro/scripts/gui/menu.script"},
        {caller.get(), u"./gui/menu.script", u"metro/scripts/gui/menu.script"},
        {caller.get(), u"/gui/menu.script", u"gui/menu.script"},
        {caller.get(), u"~/gui/menu.script", u"gui/menu.script"},
        {caller.get(), u"../x/./y.script", u"metro/scripts/../x/./y.script"},
        {caller.get(), u"", u""},
        {nullptr, u"gui/Menu.script", u"gui/Menu.script"},
        {backslashed.get(), u"c.script", u"a\\c.script"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf16ToUtf8(vm.resolvePath(c.name, c.caller)), utf16ToUtf8(c.path)) << utf16ToUtf8(c.name);
}

TEST(ScriptLoad, RelativeLoadRunsTheSecondScriptNested) {
    ScriptWorld w;
    w.archive.stored("metro/scripts/init.script",
                     "echo \"init\";\n$o = load \"gui/menu.script\";\necho \"back \" + $o.$x;\n");
    w.folder.loose("metro/scripts/gui/menu.script", "echo \"menu\";\n$x = 5;\n");
    VM& vm = w.start();
    LoadStatus status = LoadStatus::NotFound;
    Object* o = w.load(u"metro/scripts/init.script", &status);
    EXPECT_EQ(status, LoadStatus::Started);
    EXPECT_EQ(w.takePrinted(), "init\nmenu\nback 5\n");
    EXPECT_TRUE(w.errors.empty()) << w.errors[0];
    ASSERT_TRUE(o && o->code);
    EXPECT_EQ(utf16ToUtf8(o->file), "metro/scripts/init.script");
    ASSERT_EQ(vm.kept.size(), 2u);
    EXPECT_EQ(utf16ToUtf8(vm.kept[1]->file), "metro/scripts/gui/menu.script");
    EXPECT_EQ(vm.threadCount(), 0u);
}

// A script saved as UTF-8 without a byte-order mark keeps its non-ASCII text: the file names it
// loads are found, and the messages that quote them are not encoded twice. An 8-bit text that is
// no UTF-8 still reads one unit per byte.
TEST(ScriptLoad, UnmarkedUtf8SourceKeepsItsCharacters) {
    ScriptWorld w;
    w.archive.stored("metro/scripts/init.script",
                     "$o = load \"caf\xC3\xA9.script\";\nload \"na\xC3\xAFve.script\";\n");
    w.folder.loose("metro/scripts/caf\xC3\xA9.script", "$x = \"\xE9t\xE9\";\n");
    w.start();
    LoadStatus status = LoadStatus::NotFound;
    w.load(u"metro/scripts/init.script", &status);
    EXPECT_EQ(status, LoadStatus::Started);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0], "File \"metro/scripts/na\xC3\xAFve.script\" not found!");
    ASSERT_GE(w.vm->kept.size(), 2u);
    const Value* x = w.vm->kept[1]->findVar(u"x");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->toString(), u"\u00E9t\u00E9");
}

TEST(ScriptLoad, FailuresGiveExactMessagesAndAStatus) {
    ScriptWorld w;
    w.folder.loose("s/parse.script", "$a = 1;\nx = 1 y = 2;\n");
    w.folder.loose("s/compile.script", "$a = 1;\n\nreturn 1;\n");
    w.folder.loose("s/link.script", "$a = 1;\n\nfoo(1);\n");
    w.folder.loose("s/ok.script", "$a = 1;\n");
    // A script file may hold at most 16 MiB: one byte more is refused before it is decoded.
    std::string atLimit = "$a = 1;\n";
    atLimit.resize(std::size_t(16) << 20, ' ');
    w.folder.loose("s/at-limit.script", atLimit);
    w.folder.loose("s/huge.script", atLimit + " ");
    VM& vm = w.start();
    struct Case {
        const char16_t* name;
        LoadStatus status;
        const char* message;
    } cases[] = {
        {u"s/missing.script", LoadStatus::NotFound, "File \"s/missing.script\" not found!"},
        {u"s/parse.script", LoadStatus::ParseError, "Parser error in \"s/parse.script\" at line 2: 2:7: expected ';' (at 'y')"},
        {u"s/compile.script", LoadStatus::CompileError,
         "Compiler error in \"s/compile.script\" at line 3: Reserved word \"return\" not allowed here!"},
        {u"s/link.script", LoadStatus::LinkError,
         "Linker error in \"s/link.script\" at line 3: Undefined identifier \"foo\"!"},
        {u"s/huge.script", LoadStatus::Refused, "File \"s/huge.script\" is too large (more than 16 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.name));
        w.errors.clear();
        LoadStatus status = LoadStatus::Started;
        Value v = vm.load(c.name, {}, &status);
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(w.errors.size(), 1u);
        EXPECT_EQ(w.errors[0], c.message);
        // The object still comes back, kept, with its file but without a unit or a thread.
        ASSERT_TRUE(v.is(Tag::Object));
        EXPECT_FALSE(v.objectPtr()->code);
        EXPECT_EQ(utf16ToUtf8(v.objectPtr()->file), utf16ToUtf8(c.name));
        EXPECT_EQ(vm.kept.back().get(), v.objectPtr());
        EXPECT_FALSE(v.objectPtr()->findVar(u"a"));
    }
    EXPECT_EQ(vm.groups[0]->threads.size(), 0u);
    w.errors.clear();
    LoadStatus atLimitStatus = LoadStatus::NotFound;
    vm.load(u"s/at-limit.script", {}, &atLimitStatus);
    EXPECT_EQ(atLimitStatus, LoadStatus::Started);
    EXPECT_TRUE(w.errors.empty());

    // Loading a broken script into an object keeps the unit it had; the file changes.
    Ref<Object> target = vm.newObject(nullptr, nullptr);
    LoadOptions into;
    into.target = target.get();
    LoadStatus status = LoadStatus::NotFound;
    vm.load(u"s/ok.script", into, &status);
    EXPECT_EQ(status, LoadStatus::Started);
    Ref<Code> good = target->code;
    vm.load(u"s/link.script", into, &status);
    EXPECT_EQ(status, LoadStatus::LinkError);
    EXPECT_EQ(target->code, good);
    EXPECT_EQ(utf16ToUtf8(target->file), "s/link.script");

    // A check that refuses the unit.
    w.errors.clear();
    LoadOptions checked;
    checked.check = [](Code&, std::string* why) {
        *why = "no thanks";
        return false;
    };
    vm.load(u"s/ok.script", checked, &status);
    EXPECT_EQ(status, LoadStatus::Refused);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0], "Compiler error in \"s/ok.script\": no thanks");
}

TEST(ScriptLoad, LinkingTakesGlobalsAsTheyAreAtLinkTime) {
    ScriptWorld w;
    w.folder.loose("g.script", "echo LIMIT;\nwait 1;\necho LIMIT;\n");
    VM& vm = w.start();
    vm.globals[u"LIMIT"] = Value::integer(3);
    w.load(u"g.script");
    vm.globals[u"LIMIT"] = Value::integer(4);
    vm.runThreads(1.0f);
    EXPECT_EQ(w.takePrinted(), "3\n3\n");
}

TEST(ScriptLoad, RuntimeErrorsNameFileAndLineOfEveryFrame) {
    ScriptWorld w;
    w.folder.loose("metro/scripts/init.script",
                   "function f($x) {\n"
                   "  return $x / 0;\n"
                   "}\n"
                   "function g() {\n"
                   "  return f(1);\n"
                   "}\n"
                   "echo \"before\";\n"
                   "g();\n"
                   "echo \"not reached\";\n");
    w.folder.loose("first.script", "$a = 1 / 0;\n");
    w.start();
    LoadStatus status = LoadStatus::NotFound;
    w.load(u"metro/scripts/init.script", &status);
    EXPECT_EQ(status, LoadStatus::Started);  // the load worked; the top level failed afterwards
    EXPECT_EQ(w.takePrinted(), "before\n");
    ASSERT_EQ(w.errors.size(), 3u);
    EXPECT_EQ(w.errors[0], "Runtime error in \"metro/scripts/init.script\" at line 2: Division by zero!");
    EXPECT_EQ(w.errors[1], "Called from \"metro/scripts/init.script\" at line 5");
    EXPECT_EQ(w.errors[2], "Called from \"metro/scripts/init.script\" at line 8");

    w.errors.clear();
    w.load(u"first.script");
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0], "Runtime error in \"first.script\" at line 1: Division by zero!");
}

TEST(ScriptLoad, SourceExtensionsWrapTheBaseInFolderOrder) {
    ScriptWorld w;
    w.archive.stored("metro/a.script",
                     "function hello() { return \"base\"; }\n"
                     "function other() { return 1; }\n"
                     "echo \"base \" + hello();\n");
    // Built-in folder: code above "//@base" comes first, the rest after; hello is renamed.
    w.folder.loose("vesk/extend/metro/a.script",
                   "echo \"ext1 head\";\n"
                   "//@rename hello baseHello\r\n"
                   "//@rename other\n"
                   "function hello() { return \"ext \" + baseHello(); }\n"
                   "//@base\n"
                   "echo \"ext1 tail\";\n");
    // A mod's folder: no "//@base" line, so the whole extension follows.
    w.folder.loose("mods/m1/extend/metro/a.script", "echo \"mod tail\";\n");
    // An extension of a script whose base is missing is never read.
    w.folder.loose("vesk/extend/metro/none.script", "echo \"orphan\";\n");
    VM& vm = w.start();
    vm.extendDirs.push_back("mods/m1/extend/");
    w.load(u"metro/a.script");
    EXPECT_TRUE(w.errors.empty()) << w.errors[0];
    EXPECT_EQ(w.takePrinted(), "ext1 head\nbase ext base\next1 tail\nmod tail\n");
    w.load(u"metro/none.script");
    EXPECT_EQ(w.takePrinted(), "");

    // The exact merged text.
    std::u16string src = u"function f() {}\nfunction f() {}\n";
    w.folder.loose("vesk/extend/x.script", "A\n//@rename f g  \nB\n//@base\nC");
    w.vfs.scanAll();
    vm.extendSource(u"x.script", src);
    EXPECT_EQ(utf16ToUtf8(src), "\nA\n//@rename f g  \nB\nfunction g() {}\nfunction f() {}\n\n\n//@base\nC");
}

TEST(ScriptLoad, ExtensionShiftsTheLinesOfMessages) {
    ScriptWorld w;
    w.folder.loose("e.script", "$a = 1;\n$b = 1 / 0;\n");
    w.folder.loose("vesk/extend/e.script", "echo 1;\necho 2;\n//@base\n");
    w.start();
    w.load(u"e.script");
    ASSERT_EQ(w.errors.size(), 1u);
    // Head "\necho 1;\necho 2;" (3 lines), then a line feed: the base's line 2 is line 5.
    EXPECT_EQ(w.errors[0], "Runtime error in \"e.script\" at line 5: Division by zero!");
}

TEST(ScriptLoad, CompiledUnitsInstantiateSeparately) {
    ScriptWorld w;
    VM& vm = w.start();
    Ref<Code> code = vm.compileSource(u"$n = 1;\necho \"made\";", u"mem/unit.script");
    ASSERT_TRUE(code);
    std::vector<Object*> created;
    LoadOptions keepNot;
    keepNot.keep = false;
    Value a = vm.loadCompiled(code, u"mem/unit.script", keepNot, [&](Object* o) { created.push_back(o); });
    Value b = vm.loadCompiled(code, u"mem/unit.script", keepNot, {});
    EXPECT_EQ(w.takePrinted(), "made\nmade\n");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], a.objectPtr());
    EXPECT_NE(a.objectPtr(), b.objectPtr());
    EXPECT_TRUE(vm.kept.empty());

    EXPECT_FALSE(vm.compileSource(u"x = 1 y", u"bad.script"));
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].rfind("Parser error in \"bad.script\" at line 1: 1:7: ", 0), 0u) << w.errors[0];
}

// Calls of a loaded object's functions, each reading and writing that object's own `$total`,
// with the result dropped, assigned and passed on; an error inside one names the loaded file and
// its line, then the calling line. The same in the fast loop and in the general handlers.
TEST(ScriptLoad, CallsOfALoadedObjectsFunctions) {
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast loop" : "general handlers");
        ScriptWorld w;
        w.folder.loose("s/counter.script",
                       "$total = 0;\n"
                       "function add($k) { $total = $total + $k; return $total; }\n"
                       "function fail($k) {\n"
                       "    return $k / 0;\n"
                       "}\n");
        w.folder.loose("s/main.script",
                       "$o = load \"counter.script\";\n"
                       "$o.add(1);\n"
                       "$r = $o.add(2);\n"
                       "echo $o.add(3) + $o.$total;\n"
                       "$o.fail(1);\n"
                       "echo \"not reached\";\n");
        VM& vm = w.start();
        vm.useFastLoop = fast;
        Object* main = w.load(u"s/main.script");
        ASSERT_TRUE(main);
        EXPECT_EQ(w.takePrinted(), "12\n");
        EXPECT_EQ(w.errors, (std::vector<std::string>{
                                "Runtime error in \"s/counter.script\" at line 4: Division by zero!",
                                "Called from \"s/main.script\" at line 5"}));
        const Value* r = main->findVar(u"r");
        ASSERT_TRUE(r && r->is(Tag::Int));
        EXPECT_EQ(r->asInt(), 3);
        const Value* o = main->findVar(u"o");
        ASSERT_TRUE(o && o->is(Tag::Object));
        const Value* total = o->objectPtr()->findVar(u"total");
        ASSERT_TRUE(total && total->is(Tag::Int));
        EXPECT_EQ(total->asInt(), 6);
    }
}

// A member call keeps what the name meant in the callee's unit. A unit that is gone and a later
// one made at the same address (the allocator hands a freed block of that size out again) must
// not share it: the later unit's `f` is its own second function, not the first unit's index.
TEST(ScriptLoad, AMemberCallKeepsNothingOfAUnitThatIsGone) {
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast loop" : "general handlers");
        ScriptWorld w;
        w.folder.loose("s/main.script", "function callF($o) { return $o.f(); }\n");
        VM& vm = w.start();
        vm.useFastLoop = fast;
        Object* main = w.load(u"s/main.script");
        ASSERT_TRUE(main);
        const Value callF = vm.getMember(Value::object(main), u"callF");
        ASSERT_TRUE(callF.is(Tag::Function));
        LoadOptions keepNot;
        keepNot.keep = false;
        auto callOnAFreshUnit = [&](const char16_t* source) {
            Ref<Code> code = vm.compileSource(source, u"mem/unit.script");
            if (!code) return std::int64_t{-1};
            const Value o = vm.loadCompiled(code, u"mem/unit.script", keepNot, {});
            const Value r = vm.call(callF, {o});
            return r.is(Tag::Int) ? std::int64_t{r.asInt()} : std::int64_t{-2};
        };
        for (int round = 0; round < 8; ++round) {
            EXPECT_EQ(callOnAFreshUnit(u"function f() { return 1; }\nfunction g() { return 2; }\n"), 1) << round;
            EXPECT_EQ(callOnAFreshUnit(u"function g() { return 20; }\nfunction f() { return 10; }\n"), 10) << round;
        }
        EXPECT_TRUE(w.errors.empty()) << w.errors[0];
    }
}

TEST(ScriptLoad, SelfLoadingScriptStopsAtTheNestingBound) {
    ScriptWorld w;
    w.folder.loose("loop.script", "load \"loop.script\";\n");
    VM& vm = w.start();
    w.load(u"loop.script");
    ASSERT_FALSE(w.errors.empty());
    EXPECT_EQ(w.errors[0],
              "Runtime error in \"loop.script\" at line 1: Script calls nest too deeply (possible endless recursion)");
    EXPECT_EQ(vm.runDepth, 0);
    EXPECT_EQ(vm.currentThread, nullptr);
}

TEST(ScriptFragments, CompiledAtLoadAndRunOnTheObject) {
    ScriptWorld w;
    w.folder.loose("sm.script", "$speed = 5;\n");
    VM& vm = w.start();
    FragmentInfo expr, block, waits;
    LoadOptions options;
    options.check = [&](Code& unit, std::string* why) {
        return compileFragment(unit, u"$speed > 3", true, expr, why) &&
               compileFragment(unit, u"local $t = 2; $speed = $speed * $t; echo $speed;", false, block, why) &&
               compileFragment(unit, u"wait 1; echo \"woke\";", false, waits, why);
    };
    Object* o = w.load(u"sm.script", nullptr, options);
    ASSERT_TRUE(o && o->code) << (w.errors.empty() ? "" : w.errors[0]);
    EXPECT_EQ(block.localCount, 1);

    EXPECT_TRUE(vm.runFragment(o, expr.entry, expr.localCount, true).asBool());
    EXPECT_TRUE(vm.runFragment(o, block.entry, block.localCount, false).isUndefined());
    EXPECT_EQ(w.takePrinted(), "10\n");
    o->var(u"speed") = Value::integer(2);
    EXPECT_FALSE(vm.runFragment(o, expr.entry, expr.localCount, true).asBool());

    // A waiting fragment gives undefined now and finishes in a later frame of the first group.
    EXPECT_TRUE(vm.runFragment(o, waits.entry, waits.localCount, false).isUndefined());
    EXPECT_EQ(vm.threadCount(), 1u);
    vm.runThreads(1.0f);
    EXPECT_EQ(w.takePrinted(), "woke\n");

    Ref<Object> bare = vm.newObject(nullptr, nullptr);
    EXPECT_TRUE(vm.runFragment(bare.get(), 0, 0, true).isUndefined());
    EXPECT_TRUE(vm.runFragment(nullptr, 0, 0, true).isUndefined());

    // A fragment that does not compile refuses the load with its text.
    w.errors.clear();
    LoadOptions bad;
    bad.check = [&](Code& unit, std::string* why) { return compileFragment(unit, u"a; b", true, expr, why); };
    LoadStatus status = LoadStatus::Started;
    vm.load(u"sm.script", bad, &status);
    EXPECT_EQ(status, LoadStatus::Refused);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].rfind("Compiler error in \"sm.script\": Expression fragment: ", 0), 0u) << w.errors[0];
}

} // namespace
} // namespace vesk::script
