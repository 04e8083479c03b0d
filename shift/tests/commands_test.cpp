/*
 * Checks the calibration commands (offset shift, corner recalibration, datum change, waypoint and
 * GPX lists) and the rules that decide which of them are offered. Tests build a Document in
 * memory, mostly through calibrationWith, pass it to a command that returns a new Document or a
 * list, and compare single lines byte for byte. Line indexes count from 0 with the first Point
 * line at 9, while comma-separated fields count from 1. Failures are expected as exceptions, so a
 * command that throws hands back no half-changed document. Later tests cover splitting over
 * threads, scanned sheet corners, running time on large input and the .map files of a fixture
 * folder.
 */
#include "commands.h"
#include "fields.h"
#include "layout.h"
#include "nomenclature.h"
#include "numbers.h"
#include "walker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

using namespace dravolt;
using calibration::ConversionError;
using calibration::Document;

namespace {

// The blank third field, the pixel column, is what makes a Point line unused. Commands must
// neither convert such a line nor trip over its empty degree fields.
const std::string kUnusedPoint =
    "Point05,xy,     ,     ,in, deg,    ,        ,N,    ,        ,E, grid,   ,           ,"
    "           ,N";

// A calibration with the header lines 0 to 8, the given Point lines and a corner block.
Document calibrationWith(std::vector<std::string> points,
                         std::vector<std::string> corners = {
                             "MMPNUM,4", "MMPXY,1,0,0", "MMPXY,2,4000,0", "MMPXY,3,4000,3000",
                             "MMPXY,4,0,3000", "MMPLL,1,  37.000000,  56.000000",
                             "MMPLL,2,  37.500000,  56.000000", "MMPLL,3,  37.500000,  55.750000",
                             "MMPLL,4,  37.000000,  55.750000", "MM1B,4.0"}) {
    std::vector<std::string> lines = {
        "OziExplorer Map Data File Version 2.2",
        "Sheet",
        "C:\\Maps\\sheet.png",
        "1 ,Map Code,",
        "Pulkovo 1942 (2),WGS 84,   0.0000,   0.0000,WGS 84",
        "Reserved 1",
        "Reserved 2",
        "Magnetic Variation,,,E",
        "Map Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No"};
    lines.insert(lines.end(), points.begin(), points.end());
    lines.push_back("Projection Setup,,,,,,,,,,");
    lines.push_back("Map Feature = MF ; Map Comment = MC");
    lines.insert(lines.end(), corners.begin(), corners.end());
    // The second argument says that the last line ends in a line break, which the commands are
    // expected to carry over.
    return Document(lines, true);
}

// Runs f and hands back the text of the ConversionError it throws. Another kind of exception is
// not caught here and fails the calling test. When nothing is thrown, the failure is recorded and
// an empty string returned, so the caller's comparison fails as well.
std::string expectConversionError(const std::function<void()>& f) {
    try {
        f();
    } catch (const ConversionError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no conversion error";
    return {};
}

// ---- open checks ----

TEST(OpenChecks, HeaderGridAndCorners) {
    // The first line only has to begin with "OziExplorer"; what follows is free.
    EXPECT_TRUE(isOziFile(Document({"OziExplorer Map Data File"})));
    EXPECT_TRUE(isOziFile(Document({"OziExplorerX"})));
    // The match starts at the very first byte and minds case, so a leading space, lower case, a
    // UTF-8 byte order mark and an empty line are each refused.
    for (const char* bad : {" OziExplorer", "oziexplorer", "\xEF\xBB\xBFOziExplorer", ""})
        EXPECT_FALSE(isOziFile(Document({bad}))) << bad;

    // A used grid point: pixels are given, the degree fields are blank and the position stands in
    // the grid fields.
    const std::string grid =
        "Point01,xy,  294, 3126,in, deg,    ,        ,N,    ,        ,E, grid,   ,       4000,"
        "       4000,N";
    // The same grid values without pixels. An unused point must not block the commands that cannot
    // work with grid coordinates.
    const std::string gridUnused =
        "Point02,xy,     ,     ,in, deg,    ,        ,N,    ,        ,E, grid,   ,       4000,"
        "       4000,N";
    EXPECT_TRUE(hasGridPoints(calibrationWith({kUnusedPoint, grid})));
    EXPECT_FALSE(hasGridPoints(calibrationWith({gridUnused, kUnusedPoint})));
    // Here the grid line stands after the Projection line, where Point lines no longer count as
    // calibration points.
    EXPECT_FALSE(hasGridPoints(calibrationWith({kUnusedPoint}, {grid})));
    EXPECT_FALSE(hasGridPoints(Document({"OziExplorer"})));

    // The corner block is cut down to the one line under test, which shows that the count line
    // alone decides and that MMPXY and MMPLL lines are not looked for.
    auto withMmpnum = [](const std::string& l) { return hasFourCorners(calibrationWith({}, {l})); };
    EXPECT_TRUE(withMmpnum("MMPNUM,4"));
    EXPECT_TRUE(withMmpnum("MMPNUM, 4 "));
    // Blanks around the 4 are accepted but "04" is not, so the field is compared as trimmed text
    // and not as a number.
    EXPECT_FALSE(withMmpnum("MMPNUM,04"));
    EXPECT_FALSE(withMmpnum("MMPNUM,5"));
    EXPECT_FALSE(hasFourCorners(calibrationWith({}, {})));

    EXPECT_EQ(datumName(calibrationWith({})), "Pulkovo 1942 (2)");
    // The name is everything before the first comma with its blanks kept; trimming is not done at
    // this stage.
    EXPECT_EQ(datumName(Document({"", "", "", "", " WGS 84 ,x"})), " WGS 84 ");
}

// ---- offset shift ----

TEST(OffsetShift, WorkedExample) {
    // 36 seconds north are 0.6 minutes, so 45.0 becomes 45.6; 18 seconds west are 0.3 minutes, so
    // 30.0 becomes 29.7. Corner lines hold decimal degrees with longitude first: 37.5 - 18/3600 =
    // 37.495 and 55.75 + 36/3600 = 55.76.
    const Document doc = calibrationWith(
        {"Point01,xy,  510,  226,in, deg,  55, 45.0000,N,  37, 30.0000,E, grid,   ,           ,"
         "           ,N",
         kUnusedPoint},
        {"MMPLL,1,  37.500000,  55.750000", "MM1B,4.0", "MMPLL,2,  37.500000,  55.750000"});
    const Document out = OffsetShift(doc, 36, -18);
    EXPECT_EQ(out.line(6), "Shifted,sec,36,N,-18,E");
    EXPECT_EQ(out.line(9), "Point01,xy,  510,  226,in, deg,  55,45.600000,N,  37,29.700000,E, "
                           "grid,   ,           ,           ,N");
    // The unused point must come back byte for byte, including its spacing.
    EXPECT_EQ(out.line(10), kUnusedPoint);
    EXPECT_EQ(out.line(13), "MMPLL,1,  37.495000,  55.760000");
    EXPECT_EQ(out.line(15), "MMPLL,2,  37.500000,  55.750000"); // after MM1B
    EXPECT_EQ(out.finalLineBreak(), doc.finalLineBreak());
}

TEST(OffsetShift, PointLineCases) {
    // Each row gives one Point line, a shift in seconds and the exact text expected. Degrees and
    // minutes are split before the minutes are rounded, which is why 59.9999996 prints as
    // 60.000000 instead of carrying into degree 56, while 59.9 + 0.2 does carry and gives 56 and
    // 0.1. Below zero degrees the sign has to sit on the minutes: 0.5 - 1 gives 0 and -0.5, with
    // the letter left as it was.
    struct Case {
        const char* name;
        std::string point;
        long double north, east;
        std::string expected;
    } cases[] = {
        {"east_zero_rewrites_longitude", "Point01,xy,1,2,in, deg,  55, 45.0000,N,  37, 30.0000,E",
         12.5, 0, "Point01,xy,1,2,in, deg,  55,45.208333,N,  37,30.000000,E"},
        {"below_equator", "Point01,xy,1,2,in, deg,0,0.5,N,10,0,E", -60, 0,
         "Point01,xy,1,2,in, deg,   0,-0.500000,N,  10,0.000000,E"},
        {"carries_into_next_degree", "Point01,xy,1,2,in, deg,55,59.900000,N,10,0,E", 12, 0,
         "Point01,xy,1,2,in, deg,  56,0.100000,N,  10,0.000000,E"},
        {"rounds_to_sixty_minutes", "Point01,xy,1,2,in, deg,55,59.9999996,N,10,0,E", 0.0000001L, 0,
         "Point01,xy,1,2,in, deg,  55,60.000000,N,  10,0.000000,E"},
        // letters S and W keep their meaning: north moves a southern latitude toward the
        // equator, east moves a western longitude toward Greenwich
        {"south_moves_north", "Point01,xy,1,2,in, deg,33,30.0,S,70,0,W", 60, 60,
         "Point01,xy,1,2,in, deg,  33,29.000000,S,  69,59.000000,W"},
        {"lower_case_letters", "Point01,xy,1,2,in, deg,33,30.0, s ,70,0, w", -60, 0,
         "Point01,xy,1,2,in, deg,  33,31.000000, s ,  70,0.000000, w"},
        {"other_letters_count_as_north_east", "Point01,xy,1,2,in, deg,33,30.0,X,70,0,", 60, 0,
         "Point01,xy,1,2,in, deg,  33,31.000000,X,  70,0.000000,"},
        {"west_crossing_greenwich", "Point01,xy,1,2,in, deg,0,0.5,N,0,0.25,W", 0, 30,
         "Point01,xy,1,2,in, deg,   0,0.500000,N,   0,-0.250000,W"},
        {"blank_field_3_untouched", "Point01,xy,   ,2,in, deg,x,y,N,z,w,E", 60, 60,
         "Point01,xy,   ,2,in, deg,x,y,N,z,w,E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OffsetShift(calibrationWith({c.point}), c.north, c.east).line(9), c.expected);
    }
}

TEST(OffsetShift, CornerLinesAndRepeatedShifts) {
    // Corner lines carry signed degrees and no letters, so a western longitude moves east by plain
    // addition: -120.5 + 36/3600 = -120.49. Values are padded to eleven characters, which leaves
    // no space before -120.490000.
    const Document doc = calibrationWith({}, {"MMPLL,1, -120.5, 37.5", "MMPLL,2,37.5,  -33.25"});
    const Document once = OffsetShift(doc, 0, 36);
    EXPECT_EQ(once.line(11), "MMPLL,1,-120.490000,  37.500000");
    EXPECT_EQ(once.line(12), "MMPLL,2,  37.510000, -33.250000");

    const Document pt = calibrationWith({"Point01,xy,1,2,in, deg,55,0,N,37,0,E"});
    const Document twice = OffsetShift(OffsetShift(pt, 10, 0), 5, 5);
    EXPECT_EQ(twice.line(6), "Shifted,sec,5,N,5,E");
    EXPECT_EQ(twice.line(9), "Point01,xy,1,2,in, deg,  55,0.250000,N,  37,0.083333,E");

    EXPECT_EQ(OffsetShift(pt, 0, 0), pt);
    // The record uses the shortest form of the number, with an exponent for small values and a
    // decimal point.
    EXPECT_EQ(OffsetShift(pt, 1e-5L, -0.25L).line(6), "Shifted,sec,1E-5,N,-0.25,E");
}

TEST(OffsetShift, PassBoundaries) {
    // MMPLL before the Projection line and a Point line after it stay; no MM1B runs to the end.
    Document doc({"OziExplorer", "", "", "", "", "", "", "", "", "MMPLL,1,1,1",
                  "Point01,xy,1,2,in, deg,55,0,N,37,0,E", "Projection,x",
                  "Point02,xy,1,2,in, deg,55,0,N,37,0,E", "MMPLL,1,1,1"});
    // 3600 seconds are one whole degree, so a line that was wrongly touched would stand out at
    // once.
    const Document out = OffsetShift(doc, 3600, 0);
    EXPECT_EQ(out.line(9), "MMPLL,1,1,1");
    EXPECT_EQ(out.line(10), "Point01,xy,1,2,in, deg,  56,0.000000,N,  37,0.000000,E");
    EXPECT_EQ(out.line(12), doc.line(12));
    // Longitude comes first in an MMPLL line, hence a shift north turns the second 1 into 2.
    EXPECT_EQ(out.line(13), "MMPLL,1,   1.000000,   2.000000");

    // No Projection line: the Point pass runs to the end, no corner line is touched.
    Document noProj({"OziExplorer", "", "", "", "", "", "", "", "",
                     "Point01,xy,1,2,in, deg,55,0,N,37,0,E", "MMPLL,1,1,1"});
    EXPECT_EQ(OffsetShift(noProj, 3600, 0).line(10), "MMPLL,1,1,1");
}

TEST(OffsetShift, MeasuredOffsetsJudged) {
    const double nan = std::nan("");
    // Two different measures apply. The usual range ends at a combined length of 300 seconds, and
    // 180 with 240 gives exactly that. The upper limit of 3600 holds for each direction by itself:
    // 3600 with -3600 is about 5091 seconds long and still counts as Unlikely, whereas 3600.01 in
    // one direction is BeyondLimit.
    struct Row {
        double north, east;
        MeasuredOffset verdict;
    } rows[] = {
        {0, 0, MeasuredOffset::None},
        {-0.0, 0, MeasuredOffset::None},
        {12.5, -3, MeasuredOffset::Usual},
        {180, 240, MeasuredOffset::Usual}, // exactly five minutes
        {180, 240.01, MeasuredOffset::Unlikely},
        {3600, -3600, MeasuredOffset::Unlikely},
        {3600.01, 0, MeasuredOffset::BeyondLimit},
        {0, -3600.01, MeasuredOffset::BeyondLimit},
        {nan, 0, MeasuredOffset::BeyondLimit}, // no number is never an offset to apply
    };
    // Both comparisons must be written so that a NaN ends up beyond the limit, since a NaN
    // compares false with everything.
    for (const Row& r : rows)
        EXPECT_EQ(judgeMeasuredOffset(r.north, r.east), r.verdict) << r.north << " " << r.east;
}

TEST(OffsetShift, BadFieldChangesNothing) {
    // The first point is good and the second is not, so the error comes after work has already
    // been done. The shift reads degrees as whole numbers and therefore refuses 55.5, unlike the
    // datum change further down.
    const Document doc = calibrationWith(
        {"Point01,xy,1,2,in, deg,55,0,N,37,0,E", "Point02,xy,1,2,in, deg,55.5,0,N,37,0,E"});
    EXPECT_EQ(expectConversionError([&] { OffsetShift(doc, 1, 1); }),
              "'55.5' is not a valid integer value");
    const Document badMinutes = calibrationWith({"Point01,xy,1,2,in, deg,55,4x,N,37,0,E"});
    EXPECT_EQ(expectConversionError([&] { OffsetShift(badMinutes, 1, 1); }),
              "'4x' is not a valid floating point value");
    // A trailing comma leaves an empty latitude. Empty is reported as a bad number and not taken
    // as zero.
    const Document badCorner = calibrationWith({}, {"MMPLL,1,  37.0,"});
    EXPECT_EQ(expectConversionError([&] { OffsetShift(badCorner, 1, 1); }),
              "'' is not a valid floating point value");
}

// ---- corner recalibration ----

TEST(CornerRecalibration, WorkedExample) {
    // Thirty unused points are turned into four used ones, one for each corner of the sheet.
    std::vector<std::string> points;
    for (int i = 1; i <= 30; ++i) {
        // "Point30" and its terminating zero fill the eight bytes exactly, so the numbers here
        // cannot go past two digits.
        char name[8];
        std::snprintf(name, sizeof name, "Point%02d", i);
        // Dropping the first seven characters removes "Point05" and keeps the rest of the unused
        // line from its first comma.
        points.push_back(name + kUnusedPoint.substr(7));
    }
    const Document out = CornerRecalibration(calibrationWith(points));
    // Point01 takes corner 1: pixel 0,0 from its MMPXY line and 56 N, 37 E from its MMPLL line.
    // Latitude is written first here although the MMPLL line has longitude first.
    EXPECT_EQ(out.line(9), "Point01,xy,   0,   0,in, deg,  56,0.000000,N,  37,0.000000,E, grid,   "
                           ",           ,           ,N");
    EXPECT_EQ(out.line(10), "Point02,xy,4000,   0,in, deg,  56,0.000000,N,  37,30.000000,E, grid,"
                            "   ,           ,           ,N");
    EXPECT_EQ(out.line(11), "Point03,xy,4000,3000,in, deg,  55,45.000000,N,  37,30.000000,E, "
                            "grid,   ,           ,           ,N");
    EXPECT_EQ(out.line(12), "Point04,xy,   0,3000,in, deg,  55,45.000000,N,  37,0.000000,E, grid,"
                            "   ,           ,           ,N");
    EXPECT_TRUE(calibration::beginsWith(out.line(13), "Projection"));
    // Point01 to Point04 are rewritten in place and Point05 to Point30 disappear, so four lines
    // remain over a calibration without points.
    EXPECT_EQ(out.lineCount(), calibrationWith({}).lineCount() + 4);
}

TEST(CornerRecalibration, EdgeCases) {
    // corners in any order, pixels past 65,535, places south and west
    const std::vector<std::string> corners = {"MMPNUM,4",
                                              "MMPLL,4,1,2",
                                              "MMPXY,3,7,8",
                                              "MMPXY,1,12000,70000",
                                              "MMPXY,2,1,1",
                                              "MMPXY,4,5,6",
                                              "MMPLL,1, -70.25, -33.5",
                                              "MMPLL,2,1,1",
                                              "MMPLL,3,3,4",
                                              "MM1B,4"};
    // Point lines keep their order, and each finds its corner by its own number. Numbers outside 1
    // to 4 (07, 00, -1) are dropped. No Point02 line is given, so corner 2 gets none: missing
    // lines are not added, and three remain.
    const Document out = CornerRecalibration(calibrationWith(
        {"Point07,xy", "Point03,xy", "Point00,xy", "Point01,xy", "Point-1,xy", "Point04,xy"},
        corners));
    EXPECT_EQ(out.line(9), "Point03,xy,   7,   8,in, deg,   4,0.000000,N,   3,0.000000,E, grid,   "
                           ",           ,           ,N");
    // A southern or western corner keeps the letters N and E and puts the sign on both parts:
    // -33.5 becomes -33 and -30 minutes, -70.25 becomes -70 and -15. Five-digit pixels widen the
    // field instead of being cut.
    EXPECT_EQ(out.line(10), "Point01,xy,12000,70000,in, deg, -33,-30.000000,N, -70,-15.000000,E, "
                            "grid,   ,           ,           ,N");
    EXPECT_TRUE(calibration::beginsWith(out.line(11), "Point04,xy,   5,   6"));
    EXPECT_TRUE(calibration::beginsWith(out.line(12), "Projection"));

    // Point lines not starting at line 9 are left alone.
    Document offset = calibrationWith({"Comment", "Point01,xy"}, corners);
    EXPECT_EQ(CornerRecalibration(offset), offset);
}

TEST(CornerRecalibration, FailuresChangeNothing) {
    // The point number is always the two characters after "Point", so "Point1,xy" yields "1," and
    // fails as a number.
    EXPECT_EQ(expectConversionError([] { CornerRecalibration(calibrationWith({"Point1,xy"})); }),
              "'1,' is not a valid integer value");
    // The block also lacks most corners, yet the unreadable number is what gets reported: numbers
    // are read before completeness is judged. Pixels must be whole numbers.
    EXPECT_EQ(expectConversionError([] {
                  CornerRecalibration(calibrationWith({}, {"MMPNUM,4", "MMPXY,1,1.5,0"}));
              }),
              "'1.5' is not a valid integer value");
    EXPECT_EQ(expectConversionError([] {
                  CornerRecalibration(calibrationWith({}, {"MMPNUM,4", "MMPLL,1,x,0"}));
              }),
              "'x' is not a valid floating point value");
    // Corner numbers 5 and 0 lie outside 1 to 4. This ends in a CornerError and not in a
    // ConversionError, as the fields themselves are readable numbers.
    EXPECT_THROW(CornerRecalibration(calibrationWith({}, {"MMPNUM,4", "MMPXY,5,0,0"})),
                 CornerError);
    EXPECT_THROW(CornerRecalibration(calibrationWith({}, {"MMPNUM,4", "MMPLL,0,0,0"})),
                 CornerError);
}

// A corner block that does not give each corner once, with pixel and place, is refused with
// what is wrong: no corner is made up at 0°N 0°E or taken from another line.
TEST(CornerRecalibration, IncompleteOrRepeatedCornersAreRefused) {
    const std::vector<std::string> full = calibrationWith({}).lines();
    // Copies the default corner block, which starts at index 11, without the lines that begin with
    // the given text. "MMPLL,3" removes one line and "MMPXY" removes four.
    auto without = [&](const std::string& gone) {
        std::vector<std::string> corners;
        for (std::size_t i = 11; i < full.size(); ++i)
            if (full[i].rfind(gone, 0) != 0)
                corners.push_back(full[i]);
        return corners;
    };
    // Puts an extra line just before the closing "MM1B", so it is still inside the block and
    // counts as a repeat.
    auto with = [&](const std::string& extra) {
        std::vector<std::string> corners(full.begin() + 11, full.end());
        corners.insert(corners.end() - 1, extra);
        return corners;
    };
    // Messages are compared whole. Missing lines are listed corner by corner, pixel before place.
    // For a repeat, the line is counted from 1 for the reader: MMPNUM is on index 13 after two
    // points, eight corner lines follow, and the extra one has index 22, which is reported as 23.
    const struct {
        std::vector<std::string> corners;
        const char* message;
    } cases[] = {
        {without("MMPLL,3"), "В блоке углов не хватает строк: MMPLL,3. Привязка не изменена"},
        {without("MMPXY"), "В блоке углов не хватает строк: MMPXY,1, MMPXY,2, MMPXY,3, MMPXY,4. "
                           "Привязка не изменена"},
        {{"MMPNUM,4"},
         "В блоке углов не хватает строк: MMPXY,1, MMPLL,1, MMPXY,2, MMPLL,2, MMPXY,3, MMPLL,3, "
         "MMPXY,4, "
         "MMPLL,4. Привязка не изменена"},
        {with("MMPXY,1,4000,0"), "MMPXY,1 повторяется в строке 23. Привязка не изменена"},
        {with("MMPLL,2,  1.0,  2.0"), "MMPLL,2 повторяется в строке 23. Привязка не изменена"},
    };
    for (const auto& c : cases) {
        const Document doc = calibrationWith({"Point01,xy", "Point03,xy"}, c.corners);
        try {
            CornerRecalibration(doc);
            ADD_FAILURE() << c.message;
        } catch (const CornerError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CornerRecalibration, WithoutMmpnumReadsFromLineOne) {
    Document doc({"OziExplorer", "MMPXY,1,5,6", "MMPLL,1,37,56", "MMPXY,2,1,1", "MMPLL,2,1,1",
                  "MMPXY,3,1,1", "MMPLL,3,1,1", "MMPXY,4,1,1", "MMPLL,4,1,1", "Point01,xy"});
    EXPECT_EQ(CornerRecalibration(doc).line(9),
              "Point01,xy,   5,   6,in, deg,  56,0.000000,N,  37,0.000000,E, grid,   ,"
              "           ,           ,N");
}

// ---- datum change ----

TEST(DatumChange, FormulaExamples) {
    // The points are an ordinary one, one at 0°N 0°E and an unused one with empty degree fields,
    // which would fail as numbers if they were read.
    const Document doc = calibrationWith(
        {"Point01,xy,  512,  384,in, deg,  55,45.000000,N,  37,37.000000,E, grid,   ,"
         "           ,           ,N",
         "Point02,xy,  1,  1,in, deg,0,0.000000,N,0,0.000000,E, grid,   ,           ,           ,N",
         "Point03,xy,   ,   ,in, deg,,,N,,,E"},
        {"MMPXY,1,0,0", "MMPLL,1,  37.000000,  56.000000", "MM1B,4"});
    const Document out = DatumChangeToWGS84(doc, pulkovoToWgs84);
    EXPECT_EQ(out.line(9), "Point01,xy,  512,  384,in, deg,  55,44.998011,N,  37,36.885280,E, "
                           "grid,   ,           ,           ,N");
    // Both results fall slightly below zero. The degree part is then 0 and cannot show the sign,
    // so the minutes carry it.
    EXPECT_EQ(out.line(10), "Point02,xy,  1,  1,in, deg,   0,-0.051549,N,   0,-0.070068,E, grid,"
                            "   ,           ,           ,N");
    EXPECT_EQ(out.line(11), doc.line(11));
    EXPECT_EQ(out.line(14), "MMPXY,1,0,0");
    EXPECT_EQ(out.line(15), "MMPLL,1,  36.998066,  55.999961");
    // Just the first field of the datum line is replaced; the rest of the line stays as it was.
    EXPECT_EQ(out.line(4), "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84");
}

TEST(DatumChange, ReadsDegreesAsDecimalsAndHemispheresFromTheFirstPointLine) {
    int calls = 0;
    // Adding exactly one degree makes the results easy to follow by eye, and the counter shows how
    // many positions were handed to the converter. A converter changes its arguments in place and
    // returns true on success.
    const DatumConverter plusOne = [&](double& lat, double& lon) {
        ++calls;
        lat += 1;
        lon += 1;
        return true;
    };
    // titles that look like Point lines are header text, never converted
    Document doc({"OziExplorer", "Point09,xy,1,1,in, deg,10,0,N,10,0,E", "Point Reyes, CA, 1:24000",
                  "", "Tokyo,x", "", "", "", "", "Point01,xy,1,1,in, deg,55.5,0,N,37,0,E",
                  "Point02,xy,1,1,in, deg,33,30,S,70,30,W", "Projection", "MMPLL,1,-70.5,-33.5",
                  "MM1B"});
    const Document out = DatumChangeToWGS84(doc, plusOne);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(out.line(1), doc.line(1));
    EXPECT_EQ(out.line(2), doc.line(2));
    EXPECT_EQ(out.line(4), "WGS 84,x");
    // Degrees may have decimals here: 55.5 + 1 = 56.5 is written as 56 and 30 minutes.
    EXPECT_EQ(out.line(9), "Point01,xy,1,1,in, deg,  56,30.000000,N,  38,0.000000,E");
    // 33°30' S moved 1° north is 32°30' S; 70°30' W moved 1° east is 69°30' W.
    EXPECT_EQ(out.line(10), "Point02,xy,1,1,in, deg,  32,30.000000,S,  69,30.000000,W");
    EXPECT_EQ(out.line(12), "MMPLL,1, -69.500000, -32.500000");
}

TEST(DatumChange, FailuresChangeNothing) {
    // The first point converts without trouble and the second has empty minutes, so the error must
    // still prevent a partly converted document.
    const Document doc = calibrationWith(
        {"Point01,xy,1,1,in, deg,55,0,N,37,0,E", "Point02,xy,1,1,in, deg,55,,N,37,0,E"});
    EXPECT_EQ(expectConversionError([&] { DatumChangeToWGS84(doc, pulkovoToWgs84); }),
              "'' is not a valid floating point value");
    // A converter that returns false ends the command with its own kind of error. This calibration
    // has no points, so the refusal comes from the corner lines.
    const DatumConverter refuse = [](double&, double&) { return false; };
    EXPECT_THROW(DatumChangeToWGS84(calibrationWith({}), refuse), DatumConversionError);
}

TEST(DatumChange, NonFiniteResultsAreRefused) {
    // 1.797E308 degrees and 1E308 minutes add up beyond what a double holds.
    const Document huge = calibrationWith({"Point01,xy,1,1,in, deg,1.797E308,1E308,N,37,0,E"});
    try {
        DatumChangeToWGS84(huge, pulkovoToWgs84);
        ADD_FAILURE();
    } catch (const DatumConversionError& e) {
        EXPECT_NE(std::string(e.what()).find("в строке 10"), std::string::npos) << e.what();
    }
    // Returning true is not enough: a result that is no number is refused as well, so it cannot
    // reach the file as text.
    const DatumConverter nan = [](double& lat, double&) {
        lat = std::nan("");
        return true;
    };
    EXPECT_THROW(DatumChangeToWGS84(calibrationWith({"Point01,xy,1,1,in, deg,55,0,N,37,0,E"}), nan),
                 DatumConversionError);
}

TEST(Commands, NumberErrorsNameTheirLine) {
    // Points start at line 9; with one point the MMPXY lines are 13 to 16, MMPLL 17 to 20.
    const std::string good = "Point01,xy,1,1,in, deg,55,0,N,37,0,E";
    const std::vector<std::string> badCorners = {
        "MMPNUM,4",    "MMPXY,1,0,0", "MMPXY,2,0,0", "MMPXY,3,x,0", "MMPXY,4,0,0",
        "MMPLL,1,1,1", "MMPLL,2,1,1", "MMPLL,3,1,y", "MMPLL,4,1,1", "MM1B,4.0"};
    struct Case {
        const char* what;
        std::function<void()> run;
        // Expected line counted from 0, as ConversionError::line holds it.
        std::size_t line;
    } cases[] = {
        {"shift, point",
         [&] {
             OffsetShift(calibrationWith({good, "Point02,xy,1,1,in, deg,5x,0,N,37,0,E"}), 1, 1);
         },
         10},
        {"shift, corner", [&] { OffsetShift(calibrationWith({good}, badCorners), 1, 1); }, 19},
        {"wgs84, corner",
         [&] { DatumChangeToWGS84(calibrationWith({good}, badCorners), pulkovoToWgs84); }, 19},
        {"waypoints",
         [&] { WaypointList(calibrationWith({"Point01,xy,1,1,in, deg,55,0,N,3z,0,E"})); }, 9},
        {"corners, MMPXY", [&] { CornerRecalibration(calibrationWith({good}, badCorners)); }, 15},
        {"corners, point number",
         [&] {
             CornerRecalibration(calibrationWith({good, "Pointxx,xy"}));
         },
         10},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what;
        } catch (const ConversionError& e) {
            // This has to be an ASSERT: the next line reads the optional, which must not happen
            // when it is empty.
            ASSERT_TRUE(e.line.has_value()) << c.what;
            EXPECT_EQ(*e.line, c.line) << c.what;
        }
    }
}

// ---- long calibrations, rewritten in parts on several threads ----

// n used points over many latitudes and longitudes, every seventh line an unused one, and a
// corner block with lines after "MM1B" that are no corners.
Document longCalibration(std::size_t n) {
    std::vector<std::string> points;
    for (std::size_t i = 0; i < n; ++i) {
        char line[128];
        // Degrees run through 41 to 81 north and 19 to 179 east, and the minutes step by uneven
        // amounts modulo 60, so that neighbouring lines differ and a line put in the wrong place
        // shows up. Names repeat after a hundred points.
        std::snprintf(line, sizeof line,
                      "Point%02zu,xy,%5zu,  226,in, deg,  %zu,%9.6f,N,  %zu,%9.6f,E, grid,   ,"
                      "           ,           ,N",
                      i % 100, 100 + i % 4000, 41 + i % 41, std::fmod(i * 7.123457, 60.0),
                      19 + i % 161, std::fmod(i * 13.654321, 60.0));
        points.push_back(i % 7 == 3 ? kUnusedPoint : line);
    }
    // The MMPLL line after "MM1B" is bait: it has to stay as it is.
    return calibrationWith(points,
                           {"MMPNUM,4", "MMPXY,1,0,0", "MMPLL,1,  37.000000,  56.000000",
                            "MMPLL,2,  37.500000,  56.000000", "MM1B,4.0", "MMPLL,5,  1.0,  2.0"});
}

TEST(RewriteInParts, EveryThreadCountGivesTheSameDocument) {
    // Writes the kind and the index in front of the old text. A part that numbers its lines from
    // its own start, takes a corner for a point or is joined in the wrong order gives a different
    // document.
    const LineRewrite mark = [](std::size_t i, std::string_view l, LineKind kind,
                                std::string& out) {
        out += kind == LineKind::Point ? "P" : "C";
        out += std::to_string(i);
        out += l;
    };
    for (const bool finalBreak : {true, false}) {
        std::vector<std::string> lines = longCalibration(30000).lines();
        const Document doc(lines, finalBreak);
        // the same by hand: used points up to "Projection", MMPLL lines up to "MM1B"
        lines[4] = "datum";
        lines[6] = "shifted";
        bool corners = false;
        // Works out the expected result in one plain pass. "Projection" switches from points to
        // corners, "MM1B" ends the pass, and a point counts only if its third field is not blank.
        for (std::size_t i = 9; i < lines.size(); ++i) {
            const std::string l = lines[i];
            if (l.starts_with("Projection"))
                corners = true;
            if (l.starts_with("MM1B"))
                break;
            const bool used =
                l.starts_with("Point") && !calibration::isBlank(calibration::field(l, 3));
            if ((!corners && used) || (corners && l.starts_with("MMPLL")))
                lines[i] = (corners ? "C" : "P") + std::to_string(i) + l;
        }
        const Document expected(lines, finalBreak);
        // The document has 30,017 lines, a number that 2, 3 and 7 all fail to divide, so equal
        // parts are not possible.
        for (const std::size_t threads : {1, 2, 3, 7}) {
            const Document out =
                rewriteCoordinateLines(doc, {calibration::layout::kFirstPointLine, true}, mark,
                                       {{6, "shifted"}, {4, "datum"}, {70000, "x"}}, threads);
            EXPECT_TRUE(out == expected) << threads << " threads, final break " << finalBreak;
        }
    }
    // the commands themselves: the formulas on all cores and on one agree to the byte
    const Document doc = longCalibration(30000);
    // The last argument allows several threads. Comparing the saved bytes covers the number text
    // and the line breaks too.
    EXPECT_EQ(DatumChangeToWGS84(doc, pulkovoToWgs84, true).save(),
              DatumChangeToWGS84(doc, pulkovoToWgs84, false).save());
}

TEST(RewriteInParts, TheFirstFailingLineIsTheOneReported) {
    // bad fields on lines 25,009 and 3,009 (from 0): the parts run at once, the earlier wins
    std::vector<std::string> lines = longCalibration(30000).lines();
    const std::string bad = "Point01,xy,1,1,in, deg,55,4x,N,37,0,E";
    lines[25009] = bad;
    // The bad line at 25009 stays in place for both rounds. In the first round it is the only one
    // planted; in the second, 3009 is bad too and has to be reported, even if another thread meets
    // 25009 sooner.
    for (const std::size_t late : {25009u, 3009u}) {
        lines[late] = bad;
        const Document doc(lines, true);
        for (const std::size_t threads : {1, 4}) {
            try {
                rewriteCoordinateLines(
                    doc, {calibration::layout::kFirstPointLine, true},
                    [](std::size_t, std::string_view l, LineKind, std::string& out) {
                        // Field 8 is the minutes of latitude, where the planted "4x" stands.
                        calibration::readDecimal(calibration::field(l, 8));
                        out += l;
                    },
                    {}, threads);
                ADD_FAILURE() << threads;
            } catch (const ConversionError& e) {
                EXPECT_EQ(e.line, std::optional<std::size_t>(late)) << threads << " threads";
            }
        }
    }
    // an error of the command's own kind comes through too, from the first line it concerns
    const DatumConverter refuseNorth = [](double& lat, double&) { return lat < 81; };
    try {
        DatumChangeToWGS84(longCalibration(30000), refuseNorth, true);
        ADD_FAILURE();
    } catch (const DatumConversionError& e) {
        EXPECT_NE(std::string(e.what()).find("OziExplorer"), std::string::npos) << e.what();
    }
}

TEST(Commands, NumberErrorsAreUtf8AndKeepTheFieldBytes) {
    // "5х" with a Cyrillic letter, as Windows-1251 bytes
    const Document doc = calibrationWith({"Point01,xy,1,1,in, deg,5\xF5,0,N,37,0,E"});
    // The message is converted to UTF-8 for display, where the letter becomes two bytes, while
    // field() returns the single byte as it stands in the file. Code that looks for the field in
    // the document needs the latter.
    try {
        OffsetShift(doc, 1, 1);
        ADD_FAILURE();
    } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), "'5\xD1\x85' is not a valid integer value");
        EXPECT_EQ(e.field(), "5\xF5");
    }
}

// ---- calibration points as GPX ----

TEST(PointsGpx, WaypointsOnWgs84WithTheirNames) {
    // "Point01 Церковь & <мост>" in Windows-1251, a point in the south-west, an unused one
    const Document doc(
        {"OziExplorer", "", "", "", "WGS 84", "", "", "", "",
         "Point01 \xD6\xE5\xF0\xEA\xEE\xE2\xFC & <\xEC\xEE\xF1\xF2>,xy,1,1,in, deg,55,45,N,37,30,E",
         kUnusedPoint, "Point03,xy,1,1,in, deg,33,30,S,70,15,W", "Projection"});
    // The datum is WGS 84 already, so no converter is passed. The unused point is left out, S and
    // W turn into minus signs (70°15' W is -70.25), and names become UTF-8 with the XML characters
    // escaped, in the creator attribute as well.
    EXPECT_EQ(PointsGpx(doc, nullptr, "Dravolt \"test\""),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gpx version=\"1.1\" creator=\"Dravolt &quot;test&quot;\" "
              "xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
              "  <wpt lat=\"55.750000000\" lon=\"37.500000000\"><name>Point01 Церковь &amp; "
              "&lt;мост&gt;</name></wpt>\n"
              "  <wpt lat=\"-33.500000000\" lon=\"-70.250000000\"><name>Point03</name></wpt>\n"
              "</gpx>\n");
    // converted as the datum change would convert them
    const DatumConverter pulkovo = pulkovoToWgs84;
    double lat = 55.75, lon = 37.5;
    pulkovoToWgs84(lat, lon);
    // The six decimals from to_string make nine characters, while the file has nine decimals.
    // Hence the search is for the beginning of the number, without the closing quote.
    EXPECT_NE(PointsGpx(doc, &pulkovo, "x").find("lat=\"" + std::to_string(lat).substr(0, 9)),
              std::string::npos);
    const DatumConverter refuse = [](double&, double&) { return false; };
    EXPECT_THROW(PointsGpx(doc, &refuse, "x"), DatumConversionError);
    // The product overflows to infinity although the converter reports success; a position like
    // that must not be written.
    const DatumConverter lost = [](double& la, double&) {
        la = 1e300 * 1e300;
        return true;
    };
    EXPECT_THROW(PointsGpx(doc, &lost, "x"), DatumConversionError);
}

TEST(PointsGpx, LongitudesStayInTheRangeGpxAllows) {
    // a sheet at the antimeridian shifted 36" east: 180.01° is written as 179.99°W
    const Document doc =
        OffsetShift(Document({"OziExplorer", "", "", "", "WGS 84", "", "", "", "",
                              "Point01,xy,1,1,in, deg,65,0,N,179,59.4,E",
                              "Point02,xy,2,2,in, deg,65,0,N,180,0,W", "Projection"}),
                    0, 36);
    const std::string gpx = PointsGpx(doc, nullptr, "x");
    // 36 seconds are 0.6 minutes. Point01 goes from 179°59.4' E to exactly 180, which is written
    // as -180. Point02 goes from 180° W to 179°59.4' W, which is -179.99. A positive 180 may not
    // appear, because the allowed range ends just below it.
    EXPECT_NE(gpx.find("lon=\"-180.000000000\""), std::string::npos) << gpx;
    EXPECT_NE(gpx.find("lon=\"-179.990000000\""), std::string::npos) << gpx;
    EXPECT_EQ(gpx.find("lon=\"180"), std::string::npos) << gpx;
}

// ---- which commands are offered ----

TEST(CommandStates, OneRuleForTheWindowAndTheCommandLine) {
    // The facts are, in order: an OziExplorer file, grid points present, four corners present,
    // datum name. LinkFacts says whether OziExplorer was found and whether it knows this datum.
    const DocumentFacts pulkovo{true, false, true, "Pulkovo 1942 (2)"};
    const DocumentFacts noCorners{true, false, false, "Pulkovo 1942 (1)"};
    const DocumentFacts grid{true, true, true, "Pulkovo 1942 (2)"};
    const DocumentFacts wgs{true, false, true, "WGS 84"};
    const DocumentFacts tokyo{true, false, true, "Tokyo"};
    const DocumentFacts bogus{true, false, true, "Bogus"};
    const DocumentFacts spaced{true, false, true, " Pulkovo 1942 (2)"};
    const DocumentFacts text{false, false, false, ""};
    const LinkFacts none{}, ozi{true, false}, knows{true, true};
    using V = CornerVariant;
    // Grid points block everything but saving and the corner command. After recalibration the same
    // facts still say grid, yet the variant lifts that block and turns the corner command off.
    // Calc and waypoints need an OziExplorer that knows the datum, whereas the WGS 84 conversion
    // also works with a datum from the built-in list and is off when the map is on WGS 84 already.
    struct Row {
        const char* name;
        DocumentFacts doc;
        LinkFacts link;
        V variant;
        const char* states; // save corner calc shift wgs ozi, in tool-bar order
    } rows[] = {
        {"pulkovo", pulkovo, none, V::AfterOpen, "save corner shift wgs gpx"},
        {"pulkovo, datum known", pulkovo, knows, V::AfterOpen,
         "save corner calc shift wgs ozi gpx"},
        {"no four corners", noCorners, none, V::AfterOpen, "save shift wgs gpx"},
        {"grid points", grid, knows, V::AfterOpen, "save corner"},
        {"grid, recalibrated", grid, knows, V::AfterRecalibration, "save calc shift wgs ozi gpx"},
        {"grid, recalibrated, no link", grid, none, V::AfterRecalibration, "save shift wgs gpx"},
        {"wgs 84", wgs, none, V::AfterOpen, "save corner shift gpx"},
        {"wgs 84, datum known", wgs, knows, V::AfterOpen, "save corner calc shift ozi gpx"},
        {"in OziExplorer's list", tokyo, none, V::AfterOpen, "save corner shift wgs gpx"},
        {"only OziExplorer knows it", bogus, knows, V::AfterOpen,
         "save corner calc shift wgs ozi gpx"},
        {"nobody knows it", bogus, ozi, V::AfterOpen, "save corner shift"},
        {"pulkovo behind a space, found in the list", spaced, none, V::AfterOpen,
         "save corner shift wgs gpx"},
        {"not a calibration", text, knows, V::AfterOpen, ""},
    };
    // Turns the flags into words in a fixed order, so that one string comparison covers a whole
    // row and a mismatch is readable.
    for (const Row& r : rows) {
        const CommandStates s = commandStates(r.doc, r.link, r.variant);
        std::string on;
        for (auto [flag, word] : {std::pair{s.save, "save"},
                                  {s.corners, "corner"},
                                  {s.calc, "calc"},
                                  {s.shift, "shift"},
                                  {s.wgs84, "wgs"},
                                  {s.waypoints, "ozi"},
                                  {s.points, "gpx"}})
            if (flag)
                on += std::string(on.empty() ? "" : " ") + word;
        EXPECT_EQ(on, r.states) << r.name;
        // a command that is off says why, one that is on does not
        const CommandReasons why = commandReasons(r.doc, r.link, r.variant, r.link.oziFound);
        // Ties the two functions together: a reason is empty exactly when its command is on. A
        // rule changed in one of them and not in the other fails here.
        for (auto [on, reason, command] : {std::tuple{s.save, why.save, "save"},
                                           {s.corners, why.corners, "corner"},
                                           {s.calc, why.calc, "calc"},
                                           {s.shift, why.shift, "shift"},
                                           {s.wgs84, why.wgs84, "wgs"},
                                           {s.waypoints, why.waypoints, "ozi"},
                                           {s.points, why.points, "gpx"}})
            EXPECT_EQ(reason.empty(), on) << r.name << ": " << command << " " << reason;
    }
    // The datum name is given as Windows-1251 bytes and has to appear in the message as UTF-8.
    EXPECT_EQ(wgs84Unavailable(DocumentFacts{true, false, true, "\xD2\xEE\xEA\xE8\xEE"}, none),
              "датума «Токио» нет в списке датумов OziExplorer: пересчитать его может только "
              "запущенный OziExplorer");
}

TEST(CommandStates, TheOziExplorerCommandsSayWhatTheyLack) {
    const DocumentFacts pulkovo{true, false, true, "Pulkovo 1942 (1)"};
    const DocumentFacts grid{true, true, true, "Pulkovo 1942 (1)"};
    // Several things can be lacking at once, and one reason is given. No open calibration comes
    // first, then grid points, even where the library could not be loaded either. After these come
    // the library that cannot load, the one not loaded, OziExplorer not running, and last the
    // unknown datum.
    struct Row {
        DocumentFacts doc;
        LinkFacts link;
        bool libraryLoaded, libraryLoadable;
        const char* why;
    } rows[] = {
        {pulkovo, {}, false, true, "нужна OziAPI.dll, библиотека OziExplorer для Windows"},
        {pulkovo,
         {},
         false,
         false,
         "библиотека OziExplorer (OziAPI.dll) 32-разрядная: с OziExplorer работает 32-разрядная "
         "сборка Dravolt (win32)"},
        {pulkovo, {}, true, true, "OziExplorer не запущен"},
        {pulkovo, {true, false}, true, true, "OziExplorer не знает датум карты"},
        {grid, {true, true}, true, true, "точки привязки заданы в километровой сетке"},
        {grid, {}, false, false, "точки привязки заданы в километровой сетке"},
        {{}, {}, false, true, "нет открытой привязки"},
        {pulkovo, {true, true}, true, true, ""},
    };
    for (const Row& r : rows) {
        const CommandReasons why = commandReasons(r.doc, r.link, CornerVariant::AfterOpen,
                                                  r.libraryLoaded, r.libraryLoadable);
        EXPECT_EQ(why.calc, r.why);
        EXPECT_EQ(why.waypoints, r.why);
    }
    // The GOST conversion depends on the datum alone: it needs no link to OziExplorer, as the last
    // check shows, but accepts nothing other than Pulkovo 1942.
    const CommandReasons wgs =
        commandReasons({true, false, true, "WGS 84"}, {}, CornerVariant::AfterOpen, false);
    EXPECT_EQ(wgs.gost2008, "датум карты уже WGS 84");
    EXPECT_EQ(
        commandReasons({true, false, true, "Tokyo"}, {}, CornerVariant::AfterOpen, false).gost2008,
        "ГОСТ Р 51794-2008 пересчитывает только Pulkovo 1942, а датум карты «Tokyo»");
    EXPECT_EQ(commandReasons(pulkovo, {}, CornerVariant::AfterOpen, false).gost2008, "");
}

// Which conversion the WGS84 commands take, and whether it may run on several threads: never
// OziExplorer's, whose library is called from one thread only.
TEST(CommandStates, ConverterChosenAndWhetherItRunsOnEveryCore) {
    const DatumConverter throughOzi = [](double& lat, double&) {
        lat = -1; // a mark no formula gives
        return true;
    };
    // Runs a converter on one fixed position. The result serves as its fingerprint, since function
    // objects cannot be compared with each other.
    auto converted = [](const DatumConverter& f) {
        double lat = 55, lon = 37;
        f(lat, lon);
        return std::pair(lat, lon);
    };
    const auto ozi = converted(throughOzi), pulkovo = converted(pulkovoToWgs84),
               gost = converted(pulkovoToWgs84Gost2008),
               tokyo = converted(*formulaConverter("Tokyo"));
    using M = ConversionMethod;
    // For the usual method OziExplorer is preferred whenever it knows the datum, and the formula
    // takes over when it does not. The GOST method keeps to its formula even with OziExplorer at
    // hand, so that row may run concurrently. Where there is no converter, concurrent is false.
    const struct Row {
        const char* datum;
        LinkFacts link;
        M method;
        std::optional<std::pair<double, double>> result; // none: no converter
        bool concurrent;
    } rows[] = {
        {"Pulkovo 1942 (2)", {}, M::Usual, pulkovo, true},
        {"Pulkovo 1942 (2)", {true, true}, M::Usual, ozi, false},
        {"Tokyo", {true, false}, M::Usual, tokyo, true},
        {"Tokyo", {true, true}, M::Usual, ozi, false},
        {"Pulkovo 1942 (1)", {true, true}, M::Gost2008, gost, true},
        {"Tokyo", {}, M::Gost2008, std::nullopt, false},
        {"Made Up", {}, M::Usual, std::nullopt, false},
        {"WGS 84", {true, true}, M::Usual, std::nullopt, false},
    };
    for (const Row& r : rows) {
        const ConverterChoice c = chooseConverter({true, false, true, r.datum}, r.link,
                                                  CornerVariant::AfterOpen, r.method, throughOzi);
        SCOPED_TRACE(r.datum);
        // Stops the test on a mismatch, because the converter is called below whenever a result is
        // expected.
        ASSERT_EQ(c.convert.has_value(), r.result.has_value());
        EXPECT_EQ(c.unavailable.empty(), r.result.has_value()) << c.unavailable;
        EXPECT_EQ(c.concurrent, r.concurrent);
        if (r.result) {
            EXPECT_EQ(converted(*c.convert), *r.result);
        }
    }
}

// ---- waypoints ----

// ---- a calibration from a sheet's name ----

// Corners found on a scan turned by quarter turns: the paper's north-west corner wherever the
// turn put it, taken for that turn alone; clicked (no turn), they start at the top left.
TEST(SheetCalibration, CornersOfAScanTurnedByQuarterTurns) {
    // the frame's corners at the scan's TL, TR, BR, BL
    const ImagePixel tl{10, 12}, tr{790, 11}, br{788, 590}, bl{12, 589};
    // Each row lists the corners as the paper's north-west, north-east, south-east and south-west.
    // The index is the number of quarter turns: after one turn the paper's north-west corner lies
    // at the scan's top right, so row 1 starts with tr.
    const std::array<ImagePixel, 4> turned[4] = {
        {tl, tr, br, bl}, {tr, br, bl, tl}, {br, bl, tl, tr}, {bl, tl, tr, br}};
    for (int q = 0; q < 4; ++q)
        for (int as = 0; as < 4; ++as) {
            SCOPED_TRACE(std::to_string(q) + " as " + std::to_string(as));
            // Sixteen combinations are tried, and just the four where the stated turn matches the
            // real one give no complaint.
            const std::string why = FrameProblem(turned[q], 800, 600, as);
            EXPECT_EQ(why.empty(), q == as) << why;
        }
    // Without a stated turn the scan is taken as upright. Row 2 starts at the bottom right, which
    // puts north-east to the left of north-west.
    EXPECT_NE(FrameProblem(turned[2], 800, 600).find("должен быть правее северо-западного"),
              std::string::npos);
    EXPECT_NE(FrameProblem(turned[0], 800, 600, 2).find("поворот снимка на 180°"),
              std::string::npos);
    const Document doc =
        SheetCalibration(geodesy::sheetFromName("N-37-004"), turned[2], "scan.png", 800, 600, 2);
    // After a half turn the paper's north-west corner lies at the scan's bottom right, so Point01
    // gets pixel 788, 590.
    EXPECT_EQ(doc.line(9).substr(0, 20), "Point01,xy, 788, 590");
}

// Corners that make no frame on an 800 × 600 scan, and where the message puts the blame.
TEST(SheetCalibration, CornersThatMakeNoFrameAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<ImagePixel> good = {{10, 12}, {790, 11}, {788, 590}, {12, 589}};
    // Lists of one to four corners are allowed, as they grow click by click. The far edge belongs
    // to the scan (x = 800 of 800), but -0.5 does not. Corners count as the same when they round
    // to the same pixel: 790.4, 10.6 becomes 790, 11. A frame tilted by 30 degrees is fine as long
    // as all of it lies on the scan.
    struct Case {
        const char* name;
        std::vector<ImagePixel> corners; // NW, NE, SE, SW as clicked, the last one judged
        const char* message;             // empty: a frame so far
    } cases[] = {
        {"four good", good, ""},
        {"turned 30 degrees, off the scan",
         {{100, 50}, {446, 250}, {246, 596}, {-100, 396}},
         "Угол рамки 4 (юго-западный) вне снимка"},
        {"turned 30 degrees, on the scan", {{300, 50}, {646, 250}, {446, 596}, {100, 396}}, ""},
        {"not a number", {{10, 12}, {inf, 11}}, "Угол рамки 2 (северо-восточный) задан не числом"},
        {"far off", {{10, 12}, {1e300, 11}}, "Угол рамки 2 (северо-восточный) вне снимка 800×600"},
        {"left of the scan", {{-0.5, 12}}, "Угол рамки 1 (северо-западный) вне снимка"},
        {"on the far edge", {{10, 12}, {800, 0}}, ""},
        {"the same pixel again",
         {{10, 12}, {790, 11}, {790.4, 10.6}},
         "Угол рамки 3 (юго-восточный) совпадает с углом 2"},
        {"three on a line", {{10, 12}, {400, 12}, {790, 11}}, "Углы рамки 1, 2 и 3 на одной линии"},
        {"mirrored: north-east first",
         {{790, 11}, {10, 12}},
         "Угол рамки 2 (северо-восточный) должен быть правее северо-западного"},
        {"round from the north-east",
         {{790, 11}, {788, 590}},
         "Угол рамки 2 (северо-восточный) должен быть правее северо-западного"},
        {"mirrored: turning the other way",
         {{10, 590}, {790, 589}, {788, 12}},
         "Угол рамки 3 (юго-восточный) не по порядку"},
        {"a few pixels off the first",
         {{10, 12}, {32, 10}},
         "Угол рамки 2 (северо-восточный) слишком близко к углу 1"},
        {"south-west clicked for south-east",
         {{10, 12}, {790, 11}, {12, 589}},
         "Углы рамки 1, 2 и 3 не дают прямого угла"},
        {"the fourth turns back",
         {{10, 12}, {790, 11}, {600, 590}, {780, 300}},
         "Угол рамки 4 (юго-западный) не по порядку"},
        {"the fourth on the diagonal",
         {{10, 12}, {790, 11}, {788, 590}, {399, 301}},
         "Углы рамки 3, 4 и 1 на одной линии"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = FrameCornerProblem(c.corners, 800, 600);
        if (*c.message == 0)
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.rfind(c.message, 0), 0u) << problem;
        // a calibration of four is made only from a frame
        if (c.corners.size() == 4) {
            const std::array<ImagePixel, 4> at = {c.corners[0], c.corners[1], c.corners[2],
                                                  c.corners[3]};
            const auto make = [&] {
                SheetCalibration(geodesy::sheetFromName("N-37-004"), at, "scan.png", 800, 600);
            };
            // Making the calibration applies the same check again: it throws for each set of four
            // that the check refuses and succeeds for the others.
            if (*c.message == 0)
                EXPECT_NO_THROW(make());
            else
                EXPECT_THROW(make(), calibration::Error);
        }
    }
}

// The name goes into the file as its other text does, in Windows-1251.
TEST(SheetCalibration, TheSheetsNameInTheFilesCodePage) {
    // The name is given in lower case and without leading zeros, and comes out in its full form.
    // The last letter is the Cyrillic А, the single byte C0 in Windows-1251.
    const Document doc =
        SheetCalibration(geodesy::sheetFromName("n-37-4-a"),
                         {{{10, 12}, {790, 11}, {788, 590}, {12, 589}}}, "scan.png", 800, 600);
    EXPECT_EQ(doc.line(1), "N-37-004-\xC0");
    EXPECT_EQ(doc.line(2), "scan.png");
}

TEST(Waypoints, UsedPointsFromLineNineUpToTheProjectionLine) {
    Document doc({"OziExplorer", "Point01,xy,1,1,in, deg,1,0,N,1,0,E", "", "", "WGS 84", "", "", "",
                  "", "Point02,xy,1,1,in, deg,55,45.5,N,37,30,E", kUnusedPoint,
                  "Point03 ,xy,1,1,in, deg,33,30,S,70,15,W", "Projection",
                  "Point04,xy,1,1,in, deg,1,0,N,1,0,E"});
    auto list = WaypointList(doc);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Point02");
    EXPECT_DOUBLE_EQ(list[0].lat, 55 + 45.5 / 60);
    EXPECT_DOUBLE_EQ(list[0].lon, 37.5);
    // The name is the first field as it stands, with its trailing blank kept.
    EXPECT_EQ(list[1].name, "Point03 ");
    EXPECT_DOUBLE_EQ(list[1].lat, -33.5);
    EXPECT_DOUBLE_EQ(list[1].lon, -70.25);

    // Once the Projection line is gone, nothing ends the walk before Point04, and the count rises
    // to three.
    doc.erase(12); // no Projection line: walked to the end
    EXPECT_EQ(WaypointList(doc).size(), 3u);
    // Like the shift, and unlike the datum change, the list needs whole degrees.
    doc.replace(9, "Point02,xy,1,1,in, deg,55.5,0,N,37,0,E");
    EXPECT_EQ(expectConversionError([&] { WaypointList(doc); }),
              "'55.5' is not a valid integer value");
}

// ---- large documents ----

Document manyPoints(std::size_t points, std::size_t lineLength = 0) {
    std::vector<std::string> lines = calibrationWith({}).lines();
    std::string point = "Point07,xy,  510,  226,in, deg,  55, 45.0000,N,  37, 30.0000,E, grid";
    // Adds one more field of filler after "grid", so the coordinates stay where they were and the
    // line gets as long as asked, plus its comma.
    if (lineLength > point.size())
        point += "," + std::string(lineLength - point.size(), 'x');
    lines.insert(lines.begin() + 9, points, point);
    return Document(lines, true);
}

// Uses the steady clock, which does not jump when the system time is set.
double secondsFor(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(LargeDocuments, EveryCommandEndsInLinearTime) {
    const Document small = manyPoints(100000), large = manyPoints(1000000);
    // Results are thrown away, as only the time counts.
    const std::function<void(const Document&)> commands[] = {
        [](const Document& d) { OffsetShift(d, 36, -18); },
        [](const Document& d) { DatumChangeToWGS84(d, pulkovoToWgs84); },
        [](const Document& d) { CornerRecalibration(d); },
        [](const Document& d) { WaypointList(d); },
        [](const Document& d) { hasGridPoints(d); },
    };
    for (const auto& command : commands) {
        const double a = secondsFor([&] { command(small); });
        const double b = secondsFor([&] { command(large); });
        // ten times the lines: well under a hundred times the time
        EXPECT_LT(b, 30 * a + 0.5) << a << " s then " << b << " s";
    }
    // Each of the million lines is a Point07, which has no corner, so all of them are dropped and
    // none is rewritten.
    EXPECT_EQ(CornerRecalibration(large).lineCount(), large.lineCount() - 1000000);
}

TEST(LargeDocuments, TenMegabyteLine) {
    const Document doc = manyPoints(3, 10 * 1024 * 1024);
    // One second each way turns " 45.0000" into "45.016667" and " 30.0000" into "30.016667", one
    // character more each. The filler has to survive in full.
    EXPECT_EQ(OffsetShift(doc, 1, 1).line(9).size(), doc.line(9).size() + 2);
    EXPECT_NO_THROW(DatumChangeToWGS84(doc, pulkovoToWgs84));
    Document noCommas({"OziExplorer", std::string(10 * 1024 * 1024, 'P')});
    EXPECT_NO_THROW(OffsetShift(noCommas, 1, 1));
    EXPECT_FALSE(hasGridPoints(noCommas));
}

// ---- real files ----

std::string readAll(const std::filesystem::path& p) {
    // Binary mode keeps the line breaks as they are in the file; text mode would change them on
    // Windows.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Commands, RealFilesEitherConvertOrFailCleanly) {
    for (const auto& entry : std::filesystem::directory_iterator(MCT_FIXTURES_DIR)) {
        if (entry.path().extension() != ".map")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const Document doc = Document::load(readAll(entry.path()));
        // Files whose name begins with "malformed" may fail with a bad number; the others have to
        // convert.
        const bool malformed = entry.path().filename().string().rfind("malformed", 0) == 0;
        // Commands 0 and 1 are the shift and the datum change, which cannot work with grid points.
        // Command 2 is the corner recalibration, which needs a count of four.
        for (int command = 0; command < 3; ++command) {
            // only what the window offers for this file
            if (command < 2 ? hasGridPoints(doc) : !hasFourCorners(doc))
                continue;
            try {
                Document out = command == 0   ? OffsetShift(doc, 36, -18)
                               : command == 1 ? DatumChangeToWGS84(doc, pulkovoToWgs84)
                                              : CornerRecalibration(doc);
                // Looks for a result that is no number anywhere in the saved text, then checks
                // that the header still identifies the file.
                EXPECT_EQ(out.save().find("nan"), std::string::npos);
                EXPECT_TRUE(isOziFile(out));
            } catch (const ConversionError& e) {
                EXPECT_TRUE(malformed) << "command " << command << ": " << e.what();
            } catch (const CornerError& e) {
                // An incomplete corner block is not excused, not even in a malformed file.
                ADD_FAILURE() << e.what();
            }
        }
    }
}

} // namespace
