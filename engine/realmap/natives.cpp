// The real-world map module's 26 script natives, bound in their fixed order.
#include "core/text.h"
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/area_selection.h"
#include "engine/realmap/ground_overlay.h"
#include "engine/realmap/import_thread.h"
#include "engine/realmap/map_view.h"
#include "engine/realmap/neighbours.h"
#include "engine/realmap/state.h"
#include "engine/realmap/place_search.h"
#include "engine/realmap/tile_service.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

#include <array>
#include <memory>

namespace vesk::engine {

namespace {

using script::Object;
using script::Ref;
using script::Tag;
using script::Value;

// Builds a script array in the order given. Values are narrowed to float, so degrees keep about
// seven significant digits.
Value floatArray(std::initializer_list<double> values) {
    Value out = Value::newArray();
    for (double v : values) out.arrayObj()->elements.push_back(Value::number(static_cast<float>(v)));
    return out;
}

// Script arguments go through resolve before conversion; the natives below use these two helpers
// for nearly all their numbers.
double floatArg(script::VM& vm, const Value& v) { return vm.toFloat(vm.resolve(v)); }
std::int32_t intArg(script::VM& vm, const Value& v) { return vm.toInt(vm.resolve(v)); }

// Puts the view picture into the script texture object: in place while its size holds, else as
// a new texture. Only with a display; a non-texture argument is left alone.
void uploadViewPicture(script::VM& vm, const Value& arg, const std::vector<std::uint8_t>& picture,
                       std::int32_t width, std::int32_t height) {
    // The picture must hold width * height * 4 bytes in B, G, R, A order, which is what
    // osmRenderView leaves for the clamped size.
    const Value target = vm.resolve(arg);
    if (!target.is(Tag::Object)) return;
    TextureSlot slot;
    Display* d = display();
    if (!d || !textureSlotOf(target.objectPtr(), slot)) return;
    // Updating in place needs an existing texture of exactly this size; handle 0 means that none
    // has been created yet.
    if (*slot.texture != 0 && *slot.width == width && *slot.height == height) {
        d->renderer2d.updateTextureBGRA(*slot.texture, picture.data(), width, height);
        return;
    }
    // The old texture is released before its handle is overwritten, as the slot is the only place
    // this function knows it from. The new size is stored with the new handle so that the next
    // picture of that size takes the update path.
    if (*slot.texture != 0) d->renderer2d.destroyTexture(*slot.texture);
    *slot.texture = d->renderer2d.createTextureBGRA(picture.data(), width, height);
    *slot.width = width;
    *slot.height = height;
}

// 1 hidden, 2 shown, 0 when the picture is missing or belongs to another map than MAIN's grid.
std::int32_t overlayState(script::VM& vm) {
    // Walks from the global MAIN to its variable grid and on to the native grid object. A break
    // anywhere in that chain gives 0, so scripts may ask before a map is open.
    const GroundOverlay& overlay = groundOverlay();
    Value* main = vm.findGlobal(u"MAIN");
    if (!main) return 0;
    const Value mainObject = vm.resolve(*main);
    if (!mainObject.is(Tag::Object) || !mainObject.objectPtr()) return 0;
    Value* grid = mainObject.objectPtr()->findVar(u"grid");
    if (!grid) return 0;
    const Value gridObject = vm.resolve(*grid);
    const GridObj* g = gridObject.is(Tag::Object) ? asGrid(gridObject.objectPtr()) : nullptr;
    if (!g) return 0;
    // A negative serial has to be turned away before the cast below, which would make a huge
    // unsigned number of it.
    if (overlay.pixels.empty() || overlay.gridSerial < 0) return 0;
    // The picture counts only for the map generation it was recorded with; once the grid's
    // generation differs, the state reads 0 even though the pixels are still held.
    if (static_cast<std::uint64_t>(overlay.gridSerial) != g->mapGeneration) return 0;
    return overlay.shown ? 2 : 1;
}

} // namespace

// The two numbers that close each implementGlobal call are the least and the most arguments.
// Bodies with a fixed count therefore index argv directly, and those with optional arguments test
// argc.
void registerOsmNatives(script::VM& vm) {
    using script::VM;
    using script::NativeFn;

    // The view's texture object belongs to this VM: a later VM in the process gets its own.
    auto viewTexture = std::make_shared<Ref<Object>>();

    // Takes the texture object, width and height. osmRenderView changes width and height to the
    // clamped size, so the upload has to come after it and use the same variables: a request for
    // 5000 x 10 uploads 4096 x 16. A true result tells the script to draw again later, as tiles
    // are still lacking.
    implementGlobal(vm, u"veskOsmView", [](VM& vm, Object*, int, const Value* argv) {
        std::int32_t width = intArg(vm, argv[1]), height = intArg(vm, argv[2]);
        std::vector<std::uint8_t> picture;
        const bool missing = osmRenderView(picture, width, height);
        uploadViewPicture(vm, argv[0], picture, width, height);
        return Value::boolean(missing);
    }, 3, 3);

    // The object is created on the first call and the same one is handed out afterwards. The
    // captured Ref keeps it between calls, and the script gets null if it could not be created.
    implementGlobal(vm, u"veskOsmTexture", [viewTexture](VM& vm, Object*, int, const Value*) {
        if (!*viewTexture) *viewTexture = vm.newObject(vm.findClass("gsTextureVariant_OGL"), nullptr);
        return *viewTexture ? Value::object(viewTexture->get()) : Value::null();
    }, 0, 0);

    implementGlobal(vm, u"veskOsmTilesVersion", [](VM&, Object*, int, const Value*) {
        osmStartTileThreads();
        const std::uint64_t version = osmState().tilesVersion.load();
        // Keeping the low 31 bits makes the result non-negative as a script integer. It returns to
        // 0 after 0x7fffffff, so scripts should compare versions for being different, not for
        // being greater.
        return Value::integer(static_cast<std::int32_t>(version & 0x7fffffffu));
    }, 0, 0);

    implementGlobal(vm, u"veskOsmPan", [](VM& vm, Object*, int, const Value* argv) {
        osmPan(floatArg(vm, argv[0]), floatArg(vm, argv[1]));
        return Value();
    }, 2, 2);

    implementGlobal(vm, u"veskOsmZoom", [](VM& vm, Object*, int, const Value* argv) {
        return Value::integer(osmZoom(intArg(vm, argv[0]), floatArg(vm, argv[1]), floatArg(vm, argv[2])));
    }, 3, 3);

    // Without an argument this only reads the layer. With one, the answer is the layer as stored,
    // so passing 5 returns 1.
    implementGlobal(vm, u"veskOsmLayer", [](VM& vm, Object*, int argc, const Value* argv) {
        if (argc > 0) osmSetLayer(intArg(vm, argv[0]));
        return Value::integer(osmState().viewLayer);
    }, 0, 1);

    // The order is latitude, longitude, zoom, the same as veskOsmCenter returns, so a saved centre
    // can be passed back.
    implementGlobal(vm, u"veskOsmGoto", [](VM& vm, Object*, int, const Value* argv) {
        osmGoto(floatArg(vm, argv[0]), floatArg(vm, argv[1]), intArg(vm, argv[2]));
        return Value();
    }, 3, 3);

    implementGlobal(vm, u"veskOsmStartView", [](VM& vm, Object*, int, const Value* argv) {
        osmStartView(utf16ToUtf8(vm.toStr(vm.resolve(argv[0]))));
        return Value();
    }, 1, 1);

    // Turns the stored world fractions back into degrees. The zoom shares the array and is
    // therefore a float as well.
    implementGlobal(vm, u"veskOsmCenter", [](VM&, Object*, int, const Value*) {
        const OsmState& s = osmState();
        return floatArray({mercatorLat(s.viewY), mercatorLon(s.viewX), static_cast<double>(s.viewZoom)});
    }, 0, 0);

    implementGlobal(vm, u"veskOsmSetArea", [](VM& vm, Object*, int, const Value* argv) {
        osmSetArea(floatArg(vm, argv[0]), floatArg(vm, argv[1]));
        return Value();
    }, 2, 2);

    implementGlobal(vm, u"veskOsmPlaceArea", [](VM& vm, Object*, int, const Value* argv) {
        osmPlaceArea(floatArg(vm, argv[0]), floatArg(vm, argv[1]));
        return Value();
    }, 2, 2);

    // Text that does not parse as a position gives null rather than an array, which lets a script
    // tell coordinates from other input.
    implementGlobal(vm, u"veskOsmLatLon", [](VM& vm, Object*, int, const Value* argv) {
        const auto place = osmParseLatLon(utf16ToUtf8(vm.toStr(vm.resolve(argv[0]))));
        if (!place) return Value::null();
        return floatArray({place->first, place->second});
    }, 1, 1);

    implementGlobal(vm, u"veskOsmMoveArea", [](VM& vm, Object*, int, const Value* argv) {
        osmMoveArea(floatArg(vm, argv[0]), floatArg(vm, argv[1]));
        return Value();
    }, 2, 2);

    implementGlobal(vm, u"veskOsmHitArea", [](VM& vm, Object*, int, const Value* argv) {
        return Value::boolean(osmHitArea(floatArg(vm, argv[0]), floatArg(vm, argv[1])));
    }, 2, 2);

    implementGlobal(vm, u"veskOsmAreaSize", [](VM& vm, Object*, int, const Value* argv) {
        osmAreaSize(intArg(vm, argv[0]), intArg(vm, argv[1]), floatArg(vm, argv[2]));
        return Value();
    }, 3, 3);

    // Null means there is no description to give; the four zeros the array starts with never reach
    // the script in that case.
    implementGlobal(vm, u"veskOsmArea", [](VM&, Object*, int, const Value*) {
        std::array<double, 4> area{};
        if (!osmAreaDescription(area)) return Value::null();
        return floatArray({area[0], area[1], area[2], area[3]});
    }, 0, 0);

    implementGlobal(vm, u"veskOsmClearArea", [](VM&, Object*, int, const Value*) {
        osmClearArea();
        return Value();
    }, 0, 0);

    // The language is optional and defaults to "en". The call only starts the search; scripts
    // follow it through veskOsmSearchState and fetch the hits with veskOsmSearchResult.
    implementGlobal(vm, u"veskOsmSearch", [](VM& vm, Object*, int argc, const Value* argv) {
        const std::string language = argc > 1 ? utf16ToUtf8(vm.toStr(vm.resolve(argv[1]))) : std::string("en");
        osmStartSearch(utf16ToUtf8(vm.toStr(vm.resolve(argv[0]))), language);
        return Value();
    }, 1, 2);

    implementGlobal(vm, u"veskOsmSearchState", [](VM&, Object*, int, const Value*) {
        OsmState& s = osmState();
        // The search state and results are shared under searchMutex, so both readers take it even
        // for a single field.
        std::lock_guard<std::mutex> hold(s.searchMutex);
        return Value::integer(static_cast<std::int32_t>(s.searchState));
    }, 0, 0);

    implementGlobal(vm, u"veskOsmSearchResult", [](VM&, Object*, int, const Value*) {
        OsmState& s = osmState();
        std::lock_guard<std::mutex> hold(s.searchMutex);
        // Null stands for a search still running, while an empty array means that it is over, or
        // was never started, and there are no hits.
        if (s.searchState == OsmSearchState::Searching) return Value::null();
        Value out = Value::newArray();
        for (const OsmSearchResult& hit : s.searchResults) {
            // Each hit is an array of name, latitude, longitude and zoom. Scripts read these by
            // position, so the order must stay.
            Value entry = Value::newArray();
            auto& e = entry.arrayObj()->elements;
            e.push_back(Value::string(utf8ToUtf16(hit.name)));
            e.push_back(Value::number(static_cast<float>(hit.lat)));
            e.push_back(Value::number(static_cast<float>(hit.lon)));
            e.push_back(Value::integer(hit.zoom));
            out.arrayObj()->elements.push_back(entry);
        }
        return out;
    }, 0, 0);

    implementGlobal(vm, u"veskOsmImportStart", [](VM& vm, Object*, int, const Value* argv) {
        return Value::boolean(osmStartImport(intArg(vm, argv[0]), intArg(vm, argv[1]), intArg(vm, argv[2])));
    }, 3, 3);

    implementGlobal(vm, u"veskOsmImportCancel", [](VM& vm, Object*, int, const Value*) {
        OsmState& s = osmState();
        // The flag is raised before anything else, so that it is already set while the apply is
        // being ended and before the wait for importMutex.
        s.importCancel.store(true);
        // A running apply ends here too: the map keeps what it received so far.
        const bool abandoned = osmAbandonApply(vm);
        // Taken only after osmAbandonApply has returned, so that call runs without this thread
        // holding importMutex here.
        std::lock_guard<std::mutex> hold(s.importMutex);
        // An import in the applying state is set to idle only if its apply was really abandoned;
        // otherwise state and generation stay as they are. In any other state the cancel resets
        // them at once.
        if (abandoned || s.importState != OsmImportState::Applying) {
            s.importState = OsmImportState::Idle;
            ++s.importGeneration;
        }
        return Value();
    }, 0, 0);

    implementGlobal(vm, u"veskOsmImportStatus", [](VM&, Object*, int, const Value*) {
        OsmState& s = osmState();
        // All four values are copied under one lock, so the script never sees the step of one
        // moment with the message of another. Their order is state, step, progress, message.
        std::lock_guard<std::mutex> hold(s.importMutex);
        Value out = Value::newArray();
        auto& e = out.arrayObj()->elements;
        e.push_back(Value::integer(static_cast<std::int32_t>(s.importState)));
        e.push_back(Value::integer(s.importStep));
        e.push_back(Value::number(s.importProgress));
        e.push_back(Value::string(utf8ToUtf16(s.importMessage)));
        return out;
    }, 0, 0);

    // This one is a method of the grid class, not a global, and is bound only when the VM has that
    // class.
    if (vm.findClass("gsGrid"))
        implement(vm, "gsGrid", u"veskOsmApply", [](VM& vm, Object* self, int argc, const Value* argv) {
            const Value none;
            // No argument counts are given for this method, so each argument is tested against
            // argc. Only the control and the budget are resolved here; the second and third
            // arguments are passed on as received.
            const Value control = argc >= 1 ? vm.resolve(argv[0]) : none;
            // The budget is the fourth argument, so a script that sets it must also pass the three
            // before it; with fewer it is 0.03.
            const double budget = argc >= 4 ? static_cast<double>(vm.toFloat(vm.resolve(argv[3]))) : 0.03;
            return Value::boolean(osmApplyCall(vm, asGrid(self), control, argc >= 2 ? argv[1] : none,
                                               argc >= 3 ? argv[2] : none, budget));
        });

    implementGlobal(vm, u"veskOsmOverlay", [](VM& vm, Object*, int, const Value*) {
        return Value::integer(overlayState(vm));
    }, 0, 0);

    implementGlobal(vm, u"veskOsmShowOverlay", [](VM& vm, Object*, int, const Value* argv) {
        GroundOverlay& overlay = groundOverlay();
        const bool show = vm.truthy(vm.resolve(argv[0]));
        // The revision goes up only when the visibility really changes, so showing an overlay that
        // is already shown leaves it as it was.
        if (show != overlay.shown) {
            overlay.shown = show;
            ++overlay.revision;
        }
        return Value();
    }, 1, 1);
}

} // namespace vesk::engine
