// The generated script API tables: totals, class order, event numbering, globals and exact entries.
#include "script/api_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vesk::script {
namespace {

// Turns each char into one char16_t without decoding, so the result is right for ASCII names only.
std::u16string widen(std::string_view s) { return {s.begin(), s.end()}; }

// Compares names exactly, case included, and gives nullptr for an unknown class. Callers that go
// on to read the result put an ASSERT_NE before it wherever the name might be absent from the
// table.
const ApiClassDecl* findClass(std::string_view name) {
    for (const ApiClassDecl& c : apiClasses())
        if (name == c.name) return &c;
    return nullptr;
}

// Searches just the list it is given: with a class's own span it does not find inherited members.
// The result points into the table behind the span, so it stays valid after the span itself is
// gone.
template <class Decl>
const Decl* findIn(std::span<const Decl> list, std::string_view name) {
    for (const Decl& d : list)
        if (name == d.name) return &d;
    return nullptr;
}

// The class and its ancestors, nearest first.
std::vector<const ApiClassDecl*> chain(const ApiClassDecl& c) {
    // The class itself is the first entry, so callers that want ancestors alone erase the front.
    // The walk ends at the class whose parent is the empty string, and it relies on every other
    // parent name being in the table.
    std::vector<const ApiClassDecl*> out{&c};
    while (*out.back()->parent) out.push_back(findClass(out.back()->parent));
    return out;
}

TEST(ApiTables, TotalsOfTheDeclaration) {
    // These totals are written out by hand on purpose of the check: a declaration added or dropped
    // anywhere changes one of them, and the number here has to follow.
    EXPECT_EQ(apiClasses().size(), 123u);
    EXPECT_EQ(apiFields().size(), 457u);
    EXPECT_EQ(apiMethods().size(), 330u);
    EXPECT_EQ(apiEvents().size(), 111u);
    EXPECT_EQ(apiFunctions().size(), 86u);
    EXPECT_EQ(apiConstructors().size(), 45u);
    EXPECT_EQ(apiConstants().size(), 334u);
    // Functions, constructors and constants share one global sequence, so its length is their sum,
    // 465.
    EXPECT_EQ(apiGlobals().size(), 86u + 45u + 334u);

    // The per-class spans tile the flat member lists in class order.
    size_t f = 0, m = 0, e = 0;
    for (const ApiClassDecl& c : apiClasses()) {
        // Compares addresses, not contents: each span has to start exactly where the spans of the
        // classes before it ended. A class without members leaves the running offset alone, so the
        // next class starts at the same place.
        EXPECT_EQ(c.fields.data(), apiFields().data() + f) << c.name;
        EXPECT_EQ(c.methods.data(), apiMethods().data() + m) << c.name;
        EXPECT_EQ(c.events.data(), apiEvents().data() + e) << c.name;
        f += c.fields.size();
        m += c.methods.size();
        e += c.events.size();
    }
    // The loop proves there are no gaps or overlaps between classes; these sums prove that no
    // entry is left over behind the last class.
    EXPECT_EQ(f, apiFields().size());
    EXPECT_EQ(m, apiMethods().size());
    EXPECT_EQ(e, apiEvents().size());
}

TEST(ApiTables, EveryParentIsDeclaredBeforeItsChild) {
    std::set<std::string> declared;
    for (const ApiClassDecl& c : apiClasses()) {
        // An empty set means this is the first class, the one place where an empty parent name is
        // accepted.
        if (declared.empty()) {
            EXPECT_STREQ(c.name, "gsObjectVariant");
            EXPECT_STREQ(c.parent, "");
        } else {
            // The set holds only the classes already passed, so a parent that exists but comes
            // later in the table fails here too.
            EXPECT_TRUE(declared.count(c.parent)) << c.name << " before its parent '" << c.parent << "'";
        }
        EXPECT_TRUE(declared.insert(c.name).second) << c.name << " declared twice";
    }
    EXPECT_STREQ(apiClasses().back().name, "gsWindow_OGL");
    // Near-alphabetical order with missing ancestors pulled in front of their first descendant.
    const char* head[] = {"gsObjectVariant", "gsScript", "gsModule", "gs3DElement", "gs3DCamera",
                          "gsAchievements", "gsLocatorElement", "gsObject", "gsAreaDefinition",
                          "gsPostEffect_OGL", "gsBloomEffect_OGL"};
    for (size_t i = 0; i < std::size(head); ++i) EXPECT_STREQ(apiClasses()[i].name, head[i]);
}

// Root onDestroy is 0; a class's new events take the numbers after the largest one in its ancestor
// chain (as a set: the declaration order may differ); a redeclared event keeps number and flag.
TEST(ApiTables, EventNumbersFollowTheChainRule) {
    for (const ApiClassDecl& c : apiClasses()) {
        SCOPED_TRACE(c.name);
        auto ancestors = chain(c);
        // The class's own events must not count as inherited, or every one of them would be
        // compared with itself and none would be seen as new.
        ancestors.erase(ancestors.begin());
        // Starting at -1 lets the rule hold for the root as well: with no ancestors its first new
        // event has to be -1 + 1 + 0 = 0.
        int largest = -1;
        std::map<std::string, const ApiEventDecl*> inherited;
        for (const ApiClassDecl* a : ancestors) {
            for (const ApiEventDecl& ev : a->events) {
                // Taken over all ancestors and all their events, because the nearest ancestor may
                // have none of its own or may list its largest number anywhere.
                largest = std::max(largest, ev.number);
                // The chain runs from nearest to farthest and emplace leaves an existing key
                // alone, which is what keeps the nearest declaration.
                inherited.emplace(ev.name, &ev);  // nearest ancestor wins
            }
        }
        std::vector<int> fresh;
        for (const ApiEventDecl& ev : c.events) {
            auto it = inherited.find(ev.name);
            if (it == inherited.end()) {
                // Only names that no ancestor has take part in the numbering; a redeclared event
                // uses up no number.
                fresh.push_back(ev.number);
                continue;
            }
            EXPECT_EQ(ev.number, it->second->number) << ev.name;
            EXPECT_EQ(ev.conditional, it->second->conditional) << ev.name;
        }
        // Sorting removes the declaration order from the check. If the ancestors end at 5 and the
        // class lists 7 before 6, the sorted numbers 6 and 7 match 5 + 1 + 0 and 5 + 1 + 1, while
        // a gap or a repeated number still fails.
        std::sort(fresh.begin(), fresh.end());
        for (size_t i = 0; i < fresh.size(); ++i)
            EXPECT_EQ(fresh[i], largest + 1 + static_cast<int>(i)) << "new events must follow " << largest;
    }
    // The loop checks numbers only; this ties number 0 to the event by its name.
    const ApiEventDecl& root = apiClasses()[0].events[0];
    EXPECT_STREQ(root.name, "onDestroy");
    EXPECT_EQ(root.number, 0);
}

// Names a class declares again keep the codes its ancestors give them.
TEST(ApiTables, RedeclaredMembersKeepTheirAncestorsCodes) {
    // Counts matches per ancestor, so a name that two ancestors declare adds 2. The value matters
    // only as proof that the comparisons below ran at all.
    int redeclared = 0;
    for (const ApiClassDecl& c : apiClasses()) {
        auto ancestors = chain(c);
        ancestors.erase(ancestors.begin());
        for (const ApiClassDecl* a : ancestors) {
            for (const ApiFieldDecl& f : c.fields) {
                // Every ancestor is compared, not just the nearest, so one differing declaration
                // anywhere up the chain is reported with both class names.
                if (const ApiFieldDecl* g = findIn(a->fields, f.name)) {
                    ++redeclared;
                    EXPECT_EQ(f.type, g->type) << c.name << "." << f.name << " vs " << a->name;
                    EXPECT_EQ(f.readOnly, g->readOnly) << c.name << "." << f.name << " vs " << a->name;
                }
            }
            for (const ApiMethodDecl& m : c.methods) {
                // Both ends of the argument range must agree; a wider maximum in the descendant
                // counts as a difference.
                if (const ApiMethodDecl* g = findIn(a->methods, m.name)) {
                    ++redeclared;
                    EXPECT_EQ(m.minArgs, g->minArgs) << c.name << "." << m.name << " vs " << a->name;
                    EXPECT_EQ(m.maxArgs, g->maxArgs) << c.name << "." << m.name << " vs " << a->name;
                }
            }
        }
    }
    // Without a single redeclared member the loops above would pass without having compared
    // anything.
    EXPECT_GT(redeclared, 0);
    // Module classes that repeat gsModule's whole member list.
    const ApiClassDecl* module = findClass("gsModule");
    ASSERT_NE(module, nullptr);
    for (const char* name : {"gsGridCharacters", "gsPostEffect_OGL", "gsShaders_OGL", "gsVideo"}) {
        const ApiClassDecl* c = findClass(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_STREQ(c->parent, "gsModule");
        // The sizes are asserted, not just expected, because the loop below indexes the module's
        // events with this class's count.
        ASSERT_EQ(c->fields.size(), module->fields.size()) << name;
        ASSERT_EQ(c->methods.size(), module->methods.size()) << name;
        ASSERT_EQ(c->events.size(), module->events.size()) << name;
        // Events have to match by position here, name and number alike. For fields and methods
        // this part compares the counts, and the chain loop above compares the codes of those with
        // equal names.
        for (size_t i = 0; i < c->events.size(); ++i) {
            EXPECT_STREQ(c->events[i].name, module->events[i].name) << name;
            EXPECT_EQ(c->events[i].number, module->events[i].number) << name;
        }
    }
}

TEST(ApiTables, MembersAreWellFormed) {
    // Each name is stored twice, as char and as UTF-16 text, and the two must spell the same. The
    // length check is separate because two empty names would pass the comparison.
    auto check = [](const char* name, std::u16string_view name16, const std::string& where) {
        EXPECT_EQ(widen(name), std::u16string(name16)) << where;
        EXPECT_GT(std::strlen(name), 0u) << where;
    };
    for (const ApiClassDecl& c : apiClasses()) {
        for (const ApiFieldDecl& f : c.fields) {
            check(f.name, f.name16, std::string(c.name) + "." + f.name);
            // Type codes run from 2 to 9 inclusive, the same upper end at which the generator
            // stops: it refuses a field of type 10.
            EXPECT_TRUE(f.type >= 2 && f.type <= 9) << c.name << "." << f.name;
        }
        for (const ApiMethodDecl& m : c.methods) {
            check(m.name, m.name16, std::string(c.name) + "." + m.name);
            // Equal ends mean a fixed number of arguments, and kApiOpenArgs is the largest maximum
            // a method may carry.
            EXPECT_TRUE(0 <= m.minArgs && m.minArgs <= m.maxArgs && m.maxArgs <= kApiOpenArgs) << m.name;
        }
        for (const ApiEventDecl& e : c.events) check(e.name, e.name16, std::string(c.name) + "." + e.name);
        // Only one class calls its method declarations after its events.
        EXPECT_EQ(c.methodsAfterEvents, std::string_view(c.name) == "gsWindow_OGL") << c.name;
    }
    for (const ApiFunctionDecl& f : apiFunctions()) check(f.name, f.name16, f.name);
    for (const ApiCtorDecl& f : apiConstructors()) {
        check(f.name, f.name16, f.name);
        // A constructor refers to its class by name, so a renamed or dropped class shows up here.
        EXPECT_NE(findClass(f.className), nullptr) << f.name << " creates " << f.className;
        // Constructors take a fixed number of arguments, so one value serves as minimum and
        // maximum: 2 for new_window and 1 for the others.
        int want = std::string_view(f.name) == "new_window" ? 2 : 1;
        EXPECT_EQ(f.minArgs, want) << f.name;
        EXPECT_EQ(f.maxArgs, want) << f.name;
    }
    for (const ApiConstDecl& k : apiConstants()) check(k.name, k.name16, k.name);
}

TEST(ApiTables, GlobalsFormOneSequenceSortedCaseBlind) {
    std::vector<std::string> names;
    std::set<std::pair<int, int>> seen;
    for (const ApiGlobalDecl& g : apiGlobals()) {
        // A global is a kind and an index into that kind's own list. With no pair repeated, each
        // index in range and 465 entries in total, every declaration appears exactly once.
        EXPECT_TRUE(seen.insert({static_cast<int>(g.kind), g.index}).second);
        switch (g.kind) {
        case ApiGlobalKind::Function:
            // Asserted because the next line indexes the list with this value; an expectation
            // would report the failure and then read past the end.
            ASSERT_LT(g.index, apiFunctions().size());
            names.push_back(apiFunctions()[g.index].name);
            break;
        case ApiGlobalKind::Constructor:
            ASSERT_LT(g.index, apiConstructors().size());
            names.push_back(apiConstructors()[g.index].name);
            break;
        case ApiGlobalKind::Constant:
            ASSERT_LT(g.index, apiConstants().size());
            names.push_back(apiConstants()[g.index].name);
            break;
        }
    }
    // The direction of the folding matters for the underscore, which sorts before lower-case
    // letters but after capitals. In lower case "grid_..." comes before "gridvehicle...", which is
    // why the GRIDVEHICLE_ names stand behind the GRID_ names.
    auto lower = [](std::string s) {
        // std::tolower is defined only for values of unsigned char and EOF, so a plain char that
        // may be negative has to be cast first.
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    // Names equal but for case (the constant COLOR and the function color) keep byte order.
    for (size_t i = 1; i < names.size(); ++i) {
        std::string a = lower(names[i - 1]), b = lower(names[i]);
        // The comparison is strict at both levels, so a name that occurs twice in a row fails as
        // well.
        EXPECT_TRUE(a < b || (a == b && names[i - 1] < names[i])) << names[i - 1] << " / " << names[i];
    }
    for (const std::string& n : names) EXPECT_EQ(findClass(n), nullptr) << n << " names a class";
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

    // Gives the position in the sequence, or names.size() for a name that is not there. The checks
    // below use it to pin direct neighbours, so a new global between two of them breaks the
    // matching line.
    auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    // abs, ADDITIVE_BLEND, the ALIGN_ constants, AQUA, arg.
    EXPECT_EQ(names[0], "abs");
    EXPECT_EQ(names[1], "ADDITIVE_BLEND");
    EXPECT_EQ(at("AQUA"), at("ALIGN_TOP") + 1);
    EXPECT_EQ(at("arg"), at("AQUA") + 1);
    // Both fold to "color", so byte order decides: 'C' is 0x43 and 'c' is 0x63, which puts the
    // constant first.
    EXPECT_EQ(at("color"), at("COLOR") + 1);
    const char* later[] = {"getenv", "getMyDocumentsFolder", "GRAY", "GREEN", "GRID_CITIZEN_BLUE_COLLAR"};
    // Starts at 1 because each name is compared with the one before it; the five names have to
    // follow one another without a gap.
    for (size_t i = 1; i < std::size(later); ++i) EXPECT_EQ(at(later[i]), at(later[i - 1]) + 1) << later[i];
    EXPECT_EQ(at("GSCRIPT_VERSION"), at("GRIDVEHICLE_HELICOPTER_DUST") + 1);
}

// A few exact entries from each family of declarations.
TEST(ApiTables, SpotChecksOfMembers) {
    // The type is the bare code from the table, and readOnly corresponds to the r flag behind the
    // code in the declaration list.
    struct FieldCase { const char* cls; const char* name; int type; bool readOnly; };
    const FieldCase fields[] = {
        {"gsObjectVariant", "destroyed", 2, false},  {"gsAchievements", "balance", 3, true},
        {"gsMain", "allocated_memory", 3, true},     {"gsModule", "visible", 9, false},
        {"gsControl", "cropHeight", 4, true},        {"gsGrid", "waterEdgeMaterial", 8, true},
        {"gsGridObject", "idName", 5, true},         {"gsTransportLine", "active", 9, false},
        {"gsVideo_OGL", "allocatedTextureMemory", 3, true}, {"gsWindow", "mode", 5, true},
        {"gsWindow_OGL", "systemCursor", 2, false},  {"gsShaderCombiner_OGL", "fragmentComponent", 8, false},
    };
    for (const FieldCase& t : fields) {
        const ApiClassDecl* c = findClass(t.cls);
        ASSERT_NE(c, nullptr) << t.cls;
        // Looks in the class's own fields, so a case has to name the class that declares the field
        // and not a descendant that merely inherits it.
        const ApiFieldDecl* f = findIn(c->fields, t.name);
        ASSERT_NE(f, nullptr) << t.cls << "." << t.name;
        EXPECT_EQ(f->type, t.type) << t.cls << "." << t.name;
        EXPECT_EQ(f->readOnly, t.readOnly) << t.cls << "." << t.name;
    }
    // The range is inclusive: setStateRandomizer with 5 and 7 takes five, six or seven arguments,
    // addPath with 6 and 6 exactly six.
    struct MethodCase { const char* cls; const char* name; int minArgs; int maxArgs; };
    const MethodCase methods[] = {
        {"gsScript", "exportVariablesTo", 1, 255}, {"gsClock", "format", 1, 1},
        {"gsSkeleton", "setStateRandomizer", 5, 7}, {"gsControl", "setFont", 4, 7},
        {"gsGridCitizens", "addCar", 4, 255},       {"gsGridObject", "addPath", 6, 6},
        {"gsVideo_OGL", "new_textureTarget", 1, 3}, {"gsTextureVariant_OGL", "saveToColormap", 3, 4},
        {"gsWindow_OGL", "crossFade", 2, 2},        {"gsDownloader", "start", 0, 5},
    };
    for (const MethodCase& t : methods) {
        const ApiClassDecl* c = findClass(t.cls);
        ASSERT_NE(c, nullptr) << t.cls;
        const ApiMethodDecl* m = findIn(c->methods, t.name);
        ASSERT_NE(m, nullptr) << t.cls << "." << t.name;
        EXPECT_EQ(m->minArgs, t.minArgs) << t.cls << "." << t.name;
        EXPECT_EQ(m->maxArgs, t.maxArgs) << t.cls << "." << t.name;
    }
    // The number counts along the whole ancestor chain and is not a position in the class's own
    // list, so a class with few events can still have high numbers.
    struct EventCase { const char* cls; const char* name; int number; bool conditional; };
    const EventCase events[] = {
        {"gsModule", "keyRepeat", 3, true},         {"gsObject", "object", 7, true},
        {"gsAchievements", "purchaseFailed", 17, false}, {"gsControl", "mouseUp", 9, true},
        {"gsControl", "onMouseDrag", 15, false},    {"gsEditCtrl", "onChange", 18, false},
        {"gsGridPlayer", "onHoverAddStop", 26, false}, {"gsStateMachine", "enter", 8, true},
        {"gsTransportVehicle", "onJammed", 13, false}, {"gsShaderCombiner_OGL", "onProgram", 6, false},
        {"gsWindow_OGL", "onDeactivate", 7, false},
    };
    for (const EventCase& t : events) {
        const ApiClassDecl* c = findClass(t.cls);
        ASSERT_NE(c, nullptr) << t.cls;
        const ApiEventDecl* e = findIn(c->events, t.name);
        ASSERT_NE(e, nullptr) << t.cls << "." << t.name;
        EXPECT_EQ(e->number, t.number) << t.cls << "." << t.name;
        EXPECT_EQ(e->conditional, t.conditional) << t.cls << "." << t.name;
    }
    // gsControl lists onMouseDrag (15) before onMouseMove (14).
    const ApiClassDecl* control = findClass("gsControl");
    // Asserted so that the entries at 8 and 9 exist. The order in the list is checked apart from
    // the numbers because the two differ here.
    ASSERT_EQ(control->events.size(), 11u);
    EXPECT_STREQ(control->events[8].name, "onMouseDrag");
    EXPECT_STREQ(control->events[9].name, "onMouseMove");
    // Classes without members of their own are declared all the same.
    for (const char* name : {"gsThread", "gsAreaDefinition", "gsEmittingParticleEmitter", "gsFixedCamera",
                             "gsMoveableObject", "gsMusic", "gsCamera_OGL", "gsFonts_OGL"}) {
        const ApiClassDecl* c = findClass(name);
        ASSERT_NE(c, nullptr) << name;
        // An empty span is the expected result: the class still needs its entry, since others may
        // name it as parent.
        EXPECT_TRUE(c->fields.empty() && c->methods.empty() && c->events.empty()) << name;
    }
    EXPECT_STREQ(findClass("gsHWSkinSubMesh_OGL")->parent, "gsSubMesh_OGL");
    EXPECT_STREQ(findClass("gsIViewport")->parent, "gsIClipArea");
}

TEST(ApiTables, SpotChecksOfFunctionsAndConstructors) {
    struct Case { const char* name; int minArgs; int maxArgs; };
    const Case functions[] = {
        {"abs", 1, 1},  {"print", 0, 255}, {"expandPattern", 1, 255}, {"clock", 0, 6},
        {"quat", 0, 4}, {"vector", 0, 3},  {"writePackage", 2, 2},    {"getMyDocumentsFolder", 0, 0},
    };
    for (const Case& t : functions) {
        const ApiFunctionDecl* f = findIn(apiFunctions(), t.name);
        ASSERT_NE(f, nullptr) << t.name;
        EXPECT_EQ(f->minArgs, t.minArgs) << t.name;
        EXPECT_EQ(f->maxArgs, t.maxArgs) << t.name;
    }
    // First and last entry together with the total of 86 catch a list that was cut short or
    // shifted.
    EXPECT_STREQ(apiFunctions().front().name, "abs");
    EXPECT_STREQ(apiFunctions().back().name, "writePackage");
    struct CtorCase { const char* name; const char* cls; };
    const CtorCase ctors[] = {
        {"new_achievements", "gsAchievements"}, {"new_editControl", "gsEditCtrl"},
        {"new_textControl", "gsTextSelCtrl"},   {"new_viewport", "gsViewPort"},
        {"new_window", "gsWindow_OGL"},
    };
    // The class cannot be derived from the constructor's name, as new_textControl creating
    // gsTextSelCtrl shows, so the table has to carry it.
    for (const CtorCase& t : ctors) {
        const ApiCtorDecl* c = findIn(apiConstructors(), t.name);
        ASSERT_NE(c, nullptr) << t.name;
        EXPECT_STREQ(c->className, t.cls) << t.name;
    }
}

TEST(ApiTables, SpotChecksOfConstants) {
    // Values are signed 32-bit, so a constant with its top bit set is negative: 0xFF00FFFF for
    // AQUA is stored as -16711681, and INT32_MIN is the pattern 0x80000000. Two names may share a
    // value, as GRID_VIEW_BUS and GRID_VIEW_BLUECOLLAR do.
    struct IntCase { const char* name; std::int32_t value; };
    const IntCase ints[] = {
        {"ADDITIVE_BLEND", 0x10000},         {"OPENGL", 1},
        {"ENVIROMENT_FOG", 1},               {"WHITE", -1},
        {"TRANSPORTLINE_MASK_ALL", -1},      {"GRID_ITEM_SHOW_CHARACTER", INT32_MIN},
        {"SHADER_CUSTOM7", INT32_MIN},       {"GRID_VIEW_BUS", 0x1000},
        {"GRID_VIEW_BLUECOLLAR", 0x1000},    {"BONEx255", 255},
        {"AQUA", static_cast<std::int32_t>(0xFF00FFFFu)}, {"GRID_VIEW_DEFAULT", 254},
        {"GRID_PATH_ROAD_EXPRESS", 0x700},   {"WEIGHTx8", 8},
    };
    for (const IntCase& t : ints) {
        const ApiConstDecl* k = findIn(apiConstants(), t.name);
        ASSERT_NE(k, nullptr) << t.name;
        // The kind tells which member holds the value, so it is checked along with the value
        // itself.
        EXPECT_EQ(k->kind, ApiConstKind::Int) << t.name;
        EXPECT_EQ(k->intValue, t.value) << t.name;
    }
    const ApiConstDecl* pi = findIn(apiConstants(), "PI");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->kind, ApiConstKind::Float);
    // Comparing the bits demands the exact single-precision number nearest to pi; a value off by
    // one in the last place would fail.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(pi->floats[0]), 0x40490FDBu);

    struct TextCase { const char* name; std::u16string_view text; };
    for (const TextCase& t : {TextCase{"GSCRIPT_VERSION", u"4.0.1"}, TextCase{"PLATFORM", u"windows"}}) {
        const ApiConstDecl* k = findIn(apiConstants(), t.name);
        ASSERT_NE(k, nullptr) << t.name;
        EXPECT_EQ(k->kind, ApiConstKind::String) << t.name;
        EXPECT_EQ(k->text, t.text) << t.name;
    }
    // All cases carry four numbers. A vector has three, so its fourth is expected to be 0, while
    // the identity quaternion has its 1 in the last place.
    struct VecCase { const char* name; ApiConstKind kind; float v[4]; };
    const VecCase vecs[] = {
        {"VEC_ZERO", ApiConstKind::Vector, {0, 0, 0, 0}}, {"VEC_NEG_Y", ApiConstKind::Vector, {0, -1, 0, 0}},
        {"VEC_POS_Z", ApiConstKind::Vector, {0, 0, 1, 0}}, {"QUAT_IDENT", ApiConstKind::Quat, {0, 0, 0, 1}},
    };
    for (const VecCase& t : vecs) {
        const ApiConstDecl* k = findIn(apiConstants(), t.name);
        ASSERT_NE(k, nullptr) << t.name;
        EXPECT_EQ(k->kind, t.kind) << t.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(k->floats[i], t.v[i]) << t.name << "[" << i << "]";
    }
    // Each comparison adds 0 or 1. The four kinds make up 11 of the 334 constants, which leaves
    // 323 outside them.
    int strings = 0, floats = 0, vectors = 0, quats = 0;
    for (const ApiConstDecl& k : apiConstants()) {
        strings += k.kind == ApiConstKind::String;
        floats += k.kind == ApiConstKind::Float;
        vectors += k.kind == ApiConstKind::Vector;
        quats += k.kind == ApiConstKind::Quat;
    }
    EXPECT_EQ(strings, 2);
    EXPECT_EQ(floats, 1);
    EXPECT_EQ(vectors, 7);
    EXPECT_EQ(quats, 1);
}

// The generator refuses a malformed declaration list with the line at fault, and writes nothing.
TEST(ApiTables, GeneratorRejectsMalformedLines) {
    const std::string good = "class gsObjectVariant\n  field destroyed 2\n  event onDestroy 0\n"
                             "class gsScript gsObjectVariant\n  method getVariable 1\n";
    // The message starts at the colon before the line number, because the path of the input file
    // is put in front of it when it is compared.
    struct Case { const char* what; std::string extra; const char* message; };
    const Case cases[] = {
        {"unknown keyword", "klass gsX gsScript\n", ":6: unknown declaration 'klass'"},
        {"parent declared later", "class gsA gsB\nclass gsB gsScript\n", ":6: parent gsB of class gsA"},
        {"second root", "class gsOther\n", ":6: class gsOther has no parent"},
        {"class twice", "class gsScript gsObjectVariant\n", ":6: class gsScript declared twice"},
        {"field type out of range", "class gsA gsScript\n  field x 10\n", ":7: bad field type '10'"},
        {"field flag other than r", "class gsA gsScript\n  field x 3w\n", ":7: bad field type '3w'"},
        {"inverted argument range", "class gsA gsScript\n  method m 3-1\n", ":7: bad argument count '3-1'"},
        {"argument count above 255", "function f 0-256\n", ":6: bad argument count '0-256'"},
        {"event flag other than c", "class gsA gsScript\n  event e 5x\n", ":7: bad event number '5x'"},
        {"member without class", "function f 1\n  field x 3\n", ":7: field outside a class"},
        {"member twice in a class", "class gsA gsScript\n  field x 3\n  field x 4\n", ":8: field x declared twice"},
        {"field after methods", "class gsA gsScript\n  method m 0\n  field x 3\n", ":8: fields must come before"},
        {"missing value", "class gsA gsScript\n  method m\n", ":7: method needs a name and one value"},
        {"bad name", "function 9lives 1\n", ":6: bad function name '9lives'"},
        {"global twice", "function f 1\nconst f 2\n", ":7: global f already declared on line 6"},
        {"global names a class", "const gsScript 1\n", ":6: global gsScript has the name of a class"},
        {"ctor of unknown class", "ctor new_x gsNope 1\n", ":6: ctor new_x names undeclared class gsNope"},
        {"decimal int of 256", "const K 256\n", ":6: int constant 256 must be written in hexadecimal"},
        {"hex int below 256", "const K 0xFF\n", ":6: hexadecimal constant 0xFF out of range"},
        {"hex int above 32 bits", "const K 0x100000000\n", ":6: hexadecimal constant 0x100000000 out of range"},
        {"lower-case hex", "const K 0xffff\n", ":6: bad int constant '0xffff'"},
        {"vector with two numbers", "const V vector 1 2\n", ":6: vector needs 3 numbers"},
        {"unquoted string", "const S string abc\n", ":6: bad string constant"},
        {"trailing blank", "function f 1 \n", ":6: trailing white space or tab"},
    };
    test::TempDir dir;
    const std::string script = std::string(VESK_SOURCE_DIR) + "/script/api/gen_api_tables.py";
    // All cases share this output path, so a file left by one of them would also fail the cases
    // after it.
    const std::string out = (dir / "out.inc").string();
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const std::string src = dir.write("decl.txt", good + t.extra).string();
        test::ChildResult r = test::runChild({VESK_PYTHON, script, src, out});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // Python ends with exit code 1 on an uncaught exception too, so the text decides whether
        // the generator itself refused the line. For the first case it must contain the path
        // followed by ":6: unknown declaration 'klass'".
        EXPECT_NE(r.err.find(src + t.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The same list without the faulty line is accepted.
    const std::string src = dir.write("decl.txt", good + "function f 1\nconst PI float 3.14159274\n").string();
    // This run also shows that the five leading lines are accepted, so the refusals above come
    // from the added text.
    test::ChildResult r = test::runChild({VESK_PYTHON, script, src, out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The decimal in the list is rounded to single precision and written with enough digits to
    // give the same float back: 3.14159274 becomes 3.1415927410125732, the value whose bits are
    // 0x40490FDB.
    EXPECT_NE(test::readFile(out).find("3.1415927410125732f"), std::string::npos);
}

} // namespace
} // namespace vesk::script
