// Reading the player's options from the scripts' settings object.
#include "engine/runtime/settings.h"

#include "script/heap.h"
#include "script/object.h"
#include "tests/support/script_run.h"

#include <gtest/gtest.h>

#include <string>

namespace script = vesk::script;
using script::Value;
using vesk::engine::settingNumber;

namespace {

// The VM starts without a MAIN global, and a test adds it through withSettings(), so the case
// without MAIN can be read first.
class SettingsTest : public ::testing::Test {
protected:
    // MAIN with a settings object holding the given variable.
    script::Object* withSettings() {
        main = run.vm().newObject(nullptr, nullptr);
        settings = run.vm().newObject(nullptr, nullptr);
        run.vm().globals[u"MAIN"] = Value::object(main.get());
        main->var(u"settings") = Value::object(settings.get());
        return settings.get();
    }
    // -7 is the fallback and differs from every value the cases expect to be converted, so a
    // result of -7 shows that the reader fell back.
    float read(const char16_t* key) { return settingNumber(run.vm(), key, -7.0f); }

    vesk::test::ScriptRun run;
    // Declared after run, so both references are destroyed before the run whose VM made the
    // objects.
    script::Ref<script::Object> main, settings;
};

TEST_F(SettingsTest, ValuesByType) {
    script::Object* s = withSettings();
    // 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so it rounds to 16777216. Text is
    // not parsed: "3" gives the fallback, not 3.
    struct Case {
        const char* what;
        Value value;
        float expected;
    } cases[] = {
        {"true", Value::boolean(true), 1.0f},
        {"false", Value::boolean(false), 0.0f},
        {"int 3", Value::integer(3), 3.0f},
        {"int 16777217", Value::integer(16777217), 16777216.0f},
        {"float", Value::number(0.25f), 0.25f},
        {"text \"3\"", Value::string("3"), -7.0f},
        {"vector", Value::vector(1, 2, 3), -7.0f},
        {"null", Value::null(), -7.0f},
        {"undefined", Value(), -7.0f},
        {"map", Value::newMap(), -7.0f},
        {"reference to int 5", Value::reference(new script::RefObj([] { return Value::integer(5); }, [](const Value&) {})),
         5.0f},
    };
    for (const Case& c : cases) {
        s->var(u"veskTaa") = c.value;
        EXPECT_EQ(read(u"veskTaa"), c.expected) << c.what;
    }
    // veskTaa still holds the last case, the reference to 5, so a loose name match would give 5
    // here.
    EXPECT_EQ(read(u"veskTAA"), -7.0f);  // names are case-sensitive
    EXPECT_EQ(read(u"veskTa"), -7.0f);
}

TEST_F(SettingsTest, WithoutASettingsObjectEveryReadFallsBack) {
    EXPECT_EQ(read(u"veskTaa"), -7.0f);  // no MAIN
    run.vm().globals[u"MAIN"] = Value::integer(1);
    EXPECT_EQ(read(u"veskTaa"), -7.0f);  // MAIN not an object
    withSettings();
    main->var(u"settings") = Value::newMap();
    EXPECT_EQ(read(u"veskTaa"), -7.0f);  // a map is no settings object
    // Now the variable is absent, where before it held a value of the wrong type.
    main->removeVar(u"settings");
    EXPECT_EQ(read(u"veskTaa"), -7.0f);
    // A reference to the settings object is followed.
    script::Object* held = settings.get();
    // The getter below captures this raw pointer, so the object has to outlive the reference
    // stored in main.
    held->var(u"veskHdr") = Value::integer(1);
    main->var(u"settings") =
        Value::reference(new script::RefObj([held] { return Value::object(held); }, [](const Value&) {}));
    EXPECT_EQ(read(u"veskHdr"), 1.0f);
    EXPECT_EQ(settings->var(u"veskHdr").asInt(), 1);
}

} // namespace
