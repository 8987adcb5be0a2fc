// Registration of the graph control: its factory, its eight fields and its natives.
#include "engine/gui/graph.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Object;
using script::Value;

namespace {

// Objects of "gsGraphCtrl" are made by its factory only.
GraphObj* graph(Object* o) { return static_cast<GraphObj*>(o); }

// Makes or overwrites the field record `name` as a writable field. `get` and `set` are plain
// function pointers, so a lambda passed here must capture nothing; the wrappers hold a copy of the
// pointer and turn the Object into a GraphObj before the call.
void field(ClassInfo* cls, const char16_t* name, int typeCode, Value (*get)(GraphObj*),
           void (*set)(VM&, GraphObj*, const Value&)) {
    script::FieldInfo& f = cls->fields[name];
    f.name = name;
    f.type = typeCode;
    f.readOnly = false;
    f.get = [get](VM&, Object* o) { return get(graph(o)); };
    f.set = [set](VM& vm, Object* o, const Value& v) { set(vm, graph(o), v); };
}

// Setter of "segmentCount". It keeps the rule that a series is either empty or exactly n samples
// long, so the count, the buffers and the write position have to change together.
void storeSegmentCount(VM& vm, GraphObj* g, const Value& v) {
    std::int32_t n = vm.toInt(v);
    // Zero and negative counts become 1, which keeps the modulo below from dividing by zero.
    if (n < 2) n = 1;
    // A script number must not size ten series at will (gigabytes at the top of the int range).
    if (n > GraphObj::kMaxSegments) n = GraphObj::kMaxSegments;
    g->segmentCount = n;
    // Fed series are cut or padded with zeros at the end, and samples stay in their slots, so the
    // ring is not put back in time order. Empty series stay empty until "setArg" allocates them at
    // the new size.
    for (GraphSeries& s : g->series)
        if (!s.values.empty()) s.values.resize(std::size_t(n), 0.0f);
    // The newest slot must lie below n: position 200 with a new count of 64 becomes 8.
    g->position %= n;
}

void bindFields(ClassInfo* cls) {
    field(cls, u"automaticUpdate", 2, [](GraphObj* g) { return Value::boolean(g->automaticUpdate); },
          [](VM& vm, GraphObj* g, const Value& v) { g->automaticUpdate = vm.truthy(v); });
    field(cls, u"segmentCount", 3, [](GraphObj* g) { return Value::integer(g->segmentCount); }, storeSegmentCount);
    field(cls, u"viewOffset", 3, [](GraphObj* g) { return Value::integer(g->viewOffset); },
          [](VM& vm, GraphObj* g, const Value& v) {
              const std::int32_t offset = vm.toInt(v);
              // With 256 samples the limit is 254, which leaves two samples, enough for one
              // segment: 300 is stored as 254, -5 as 0 and 40 as 40.
              const std::int32_t most = g->segmentCount - 2;
              g->viewOffset = offset >= most ? most : offset > 0 ? offset : 0;
          });
    field(cls, u"minValue", 4, [](GraphObj* g) { return Value::number(g->minValue); },
          [](VM& vm, GraphObj* g, const Value& v) { g->minValue = vm.toFloat(v); });
    field(cls, u"maxValue", 4, [](GraphObj* g) { return Value::number(g->maxValue); },
          [](VM& vm, GraphObj* g, const Value& v) { g->maxValue = vm.toFloat(v); });
    field(cls, u"textFormat", 6, [](GraphObj* g) { return Value::string(g->textFormat); },
          [](VM& vm, GraphObj* g, const Value& v) { g->textFormat = vm.toStr(v); });
    field(cls, u"verticalLines", 3, [](GraphObj* g) { return Value::integer(g->verticalLines); },
          [](VM& vm, GraphObj* g, const Value& v) { g->verticalLines = vm.toInt(v); });
    field(cls, u"horizontalLines", 3, [](GraphObj* g) { return Value::integer(g->horizontalLines); },
          [](VM& vm, GraphObj* g, const Value& v) { g->horizontalLines = vm.toInt(v); });
}

} // namespace

void registerGraphNatives(VM& vm) {
    ClassInfo* cls = vm.findClass("gsGraphCtrl");
    if (!cls) return;
    cls->factory = [](const ClassInfo* c) -> script::Ref<Object> { return script::Ref<GraphObj>(new GraphObj(c)); };
    bindFields(cls);

    implement(vm, "gsGraphCtrl", u"setArg", [](VM& vm, Object* self, int, const Value* a) {
        GraphObj* g = graph(self);
        // A negative index is dropped entirely. An index of 10 or more has no series but still
        // reaches setControlArg, so a label can use arguments that are not drawn as lines.
        const std::int32_t index = vm.toInt(a[0]);
        if (index < 0) return Value();
        if (index < 10) {
            GraphSeries& s = g->series[std::size_t(index)];
            // Allocates on first use only; later calls keep the samples gathered so far.
            if (s.values.empty()) s.values.assign(std::size_t(g->samples()), 0.0f);
            s.active = true;
        }
        setControlArg(vm, g, index, a[1]);
        return Value();
    });
    implement(vm, "gsGraphCtrl", u"setColor", [](VM& vm, Object* self, int, const Value* a) {
        // The unsigned cast lets one comparison refuse both ends: -1 becomes 4294967295, which is
        // not below 10.
        const auto index = static_cast<std::uint32_t>(vm.toInt(a[0]));
        if (index < 10) graph(self)->series[index].color = static_cast<std::uint32_t>(vm.toInt(a[1]));
        return Value();
    });
    implement(vm, "gsGraphCtrl", u"getColor", [](VM& vm, Object* self, int, const Value* a) {
        const auto index = static_cast<std::uint32_t>(vm.toInt(a[0]));
        // The colour comes back as a signed integer with the same bits, so the default 0xFFFFFFFF
        // reads as -1.
        return Value::integer(index < 10 ? static_cast<std::int32_t>(graph(self)->series[index].color) : 0);
    });
    implement(vm, "gsGraphCtrl", u"update", [](VM& vm, Object* self, int, const Value*) {
        GraphObj* g = graph(self);
        // Takes one step round the ring whatever automaticUpdate says: with 256 samples, slot 255
        // is followed by slot 0.
        g->update(vm, (g->position + 1) % g->samples());
        return Value();
    });
    implement(vm, "gsGraphCtrl", u"reset", [](VM&, Object* self, int, const Value*) {
        GraphObj* g = graph(self);
        // Colours, arguments, label pattern and grid settings survive a reset. A series is drawn
        // again only after the next "setArg" for its index.
        for (GraphSeries& s : g->series) {
            s.values.clear();
            // clear() alone keeps the capacity, up to 65536 floats for each series.
            s.values.shrink_to_fit();
            s.active = false;
        }
        g->position = 0;
        g->maxValue = g->minValue = g->clock = 0;
        return Value();
    });
}

} // namespace vesk::engine
