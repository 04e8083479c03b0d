/*
 * Checks how GPX text becomes waypoints and tracks, and how coordinates typed by hand become a
 * latitude and a longitude. The GPX cases pass whole documents to readGpx and expect either points
 * or a GpxError whose message holds a given fragment. The typed cases go through parseCoordinates,
 * which refuses by an empty result and not by an exception. Inputs are built in memory and no test
 * leaves anything for another, so their order does not matter.
 */
#include "groundtruth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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
    // Marks the rows that must be refused. NaN is unequal even to itself, so the loop tests for it
    // with isnan.
    const double none = std::numeric_limits<double>::quiet_NaN();
    // A comma may separate the pair or stand for the decimal point, and a hemisphere letter may
    // come before or after its number. S and W negate: 33 52 30 S is -(33 + 52.5 / 60) = -33.875.
    // Sixty minutes or seconds are refused, not carried over.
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
    };
    for (const Row& r : rows) {
        const auto g = georef::parseCoordinates(r.text);
        if (std::isnan(r.lat)) {
            EXPECT_FALSE(g) << r.text;
            continue;
        }
        // An ASSERT, since the lines below dereference the result and an empty one must end the
        // test here.
        ASSERT_TRUE(g) << r.text;
        // both sides are the same decimal arithmetic; the bound only absorbs its rounding
        EXPECT_NEAR(g->lat, r.lat, 1e-12) << r.text;
        EXPECT_NEAR(g->lon, r.lon, 1e-12) << r.text;
    }
    // a paste of anything long is no coordinate pair and costs nothing to refuse
    EXPECT_FALSE(georef::parseCoordinates(std::string(100000, '5')));
}
