// Event handlers: their installation by the Event and EventIf instructions, and the firing that
// runs them, each on a thread of its own.
#include "script/vm.h"

#include <algorithm>
#include <unordered_set>

namespace vesk::script {

void VM::installHandler(const Frame& frame, std::uint32_t eventIndex, const Value& target,
                        const std::u16string& name, const Value* condition) {
    if (!target.is(Tag::Object)) throw ScriptError::eventTarget();
    Object* obj = target.objectPtr();
    const EventInfo* event = obj->cls->findEvent(name);
    if (!event) throw ScriptError::eventTarget();
    if (obj->destroyed) throw ScriptError::destroyedObject();
    // A keyed event takes EventIf only, a plain one Event only; a mismatch installs nothing.
    if (event->conditional != (condition != nullptr)) return;

    Handler h;
    h.code = frame.code;
    h.eventIndex = static_cast<std::int32_t>(eventIndex);
    h.owner = frame.thisObj;
    h.conditional = event->conditional;
    if (condition) {
        // Conditions compare as 8-bit text: the high byte of every unit is dropped.
        h.condition = condition->toString();
        for (char16_t& c : h.condition) c = static_cast<char16_t>(c & 0x00FF);
    }
    std::vector<Handler>& list = obj->handlers[name];
    for (const Handler& o : list)
        if (o.code == h.code && o.eventIndex == h.eventIndex && o.owner == h.owner && o.condition == h.condition)
            return;
    h.serial = ++handlerSerial;
    list.push_back(std::move(h));
    // The owner remembers where its handlers are, so that destroying it can take them off.
    if (Object* owner = frame.thisObj.get(); owner && owner != obj) owner->handlerTargets.push_back(Ref<Object>(obj));
}

bool VM::hasHandler(const Object* obj, const std::u16string& name) const {
    auto it = obj->handlers.find(name);
    return it != obj->handlers.end() && !it->second.empty();
}

bool VM::fireEvent(Object* obj, const std::u16string& name, const std::vector<Value>& args, const Value* filter) {
    if (!obj || obj->destroyed) return false;
    auto it = obj->handlers.find(name);
    if (it == obj->handlers.end() || it->second.empty()) return false;

    // The selection is a private copy: handlers may install or remove handlers of this event.
    std::vector<Handler> selected;
    if (filter) {
        const Value key = filter->is(Tag::Reference) && filter->refObj()->getter ? filter->refObj()->getter() : *filter;
        const std::u16string text = key.toString();
        for (const Handler& h : it->second)
            if (!h.conditional || h.condition == text) selected.push_back(h);
    } else {
        for (const Handler& h : it->second)
            if (!h.conditional) selected.push_back(h);
    }
    if (selected.empty()) return false;

    Ref<Object> hold(obj);
    for (const Handler& h : selected) {
        if (obj->destroyed) break;
        if (h.eventIndex < 0 || static_cast<std::size_t>(h.eventIndex) >= h.code->handlers.size()) continue;
        const Code::HandlerInfo& info = h.code->handlers[static_cast<std::size_t>(h.eventIndex)];
        ThreadObj* t = newThread(group(u""));
        Ref<ThreadObj> keep(t);
        Frame f;
        f.kind = FrameKind::Event;
        f.code = h.code;
        f.pc = info.entry;
        f.thisObj = h.owner;
        f.env = Ref<Env>::make(std::max<std::size_t>(info.paramCount, info.localCount));
        const std::size_t n = std::min<std::size_t>(args.size(), info.paramCount);
        for (std::size_t i = 0; i < n; ++i) f.env->slots[i] = args[i];
        f.argCount = static_cast<std::uint32_t>(n);
        t->frames.push_back(std::move(f));
        t->contexts.push_back(ContextEntry{Value::object(obj), false, 0});
        runThread(t);
    }
    return true;
}

void VM::dropHandlersAtExit() {
    std::vector<Ref<Object>> todo(kept.begin(), kept.end());
    for (const auto& [name, v] : globals)
        if (v.is(Tag::Object)) todo.emplace_back(v.objectPtr());
    std::unordered_set<const Object*> seen;
    while (!todo.empty()) {
        Ref<Object> o = std::move(todo.back());
        todo.pop_back();
        if (!seen.insert(o.get()).second) continue;
        o->handlers.clear();
        o->handlerTargets.clear();
        // A unit linked against a global that holds its own object ("MAIN" named in the start
        // script) keeps that object alive through its linked values.
        if (o->code) o->code->linkedValues.clear();
        for (const Ref<Object>& c : o->children) todo.push_back(c);
    }
}

} // namespace vesk::script
