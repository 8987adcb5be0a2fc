// The entry of the derived track templates, the half track and the tram crossing.
#include "engine/curves/crossing_templates.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace vesk::engine {

namespace {

bool hasModel(const ObjectObj* t) { return t && t->model; }
// Tests the per-vertex bone indices of the mesh and not only the model, so a rigid model fails
// here. Null passes through hasModel as false.
bool hasBoneNumbers(const ObjectObj* t) { return hasModel(t) && !t->model->mesh.boneIndices.empty(); }

// Sets bit 0x1000 in the template's "flags".
void markFlags(script::VM& vm, ObjectObj* t) {
    const std::optional<script::Value> flags = templateMember(vm, t, u"flags");
    // ORs into the current value so that bits set by the companion script survive.
    setTemplateInt(vm, t, u"flags", vm.toInt(flags ? *flags : script::Value()) | 0x1000);
}

} // namespace

void portCrossingTemplates(script::VM& vm, GridObj* grid, const std::string& templateId) {
    if (!grid) return;
    // The makers run companion scripts, so the grid is held for the whole call.
    const script::Ref<GridObj> holdGrid(grid);
    // "tram_small_basic" is on this list and on the next one, so it goes through both steps. The
    // switches have their own try, which lets the crossings go on after a switch error.
    const bool tramPiece = templateId == "tram_small_diag" || templateId == "tram_small_turn45l" ||
                           templateId == "tram_small_turn45r" || templateId == "tram_small_basic";
    if (tramPiece) {
        try {
            portSwitchTemplates(vm, grid);
        } catch (const std::exception& e) {
            logWrite(LogLevel::Error, formatString("port switches: %s", e.what()));
        }
    }
    if (templateId != "tram_small_basic" && templateId != "road_large_basic" && templateId != "track_double_basic" &&
        templateId != "track_double_cross_small" && templateId != "alley_footpath_basic")
        return;
    try {
        const script::Ref<ObjectObj> crossing(findTemplate(grid, "track_double_cross_small"));
        const script::Ref<ObjectObj> track(findTemplate(grid, "track_double_basic"));
        // The half track needs nothing but the double track, so it is made before the return for a
        // missing crossing. A source that is still missing leaves the name unsettled, and the call
        // for a later piece tries again.
        if (track && !derivedTemplateSettled(grid, "track_double_half") && hasModel(track.get()))
            makeHalfTrack(vm, grid, track.get());
        if (!crossing) return;
        if (!derivedTemplateSettled(grid, "tram_small_cross"))
            if (const script::Ref<ObjectObj> tram(findTemplate(grid, "tram_small_basic")); tram)
                makeTramCross(vm, grid, crossing.get(), tram.get());
        if (!derivedTemplateSettled(grid, "track_double_cross_large")) {
            const script::Ref<ObjectObj> road(findTemplate(grid, "road_large_basic"));
            if (road && hasModel(road.get()) && hasBoneNumbers(crossing.get()))
                makeLargeCross(vm, grid, crossing.get(), road.get());
        }
        if (derivedTemplateSettled(grid, "track_double_cross_alley0")) return;
        const script::Ref<ObjectObj> footpath(findTemplate(grid, "alley_footpath_basic"));
        if (!footpath || !track) return;
        for (int i = 0; i < 4; ++i) {
            if (derivedTemplateSettled(grid, "track_double_cross_alley" + std::to_string(i))) continue;
            if (hasBoneNumbers(crossing.get()) && hasModel(track.get()) && hasModel(footpath.get()))
                makeAlleyCross(vm, grid, crossing.get(), track.get(), footpath.get(), i);
        }
    } catch (const std::exception& e) {
        // An exception skips the makers that follow in this call. A template pending at that
        // moment has already been entered as failed by its destructor.
        logWrite(LogLevel::Error, formatString("port crossings: %s", e.what()));
    }
}

void makeHalfTrack(script::VM& vm, GridObj* grid, ObjectObj* track) {
    if (!hasModel(track)) return;
    const script::Ref<ObjectObj> hold(track);
    PendingTemplate made = addDerivedTemplate(vm, grid, "track_double_half", track);
    if (!made) return;
    const std::shared_ptr<render::ObjectData> source = track->model;
    std::shared_ptr<render::ObjectData> model = newDerivedModel("track_double_half", *source);
    // The planes apply after the shift: the kept range -3..3 is -6..0 in the source. A vertex at x
    // = -1.5 lands on 1.5 and stays, one at x = 2 lands on 5 and is cut off.
    appendClippedMesh(*model, *source, [](V& v) { v.position.x += 3; }, {{0, -3, true}, {0, 3, false}}, false, 0);
    setDerivedModel(made.get(), model);

    std::vector<TemplatePathDef> paths;
    for (TemplatePathDef p : templatePathDefs(vm, track)) {
        // A path stays when both ends lie at x <= 0.01, so one running from -3 to 3 is dropped
        // whole. The shift has to equal that of the mesh.
        if (std::max(p.p0.x, p.p1.x) > 0.01f) continue;
        p.p0.x += 3;
        p.p1.x += 3;
        paths.push_back(std::move(p));
    }
    setTemplatePaths(vm, made.get(), paths);
    // Written after addDerivedTemplate has run the companion script, so this value replaces what
    // the script set.
    setTemplateInt(vm, made.get(), u"width", 2);
    markFlags(vm, made.get());
    made.commit();
    logWrite(LogLevel::Info, formatString("port crossings: track_double_half (%zu tris, %zu paths)",
                                          derivedTriangles(*model), paths.size()));
}

void makeTramCross(script::VM& vm, GridObj* grid, ObjectObj* crossing, ObjectObj* tram) {
    if (!crossing || !tram) return;
    const script::Ref<ObjectObj> holdCrossing(crossing), holdTram(tram);
    const CrossingProfile profile = crossingProfile(templatePathDefs(vm, crossing));
    // Fewer than two points would make profileHeight flat. Returning before addDerivedTemplate
    // leaves the name out of the failed list, so a later call can try again.
    if (profile.points.size() < 2 || !hasModel(tram)) return;
    PendingTemplate made = addDerivedTemplate(vm, grid, "tram_small_cross", tram);
    if (!made) return;
    const std::shared_ptr<render::ObjectData> source = tram->model;
    std::shared_ptr<render::ObjectData> model = newDerivedModel("tram_small_cross", *source);
    appendClippedMesh(*model, *source, [&profile](V& v) {
        const float h = profileHeight(profile, v.position.x), s = profileSlope(profile, v.position.x);
        v.position.y += h - profile.baseHeight;
        // Tilts the normal with the slope s along x: for s = 0.5, (0, 1, 0) becomes (-0.5, 1, 0)
        // and, at unit length, about (-0.447, 0.894, 0).
        render::Vec3 n{v.normal.x - s * v.normal.y, v.normal.y + s * v.normal.x, v.normal.z};
        const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (length > 0) n = {n.x / length, n.y / length, n.z / length};
        v.normal = n;
    }, {}, false, 0);
    setDerivedModel(made.get(), model);

    std::vector<TemplatePathDef> paths = templatePathDefs(vm, tram);
    for (TemplatePathDef& p : paths) {
        liftPathPoint(profile, p.p0, p.f0);
        liftPathPoint(profile, p.p1, p.f1);
        // Clears 0x40 and leaves 0x10 set whatever it was before: 0x41 becomes 0x11.
        p.flags = (p.flags & ~0x50) | 0x10;
    }
    setTemplatePaths(vm, made.get(), paths);
    markFlags(vm, made.get());
    // Until this line the template cannot be found in the grid; leaving earlier records it as
    // failed.
    made.commit();
    const float hump = profileHeight(profile, 0) - profile.baseHeight;
    logWrite(LogLevel::Info, formatString("port crossings: tram_small_cross (%zu tris, %zu paths, hump %.2f)",
                                          derivedTriangles(*model), paths.size(), static_cast<double>(hump)));
}

} // namespace vesk::engine
