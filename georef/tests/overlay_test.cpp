// The map view's geometry without a window: graticule, labels, measuring.

#include "overlay.h"

#include "fileio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using georef::Box;
using georef::Model;

Model fixtureModel(const char* name) {
    return Model::fromDocument(calibration::Document::load(
        calibration::readFile(std::filesystem::path(MCT_FIXTURES_DIR) / name)));
}

TEST(Graticule, StepIsTheSmallestSpacingNotBelowWanted) {
    const struct {
        double wanted, step;
    } cases[] = {
        {0, 1 / 3600.0},
        {1 / 3600.0, 1 / 3600.0},
        {1.5 / 3600, 2 / 3600.0},
        {4 / 60.0, 5 / 60.0},
        {0.4, 0.5},
        {0.6, 1},
        {40, 45},
        {89, 90},
        {1000, 90},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(georef::graticuleStep(c.wanted), c.step) << c.wanted;
    // about one line per 110 pixels: a 1100 × 550 view of 1° × 0.5° takes 6′
    EXPECT_DOUBLE_EQ(georef::graticuleStepFor({56, 56.5, 37, 38}, 1100, 550), 10 / 60.0);
}

TEST(Graticule, LabelsAndSpacingTexts) {
    const struct {
        double v, step;
        bool latitude;
        const char* text;
    } cases[] = {
        {56.75, 0.25, true, "56°45'N"},
        {-33.5, 1, true, "33°S"},
        {37.175, 1 / 120.0, false, "37°10'30\"E"},
        {181, 1, false, "179°W"},
        {0, 1, true, "0°"},
        {180, 5, false, "180°"},
        {-180, 5, false, "180°"},
        {-0.5, 0.5, false, "0°30'W"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(georef::graticuleLabel(c.v, c.step, c.latitude), c.text) << c.v;
    EXPECT_EQ(georef::stepText(5 / 60.0), "5′");
    EXPECT_EQ(georef::stepText(30 / 3600.0), "30″");
    EXPECT_EQ(georef::stepText(2), "2°");
}

// Every traced line lies on its parallel or meridian, as the model reads its pixels back.
TEST(Graticule, LinesLieOnTheirDegrees) {
    const Model m = fixtureModel("pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map");
    const auto extent = georef::extentOf(m, {0, 0, 3900, 3400}, 8);
    ASSERT_TRUE(extent);
    const double step = 5 / 60.0;
    const auto lines = georef::graticuleLines(m, *extent, step);
    int meridians = 0, parallels = 0;
    for (const auto& g : lines) {
        (g.meridian ? meridians : parallels)++;
        EXPECT_NEAR(std::remainder(g.degrees / step, 1), 0, 1e-9);
        for (const auto& p : g.course) {
            const georef::LatLon back = m.toMapDatum(p);
            // the inverse goes through the projection both ways: a millimetre on the ground
            EXPECT_NEAR(g.meridian ? back.lon : back.lat, g.degrees, 1e-8);
        }
    }
    EXPECT_GE(meridians, 6); // 37° 30′ of longitude and 15′ of latitude, widened by a step
    EXPECT_GE(parallels, 4);
}

TEST(Labels, PlacedByRankWithoutCoveringEachOther) {
    // a view 200 × 100; a reserved box at the top left
    const std::vector<Box> boxes = {
        {10, 50, 40, 10},  // 0: rank 2
        {20, 52, 40, 10},  // 1: rank 1, overlaps 0 and wins
        {190, 20, 30, 10}, // 2: past the right side: moved inside
        {50, 95, 30, 10},  // 3: off the bottom: left out
        {5, 5, 20, 10},    // 4: under the reserved box: left out
        {120, 70, 20, 10}, // 5: free
    };
    const auto placed = georef::placeLabels(boxes, {2, 1, 3, 3, 0, 3}, 200, 100, {{0, 0, 40, 20}});
    EXPECT_FALSE(placed[0]);
    ASSERT_TRUE(placed[1]);
    EXPECT_EQ(placed[1]->left, 20);
    ASSERT_TRUE(placed[2]);
    EXPECT_EQ(placed[2]->right(), 198);
    EXPECT_FALSE(placed[3]);
    EXPECT_FALSE(placed[4]);
    ASSERT_TRUE(placed[5]);
}

TEST(Measuring, GroundMinusMapTheShorterWayRound) {
    const struct {
        georef::LatLon ground, map;
        double north, east;
    } cases[] = {
        {{56, 37.0}, {56.001, 37.002}, -3.6, -7.2},
        {{-16.5, -179.999}, {-16.5, 179.999}, 0, 7.2}, // across 180° eastwards
        {{-16.5, 179.999}, {-16.5, -179.999}, 0, -7.2},
    };
    for (const auto& c : cases) {
        const georef::Offset d = georef::groundMinusMap(c.ground, c.map);
        EXPECT_NEAR(d.north, c.north, 1e-6);
        EXPECT_NEAR(d.east, c.east, 1e-6);
    }
    const Model m = fixtureModel("pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map");
    const georef::Area map{0, 0, 3900, 3400};
    EXPECT_FALSE(georef::farOffTheMap(m, m.toWgs84({1950, 1700}), map));
    EXPECT_FALSE(georef::farOffTheMap(m, m.toWgs84({-3800, 1700}), map)); // a map's width off
    EXPECT_TRUE(georef::farOffTheMap(m, m.toWgs84({-4000, 1700}), map));
    EXPECT_TRUE(georef::farOffTheMap(m, {-56, 37}, map));
}

} // namespace
