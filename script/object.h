#pragma once
// Script classes (declared members, parent chain, native factory) and script objects (variables,
// place in the object tree, flags, handlers, field values).
#include "script/heap.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::script {

// A name with its U16Hash computed once, for lookups repeated on every call (field getters).
struct HashedName {
    std::u16string_view text;
    std::size_t hash;
};
inline bool operator==(const std::u16string& a, const HashedName& b) noexcept { return a == b.text; }

// Hash for u16string keys that also accepts u16string_view lookups without a copy.
struct U16Hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view s) const noexcept {
        return std::hash<std::u16string_view>{}(s);
    }
    std::size_t operator()(const HashedName& n) const noexcept { return n.hash; }
};
template <typename V>
using U16Map = std::unordered_map<std::u16string, V, U16Hash, std::equal_to<>>;

struct FieldInfo {
    std::u16string name;
    std::int32_t type = 0;  // field type code
    bool readOnly = false;
    std::function<Value(VM&, Object*)> get;
    std::function<void(VM&, Object*, const Value&)> set;
};

struct MethodInfo {
    std::u16string name;
    std::int32_t minArgs = 0;
    std::int32_t maxArgs = 255;  // 255: open-ended
    NativeFn body;
};

struct EventInfo {
    std::u16string name;
    std::int32_t number = 0;  // within the class chain
    bool conditional = false;
};

// Owned by the VM for its whole life; class and entry pointers stay valid meanwhile.
struct ClassInfo {
    ClassInfo() = default;
    explicit ClassInfo(std::string n, const ClassInfo* p = nullptr) : name(std::move(n)), parent(p) {}

    std::string name;
    const ClassInfo* parent = nullptr;  // not owned
    std::function<Ref<Object>(const ClassInfo*)> factory;
    U16Map<FieldInfo> fields;
    U16Map<MethodInfo> methods;
    U16Map<EventInfo> events;

    // The entry of this class, else of the nearest ancestor that has one; null when none has.
    const FieldInfo* findField(std::u16string_view name) const;
    const MethodInfo* findMethod(std::u16string_view name) const;
    const EventInfo* findEvent(std::u16string_view name) const;
    // This class is `other` or derives from it; false for null.
    bool isA(const ClassInfo* other) const;
};

// One installed event handler; copies hold their own counts.
struct Handler {
    Ref<Code> code;
    std::int32_t eventIndex = 0;  // into code's handler table
    Ref<Object> owner;            // the installing object, the body's `this`
    std::u16string condition;
    bool conditional = false;
    std::uint64_t serial = 0;
};

struct Variable {
    std::u16string name;  // without the leading "$"
    Value value;
};

// Tag 8. Base of every engine object class.
class Object : public HeapObj {
public:
    static constexpr std::uint32_t kEnabled = 1u << 0;
    static constexpr std::uint32_t kVisible = 1u << 1;
    static constexpr std::uint32_t kAudible = 1u << 2;
    static constexpr std::uint32_t kDefaultFlags = 0xFFFF0005u;  // enabled, audible

    explicit Object(const ClassInfo* cls);
    // Releases field values, handler targets, handlers, variables, children (their parent
    // pointers cleared first), file and code, in that order.
    ~Object() override;

    // Ticks the enabled, live children (tickChildren); engine classes override.
    virtual void tick(VM& vm, float dt);
    // Native clean-up hook called once by the VM's destroy; the default does nothing.
    virtual void onDestroy(VM& vm);

    // Variable slots stay valid until a variable is created or removed.
    Value* findVar(std::u16string_view name);
    // Index of the variable in vars, or -1.
    std::int64_t varPosition(std::u16string_view name) const;
    Value& var(const std::u16string& name);
    bool removeVar(const std::u16string& name);

    // Makes `child` the last child, taking it from its previous parent. Refuses (does nothing
    // for) a null child, the object itself and any of its ancestors, which would close a loop.
    void addChild(const Ref<Object>& child);
    // Detaches `child` when it is one of this object's children.
    void removeChild(Object* child);

    bool enabled() const { return (flags & kEnabled) != 0; }

    // Member order fixes the destruction order above (members are destroyed bottom up).
    const ClassInfo* const cls;
    std::uint64_t id = 0;
    Ref<Code> code;
    std::u16string file;
    Object* parent = nullptr;  // not owned
    std::vector<Ref<Object>> children;
    bool destroyed = false;
    std::uint32_t flags = kDefaultFlags;
    std::vector<Variable> vars;
    U16Map<std::uint32_t> varIndex;
    std::map<std::u16string, std::vector<Handler>> handlers;
    std::vector<Ref<Object>> handlerTargets;
    U16Map<Value> fieldValues;
    // Names this object's set of variables: new for every object and whenever a variable is
    // created or removed, never 0 and never reused in the process, so a variable's position
    // kept with the stamp (Code::varSlots) is right while the stamps match.
    std::uint64_t varStamp;
};

// Ticks the children of `obj` over a snapshot: skips destroyed ones, ones no longer children of
// `obj` (moved by an earlier sibling's tick) and disabled ones. Children added meanwhile wait
// for the next call. The snapshot is released also when a tick throws.
void tickChildren(VM& vm, Object* obj, float dt);

inline Object* Value::objectPtr() const noexcept { return static_cast<Object*>(u_.p); }
inline Value Value::object(Object* o) noexcept { return heap(Tag::Object, o); }

} // namespace vesk::script
