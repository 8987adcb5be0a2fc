// Code of statements: control flow, loops, declarations of locals, globals, functions and
// event handlers.
#include "script/compiler_internal.h"

#include "core/text.h"

namespace vesk::script {

// The operand of pause/resume/assert/delete/export. Their instructions pop a value, so the
// bare keyword (which the parser accepts) is refused rather than left to underflow the stack.
const Node* Compiler::operandOf(const Node* n, const char* keyword) {
    // A bare keyword has a null child 0.
    const Node* e = child(n, 0);
    if (!e) fail(std::string("'") + keyword + "' needs a value", n);
    return e;
}

void Compiler::breakOrContinue(const Node* n, bool isBreak) {
    // Function, handler, macro and thread bodies start with an empty loop list, so a break inside
    // them cannot reach a loop around them.
    if (loops.empty()) fail(isBreak ? "'break' outside a loop" : "'continue' outside a loop", n);
    LoopRecord& rec = loops.back();
    // Closes the contexts opened since the loop's record was made: with a record at depth 1 and a
    // current depth of 3, two ContextEnd are emitted. withDepth itself stays as it is, because the
    // source that follows is still inside those contexts.
    for (std::int32_t i = rec.withDepth; i < withDepth; ++i) emit(Cmd::ContextEnd);
    // The target is not known yet; the jump is kept in the record for endLoop.
    const std::uint32_t o = emitJump(Cmd::Jump);
    (isBreak ? rec.breaks : rec.continues).push_back(o);
}

// What a return means depends on the enclosing scope. A function returns a value, undefined when
// none is given. A handler, or a thread started in a function, may only use the bare form, which
// ends the body. At top level and in macros both forms are refused, also inside a top-level
// thread, since it shares that scope.
void Compiler::returnStatement(const Node* n) {
    const Node* value = child(n, 0);
    const char* refused = "Reserved word \"return\" not allowed here!";
    switch (scope->kind) {
    case ScopeKind::Function:
        if (!inThread) {
            if (value) expression(value);
            else emit(Cmd::PushUndefined);
            emit(Cmd::Return);
            return;
        }
        [[fallthrough]];
    case ScopeKind::Handler:
        if (value) fail(refused, n);
        emit(Cmd::EndBody);
        return;
    case ScopeKind::TopLevel:
    case ScopeKind::Macro: fail(refused, n);
    }
}

// Each loop pushes a record before its body and hands endLoop the exit address and the address
// where continue goes on. Backward jumps are patched at once because their target is already
// known.
void Compiler::loopStatement(const Node* n) {
    switch (n->kind) {
    case N::While: {
        const std::uint32_t top = here();
        expression(child(n, 0));
        const std::uint32_t exitJump = emitJump(Cmd::JumpIfFalse);
        loops.push_back({{}, {}, withDepth});
        statement(child(n, 1));
        patch(emitJump(Cmd::Jump), top);
        // Patched after the backward jump is emitted, so a false condition lands just behind the
        // loop.
        patch(exitJump, here());
        endLoop(here(), top);
        return;
    }
    case N::DoWhile: {
        const std::uint32_t top = here();
        loops.push_back({{}, {}, withDepth});
        statement(child(n, 0));
        // A continue goes to the condition, not to the top of the body, so the test is not
        // skipped.
        const std::uint32_t cont = here();
        expression(child(n, 1));
        patch(emitJump(Cmd::JumpIfTrue), top);
        endLoop(here(), cont);
        return;
    }
    case N::For: {
        const Node* init = child(n, 0);
        const Node* step = child(n, 2);
        // An omitted init is an Empty node, which expression() does not accept; a present one
        // leaves a value that must be popped.
        if (init->kind != N::Empty) {
            expression(init);
            emit(Cmd::Pop);
        }
        const std::uint32_t top = here();
        expression(child(n, 1));
        const std::uint32_t exitJump = emitJump(Cmd::JumpIfFalse);
        loops.push_back({{}, {}, withDepth});
        statement(child(n, 3));
        // A continue lands on the step, so the loop variable still advances before the next test.
        const std::uint32_t cont = here();
        if (step->kind != N::Empty) {
            expression(step);
            emit(Cmd::Pop);
        }
        patch(emitJump(Cmd::Jump), top);
        patch(exitJump, here());
        endLoop(here(), cont);
        return;
    }
    case N::Loop: {
        const std::uint32_t top = here();
        loops.push_back({{}, {}, withDepth});
        statement(child(n, 0));
        // There is no condition and so no exit jump; a break is what leads to the address behind
        // this jump.
        patch(emitJump(Cmd::Jump), top);
        endLoop(here(), top);
        return;
    }
    case N::Foreach:
    case N::ForeachReverse: {
        const bool reverse = n->kind == N::ForeachReverse;
        expression(child(n, 0));
        // For an empty collection this jumps to exitPc, where the same ContextEnd runs as after a
        // full pass.
        const std::uint32_t skip = emitJump(reverse ? Cmd::ForeachReverseBegin : Cmd::ForeachBegin);
        // The element is the current context inside the body; a break leaves it open for the
        // ContextEnd at the exit.
        ++withDepth;
        // The record is made after the depth was raised, so a break does not close the element
        // context itself. From depth 0 the record holds 1; a break inside a nested with (depth 2)
        // emits one ContextEnd and leaves the second to the exit.
        loops.push_back({{}, {}, withDepth});
        const std::uint32_t body = here();
        statement(child(n, 1));
        const std::uint32_t cont = here();
        // A continue arrives at this instruction, which either goes back to the body for the next
        // element or falls through to the exit.
        patch(emitJump(reverse ? Cmd::ForeachReverseNext : Cmd::ForeachNext), body);
        const std::uint32_t exitPc = here();
        patch(skip, exitPc);
        emit(Cmd::ContextEnd);
        --withDepth;
        endLoop(exitPc, cont);
        return;
    }
    default: return;
    }
}

void Compiler::functionDecl(const Node* n) {
    // A top-level thread body shares the TopLevel scope, so inThread has to be checked as well. As
    // it is false from here on, it need not be saved below.
    if (scope->kind != ScopeKind::TopLevel || inThread)
        fail("Reserved word \"function\" not allowed here!", n);
    if (code->functionIndex.find(n->text) != code->functionIndex.end())
        fail("Dublicate function definition \"" + utf16ToUtf8(n->text) + "\"!", n);
    const auto index = static_cast<std::uint32_t>(code->functions.size());
    code->functionIndex.emplace(n->text, index);
    Code::FunctionInfo info;
    info.name = n->text;
    info.paramCount = static_cast<std::uint16_t>(n->params.size());
    // With three parameters of which the last has a default, paramCount is 3 and requiredCount is
    // 2.
    for (const Param& p : n->params)
        if (!p.defaultValue) ++info.requiredCount;
    info.line = n->line;
    code->functions.push_back(std::move(info));

    // Top-level execution passes over the body, which runs only when entered at its entry address.
    const std::uint32_t over = emitJump(Cmd::Jump);
    Scope body(ScopeKind::Function);
    Scope* savedScope = std::exchange(scope, &body);
    std::vector<LoopRecord> savedLoops = std::exchange(loops, {});
    const std::int32_t savedDepth = std::exchange(withDepth, 0);
    // Taken before declareParams, so that any code it emits for the parameters is run on each
    // call.
    code->functions[index].entry = here();
    declareParams(n->params, n);
    statement(child(n, 0));
    // A body that runs off its end returns undefined.
    emit(Cmd::PushUndefined);
    emit(Cmd::Return);
    // Read after the body is compiled, since local declarations in it can add slots.
    code->functions[index].localCount = body.count;
    scope = savedScope;
    loops = std::move(savedLoops);
    withDepth = savedDepth;
    patch(over, here());
}

// Leaves the object, the event name and, if there is one, the condition's value on the stack for
// Event or EventIf. The handler body follows in line behind a Jump, so registering the event does
// not run it.
void Compiler::eventDecl(const Node* n) {
    const Node* target = child(n, 0);
    if (target->kind == N::WithMember) emit(Cmd::PushCurrent);
    else if (target->kind == N::Member) expression(child(target, 0));
    else fail("event target must be a member", n);
    const std::u16string name = memberName(target);
    emit(Cmd::PushString);
    emitU32(code->intern(name));
    const Node* cond = child(n, 2);
    if (cond) expression(cond);

    const auto index = static_cast<std::uint32_t>(code->handlers.size());
    Code::HandlerInfo info;
    info.paramCount = static_cast<std::uint16_t>(n->params.size());
    info.name = name;
    info.line = n->line;
    code->handlers.push_back(std::move(info));
    emit(cond ? Cmd::EventIf : Cmd::Event);
    emitU32(index);
    const std::uint32_t over = emitJump(Cmd::Jump);

    Scope body(ScopeKind::Handler);
    Scope* savedScope = std::exchange(scope, &body);
    std::vector<LoopRecord> savedLoops = std::exchange(loops, {});
    const std::int32_t savedDepth = std::exchange(withDepth, 0);
    // An event can be declared inside a thread, but its handler is a body of its own, so the flag
    // is cleared for it and restored afterwards.
    const bool savedThread = std::exchange(inThread, false);
    // The entry is reached by index each time: an event declared inside this body appends to
    // handlers and may move its elements.
    code->handlers[index].entry = here();
    // declareParams also serves functions, where defaults are allowed, so they are refused here.
    for (const Param& p : n->params)
        if (p.defaultValue) fail("event parameters cannot have default values", n);
    declareParams(n->params, n);
    statement(child(n, 1));
    emit(Cmd::EndBody);
    code->handlers[index].localCount = body.count;
    scope = savedScope;
    loops = std::move(savedLoops);
    withDepth = savedDepth;
    inThread = savedThread;
    patch(over, here());
}

// Unlike expression(), a statement must leave the stack as it found it, or a loop would pile up
// values with each pass.
void Compiler::statement(const Node* n) {
    markLine(n);
    switch (n->kind) {
    case N::Block:
        // A block opens no Scope of its own: a local declared in it keeps its slot for the rest of
        // the enclosing body.
        for (const NodePtr& s : n->children) statement(s.get());
        return;
    case N::Empty: return;
    case N::ExprStmt:
        expression(child(n, 0));
        emit(Cmd::Pop);
        return;
    case N::If: {
        expression(child(n, 0));
        const std::uint32_t elseJump = emitJump(Cmd::JumpIfFalse);
        statement(child(n, 1));
        if (const Node* otherwise = child(n, 2)) {
            // Keeps the first branch from running into the else branch; elseJump is patched behind
            // it.
            const std::uint32_t exitJump = emitJump(Cmd::Jump);
            patch(elseJump, here());
            statement(otherwise);
            patch(exitJump, here());
        } else {
            patch(elseJump, here());
        }
        return;
    }
    case N::While:
    case N::DoWhile:
    case N::For:
    case N::Loop:
    case N::Foreach:
    case N::ForeachReverse: loopStatement(n); return;
    case N::With:
        expression(child(n, 0));
        emit(Cmd::WithBegin);
        // Raised only around the body, so that a break or continue there knows this context has to
        // be closed.
        ++withDepth;
        statement(child(n, 1));
        --withDepth;
        emit(Cmd::ContextEnd);
        return;
    case N::Return: returnStatement(n); return;
    case N::Break: breakOrContinue(n, true); return;
    case N::Continue: breakOrContinue(n, false); return;
    case N::Exit: emit(Cmd::Exit); return;
    case N::Wait:
        if (const Node* e = child(n, 0)) {
            expression(e);
        } else {
            // A bare wait waits for 0, since the instruction needs an operand.
            emit(Cmd::PushInt);
            emitU32(0);
        }
        emit(Cmd::Wait);
        return;
    case N::WaitUntil:
    case N::WaitWhile: {
        // The condition is tested before the first SkipFrame, so when it already holds the script
        // goes on without skipping a frame.
        const std::uint32_t top = here();
        expression(child(n, 0));
        const std::uint32_t exitJump = emitJump(n->kind == N::WaitUntil ? Cmd::JumpIfTrue : Cmd::JumpIfFalse);
        emit(Cmd::SkipFrame);
        patch(emitJump(Cmd::Jump), top);
        patch(exitJump, here());
        return;
    }
    case N::Pause: expression(operandOf(n, "pause")); emit(Cmd::Pause); return;
    case N::Resume: expression(operandOf(n, "resume")); emit(Cmd::Resume); return;
    case N::Echo:
        if (const Node* e = child(n, 0)) expression(e);
        else emit(Cmd::PushUndefined);
        emit(Cmd::Echo);
        return;
    case N::Assert: expression(operandOf(n, "assert")); emit(Cmd::Assert); return;
    case N::Delete: expression(operandOf(n, "delete")); emit(Cmd::Delete); return;
    case N::Export:
        expression(operandOf(n, "export"));
        emit(Cmd::Export);
        // Export leaves a value behind, which a statement has to remove.
        emit(Cmd::Pop);
        return;
    case N::Local:
        for (const NodePtr& c : n->children) {
            const Node* var = c->kind == N::Assign ? child(c.get(), 0) : c.get();
            if (var->kind != N::Var) fail("'local' needs a variable", c.get());
            // Declaring a name again in the same scope reuses its slot. The slot is made before
            // the assignment is compiled, so the target resolves to this local.
            if (scope->slots.find(var->text) == scope->slots.end()) newSlot(var->text, c.get());
            if (c->kind == N::Assign) {
                expression(c.get());
                emit(Cmd::Pop);
            }
        }
        return;
    case N::Global:
        for (const NodePtr& c : n->children) {
            const Node* v = c.get();
            // Walks down the first children to the root of the target: an assignment to an element
            // of a member of a variable registers that variable.
            while ((v->kind == N::Member || v->kind == N::Index || v->kind == N::Assign) && !v->children.empty())
                v = v->children[0].get();
            if (v->kind == N::Var) registerVariable(v->text);
            // A bare name is only registered and produces no code.
            if (c->kind != N::Var) {
                // Set for this one expression only; assign() turns it off for index and value
                // parts.
                globalMode = true;
                expression(c.get());
                globalMode = false;
                emit(Cmd::Pop);
            }
        }
        return;
    case N::FunctionDecl: functionDecl(n); return;
    case N::EventDecl: eventDecl(n); return;
    default: fail(std::string("unexpected statement ") + nodeName(n->kind), n);
    }
}

} // namespace vesk::script
