// The minimap natives: "renderMap" of "gsGrid", the map controls' two position natives, and the
// place natives with which template scripts declare their homes, workplaces and visitor places.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/map_controls.h"
#include "engine/maprender/minimap.h"
#include "engine/objects/model_obj.h"
#include "engine/registrations.h"
#include "render/image.h"
#include "script/binding.h"
#include "script/vm.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace vesk::engine {

using script::Value;

namespace {

// VESK_MINIMAP_CHECK: each named map ("metro/maps/<name>.grid") is rendered with the calling
// grid's templates and compared with its picture ("metro/maps/<name>.dds").
void checkMaps(script::VM& vm, GridObj* grid, const std::string& names) {
    // Splits the comma-separated list. For "a,b" the first pass takes "a" and sets start to 2; the
    // second finds no comma, takes "b" and sets start to 4, past the size of 3, which ends the
    // loop. An empty list or a trailing comma still yields one empty name, which is tried like the
    // others.
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t comma = names.find(',', start);
        if (comma == std::string::npos) comma = names.size();
        const std::string name = names.substr(start, comma - start);
        start = comma + 1;
        GridData map;
        render::Image image;
        Bytes bytes;
        std::string error;
        if (!vm.vfs.read("metro/maps/" + name + ".grid", bytes, &error)) {
            if (error.empty()) error = "not found";
        } else if (parseGridFile(bytes, map, &error)) {
            // The test after this chain treats an empty error as success, so text left by an
            // earlier step has to be cleared here and again once the image has been accepted.
            error.clear();
            if (!vm.vfs.read("metro/maps/" + name + ".dds", bytes, &error)) {
                if (error.empty()) error = "not found";
            } else if (!render::parseDds(bytes, image, &error)) {
                if (error.empty()) error = "bad image";
            } else if (image.levels.empty()) {
                error = "no image level";
            } else {
                error.clear();
            }
        } else if (error.empty()) {
            error = "bad map";
        }
        if (!error.empty()) {
            logWrite(LogLevel::Warn,
                     formatString("minimap check %s: cannot read the map or its .dds (%s)", name.c_str(), error.c_str()));
            continue;
        }
        const std::vector<MinimapTemplate> templates = minimapTemplates(vm, grid, map);
        // The picture's own size is requested, but renderMinimap also limits each side to the map
        // size and to 256, so the result can hold fewer pixels than the image. Mode 254 is 0xFE,
        // which leaves the thematic bits 16..19 and the filter bits 12..14 at zero.
        const std::vector<std::uint32_t> pixels = renderMinimap(map, templates, image.width, image.height, 254, nullptr);
        const Bytes& level = image.levels[0];
        // The shorter of the two buffers sets the range, with four bytes per pixel in the image
        // level. If nothing can be compared, the percentage below is set to 0 rather than dividing
        // by zero.
        const std::size_t compared = std::min(pixels.size(), level.size() / 4);
        std::size_t equal = 0;
        for (std::size_t i = 0; i < compared; ++i) {
            std::uint32_t word = 0;
            // Copying the bytes avoids reading a byte buffer through a wider pointer type. The
            // word takes the host's byte order, so on a little-endian machine the first byte in
            // the file is compared with the lowest byte of the pixel, its blue.
            std::memcpy(&word, level.data() + i * 4, 4);
            if (word == pixels[i]) ++equal;
        }
        std::size_t missing = 0;
        for (const MinimapTemplate& t : templates)
            if (!t.object) ++missing;
        const double percent = compared ? 100.0 * static_cast<double>(equal) / static_cast<double>(compared) : 0.0;
        logWrite(LogLevel::Info, formatString("minimap check %s: %zu of %zu pixels identical (%.2f %%), %zu of %zu "
                                              "template types not loaded",
                                              name.c_str(), equal, compared, percent, missing, templates.size()));
    }
}

// Writes bare pixels without a header, so whoever reads the file must know the width. The shifts
// fix the order as blue, green, red, alpha on any host: 0xFF102030 becomes 30 20 10 FF. Opening
// with "wb" replaces the previous dump.
void dumpPixels(const char* path, const std::vector<std::uint32_t>& pixels) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return;
    for (const std::uint32_t p : pixels) {
        const unsigned char b[4] = {static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 24)};
        std::fwrite(b, 1, 4, f);
    }
    std::fclose(f);
}

// Fills the texture's CPU copy first, then hands that copy to the renderer when a display exists.
// The caller must pass a w and h whose product is the pixel count.
void uploadPixels(TextureObj& texture, const std::vector<std::uint32_t>& pixels, int w, int h) {
    texture.pixels.resize(pixels.size() * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t p = pixels[i];
        texture.pixels[i * 4] = static_cast<std::uint8_t>(p);
        texture.pixels[i * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
        texture.pixels[i * 4 + 2] = static_cast<std::uint8_t>(p >> 16);
        texture.pixels[i * 4 + 3] = static_cast<std::uint8_t>(p >> 24);
    }
    Display* d = display();
    if (d) {
        render::Renderer2D& r = d->renderer2d;
        // The width and height fields still describe the previous upload here, which is why they
        // are assigned at the end. The device texture is updated in place at an unchanged size;
        // otherwise it is destroyed and a new one created.
        if (texture.deviceTexture != 0 && texture.width == w && texture.height == h) {
            r.updateTextureBGRA(texture.deviceTexture, texture.pixels.data(), w, h);
        } else {
            if (texture.deviceTexture != 0) r.destroyTexture(texture.deviceTexture);
            texture.deviceTexture = r.createTextureBGRA(texture.pixels.data(), w, h);
        }
    }
    texture.width = w;
    texture.height = h;
}

// Script arguments are the target texture, width, height and view mode. The result is an empty
// Value whether or not anything was drawn, so a script cannot tell a rejected call from a finished
// one.
Value renderMap(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || !grid->data || argc < 4) return Value();
    const Value target = vm.resolve(args[0]);
    auto* texture = target.is(script::Tag::Object) ? dynamic_cast<TextureObj*>(target.objectPtr()) : nullptr;
    if (!texture) return Value();
    // Both statics last for the whole process: the variable is read once, and the flag is set
    // before the check starts. The check therefore uses the templates of the first grid that gets
    // this far with a valid texture.
    static const char* checkNames = envVar("VESK_MINIMAP_CHECK");
    static bool checked = false;
    if (checkNames && !checked) {
        checked = true;
        checkMaps(vm, grid, checkNames);
    }
    const int width = vm.toInt(args[1]), height = vm.toInt(args[2]);
    const auto viewMode = static_cast<unsigned>(vm.toInt(args[3]));
    // This shared pointer keeps the map alive, and the same map in use, through the template
    // lookup and the rendering, even if the grid's own pointer is replaced meanwhile.
    const std::shared_ptr<GridData> hold = grid->data;
    const std::vector<MinimapTemplate> templates = minimapTemplates(vm, grid, *hold);
    const std::vector<std::uint32_t> pixels =
        renderMinimap(*hold, templates, width, height, viewMode, grid->simulation.get());
    static const char* dumpPath = envVar("VESK_MINIMAP_DUMP");
    // Sizes below 1 and maps without cells render nothing and leave the last dump as it was.
    if (dumpPath && *dumpPath && (viewMode & 0xF0000u) == 0 && !pixels.empty()) dumpPixels(dumpPath, pixels);
    if (!pixels.empty()) {
        // Repeats the size limits of renderMinimap and must stay in step with them, because the
        // vector carries no dimensions. A map 300 cells wide asked for at 400 gives w = 256.
        const int w = std::min({hold->width, width, 256});
        const int h = std::min({hold->height, height, 256});
        uploadPixels(*texture, pixels, w, h);
    }
    return Value();
}

// The cast gives null for a null self and for an object of another type; the place natives test
// for that and return without effect.
ObjectObj* templateObject(script::Object* self) { return dynamic_cast<ObjectObj*>(self); }

// "addHomePlaces" and "addWorkPlaces": `count` more places for citizen type 0..6.
Value addClassPlaces(script::VM& vm, script::Object* self, int argc, const Value* args,
                     std::array<std::int32_t, 7> ObjectObj::*places) {
    ObjectObj* t = templateObject(self);
    if (!t || argc < 2) return Value();
    const std::int32_t type = vm.toInt(args[0]), count = vm.toInt(args[1]);
    // The member pointer selects the home or work array, so both natives share this range check.
    // Counts accumulate: type 2 with count 5, called twice, adds 10. A type outside 0..6 is
    // ignored, as it would index past the array.
    if (type >= 0 && type <= 6) (t->*places)[static_cast<std::size_t>(type)] += count;
    return Value();
}

Value addHomePlaces(script::VM& vm, script::Object* self, int argc, const Value* args) {
    return addClassPlaces(vm, self, argc, args, &ObjectObj::homePlaces);
}

Value addWorkPlaces(script::VM& vm, script::Object* self, int argc, const Value* args) {
    return addClassPlaces(vm, self, argc, args, &ObjectObj::workPlaces);
}

Value addVisitPlaces(script::VM& vm, script::Object* self, int argc, const Value* args) {
    ObjectObj* t = templateObject(self);
    if (!t || argc < 2) return Value();
    const std::int32_t kind = vm.toInt(args[0]), count = vm.toInt(args[1]);
    // Kind 8 is spread over kinds 9, 10 and 11, each receiving the full count: a count of 4 adds
    // 12 places in total. Slot 8 itself is not changed here.
    if (kind == 8) {
        for (const std::size_t k : {9u, 10u, 11u}) t->visitPlaces[k] += count;
    } else if (kind >= 0 && kind <= 12) {
        t->visitPlaces[static_cast<std::size_t>(kind)] += count;
    }
    return Value();
}

Value preventVisitors(script::VM& vm, script::Object* self, int argc, const Value* args) {
    ObjectObj* t = templateObject(self);
    if (!t) return Value();
    for (int i = 0; i < argc; ++i) {
        // As an unsigned value a negative type becomes very large, so the single test below
        // rejects it together with types above 31, for which the shift would be undefined. Bits
        // are added to the mask, so repeated types do no harm.
        const auto type = static_cast<std::uint32_t>(vm.toInt(args[i]));
        if (type < 32) t->visitorMask |= 1u << type;
    }
    return Value();
}

} // namespace

void registerMinimapNatives(script::VM& vm) {
    implement(vm, "gsGrid", u"renderMap", renderMap);
    implement(vm, "gsMapCtrl", u"worldToMapPosition", worldToMapPositionNative);
    implement(vm, "gsMapCtrl", u"mapToWorldPosition", mapToWorldPositionNative);
    implement(vm, "gsGridObject", u"addHomePlaces", addHomePlaces);
    implement(vm, "gsGridObject", u"addWorkPlaces", addWorkPlaces);
    implement(vm, "gsGridObject", u"addVisitPlaces", addVisitPlaces);
    implement(vm, "gsGridObject", u"preventVisitors", preventVisitors);
}

} // namespace vesk::engine
