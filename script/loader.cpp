// Script files into running script objects: path resolution, source extensions, compiling,
// linking, and the first run of a unit's top level; pieces of loaded units (fragments).
#include "script/vm.h"

#include "core/bytes.h"
#include "core/text.h"
#include "core/vfs.h"
#include "script/compiler.h"
#include "script/parser.h"

namespace vesk::script {

namespace {

std::string inQuotes(const std::u16string& path) {
    std::string s = "\"";
    s += utf16ToUtf8(path);
    s += '"';
    return s;
}

bool startsWith(const std::u16string& s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && std::u16string_view(s).substr(0, prefix.size()) == prefix;
}

// Applies the "//@rename <old> <new>" lines of an extension `ext` to `source`: the first
// definition "function <old>(" becomes "function <new>(".
void applyRenames(const std::u16string& ext, std::u16string& source) {
    static constexpr std::u16string_view kRename = u"\n//@rename ";
    for (std::size_t at = ext.find(kRename); at != std::u16string::npos; at = ext.find(kRename, at + 1)) {
        const std::size_t from = at + kRename.size();
        const std::size_t end = std::min(ext.find(u'\n', from), ext.size());
        const std::u16string line = ext.substr(from, end - from);
        const std::size_t blank = line.find(u' ');
        if (blank == std::u16string::npos) continue;
        const std::u16string oldName = line.substr(0, blank);
        std::u16string newName = line.substr(blank + 1);
        while (!newName.empty() && (newName.back() == u' ' || newName.back() == u'\r')) newName.pop_back();
        const std::u16string before = u"function " + oldName + u"(";
        const std::size_t def = source.find(before);
        if (def != std::u16string::npos) source.replace(def, before.size(), u"function " + newName + u"(");
    }
}

} // namespace

std::u16string VM::resolvePath(const std::u16string& name, const Object* caller) const {
    if (name.empty()) return {};
    if (name[0] == u'/') return name.substr(1);
    if (startsWith(name, u"~/")) return name.substr(2);
    std::u16string base;
    if (caller) {
        const std::size_t sep = caller->file.find_last_of(u"/\\");
        if (sep != std::u16string::npos) base = caller->file.substr(0, sep + 1);
    }
    return base + (startsWith(name, u"./") ? name.substr(2) : name);
}

void VM::extendSource(const std::u16string& path, std::u16string& source) {
    const std::string path8 = utf16ToUtf8(path);
    // A copy: an extension folder list changed by a mod loader meanwhile must not move under us.
    const std::vector<std::string> dirs = extendDirs;
    for (const std::string& dir : dirs) {
        Bytes bytes;
        if (!vfs.readHead(dir + path8, bytes, kMaxScriptBytes + 1)) continue;
        if (bytes.size() > kMaxScriptBytes) {
            report("File " + inQuotes(utf8ToUtf16(dir) + path) + " is too large (more than 16 MiB)", nullptr);
            continue;
        }
        std::u16string ext = u"\n";
        ext += decodeScriptText(bytes);
        // Above the "//@base" line: before the base script; from it on: after.
        const std::size_t split = ext.find(u"\n//@base");
        const std::size_t cut = split == std::u16string::npos ? 0 : split;
        applyRenames(ext, source);
        source = ext.substr(0, cut) + u"\n" + source + u"\n" + ext.substr(cut);
    }
}

Ref<Code> VM::compileSource(const std::u16string& source, const std::u16string& path) {
    ParseResult parsed;
    CompileResult compiled = parseAndCompile(source, path, parsed);
    if (!parsed.error.empty()) {
        report("Parser error in " + inQuotes(path) + " at line " + std::to_string(parsed.line) + ": " + parsed.error,
               nullptr);
        return {};
    }
    if (!compiled.code) {
        report("Compiler error in " + inQuotes(path) + " at line " + compiled.error, nullptr);
        return {};
    }
    return compiled.code;
}

Ref<Object> VM::loadObject(const LoadOptions& options) {
    if (options.target) return Ref<Object>(options.target);
    Ref<Object> obj = newObject(options.classInfo ? options.classInfo : scriptClass, nullptr);
    if (options.keep) kept.push_back(obj);
    return obj;
}

bool VM::startUnit(Object* obj, const Ref<Code>& code, const std::u16string& groupName,
                   const std::function<void(Object*)>& onCreated) {
    try {
        link(*code, obj);
    } catch (const ScriptError& e) {
        report(e.what(), nullptr);
        return false;
    }
    obj->code = code;
    if (onCreated) onCreated(obj);
    for (const std::u16string& name : code->variables)
        if (!obj->findVar(name)) obj->var(name) = Value::null();
    ThreadObj* t = newThread(group(groupName));
    Ref<ThreadObj> hold(t);
    Frame f;
    f.kind = FrameKind::Body;
    f.code = code;
    f.thisObj = Ref<Object>(obj);
    f.env = Ref<Env>::make(code->topLocals);
    t->frames.push_back(std::move(f));
    runThread(t);
    return true;
}

Value VM::load(const std::u16string& name, const LoadOptions& options, LoadStatus* status) {
    LoadStatus ignored;
    LoadStatus& st = status ? *status : ignored;
    Object* caller = nullptr;
    if (currentThread && !currentThread->frames.empty()) caller = currentThread->frames.back().thisObj.get();
    const std::u16string path = resolvePath(name, caller);
    Ref<Object> obj = loadObject(options);
    const Value result = Value::object(obj.get());
    obj->file = path;

    Bytes bytes;
    // At most one byte over the limit is read: a huge file costs no more than a script may.
    if (!vfs.readHead(utf16ToUtf8(path), bytes, kMaxScriptBytes + 1)) {
        st = LoadStatus::NotFound;
        report("File " + inQuotes(path) + " not found!", nullptr);
        return result;
    }
    if (bytes.size() > kMaxScriptBytes) {
        st = LoadStatus::Refused;
        report("File " + inQuotes(path) + " is too large (more than 16 MiB)", nullptr);
        return result;
    }
    std::u16string source = decodeScriptText(bytes);
    Bytes().swap(bytes);
    extendSource(path, source);

    ParseResult parsed;
    CompileResult compiled = parseAndCompile(source, path, parsed);
    if (!parsed.error.empty()) {
        st = LoadStatus::ParseError;
        report("Parser error in " + inQuotes(path) + " at line " + std::to_string(parsed.line) + ": " + parsed.error,
               nullptr);
        return result;
    }
    if (!compiled.code) {
        st = LoadStatus::CompileError;
        report("Compiler error in " + inQuotes(path) + " at line " + compiled.error, nullptr);
        return result;
    }
    if (options.check) {
        std::string why;
        if (!options.check(*compiled.code, &why)) {
            st = LoadStatus::Refused;
            report("Compiler error in " + inQuotes(path) + ": " + why, nullptr);
            return result;
        }
    }
    st = startUnit(obj.get(), compiled.code, options.group, {}) ? LoadStatus::Started : LoadStatus::LinkError;
    return result;
}

Value VM::loadCompiled(const Ref<Code>& code, const std::u16string& path, const LoadOptions& options,
                       const std::function<void(Object*)>& onCreated, LoadStatus* status) {
    Ref<Object> obj = loadObject(options);
    const Value result = Value::object(obj.get());
    obj->file = path;
    const bool started = startUnit(obj.get(), code, options.group, onCreated);
    if (status) *status = started ? LoadStatus::Started : LoadStatus::LinkError;
    return result;
}

void VM::link(Code& code, Object*) {
    code.linkedValues.assign(code.refs.size(), Value());
    code.linkedFunctions.assign(code.refs.size(), -1);
    for (std::size_t i = 0; i < code.refs.size(); ++i) {
        const std::u16string& name = code.refs[i];
        auto fn = code.functionIndex.find(name);
        if (fn != code.functionIndex.end()) {
            code.linkedFunctions[i] = static_cast<std::int32_t>(fn->second);
        } else if (const Value* g = findGlobal(name)) {
            code.linkedValues[i] = *g;
        } else {
            const std::int32_t line = i < code.refLines.size() ? code.refLines[i] : 0;
            error(kErrGeneral, "Linker error in " + inQuotes(code.file) + " at line " + std::to_string(line) +
                                   ": Undefined identifier \"" + utf16ToUtf8(name) + "\"!");
        }
    }
    code.linked = true;
}

Value VM::runFragment(Object* obj, std::uint32_t entry, std::uint16_t locals, bool fragment) {
    if (!obj || !obj->code) return {};
    ThreadObj* t = newThread(group(u""));
    Ref<ThreadObj> hold(t);
    Frame f;
    f.kind = fragment ? FrameKind::Nested : FrameKind::Body;
    f.code = obj->code;
    f.pc = entry;
    f.thisObj = Ref<Object>(obj);
    f.env = Ref<Env>::make(locals);
    t->frames.push_back(std::move(f));
    runThread(t);
    return t->state == ThreadState::Finished ? t->result : Value();
}

} // namespace vesk::script
