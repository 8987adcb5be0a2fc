#include "script/value.h"

#include "core/text.h"
#include "script/heap.h"
#include "script/object.h"
#include "script/thread.h"

#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace vesk::script {

HeapObj::~HeapObj() = default;

namespace detail {

namespace {
// Both plain data: the common case (no queue) reads them without a guard.
constexpr int kMaxNesting = 256;
thread_local int nesting = 0;
thread_local std::vector<HeapObj*>* pending = nullptr;  // exists only while deletions are queued

void drainPending() noexcept {
    ++nesting;
    for (std::size_t i = 0; i < pending->size(); ++i) delete (*pending)[i];  // may append
    --nesting;
    delete pending;
    pending = nullptr;
}
} // namespace

void destroyHeap(HeapObj* p) noexcept {
    // Records freed by a destructor (elements, children, captured values) are deleted in place,
    // in the order their owners release them, down to a fixed nesting depth; deeper ones are
    // queued and deleted by the outermost call, so freeing a long chain needs no deep stack.
    if (nesting >= kMaxNesting) {
        if (!pending) pending = new std::vector<HeapObj*>();
        pending->push_back(p);
        return;
    }
    ++nesting;
    delete p;
    --nesting;
    if (nesting == 0 && pending) drainPending();
}

} // namespace detail

namespace {

// A getter may hand back another reference; follow at most this many before giving up with
// undefined, so a reference that reads itself cannot loop forever.
constexpr int kMaxReferenceHops = 64;
// Display and export texts expand arrays and maps up to this nesting depth, never expand a
// container inside itself, and stop adding elements beyond this many code units, so a script's
// self-containing or exponentially shared containers give a finite text and a shallow stack.
constexpr int kMaxTextDepth = 64;
constexpr std::size_t kMaxTextUnits = std::size_t(1) << 24;

bool isAsciiSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Code units from 0x80 up are not white space: the classification of the "C" locale, whatever
// locale the process runs in.
std::size_t skipSpace(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isAsciiSpace(s[i])) ++i;
    return i;
}

// The C library's double-to-float narrowing without undefined behaviour for out-of-range values:
// rounds to nearest, giving an infinity beyond the largest float plus half its last step.
float narrow(double d) {
    if (std::isnan(d) || std::fabs(d) <= static_cast<double>(FLT_MAX)) return static_cast<float>(d);
    const double limit = 0x1.ffffffp127;  // FLT_MAX + half an ulp: rounds to infinity from here
    float big = std::fabs(d) >= limit ? HUGE_VALF : FLT_MAX;
    return d < 0 ? -big : big;
}

// Truncates toward zero to 64 bits and keeps the low 32; NaN and magnitudes of 2^63 or more give 0.
std::int32_t truncToInt(float f) {
    if (std::isnan(f) || std::fabs(f) >= 9.223372e18f) return 0;
    auto wide = static_cast<std::int64_t>(f);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
}

float vectorLength(const Value& v) {
    float x = v.component(0), y = v.component(1), z = v.component(2);
    return std::sqrt(x * x + (y * y + z * z));
}

void appendAscii(std::u16string& out, const char* b, const char* e) {
    for (; b != e; ++b) out += static_cast<char16_t>(static_cast<unsigned char>(*b));
}

void appendInt(std::u16string& out, std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    appendAscii(out, buf, r.ptr);
}

void appendFloat(std::u16string& out, float f) {
    // to_chars is locale-independent and exact, as printf("%#.3f") is in the "C" locale;
    // with a fixed precision of 3 the "#" flag changes nothing.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(f), std::chars_format::fixed, 3);
    appendAscii(out, buf, r.ptr);
}

void appendComponents(std::u16string& out, const Value& v, int n) {
    for (int i = 0; i < n; ++i) {
        if (i) out += u", ";
        appendFloat(out, v.component(i));
    }
    out += u')';
}

void appendQuoted(std::u16string& out, const std::u16string& s) {
    out += u'"';
    for (char16_t c : s) {
        if (c == 0) break;
        switch (c) {
        case u'\t': out += u"\\t"; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'"': out += u"\\\""; break;
        case u'\\': out += u"\\\\"; break;
        default:
            if (c >= 0x80) {
                static const char16_t hex[] = u"0123456789ABCDEF";
                out += u"\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += u'"';
}

// Containers currently being written, to stop at one that contains itself.
struct TextWalk {
    std::vector<const HeapObj*> path;
    // Export only: the text of a float (and of vector/quaternion components); null for "%#.3f".
    std::u16string (*floatText)(float) = nullptr;
    bool enter(const HeapObj* p, const std::u16string& out) {
        if (path.size() >= static_cast<std::size_t>(kMaxTextDepth) || full(out)) return false;
        for (const HeapObj* q : path)
            if (q == p) return false;
        path.push_back(p);
        return true;
    }
    void leave() { path.pop_back(); }
    static bool full(const std::u16string& out) { return out.size() > kMaxTextUnits; }
};

void appendDisplay(std::u16string& out, const Value& v, TextWalk& walk);
void appendExport(std::u16string& out, const Value& v, TextWalk& walk);

void appendExportComponents(std::u16string& out, const Value& v, int n, const TextWalk& walk) {
    if (!walk.floatText) return appendComponents(out, v, n);
    for (int i = 0; i < n; ++i) {
        if (i) out += u", ";
        out += walk.floatText(v.component(i));
    }
    out += u')';
}

void appendDisplay(std::u16string& out, const Value& v, TextWalk& walk) {
    switch (v.tag()) {
    case Tag::Null: out += u"null"; return;
    case Tag::Bool: out += v.asBool() ? u"true" : u"false"; return;
    case Tag::Int: appendInt(out, v.asInt()); return;
    case Tag::Float: appendFloat(out, v.asFloat()); return;
    case Tag::String: out += v.str(); return;
    case Tag::Array:
        if (!walk.enter(v.heapObj(), out)) return;
        for (const Value& e : v.arrayObj()->elements) {
            if (TextWalk::full(out)) break;
            appendDisplay(out, e, walk);
        }
        walk.leave();
        return;
    case Tag::Map:
        if (!walk.enter(v.heapObj(), out)) return;
        for (const MapPair& p : *v.mapObj()) {
            if (TextWalk::full(out)) break;
            appendExport(out, p.key, walk);
            appendDisplay(out, p.value, walk);
        }
        walk.leave();
        return;
    case Tag::Object: appendInt(out, static_cast<std::int32_t>(v.objectPtr()->id)); return;
    case Tag::Vector: out += u'('; appendComponents(out, v, 3); return;
    case Tag::Quat: out += u'('; appendComponents(out, v, 4); return;
    case Tag::Reference: appendDisplay(out, v.got(), walk); return;
    default: return;  // undefined, function, macro, thread handle
    }
}

void appendExport(std::u16string& out, const Value& v, TextWalk& walk) {
    switch (v.tag()) {
    case Tag::Undefined:
    case Tag::Macro: out += u"0 /* cannot export variant */"; return;
    case Tag::String: appendQuoted(out, v.str()); return;
    case Tag::Array: {
        if (!walk.enter(v.heapObj(), out)) {
            out += u"0 /* cannot export variant */";
            return;
        }
        out += u'[';
        bool first = true;
        for (const Value& e : v.arrayObj()->elements) {
            if (TextWalk::full(out)) break;
            if (!first) out += u", ";
            first = false;
            appendExport(out, e, walk);
        }
        out += u']';
        walk.leave();
        return;
    }
    case Tag::Map: {
        if (!walk.enter(v.heapObj(), out)) {
            out += u"0 /* cannot export variant */";
            return;
        }
        out += u"map [";
        bool first = true;
        for (const MapPair& p : *v.mapObj()) {
            if (TextWalk::full(out)) break;
            if (!first) out += u", ";
            first = false;
            appendExport(out, p.key, walk);
            out += u", ";
            appendExport(out, p.value, walk);
        }
        out += u']';
        walk.leave();
        return;
    }
    case Tag::Object:
    case Tag::Thread: out += u"null /* cannot export object */"; return;
    case Tag::Function: out += u"null /* cannot export function */"; return;
    case Tag::Vector: out += u"vector("; appendExportComponents(out, v, 3, walk); return;
    case Tag::Quat: out += u"quat("; appendExportComponents(out, v, 4, walk); return;
    case Tag::Reference: appendExport(out, v.got(), walk); return;
    case Tag::Float:
        if (walk.floatText) out += walk.floatText(v.asFloat());
        else appendFloat(out, v.asFloat());
        return;
    default: appendDisplay(out, v, walk); return;  // null, bool, int
    }
}

locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

Value Value::string(std::u16string text) {
    return heap(Tag::String, new StrObj(std::move(text)));
}

Value Value::string(const char* text) {
    std::u16string s;
    for (const char* p = text; *p; ++p) s += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return string(std::move(s));
}

Value Value::newArray() { return array(new ArrayObj()); }
Value Value::newMap() { return map(new MapObj()); }

Value Value::got() const {
    if (tag_ != Tag::Reference) return *this;
    Value v = refObj()->getter();
    for (int hops = 1; v.tag_ == Tag::Reference; ++hops) {
        if (hops >= kMaxReferenceHops) return Value();
        Value next = v.refObj()->getter();
        v = std::move(next);
    }
    return v;
}

std::uint8_t Value::referenceCategory() const { return got().category(); }

bool Value::toBoolSlow() const {
    switch (tag_) {
    case Tag::Undefined:
    case Tag::Null:
    case Tag::Function:
    case Tag::Macro: return false;
    case Tag::Bool: return u_.b;
    case Tag::Int: return u_.i != 0;
    case Tag::Float: return u_.f != 0.0f;
    case Tag::String: {
        const std::u16string& s = str();
        return !(s.empty() || s == u"0" || s == u"false");
    }
    case Tag::Array: return !arrayObj()->elements.empty();
    case Tag::Map: return !mapObj()->empty();
    case Tag::Vector: return !(u_.v[0] == 0.0f && u_.v[1] == 0.0f && u_.v[2] == 0.0f);
    case Tag::Quat:
        return !(u_.v[0] == 0.0f && u_.v[1] == 0.0f && u_.v[2] == 0.0f && u_.v[3] == 1.0f);
    case Tag::Reference: return got().toBool();
    default: return true;  // object, thread handle, unknown tags
    }
}

std::int32_t parseInt(std::u16string_view s) {
    if (s == u"true") return 1;
    if (s == u"false") return 0;
    std::size_t i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    if (i >= s.size() || s[i] < u'0' || s[i] > u'9') return 0;
    std::int64_t acc = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        acc = acc * 10 + (s[i] - u'0');
        if (acc > 2147483648LL) return 0;  // stops before the 64-bit accumulator could overflow
    }
    if (negative) acc = -acc;
    if (acc > INT32_MAX || acc < INT32_MIN) return 0;
    return static_cast<std::int32_t>(acc);
}

float parseFloat(std::u16string_view s) {
    if (s == u"true") return 1.0f;
    if (s == u"false") return 0.0f;
    // strtod in the "C" locale (the decimal point is always a full stop) on the ASCII run after
    // the white space; short runs, the usual case, are copied to the stack.
    std::size_t from = skipSpace(s), to = from;
    while (to < s.size() && s[to] <= 0x7F && s[to] != 0) ++to;
    char small[128];
    std::string large;
    char* bytes = small;
    if (to - from >= sizeof small) {
        large.resize(to - from);
        bytes = large.data();
    }
    for (std::size_t i = from; i < to; ++i) bytes[i - from] = static_cast<char>(s[i]);
    bytes[to - from] = '\0';
    char* end = nullptr;
    double d = strtod_l(bytes, &end, cLocale());
    if (end == bytes) return 0.0f;
    return narrow(d);
}

std::int32_t Value::toIntSlow() const {
    switch (tag_) {
    case Tag::Bool: return u_.b ? 1 : 0;
    case Tag::Int: return u_.i;
    case Tag::Float: return truncToInt(u_.f);
    case Tag::String: return parseInt(str());
    case Tag::Array: return static_cast<std::int32_t>(arrayObj()->elements.size());
    case Tag::Map: return static_cast<std::int32_t>(mapObj()->size());
    case Tag::Object: return static_cast<std::int32_t>(static_cast<std::uint32_t>(objectPtr()->id));
    case Tag::Vector: return truncToInt(vectorLength(*this));
    case Tag::Quat: return truncToInt(u_.v[3]);
    case Tag::Reference: return got().toInt();
    default: return 0;
    }
}

float Value::toFloatSlow() const {
    switch (tag_) {
    case Tag::Bool: return u_.b ? 1.0f : 0.0f;
    case Tag::Int: return static_cast<float>(u_.i);
    case Tag::Float: return u_.f;
    case Tag::String: return parseFloat(str());
    case Tag::Array: return static_cast<float>(arrayObj()->elements.size());
    case Tag::Map: return static_cast<float>(mapObj()->size());
    case Tag::Object:
        return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(objectPtr()->id)));
    case Tag::Vector: return vectorLength(*this);
    case Tag::Quat: return u_.v[3];
    case Tag::Reference: return got().toFloat();
    default: return 0.0f;
    }
}

std::u16string formatFloat(float x) {
    std::u16string out;
    appendFloat(out, x);
    return out;
}

std::u16string Value::toString() const {
    if (tag_ == Tag::String) return str();
    std::u16string out;
    TextWalk walk;
    appendDisplay(out, *this, walk);
    return out;
}

std::u16string Value::exportSource() const { return exportSource(nullptr); }

std::u16string Value::exportSource(std::u16string (*floatText)(float)) const {
    std::u16string out;
    TextWalk walk;
    walk.floatText = floatText;
    appendExport(out, *this, walk);
    return out;
}

std::string Value::toUtf8() const { return utf16ToUtf8(toString()); }

bool Value::sameAs(const Value& other) const {
    if (tag_ == Tag::Reference) return got().sameAs(other);
    if (other.tag_ == Tag::Reference) return sameAs(other.got());
    if (tag_ != other.tag_) {
        bool numbers = (tag_ == Tag::Int || tag_ == Tag::Float) &&
                       (other.tag_ == Tag::Int || other.tag_ == Tag::Float);
        return numbers && toFloat() == other.toFloat();
    }
    switch (tag_) {
    case Tag::Undefined:
    case Tag::Null: return true;
    case Tag::Bool: return u_.b == other.u_.b;
    case Tag::Int: return u_.i == other.u_.i;
    case Tag::Float: return u_.f == other.u_.f;
    case Tag::String: return str() == other.str();
    case Tag::Vector:
        return u_.v[0] == other.u_.v[0] && u_.v[1] == other.u_.v[1] && u_.v[2] == other.u_.v[2];
    case Tag::Quat:
        return u_.v[0] == other.u_.v[0] && u_.v[1] == other.u_.v[1] &&
               u_.v[2] == other.u_.v[2] && u_.v[3] == other.u_.v[3];
    default: return u_.p == other.u_.p;
    }
}

} // namespace vesk::script
