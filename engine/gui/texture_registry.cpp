/*
 * Keeps one shared texture object per resolved name and ties those objects to the script class
 * that made them. A request goes to the map first; on a miss only the file's header is read for
 * the size, and a new object is made through the VM's class and registered. Names that cannot be
 * read lead to the default texture. The class has to be registered before the first request,
 * because its factory creates the objects. That factory also carries the cleanup that empties the
 * map and drops the fonts when the class goes away.
 */
#include "engine/gui/texture_registry.h"

#include "core/text.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/font.h"
#include "engine/particles/neighbours.h"
#include "engine/realmap/neighbours.h"
#include "script/binding.h"
#include "script/vm.h"

#include <map>
#include <memory>

namespace vesk::engine {

// The display may already be gone when a texture dies, for instance when the registry is destroyed
// at exit, hence the null test.
TextureObj::~TextureObj() {
    if (Display* d = display()) d->forgetTexture(this);
}

namespace {

constexpr char16_t kDefaultTexture[] = u"textures/default.dds";
constexpr std::size_t kHeaderBytes = 128;

// Name -> object, ordered by code unit (std::u16string's own order). Lookups are logarithmic;
// entries are added by getTexture and dropped only with the VM that made them.
using Registry = std::map<std::u16string, script::Ref<TextureObj>>;

// A function-local static is built on first use. It is shared by all VMs of the process, which is
// why the cleanup below has to select entries by class.
Registry& registry() {
    static Registry r;
    return r;
}

// Lives as long as the texture class of one VM (captured by its factory): when the VM drops its
// classes, the objects of that class leave the registry and the VM's fonts go with them.
struct ClassLifetime {
    const script::VM* vm = nullptr;
    const script::ClassInfo* cls = nullptr;
    ~ClassLifetime() {
        Registry& r = registry();
        for (auto it = r.begin(); it != r.end();) {
            // erase returns the next iterator, so the loop advances by itself only when it keeps
            // an entry. Textures of another VM have a different class pointer and stay; empty
            // entries go as well.
            if (!it->second || it->second->cls == cls) it = r.erase(it);
            else ++it;
        }
        dropFonts(*vm);
    }
};

} // namespace

bool ddsHeaderSize(ByteView head, std::int32_t& width, std::int32_t& height) {
    if (head.size() < kHeaderBytes) return false;
    if (head[0] != 'D' || head[1] != 'D' || head[2] != 'S' || head[3] != ' ') return false;
    // In a DDS header the height comes before the width. Values from 2^31 up turn negative in the
    // cast and are rejected with zero, and the outputs are written only once both sides have
    // passed.
    const auto h = static_cast<std::int32_t>(loadLe32(head.data() + 12));
    const auto w = static_cast<std::int32_t>(loadLe32(head.data() + 16));
    if (h <= 0 || w <= 0) return false;
    width = w;
    height = h;
    return true;
}

script::Ref<TextureObj> getTexture(script::VM& vm, std::u16string name) {
    if (name.empty()) name = kDefaultTexture;
    Registry& r = registry();
    if (auto it = r.find(name); it != r.end() && it->second) return it->second;

    Bytes head;
    std::int32_t width = 0, height = 0;
    // Reads just the header: the size is known from here on, while no pixel data is loaded by this
    // function.
    const bool valid = vm.vfs.readHead(utf16ToUtf8(name), head, kHeaderBytes) && ddsHeaderSize(head, width, height);
    if (!valid) {
        // The fallback object is registered under its own name only, so a later request for the
        // missing name tries the file again.
        if (name != kDefaultTexture) return getTexture(vm, kDefaultTexture);
        // The default texture itself could not be read: a 1x1 size stands in, and not recursing
        // again is what ends the fallback.
        width = height = 1;
    }

    script::ClassInfo* cls = vm.findClass("gsTextureVariant_OGL");
    script::Ref<script::Object> made = cls ? vm.newObject(cls, nullptr) : nullptr;
    script::Ref<TextureObj> tex(dynamic_cast<TextureObj*>(made.get()));
    if (!tex) script::VM::error(18, "internal: texture class missing");
    tex->name = name;
    tex->width = width;
    tex->height = height;
    tex->ddsHeight = height;
    // The name is moved into the key last, after it has been copied into the object.
    r[std::move(name)] = tex;
    return tex;
}

// A pure lookup that loads nothing: a name that fell back to the default texture gives null here.
// The pointer is borrowed from the registry.
TextureObj* textureIfLoaded(const std::u16string& name) {
    const Registry& r = registry();
    auto it = r.find(name);
    return it == r.end() ? nullptr : it->second.get();
}

void forEachTexture(const std::function<void(TextureObj*)>& fn) {
    // Map iterators survive insertions, so `fn` may register textures meanwhile.
    for (const auto& [name, tex] : registry())
        if (tex) fn(tex.get());
}

void registerTextureClass(script::VM& vm) {
    script::ClassInfo* cls = vm.findClass("gsTextureVariant_OGL");
    if (!cls) cls = vm.defineClass("gsTextureVariant_OGL", "");
    // Shared ownership lets the factory be copied while the cleanup still runs just once, when the
    // last copy is destroyed.
    auto lifetime = std::make_shared<ClassLifetime>();
    lifetime->vm = &vm;
    lifetime->cls = cls;
    cls->factory = [lifetime](const script::ClassInfo* c) -> script::Ref<script::Object> {
        return script::Ref<TextureObj>(new TextureObj(c));
    };
    for (const char16_t* field : {u"width", u"height"}) {
        const bool isWidth = field[0] == u'w';
        addField(cls, field, FieldType::Int, true);
        script::FieldInfo& f = cls->fields[field];
        f.get = [isWidth](script::VM&, script::Object* self) {
            auto* t = dynamic_cast<TextureObj*>(self);
            if (!t) return script::Value();
            return script::Value::integer(isWidth ? t->width : t->height);
        };
        f.set = nullptr;
    }
}

script::Ref<script::Object> textureObject(script::VM& vm, std::u16string name) {
    return getTexture(vm, std::move(name));
}

bool textureSlotOf(script::Object* object, TextureSlot& slot) {
    auto* t = dynamic_cast<TextureObj*>(object);
    if (!t) return false;
    // The slot points into the texture object, so it must not be used after the texture is gone.
    // On a false return the slot is left untouched.
    slot.texture = &t->deviceTexture;
    slot.width = &t->width;
    slot.height = &t->height;
    return true;
}

std::uint32_t textureHandle(Display& display, script::VM& vm, script::Object* texture) {
    auto* t = dynamic_cast<TextureObj*>(texture);
    return t ? display.texture(vm, t) : 0;
}

} // namespace vesk::engine
