// Model objects, companion scripts, object transforms and the model cache.
#include "engine/objects/model_obj.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/objects/neighbours.h"
#include "render/model_files.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Tag;
using script::Value;

// Lets go only of this object's references: a mesh or material list held elsewhere lives on until
// its last holder is gone. `model` stays set, so the next draw has something to rebuild from.
void ObjectObj::dropDrawData() {
    materials.reset();
    gpuMesh.reset();
}

void installObjectFactory(script::VM& vm) {
    // Without a registered "gsObject" nothing is installed and nothing is reported, so the class
    // has to exist before this call.
    script::ClassInfo* cls = vm.findClass("gsObject");
    if (!cls) return;
    cls->factory = [](const script::ClassInfo* c) -> script::Ref<script::Object> {
        return script::Ref<ObjectObj>(new ObjectObj(c));
    };
}

std::u16string companionScriptPath(const std::u16string& path) {
    const std::size_t dot = path.rfind(u'.');
    // "a/b.mdl" gives "a/b.script", and "a/b" gives "a/b.script" too; "a.b/c" gives "a.script",
    // because a dot in a folder name counts.
    return (dot == std::u16string::npos ? path : path.substr(0, dot)) + u".script";
}

void runCompanionScript(script::VM& vm, script::Object* object, const std::u16string& path) {
    const std::u16string companion = companionScriptPath(path);
    // The lookup takes the path as it stands, while the load below puts a "/" in front of it.
    if (!vm.vfs.find(utf16ToUtf8(companion))) return;
    script::LoadOptions options;
    options.target = object;
    vm.load(u"/" + companion, options);
}

render::Mat4 objectTransform(script::VM& vm, script::Object* object) {
    const Value position = memberOrUndefined(vm, object, u"position");
    const Value orientation = memberOrUndefined(vm, object, u"orientation");
    const Value scaleValue = memberOrUndefined(vm, object, u"scale");
    render::Vec3 t;
    if (position.is(Tag::Vector)) t = {position.component(0), position.component(1), position.component(2)};
    render::Quat q;
    if (orientation.is(Tag::Quat))
        q = {orientation.component(0), orientation.component(1), orientation.component(2), orientation.component(3)};
    float scale = 1.0f;
    // Only Int and Float values count; any other tag leaves the scale at 1.
    if (scaleValue.is(Tag::Int)) scale = static_cast<float>(scaleValue.asInt());
    else if (scaleValue.is(Tag::Float)) scale = scaleValue.asFloat();
    // A factor of 0 would collapse all three axes to nothing and leave a matrix without an
    // inverse.
    if (scale == 0.0f) scale = 1.0f;
    const render::Vec3 axes[3] = {rotateByQuat(q, {1, 0, 0}), rotateByQuat(q, {0, 1, 0}), rotateByQuat(q, {0, 0, 1})};
    render::Mat4 m;
    // Column-major layout: rotated axis c fills elements 4c to 4c + 2, and the translation goes
    // into 12 to 14, unscaled. With no rotation and a scale of 2, elements 0, 5 and 10 become 2.
    // The elements not written here keep what Mat4 starts with.
    for (int c = 0; c < 3; ++c) {
        m.m[4 * c] = axes[c].x * scale;
        m.m[4 * c + 1] = axes[c].y * scale;
        m.m[4 * c + 2] = axes[c].z * scale;
    }
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

std::function<std::shared_ptr<render::ObjectData>(script::VM&, const std::string&)> loadObjectCachedOverride;

std::shared_ptr<render::ObjectData> loadObjectCached(script::VM& vm, const std::string& modelPath) {
    if (loadObjectCachedOverride) return loadObjectCachedOverride(vm, modelPath);
    auto& models = sceneModels(vm);
    auto it = models.find(modelPath);
    // A hit may be a null pointer, the record of an earlier failure; returning it avoids reading
    // the file and logging again.
    if (it != models.end()) return it->second;
    auto data = std::make_shared<render::ObjectData>();
    std::string error;
    if (!render::loadObject(modelPath, vfsReader(vm), *data, &error)) {
        logWrite(LogLevel::Warn, formatString("object %s: %s", modelPath.c_str(), error.c_str()));
        // Dropped before the insert below, so that a failure is cached as null and not as a
        // half-filled model.
        data.reset();
    }
    models.emplace(modelPath, data);
    return data;
}

} // namespace vesk::engine
