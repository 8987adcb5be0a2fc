// Registration of the GUI natives: textures first, then "color", the control class (factory,
// fields, methods), the text-selection factory, "formatText", the window's "update" and the
// methods and "owner" field every module shares. Later bindings of a name replace earlier ones.
#include "engine/gui/control.h"
#include "engine/gui/font.h"
#include "engine/gui/text_layout.h"
#include "engine/gui/texture_natives.h"
#include "engine/gui/texture_registry.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

// Natives bound to "gsControl" only ever receive objects of the control factories.
ControlObj* ctl(Object* self) { return static_cast<ControlObj*>(self); }

// A float member of the rectangle: a write that changes it fires "onChangeRect" when asked.
void floatField(ClassInfo* cls, const char16_t* name, float& (*member)(ControlObj*), bool firesChange) {
    // One helper serves all four rectangle fields, because `member` returns a reference to the
    // float that both the getter and the setter use. A write goes straight into that float and not
    // through `setRect`.
    script::FieldInfo* f = fieldRecord(cls, name, 4, false);
    f->get = [member](VM&, Object* o) { return Value::number(member(ctl(o))); };
    f->set = [member, firesChange](VM& vm, Object* o, const Value& v) {
        const float value = vm.toFloat(v);
        float& slot = member(ctl(o));
        if (value == slot) return;  // NaN never equals: it always stores
        slot = value;
        // The event comes after the store, so a handler reads the new value. With left at 10,
        // writing 10 returns at the comparison and fires nothing, while writing 12 stores and then
        // fires. That comparison also ends the recursion when a handler writes the same value
        // back.
        if (firesChange) vm.fireEvent(o, u"onChangeRect", {});
    };
}

void roField(ClassInfo* cls, const char16_t* name, Value (*get)(ControlObj*)) {
    // Hands the type already recorded for the field back to `fieldRecord`, so a read-only binding
    // keeps the declared type where the other helpers set one.
    script::FieldInfo* f = fieldRecord(cls, name, cls->fields[name].type, true);
    f->get = [get](VM&, Object* o) { return get(ctl(o)); };
    // Drops any setter the record may still carry from an earlier binding.
    f->set = nullptr;
}

// `get` and `set` are plain function pointers, so the lambdas passed in can't capture anything.
// Unlike `floatField`, this helper neither compares the old value nor fires an event; whatever a
// write should trigger has to be in `set`.
void rwField(ClassInfo* cls, const char16_t* name, int typeCode, Value (*get)(ControlObj*),
             void (*set)(VM&, ControlObj*, const Value&)) {
    script::FieldInfo* f = fieldRecord(cls, name, typeCode, false);
    f->get = [get](VM&, Object* o) { return get(ctl(o)); };
    f->set = [set](VM& vm, Object* o, const Value& v) { set(vm, ctl(o), v); };
}

// Script integers are signed, so opaque white 0xFFFFFFFF reads as -1 in a script. The setters cast
// back to unsigned, which restores the same 32 bits.
Value colour(std::uint32_t c) { return Value::integer(static_cast<std::int32_t>(c)); }

void bindControlFields(ClassInfo* cls) {
    // A script that writes all four fields can fire "onChangeRect" four times, with the rectangle
    // half updated during the first three; the "setRect" method hands over all four values in one
    // call.
    floatField(cls, u"left", [](ControlObj* c) -> float& { return c->left; }, true);
    floatField(cls, u"top", [](ControlObj* c) -> float& { return c->top; }, true);
    floatField(cls, u"width", [](ControlObj* c) -> float& { return c->width; }, true);
    floatField(cls, u"height", [](ControlObj* c) -> float& { return c->height; }, true);
    roField(cls, u"desktopLeft", [](ControlObj* c) { return Value::number(c->desktopLeft()); });
    roField(cls, u"desktopTop", [](ControlObj* c) { return Value::number(c->desktopTop()); });
    // Computed on each read, so it follows every change of width or margins: width 200 with
    // margins 10 and 15 gives 175. Margins wider than the control give a negative number, as
    // nothing clamps it.
    roField(cls, u"clientWidth",
            [](ControlObj* c) { return Value::number(c->width - c->marginLeft - c->marginRight); });
    roField(cls, u"clientHeight",
            [](ControlObj* c) { return Value::number(c->height - c->marginTop - c->marginBottom); });
    roField(cls, u"cropLeft", [](ControlObj* c) { return Value::number(c->cropLeft); });
    roField(cls, u"cropTop", [](ControlObj* c) { return Value::number(c->cropTop); });
    roField(cls, u"cropWidth", [](ControlObj* c) { return Value::number(c->cropWidth); });
    roField(cls, u"cropHeight", [](ControlObj* c) { return Value::number(c->cropHeight); });
    rwField(cls, u"visibility", 4, [](ControlObj* c) { return Value::number(c->visibility); },
            [](VM& vm, ControlObj* c, const Value& v) {
                // A direct write takes over from a running fade, so the blend is switched off
                // before the value is stored. The `kVisible` flag stays as it was; of the natives
                // here only "blend" changes it.
                c->blending = false;
                c->visibility = vm.toFloat(v);
                c->shadowOn = true;
            });
    rwField(cls, u"background", 3, [](ControlObj* c) { return colour(c->background); },
            [](VM& vm, ControlObj* c, const Value& v) {
                // Writing "background" overwrites the hot colour too, so the order of writes
                // matters: background A and then hotBackground B leaves A and B, while the reverse
                // order leaves A for both.
                c->background = c->hotBackground = static_cast<std::uint32_t>(vm.toInt(v));
                c->backgroundOn = true;
            });
    rwField(cls, u"hotBackground", 3, [](ControlObj* c) { return colour(c->hotBackground); },
            [](VM& vm, ControlObj* c, const Value& v) {
                c->hotBackground = static_cast<std::uint32_t>(vm.toInt(v));
                c->backgroundOn = true;
            });
    // Writes go through `setText` instead of the member. The text measured by `textExtent` is
    // `displayText`, a separate member, so storing into `text` directly would bypass that path.
    rwField(cls, u"text", 6, [](ControlObj* c) { return Value::string(c->text); },
            [](VM& vm, ControlObj* c, const Value& v) { c->setText(vm, vm.toStr(v)); });
    rwField(cls, u"textAlign", 3, [](ControlObj* c) { return Value::integer(c->textAlign); },
            [](VM& vm, ControlObj* c, const Value& v) { c->textAlign = vm.toInt(v); });
    rwField(cls, u"maxTextLength", 3, [](ControlObj* c) { return Value::integer(c->maxTextLength); },
            [](VM& vm, ControlObj* c, const Value& v) { c->maxTextLength = vm.toInt(v); });
}

// Moves the object to the front (first) or the end of its parent's children; the moved
// reference is held across the move.
void moveAmongSiblings(Object* o, bool first) {
    // An object without a parent has no siblings, so the call does nothing. With children A, B, C,
    // moving B first gives B, A, C and moving it last gives A, C, B.
    Object* parent = o->parent;
    if (!parent) return;
    auto& list = parent->children;
    auto it = std::find_if(list.begin(), list.end(), [o](const script::Ref<Object>& r) { return r.get() == o; });
    if (it == list.end()) return;
    script::Ref<Object> keep = *it;
    // Erasing invalidates `it`, which is why the reference was copied out first and the insertion
    // below asks the list for a new position.
    list.erase(it);
    if (first) list.insert(list.begin(), std::move(keep));
    else list.push_back(std::move(keep));
}

// floor(a / b) as an int, saturated: a quotient no int holds (or NaN) must not be converted as is.
std::int32_t floorToInt(float a, float b) {
    // Dividing in double keeps both clamp limits exact, so the final cast can't overflow. 7 / 2
    // gives 3, -1 / 2 gives -1 because floor rounds down, 5 / 0 is infinite and becomes
    // 2147483647, and 0 / 0 becomes 0.
    const double q = std::floor(double(a) / double(b));
    if (std::isnan(q)) return 0;
    return static_cast<std::int32_t>(std::clamp(q, -2147483648.0, 2147483647.0));
}

void setImage(VM& vm, ControlObj* c, int argc, const Value* argv) {
    // The slot is optional and defaults to 0; the image argument itself is read whatever `argc`
    // says.
    const std::int32_t slot = argc >= 2 ? vm.toInt(argv[1]) : 0;
    const Value image = vm.resolve(argv[0]);
    script::Ref<TextureObj> texture;
    // An object of another class leaves `texture` null through the failed cast, just as a value
    // that is neither object nor string does. The string branch can't end up null, since
    // `getTexture` falls back to the default texture.
    if (image.is(Tag::Object)) texture = dynamic_cast<TextureObj*>(image.objectPtr());
    else if (image.is(Tag::String)) texture = getTexture(vm, vm.resolvePath(image.str(), c));
    // A null image only has an effect on a control that had an image or shader before: it then
    // clears the slot. On a control that never had one it must not switch the background on.
    if (!texture && !c->imageSet) return;
    if (texture) c->imageSet = true;
    // The range check protects the array of eight; an index outside 0 to 7 stores no texture, but
    // the background lines below still run.
    if (slot >= 0 && slot < 8) c->images[std::size_t(slot)] = texture;
    // Both colours go back to opaque white, so a colour written before the image is lost. A script
    // that wants another one has to write it after this call.
    c->background = c->hotBackground = 0xFFFFFFFF;
    c->backgroundOn = true;
}

void startBlend(VM& vm, ControlObj* c, const Value* argv) {
    const float target = vm.toFloat(argv[0]);
    const float time = vm.toFloat(argv[1]);
    // A hidden control fades from 0 whatever visibility it last held. This has to precede both the
    // reading of `start` and the setting of the flag, or the fade would begin at the stale value.
    if (!(c->flags & Object::kVisible)) c->visibility = 0;
    const float start = c->visibility;
    c->flags |= Object::kVisible;
    c->blending = true;
    c->blendTarget = target;
    // Change per unit of time: from 0.2 to 1 over 2 gives 0.4, and fading down gives a negative
    // rate. A time of 0 with a real change gives an infinite rate, which is not NaN, so the blend
    // stays on.
    c->blendRate = (target - start) / time;
    if (std::isnan(c->blendRate)) {
        // No time and nothing to change (0 / 0): the fade is over before it began, ending as
        // a tick ends it, instead of leaving the visibility NaN.
        c->blending = false;
        c->visibility = target;
        if (target == 0) c->flags &= ~Object::kVisible;
        c->shadowOn = true;
    }
}

Value textExtent(VM& vm, ControlObj* c, bool wantWidth) {
    // Text counts as on once "setFont" or "setTextShadow" has been called; before that both
    // extents are 0 and no font is looked up.
    if (!c->textOn) return Value::number(0);
    Font* font = getFont(vm, c->fontName, c->fontVariant);
    TextParams params;
    params.size = 0.015f;
    params.lineHeight = 0.015f;
    params.wrapWidth = 10000;
    float x = 0, y = 0;
    // `x` and `y` are not used after this call; the measurement below works from the font, the
    // displayed text and `params`.
    controlTextPos(c, font, params, x, y);
    return Value::number(wantWidth ? measureWidth(*font, c->displayText, params)
                                   : measureHeight(*font, c->displayText, params));
}

void bindControlMethods(VM& vm) {
    // The stored lambda captures only `body`. Its `vm` is the parameter of each call, not the
    // reference `bind` holds, so it doesn't depend on this function's locals. Methods with a
    // result call `implement` directly, because `bind` always answers with an empty value.
    auto bind = [&vm](const char16_t* name, void (*body)(VM&, ControlObj*, int, const Value*)) {
        implement(vm, "gsControl", name, [body](VM& vm, Object* self, int argc, const Value* argv) {
            body(vm, ctl(self), argc, argv);
            return Value();
        });
    };
    bind(u"setRect", [](VM& vm, ControlObj* c, int, const Value* a) {
        const float l = vm.toFloat(a[0]), t = vm.toFloat(a[1]), w = vm.toFloat(a[2]), h = vm.toFloat(a[3]);
        c->setRect(vm, l, t, w, h);
    });
    bind(u"setPosition", [](VM& vm, ControlObj* c, int, const Value* a) {
        const float l = vm.toFloat(a[0]), t = vm.toFloat(a[1]);
        // Position and size changes both go through `setRect`, with the untouched half filled in
        // from the current members.
        c->setRect(vm, l, t, c->width, c->height);
    });
    bind(u"setSize", [](VM& vm, ControlObj* c, int, const Value* a) {
        const float w = vm.toFloat(a[0]), h = vm.toFloat(a[1]);
        c->setRect(vm, c->left, c->top, w, h);
    });
    bind(u"setMargins", [](VM& vm, ControlObj* c, int, const Value* a) {
        c->marginLeft = vm.toFloat(a[0]);
        c->marginTop = vm.toFloat(a[1]);
        c->marginRight = vm.toFloat(a[2]);
        c->marginBottom = vm.toFloat(a[3]);
    });
    bind(u"setCropRect", [](VM& vm, ControlObj* c, int, const Value* a) {
        c->cropLeft = vm.toFloat(a[0]);
        c->cropTop = vm.toFloat(a[1]);
        c->cropWidth = vm.toFloat(a[2]);
        c->cropHeight = vm.toFloat(a[3]);
    });
    // Writes the same width and height as "setCropRect" and leaves the crop's left and top alone,
    // so the later of the two calls decides the size.
    bind(u"setTiling", [](VM& vm, ControlObj* c, int, const Value* a) {
        c->cropWidth = vm.toFloat(a[0]);
        c->cropHeight = vm.toFloat(a[1]);
    });
    bind(u"setImage", [](VM& vm, ControlObj* c, int argc, const Value* a) { setImage(vm, c, argc, a); });
    bind(u"setShader", [](VM& vm, ControlObj* c, int, const Value* a) {
        c->shaderPath = vm.resolvePath(vm.toStr(a[0]), c);
        c->backgroundOn = true;
        // Marking the image as set lets a later "setImage" with null get past its early return,
        // even when no texture was ever assigned.
        c->imageSet = true;
    });
    bind(u"setBorder", [](VM& vm, ControlObj* c, int argc, const Value* a) {
        c->borderColor = static_cast<std::uint32_t>(vm.toInt(a[0]));
        c->borderWidth = vm.toFloat(a[1]);
        // An omitted third argument stores 15 instead of keeping the sides of an earlier call.
        c->borderSides = argc >= 3 ? vm.toInt(a[2]) : 15;
        c->borderOn = true;
    });
    bind(u"setFont", [](VM& vm, ControlObj* c, int argc, const Value* a) {
        c->fontName = vm.toStr(a[0]);
        c->textColor = static_cast<std::uint32_t>(vm.toInt(a[1]));
        c->textSize = vm.toFloat(a[2]);
        c->lineHeight = vm.toFloat(a[3]);
        // Omitted trailing arguments reset their members, so each call describes the whole font
        // setting: after a call with spacing, one with four arguments puts both spacings back to 0
        // and empties the variant.
        c->letterSpacing = argc > 4 ? vm.toFloat(a[4]) : 0.0f;
        c->lineSpacing = argc > 5 ? vm.toFloat(a[5]) : 0.0f;
        c->fontVariant = argc > 6 ? vm.toStr(a[6]) : std::u16string();
        c->textOn = true;
    });
    bind(u"setTextShadow", [](VM& vm, ControlObj* c, int, const Value* a) {
        c->shadowColor = static_cast<std::uint32_t>(vm.toInt(a[0]));
        c->shadowOffsetX = vm.toFloat(a[1]);
        c->shadowOffsetY = vm.toFloat(a[2]);
        c->shadowOn = true;
        c->textOn = true;
    });
    bind(u"blend", [](VM& vm, ControlObj* c, int, const Value* a) { startBlend(vm, c, a); });
    bind(u"setArg", [](VM& vm, ControlObj* c, int, const Value* a) { setControlArg(vm, c, vm.toInt(a[0]), a[1]); });
    implement(vm, "gsControl", u"getArg", [](VM& vm, Object* self, int, const Value* a) {
        const std::int32_t index = vm.toInt(a[0]);
        const auto& args = ctl(self)->args;
        // An index outside the list, negative ones included, answers with an empty value and
        // raises no script error.
        if (index < 0 || std::size_t(index) >= args.size()) return Value();
        return args[std::size_t(index)];
    });
    // The back is the start of the parent's child list and the front is its end.
    bind(u"sendToBack", [](VM&, ControlObj* c, int, const Value*) { moveAmongSiblings(c, true); });
    bind(u"bringToFront", [](VM&, ControlObj* c, int, const Value*) { moveAmongSiblings(c, false); });
    implement(vm, "gsControl", u"getTextWidth",
                  [](VM& vm, Object* self, int, const Value*) { return textExtent(vm, ctl(self), true); });
    implement(vm, "gsControl", u"getTextHeight",
                  [](VM& vm, Object* self, int, const Value*) { return textExtent(vm, ctl(self), false); });
    implement(vm, "gsControl", u"visibleLines", [](VM&, Object* self, int, const Value*) {
        const ControlObj* c = ctl(self);
        // Zero line height is answered before the division, which would otherwise saturate to
        // 2147483647 for any positive height. Height 100 with line height 30 gives 3, so a partly
        // fitting line doesn't count.
        return Value::integer(c->lineHeight == 0 ? 0 : floorToInt(c->height, c->lineHeight));
    });
    implement(vm, "gsControl", u"getFormatIdAt",
                  [](VM&, Object*, int, const Value*) { return Value::integer(-1); });
}

Value color(VM& vm, int argc, const Value* a) {
    // Keeps the low eight bits instead of clamping: 256 becomes 0 and -1 becomes 255.
    auto byte = [&vm](const Value& v) { return static_cast<std::uint32_t>(vm.toInt(v)) & 0xFFu; };
    std::uint32_t c = 0;
    switch (argc) {
    // One argument is an opaque grey: color(128) gives 0xFF808080.
    case 1: {
        const std::uint32_t g = byte(a[0]);
        c = 0xFF000000u | g << 16 | g << 8 | g;
        break;
    }
    case 2: {
        const std::uint32_t rgb = static_cast<std::uint32_t>(vm.toInt(a[0]));
        // The first argument's own top byte is replaced by the second argument: color(0x112233,
        // 128) gives 0x80112233. The alpha needs no mask, since the shift pushes its higher bits
        // out of the 32.
        c = (rgb & 0xFFFFFFu) | static_cast<std::uint32_t>(vm.toInt(a[1])) << 24;
        break;
    }
    case 3: {
        const std::uint32_t r = byte(a[0]), g = byte(a[1]), b = byte(a[2]);
        c = 0xFF000000u | r << 16 | g << 8 | b;
        break;
    }
    case 4: {
        const std::uint32_t r = byte(a[0]), g = byte(a[1]), b = byte(a[2]), al = byte(a[3]);
        // Alpha comes last in the call but goes into the top byte: color(255, 128, 0, 64) gives
        // 0x40FF8000.
        c = al << 24 | r << 16 | g << 8 | b;
        break;
    }
    // Any other number of arguments yields an empty value, not an error.
    default: return Value();
    }
    return colour(c);
}

// Colour markup: "{d:" opens argument d's colour (U+0004 and eight hex digits), "}" closes it.
Value formatText(VM& vm, const Value* a) {
    const std::u16string text = vm.toStr(a[0]);
    const Value list = vm.resolve(a[1]);
    // Anything but an array counts as an empty colour list. Plain text still passes through, while
    // the first "{0:" raises error 6.
    const script::ArrayObj* colours = list.is(Tag::Array) ? list.arrayObj() : nullptr;
    const std::size_t count = colours ? colours->elements.size() : 0;
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (ch == u'}') {
            // Closings aren't matched against openings: every "}" becomes U+0005, and there is no
            // escape for a literal brace.
            out.push_back(u'\x05');
        } else if (ch == u'{') {
            // The length test comes first because the other tests read two units ahead. Exactly
            // one digit is accepted, so "{10:" raises error 15 and only elements 0 to 9 can be
            // named. The lines after both checks rely on `VM::error` not returning.
            if (i + 2 >= text.size() || text[i + 1] < u'0' || text[i + 1] > u'9' || text[i + 2] != u':')
                VM::error(15, "Invalid format text");
            const std::size_t d = std::size_t(text[i + 1] - u'0');
            if (d >= count) VM::error(6, "Array index out of bounds");
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(vm.toInt(colours->elements[d])));
            out.push_back(u'\x04');
            for (const char* h = hex; *h; ++h) out.push_back(char16_t(*h));
            // Skips the digit and the colon; the loop's own increment passes the brace. "{1:Hi}"
            // with -1 as element 1 becomes U+0004, "FFFFFFFF", "Hi", U+0005.
            i += 2;
        } else {
            out.push_back(ch);
        }
    }
    return Value::string(std::move(out));
}

// Bound in the table of "gsModule" itself: the module classes that declare these methods again
// keep their counted placeholders until their own natives bind them.
void bindModule(VM& vm) {
    if (!vm.findClass("gsModule")) return;
    const NativeFn nothing = [](VM&, Object*, int, const Value*) { return Value(); };
    implement(vm, "gsModule", u"init", nothing);
    implement(vm, "gsModule", u"enable", [](VM&, Object* self, int, const Value*) {
        self->flags |= Object::kEnabled;
        return Value();
    });
    implement(vm, "gsModule", u"disable", [](VM&, Object* self, int, const Value*) {
        self->flags &= ~Object::kEnabled;
        return Value();
    });
    implement(vm, "gsModule", u"moveToFirst", [](VM&, Object* self, int, const Value*) {
        moveAmongSiblings(self, true);
        return Value();
    });
    implement(vm, "gsModule", u"moveToLast", [](VM&, Object* self, int, const Value*) {
        moveAmongSiblings(self, false);
        return Value();
    });
    implement(vm, "gsModule", u"tick", [](VM& vm, Object* self, int, const Value* a) {
        // Passes a script call of "tick" on to the object's C++ `tick`, with the argument as the
        // elapsed time.
        self->tick(vm, vm.toFloat(a[0]));
        return Value();
    });

    // On "gsModule" alone, like its methods: a module class that declares the field again in its
    // own table keeps that declaration's plain record.
    ClassInfo* module = vm.findClass("gsModule");
    if (!module) return;
    script::FieldInfo* owner = fieldRecord(module, u"owner", 8, false);
    owner->get = [](VM&, Object* self) { return self->parent ? Value::object(self->parent) : Value::null(); };
    owner->set = [](VM& vm, Object* self, const Value& v) {
        const Value target = vm.resolve(v);
        Object* o = target.is(Tag::Object) ? target.objectPtr() : nullptr;
        // Only a target derived from the module class becomes the new parent. Null, a non-object
        // or an object of another class takes the object out of its current parent, if it has one.
        if (o && vm.moduleClass && o->cls->isA(vm.moduleClass)) o->addChild(self);
        else if (self->parent) self->parent->removeChild(self);
    };
}

} // namespace

void registerUiNatives(VM& vm) {
    // Texture, video and render-target natives, then the viewport effect natives.
    registerTextureClass(vm);
    registerTextureNatives(vm);
    registerViewportEffectNatives(vm);

    implementGlobal(vm, u"color", [](VM& vm, Object*, int argc, const Value* argv) { return color(vm, argc, argv); });

    if (ClassInfo* control = vm.findClass("gsControl")) {
        // The natives bound below cast their object to `ControlObj` without a check, so a factory
        // for this class or one derived from it has to make a `ControlObj`.
        control->factory = [](const ClassInfo* c) -> script::Ref<Object> { return script::Ref<ControlObj>(new ControlObj(c)); };
        bindControlFields(control);
        bindControlMethods(vm);
    }
    // Members the edit input, the caret and the tracer layout keep as the control's variables;
    // their declared fields read and write those variables.
    const struct {
        const char* className;
        const char16_t* name;
        FieldType type;
    } variableFields[] = {
        {"gsTextSelCtrl", u"selStart", FieldType::Int},  {"gsTextSelCtrl", u"selLength", FieldType::Int},
        {"gsEditCtrl", u"caretColor", FieldType::Int},   {"gsEditCtrl", u"blinkSpeed", FieldType::Float},
        {"gsEditCtrl", u"maxLength", FieldType::Int},    {"gsEditCtrl", u"rejectInput", FieldType::Bool},
        {"gsTracerCtrl", u"anchorX", FieldType::Float},  {"gsTracerCtrl", u"anchorY", FieldType::Float},
    };
    // Classes the scripts don't define are skipped, so each entry of the table is independent of
    // the others.
    for (const auto& f : variableFields)
        if (ClassInfo* cls = vm.findClass(f.className)) addVariableField(cls, f.name, f.type);
    if (ClassInfo* textSel = vm.findClass("gsTextSelCtrl")) {
        // Differs from the control factory only in clearing `formatsText`. It still makes a
        // `ControlObj`, which the unchecked casts of the inherited control natives need.
        textSel->factory = [](const ClassInfo* c) -> script::Ref<Object> {
            script::Ref<ControlObj> made(new ControlObj(c));
            made->formatsText = false;
            return made;
        };
    }
    implementGlobal(vm, u"formatText", [](VM& vm, Object*, int, const Value* argv) { return formatText(vm, argv); });
    if (vm.findClass("gsWindow")) implement(vm, "gsWindow", u"update", [](VM&, Object*, int, const Value*) { return Value(); });
    bindModule(vm);
}

} // namespace vesk::engine
