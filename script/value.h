#pragma once
// The one value type of the script language, the counted heap base and the counted pointer.
// Everything here belongs to the main thread: counts are plain integers, nothing locks.
#include <cstdint>
#include <string>
#include <utility>

// The few members every interpreter step uses are forced inline: the compiler would otherwise
// leave them as calls inside the large dispatch function.
#if defined(__GNUC__)
#define VESK_HOT_INLINE [[gnu::always_inline]] inline
// Keeps a word in a general register: see Value's payload moves.
#define VESK_IN_REGISTER(x) asm("" : "+r"(x))
#else
#define VESK_HOT_INLINE inline
#define VESK_IN_REGISTER(x) ((void)0)
#endif

namespace vesk::script {

class VM;
class Code;
class Object;
struct StrObj;
struct ArrayObj;
struct MapObj;
struct FuncObj;
struct MacroObj;
struct ThreadObj;
struct RefObj;
struct Env;

// Base of every counted heap record. A record starts with count 0; each owner (a counted Value,
// a Ref, a counted member of another record) adds one; the owner that brings it to 0 deletes it.
class HeapObj {
public:
    HeapObj() = default;
    HeapObj(const HeapObj&) = delete;
    HeapObj& operator=(const HeapObj&) = delete;
    virtual ~HeapObj();

    std::int32_t count = 0;
};

namespace detail {
// Deletes a record whose count reached 0. Deletions started while another deletion runs are
// queued and done by the outermost one, so freeing a deep chain never recurses deeply.
void destroyHeap(HeapObj* p) noexcept;

VESK_HOT_INLINE void retain(HeapObj* p) noexcept { ++p->count; }
VESK_HOT_INLINE void release(HeapObj* p) noexcept {
    if (--p->count == 0) destroyHeap(p);
}
} // namespace detail

// Counted pointer to a heap record; may be null. Holds the base pointer so that members such as
// Ref<Code> can be declared (and destroyed) where the target type is still incomplete.
template <typename T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* p) noexcept : p_(p) { if (p_) detail::retain(p_); }  // NOLINT: implicit like a pointer
    Ref(const Ref& o) noexcept : p_(o.p_) { if (p_) detail::retain(p_); }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <typename U>
    Ref(const Ref<U>& o) noexcept : Ref(o.get()) {}
    ~Ref() { if (p_) detail::release(p_); }

    Ref& operator=(const Ref& o) noexcept {
        if (o.p_) detail::retain(o.p_);
        HeapObj* old = std::exchange(p_, o.p_);
        if (old) detail::release(old);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            HeapObj* old = std::exchange(p_, std::exchange(o.p_, nullptr));
            if (old) detail::release(old);
        }
        return *this;
    }
    Ref& operator=(std::nullptr_t) noexcept { reset(); return *this; }

    // A new record of type T with count 1 held by the returned Ref.
    template <typename... Args>
    static Ref make(Args&&... args) { return Ref(new T(std::forward<Args>(args)...)); }

    T* get() const noexcept { return static_cast<T*>(p_); }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept {
        if (HeapObj* old = std::exchange(p_, nullptr)) detail::release(old);
    }
    HeapObj* heap() const noexcept { return p_; }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    HeapObj* p_ = nullptr;
};

// Value tags. 5..11 and 14 are counted: their payload is a never-null HeapObj pointer.
enum class Tag : std::uint8_t {
    Undefined = 0,
    Null = 1,
    Bool = 2,
    Int = 3,
    Float = 4,
    String = 5,
    Array = 6,
    Map = 7,
    Object = 8,
    Function = 9,
    Macro = 10,
    Thread = 11,
    Vector = 12,
    Quat = 13,
    Reference = 14,
};

VESK_HOT_INLINE constexpr bool isCountedTag(Tag t) noexcept {
    auto n = static_cast<std::uint8_t>(t);
    return static_cast<std::uint8_t>(n - 5) <= 6 || n == 14;
}

// An int, float or bool as its tag and 4-byte word: what the interpreter's fast arithmetic
// computes, in registers.
struct Scalar {
    Tag tag;
    std::uint32_t word;
};

// A tag byte followed by a 16-byte payload. Payload bytes the tag does not use are zero.
class Value {
public:
    Value() noexcept = default;
    VESK_HOT_INLINE Value(const Value& o) noexcept : tag_(o.tag_) {
        copyPayload(u_, o.u_);
        if (isCountedTag(tag_)) detail::retain(u_.p);
    }
    VESK_HOT_INLINE Value(Value&& o) noexcept : tag_(o.tag_) {
        copyPayload(u_, o.u_);
        o.tag_ = Tag::Undefined;
        clearPayload(o.u_);
    }
    VESK_HOT_INLINE ~Value() {
        if (isCountedTag(tag_)) detail::release(u_.p);
    }
    // Both assignments take the new content before releasing the old, so assigning a value
    // that lives inside the old one (an element of the array being replaced) is safe.
    VESK_HOT_INLINE Value& operator=(const Value& o) noexcept {
        if (isCountedTag(o.tag_)) detail::retain(o.u_.p);
        replace(o.tag_, o.u_);
        return *this;
    }
    VESK_HOT_INLINE Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            Tag t = o.tag_;
            Payload p;
            copyPayload(p, o.u_);
            o.tag_ = Tag::Undefined;
            clearPayload(o.u_);
            replace(t, p);
        }
        return *this;
    }

    // --- makers -------------------------------------------------------------------------
    static Value null() noexcept { return Value(Tag::Null); }
    VESK_HOT_INLINE static Value boolean(bool b) noexcept {
        Value v(Tag::Bool);
        v.storeWord(b ? 1u : 0u);
        return v;
    }
    VESK_HOT_INLINE static Value integer(std::int32_t i) noexcept {
        Value v(Tag::Int);
        v.storeWord(static_cast<std::uint32_t>(i));
        return v;
    }
    VESK_HOT_INLINE static Value number(float f) noexcept {
        Value v(Tag::Float);
        std::uint32_t w;
        static_assert(sizeof w == sizeof f);
        __builtin_memcpy(&w, &f, 4);
        v.storeWord(w);
        return v;
    }
    static Value vector(float x, float y, float z) noexcept {
        Value v(Tag::Vector);
        v.u_.v[0] = x; v.u_.v[1] = y; v.u_.v[2] = z; v.u_.v[3] = 0.0f;
        return v;
    }
    static Value quat(float x, float y, float z, float w) noexcept {
        Value v(Tag::Quat);
        v.u_.v[0] = x; v.u_.v[1] = y; v.u_.v[2] = z; v.u_.v[3] = w;
        return v;
    }
    // A new StrObj with count 1 that takes the text over.
    static Value string(std::u16string text);
    // Each byte widened to one code unit of the same value (no UTF-8 decoding).
    static Value string(const char* text);
    // A value of a counted tag holding `p` (not null); takes one count.
    static Value heap(Tag tag, HeapObj* p) noexcept {
        Value v(tag);
        v.u_.p = p;
        detail::retain(p);
        return v;
    }
    // Typed makers; each takes one count of a non-null record. Defined inline next to the record
    // types: include heap.h (array, map, function, macro, reference), thread.h or object.h.
    static Value array(ArrayObj* a) noexcept;
    static Value map(MapObj* m) noexcept;
    static Value object(Object* o) noexcept;
    static Value function(FuncObj* f) noexcept;
    static Value macro(MacroObj* m) noexcept;
    static Value thread(ThreadObj* t) noexcept;
    static Value reference(RefObj* r) noexcept;
    static Value newArray();  // an empty array
    static Value newMap();    // an empty map

    // In-place stores of the plain kinds, releasing what was held.
    VESK_HOT_INLINE void setInt(std::int32_t i) noexcept { setWord(Tag::Int, static_cast<std::uint32_t>(i)); }
    VESK_HOT_INLINE void setFloat(float f) noexcept {
        std::uint32_t w;
        __builtin_memcpy(&w, &f, 4);
        setWord(Tag::Float, w);
    }
    VESK_HOT_INLINE void setBool(bool b) noexcept { setWord(Tag::Bool, b ? 1u : 0u); }
    // The same for a value known to hold no heap record (nothing to release).
    VESK_HOT_INLINE void setPlainInt(std::int32_t i) noexcept { setPlainWord(Tag::Int, static_cast<std::uint32_t>(i)); }
    // An int, float or bool given as a Scalar: made, stored releasing what was held, or stored
    // where nothing is held.
    VESK_HOT_INLINE static Value scalar(Scalar s) noexcept {
        Value v(s.tag);
        v.storeWord(s.word);
        return v;
    }
    VESK_HOT_INLINE void setScalar(Scalar s) noexcept { setWord(s.tag, s.word); }
    VESK_HOT_INLINE void setPlainScalar(Scalar s) noexcept { setPlainWord(s.tag, s.word); }

    // --- tag tests and raw reads (the caller checks the tag first) ---------------------
    Tag tag() const noexcept { return tag_; }
    bool is(Tag t) const noexcept { return tag_ == t; }
    bool isUndefined() const noexcept { return tag_ == Tag::Undefined; }
    bool isCounted() const noexcept { return isCountedTag(tag_); }
    bool asBool() const noexcept { return u_.b; }
    std::int32_t asInt() const noexcept { return u_.i; }
    // The 4-byte word of an int, float or bool.
    std::uint32_t word() const noexcept { return static_cast<std::uint32_t>(u_.i); }
    float asFloat() const noexcept { return u_.f; }
    float component(int i) const noexcept { return u_.v[i]; }  // vector/quaternion x y z w
    HeapObj* heapObj() const noexcept { return u_.p; }
    // Typed record reads, defined inline in heap.h, thread.h and object.h.
    StrObj* strObj() const noexcept;
    ArrayObj* arrayObj() const noexcept;
    MapObj* mapObj() const noexcept;
    Object* objectPtr() const noexcept;
    FuncObj* funcObj() const noexcept;
    MacroObj* macroObj() const noexcept;
    ThreadObj* threadObj() const noexcept;
    RefObj* refObj() const noexcept;
    // The text of a string value (tag 5 only).
    const std::u16string& str() const noexcept;

    // --- conversions that never fail (a reference is read through its getter once) ----
    // Operator-table and map-key group of the tag (a reference: of its got value).
    std::uint8_t category() const {
        static constexpr std::uint8_t kByTag[16] = {0, 5, 1, 2, 3, 4, 6, 9, 5, 7, 0, 5, 10, 11, 0, 5};
        auto t = static_cast<std::uint8_t>(tag_);
        if (t == static_cast<std::uint8_t>(Tag::Reference)) return referenceCategory();
        return t < 16 ? kByTag[t] : 5;
    }
    bool toBool() const { return tag_ == Tag::Bool ? u_.b : toBoolSlow(); }
    std::int32_t toInt() const { return tag_ == Tag::Int ? u_.i : toIntSlow(); }
    float toFloat() const { return tag_ == Tag::Float ? u_.f : toFloatSlow(); }
    std::u16string toString() const;
    std::u16string exportSource() const;
    // The same text with floats written by `floatText` (e.g. a form that reads back exactly).
    std::u16string exportSource(std::u16string (*floatText)(float)) const;
    std::string toUtf8() const;
    bool sameAs(const Value& other) const;
    // The got value of a reference (its getter's result, itself read on through further
    // references); any other value is returned as a copy.
    Value got() const;

    // The payload's last word. No tag uses it (it stays zero) except in one place: in the callee
    // slot of a member call site (CallSite::Member), an object's value stands for one of the
    // calling unit's or the object's own unit's functions bound to that object, and this word
    // holds the function's index plus one. Only that site's Call reads the slot.
    std::uint32_t memberCallWord() const noexcept {
        std::uint32_t w;
        __builtin_memcpy(&w, u_.raw + 12, 4);
        return w;
    }
    void setMemberCallWord(std::uint32_t w) noexcept { __builtin_memcpy(u_.raw + 12, &w, 4); }
    // The word before it, in the same slot: 0 when the function is one of the calling unit's;
    // otherwise it is one of the object's own unit, and this word is the calling unit's string
    // index of the member's name plus one, by which the Call checks that the member still means
    // that function (the object's unit may have been replaced while the arguments were worked out).
    std::uint32_t memberCallName() const noexcept {
        std::uint32_t w;
        __builtin_memcpy(&w, u_.raw + 8, 4);
        return w;
    }
    void setMemberCallName(std::uint32_t w) noexcept { __builtin_memcpy(u_.raw + 8, &w, 4); }
    // Raw payload bytes, for tests of the layout rules.
    const unsigned char* payloadBytes() const noexcept { return u_.raw; }

private:
    explicit Value(Tag t) noexcept : tag_(t) {}
    std::uint8_t referenceCategory() const;
    bool toBoolSlow() const;
    std::int32_t toIntSlow() const;
    float toFloatSlow() const;
    union Payload {
        unsigned char raw[16];
        bool b;
        std::int32_t i;
        float f;
        float v[4];
        HeapObj* p;
    };
    // Payloads move as two 8-byte words in general registers, and an int, float or bool is
    // written as its word zero-extended plus a zero word. So every later read of a payload just
    // written (a 4-byte int, a word, the whole) is served from the store buffer: a 16-byte vector
    // store read back as an int, or two word stores read back by one vector load, would stall the
    // interpreter on each value that passes through the stack. The compiler would otherwise join
    // the two words into one vector move.
    VESK_HOT_INLINE static void copyPayload(Payload& d, const Payload& s) noexcept {
        std::uint64_t a, b;
        __builtin_memcpy(&a, s.raw, 8);
        __builtin_memcpy(&b, s.raw + 8, 8);
        VESK_IN_REGISTER(a);
        VESK_IN_REGISTER(b);
        __builtin_memcpy(d.raw, &a, 8);
        __builtin_memcpy(d.raw + 8, &b, 8);
    }
    VESK_HOT_INLINE static void clearPayload(Payload& d) noexcept {
        std::uint64_t zero = 0;
        VESK_IN_REGISTER(zero);
        __builtin_memcpy(d.raw, &zero, 8);
        __builtin_memcpy(d.raw + 8, &zero, 8);
    }
    VESK_HOT_INLINE void storeWord(std::uint32_t w) noexcept {
        std::uint64_t a = w, zero = 0;
        VESK_IN_REGISTER(a);
        VESK_IN_REGISTER(zero);
        __builtin_memcpy(u_.raw, &a, 8);
        __builtin_memcpy(u_.raw + 8, &zero, 8);
    }
    VESK_HOT_INLINE void setWord(Tag t, std::uint32_t w) noexcept {
        Tag oldTag = tag_;
        HeapObj* oldPtr = u_.p;
        tag_ = t;
        storeWord(w);
        if (isCountedTag(oldTag)) detail::release(oldPtr);
    }
    VESK_HOT_INLINE void setPlainWord(Tag t, std::uint32_t w) noexcept {
        tag_ = t;
        storeWord(w);
    }
    // Installs already-counted content and releases what was held before.
    VESK_HOT_INLINE void replace(Tag t, const Payload& p) noexcept {
        Tag oldTag = tag_;
        HeapObj* oldPtr = u_.p;
        tag_ = t;
        copyPayload(u_, p);
        if (isCountedTag(oldTag)) detail::release(oldPtr);
    }

    Tag tag_ = Tag::Undefined;
    Payload u_{};
};

static_assert(sizeof(Value) <= 24, "a tag byte and a 16-byte payload");

// The display text of a float: C format "%#.3f", locale-independent.
std::u16string formatFloat(float x);

// Integer and float reads of text, exactly as Value::toInt / toFloat read a string.
std::int32_t parseInt(std::u16string_view text);
float parseFloat(std::u16string_view text);

} // namespace vesk::script
