// Which treatment a texture gets from the upscaler: the material roles of the game's models and
// the path rules.
#include "engine/night/texture_upscale.h"

#include "core/vfs.h"
#include "render/records.h"

#include <algorithm>
#include <initializer_list>

namespace vesk::engine::texup {

namespace {

// Changes ASCII letters and leaves other bytes alone, so the copy has the same length and the same
// slash positions as the input.
std::string lowerPathBytes(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool pathHasAny(std::string_view s, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return s.find(p) != s.npos; });
}
bool pathStartsAny(std::string_view s, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return s.starts_with(p); });
}
bool nameEndsAny(std::string_view s, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return s.ends_with(p); });
}

// Two materials disagreeing on a texture: colour and alpha-tested make alpha-tested (the bleed
// is harmless for plain colour); anything else is only interpolated.
Kind mergedRole(Kind a, Kind b) {
    // The result does not depend on the order materials are read in: Colour with AlphaTested gives
    // AlphaTested, and once two roles have merged to Mask, any further role leaves it at Mask.
    // Colour then Normal gives Mask, and so does Normal then Colour.
    if (a == b) return a;
    const bool colourPair = (a == Kind::Colour || a == Kind::AlphaTested) && (b == Kind::Colour || b == Kind::AlphaTested);
    return colourPair ? Kind::AlphaTested : Kind::Mask;
}

// The first mention of a name stores its role; each later mention merges into the stored one. An
// empty slot name is dropped, so it cannot become a key shared by unrelated materials.
void putRole(RoleTable& table, const std::string& name, Kind kind) {
    if (name.empty()) return;
    auto [it, inserted] = table.emplace(name, kind);
    if (!inserted) it->second = mergedRole(it->second, kind);
}

} // namespace

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Colour: return "colour";
    case Kind::AlphaTested: return "alpha-tested";
    case Kind::Normal: return "normal";
    case Kind::Mask: return "mask";
    case Kind::Ui: return "ui";
    default: return "skip";
    }
}

void recordMaterialRoles(const render::MaterialDef& material, RoleTable& table) {
    // The texture list holds one slot per present map in this order, so a running index pairs
    // each role with its own name.
    struct Role {
        std::uint32_t flag;
        Kind kind;
    };
    // The alpha-test flag changes the role of the diffuse map alone; the other maps keep their
    // fixed roles.
    const Kind base = (material.flags & render::kMatAlphaTest) ? Kind::AlphaTested : Kind::Colour;
    const Role roles[] = {{render::kMatDiffuseMap, base},
                          {render::kMatSpecularMap, Kind::Mask},
                          {render::kMatNormalMap, Kind::Normal},
                          {render::kMatIlluminationMap, Kind::Mask},
                          {render::kMatAoMap, Kind::Mask}};
    std::size_t next = 0;
    for (const Role& role : roles) {
        // An absent map must not advance `next`. With the diffuse and normal flags set and
        // textures {a, b}, specular is passed over and b is recorded as Normal.
        if (!(material.flags & role.flag)) continue;
        // A list shorter than the flags promise leaves the remaining roles unrecorded instead of
        // reading past its end.
        if (next >= material.textures.size()) continue;
        putRole(table, material.textures[next++], role.kind);
    }
}

RoleTable scanRoles(const Vfs& vfs, const render::ModelFileReader& read, const std::atomic<bool>* cancel) {
    RoleTable table;
    for (const auto& [path, record] : vfs.index) {
        // A cancelled scan returns the roles gathered so far, so the caller has to check its own
        // flag before relying on the table.
        if (cancel && cancel->load()) break;
        const std::string lower = lowerPathBytes(path);
        if (lower.ends_with(".material")) {
            render::MaterialDef material;
            if (render::loadMaterialFile(path, read, material)) recordMaterialRoles(material, table);
        } else if (lower.ends_with(".object")) {
            render::ObjectData object;
            // An object that fails to load adds nothing, and the scan goes on with the next path.
            if (!render::loadObject(path, read, object)) continue;
            for (const render::MaterialDef& material : object.materials) recordMaterialRoles(material, table);
        }
    }
    return table;
}

// The tests run from strongest to weakest: shape and size, excluded folders, the material's role,
// then guesses from the name. The first match decides, so moving a block changes results.
Kind classify(const std::string& path, const RoleTable& roles, const render::Image& image, bool includeUi) {
    if (image.cube || image.mipCount < 1 || image.levels.empty()) return Kind::Skip;
    const std::string lower = lowerPathBytes(path);
    const int smaller = std::min(image.width, image.height);
    const int larger = std::max(image.width, image.height);
    const int limit =
        pathHasAny(lower, {"location-data/illustrations/", "/ui/loading/", "/ui/menus/animation/"}) ? 2048 : 1024;
    // The short side needs 16 texels and the long side must be within the limit: 1024x512 passes
    // everywhere, 2048x1024 in the three folders above, and 256x8 nowhere.
    if (smaller < 16 || larger > limit) return Kind::Skip;
    if (pathStartsAny(lower, {"effects/", "textures/", "fonts/", "metro/fonts/", "metro/maps/", "userdata/", "vesk/",
                              "memory/", "vesk-tmr/"}))
        return Kind::Skip;
    if (pathHasAny(lower, {"/fonts/", "/sky/", "/particles/"}) || lower.ends_with("/selection.dds")) return Kind::Skip;

    // The material roles are looked up with the path as given: the case of the material's own
    // spelling decides.
    if (auto it = roles.find(path); it != roles.end()) return it->second;

    const std::size_t slash = lower.rfind('/');
    const std::string_view base = slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
    // Cuts the four characters of the extension when something remains before it: "wall_n.dds"
    // gives "wall_n", which the suffix tests below need.
    const std::string_view stem = base.size() >= 5 ? base.substr(0, base.size() - 4) : base;
    // Tested before the suffix rules, so "/ui/frame_n.dds" is interface art and not a normal map.
    if (pathHasAny(lower, {"/ui/", "portraits", "company-logos", "location-data/"}) || base == "icon.dds" ||
        base == "render.dds" || nameEndsAny(stem, {"-render", "_render", "-icon", "_icon"}))
        return includeUi ? Kind::Ui : Kind::Skip;
    if (nameEndsAny(stem, {"_n", "-n", "_n1", "_na", "_normal", "-normal", "_nrm"})) return Kind::Normal;
    if (stem.starts_with("water-n")) return Kind::Normal;
    if (nameEndsAny(stem, {"_s", "-s", "_spec", "-specular", "_specular", "_ao", "-ao", "_i", "_illum", "_illumination",
                           "_mask"}))
        return Kind::Mask;
    if (lower.find("/illumination/") != std::string::npos) return Kind::Mask;
    // Reached when no suffix matched, so a plain name in these folders counts as colour. Paths
    // that match nothing here or in the addon rule are skipped.
    if (pathHasAny(lower, {"/graphics/", "/objects/"})) return Kind::Colour;
    if (lower.starts_with("addons/")) return Kind::Colour;
    return Kind::Skip;
}

} // namespace vesk::engine::texup
