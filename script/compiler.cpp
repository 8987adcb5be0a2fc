// Compiler entry points, emit helpers, name resolution and parameters.
#include "script/compiler_internal.h"

#include "core/text.h"
#include "script/parser.h"

#include <limits>

namespace vesk::script {

namespace {

// Units stay below 2^31 bytes so every offset fits the signed 32-bit jump operand.
constexpr std::uint64_t kMaxBytecode = 0x7FFFFFFFu;

// An empty string is not a number here, and only ASCII digits count: "12" passes, "1a" and "" do
// not.
bool allDigits(const std::u16string& s) {
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

} // namespace

std::u16string hiddenName(std::uint32_t slot) {
    std::u16string s(1, u'\x1F');
    for (char c : std::to_string(slot)) s += static_cast<char16_t>(c);
    return s;
}

std::u16string memberName(const Node* n) {
    if (n->intValue != 0) return u"$" + n->text;
    return n->text;
}

Compiler::Compiler(Code& unit, Scope& top) : code(&unit), scope(&top) {
    // A fragment continues a unit that may already hold bare names; the first entry of a name
    // is the one that counts.
    for (std::size_t i = 0; i < unit.refs.size(); ++i)
        refLookup_.emplace(unit.refs[i], static_cast<std::uint32_t>(i));
}

// Without a node the error takes lastLine, the line markLine recorded last, so checks that have no
// node at hand still report a position.
void Compiler::fail(const std::string& message, const Node* n) const {
    throw CompileError(message, n ? n->line : lastLine);
}

std::uint32_t Compiler::here() const { return static_cast<std::uint32_t>(code->bytecode.size()); }

// Only the low 16 bits are written and higher ones are dropped, so range checks belong to the
// caller. 0x1234 is stored as 34 12.
void Compiler::emitU16(std::uint32_t v) {
    code->emit(static_cast<std::uint8_t>(v));
    code->emit(static_cast<std::uint8_t>(v >> 8));
}

void Compiler::emitU32(std::uint32_t v) {
    emitU16(v & 0xFFFFu);
    emitU16(v >> 16);
}

void Compiler::emitName(Cmd c, const std::u16string& name) {
    emit(c);
    emitU32(code->intern(name));
}

std::uint32_t Compiler::emitPlaceholder() {
    const std::uint32_t at = here();
    emitU32(0);
    return at;
}

std::uint32_t Compiler::emitJump(Cmd c) {
    emit(c);
    return emitPlaceholder();
}

// The offset counts from the end of the operand. With the operand at 10, a target of 30 stores 30
// - 14 = 16, and a backward target of 4 stores -10, the bytes F6 FF FF FF.
void Compiler::patch(std::uint32_t operand, std::uint32_t target) {
    if (code->bytecode.size() > kMaxBytecode) fail("script too large", nullptr);
    // Both ends are below 2^31, so the difference is a defined int32.
    const auto offset = static_cast<std::int32_t>(static_cast<std::int64_t>(target) - (operand + 4));
    const auto u = static_cast<std::uint32_t>(offset);
    std::uint8_t* p = code->bytecode.data() + operand;
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

void Compiler::patchU16(std::uint32_t at, std::uint16_t v) {
    code->bytecode[at] = static_cast<std::uint8_t>(v);
    code->bytecode[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Compiler::markLine(const Node* n) {
    if (!n || n->line == 0 || n->line == lastLine) return;
    lastLine = n->line;
    code->lines.push_back({here(), n->line});
}

// emplace would keep an existing entry while count still advanced, so the callers here make sure
// the name is absent first. The highest slot given is 0xFFFE.
std::uint16_t Compiler::newSlot(const std::u16string& name, const Node* n) {
    // Slot numbers are u16 operands; 0xFFFF stays unused so `count` itself never wraps.
    if (scope->count >= 0xFFFF) fail("too many local variables", n);
    const std::uint16_t slot = scope->count++;
    scope->slots.emplace(name, slot);
    return slot;
}

// The index stored for a name is its position in `variables`, so both tables must grow together.
// The size is read before the push because it is the index the new entry will get.
void Compiler::registerVariable(const std::u16string& name) {
    if (code->variableIndex.find(name) != code->variableIndex.end()) return;
    code->variableIndex.emplace(name, static_cast<std::uint32_t>(code->variables.size()));
    code->variables.push_back(name);
}

// A name made of digits is a slot number, even with `global` set. Otherwise a function or handler
// prefers its own slot, then a variable the file already has, and only then makes a new local. The
// result thus depends on order: a name registered for the file earlier in the compilation does not
// become a local here.
std::int32_t Compiler::resolveVar(const Node* var, bool global) {
    const std::u16string& name = var->text;
    if (allDigits(name)) {
        if (scope->kind == ScopeKind::TopLevel)
            fail("Parameter \"$" + utf16ToUtf8(name) + "\" not allowed here!", var);
        // Read with a cap so long digit runs neither overflow nor allocate slots without end.
        std::uint32_t n = 0;
        for (char16_t c : name) {
            // The cap is tested after each digit, so n is at most 65534 before the next step and
            // 65534 * 10 + 9 still fits. "$65534" is the highest number accepted.
            n = n * 10 + static_cast<std::uint32_t>(c - u'0');
            if (n >= 0xFFFF) fail("Parameter \"$" + utf16ToUtf8(name) + "\" is out of range", var);
        }
        while (n >= scope->count) newSlot(hiddenName(scope->count), var);
        return static_cast<std::int32_t>(n);
    }
    if (!global) {
        switch (scope->kind) {
        case ScopeKind::Function:
        case ScopeKind::Handler: {
            auto it = scope->slots.find(name);
            if (it != scope->slots.end()) return it->second;
            if (code->variableIndex.find(name) == code->variableIndex.end()) return newSlot(name, var);
            break;
        }
        // Top-level code makes no slot for an unknown name; it falls through and becomes a
        // variable of the file.
        case ScopeKind::TopLevel: {
            auto it = scope->slots.find(name);
            if (it != scope->slots.end()) return it->second;
            break;
        }
        case ScopeKind::Macro: break;
        }
    }
    registerVariable(name);
    return -1;
}

// Needs a scope with no slots yet, because the code below uses the parameter's position i as its
// slot number. All parameters are declared before the first default is compiled, so a default
// expression may name any of them.
void Compiler::declareParams(const std::vector<Param>& params, const Node* decl) {
    for (const Param& p : params) {
        if (scope->slots.find(p.name) != scope->slots.end())
            fail("Dublicate variable definition \"" + utf16ToUtf8(p.name) + "\"!", decl);
        newSlot(p.name, decl);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (!params[i].defaultValue) continue;
        emit(Cmd::ParamDefault);
        emitU16(static_cast<std::uint32_t>(i));
        const std::uint32_t skip = emitPlaceholder();
        expression(params[i].defaultValue.get());
        emit(Cmd::StoreLocal);
        emitU16(static_cast<std::uint32_t>(i));
        emit(Cmd::Pop);
        // The skip lands after the Pop, so taking it bypasses the expression, the store and the
        // Pop together and leaves the stack as it was.
        patch(skip, here());
    }
}

// Closes the innermost loop, so `loops` must not be empty. Jumps wait in the record because their
// targets may lie ahead of the code that emitted them.
void Compiler::endLoop(std::uint32_t exitPc, std::uint32_t continuePc) {
    LoopRecord rec = std::move(loops.back());
    loops.pop_back();
    for (std::uint32_t o : rec.breaks) patch(o, exitPc);
    for (std::uint32_t o : rec.continues) patch(o, continuePc);
}

namespace {

// Compiles the statements that `next` gives, in order, until it gives null.
template <class Next>
CompileResult compileStatements(const std::u16string& fileName, Next next) {
    CompileResult r;
    auto unit = Ref<Code>::make();
    unit->file = fileName;
    Scope top(ScopeKind::TopLevel);
    Compiler c(*unit, top);
    try {
        while (const Node* s = next()) c.statement(s);
        c.emit(Cmd::EndBody);
        // patch() checks the size only when a jump is patched, so code added after the last patch,
        // or a unit without jumps, is measured here.
        if (unit->bytecode.size() > kMaxBytecode) c.fail("script too large", nullptr);
        // Read after the last statement, since compiling statements may still add slots.
        unit->topLocals = top.count;
        // The unit enters the result only on success. After a CompileError r.code stays null and
        // the partial unit is released with the local reference.
        r.code = std::move(unit);
    } catch (const CompileError& e) {
        r.line = e.line;
        r.error = std::to_string(e.line) + ": " + e.what();
    }
    return r;
}

} // namespace

// A null root compiles like an empty program, to a lone EndBody. A null child would end the walk
// early.
CompileResult compile(const Node* root, const std::u16string& fileName) {
    std::size_t i = 0;
    return compileStatements(fileName, [&]() -> const Node* {
        return root && i < root->children.size() ? root->children[i++].get() : nullptr;
    });
}

CompileResult parseAndCompile(const std::u16string& source, const std::u16string& fileName,
                              ParseResult& parseError) {
    StatementParser statements(source);
    NodePtr current;
    CompileResult r = compileStatements(fileName, [&]() -> const Node* {
        // This assignment frees the previous statement, so nothing in the compiler may keep a node
        // pointer from one statement to the next.
        current = statements.next();
        return current.get();
    });
    current.reset();
    statements.finish();  // after a compile error, the rest may hold the parse error to report
    // A parse error can end the statement loop just as the end of the source does, so r may hold
    // code for only the first statements. It counts only once the parser reports no error.
    if (statements.ok()) return r;
    parseError.error = statements.error().error;
    parseError.line = statements.error().line;
    parseError.column = statements.error().column;
    return CompileResult{};
}

bool compileFragment(Code& unit, const std::u16string& text, bool expression, FragmentInfo& info,
                     std::string* error) {
    const char* word = expression ? "Expression" : "Block";
    auto setError = [&](const std::string& why) {
        if (error) *error = std::string(word) + " fragment: " + why;
        return false;
    };
    // Without a 0 unit find gives npos, and substr then takes the whole text.
    const std::u16string body = text.substr(0, text.find(u'\0'));
    ParseResult parsed = parse(expression ? u"(" + body + u");" : body);
    if (!parsed.root) return setError(parsed.error);

    Scope top(ScopeKind::TopLevel);
    Compiler c(unit, top);
    const std::uint32_t entry = c.here();
    const std::size_t functionsBefore = unit.functions.size();
    const std::size_t handlersBefore = unit.handlers.size();
    try {
        const Node* root = parsed.root.get();
        if (expression) {
            // The parentheses alone do not ensure a single expression: "a); (b" becomes "(a);
            // (b);", which is two statements and is refused here.
            if (root->children.size() != 1 || root->children[0]->kind != N::ExprStmt)
                c.fail("Expression fragment expected", nullptr);
            c.expression(root->children[0]->children[0].get());
            c.emit(Cmd::EndFragment);
        } else {
            for (const NodePtr& s : root->children) c.statement(s.get());
            c.emit(Cmd::EndBody);
        }
        if (unit.bytecode.size() > kMaxBytecode) c.fail("script too large", nullptr);
    } catch (const CompileError& e) {
        // The partial code stays, but no function or handler may point into it.
        for (std::size_t i = functionsBefore; i < unit.functions.size(); ++i)
            unit.functionIndex.erase(unit.functions[i].name);
        // The loop above reads the names from these entries, so they can be cut off only after it.
        unit.functions.resize(functionsBefore);
        unit.handlers.resize(handlersBefore);
        return setError(e.what());
    }
    // info is written only on success; a failed call leaves the caller's values as they were.
    info.entry = entry;
    info.localCount = top.count;
    return true;
}

} // namespace vesk::script
