// The VM's world: classes, globals, objects, threads and groups, linking, calls and members.
#include "script/vm.h"

#include "core/env_var.h"
#include "core/log.h"
#include "core/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace vesk::script {

VM::VM(Vfs& v) : extendDirs{"vesk/extend/"}, vfs(v) {
    // The base of script objects: newObject falls back to it when no class is given. It has no
    // parent, so a search up the class chain ends here.
    scriptClass = defineClass("gsScript", "");
    // This first group is the one group() returns for an empty name. runCode, call and evalMacro
    // start their threads in it, so it has to exist before any of them is used.
    groups.push_back(std::make_unique<ThreadGroup>());
}

VM::~VM() {
    dropHandlersAtExit();
    // Threads hold frames on objects; globals ("MAIN") and kept objects hold the object tree.
    // All of them go before the classes that their objects point at.
    // A sleeping thread's frames may hold the object whose variables hold the thread's handle;
    // dropping frames, stacks and contexts first breaks such cycles.
    currentThread = nullptr;
    for (auto& g : groups) {
        for (const Ref<ThreadObj>& t : g->threads) {
            Ref<ThreadObj> hold = t;
            while (!hold->contexts.empty()) hold->contexts.pop_back();
            while (!hold->frames.empty()) hold->frames.pop_back();
            hold->stack.clear();
        }
        while (!g->threads.empty()) g->threads.pop_back();
    }
    groups.clear();
    while (!kept.empty()) kept.pop_back();
    globals.clear();
    classes.clear();
}

void VM::error(std::int32_t code, const std::string& message) { throw ScriptError(code, message); }
void VM::fail(const std::string& message) { throw ScriptError(kErrGeneral, message); }

// --- classes, globals, objects ----------------------------------------------------------------

ClassInfo* VM::defineClass(const std::string& name, const std::string& parentName) {
    auto it = classes.find(name);
    // A name that is already known keeps its ClassInfo, so pointers held by objects stay valid and
    // a second definition can only change the parent.
    if (it == classes.end()) it = classes.emplace(name, std::make_unique<ClassInfo>(name)).first;
    ClassInfo* c = it->second.get();
    // The parent is looked up now, so it has to be defined first: an unknown name yields null. An
    // empty parentName leaves the present parent alone.
    if (!parentName.empty()) c->parent = findClass(parentName);
    // Cached because destroy, newObject and iterCount test against it. While it is null, no object
    // counts as a module there.
    if (name == "gsModule") moduleClass = c;
    return c;
}

ClassInfo* VM::findClass(const std::string& name) const {
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second.get();
}

// Returns the stored slot itself, so the caller can write through it. Null means no such global,
// which differs from a global that holds undefined.
Value* VM::findGlobal(std::u16string_view name) {
    auto it = globals.find(name);
    return it == globals.end() ? nullptr : &it->second;
}

void VM::defineFunction(const std::u16string& name, int minArgs, int maxArgs, NativeFn body) {
    Ref<FuncObj> f = Ref<FuncObj>::make();
    f->kind = FuncObj::Native;
    f->functionIndex = -1;
    f->body = std::move(body);
    f->name = name;
    f->minArgs = minArgs;
    f->maxArgs = maxArgs;
    // The global takes its own count, so the record outlives the local Ref. An earlier global of
    // the same name is replaced and its value released.
    globals[name] = Value::function(f.get());
}

Ref<Object> VM::newObject(const ClassInfo* cls, Object* parent) {
    if (!cls) cls = scriptClass;
    Ref<Object> obj;
    // The nearest class up the chain that has a factory makes the object, but it receives the
    // requested cls, so an instance of a derived class still gets its own class. With no factory,
    // or one that returns null, a plain Object is made.
    for (const ClassInfo* c = cls; c; c = c->parent) {
        if (c->factory) {
            obj = c->factory(cls);
            break;
        }
    }
    if (!obj) obj = Ref<Object>::make(cls);
    if (!(moduleClass && obj->cls->isA(moduleClass))) obj->flags = 0;
    obj->id = nextObjectId++;
    // Without a parent nothing in this function keeps the object: the returned Ref is what holds
    // it.
    if (parent) parent->addChild(obj);
    return obj;
}

// The qualifier selects the free function; the bare name would find this member first.
void VM::tickChildren(Object* obj, float dt) { script::tickChildren(*this, obj, dt); }

void VM::destroy(Object* obj) {
    if (!obj || obj->destroyed) return;
    // Leaving the parent and the kept list below can drop the last other counts, so this one keeps
    // obj alive to the end of the function.
    Ref<Object> hold(obj);
    // The script handlers and the native hook run before the destroyed flag is set, because
    // getMember and setMember refuse methods and variables of a destroyed object.
    fireEvent(obj, u"onDestroy", {}, nullptr);
    obj->onDestroy(*this);
    obj->destroyed = true;
    if (moduleClass && obj->cls->isA(moduleClass)) {
        // Each child's destroy removes it from obj->children, so the loop walks a counted copy.
        // Children go last to first: A, B, C are destroyed as C, B, A. Objects that are not
        // modules leave their children undestroyed.
        const std::vector<Ref<Object>> snapshot = obj->children;
        for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) destroy(it->get());
    }
    if (obj->parent) obj->parent->removeChild(obj);
    kept.erase(std::remove_if(kept.begin(), kept.end(), [obj](const Ref<Object>& r) { return r.get() == obj; }),
               kept.end());
    // These are the objects on which obj has registered handlers. Their lists are purged of
    // entries owned by obj, so no later event on them reaches it through those lists. The local
    // vector holds counts, which keeps the targets alive during the purge.
    const std::vector<Ref<Object>> targets = std::move(obj->handlerTargets);
    obj->handlerTargets.clear();
    for (const Ref<Object>& t : targets) {
        for (auto& [name, list] : t->handlers) {
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [obj](const Handler& h) { return h.owner.get() == obj; }),
                       list.end());
        }
    }
    obj->handlers.clear();
}

// Finished threads stay in their group's list until runThreads sweeps it, so they have to be
// skipped here.
std::size_t VM::threadCount() const {
    std::size_t n = 0;
    for (const auto& g : groups)
        for (const auto& t : g->threads)
            if (t->state != ThreadState::Finished) ++n;
    return n;
}

// --- threads ----------------------------------------------------------------------------------

ThreadObj* VM::newThread(ThreadGroup& g) {
    Ref<ThreadObj> t = Ref<ThreadObj>::make();
    t->group = &g;
    t->id = nextThreadId++;
    g.threads.push_back(t);
    // The pointer stays good after the local Ref goes because the group's list holds a count.
    // Callers that read the thread after a run take a Ref of their own.
    return t.get();
}

ThreadGroup& VM::group(const std::u16string& name) {
    if (name.empty()) return *groups.front();
    for (const auto& g : groups)
        if (g->name == name) return *g;
    auto g = std::make_unique<ThreadGroup>();
    g->name = name;
    // A new named group starts paused: runThreads passes over it, and its clock stands still,
    // until the count is brought to 0.
    g->pauseCount = 1;
    groups.push_back(std::move(g));
    return *groups.back();
}

// Ends a thread but leaves its record in the group's list and its result untouched; runThreads
// removes the record later. Frames are released from the top down.
void VM::finishThread(ThreadObj* t) {
    t->state = ThreadState::Finished;
    while (!t->frames.empty()) t->frames.pop_back();
}

void VM::runThread(ThreadObj* t) {
    if (t->frames.empty()) {
        t->state = ThreadState::Finished;
        return;
    }
    // A thread whose bottom frame belongs to a destroyed object ends here without running another
    // instruction.
    Object* bottom = t->frames.front().thisObj.get();
    if (bottom && bottom->destroyed) {
        t->state = ThreadState::Finished;
        return;
    }
    if (runDepth >= kMaxRunDepth) {
        // Natives that run script that runs natives...: stop before the native stack runs out.
        report("Script calls nest too deeply (possible endless recursion)", t);
        finishThread(t);
        return;
    }
    // Restores the caller's thread and the depth however the run ends, even by an exception not
    // caught below. The hold keeps t alive while its own script may be dropping other owners of
    // it.
    struct Scope {
        VM& vm;
        ThreadObj* saved;
        Ref<ThreadObj> hold;
        ~Scope() {
            --vm.runDepth;
            vm.currentThread = saved;
        }
    } scope{*this, currentThread, Ref<ThreadObj>(t)};
    currentThread = t;
    ++runDepth;
    t->state = ThreadState::Running;
    // Script errors stop at this boundary: they are reported, the thread is finished, and the
    // native that started the run continues. After a normal return the state is whatever execute
    // left, so callers compare it with Finished before they use the result.
    try {
        Value r = execute(t);
        t->result = std::move(r);
    } catch (const ScriptError& e) {
        // During a macro nesting failure each level's runThread catches an error in turn. Staying
        // quiet here lets evalMacro raise it once, from the outermost macro.
        if (!macroUnwinding_) report(e.what(), t);
        finishThread(t);
    } catch (const std::bad_alloc&) {
        // A script that asks for more memory than there is fails like any other script error.
        report("Out of memory", t);
        finishThread(t);
    }
}

namespace {

std::string formatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The extra byte is for the terminator, which lands on the string's own closing null. For "%d"
    // with 42, n is 2, the string has 2 characters and the limit passed is 3. A negative n,
    // meaning a format error, gives an empty string.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// The VESK_DEBUG_GROUPS dump: the threads that are not sleeping, then one summary per group.
void dumpGroups(const std::vector<std::unique_ptr<ThreadGroup>>& groups) {
    for (const auto& g : groups) {
        const std::string name = utf16ToUtf8(g->name);
        std::size_t sleeping = 0;
        // Negative means no sleeping thread seen yet, and is printed as -1.00 for a group that has
        // none.
        double nextWake = -1.0;
        for (const auto& t : g->threads) {
            if (t->state == ThreadState::Sleeping) {
                ++sleeping;
                if (nextWake < 0.0 || t->wakeTime < nextWake) nextWake = t->wakeTime;
                continue;
            }
            logWrite(LogLevel::Info, formatLine("  thread in '%s': state %d, %zu frames", name.c_str(),
                                                static_cast<int>(t->state), t->frames.size()));
        }
        logWrite(LogLevel::Info,
                 formatLine("group '%s': paused %d speed %.2f time %.2f, %zu threads (%zu sleeping, %zu other, "
                            "next wake %.2f)",
                            name.c_str(), g->pauseCount, static_cast<double>(g->speed), g->clock,
                            g->threads.size(), sleeping, g->threads.size() - sleeping, nextWake));
    }
}

} // namespace

void VM::runThreads(float dt) {
    frameDt = dt;
    // A native called from a running thread can get here. A nested pass would clear wakeQueue_ and
    // erase from the thread lists while the outer pass still uses both, so it only records
    // frameDt.
    if (runDepth != 0) return;
    // Process-wide: the switch is read once, the calls are counted across VMs.
    static const bool debugGroups = envVar("VESK_DEBUG_GROUPS") != nullptr;
    static std::uint64_t debugCalls = 0;
    if (debugGroups && ++debugCalls % 300 == 0) dumpGroups(groups);
    // Walked by index because a run may add a group and move the vector's storage. The groups
    // themselves stay in place behind their unique_ptr, so g remains valid.
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        ThreadGroup* g = groups[gi].get();
        if (g->pauseCount != 0) continue;
        // Each group has its own time, and wake times are measured on it. At speed 0.5 a dt of
        // 0.02 advances the clock by 0.01.
        g->clock += static_cast<double>(g->speed) * static_cast<double>(dt);
        // Each run takes the sleeping thread whose wake time has come with the earliest wake
        // time, the first in the list among equal ones. They are drawn from a heap instead of a
        // pass over the list per run, which made a frame quadratic in the threads. The list only
        // grows during the runs, and only the thread that runs sets its wake time (others may
        // only finish): so the heap holds an entry for every thread that may run, once the
        // threads added by a run and the one that ran are put in; an entry whose thread finished
        // or woke up and slept again at another time is stale and dropped when it comes up.
        std::vector<WakeEntry>& heap = wakeQueue_;
        heap.clear();
        // The standard heap functions keep the greatest element on top, so the order is reversed
        // to bring up the earliest. Entries (2.0, index 0), (1.0, index 5) and (1.0, index 3) come
        // out as 3, 5, 0.
        const auto later = [](const WakeEntry& a, const WakeEntry& b) {
            return a.wakeTime > b.wakeTime || (a.wakeTime == b.wakeTime && a.index > b.index);
        };
        std::size_t seen = 0;  // threads of the list looked at so far
        const auto enqueue = [&](std::size_t i) {
            const ThreadObj& t = *g->threads[i];
            // The negated form also turns away a NaN wake time, which would break the ordering of
            // the heap.
            if (t.state != ThreadState::Sleeping || !(t.wakeTime <= g->clock)) return;
            heap.push_back(WakeEntry{t.wakeTime, static_cast<std::uint32_t>(i)});
            std::push_heap(heap.begin(), heap.end(), later);
        };
        // The cap keeps a thread that is due again after each run from holding the frame forever.
        // Threads still due after 1000 runs stay asleep and are picked up by the next call.
        for (int runs = 0; runs < 1000; ++runs) {
            for (; seen < g->threads.size(); ++seen) enqueue(seen);
            ThreadObj* pick = nullptr;
            std::size_t at = 0;
            while (!heap.empty()) {
                std::pop_heap(heap.begin(), heap.end(), later);
                const WakeEntry e = heap.back();
                heap.pop_back();
                ThreadObj* t = g->threads[e.index].get();
                if (t->state == ThreadState::Sleeping && t->wakeTime == e.wakeTime) {
                    pick = t;
                    at = e.index;
                    break;
                }
            }
            // A run may have paused the group. The entry just taken out is not lost, since its
            // thread is still sleeping and the next unpaused pass rebuilds the heap from the list.
            if (!pick || g->pauseCount != 0) break;
            runThread(pick);
            // If the thread went back to sleep with a wake time the clock has already reached, it
            // runs again in this same pass.
            enqueue(at);
        }
        auto& list = g->threads;
        // The sweep waits until the runs are over because heap entries are positions in this list.
        // The remaining threads keep their order, which decides between equal wake times.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const Ref<ThreadObj>& t) { return t->state == ThreadState::Finished; }),
                   list.end());
    }
}

// --- linking and running code ---------------------------------------------------------------

Value VM::runCode(const Ref<Code>& code, std::uint32_t entry, std::uint16_t locals, Object* thisObj) {
    ThreadObj* t = newThread(group(u""));
    Ref<ThreadObj> hold(t);
    Frame f;
    f.kind = FrameKind::Body;
    f.code = code;
    f.pc = entry;
    f.thisObj = Ref<Object>(thisObj);
    f.env = Ref<Env>::make(locals);
    t->frames.push_back(std::move(f));
    runThread(t);
    // Code that went to sleep has no result yet, so the caller gets undefined. Its thread stays in
    // the group's list and runThreads carries it on.
    return t->state == ThreadState::Finished ? t->result : Value();
}

// --- calls ------------------------------------------------------------------------------------

void VM::pushCall(ThreadObj* t, int argc) {
    ValueStack& st = t->stack;
    const std::size_t n = st.size();
    // The callee lies below its arguments. With 10 values on the stack and argc 3, base is 6 and
    // the arguments are 7 to 9. A native or macro call leaves its result in the callee's place.
    const std::size_t base = n - static_cast<std::size_t>(argc) - 1;
    // This copy holds a count on the callee, so its record, and the native body referred to below,
    // outlive the stack slots.
    Value callee = deref(st[base]);
    const auto tag = static_cast<std::uint8_t>(callee.tag());
    if (tag < 5 || tag > 11) throw ScriptError::notCallable();
    if (callee.is(Tag::Macro)) {
        if (argc != 0) throw ScriptError::argumentCount(argc);
        // Calling a macro yields its value; that value is not called in turn.
        Value r = evalMacro(callee.macroObj());
        st.resize(base);
        st.push_back(std::move(r));
        return;
    }
    if (!callee.is(Tag::Function)) throw ScriptError::notCallable();
    FuncObj* fn = callee.funcObj();
    if (fn->kind != FuncObj::Script) {
        if (argc < fn->minArgs || argc > fn->maxArgs) throw ScriptError::argumentCount(argc);
        std::vector<Value> args(st.begin() + static_cast<std::ptrdiff_t>(base + 1), st.end());
        if (fn->method && fn->boundObject && fn->boundObject->destroyed) throw ScriptError::destroyedObject();
        const NativeFn& body = fn->method ? fn->method->body : fn->body;
        Value r;
        if (body) r = body(*this, fn->boundObject.get(), argc, args.empty() ? nullptr : args.data());
        // The native may have run script on other threads, never on this one's stack.
        st.resize(base);
        st.push_back(std::move(r));
        return;
    }
    // No result is pushed for a script function: this only adds a frame, whose code runs when the
    // thread executes.
    enterFunction(t, fn->code, fn->functionIndex, fn->boundObject, argc);
}

void VM::enterFunction(ThreadObj* t, Ref<Code> code, std::int32_t index, Ref<Object> self, int argc) {
    const Code::FunctionInfo& info = code->functions[static_cast<std::size_t>(index)];
    if (argc < info.requiredCount || argc > info.paramCount) throw ScriptError::argumentCount(argc);
    // Checked before the stack or the frames are touched, so a refused call leaves both as they
    // were.
    if (t->frames.size() >= kMaxCallDepth)
        fail("Script calls nest too deeply (possible endless recursion)");
    ValueStack& st = t->stack;
    const std::size_t base = st.size() - static_cast<std::size_t>(argc) - 1;
    // The arguments move into the new Env as they are (references stay references); a spare
    // Env of the thread (see the fast loop's Return) serves when its inline slots suffice.
    const std::size_t slots = std::max<std::size_t>(info.localCount, static_cast<std::size_t>(argc));
    Ref<Env> env;
    if (!t->spareEnvs.empty() && slots <= SlotArray::kInline) {
        env = t->spareEnvs.take();
        env->slots.refill(slots, st.begin() + base + 1, static_cast<std::size_t>(argc));
    } else {
        env = Ref<Env>(new Env(slots, st.begin() + base + 1, static_cast<std::size_t>(argc)));
    }
    // The frame records how high the value stack (without callee and arguments) and the context
    // stack stood at entry.
    t->frames.emplace_back(FrameKind::Call, std::move(code), info.entry, std::move(self), std::move(env),
                           static_cast<std::uint32_t>(argc), base, t->contexts.size());
    // Must come after the Env is built, since the arguments are moved out of these slots.
    st.resize(base);
}

Value VM::call(const Value& function, const std::vector<Value>& args) {
    Value fv = deref(function);
    if (fv.is(Tag::Macro)) return evalMacro(fv.macroObj());
    if (!fv.is(Tag::Function)) return Value();
    FuncObj* fn = fv.funcObj();
    if (fn->kind != FuncObj::Script) {
        // The native receives a writable array, so it works on a copy and the caller's vector
        // stays unchanged. It runs directly on the current thread, so an error it throws passes on
        // to the caller, unlike one from a script function, which is reported below.
        std::vector<Value> copy = args;
        const NativeFn& body = fn->method ? fn->method->body : fn->body;
        if (!body) return Value();
        return body(*this, fn->boundObject.get(), static_cast<int>(copy.size()), copy.empty() ? nullptr : copy.data());
    }
    ThreadObj* t = newThread(group(u""));
    Ref<ThreadObj> hold(t);
    // Lays out callee and arguments as pushCall expects them. For a script function that only
    // pushes the frame; runThread then executes it.
    t->stack.push_back(fv);
    for (const Value& a : args) t->stack.push_back(a);
    ThreadObj* saved = currentThread;
    currentThread = t;
    try {
        pushCall(t, static_cast<int>(args.size()));
    } catch (const ScriptError& e) {
        currentThread = saved;
        report(e.what(), t);
        t->state = ThreadState::Finished;
        return Value();
    }
    currentThread = saved;
    runThread(t);
    return t->state == ThreadState::Finished ? t->result : Value();
}

namespace {
const char* const kMacroNesting = "Macros nest too deeply (a macro that reads itself?)";
const char* const kRefNesting = "References nest too deeply (a reference that reads itself?)";
} // namespace

Value VM::evalMacro(MacroObj* m) {
    if (macroDepth_ >= kMaxMacroDepth) {
        // The flag has to be set before the throw, because the enclosing runThread swallows the
        // exception. evalMacro at that level then sees the flag and throws again, level by level,
        // until depth 1. This throw comes before Nest exists, so the depth stays balanced.
        macroUnwinding_ = true;
        throw ScriptError::general(kMacroNesting);
    }
    struct Nest {
        VM& vm;
        ~Nest() {
            if (--vm.macroDepth_ == 0) vm.macroUnwinding_ = false;
        }
    } nest{*this};
    ++macroDepth_;
    // The macro may be replaced by the very code it runs, so a count is held on it.
    Ref<MacroObj> keep(m);
    ThreadObj* t = newThread(group(u""));
    Ref<ThreadObj> hold(t);
    Frame f;
    f.kind = FrameKind::Nested;
    f.code = m->code;
    f.pc = m->pc;
    f.thisObj = m->thisObj;
    // Captured values fill the first slots, so there must be at least as many slots as captures,
    // even when localCount is smaller.
    f.env = Ref<Env>::make(std::max<std::size_t>(m->localCount, m->captured.size()));
    std::copy(m->captured.begin(), m->captured.end(), f.env->slots.begin());
    t->frames.push_back(std::move(f));
    runThread(t);
    if (macroUnwinding_) {
        // Inner evaluations fail on; the outermost one raises the error in the reader, once.
        if (macroDepth_ > 1) throw ScriptError::general(kMacroNesting);
        // Cleared before the throw so that the reader's own runThread reports the error. With no
        // current thread there is no script reader to catch it, so it is reported here and the
        // macro reads as undefined.
        macroUnwinding_ = false;
        if (!currentThread) {
            report(kMacroNesting, nullptr);
            return Value();
        }
        throw ScriptError::general(kMacroNesting);
    }
    return t->state == ThreadState::Finished ? t->result : Value();
}

// --- members, references, contexts --------------------------------------------------------------

Value VM::getMember(const Value& target, std::u16string_view name) {
    Value v = resolve(target);
    if (v.is(Tag::Thread)) {
        if (name == u"destroyed") return Value::boolean(v.threadObj()->state == ThreadState::Finished);
        throw ScriptError::undefinedMember(name);
    }
    if (!v.is(Tag::Object)) throw ScriptError::undefinedMember(name);
    Object* o = v.objectPtr();
    // A leading $ names a variable of a script object, stored without the sign: $hp is looked up
    // as hp.
    if (!name.empty() && name[0] == u'$') {
        if (!isScriptObject(*this, o)) throw ScriptError::undefinedMember(name);
        if (o->destroyed) throw ScriptError::destroyedObject();
        return deref(o->var(std::u16string(name.substr(1))));
    }
    // The order of the lookups decides which meaning wins: a field, then a native method, an
    // event, and last a function of the object's code. Fields can still be read on a destroyed
    // object, while methods and functions cannot.
    if (const FieldInfo* fi = o->cls->findField(name)) return fi->get ? fi->get(*this, o) : Value();
    if (const MethodInfo* mi = o->cls->findMethod(name)) {
        if (o->destroyed) throw ScriptError::destroyedObject();
        // Each read makes a new record bound to the object, and that record keeps the object alive
        // as long as the function value is held.
        Ref<FuncObj> f = Ref<FuncObj>::make();
        f->kind = FuncObj::Native;
        f->boundObject = Ref<Object>(o);
        f->method = mi;
        f->name = std::u16string(name);
        f->minArgs = mi->minArgs;
        f->maxArgs = mi->maxArgs;
        return Value::function(f.get());
    }
    if (o->cls->findEvent(name)) return Value();
    if (o->code) {
        auto it = o->code->functionIndex.find(name);
        if (it != o->code->functionIndex.end()) {
            if (o->destroyed) throw ScriptError::destroyedObject();
            Ref<FuncObj> f = Ref<FuncObj>::make();
            // The function takes its own count on the code, so its index stays meaningful even if
            // the object is later given other code.
            f->code = o->code;
            f->functionIndex = static_cast<std::int32_t>(it->second);
            f->boundObject = Ref<Object>(o);
            f->name = std::u16string(name);
            return Value::function(f.get());
        }
    }
    throw ScriptError::undefinedMember(name);
}

void VM::setMember(const Value& target, std::u16string_view name, const Value& value) {
    Value v = resolve(target);
    if (!v.is(Tag::Object)) throw ScriptError::undefinedMember(name);
    Object* o = v.objectPtr();
    // Stricter than reading: a destroyed object takes no write at all, fields included.
    if (o->destroyed) throw ScriptError::destroyedObject();
    if (!name.empty() && name[0] == u'$') {
        if (!isScriptObject(*this, o)) throw ScriptError::undefinedMember(name);
        Value val = deref(value);  // read before the slot exists: the getter may add variables
        storeSlot(o->var(std::u16string(name.substr(1))), val);
        return;
    }
    if (const FieldInfo* fi = o->cls->findField(name)) {
        if (fi->readOnly) throw ScriptError::notAssignable();
        if (!fi->set) return;
        fi->set(*this, o, deref(value));
        return;
    }
    if (o->cls->findMethod(name) || (o->code && o->code->functionIndex.count(name)))
        throw ScriptError::notAssignable();
    throw ScriptError::undefinedMember(name);
}

Value VM::makeRef(std::function<Value()> getter, std::function<void(const Value&)> setter) {
    // A getter or setter that reaches its own reference again (a variable holding a reference
    // to itself) would recurse without end: the nesting is bounded and fails as a script error.
    struct Nest {
        int& depth;
        explicit Nest(int& d) : depth(d) {
            // Throwing before the increment keeps the count right, since the destructor does not
            // run for an object whose constructor threw.
            if (depth >= kMaxRefDepth) throw ScriptError::general(kRefNesting);
            ++depth;
        }
        ~Nest() { --depth; }
    };
    // An empty function is left empty; wrapping it would make a missing getter or setter look
    // present. All wrappers share the VM's one depth counter, so chains through several references
    // are bounded too.
    if (getter) {
        getter = [this, g = std::move(getter)] {
            Nest n(refDepth_);
            return g();
        };
    }
    if (setter) {
        setter = [this, s = std::move(setter)](const Value& v) {
            Nest n(refDepth_);
            s(v);
        };
    }
    Ref<RefObj> r(new RefObj(std::move(getter), std::move(setter)));
    return Value::reference(r.get());
}

std::int64_t VM::iterCount(const Value& v) {
    switch (v.tag()) {
    // Counts UTF-16 code units, so a character outside the basic plane counts as 2.
    case Tag::String: return static_cast<std::int64_t>(v.str().size());
    case Tag::Array: return static_cast<std::int64_t>(v.arrayObj()->elements.size());
    case Tag::Map: return static_cast<std::int64_t>(v.mapObj()->size());
    case Tag::Object:
        if (moduleClass && v.objectPtr()->cls->isA(moduleClass))
            return static_cast<std::int64_t>(v.objectPtr()->children.size());
        break;
    default: break;
    }
    throw ScriptError::notIndexable();
}

Value VM::ctxCurrent(ThreadObj* t) {
    if (t->contexts.empty()) return Value();
    const ContextEntry& c = t->contexts.back();
    if (!c.iterating) return c.value;
    Value v = c.value;  // the entry may go while the element is read
    std::int64_t index = c.index;
    std::int64_t n = iterCount(v);
    // A negative index counts from the end: with 5 elements, -1 reads element 4, while -6 becomes
    // -1 and is out of range. The error carries the index as it was given.
    std::int64_t k = index < 0 ? index + n : index;
    if (v.is(Tag::Object)) {
        if (k < 0 || k >= n) throw ScriptError::arrayIndex(index);
        return Value::object(v.objectPtr()->children[static_cast<std::size_t>(k)].get());
    }
    if (v.is(Tag::Array)) {
        if (k < 0 || k >= n) throw ScriptError::arrayIndex(index);
        return deref(v.arrayObj()->elements[static_cast<std::size_t>(k)]);
    }
    throw ScriptError::notIndexable();
}

void VM::ctxStore(ThreadObj* t, const Value& value) {
    if (t->contexts.empty()) throw ScriptError::notAssignable();
    const ContextEntry& c = t->contexts.back();
    // Only an element of an array being iterated can be written through the context; a plain
    // context value or a module's child cannot.
    if (!c.iterating) throw ScriptError::notAssignable();
    if (!c.value.is(Tag::Array)) throw ScriptError::notIndexable();
    Value v = c.value;
    std::int64_t n = static_cast<std::int64_t>(v.arrayObj()->elements.size());
    std::int64_t k = c.index < 0 ? c.index + n : c.index;
    if (k < 0 || k >= n) throw ScriptError::arrayIndex(c.index);
    Value val = deref(value);
    storeSlot(v.arrayObj()->elements[static_cast<std::size_t>(k)], val);
}

} // namespace vesk::script
