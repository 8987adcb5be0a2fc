#pragma once
// Runs script source on a VM the way a loaded file runs: parse, compile, link against the VM's
// globals, make a script object that owns the unit and run its top level at once on a new
// thread; then step frames through the scheduler. Echo output and reported errors are
// collected as lines. Include only from test programs that link the script library.
#include "core/vfs.h"
#include "script/vm.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

class ScriptRun {
public:
    ScriptRun();
    ~ScriptRun();
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    script::VM& vm() { return *vm_; }

    // Parses, compiles and links `source` as file `file`, then runs its top level on a new
    // thread of `group` (empty: the first group) up to its end or first wait. Returns "" when
    // it started, else the parse, compile or link error text (nothing runs then).
    std::string start(const std::u16string& source, const std::u16string& file = u"test.gs",
                      const std::u16string& group = u"");
    // UTF-8 convenience for start.
    std::string start(const char* utf8Source);

    // Calls the scheduler n times with a time step of dt seconds (60 frames a second by default).
    void frames(int n, float dt = 1.0f / 60.0f);

    // The object that owns the latest unit started (null before the first start).
    script::Object* self() const { return self_.get(); }
    // The value of "$name" of self(), undefined when absent; read as it is stored.
    script::Value var(const std::u16string& name) const;
    // Display text of "$name" (Value::toString), "undefined" when absent or undefined.
    std::string varText(const std::u16string& name) const;

    // Echoed lines joined by "\n" ("" for none), and the reported error lines likewise.
    std::string echoed() const { return join(echoes); }
    std::string reported() const { return join(errors); }
    std::vector<std::string> echoes;
    std::vector<std::string> errors;

private:
    static std::string join(const std::vector<std::string>& lines);
    std::unique_ptr<Vfs> vfs_;
    std::unique_ptr<script::VM> vm_;
    script::Ref<script::Object> self_;
    std::vector<script::Ref<script::Object>> started_;
};

} // namespace vesk::test
