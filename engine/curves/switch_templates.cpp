// The tram switches: two plain tram pieces laid over each other.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/crossing_templates.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"
#include "render/model_files.h"

#include <cstdlib>

namespace vesk::engine {

namespace {

// main supplies the base template and the unmoved mesh, branch is shifted onto it, turned rotates
// main alone, and number is stored as the template's "connections".
struct SwitchRow {
    const char* name;
    const char* main;
    const char* branch;
    bool turned;
    std::uint32_t number;
};

constexpr SwitchRow kSwitches[] = {
    {"tram_small_switch45l", "tram_small_turn45l", "tram_small_basic", false, 70},
    {"tram_small_switch45r", "tram_small_turn45r", "tram_small_basic", false, 76},
    {"tram_small_dswitchl", "tram_small_diag", "tram_small_turn45l", false, 98},
    {"tram_small_dswitchr", "tram_small_diag", "tram_small_turn45r", true, 200},
};

// The factor on the branch offset: VESK_SWITCH_SHIFT as a decimal number, read once per process.
float switchShift() {
    // Unset means 1, the full offset. Text that does not start with a number parses as 0, which
    // leaves the branch unmoved.
    static const float shift = [] {
        const char* text = envVar("VESK_SWITCH_SHIFT");
        return text ? static_cast<float>(std::strtod(text, nullptr)) : 1.0f;
    }();
    return shift;
}

// Rotates about the y axis: (1, 0, 0) becomes (0, 0, 1), and (0, 0, 1) becomes (-1, 0, 0).
render::Vec3 quarterTurn(const render::Vec3& v) { return {-v.z, v.y, v.x}; }

} // namespace

void portSwitchTemplates(script::VM& vm, GridObj* grid) {
    // All four pieces must be present before the first switch is made, so a missing one means that
    // no row is built.
    for (const char* piece : {"tram_small_basic", "tram_small_diag", "tram_small_turn45l", "tram_small_turn45r"})
        if (!findTemplate(grid, piece)) return;
    for (const SwitchRow& row : kSwitches) {
        if (derivedTemplateSettled(grid, row.name)) continue;
        makeTramSwitch(vm, grid, row.name, findTemplate(grid, row.main), findTemplate(grid, row.branch), row.turned,
                       row.number);
    }
}

// Derives a template from main, gives it the merged mesh and paths, and commits it only once its
// properties are set.
void makeTramSwitch(script::VM& vm, GridObj* grid, const std::string& name, ObjectObj* main, ObjectObj* branch,
                    bool turned, std::uint32_t number) {
    if (!main || !branch || !main->model || !branch->model) return;
    const script::Ref<ObjectObj> holdMain(main), holdBranch(branch);
    const float mainX = templateInt(vm, main, u"offsetx"), mainW = templateInt(vm, main, u"width");
    const float mainZ = templateInt(vm, main, u"offsetz"), mainL = templateInt(vm, main, u"length");
    const float branchX = templateInt(vm, branch, u"offsetx"), branchW = templateInt(vm, branch, u"width");
    const float branchZ = templateInt(vm, branch, u"offsetz"), branchL = templateInt(vm, branch, u"length");
    const float shift = switchShift();
    // The distance between the two footprint centres, scaled by 3 and the shift factor. With main
    // width 6 at offset 0 and branch width 2 at offset 1, dx is (3 - 2) * 3 = 3.
    const float dx = ((mainW * 0.5f + mainX) - (branchW * 0.5f + branchX)) * 3 * shift;
    const float dz = ((mainL * 0.5f + mainZ) - (branchL * 0.5f + branchZ)) * 3 * shift;

    PendingTemplate made = addDerivedTemplate(vm, grid, name, main);
    if (!made) return;
    // The source models stay alive even if a companion script reloads its pieces.
    const std::shared_ptr<render::ObjectData> mainModel = main->model, branchModel = branch->model;
    std::shared_ptr<render::ObjectData> model = newDerivedModel(name, *mainModel);
    // Normals and tangents turn with the positions, otherwise the shading would not match the
    // rotated surface.
    appendClippedMesh(*model, *mainModel, [turned](V& v) {
        if (!turned) return;
        v.position = quarterTurn(v.position);
        v.normal = quarterTurn(v.normal);
        // Saved first because the next line overwrites it.
        const float x = v.tangent[0];
        v.tangent[0] = -v.tangent[2];
        v.tangent[2] = x;
    }, {}, false, 0);
    // A pure shift, so normals and tangents stay as they are.
    appendClippedMesh(*model, *branchModel, [dx, dz](V& v) {
        v.position.x += dx;
        v.position.z += dz;
    }, {}, false, 0);
    setDerivedModel(made.get(), model);

    std::vector<TemplatePathDef> paths = templatePathDefs(vm, main);
    // The paths need the same turn as main's mesh, or they would no longer lie on its rails.
    if (turned) {
        for (TemplatePathDef& p : paths) {
            p.p0 = quarterTurn(p.p0);
            p.p1 = quarterTurn(p.p1);
            p.f0 = quarterTurn(p.f0);
            p.f1 = quarterTurn(p.f1);
        }
    }
    // Branch paths get the offset of the branch mesh, in p0 and p1 only; f0 and f1 are left
    // unshifted. The prefix keeps a name used by both pieces distinct in the merged list.
    for (TemplatePathDef p : templatePathDefs(vm, branch)) {
        p.name = "branch-" + p.name;
        p.p0 = {p.p0.x + dx, p.p0.y, p.p0.z + dz};
        p.p1 = {p.p1.x + dx, p.p1.y, p.p1.z + dz};
        paths.push_back(std::move(p));
    }
    // Clears 0x40 and sets 0x10 on main and branch paths alike, keeping the other bits: 0x43
    // becomes 0x13.
    for (TemplatePathDef& p : paths) p.flags = (p.flags & ~0x50) | 0x10;
    setTemplatePaths(vm, made.get(), paths);

    setTemplateInt(vm, made.get(), u"connections", static_cast<std::int32_t>(number));
    setTemplateInt(vm, made.get(), u"veskSwitch", 1);
    made.commit();
    logWrite(LogLevel::Info, formatString("port switches: %s (%zu tris, %zu paths, branch moved %.1f,%.1f)", name.c_str(),
                                          derivedTriangles(*model), paths.size(), static_cast<double>(dx),
                                          static_cast<double>(dz)));
}

} // namespace vesk::engine
