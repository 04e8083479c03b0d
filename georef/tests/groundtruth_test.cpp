#include "groundtruth.h"

#include "fields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

using georef::GpxError;
using georef::GroundTruth;

namespace {

const std::string kHead = "<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"x\">";

} // namespace

TEST(Gpx, WaypointsTrackSegmentsAndRoutes) {
    const GroundTruth t = georef::readGpx(
        kHead +
        "<wpt lat=\"55.5\" lon=\"37.25\"><name> A &amp; B </name><link href=\"x\">"
        "<text>not the name</text></link></wpt>"
        "<trk><trkseg><trkpt lat=\"55\" lon=\"37\"/><trkpt lat=\"55.1\" lon=\"+37.1\"/></trkseg>"
        "<trkseg><trkpt lat=\"56\" lon=\"38\"/></trkseg></trk>"
        "<rte><rtept lat=\"-33.9\" lon=\"151.2\"/></rte></gpx>");
    ASSERT_EQ(t.waypoints.size(), 1u);
    // The spaces around the name are dropped and the entity is decoded, while the text element
    // inside link does not replace the name.
    EXPECT_EQ(t.waypoints[0].name, "A & B");
    EXPECT_EQ(t.waypoints[0].lat, 55.5);
    EXPECT_EQ(t.waypoints[0].lon, 37.25);
    // Each track segment is a line of its own and the route follows them as one more: 2 segments +
    // 1 route = 3.
    ASSERT_EQ(t.tracks.size(), 3u);
    EXPECT_EQ(t.tracks[0].size(), 2u);
    EXPECT_EQ(t.tracks[0][1].lon, 37.1);
    EXPECT_EQ(t.tracks[1].size(), 1u);
    EXPECT_EQ(t.tracks[2][0].lat, -33.9);
    // The total counts points, not lines: 1 waypoint + 2 + 1 + 1 = 5.
    EXPECT_EQ(t.size(), 5u);

    // elements in GPX's namespace under a prefix
    const GroundTruth prefixed = georef::readGpx(
        "<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\"><g:wpt lat=\"1\" lon=\"2\">"
        "<g:name>P</g:name></g:wpt></g:gpx>");
    ASSERT_EQ(prefixed.waypoints.size(), 1u);
    EXPECT_EQ(prefixed.waypoints[0].name, "P");
}

TEST(Gpx, WhatIsNotReadSaysWhy) {
    struct Row {
        const char* name;
        // A std::string, because the last row holds a zero byte, where a C string would end.
        std::string gpx;
        // A fragment the message must contain; the rest of the wording may change freely.
        const char* says;
    } rows[] = {
        {"cut off", kHead + "<wpt lat=\"55\" lon=\"37\">", "XML"},
        {"latitude out of range", kHead + "<wpt lat=\"95\" lon=\"37\"/></gpx>", "lat=\"95\""},
        {"no longitude", kHead + "<trk><trkseg><trkpt lat=\"5\"/></trkseg></trk></gpx>", "lon"},
        {"not a number", kHead + "<wpt lat=\"5x\" lon=\"37\"/></gpx>", "lat"},
        {"no points", kHead + "</gpx>", "нет ни путевых точек"},
        {"not GPX", "<kml></kml>", "<kml>"},
        {"not XML", "\x89PNG\r\n\x1a\n", "это не GPX"},
        {"empty", "", "XML"},
        {"a zero byte hides the rest",
         kHead + "<wpt lat=\"1\" lon=\"2\"/>" + std::string(1, '\0') + "<wpt lat=\"3\" lon=\"4\"/>",
         "нулевые байты"},
    };
    for (const Row& r : rows) {
        try {
            georef::readGpx(r.gpx);
            // Records the failure without leaving the loop, so the remaining rows are still tried.
            ADD_FAILURE() << r.name << ": read";
        } catch (const GpxError& e) {
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos)
                << r.name << ": " << e.what();
        }
    }
}

TEST(Gpx, DeepNestingIsReadWithoutRecursionUpToTheParsersLimit) {
    auto nested = [](int depth) {
        std::string gpx = kHead;
        for (int i = 0; i < depth; ++i)
            gpx += "<extensions>";
        // The one waypoint sits at the innermost level, so finding it shows that the whole depth
        // was walked.
        gpx += "<wpt lat=\"1\" lon=\"2\"/>";
        for (int i = 0; i < depth; ++i)
            gpx += "</extensions>";
        return gpx + "</gpx>";
    };
    // the reader walks the tree without recursion; GDAL's parser keeps its own stack and gives
    // up beyond 10,000 levels, which is then said as a file that does not read as XML
    EXPECT_EQ(georef::readGpx(nested(5000)).waypoints.size(), 1u);
    try {
        georef::readGpx(nested(20000));
        ADD_FAILURE() << "20,000 levels read";
    } catch (const GpxError& e) {
        EXPECT_NE(std::string(e.what()).find("XML"), std::string::npos) << e.what();
    }
}

TEST(TypedCoordinates, FormsPeopleType) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* text;
        double lat, lon;
    } rows[] = {
        {"55.7512 37.6184", 55.7512, 37.6184},
        {"-33.5, -70.25", -33.5, -70.25},
        {"+33.5;+70.25", 33.5, 70.25},
        {"55°45'04.3\"N 37°37'06.2\"E", 55 + 45 / 60.0 + 4.3 / 3600, 37 + 37 / 60.0 + 6.2 / 3600},
        {"55°45′04.3″N 37°37′06.2″E", 55 + 45 / 60.0 + 4.3 / 3600, 37 + 37 / 60.0 + 6.2 / 3600},
        {"55°45'04.3''N 37°37'06.2''E", 55 + 45 / 60.0 + 4.3 / 3600, 37 + 37 / 60.0 + 6.2 / 3600},
        {"33 52 30 S 151 12 0 W", -(33 + 52.5 / 60), -(151 + 12 / 60.0)},
        {"55°30'N 37°15'E", 55.5, 37.25},
        {"33,7662 -117,4717", 33.7662, -117.4717},
        {"N33.7662 W117.4717", 33.7662, -117.4717},
        {"  33.7662s 117.4717e ", -33.7662, 117.4717},
        {"N33.7662S 117.4717E", none, none},
        {"91 37", none, none},
        {"55 181", none, none},
        {"55°60'N 37°00'E", none, none},
        {"55°30'60\"N 37°00'E", none, none},
        {"55.75", none, none},
        {"Moscow", none, none},
        {"", none, none},
        {"55D30'N 37D15'E", 55.5, 37.25}, // the degree sign's stand-in is no harm typed
        {"N55,37E", 55, 37},              // no room for a decimal comma: the two apart
        {"N557E", none, none},            // one number cannot be two
    };
    for (const Row& r : rows) {
        const auto g = georef::parseCoordinates(r.text);
        if (std::isnan(r.lat)) {
            EXPECT_FALSE(g) << r.text;
            continue;
        }
        ASSERT_TRUE(g) << r.text;
        // both sides are the same decimal arithmetic; the bound only absorbs its rounding
        EXPECT_NEAR(g->lat, r.lat, 1e-12) << r.text;
        EXPECT_NEAR(g->lon, r.lon, 1e-12) << r.text;
    }
    // a paste of anything long is no coordinate pair and costs nothing to refuse
    EXPECT_FALSE(georef::parseCoordinates(std::string(100000, '5')));
}

namespace {

// The patterns the typed field was first read with: the forms they accept are the forms people
// type, so the scanner must accept exactly these, with the same numbers.
// They could also cut a run of digits in two ("N557E" as 55 and 7), which the scanner never
// does: such readings are told by `split`.
std::optional<georef::GroundPoint> byPatterns(const std::string& text, bool& split) {
    split = false;
    auto number = [](std::string s) -> std::optional<double> {
        if (!s.empty() && s.front() == '+')
            s.erase(0, 1);
        for (char& c : s)
            if (c == ',')
                c = '.';
        try {
            std::size_t used = 0;
            const double v = std::stod(s, &used);
            if (used == s.size())
                return v;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    auto pair = [&](const std::string& lat, const std::string& lon, bool south,
                    bool west) -> std::optional<georef::GroundPoint> {
        const auto a = number(lat), b = number(lon);
        if (!a || !b || std::abs(*a) > 90 || std::abs(*b) > 180)
            return std::nullopt;
        return georef::GroundPoint{std::string(), south ? -*a : *a, west ? -*b : *b};
    };
    std::smatch m;
    static const std::regex decimal(R"(^([-+]?\d+(?:\.\d+)?)\s*[,;\s]\s*([-+]?\d+(?:\.\d+)?)$)");
    static const std::regex commas(R"(^([-+]?\d+(?:,\d+)?)\s*(?:;|\s)\s*([-+]?\d+(?:,\d+)?)$)");
    static const std::regex lettered(
        R"(^([NS])?\s*(\d+(?:[.,]\d+)?)\s*([NS])?\s*[,;\s]?\s*([EW])?\s*(\d+(?:[.,]\d+)?)\s*([EW])?$)");
    if (std::regex_match(text, m, decimal) || std::regex_match(text, m, commas))
        return pair(m[1], m[2], false, false);
    if (std::regex_match(text, m, lettered)) {
        split = m.position(5) == m.position(2) + m.length(2);
        const std::string ns = m.str(1) + m.str(3), ew = m.str(4) + m.str(6);
        if (ns.size() == 1 && ew.size() == 1)
            return pair(m[2], m[5], ns == "S", ew == "W");
    }
    static const std::regex dms(
        R"(^(\d+(?:\.\d+)?)\s*[D\s]\s*(?:(\d+(?:\.\d+)?)\s*['\s]\s*)?(?:(\d+(?:\.\d+)?)\s*"?)?\s*([NS]))"
        R"([\s,;]*)"
        R"((\d+(?:\.\d+)?)\s*[D\s]\s*(?:(\d+(?:\.\d+)?)\s*['\s]\s*)?(?:(\d+(?:\.\d+)?)\s*"?)?\s*([EW])$)");
    if (!std::regex_match(text, m, dms))
        return std::nullopt;
    auto part = [&](int d, int mi, int s, int h, double limit) -> std::optional<double> {
        const auto deg = number(m.str(d));
        const auto min = m[mi].matched ? number(m.str(mi)) : 0.0;
        const auto sec = m[s].matched ? number(m.str(s)) : 0.0;
        if (!deg || !min || !sec || *min >= 60 || *sec >= 60 ||
            *deg + *min / 60 + *sec / 3600 > limit)
            return std::nullopt;
        const double v = *deg + *min / 60 + *sec / 3600;
        return m.str(h) == "S" || m.str(h) == "W" ? -v : v;
    };
    const auto lat = part(1, 2, 3, 4, 90), lon = part(5, 6, 7, 8, 180);
    if (!lat || !lon)
        return std::nullopt;
    return georef::GroundPoint{std::string(), *lat, *lon};
}

} // namespace

TEST(TypedCoordinates, ReadAsThePatternsReadThem) {
    // texts made of the pieces coordinates are typed with, and the typed forms with pieces
    // put in, taken out and changed: the places where one reading gives way to another
    const std::vector<std::string> pieces = {"5",  "55", "3.5", "30", "4,3", "-",  "+", " ",
                                             "\t", ",",  ";",   "N",  "S",   "E",  "W", "D",
                                             "'",  "\"", ".",   "7",  "60",  "0,5"};
    const std::vector<std::string> forms = {
        "55.7512 37.6184",       "-33.5, -70.25",      "55D45'04.3\"N 37D37'06.2\"E",
        "33 52 30 S 151 12 0 W", "55D30'N 37D15'E",    "33,7662 -117,4717",
        "N33.7662 W117.4717",    "33.7662S 117.4717E", "N55,37E",
        "55 30\"N 37 15\"E",     "55 30 N, 37 15 E"};
    std::mt19937 random(40);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::vector<std::string> texts(forms);
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        for (std::size_t k = 1 + pick(9); k > 0; --k)
            t += pieces[pick(pieces.size())];
        texts.push_back(t);
    }
    for (int i = 0; i < 20000; ++i) {
        std::string t = forms[pick(forms.size())];
        for (std::size_t k = 1 + pick(3); k > 0; --k) {
            const std::size_t at = pick(t.size() + 1);
            switch (pick(3)) {
            case 0:
                t.insert(at, pieces[pick(pieces.size())]);
                break;
            case 1:
                t.erase(at, 1);
                break;
            default:
                t.replace(at, 1, pieces[pick(pieces.size())]);
            }
        }
        texts.push_back(t);
    }
    int read = 0;
    for (const std::string& t : texts) {
        if (t.find("''") != std::string::npos || t != std::string(calibration::trim(t)))
            continue; // two primes and outer spaces are the field's, before either reading
        bool split = false;
        const auto expected = byPatterns(t, split), got = georef::parseCoordinates(t);
        if (split)
            continue;
        ASSERT_EQ(bool(got), bool(expected)) << '"' << t << '"';
        if (!got)
            continue;
        ++read;
        EXPECT_EQ(got->lat, expected->lat) << t;
        EXPECT_EQ(got->lon, expected->lon) << t;
    }
    EXPECT_GT(read, 2000); // the texts reach the forms, not only the refusals
}

TEST(TypedCoordinates, LongRunsOfSpacesCostNothing) {
    // a paste of digits and tabs took seconds; every place a run of spaces may stand, at the
    // field's longest
    const std::string tabs(30, '\t');
    const std::vector<std::string> texts = {
        ("n99" + std::string(160, '\t') + "1234567890password=" + std::string(18, '9')),
        "55" + tabs + "37" + tabs + "x",
        "N55" + tabs + "S" + tabs + "," + tabs + "E" + tabs + "37" + tabs + "x",
        "55" + tabs + "30" + tabs + "4" + tabs + "N" + tabs + "37" + tabs + "15" + tabs + "x",
        "55 " + std::string(190, ' ') + "N",
        std::string(60, '5') + " " + tabs,
    };
    for (const std::string& t : texts) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_LE(t.size(), 200u);
        for (int i = 0; i < 10; ++i)
            EXPECT_FALSE(georef::parseCoordinates(t));
        const auto took = std::chrono::steady_clock::now() - start;
        // ten readings in a small fraction of what one took (seconds)
        EXPECT_LT(took, std::chrono::milliseconds(100)) << t;
    }
}
