// The ambient loops of map items whose template carries an "engineSound", following the map's
// edits item by item, and the bells of door items while they close the road.
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_stamps.h"
#include "engine/maprender/render_cache.h"
#include "engine/particles/sim_particles.h"
#include "engine/sound/sim_sounds.h"
#include "engine/sound/debug.h"
#include "engine/sound/layer.h"
#include "engine/runtime/vec3_ops.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

using render::Vec3;
using script::Object;

namespace {

constexpr std::uint32_t kViewEverything = 254;

// The "engineSound" (loops) or "moveSound" (door bells) of a template object.
bool templateSound(Object* templateObject, std::u16string_view member, SoundTemplate& out) {
    if (!templateObject) return false;
    const script::Value v = soundMember(templateObject, member);
    return v.is(script::Tag::Object) && soundTemplate(v.objectPtr(), out);
}

// The sound of a map item's template; false for an index out of range, a removed item or a
// template without an object or a usable "engineSound".
bool itemLoopSound(const GridObj* grid, std::uint32_t item, SoundTemplate& out) {
    const GridData& map = *grid->data;
    if (item >= map.items.size()) return false;
    const GridData::Item& it = map.items[item];
    if (it.removed || it.templateIndex >= map.templateNames.size()) return false;
    return templateSound(itemTemplateObject(grid, it.templateIndex), u"engineSound", out);
}

ItemLoop newItemLoop(script::VM& vm, GridObj* grid, std::uint32_t item, SoundTemplate&& sound) {
    ItemLoop loop;
    loop.item = item;
    loop.centre = sim::itemCentre(vm, grid, static_cast<int>(item), nullptr, nullptr);
    loop.sound = std::move(sound);
    return loop;
}

// Every item with a loop, in item order; the template's answer is looked up once per name.
std::vector<ItemLoop> allItemLoops(script::VM& vm, GridObj* grid) {
    const GridData& map = *grid->data;
    std::vector<std::uint8_t> known(map.templateNames.size(), 0);  // 0 unknown, 1 silent, 2 sounds
    std::vector<SoundTemplate> sounds(map.templateNames.size());
    std::vector<ItemLoop> out;
    for (std::uint32_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& it = map.items[i];
        if (it.removed || it.templateIndex >= map.templateNames.size()) continue;
        std::uint8_t& k = known[it.templateIndex];
        if (k == 0)
            k = templateSound(itemTemplateObject(grid, it.templateIndex), u"engineSound", sounds[it.templateIndex]) ? 2 : 1;
        if (k == 2) out.push_back(newItemLoop(vm, grid, i, SoundTemplate(sounds[it.templateIndex])));
    }
    return out;
}

bool sameLoopItems(const std::vector<ItemLoop>& a, const std::vector<ItemLoop>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ItemLoop& x, const ItemLoop& y) { return x.item == y.item; });
}

void updateItemLoops(script::VM& vm, GridObj* grid, SimSounds& sounds) {
    const auto follow = [&](const std::vector<std::uint32_t>& touched) {
        std::vector<ItemLoop> fresh;
        for (const std::uint32_t item : touched) {
            SoundTemplate sound;
            if (itemLoopSound(grid, item, sound)) fresh.push_back(newItemLoop(vm, grid, item, std::move(sound)));
        }
        const auto byItem = [](const ItemLoop& a, const ItemLoop& b) { return a.item < b.item; };
        for (const ItemLoop& old : sounds.itemLoops)
            if (std::binary_search(touched.begin(), touched.end(), old.item) &&
                !std::binary_search(fresh.begin(), fresh.end(), old, byItem))
                worldSoundStop(old.voice, "item removed");
        sounds.itemLoops = mergeTouchedEntries(std::move(sounds.itemLoops), touched, std::move(fresh),
                                               [](ItemLoop& gone, ItemLoop& replacement) {
                                                   replacement.voice = gone.voice;
                                                   replacement.outOfRangeTime = gone.outOfRangeTime;
                                                   // A loop whose clip or place changed starts again there.
                                                   if (gone.sound.clip != replacement.sound.clip ||
                                                       distSq(gone.centre, replacement.centre) != 0) {
                                                       worldSoundStop(replacement.voice, "item changed");
                                                       replacement.voice = 0;
                                                   }
                                               });
        if (gridDebugItemCaches()) gridItemCacheChecked("item sounds", sameLoopItems(sounds.itemLoops, allItemLoops(vm, grid)));
    };
    if (followItemEdits(grid, sounds.mapStamp, sounds.itemStamp, follow)) return;
    for (const ItemLoop& loop : sounds.itemLoops) worldSoundStop(loop.voice, "map changed");
    sounds.mapStamp = grid->mapGeneration;
    sounds.itemStamp = grid->itemStamp;
    sounds.itemLoops = allItemLoops(vm, grid);
    if (soundDebug())
        logWrite(LogLevel::Info, formatString("audio: %zu items with an ambient loop", sounds.itemLoops.size()));
}

// An item loop or a door bell may start here: in range and, when the view mode hides things and
// the map renderer knows the templates, shown in the current view mode.
bool mayStartAt(const GridObj* grid, std::uint32_t item, float dist, float maxDistance) {
    if (!(dist < maxDistance)) return false;
    if (grid->viewMode == kViewEverything || !grid->renderCache || grid->renderCache->templateSlots.empty()) return true;
    return gridItemVisible(*grid->data, *grid->renderCache, item, grid->viewMode);
}

// One looped voice of an item at `centre`: while it plays it stops after 0.5 s beyond the sound's
// reach (at once beyond reach + 100 when `farCut`); while silent it starts where the item may sound.
void keepOrStartLoop(GridObj* grid, std::uint32_t item, const Vec3& centre, const SoundTemplate& sound,
                     const Vec3& listener, float dt, bool farCut, const char* label, int& voice, float& outOfRangeTime) {
    const float dist = len(sub(centre, listener));
    const float max = sound.maxDistance;
    if (voice != 0 && !worldSoundAlive(voice)) voice = 0;
    if (voice != 0) {
        if (dist <= max) {
            outOfRangeTime = 0;
        } else if ((outOfRangeTime += dt) >= 0.5f || (farCut && dist > max + 100)) {
            worldSoundStop(voice, "out of range");
            voice = 0;
        }
        return;
    }
    if (!mayStartAt(grid, item, dist, max)) return;
    voice = worldSoundPlay(grid, sound, centre, {}, false, true, 1.0f, 1.0f, label);
    outOfRangeTime = 0;
}

void runItemLoops(GridObj* grid, SimSounds& sounds, const Vec3& listener, float dt) {
    for (ItemLoop& loop : sounds.itemLoops)
        keepOrStartLoop(grid, loop.item, loop.centre, loop.sound, listener, dt, true, "item loop", loop.voice,
                        loop.outOfRangeTime);
}

void runDoorBells(GridObj* grid, const SimState& state, SimSounds& sounds, const Vec3& listener, float dt) {
    if (state.doors.size() < sounds.doorSounds.size()) {
        for (auto it = sounds.doorSounds.begin(); it != sounds.doorSounds.end();) {
            const bool present = std::any_of(state.doors.begin(), state.doors.end(), [&](const sim::DoorState& d) {
                return static_cast<int>(d.item) == it->first;
            });
            if (present) {
                ++it;
                continue;
            }
            worldSoundStop(it->second.voice, "door item gone");
            it = sounds.doorSounds.erase(it);
        }
    }
    const GridData& map = *grid->data;
    for (const sim::DoorState& door : state.doors) {
        DoorSound& bell = sounds.doorSounds[static_cast<int>(door.item)];
        if (!bell.resolved) {
            bell.resolved = true;
            if (door.item < map.items.size() && map.items[door.item].templateIndex < map.templateNames.size())
                bell.hasSound = templateSound(itemTemplateObject(grid, map.items[door.item].templateIndex), u"moveSound", bell.sound);
        }
        if (!bell.hasSound) continue;
        if (!(door.closed && door.active)) {
            if (bell.voice != 0) worldSoundStop(bell.voice, door.active ? "door closes" : "bucket inactive");
            bell.voice = 0;
            continue;
        }
        keepOrStartLoop(grid, door.item, door.centre, bell.sound, listener, dt, false, "door bell", bell.voice,
                        bell.outOfRangeTime);
    }
}

} // namespace

void runItemSounds(script::VM& vm, GridObj* grid, SimState& state, SimSounds& sounds, const Vec3& listener, float dt) {
    updateItemLoops(vm, grid, sounds);
    runItemLoops(grid, sounds, listener, dt);
    runDoorBells(grid, state, sounds, listener, dt);
}

} // namespace vesk::engine
