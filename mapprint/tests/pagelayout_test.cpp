// The page layout as numbers: paper, pages over the ground, neighbours, the assembly index, the
// scale bar and texts, the grid's values and crossings, the projection's scale.

#include "commands.h"
#include "nomenclature.h"
#include "pagelayout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace mapprint;

// Names are matched whatever their letter case, while sizes are held in portrait and landscape
// merely swaps the two sides, so A4 turned is 297 mm wide.
TEST(PageLayout, PaperSizesAndNames) {
    const struct {
        const char* name;
        double w, h;
    } rows[] = {
        {"A4", 210, 297}, {"a3", 297, 420}, {"A2", 420, 594}, {"A1", 594, 841}, {"A0", 841, 1189}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto paper = paperFromName(r.name);
        ASSERT_TRUE(paper);
        EXPECT_EQ(paperSize(*paper, false).width, r.w);
        EXPECT_EQ(paperSize(*paper, false).height, r.h);
        EXPECT_EQ(paperSize(*paper, true).width, r.h);
        // The expected name takes just the digit from the row, so "a3" has to come back as "A3".
        EXPECT_EQ(paperName(*paper), std::string("A") + r.name[1]);
    }
    // "A" and "A44" make sure the whole string is matched, not a prefix of it.
    for (const char* bad : {"A5", "B4", "A", "A44", ""})
        EXPECT_FALSE(paperFromName(bad)) << bad;
}

// At 1:25,000 a millimetre is 25 m; A4 portrait's frame is 190 × 270 mm, so 4750 × 6750 m,
// and with 10 mm overlap each further page adds 4500 m across and 6500 m down.
TEST(PageLayout, PagesCoverTheGroundWithTheOverlap) {
    // The rows sit on the edges of the page count. At 10 mm, or 250 m, of overlap two columns
    // reach 4750 + 4500 = 9250 m and two rows 6750 + 6500 = 13250 m; one metre more across needs a
    // third column. In the last two rows 6000 m is 240 mm on paper, too wide for the 190 mm
    // portrait frame but not for the landscape one.
    const struct {
        const char* name;
        double wide, tall; // the ground, m
        bool landscape;
        double overlap;
        int columns, rows;
    } rows[] = {
        {"fits one page", 4000, 6000, false, 10, 1, 1},
        {"exactly one frame", 4750, 6750, false, 10, 1, 1},
        {"a metre wider", 4751, 6750, false, 10, 2, 1},
        {"two frames less overlap", 9250, 6750, false, 10, 2, 1},
        {"a metre more", 9251, 13250, false, 10, 3, 2},
        {"no overlap", 9500, 6750, false, 0, 2, 1},
        {"landscape turns the frame", 6000, 4000, true, 10, 1, 1},
        {"portrait for the same ground", 6000, 4000, false, 10, 2, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        PrintOptions o;
        o.scale = 25000;
        o.landscape = r.landscape;
        o.overlapMm = r.overlap;
        // The bounds are west, south, east, north. The {1, 1} says a projected unit is one ground
        // metre, so a millimetre stands for 25 units here.
        const Layout l =
            layoutPages({1000, 2000, 1000 + r.wide, 2000 + r.tall}, paperScale({1, 1}, o.scale), o);
        EXPECT_EQ(l.columns, r.columns);
        EXPECT_EQ(l.rows, r.rows);
        ASSERT_EQ(l.pages.size(), std::size_t(r.columns * r.rows));
        // the pages together span the ground, centred on it
        const Page& first = l.pages.front();
        // Pages run row by row from the north-west, so the last is the south-east one and its
        // lower right frame corner ends the covered ground.
        const Page& last = l.pages.back();
        const auto se = l.ground(last, l.frame.right, l.frame.bottom);
        EXPECT_LE(first.west, 1000);
        EXPECT_GE(first.north, 2000 + r.tall);
        EXPECT_GE(se.east, 1000 + r.wide);
        EXPECT_LE(se.north, 2000);
        EXPECT_NEAR((first.west + se.east) / 2, 1000 + r.wide / 2, 1e-6);
        if (r.columns > 1) { // the overlap is the same strip of ground on both pages
            // The ground at page 1's right frame edge is located on page 2, where it must lie one
            // overlap in from the left edge; with no overlap it falls on the edge itself.
            EXPECT_NEAR(l.xMm(l.pages[1], l.ground(first, l.frame.right, 0).east),
                        l.frame.left + r.overlap, 1e-9);
        }
    }
}

TEST(PageLayout, NeighboursOfATwoByTwoSetAndItsIndex) {
    PrintOptions o;
    o.scale = 25000;
    // 9000 m exceeds one 4750 m frame and 13000 m one 6750 m frame, yet two of each suffice. The
    // overlap keeps its default, which must be above zero for the index rectangles to overlap
    // below.
    const Layout l = layoutPages({0, 0, 9000, 13000}, paperScale({1, 1}, o.scale), o);
    ASSERT_EQ(l.pages.size(), 4u);
    // Neighbours are given as page numbers counted from 1, so 0 can mean there is none. Page 1 has
    // page 2 to its right and page 3 below.
    const struct {
        int above, below, left, right;
    } want[] = {{0, 3, 0, 2}, {0, 4, 1, 0}, {1, 0, 0, 4}, {2, 0, 3, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const Page& p = l.pages[static_cast<std::size_t>(i)];
        EXPECT_EQ(p.number, i + 1);
        EXPECT_EQ(p.above, want[i].above);
        EXPECT_EQ(p.below, want[i].below);
        EXPECT_EQ(p.left, want[i].left);
        EXPECT_EQ(p.right, want[i].right);
    }
    // the index keeps the pages' places and proportions, inside one frame
    const IndexPage ix = indexPage(l);
    ASSERT_EQ(ix.pages.size(), 4u);
    EXPECT_NEAR(ix.pages[0].width() / ix.pages[0].height(), l.frame.width() / l.frame.height(),
                1e-9);
    EXPECT_LT(ix.pages[0].left, ix.pages[1].left);
    EXPECT_LT(ix.pages[1].left, ix.pages[0].right); // they overlap
    EXPECT_NEAR(ix.pages[2].left, ix.pages[0].left, 1e-9);
    EXPECT_LT(ix.pages[0].top, ix.pages[2].top);
    for (const Rect& r : ix.pages) {
        EXPECT_GE(r.left, l.frame.left - 1e-9);
        EXPECT_LE(r.right, l.frame.right + 1e-9);
        EXPECT_GE(r.top, l.frame.top - 1e-9);
        EXPECT_LE(r.bottom, l.frame.bottom + 1e-9);
    }
}

TEST(PageLayout, PagesOutsideTheSheetsAreLeftOut) {
    // an L of three sheets: the north-east quarter has no map
    PrintOptions o;
    // Without overlap the ground of 9500 × 13500 m is exactly two frames each way, so pages meet
    // at 4750 m east and 6750 m north and each outline below falls inside a single page.
    o.scale = 25000;
    o.overlapMm = 0;
    const auto square = [](double w, double s) {
        return std::vector<georef::Projected>{
            {w, s}, {w + 4000, s}, {w + 4000, s + 6000}, {w, s + 6000}};
    };
    const Layout l = layoutPages({0, 0, 9500, 13500}, paperScale({1, 1}, o.scale), o,
                                 {square(200, 200), square(5000, 200), square(200, 7000)});
    // Rows and columns still count the full grid, so their product may exceed the number of pages.
    EXPECT_EQ(l.rows, 2);
    EXPECT_EQ(l.columns, 2);
    ASSERT_EQ(l.pages.size(), 3u);
    EXPECT_EQ(l.pages[0].right, 0); // page 1's east is empty ground
    EXPECT_EQ(l.pages[0].below, 2);
    // Numbers close up over the gap: the page after the first is the south-west one, in the next
    // row.
    EXPECT_EQ(l.pages[1].column, 0);
    EXPECT_EQ(l.pages[1].right, 3);
    EXPECT_EQ(l.pages[2].left, 2);
    EXPECT_EQ(l.pages[2].above, 0);
}

TEST(PageLayout, ScaleTextsAndBar) {
    // A centimetre is scale / 100 metres, told in kilometres from 1000 up. The noun follows the
    // number: 101 takes the singular, and a fraction such as 2,5 takes the form used with 2.
    const struct {
        long scale;
        const char* text;
    } texts[] = {
        {25000, "Масштаб 1:25 000, в 1 сантиметре 250 метров"},
        {50000, "Масштаб 1:50 000, в 1 сантиметре 500 метров"},
        {100000, "Масштаб 1:100 000, в 1 сантиметре 1 километр"},
        {200000, "Масштаб 1:200 000, в 1 сантиметре 2 километра"},
        {1000000, "Масштаб 1:1 000 000, в 1 сантиметре 10 километров"},
        {250000, "Масштаб 1:250 000, в 1 сантиметре 2,5 километра"},
        {10100, "Масштаб 1:10 100, в 1 сантиметре 101 метр"},
        {12345, "Масштаб 1:12 345, в 1 сантиметре 123,45 метра"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(scaleText(t.scale), t.text);
    // The segment is the longest round length whose bar still fits maxMm. With four segments, as
    // in the labels below, 500 m at 1:25,000 makes 4 × 20 = 80 mm: too long for 63 mm, so 200 m is
    // taken, but fine for 100 mm.
    const struct {
        long scale;
        double maxMm, segmentMetres, segmentMm;
    } bars[] = {
        {25000, 63, 200, 8}, {25000, 100, 500, 20}, {100000, 63, 1000, 10}, {50000, 30, 200, 4}};
    for (const auto& b : bars) {
        SCOPED_TRACE(b.scale);
        const ScaleBar bar = scaleBar(b.scale, b.maxMm);
        EXPECT_EQ(bar.segmentMetres, b.segmentMetres);
        EXPECT_NEAR(bar.segmentMm, b.segmentMm, 1e-9);
        EXPECT_LE(bar.segments * bar.segmentMm, b.maxMm);
    }
    using Labels = std::vector<std::string>;
    // The fields are segment metres, segment count and segment millimetres. One unit serves the
    // whole bar and stands on the last label alone; a bar of 1000 m in all stays in metres, though
    // lengthText gives 1 km for that length.
    EXPECT_EQ(scaleBarLabels({250, 4, 10}), (Labels{"0", "250", "500", "750", "1000 м"}));
    EXPECT_EQ(scaleBarLabels({500, 4, 10}), (Labels{"0", "0,5", "1", "1,5", "2 км"}));
    EXPECT_EQ(scaleBarLabels({5000, 4, 10}), (Labels{"0", "5", "10", "15", "20 км"}));
    EXPECT_EQ(pagesText(1, Paper::A4, false), "1 страница A4");
    EXPECT_EQ(pagesText(4, Paper::A3, true), "4 страницы A3 альбомной ориентации");
    EXPECT_EQ(pagesText(12, Paper::A0, false), "12 страниц A0");
    // 21 takes the singular as 1 does, while 12 takes the plural.
    EXPECT_EQ(pagesText(21, Paper::A4, false), "21 страница A4");
    EXPECT_EQ(lengthText(500), "500 м");
    EXPECT_EQ(lengthText(2500), "2,5 км");
    EXPECT_EQ(lengthText(1000), "1 км");
}

TEST(PageLayout, KilometreGrid) {
    // The spacing grows with the scale so that lines stay at least 20 mm apart on paper: 1000 m at
    // 1:50,000 and 2000 m at 1:100,000 are both 20 mm.
    const struct {
        long scale;
        double spacing;
    } rows[] = {{10000, 1000},  {25000, 1000},  {50000, 1000},
                {100000, 2000}, {200000, 5000}, {1000000, 20000}};
    for (const auto& r : rows)
        EXPECT_EQ(gridSpacing(r.scale), r.spacing) << r.scale;
    // The values are multiples of the spacing, not steps from the start, and one equal to the
    // upper bound is included.
    EXPECT_EQ(gridValues(6171500, 6174000, 1000), (std::vector<double>{6172000, 6173000, 6174000}));
    EXPECT_EQ(gridValues(-1500, 500, 1000), (std::vector<double>{-1000, 0}));
    EXPECT_TRUE(gridValues(0, 1e12, 1).empty()); // no runaway
    EXPECT_EQ(kilometreLabel(7418000), "7418");
    // The label rounds to the nearest kilometre; cutting off the fraction would print 6171 for a
    // line a hair short of 6172 km.
    EXPECT_EQ(kilometreLabel(6171999.6), "6172");
}

TEST(PageLayout, EdgeCrossings) {
    // Left, top, right, bottom in paper millimetres, with y growing downwards.
    const Rect r{10, 10, 200, 280};
    const auto c = edgeCrossings({{50, 0}, {50, 300}}, r);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].side, Side::Top);
    // The position is measured along the side crossed: x on the top and bottom, y on the left and
    // right.
    EXPECT_EQ(c[0].at, 50);
    EXPECT_EQ(c[1].side, Side::Bottom);
    // a bent line: in from the left, out at the right; a vertex on the edge counts once
    const auto bent = edgeCrossings({{0, 100}, {10, 100}, {100, 150}, {300, 150}}, r);
    // The vertex (10, 100) lies on the left edge and belongs to two segments, which could each
    // report it.
    ASSERT_EQ(bent.size(), 2u);
    EXPECT_EQ(bent[0].side, Side::Left);
    EXPECT_NEAR(bent[0].at, 100, 1e-9);
    EXPECT_EQ(bent[1].side, Side::Right);
    EXPECT_NEAR(bent[1].at, 150, 1e-9);
    EXPECT_TRUE(edgeCrossings({{20, 20}, {30, 30}}, r).empty());
    // A segment with a NaN end gives nothing, even though its other end is beyond the rectangle.
    EXPECT_TRUE(edgeCrossings({{NAN, 0}, {50, 300}}, r).empty());
}

// A sheet's Gauss–Krüger fit is in metres at the zone's scale factor 1 + y²/2R²; north leans
// by the meridians' convergence, (λ − λ0)·sin φ; a Mercator map's metres are 1/cos φ of the
// ground's.
TEST(PageLayout, ProjectionScaleAndNorth) {
    const geodesy::SheetFrame sheet = geodesy::sheetFromName("N-37-004");
    const calibration::Document doc = dravolt::SheetCalibration(
        sheet, {{{100, 100}, {3100, 100}, {3100, 4100}, {100, 4100}}}, "x.tif", 3200, 4200);
    const georef::Model gk = georef::Model::fromDocument(doc);
    // The middle of the four frame corners in scan pixels, matching the sheet's middle latitude
    // and longitude taken next.
    const georef::Projected mid = gk.toProjected({1600, 2100});
    const double lat = (sheet.north + sheet.south) / 2, lon = (sheet.west + sheet.east) / 2;
    // Zone 7 eastings carry the zone number and a 500 km offset, so subtracting 7,500,000 leaves
    // the distance from the central meridian, 39° E.
    const double y = mid.east - 7500000, r = 6371000;
    // The result reuses PaperScale, but its fields hold projected units per ground metre here, not
    // per millimetre; paperScale brings in the map scale.
    const PaperScale k = unitsPerGroundMetre(gk, mid);
    // The sheet's middle is about 78 km west of the meridian, which makes the extra term some
    // 7.5e-5. The tolerance is smaller, so a plain factor of 1 would fail.
    EXPECT_NEAR(k.eastPerMm, 1 + y * y / (2 * r * r), 5e-5);
    EXPECT_NEAR(k.northPerMm, 1 + y * y / (2 * r * r), 5e-5);
    const double pi = 3.14159265358979323846;
    // West of the central meridian the longitude difference is negative, so the expected angle is
    // positive, about 1.03°: true north leans clockwise from grid north.
    EXPECT_NEAR(trueNorthDegrees(gk, mid), -(lon - 39) * std::sin(lat * pi / 180), 0.01);
    EXPECT_FALSE(wantsGraticule(gk));

    // Two points at opposite corners, 61° N 30° E and 59° N 32° E, put the place measured below,
    // 60° N 31° E, inside the map.
    const calibration::Document merc = calibration::Document::load(std::string_view(
        "OziExplorer Map Data File Version 2.2\r\nm\r\nm.tif\r\n1 ,Map Code,\r\n"
        "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\nReserved 1\r\nReserved 2\r\n"
        "Magnetic Variation,,,E\r\n"
        "Map Projection,Mercator,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No\r\n"
        "Point01,xy,    0,    0,in, deg,  61,  0.0000,N,  30,  0.0000,E, grid,   ,,,N\r\n"
        "Point02,xy, 1000, 1000,in, deg,  59,  0.0000,N,  32,  0.0000,E, grid,   ,,,N\r\n"
        "Projection Setup,,,,,,,,,,\r\n"));
    const georef::Model m = georef::Model::fromDocument(merc);
    const georef::Projected at = m.project({{60, 31}})[0];
    const PaperScale km = unitsPerGroundMetre(m, at);
    // the ellipsoid's Mercator: sec φ · √(1 − e² sin² φ)
    EXPECT_NEAR(km.eastPerMm, 2 * std::sqrt(1 - 0.00669438 * 0.75), 1e-4);
    // Mercator is conformal, so the stretch is the same both ways, and its meridians run straight
    // up, which leaves north no lean.
    EXPECT_NEAR(km.northPerMm, km.eastPerMm, 1e-4);
    EXPECT_NEAR(trueNorthDegrees(m, at), 0, 1e-9);
    EXPECT_TRUE(wantsGraticule(m));
}

} // namespace
