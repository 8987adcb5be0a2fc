/*
 * Takes script text through parsing, compiling and linking to a first run on a VM it owns, then
 * lets a test step frames and read variables back. The first stage to fail returns its text before
 * a thread is made. Started objects stay referenced until destruction, when their variables are
 * emptied ahead of the VM.
 */
#include "tests/support/script_run.h"

#include "core/text.h"
#include "script/compiler.h"
#include "script/parser.h"

namespace vesk::test {

using namespace vesk::script;

// The VM takes a reference to the Vfs, so vfs_ is declared first and outlives it.
ScriptRun::ScriptRun() : vfs_(std::make_unique<Vfs>()), vm_(std::make_unique<VM>(*vfs_)) {
    vm_->printSink = [this](const std::string& s) { echoes.push_back(s); };
    vm_->errorSink = [this](const std::string& s) { errors.push_back(s); };
}

ScriptRun::~ScriptRun() {
    // Variables may hold values that lead back to their object (a function bound to it, a
    // thread running on it); counted references never free such cycles on their own.
    for (const Ref<Object>& o : started_) {
        // The swap empties the object's list before the old values are released at the end of this
        // loop body, so a release that leads back to the object finds no variables.
        std::vector<Variable> drop;
        drop.swap(o->vars);
        o->varIndex.clear();
    }
    started_.clear();
    self_ = Ref<Object>();
    vm_.reset();
}

std::string ScriptRun::start(const std::u16string& source, const std::u16string& file,
                             const std::u16string& group) {
    ParseResult parsed = parse(source);
    if (!parsed.root) return "parse: " + parsed.error;
    CompileResult compiled = compile(parsed.root.get(), file);
    if (!compiled.code) return "compile: " + compiled.error;
    Ref<Object> obj = vm_->newObject(nullptr, nullptr);
    obj->code = compiled.code;
    try {
        vm_->link(*compiled.code, obj.get());
    } catch (const ScriptError& e) {
        return e.what();
    }
    // Set only once linking succeeds: after a failed start, var() still reads the previous unit.
    self_ = obj;
    started_.push_back(obj);
    vm_->kept.push_back(obj);
    ThreadObj* t = vm_->newThread(vm_->group(group));
    // Keeps the thread alive until start returns, even if it ends inside runThread.
    Ref<ThreadObj> hold(t);
    Frame f;
    f.kind = FrameKind::Body;
    f.code = compiled.code;
    f.thisObj = obj;
    f.env = Ref<Env>::make(compiled.code->topLocals);
    t->frames.push_back(std::move(f));
    vm_->runThread(t);
    return "";
}

std::string ScriptRun::start(const char* utf8Source) { return start(utf8ToUtf16(utf8Source)); }

void ScriptRun::frames(int n, float dt) {
    for (int i = 0; i < n; ++i) vm_->runThreads(dt);
}

Value ScriptRun::var(const std::u16string& name) const {
    if (!self_) return Value();
    const Value* v = self_->findVar(name);
    return v ? *v : Value();
}

std::string ScriptRun::varText(const std::u16string& name) const {
    Value v = var(name);
    return v.isUndefined() ? "undefined" : utf16ToUtf8(v.toString());
}

std::string ScriptRun::join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines "a" and "b" give "a\nb", with no newline at the end.
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace vesk::test
