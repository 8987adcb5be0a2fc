// Model objects, companion scripts and the model cache's entry point.
#include "engine/scene/object_obj.h"

#include "core/text.h"
#include "core/vfs.h"
#include "script/vm.h"

namespace vesk::engine {

// Ties gsObject to its C++ type, runs the script that lies beside a model file and answers model
// lookups. While this function is empty, every lookup gives null.
std::function<std::shared_ptr<render::ObjectData>(script::VM&, const std::string&)> loadObjectCachedOverride;

void installObjectFactory(script::VM& vm) {
    script::ClassInfo* cls = vm.findClass("gsObject");
    if (!cls) return;
    cls->factory = [](const script::ClassInfo* c) -> script::Ref<script::Object> {
        return script::Ref<ObjectObj>(new ObjectObj(c));
    };
}

void runCompanionScript(script::VM& vm, script::Object* object, const std::u16string& path) {
    const std::size_t dot = path.rfind(u'.');
    const std::u16string companion = (dot == std::u16string::npos ? path : path.substr(0, dot)) + u".script";
    // The lookup takes the path without a leading slash, the load below with one: "a/b.x" is
    // looked up as "a/b.script" and loaded as "/a/b.script".
    if (!vm.vfs.find(utf16ToUtf8(companion))) return;
    script::LoadOptions options;
    options.target = object;
    vm.load(u"/" + companion, options);
}

std::shared_ptr<render::ObjectData> loadObjectCached(script::VM& vm, const std::string& modelPath) {
    if (loadObjectCachedOverride) return loadObjectCachedOverride(vm, modelPath);
    return nullptr;
}

} // namespace vesk::engine
