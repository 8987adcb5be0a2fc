// The place search as the scripts use it, against a loopback geocoder that answers by the
// searched text; the typed-coordinate parser and the percent-encoding of request texts.
#include "core/text.h"
#include "engine/realmap/services.h"
#include "engine/realmap/place_search.h"
#include "tests/engine/realmap/osm_world.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace vesk;
using script::Value;

namespace {

// Answers /search by its q parameter; "lang" names the accept-language it was sent.
const char* kGeocoderHandler = R"PY(
import json, urllib.parse
LONG = "a" * 74 + "\u00e9" + "b" * 24
ANSWERS = {
    "berlin": [{"display_name": "Berlin, Deutschland", "lat": "52.52", "lon": "13.405"}],
    "long": [{"display_name": LONG, "lat": 1.5, "lon": -2.5}],
    "slow": [{"display_name": "Slow"}],
    "quick": [{"display_name": "Quick", "lat": "1", "lon": "2"}, {"display_name": "Second"}],
    "boxes": [
        {"display_name": "small", "boundingbox": ["0", "0.01", "0", "0.01"]},
        {"display_name": "one degree", "boundingbox": [-0.5, 0.5, "-0.5", "0.5"]},
        {"display_name": "country", "boundingbox": ["47.3", "55.1", "5.9", "15.0"]},
        {"display_name": "degenerate", "boundingbox": ["10", "10", "20", "20"]},
        {"display_name": "three values", "boundingbox": ["0", "1", "2"]},
        {"display_name": "not numbers", "boundingbox": [None, True, [], "x"]},
    ],
    "none": [],
}
# Answers that are not a list of places, by status and body.
BROKEN = {
    "fail": (500, b""),
    "html": (200, b"<html>busy</html>"),
    "object": (200, b'{"error": "no"}'),
    "cut": (200, b'[{"display_name": "Berlin", "lat": "52.5'),
    "semicolon": (200, b'[{"display_name": "A"}; {"display_name": "B"}]'),
    "junk": (200, b'[{"display_name": "A"}]#'),
    "nothing": (200, b"nothing"),
    "deep": (200, b"[" * 202 + b"]" * 202),
    "key": (200, b'[{display_name: "A"}]'),
}
class Handler(AnsweringHandler):
    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        text = query.get("q", [""])[0]
        if url.path != "/search" or query.get("format") != ["jsonv2"] or query.get("limit") != ["8"]:
            self.answer(400, b"bad request")
        elif text == "lang":
            self.answer(200, json.dumps([{"display_name": query.get("accept-language", ["?"])[0]}]).encode())
        elif text in BROKEN:
            self.answer(*BROKEN[text])
        elif text == "many":
            self.answer(200, b"[" + b",".join(b'{"display_name": "hit %d"}' % i for i in range(200000)) + b"]")
        else:
            if text == "slow":
                time.sleep(1.5)
            self.answer(200, json.dumps(ANSWERS.get(text, [{"display_name": text}])).encode())
)PY";

// Replaces the geocoder in the services already set and keeps the rest, so it must be built after
// OsmWorld: that constructor installs a fresh OsmServices and would wipe the address set here. The
// server lives as long as this object, so a test keeps it as a local until its last search is
// over.
struct GeocoderSetup {
    test::LoopbackHttpServer server{kGeocoderHandler};
    GeocoderSetup() {
        engine::OsmServices s = engine::osmServices();
        s.geocoder = server.url("");
        engine::setOsmServices(s);
    }
};

struct SearchHit {
    std::string name;
    float lat = 0, lon = 0;
    int zoom = 0;
};

// The search states as the scripts read them.
constexpr int kSearching = 1, kDone = 2, kFailed = 3;

int searchState(test::OsmWorld& w) { return w.vm.toInt(w.call(u"veskOsmSearchState")); }

// Searches and waits for the outcome.
int searchFor(test::OsmWorld& w, const std::u16string& text, const std::u16string& language = u"") {
    // An empty language is left out of the call instead of being passed as an empty string, so the
    // tests without one check what the native does when the argument is not given.
    std::vector<Value> args = {Value::string(text)};
    if (!language.empty()) args.push_back(Value::string(language));
    w.call(u"veskOsmSearch", args);
    // A search still running after waitFor's 20 seconds records a failure here, and the function
    // then returns kSearching, which no caller expects as an outcome.
    EXPECT_TRUE(test::waitFor([&] { return searchState(w) != kSearching; }));
    return searchState(w);
}

// Anything but an array gives an empty list, the Null of a running search included, so a test that
// must tell "no hits" from "no result yet" looks at the native's value itself.
std::vector<SearchHit> searchHits(test::OsmWorld& w) {
    const Value v = w.call(u"veskOsmSearchResult");
    std::vector<SearchHit> out;
    if (!v.is(script::Tag::Array)) return out;
    for (const Value& e : v.arrayObj()->elements) {
        const auto& f = e.arrayObj()->elements;
        EXPECT_EQ(f.size(), 4u);
        // The tags are checked before converting because toFloat takes ints as well: a coordinate
        // sent as a whole number, such as "1" for Quick, must still reach the script as a float.
        EXPECT_TRUE(f[1].is(script::Tag::Float) && f[2].is(script::Tag::Float) && f[3].is(script::Tag::Int));
        out.push_back({utf16ToUtf8(w.vm.toStr(f[0])), static_cast<float>(w.vm.toFloat(f[1])),
                       static_cast<float>(w.vm.toFloat(f[2])), w.vm.toInt(f[3])});
    }
    return out;
}

} // namespace

TEST(PlaceSearch, HitsInTheServicesOrderWithNamesCutAndCoordinates) {
    test::OsmWorld w;
    GeocoderSetup geocoder;
    ASSERT_TRUE(geocoder.server.running()) << geocoder.server.startError();

    ASSERT_EQ(searchFor(w, u"berlin"), kDone);
    std::vector<SearchHit> hits = searchHits(w);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].name, "Berlin, Deutschland");
    EXPECT_EQ(hits[0].lat, 52.52f);
    EXPECT_EQ(hits[0].lon, 13.405f);
    EXPECT_EQ(hits[0].zoom, 14);

    // Byte 75 is the second byte of the e acute at 74: the cut falls before that character.
    ASSERT_EQ(searchFor(w, u"long"), kDone);
    // The handler's name is 74 + 2 + 24 = 100 bytes in UTF-8. json.dumps writes the e acute as an
    // escape, so the cut has to count decoded bytes, not the characters of the answer. The
    // shortened name has 74 + 3 = 77 bytes.
    hits = searchHits(w);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].name, std::string(74, 'a') + "...");
    EXPECT_EQ(hits[0].lat, 1.5f);
    EXPECT_EQ(hits[0].lon, -2.5f);

    // An empty search changes nothing.
    w.call(u"veskOsmSearch", {Value::string(u"")});
    EXPECT_EQ(searchState(w), kDone);
    EXPECT_EQ(searchHits(w).size(), 1u);

    ASSERT_EQ(searchFor(w, u"none"), kDone);
    EXPECT_TRUE(searchHits(w).empty());
}

TEST(PlaceSearch, BoundingBoxGivesTheZoomThatFitsIt) {
    test::OsmWorld w;
    GeocoderSetup geocoder;
    ASSERT_EQ(searchFor(w, u"boxes"), kDone);
    const std::vector<SearchHit> hits = searchHits(w);
    ASSERT_EQ(hits.size(), 6u);
    struct Case {
        const char* name;
        int zoom;
    };
    // 1 degree near the equator is 1/360 of the world: 500 / (256 / 360) pixels, log2 9.46.
    const Case cases[] = {{"small", 14}, {"one degree", 9}, {"country", 5}, {"degenerate", 14},
                          {"three values", 14}, {"not numbers", 14}};
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].name, cases[i].name);
        EXPECT_EQ(hits[i].zoom, cases[i].zoom) << cases[i].name;
        // These places have no lat or lon of their own. They stay in the list with 0, and the
        // middle of the box is not used instead: for country that would be about 51.
        EXPECT_EQ(hits[i].lat, 0.0f) << cases[i].name;
    }
}

TEST(PlaceSearch, LanguageIsCutToTwoBytes) {
    test::OsmWorld w;
    GeocoderSetup geocoder;
    struct Case {
        std::u16string language;
        const char* sent;
    };
    // The handler returns the accept-language it received as the hit's name, so the name shows
    // what was sent. A language shorter than two bytes goes out as it is.
    for (const Case& c : {Case{u"deutsch", "de"}, Case{u"", "en"}, Case{u"f", "f"}}) {
        ASSERT_EQ(searchFor(w, u"lang", c.language), kDone);
        const std::vector<SearchHit> hits = searchHits(w);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].name, c.sent);
    }
}

// The first search's answer arrives after the second's: only the second's hits stay.
TEST(PlaceSearch, OnlyTheNewestSearchPublishes) {
    test::OsmWorld w;
    GeocoderSetup geocoder;
    w.call(u"veskOsmSearch", {Value::string(u"slow")});
    w.call(u"veskOsmSearch", {Value::string(u"quick")});
    EXPECT_TRUE(w.call(u"veskOsmSearchResult").is(script::Tag::Null)) << "searching";
    ASSERT_TRUE(test::waitFor([&] { return searchState(w) == kDone; }));
    auto names = [&] {
        std::string out;
        for (const SearchHit& h : searchHits(w)) out += h.name + ";";
        return out;
    };
    EXPECT_EQ(names(), "Quick;Second;");
    // The handler holds this reply for 1.5 seconds, so 2 more seconds outlast it. With a shorter
    // wait the checks below could pass before the late answer arrived, and prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the slow answer has come
    EXPECT_EQ(searchState(w), kDone);
    EXPECT_EQ(names(), "Quick;Second;");
}

TEST(PlaceSearch, FailuresEndInStateThreeWithoutHits) {
    test::OsmWorld w;
    GeocoderSetup geocoder;
    struct Case {
        std::u16string text;
        const char* warning;
    };
    // An answer of status 200 names what is wrong with it.
    const Case cases[] = {{u"fail", "osm: search failed: status 500 \n"},
                          {u"html", "osm: search failed: status 200 (the answer is not JSON: an HTML page)\n"},
                          // The root list and 200 levels below it are read; the next one is too deep.
                          {u"deep", "osm: search failed: status 200 (the answer is too deep at byte 201 (more than 200 levels))\n"},
                          {u"key", "osm: search failed: status 200 (the answer is not JSON at byte 2 (a key without quotes))\n"},
                          {u"object", "osm: search failed: status 200 (the answer is not a list)\n"},
                          {u"cut", "osm: search failed: status 200 (the answer is cut off after 40 bytes)\n"},
                          // The reader stops early: what it read is only a part of the answer.
                          {u"semicolon", "osm: search failed: status 200 (the answer is malformed at byte 22)\n"},
                          {u"junk", "osm: search failed: status 200 (the answer is malformed at byte 23)\n"},
                          {u"nothing", "osm: search failed: status 200 (the answer is malformed at byte 4)\n"}};
    // The byte numbers in the warnings count from 0. In semicolon, the text up to the first
    // closing brace takes bytes 0 to 21, so the semicolon is byte 22; in junk the closing bracket
    // is 22 and the stray sign 23. In deep, the root is byte 0 and the 202nd bracket, byte 201, is
    // the first one beyond the 200 levels below it.
    for (const Case& c : cases) {
        // A successful search first leaves one hit, so the empty array checked below shows the
        // failure clearing it, not a list that was empty before.
        ASSERT_EQ(searchFor(w, u"berlin"), kDone);
        std::string log = test::logOf([&] { EXPECT_EQ(searchFor(w, c.text), kFailed); });
        EXPECT_TRUE(test::has(log, std::string("[warn] ") + c.warning)) << log;
        const Value v = w.call(u"veskOsmSearchResult");
        ASSERT_TRUE(v.is(script::Tag::Array));
        EXPECT_TRUE(v.arrayObj()->elements.empty());
    }
    // Nothing listens: a transport failure, with its reason.
    engine::OsmServices s = engine::osmServices();
    s.geocoder = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    engine::setOsmServices(s);
    // Status 0 stands for no HTTP answer at all. The words after the bracket come from the
    // transport, so the check stops there.
    const std::string log = test::logOf([&] { EXPECT_EQ(searchFor(w, u"berlin"), kFailed); });
    EXPECT_TRUE(test::has(log, "osm: search failed: status 0 request failed (")) << log;
}

// A service that sends more than the 8 hits asked for: the first 8 are read; an answer far
// larger than 8 hits take fails by name before its tree grows (two million entries once made
// 634 MB of hits).
TEST(PlaceSearch, HitsStopAtTheEightAskedFor) {
    test::OsmWorld w;
    GeocoderSetup geocoder;
    // 200000 entries of up to 30 bytes make an answer of about 6 MB. It is refused as a whole: the
    // search fails and does not fall back to the first 8 hits.
    const std::string log = test::logOf([&] { EXPECT_EQ(searchFor(w, u"many"), kFailed); });
    EXPECT_TRUE(test::has(log, "osm: search failed: status 200 (the answer is too large)\n")) << log;
    // The limit of 8 needs an answer small enough to be parsed, so 20 entries go straight to the
    // parser and the reader, without the server.
    engine::OsmJson root;
    std::string list = "[";
    for (int i = 0; i < 20; ++i) list += (i ? "," : "") + std::string("{\"display_name\":\"hit ") + std::to_string(i) + "\"}";
    list += "]";
    ASSERT_TRUE(engine::osmJsonParseText(root, list.data(), list.size()));
    std::vector<engine::OsmSearchResult> hits;
    ASSERT_TRUE(engine::osmReadSearchAnswer(root, hits));
    ASSERT_EQ(hits.size(), 8u);
    EXPECT_EQ(hits.back().name, "hit 7");
}

TEST(PlaceSearch, TypedCoordinates) {
    test::OsmWorld w;
    struct Case {
        std::u16string text;
        bool found;
        float lat, lon;
    };
    // Comma, semicolon or blanks separate the two numbers, a colon does not, and text after the
    // second number refuses the whole. Latitude 95 and longitude 181 are out of range while 85 and
    // -180 pass. nan needs its own case: it compares false with any bound, so a test for too small
    // or too large alone would let it through.
    const Case cases[] = {
        {u"52.5, 13.4", true, 52.5f, 13.4f}, {u"52.5 13.4", true, 52.5f, 13.4f},
        {u"52.5;13.4", true, 52.5f, 13.4f},  {u"  -33.9 ,  151.2  ", true, -33.9f, 151.2f},
        {u"85, -180", true, 85.0f, -180.0f}, {u"52.5, 13.4 x", false, 0, 0},
        {u"52.5 13.4 x", false, 0, 0},       {u"95, 10", false, 0, 0},
        {u"10, 181", false, 0, 0},           {u"52.5: 13.4", false, 0, 0},
        {u"52.5", false, 0, 0},              {u"Berlin", false, 0, 0},
        {u"", false, 0, 0},                  {u"nan, 1", false, 0, 0},
    };
    for (const Case& c : cases) {
        const Value v = w.call(u"veskOsmLatLon", {Value::string(c.text)});
        if (!c.found) {
            EXPECT_TRUE(v.is(script::Tag::Null)) << utf16ToUtf8(c.text);
            continue;
        }
        ASSERT_TRUE(v.is(script::Tag::Array)) << utf16ToUtf8(c.text);
        const auto& e = v.arrayObj()->elements;
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(static_cast<float>(w.vm.toFloat(e[0])), c.lat) << utf16ToUtf8(c.text);
        EXPECT_EQ(static_cast<float>(w.vm.toFloat(e[1])), c.lon) << utf16ToUtf8(c.text);
    }
}

TEST(PlaceSearch, PercentEncoding) {
    struct Case {
        std::string text, encoded;
    };
    // The encoder works on bytes, so the two UTF-8 bytes of one letter become two escapes. The
    // last text is given with its length because a plain literal would end at the zero byte and
    // test an empty string.
    const Case cases[] = {
        {"a b/\xC3\xBC", "a%20b%2F%C3%BC"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"[\"x\"]=;&+%", "%5B%22x%22%5D%3D%3B%26%2B%25"},
        {std::string("\0\xFF", 2), "%00%FF"},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::osmPercentEncode(c.text), c.encoded) << c.text;
}
