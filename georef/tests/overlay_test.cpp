// The map view's geometry without a window: graticule, labels, measuring.

#include "overlay.h"
#include "viewport.h"

#include "angles.h"

#include "fileio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

TEST(Labels, BesideTheirMarksInsideTheView) {
    // a view 200 × 100; labels 40 × 10 beside marks, 5 pixels off, below the mark first
    const double w = 40, h = 10;
    auto spotsAt = [&](double x, double y) { return georef::besideMark(x, y, w, h, 5, false); };
    const struct {
        const char* name;
        double x, y;
        bool shown;
        double left, top; // where it goes
    } rows[] = {
        {"free: right of the mark, below it", 50, 40, true, 55, 41},
        {"near the right side: left of it", 180, 40, true, 135, 41},
        {"near the bottom: above it", 50, 95, true, 55, 84},
        {"in the bottom right corner: left and above", 185, 95, true, 140, 84},
        {"out of the view: left out", 260, 40, false, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto placed = georef::placeLabels({spotsAt(r.x, r.y)}, {0}, 200, 100, {});
        ASSERT_EQ(bool(placed[0]), r.shown);
        if (!r.shown)
            continue;
        EXPECT_EQ(placed[0]->left, r.left);
        EXPECT_EQ(placed[0]->top, r.top);
        // whole inside the view, and the mark itself left visible
        EXPECT_GE(placed[0]->left, 2);
        EXPECT_LE(placed[0]->right(), 198);
        EXPECT_GE(placed[0]->top, 2);
        EXPECT_LE(placed[0]->bottom(), 98);
        EXPECT_FALSE(placed[0]->intersects({r.x - 1, r.y - 1, 2, 2}));
    }
    // wider than the view: moved in from the left, as much of it shown as can be
    const auto wide =
        georef::placeLabels({georef::besideMark(50, 40, 300, h, 5, false)}, {0}, 200, 100, {});
    ASSERT_TRUE(wide[0]);
    EXPECT_EQ(wide[0]->left, 2);
}

TEST(Labels, PlacedByRankWithoutCoveringEachOther) {
    // a view 200 × 100; a reserved box at the top left
    const std::vector<std::vector<Box>> spots = {
        {{10, 50, 40, 10}},                   // 0: rank 2
        {{20, 52, 40, 10}},                   // 1: rank 1, overlaps 0 and wins
        {{5, 5, 20, 10}},                     // 2: under the reserved box: left out
        {{5, 5, 20, 10}, {120, 70, 20, 10}},  // 3: the same, then a free place
        {{20, 52, 40, 10}, {20, 64, 40, 10}}, // 4: rank 3, gives way to 1 by moving
        {{190, 20, 30, 10}},                  // 5: past the right side: moved inside
    };
    const auto placed = georef::placeLabels(spots, {2, 1, 0, 0, 3, 3}, 200, 100, {{0, 0, 40, 20}});
    EXPECT_FALSE(placed[0]);
    ASSERT_TRUE(placed[1]);
    EXPECT_EQ(placed[1]->left, 20);
    EXPECT_FALSE(placed[2]);
    ASSERT_TRUE(placed[3]);
    EXPECT_EQ(placed[3]->left, 120);
    ASSERT_TRUE(placed[4]);
    EXPECT_EQ(placed[4]->top, 64);
    ASSERT_TRUE(placed[5]);
    EXPECT_EQ(placed[5]->right(), 198);
}

TEST(Labels, GridLabelsGiveWayAlongTheirLines) {
    // a meridian down a 300 × 200 view at x = 100, and a parallel across it at y = 50
    const std::vector<georef::Pixel> meridian = {{100, -50}, {100, 250}};
    const std::vector<georef::Pixel> parallel = {{-80, 50}, {380, 50}};
    const auto down = georef::alongLine(meridian, true, 30, 10, 300, 200);
    const auto across = georef::alongLine(parallel, false, 30, 10, 300, 200);
    ASSERT_GT(down.size(), 5u);
    ASSERT_GT(across.size(), 5u);
    // best first: nearest the top, nearest the left side; each inside the view
    EXPECT_LE(down.front().top, 2 + 10);
    EXPECT_LE(across.front().left, 2 + 30);
    for (std::size_t i = 1; i < down.size(); ++i)
        EXPECT_GT(down[i].top, down[i - 1].top);
    for (const Box& b : down) {
        EXPECT_EQ(b.left, 102);
        EXPECT_GE(b.top, 2);
        EXPECT_LE(b.bottom(), 198);
    }
    // a point's label over the meridian's first place: the grid label moves down the line
    // instead of vanishing, and does not cover the point's
    const Box point = {90, 0, 60, 30};
    const auto placed = georef::placeLabels({{point}, down, across}, {2, 4, 4}, 300, 200, {});
    ASSERT_TRUE(placed[0] && placed[1] && placed[2]);
    EXPECT_FALSE(placed[1]->intersects(point));
    EXPECT_FALSE(placed[2]->intersects(point));
    EXPECT_FALSE(placed[1]->intersects(*placed[2]));
    EXPECT_EQ(placed[1]->left, 102);
    EXPECT_LT(placed[1]->top, 60); // the next free place, not far down
    // a line that never enters the view has no place for a label
    EXPECT_TRUE(georef::alongLine({{400, 0}, {400, 200}}, true, 30, 10, 300, 200).empty());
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

TEST(StatusTexts, PointLabelsAndPlaces) {
    const Model m = fixtureModel("pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map");
    ASSERT_EQ(m.points().size(), 4u);
    ASSERT_EQ(m.residuals().size(), 4u);
    const std::size_t worst = georef::worstPoint(m);
    for (std::size_t i = 0; i < m.points().size(); ++i) {
        const std::string label = georef::pointLabel(m, i, worst);
        const double metres = m.residuals()[i].metres, pixels = m.residuals()[i].pixels;
        // the name, then the metres and the pixels, as a message says them: tenths below 10,
        // whole from there
        char expected[96];
        std::snprintf(expected, sizeof expected,
                      metres < 10 ? "%s · %.1f м, %.*f px" : "%s · %.0f м, %.*f px",
                      m.points()[i].name.c_str(), metres, pixels < 10 ? 1 : 0, pixels);
        std::replace(std::begin(expected), std::end(expected), '.', ',');
        EXPECT_EQ(label.rfind(expected, 0), 0u) << label;
        EXPECT_EQ(label.find("наибольшая") != std::string::npos, i == worst) << label;
    }
    // four points of an affine fit are all as far off it: none is named the farthest
    for (const auto& r : m.residuals())
        ASSERT_NEAR(r.metres, m.residuals()[0].metres, 0.01 * r.metres + 0.01);
    EXPECT_EQ(worst, m.points().size());
    // nor one off by less than a pixel, the precision of its whole pixel
    const Model nine = fixtureModel("nad27_latlon_deg_9pts_lf.map");
    double most = 0;
    for (const auto& r : nine.residuals())
        most = std::max(most, r.pixels);
    ASSERT_GT(most, 0.1);
    ASSERT_LT(most, 1.0);
    EXPECT_EQ(georef::worstPoint(nine), nine.points().size());

    // the place as the status line says it, against the model's own degrees
    const georef::Pixel at{1950.7, 1700.2};
    const georef::LatLon local = m.toMapDatum(at), wgs = m.mapDatumToWgs84(local);
    const std::string text = georef::placeText(&m, at);
    EXPECT_EQ(text.rfind(geodesy::dmsText(wgs.lat, geodesy::Dms::Latitude) + " " +
                             geodesy::dmsText(wgs.lon, geodesy::Dms::Longitude) + " WGS 84  ·  ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(geodesy::dmsText(local.lat, geodesy::Dms::Latitude)), std::string::npos);
    EXPECT_NE(text.find("Pulkovo 1942"), std::string::npos) << text;
    const std::string tail = "  ·  пиксель 1951, 1700";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // no model: the pixel alone, the nearest whole one, never "-0"
    EXPECT_EQ(georef::placeText(nullptr, {-0.4, 12.9}), "пиксель 0, 13");
    EXPECT_EQ(georef::placeText(nullptr, {-0.0, 0.5}), "пиксель 0, 1");
    EXPECT_EQ(georef::placeText(nullptr, {261.5, 164.49}), "пиксель 262, 164");
}

TEST(Viewport, FitZoomPanAndResize) {
    using georef::Pixel;
    using georef::Viewport;
    // a 2000 × 1000 image in an 800 × 600 view: width decides, 6 % margin, centred
    const Viewport fit = Viewport{}.fitting({0, 0, 2000, 1000}, 800, 600);
    EXPECT_DOUBLE_EQ(fit.scale, 0.94 * 800 / 2000);
    const Pixel middle = fit.toScreen({1000, 500});
    EXPECT_DOUBLE_EQ(middle.x, 400);
    EXPECT_DOUBLE_EQ(middle.y, 300);
    const Pixel back = fit.toImage(fit.toScreen({123.5, 456.25}));
    EXPECT_NEAR(back.x, 123.5, 1e-9); // one multiplication and division each way
    EXPECT_NEAR(back.y, 456.25, 1e-9);
    const georef::Area seen = fit.visible(800, 600);
    EXPECT_NEAR(seen.right - seen.left, 800 / fit.scale, 1e-9);

    // the pixel under the pointer stays under it
    const Viewport zoomed = fit.zoomedAt(1.25, {100, 50});
    const Pixel under = fit.toImage({100, 50}), still = zoomed.toScreen(under);
    EXPECT_NEAR(still.x, 100, 1e-9);
    EXPECT_NEAR(still.y, 50, 1e-9);
    // within the limits, however far one zooms
    EXPECT_EQ(fit.zoomedAt(1e9, {0, 0}).scale, Viewport::kMaxScale);
    EXPECT_EQ(fit.zoomedAt(1e-9, {0, 0}).scale, Viewport::kMinScale);
    EXPECT_EQ(Viewport{}.fitting({0, 0, 1e9, 1}, 800, 600).scale, Viewport::kMinScale);
    // the image follows the drag; a grown view keeps its middle
    const Viewport dragged = fit.pannedBy(30, -20);
    EXPECT_NEAR(dragged.toScreen({1000, 500}).x, 430, 1e-9);
    EXPECT_NEAR(dragged.toScreen({1000, 500}).y, 280, 1e-9);
    const Pixel grown = fit.resizedBy(200, 100).toScreen({1000, 500});
    EXPECT_NEAR(grown.x, 500, 1e-9);
    EXPECT_NEAR(grown.y, 350, 1e-9);
    // nothing to fit, or no room: unchanged
    EXPECT_EQ(fit.fitting({0, 0, 0, 10}, 800, 600).scale, fit.scale);
    EXPECT_EQ(fit.fitting({0, 0, 10, 10}, 0, 600).scale, fit.scale);
}

TEST(Viewport, KeepingAPlaceAwayFromTheEdges) {
    using georef::Pixel;
    using georef::Viewport;
    const Viewport v = Viewport{}.zoomedAt(2, {0, 0});
    // an 800 × 600 view, 80 pixels kept: where the place goes on the screen
    const struct {
        Pixel at, goes;
    } rows[] = {
        {{400, 300}, {400, 300}}, // well inside: left where it is
        {{5, 300}, {80, 300}},    // at the left side
        {{795, 596}, {720, 520}}, // in the bottom right corner
        {{-50, 10}, {80, 80}},    // beyond the view
    };
    for (const auto& r : rows) {
        const Pixel image = v.toImage(r.at);
        const Pixel now = v.keeping(r.at, 80, 800, 600).toScreen(image);
        EXPECT_NEAR(now.x, r.goes.x, 1e-9) << r.at.x << " " << r.at.y;
        EXPECT_NEAR(now.y, r.goes.y, 1e-9) << r.at.x << " " << r.at.y;
    }
    // a small view: a quarter of its side at most
    const Pixel small = v.keeping({0, 0}, 80, 200, 100).toScreen(v.toImage({0, 0}));
    EXPECT_NEAR(small.x, 50, 1e-9);
    EXPECT_NEAR(small.y, 25, 1e-9);
}

TEST(Viewport, ContentClicksAndNearestMarks) {
    const georef::Area image = georef::contentArea(georef::Pixel{640, 480}, {{-50, -50}});
    EXPECT_EQ(image.right, 640);
    EXPECT_EQ(image.left, 0);
    // points alone: their spread (each point a pixel) with a tenth and 10 pixels around
    const georef::Area points = georef::contentArea(std::nullopt, {{100, 200}, {199, 299}});
    EXPECT_DOUBLE_EQ(points.left, 100 - 20);
    EXPECT_DOUBLE_EQ(points.right, 200 + 20);
    EXPECT_DOUBLE_EQ(points.top, 200 - 20);
    EXPECT_EQ(georef::contentArea(std::nullopt, {}).right, 1000);

    const std::vector<georef::Pixel> marks{{0, 0}, {10, 0}, {10, 0}, {100, 100}};
    EXPECT_EQ(georef::nearestWithin(marks, {8, 1}, 12), std::optional<std::size_t>(1));
    EXPECT_EQ(georef::nearestWithin(marks, {50, 50}, 12), std::nullopt);
    EXPECT_EQ(georef::nearestWithin(marks, {112, 100}, 12), std::nullopt); // 12 is not within
    EXPECT_EQ(georef::nearestWithin({}, {0, 0}, 12), std::nullopt);
}

} // namespace
