/*
 * A locale text is reduced to a two-letter country, and the country is looked up in a table of
 * latitudes and longitudes. The table and the text parsing are tested directly. The whole path
 * depends on the environment, so a disabled test prints its result in a child process, one child
 * per set of variables, and the parent searches the output for it.
 */
#include "platform/home_region.h"
#include "platform/home_region_internal.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <vector>
#include <set>
#include <string>

using namespace vesk;

TEST(HomeRegion, TableRows) {
    auto table = platform::homeRegionTable();
    ASSERT_EQ(table.size(), 45u);
    std::set<std::string> codes;
    for (const auto& r : table) codes.insert(r.code);
    // The set drops duplicates, so a size equal to the row count means that no code occurs twice.
    EXPECT_EQ(codes.size(), 45u) << "codes are unique";
    EXPECT_STREQ(table.front().code, "DE");
    EXPECT_STREQ(table.back().code, "ZA");
    struct Case { const char* code; double lat, lon; } cases[] = {
        {"DE", 51.2, 10.4}, {"AT", 47.6, 14.1}, {"GB", 54.0, -2.0}, {"RU", 61.5, 105.3},
        {"CA", 56.1, -106.3}, {"BR", -14.2, -51.9}, {"NZ", -41.5, 172.8}, {"ZA", -30.6, 22.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const platform::HomeRegion* r = platform::findHomeRegion(c.code);
        ASSERT_NE(r, nullptr);
        // Compared exactly: the coordinates are looked up, not computed, so no rounding comes in.
        EXPECT_EQ(r->latitude, c.lat);
        EXPECT_EQ(r->longitude, c.lon);
    }
    // The lookup does not change case itself. Upper-casing happens earlier, as in
    // twoLetterCountry("gb") giving GB.
    EXPECT_EQ(platform::findHomeRegion("de"), nullptr) << "codes are looked up upper-cased";
    EXPECT_EQ(platform::findHomeRegion("XX"), nullptr);
    EXPECT_EQ(platform::findHomeRegion(""), nullptr);
}

// The country is the two letters after the first underscore, whatever follows them: en_GBR gives
// GB and zh_Hant_TW gives HA. No underscore, fewer than two characters after it, or a digit among
// them gives no country.
TEST(HomeRegion, CountryOfLocaleText) {
    struct Case { const char* text; const char* country; } cases[] = {
        {"en_GB.UTF-8", "GB"}, {"de_at", "AT"}, {"sr_RS@latin", "RS"}, {"pt_br.ISO-8859-1", "BR"},
        {"_us", "US"}, {"en_GBR", "GB"},
        {"C", nullptr}, {"POSIX", nullptr}, {"C.UTF-8", nullptr}, {"", nullptr}, {"en_", nullptr},
        {"en_G", nullptr}, {"en_1A", nullptr}, {"en-GB", nullptr}, {"zh_Hant_TW", "HA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = platform::countryOfLocaleText(c.text);
        if (c.country) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.country);
        } else {
            EXPECT_FALSE(got.has_value()) << *got;
        }
    }
    EXPECT_EQ(platform::twoLetterCountry("gb").value_or("-"), "GB");
    // Stricter than the locale text above: the whole string must be two letters, so GBR is refused
    // here while en_GBR passes.
    EXPECT_FALSE(platform::twoLetterCountry("GBR").has_value());
    EXPECT_FALSE(platform::twoLetterCountry("G1").has_value());
    EXPECT_FALSE(platform::twoLetterCountry("").has_value());
}

// Child body: the home region under the locale environment the parent set.
TEST(HomeRegionChild, DISABLED_Print) {
    // No real coordinate is -1000, so finding it in the output shows that a failed lookup left
    // both values alone.
    double lat = -1000, lon = -1000;
    bool ok = engine::platformHomeRegion(lat, lon);
    std::printf("\nhome=<%d %.1f %.1f>\n", ok ? 1 : 0, lat, lon);
}

TEST(HomeRegion, FromLocaleEnvironment) {
    using Env = std::map<std::string, std::string>;
    // The rows fix the order of the sources. LANG and LANGUAGE come first through the preferred
    // locales, where ja_JP wins over en_US as the earlier entry. If they give no country, the
    // first non-empty variable decides alone: LC_ALL=C ends the search even though LC_MESSAGES
    // names SE.
    struct Case { const char* name; Env env; const char* expected; } cases[] = {
        {"LANG with country", {{"LANG", "de_AT.UTF-8"}}, "1 47.6 14.1"},
        {"LANG without country", {{"LANG", "C"}}, "0 -1000.0 -1000.0"},
        {"nothing set", {}, "0 -1000.0 -1000.0"},
        {"country not listed", {{"LANG", "xx_QQ.UTF-8"}}, "0 -1000.0 -1000.0"},
        {"lower-case country", {{"LANG", "en_us"}}, "1 39.8 -98.6"},
        {"LC_ALL", {{"LC_ALL", "fr_FR.UTF-8"}}, "1 46.6 2.4"},
        {"LC_ALL before LANG", {{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "C"}}, "1 46.6 2.4"},
        {"empty LC_ALL is skipped", {{"LC_ALL", ""}, {"LC_MESSAGES", "sv_SE.UTF-8"}, {"LANG", "C"}}, "1 62.0 15.0"},
        {"first non-empty decides", {{"LC_ALL", "C"}, {"LC_MESSAGES", "sv_SE.UTF-8"}}, "0 -1000.0 -1000.0"},
        {"preferred locale list", {{"LANGUAGE", "ja_JP:en_US"}}, "1 36.2 138.3"},
        {"preferred locale before LC_ALL", {{"LANG", "nl_NL.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}}, "1 52.2 5.3"},
    };
    std::vector<std::future<test::ChildResult>> runs; // the children run side by side
    for (const Case& c : cases) {
        test::ChildOptions o;
        // All four are cleared before the row's own are set; otherwise the locale of the machine
        // would leak into rows such as "nothing set".
        for (const char* v : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) o.env[v] = std::nullopt;
        for (const auto& [k, v] : c.env) o.env[k] = v;
        // Each thread gets its own copy of the options, since o is gone after this pass.
        runs.push_back(std::async(std::launch::async, [o] { return test::runTestInChild("HomeRegionChild.DISABLED_Print", o); }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Waits for this row's child; the rows are checked in table order whichever child finishes
        // first.
        test::ChildResult r = runs[i].get();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("home=<") + c.expected + ">"), std::string::npos) << r.out;
    }
}
