// Finding a sheet's frame on scans drawn with known corners.

#include "framefinder.h"
#include "setup.h"
#include "syntheticsheet.h"

#include "fileio.h"
#include "scans.h"

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using synthetic::SheetScan;

class FrameFinder : public ::testing::Test {
protected:
    void SetUp() override {
        georef::initGdal();
        dir_ = fs::temp_directory_path() /
               ("framefinder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

struct Case {
    const char* what;
    SheetScan scan;
    bool mustBeFound = false; // a refusal of it, honest as it is, undoes a mend
};

// Scales from 1:1,000,000 to 1:10,000, north and south, far from and near the zone's middle,
// turned either way and by quarter turns, lit unevenly, noisy, JPEG-compressed, with margins of
// any width and as the sheets print them: every frame found has every corner within 2 px, the
// paper's north-west first; what is not found is refused, never put elsewhere.
TEST_F(FrameFinder, FindsTheFrameOrRefusesNeverWrongly) {
    std::vector<Case> cases;
    auto add = [&](const char* what, SheetScan s, bool mustBeFound = false) {
        cases.push_back({what, s, mustBeFound});
    };
    add("1:100,000 straight, TIFF", {"N-37-004", 8});
    add("1:100,000 turned 2° clockwise, JPEG", {"N-37-140", 7, 2.0, 15, 80, 5});
    add("1:100,000 turned 3.5° back, uneven light", {"M-38-070", 6, -3.5, 25, 0, 6, true});
    add("1:50,000 noisy JPEG", {"N-37-004-А", 7, 0.7, 10, 60, 10});
    add("1:25,000 at the zone's edge", {"N-36-144-Г-г", 6, -1.2, 40, 85, 4});
    add("1:10,000", {"N-37-004-А-а-1", 6, 0.4, 12, 0, 3});
    add("1:200,000 without a grid", {"N-37-XIX", 6, 1.5, 20, 75, 5});
    add("1:500,000", {"N-37-Б", 5, -0.8, 30, 0, 4});
    add("1:1,000,000", {"N-37", 5, 2.5, 18, 80, 6, true});
    add("far north, 1:100,000 of two columns", {"R-45-001,002", 6, 1.0, 20, 0, 4});
    add("south, 1:100,000", {"K-38-100", 7, -2.2, 8, 70, 6});
    add("no outer frame, a narrow margin", [] {
        SheetScan s{"N-37-100", 7, 1.8, 4, 80, 4};
        s.outerFrame = false;
        return s;
    }());
    add("a wide white margin", {"O-36-050", 5, -0.3, 120, 85, 3});
    add("turned the most the search allows", {"N-37-004", 6, 4.8, 10, 85, 4});
    // margins as the sheets print them, turned by quarter turns, cut at the outer frame, small
    auto real = [](SheetScan s, int quarterTurns = 0, double gapMm = 7.5, bool cut = false) {
        s.realMargin = true;
        s.quarterTurns = quarterTurns;
        s.gapMm = gapMm;
        s.cutAtOuterFrame = cut;
        return s;
    };
    add("real margin, 1:100,000", real({"N-37-004", 6, 1.2, 15, 85, 4}));
    add("real margin, a narrow gap", real({"O-37-122", 6, -0.7, 15, 80, 5}, 0, 2));
    add("real margin, cut at the outer frame", real({"N-37-140", 5, 0.3, 0, 85, 4}, 0, 7.5, true));
    add("real margin, 1:50,000", real({"N-37-004-А", 6, -1.5, 10, 80, 5}));
    add("real margin, 1:200,000 with ticks", real({"N-37-XIX", 5, 0.9, 10, 80, 4}));
    add("real margin, 1:1,000,000", real({"N-37", 4, -2.0, 10, 85, 4}));
    add("real margin, 1:10,000", real({"N-37-004-А-а-1", 5, 0.6, 10, 85, 4}));
    add("turned a quarter clockwise", real({"N-37-004", 5, 1.0, 10, 85, 4}, 1));
    add("turned half round", real({"M-38-070", 5, -2.0, 10, 85, 4}, 2));
    add("turned half round, 1:25,000", real({"N-36-144-Г-г", 5, 0.5, 10, 85, 4}, 2));
    add("turned half round, 1:1,000,000", real({"N-37", 4, 0.5, 10, 85, 4}, 2));
    add("turned a quarter back", real({"O-36-050", 5, 3.0, 10, 80, 4}, 3, 5));
    // (nearly square sheets: their proportions fit either way they lie, the grid tells)
    add("nearly square, turned a quarter", real({"L-39-016", 8.1, 3.3, 50, 0, 9}, 1, 9.3), true);
    add("nearly square, turned a quarter back", real({"M-37-120-Г", 5.2, -1.6, 50, 75, 9}, 3, 4.6),
        true);
    add("real margin, 1:1,000,000 with a band of 10′ cells", [&] {
        SheetScan s = real({"N-37", 4, 1.2, 10, 85, 4});
        s.bandCell = 10;
        return s;
    }());
    add("small: 2 px a millimetre", real({"O-37-122", 2.0, 0.4, 0, 85, 3}, 0, 7.5, true));
    add("small: 1.6 px a millimetre", real({"N-37-004", 1.6, -0.5, 0, 85, 3}, 0, 7.5, true));
    // (at 2 px a millimetre a line a millimetre outside the frame runs into its line: a side
    // fitted along both is askew, and refused rather than written)
    add("small, a line along the gap running into the north side", [&] {
        SheetScan s = real({"O-37-122", 2.1, 1.6, 0, 85, 3}, 0, 7.5, true);
        s.lineAlongSide = 0;
        s.alongMm[0] = -0.3, s.alongMm[1] = -1.2;
        return s;
    }());
    int within = 0, refused = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        SheetScan s = cases[i].scan;
        s.seed = int(i) + 7;
        const fs::path file = dir_ / (std::to_string(i) + (s.jpegQuality ? ".jpg" : ".tif"));
        const auto truth = synthetic::drawSheet(s, file);
        try {
            const auto found =
                georef::findSheetFrame(georef::Raster::open(file), geodesy::sheetFromName(s.sheet));
            double worst = 0;
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::hypot(found.corners[k].x - truth[k].x,
                                                   found.corners[k].y - truth[k].y));
            EXPECT_LT(worst, 2.0);
            const double turn = s.turnDegrees + 90 * s.quarterTurns;
            EXPECT_NEAR(found.turnDegrees, turn > 180 ? turn - 360 : turn, 0.1);
            EXPECT_EQ(found.quarterTurns, s.quarterTurns);
            within += worst < 2.0;
        } catch (const georef::FrameNotFound& e) {
            ++refused;
            EXPECT_FALSE(cases[i].mustBeFound) << cases[i].what << ": " << e.what();
            std::cout << cases[i].what << ": refused: " << e.what() << " (" << e.details() << ")\n";
        }
    }
    std::cout << "corners within 2 px on " << within << " of " << cases.size() << " scans, "
              << refused << " refused\n";
    EXPECT_EQ(within + refused, int(cases.size())) << "a frame put elsewhere";
    // (a regression guard: refusals are honest, but most sheets must be found)
    EXPECT_GE(within * 4, int(cases.size()) * 3);
}

// What is not a sheet's frame, or not the named sheet's, is refused with the reason.
TEST_F(FrameFinder, RefusesWhatIsNoFrameOfTheSheet) {
    struct Refusal {
        const char* what;
        std::function<void(const fs::path&)> draw;
        const char* sheet;
        const char* says;
        const char* because = nullptr; // and, where given, in the search's own account
    };
    const std::vector<Refusal> refusals{
        {"blank paper", [](const fs::path& f) { synthetic::drawNoFrame(f, 2000, 2400, false, 1); },
         "N-37-004", "не найдена"},
        {"a photograph", [](const fs::path& f) { synthetic::drawNoFrame(f, 2400, 2000, true, 2); },
         "N-37-004", "не найдена"},
        {"a map cut at its frame",
         [](const fs::path& f) {
             SheetScan s{"N-37-004", 6};
             s.cropMm = 3;
             synthetic::drawSheet(s, f);
         },
         "N-37-004", "не найдена"},
        {"two frames on one scan",
         [](const fs::path& f) {
             synthetic::drawSheet({"N-37-004", 4}, f, "N-37-005");
         },
         "N-37-004", "больше одной рамки"},
        {"turned by more than the search allows",
         [](const fs::path& f) {
             synthetic::drawSheet({"N-37-004", 5, 9.0}, f);
         },
         "N-37-004", "не найдена"},
        {"turned and cut at the outer frame: a corner off the scan",
         [](const fs::path& f) {
             SheetScan s{"N-38-XXIV", 5.4, -3.5, 20, 80, 4};
             s.realMargin = s.cutAtOuterFrame = true;
             s.quarterTurns = 1;
             s.gapMm = 6;
             synthetic::drawSheet(s, f);
         },
         "N-38-XXIV", "выходит за край снимка: снимок обрезан внутри рамки"},
        {"too small: a millimetre of the paper a pixel",
         [](const fs::path& f) {
             SheetScan s{"O-37-122", 1.0, 0.4, 0, 85, 3};
             s.realMargin = s.cutAtOuterFrame = true;
             synthetic::drawSheet(s, f);
         },
         "O-37-122", "снимок слишком мелкий, чтобы найти на нём рамку: не больше 1,0 точки"},
        {"too small, in a wide margin",
         [](const fs::path& f) {
             SheetScan s{"O-37-122", 1.3, 0.4, 60, 85, 3};
             s.realMargin = true;
             synthetic::drawSheet(s, f);
         },
         "O-37-122", "снимок слишком мелкий, чтобы найти на нём рамку: 1,3 точки"},
        {"mirrored",
         [](const fs::path& f) {
             SheetScan s{"N-37-004", 5, 1.0, 10, 85, 4};
             s.realMargin = s.mirrored = true;
             synthetic::drawSheet(s, f);
         },
         "N-37-004", "снимок зеркальный"},
        {"mirrored and turned half round",
         [](const fs::path& f) {
             SheetScan s{"N-37-004", 5, 1.0, 10, 85, 4};
             s.realMargin = s.mirrored = true;
             s.quarterTurns = 2;
             synthetic::drawSheet(s, f);
         },
         "N-37-004", "снимок зеркальный"},
        // without a kilometre grid the minute band tells a mirror: its filled minutes are
        // those of even longitude
        {"mirrored, 1:200,000 without a grid",
         [](const fs::path& f) {
             SheetScan s{"N-37-XIX", 5, 0.9, 10, 80, 4};
             s.realMargin = s.mirrored = true;
             synthetic::drawSheet(s, f);
         },
         "N-37-XIX", "снимок зеркальный"},
        {"mirrored and turned a quarter, 1:1,000,000",
         [](const fs::path& f) {
             SheetScan s{"N-37", 4, -1.0, 10, 85, 4};
             s.mirrored = true;
             s.quarterTurns = 1;
             synthetic::drawSheet(s, f);
         },
         "N-37", "снимок зеркальный"},
        {"mirrored, 1:500,000 with a band of 5′ cells",
         [](const fs::path& f) {
             SheetScan s{"N-37-Б", 4, 0.6, 10, 85, 4};
             s.realMargin = s.mirrored = true;
             s.bandCell = 5;
             synthetic::drawSheet(s, f);
         },
         "N-37-Б", "снимок зеркальный"},
        {"a minute band that belies the grid",
         [](const fs::path& f) {
             SheetScan s{"N-37-004", 5, 0.7, 10, 85, 4};
             s.realMargin = s.bandShifted = true;
             synthetic::drawSheet(s, f);
         },
         "N-37-004", "не найдена уверенно",
         "километровая сетка и минутная рамка по-разному указывают восток"},
        {"the frame's line faded: no line of the margin taken for it",
         [](const fs::path& f) {
             SheetScan s{"N-37-XIX", 8, 0.9, 10, 80, 4};
             s.realMargin = true;
             s.frameLine = false;
             synthetic::drawSheet(s, f);
         },
         "N-37-XIX", "не найдена"},
        {"one side of the frame printed faint: the band's line there is no side of it",
         [](const fs::path& f) {
             SheetScan s{"N-37", 6, 3.5, 10, 90, 4};
             s.realMargin = true;
             s.gapMm = 2.3;
             s.bandCell = 10;
             s.quarterTurns = 3;
             s.faintSide = 3;
             synthetic::drawSheet(s, f);
         },
         "N-37", "не найдена", "сплошь чёрное"},
        {"without a grid or a minute band: a mirror is not told",
         [](const fs::path& f) {
             SheetScan s{"N-37-Б", 5, -0.8, 10, 85, 4};
             s.outerFrame = false;
             synthetic::drawSheet(s, f);
         },
         "N-37-Б", "не найдена уверенно"},
        {"another sheet's shape: a 1:100,000 sheet named as a 1:1,000,000 one",
         [](const fs::path& f) {
             synthetic::drawSheet({"N-37-004", 6}, f);
         },
         "N-37", "не найдена"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        const fs::path file = dir_ / "scan.jpg";
        r.draw(file);
        try {
            const auto found =
                georef::findSheetFrame(georef::Raster::open(file), geodesy::sheetFromName(r.sheet));
            ADD_FAILURE() << "found corners " << found.corners[0].x << " " << found.corners[0].y
                          << " …";
        } catch (const georef::FrameNotFound& e) {
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos)
                << e.what() << " (" << e.details() << ")";
            if (r.because)
                EXPECT_NE(e.details().find(r.because), std::string::npos) << e.details();
            // said to a person: no full stop of its own, no internals
            EXPECT_EQ(std::string(e.what()).find("уменьшенной"), std::string::npos);
            EXPECT_NE(std::string(e.what()).back(), '.');
        }
        fs::remove(file);
    }
}

// A sheet of another series, a German TK25 (10′ × 6′ on Bessel's ellipsoid in the 3° zone of
// 9° E): found by its shape alone, and by its grid when the grid is given, turned half round
// too; the corners where they were drawn.
TEST_F(FrameFinder, FindsTheFrameOfAQuadrangle) {
    struct Row {
        const char* what;
        int quarterTurns;
        double gridStep;
    };
    for (const Row& row :
         {Row{"upright, the shape alone", 0, 0}, Row{"upright, with its grid", 0, 1000},
          Row{"turned half round, with its grid", 2, 1000},
          Row{"turned half round, the shape alone", 2, 0}}) {
        SCOPED_TRACE(row.what);
        SheetScan s{"", 5, 0.7, 10, 85, 4};
        s.bounds[0] = 50, s.bounds[1] = 50.1, s.bounds[2] = 9, s.bounds[3] = 9 + 10 / 60.0;
        s.realMargin = true;
        s.quarterTurns = row.quarterTurns;
        const fs::path file = dir_ / "tk25.jpg";
        const auto truth = synthetic::drawSheet(s, file);
        try {
            const auto f = georef::findQuadrangleFrame(
                georef::Raster::open(file), geodesy::quadrangleFrame(50, 50.1, 9, 9 + 10 / 60.0, 3),
                6377397.155, 299.1528128, row.gridStep);
            for (int k = 0; k < 4; ++k)
                EXPECT_LT(std::hypot(f.corners[k].x - truth[k].x, f.corners[k].y - truth[k].y), 2.0)
                    << k;
            EXPECT_EQ(f.quarterTurns, row.quarterTurns);
        } catch (const georef::FrameNotFound& e) {
            // without a grid a half turn may be beyond telling: refused, never upright
            EXPECT_EQ(row.gridStep, 0) << e.what() << " (" << e.details() << ")";
        }
    }
}

// A real scan, as printed and scanned small, and its palette copy: the corners a person set by
// hand, within 2 px, or a refusal naming the scan's low resolution; never another frame.
TEST_F(FrameFinder, RealScanOfASheet) {
    const fs::path scan = fs::path(MCT_SHEETS_DIR) / "O-37-122.jpg";
    // O-37-122.json: NW, NE, SE, SW
    const double hand[4][2] = {{34, 32}, {756, 30}, {759, 903}, {30, 905}};
    // (an 8-bit palette copy, as GIF, OZF2 and many scans are)
    ASSERT_TRUE(testsupport::paletteCopy(scan, dir_ / "O-37-122-palette.png"));
    for (const fs::path& file : {scan, dir_ / "O-37-122-palette.png"}) {
        SCOPED_TRACE(calibration::utf8Path(file.filename()));
        try {
            const auto f = georef::findSheetFrame(georef::Raster::open(file),
                                                  geodesy::sheetFromName("O-37-122"));
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(k);
                EXPECT_LT(std::hypot(f.corners[k].x - hand[k][0], f.corners[k].y - hand[k][1]), 2.0)
                    << f.corners[k].x << " " << f.corners[k].y;
            }
            EXPECT_EQ(f.quarterTurns, 0);
        } catch (const georef::FrameNotFound& e) {
            EXPECT_NE(std::string(e.what()).find("слишком мелкий"), std::string::npos)
                << e.what() << " (" << e.details() << ")";
        }
    }
    // The scan turned by quarter turns: the same corners of the paper, wherever they now are
    // (a half turn was once calibrated as upright).
    for (int q = 1; q < 4; ++q) {
        SCOPED_TRACE(q);
        const fs::path turned = dir_ / "O-37-122-turned.png";
        ASSERT_TRUE(testsupport::turnedCopy(scan, turned, q));
        const auto f = georef::findSheetFrame(georef::Raster::open(turned),
                                              geodesy::sheetFromName("O-37-122"));
        EXPECT_EQ(f.quarterTurns, q);
        for (int k = 0; k < 4; ++k) {
            double x = hand[k][0], y = hand[k][1], w = 788, h = 933;
            for (int i = 0; i < q; ++i)
                std::tie(x, y, w, h) = std::make_tuple(h - 1 - y, x, h, w);
            EXPECT_LT(std::hypot(f.corners[k].x - x, f.corners[k].y - y), 2.0)
                << "corner " << k << ": " << f.corners[k].x << " " << f.corners[k].y;
        }
    }
    // The same scan made at other resolutions: the corners put on the same places of the paper
    // as on the scan itself (within 2 px of the copy), or refused; a road along the frame once
    // pulled a side 4 px into the map on a copy, and the calibration was written.
    const auto native =
        georef::findSheetFrame(georef::Raster::open(scan), geodesy::sheetFromName("O-37-122"));
    int found = 0;
    for (const double share : {0.8, 0.9, 1.05, 1.2, 1.4, 2.0}) {
        SCOPED_TRACE(share);
        const fs::path copy = dir_ / "O-37-122-resized.jpg";
        ASSERT_TRUE(testsupport::resizedCopy(scan, copy, share));
        const georef::Raster r = georef::Raster::open(copy);
        const double sx = r.width() / 788.0, sy = r.height() / 933.0;
        try {
            const auto f = georef::findSheetFrame(r, geodesy::sheetFromName("O-37-122"));
            for (int k = 0; k < 4; ++k)
                EXPECT_LT(std::hypot(f.corners[k].x - ((native.corners[k].x + 0.5) * sx - 0.5),
                                     f.corners[k].y - ((native.corners[k].y + 0.5) * sy - 0.5)),
                          2.0)
                    << "corner " << k << ": " << f.corners[k].x << " " << f.corners[k].y;
            ++found;
        } catch (const georef::FrameNotFound& e) {
            std::cout << share << ": refused: " << e.what() << " (" << e.details() << ")\n";
            // (below 2.5 px a millimetre the refusal says the scan is small, with its resolution)
            if (share <= 0.9)
                EXPECT_NE(std::string(e.what()).find(" точки на миллиметр бумаги (лучше от 2,5)"),
                          std::string::npos)
                    << e.what();
        }
    }
    std::cout << "resized copies found: " << found << " of 6\n";
}

// The turn as a person is told it: the quarter turn with its way, the few degrees beside it
// with theirs (clockwise positive), nothing for an upright scan.
TEST(TurnSaid, SaysTheQuarterTurnAndTheRestWithTheirWays) {
    const struct {
        int quarterTurns;
        double degrees;
        const char* said;
    } rows[] = {
        {0, 0.04, ""},
        {0, 1.5, "снимок повёрнут на 1,5° по часовой стрелке"},
        {0, -2.3, "снимок повёрнут на 2,3° против часовой стрелки"},
        {1, 90, "снимок повёрнут на 90° по часовой стрелке"},
        {2, -179.2, "снимок повёрнут на 180° и ещё на 0,8° по часовой стрелке"},
        {3, -90.6,
         "снимок повёрнут на 90° против часовой стрелки и ещё на 0,6° против часовой "
         "стрелки"},
        {3, 270.4,
         "снимок повёрнут на 90° против часовой стрелки и ещё на 0,4° по часовой "
         "стрелке"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(georef::turnSaid(r.quarterTurns, r.degrees), r.said)
            << r.quarterTurns << " " << r.degrees;
}

TEST(SheetNameOfFile, TakesTheNameAScanStartsWith) {
    EXPECT_EQ(georef::sheetNameOfFile("N-37-004"), "N-37-004");
    EXPECT_EQ(georef::sheetNameOfFile("n-37-004_1985"), "n-37-004");
    EXPECT_EQ(georef::sheetNameOfFile("N-37-001-A_19xx_19xx_Сычево"), "N-37-001-A");
    EXPECT_EQ(georef::sheetNameOfFile("scan 12"), "");
    EXPECT_EQ(georef::sheetNameOfFile("N-99-004"), "");
    // a word after a hyphen is no part of the name; a part that may be is never cut off
    EXPECT_EQ(georef::sheetNameOfFile("O-37-122-mirror"), "O-37-122");
    EXPECT_EQ(georef::sheetNameOfFile("N-37-XIX-скан"), "N-37-XIX");
    EXPECT_EQ(georef::sheetNameOfFile("K-38-050x"), "");
    EXPECT_EQ(georef::sheetNameOfFile("N-37-XIXb"), "");
    EXPECT_EQ(georef::sheetNameOfFile("O-37-122-70"), "");
    EXPECT_EQ(georef::sheetNameOfFile("N-37-004-А"), "N-37-004-А");
    EXPECT_EQ(georef::sheetNameOfFile("N-37-004-Аx"), "");
}

} // namespace
