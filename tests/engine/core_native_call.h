#pragma once
// Calls the standard library's bodies the way the binding will: by script name through the
// table, with the argument count checked first, on services the test controls.
#include "engine/stdlib/native_services.h"
#include "script/heap.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vesk::test {

// pi as a script float holds it.
constexpr float kPi = 3.14159274f;

// Hands out the given 15-bit draws in order and counts them; running dry fails the test.
class ScriptedRandom final : public engine::RandomSource {
public:
    explicit ScriptedRandom(std::vector<int> draws = {}) : draws_(std::move(draws)) {}
    int draw15() override {
        if (used_ >= draws_.size()) {
            ADD_FAILURE() << "more draws than scripted (" << draws_.size() << ")";
            return 0;
        }
        return draws_[used_++];
    }
    std::size_t used() const { return used_; }

private:
    std::vector<int> draws_;
    std::size_t used_ = 0;
};

inline const engine::CoreNativeEntry* findCoreNative(std::u16string_view name) {
    for (const auto& entry : engine::coreNatives())
        if (entry.name == name) return &entry;
    return nullptr;
}

inline script::Value callNative(engine::NativeServices& services, std::u16string_view name,
                                std::vector<script::Value> args) {
    const engine::CoreNativeEntry* entry = findCoreNative(name);
    if (!entry) throw std::logic_error("no such native");
    int argc = static_cast<int>(args.size());
    engine::checkArgCount(argc, entry->minArgs, entry->maxArgs);
    return entry->body(services, argc, args.empty() ? nullptr : args.data());
}

// A reference whose getter returns `target`, as the VM makes them for "@" arguments.
inline script::Value referenceTo(script::Value target) {
    auto* ref = new script::RefObj([target] { return target; }, [](const script::Value&) {});
    return script::Value::reference(ref);
}

inline script::Value str(const char16_t* s) { return script::Value::string(std::u16string(s)); }
inline script::Value i32(std::int32_t i) { return script::Value::integer(i); }
inline script::Value f32(float f) { return script::Value::number(f); }

inline script::Value arrayOf(std::initializer_list<script::Value> items) {
    script::Value a = script::Value::newArray();
    for (const auto& v : items) a.arrayObj()->elements.push_back(v);
    return a;
}

// The array's elements as their display texts joined by ",".
inline std::string arrayText(const script::Value& a) {
    std::string out;
    for (const auto& v : a.arrayObj()->elements) {
        if (!out.empty()) out += ',';
        out += v.toUtf8();
    }
    return out;
}

} // namespace vesk::test
