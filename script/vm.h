#pragma once
// The script world: classes, globals, thread groups, and the interpreter that runs threads.
// Everything here belongs to the main thread; nothing locks. Natives receive the VM by reference
// and read their arguments through the checked conversions (toInt, toFloat, toStr, truthy,
// resolve), which raise ScriptError; a ScriptError ends only the thread that raised it.
#include "script/code.h"
#include "script/heap.h"
#include "script/load_options.h"
#include "script/object.h"
#include "script/script_error.h"
#include "script/thread.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
class Vfs;
}

namespace vesk::script {

struct HotRegs;

// Bounds that keep a misbehaving script from exhausting the process.
constexpr std::uint64_t kStepBudget = 200000000;     // instructions per run of a thread
constexpr std::size_t kMaxCallDepth = 4000;          // frames on one thread
constexpr std::int32_t kMaxRunDepth = 120;           // nested runThread calls (natives running script)
constexpr std::int64_t kMaxArrayLength = 1 << 24;    // elements an index store or append may reach
constexpr std::size_t kMaxMapPairs = 1 << 22;        // pairs an index store may grow a map to
constexpr std::size_t kMaxStringLength = 1 << 24;    // code units of a string a script builds
constexpr std::size_t kMaxThreads = 100000;          // threads alive in all groups
constexpr std::size_t kMaxScriptBytes = std::size_t(16) << 20;  // bytes of one script file (and of each extension)
constexpr int kMaxMacroDepth = 64;                   // macros evaluated inside one another
constexpr int kMaxRefDepth = 200;                    // reference getters and setters inside one another
constexpr int kMaxReportDepth = 4;                   // error reports nested through the sinks

// Sends `text` to `sink`, or to the log at level error when the sink is empty.
void emitError(const std::function<void(const std::string&)>& sink, const std::string& text);

class VM {
public:
    explicit VM(Vfs& vfs);
    // Releases groups (with their threads), kept objects, globals, then classes: globals and
    // kept objects hold objects whose classes must outlive them. Calls no destroy, fires nothing.
    ~VM();
    VM(const VM&) = delete;
    VM& operator=(const VM&) = delete;

    // --- classes, globals, objects -----------------------------------------------------
    // Creates the class, or reuses the existing one (keeping its tables); a non-empty parent
    // name sets the parent (null when no class has that name).
    ClassInfo* defineClass(const std::string& name, const std::string& parentName);
    ClassInfo* findClass(const std::string& name) const;
    // The global's slot, stable while the global exists; null when absent.
    Value* findGlobal(std::u16string_view name);
    void defineFunction(const std::u16string& name, int minArgs, int maxArgs, NativeFn body);
    // A new object of `cls` (null: scriptClass), built by the nearest ancestor's factory or
    // plainly; the parent's last child when a parent is given.
    Ref<Object> newObject(const ClassInfo* cls, Object* parent);
    void tickChildren(Object* obj, float dt);
    // Fires "onDestroy", calls the native hook, marks destroyed, destroys a module's children
    // (last first), detaches, and drops the handlers it installed and those installed on it.
    void destroy(Object* obj);
    std::size_t threadCount() const;

    // --- threads ---------------------------------------------------------------------------
    // A new Sleeping thread at the end of `group`; the group's list holds the only count.
    ThreadObj* newThread(ThreadGroup& group);
    // The group of that name, created (paused once) when absent; empty name: the first group.
    ThreadGroup& group(const std::u16string& name);
    // Runs the thread until it sleeps, finishes or fails; a ScriptError is reported and ends it.
    void runThread(ThreadObj* thread);
    // The per-frame scheduler; does nothing but store dt while a script runs.
    void runThreads(float dt);
    // The interpreter: runs the thread's top frame. Only runThread calls it.
    Value execute(ThreadObj* thread);

    // --- linking and running code ----------------------------------------------------------
    // Resolves the unit's bare names against its functions, then the globals; throws
    // ScriptError (code 18, "Linker error in ...") for a name that is neither.
    void link(Code& code, Object* object);
    // Runs `code` from `entry` as a new Body frame of a thread in the first group, with `locals`
    // slots and `thisObj` as this. Returns the finished thread's result, or undefined when it
    // sleeps (the scheduler continues it) or failed (reported).
    Value runCode(const Ref<Code>& code, std::uint32_t entry, std::uint16_t locals, Object* thisObj);

    // --- loading scripts (loader.cpp) ----------------------------------------------------------
    // The file a script names, relative to the caller's file: "/x" and "~/x" from the root,
    // otherwise the caller's folder (up to its last slash or backslash) + the name without a
    // leading "./". Nothing else is normalised.
    std::u16string resolvePath(const std::u16string& name, const Object* caller) const;
    // Resolves against the running script, reads, extends, compiles, checks and links the file,
    // then runs its top level at once on a new thread of options.group, up to its first wait.
    // Returns the target or created object as an object value, also when loading failed; the
    // error sink has the reason and `status`, when given, tells (Started only on success).
    Value load(const std::u16string& name, const LoadOptions& options = {}, LoadStatus* status = nullptr);
    // Merges the source extensions of `path` found below each of extendDirs, in order.
    void extendSource(const std::u16string& path, std::u16string& source);
    // Parses and compiles; null after sending the parse or compile message to the error sink.
    Ref<Code> compileSource(const std::u16string& source, const std::u16string& path);
    // load without reading or compiling: links `code` into the target or a new object (file set
    // to `path`), calls onCreated with it, then runs the top level. `code` must not be null.
    Value loadCompiled(const Ref<Code>& code, const std::u16string& path, const LoadOptions& options,
                       const std::function<void(Object*)>& onCreated, LoadStatus* status = nullptr);
    // Runs a piece of obj's unit from `entry` on a new thread of the first group (a Nested frame
    // when `fragment`, else a Body frame). The finished thread's result; undefined when obj has
    // no unit or the piece waits (it goes on later) or fails (reported).
    Value runFragment(Object* obj, std::uint32_t entry, std::uint16_t locals, bool fragment);

    // --- events (events.cpp) -------------------------------------------------------------------
    // Runs the handlers of `name` installed on obj, each on a new thread of the first group up to
    // its first wait, in installation order. Without a filter only unconditional handlers run;
    // with one also the keyed handlers whose condition equals the filter's display text. True
    // when any handler was selected. Null or destroyed objects and unknown names: false.
    bool fireEvent(Object* obj, const std::u16string& name, const std::vector<Value>& args,
                   const Value* filter = nullptr);
    bool hasHandler(const Object* obj, const std::u16string& name) const;
    // The Event (condition null) and EventIf instructions: installs the handler `eventIndex` of
    // the running frame's unit on `target` for the event `name`.
    void installHandler(const Frame& frame, std::uint32_t eventIndex, const Value& target,
                        const std::u16string& name, const Value* condition);

    // --- calls -------------------------------------------------------------------------------
    // The Call instruction: callee below argc arguments on the thread's stack.
    void pushCall(ThreadObj* thread, int argc);
    // Calls a function or macro value from native code; errors are reported, result undefined.
    Value call(const Value& function, const std::vector<Value>& args);
    Value evalMacro(MacroObj* macro);

    // --- members, references, contexts ------------------------------------------------------
    Value getMember(const Value& target, std::u16string_view name);
    void setMember(const Value& target, std::u16string_view name, const Value& value);
    Value makeRef(std::function<Value()> getter, std::function<void(const Value&)> setter);
    std::int64_t iterCount(const Value& v);
    Value ctxCurrent(ThreadObj* thread);
    void ctxStore(ThreadObj* thread, const Value& value);
    std::string where() const;

    // --- conversions and operators ----------------------------------------------------------
    // A reference read through its getter (one level), then a macro evaluated.
    Value resolve(const Value& v);
    // Assigns a variable slot: a reference value is read first; a slot holding a reference
    // receives the value through the reference's setter.
    void storeSlot(Value& slot, const Value& value);
    bool truthy(const Value& v);
    std::int32_t toInt(const Value& v);
    float toFloat(const Value& v);
    std::u16string toStr(const Value& v);
    Value binop(int op, const Value& a, const Value& b);
    Value unop(int op, const Value& a);
    Value update(int op, std::uint8_t updateByte, const Value& oldValue, const Value& operand);
    Value applyHandler(int handler, int op, const Value& a, const Value& b);

    // --- indexing ------------------------------------------------------------------------------
    Value indexGet(const Value& container, const Value& index);
    void indexSet(const Value& container, const Value& index, const Value& value);
    bool indexDefined(const Value& container, const Value& index);

    // --- errors ------------------------------------------------------------------------------
    [[noreturn]] static void error(std::int32_t code, const std::string& message);
    [[noreturn]] static void fail(const std::string& message);
    // "Runtime error in ..." for the top frame, then "Called from ..." per lower frame, each a
    // call of the error sink; the message alone without a thread. Every error text of the VM
    // leaves through here. A sink may run script that fails and reports again: reports nested
    // deeper than kMaxReportDepth go to the log only.
    void report(const std::string& message, ThreadObj* thread);

    // --- fields, in declaration (and so reverse destruction) order ---------------------------
    std::vector<std::string> extendDirs;
    std::function<void(const std::string&)> printSink;
    std::function<void(const std::string&)> errorSink;
    std::uint64_t instructionCount = 0;
    std::map<std::string, int> unimplementedCalls;
    Vfs& vfs;
    std::map<std::string, std::unique_ptr<ClassInfo>> classes;
    U16Map<Value> globals;
    ClassInfo* scriptClass = nullptr;
    ClassInfo* moduleClass = nullptr;
    std::vector<Ref<Object>> kept;
    std::vector<std::unique_ptr<ThreadGroup>> groups;
    ThreadObj* currentThread = nullptr;
    float frameDt = 0.0f;
    std::uint64_t nextThreadId = 1;
    std::uint64_t nextObjectId = 1;
    std::uint64_t handlerSerial = 0;
    std::int32_t runDepth = 0;
    // Instructions one run of a thread may execute before it fails; tests and fuzzers lower it.
    std::uint64_t stepBudget = kStepBudget;
    // Off, every instruction runs in the general handlers: tests compare the two that way.
    bool useFastLoop = true;

private:
    // Reads a reference through its getter (one level); anything else as it is.
    static Value deref(const Value& v) {
        if (v.is(Tag::Reference)) return v.refObj()->getter();
        return v;
    }
    void growArray(ArrayObj* a, std::int64_t index, std::int64_t length);
    void finishThread(ThreadObj* t);
    // The interpreter's fast loop over the common instructions (interpreter.cpp).
    void runHot(ThreadObj* t, HotRegs& r);
    // Pushes a Call frame for function `index` of `code` running on `self`; the callee slot and
    // argc arguments on top of the thread's stack are consumed. Taken by value: the arguments
    // may live in a frame of the thread, which the new frame may move.
    void enterFunction(ThreadObj* t, Ref<Code> code, std::int32_t index, Ref<Object> self, int argc);
    // The Call of a member call site whose callee slot holds an object standing for a function
    // of the object's own unit (Value::memberCallName): entered when the member still names that
    // function there, else the member is read by its name now and called as a value.
    void enterMemberOfOwnUnit(ThreadObj* t, int argc);
    // load's object: a counted reference to the target, or a new object (kept when asked).
    Ref<Object> loadObject(const LoadOptions& options);
    // Links `code` into obj and runs its top level; false after reporting a link error.
    bool startUnit(Object* obj, const Ref<Code>& code, const std::u16string& group,
                   const std::function<void(Object*)>& onCreated);
    // Handlers hold their owners, objects install handlers on themselves, and a unit's linked
    // globals can hold the object that owns the unit: clears the handler tables and the linked
    // values of every object reachable from kept objects and globals, so that those cycles do
    // not outlive the VM. Destroys nothing and fires nothing.
    void dropHandlersAtExit();
    int reportDepth_ = 0;
    // runThreads' queue of a group's threads that may run in this frame, by wake time and then
    // place in the group's list; kept between frames for its storage.
    struct WakeEntry {
        double wakeTime;
        std::uint32_t index;
    };
    std::vector<WakeEntry> wakeQueue_;
    // A macro that converts itself (`$m = macro :: "x" + $m`) would nest evaluations without
    // end. Past kMaxMacroDepth the innermost evaluation fails and every enclosing macro thread
    // ends quietly (unwinding set) until the outermost evaluation raises the error in its reader.
    int macroDepth_ = 0;
    bool macroUnwinding_ = false;
    int refDepth_ = 0;
};

// Script objects: of scriptClass or a class derived from it; only they have "$" members.
inline bool isScriptObject(const VM& vm, const Object* o) { return o->cls->isA(vm.scriptClass); }

} // namespace vesk::script
