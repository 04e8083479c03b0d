// GDAL's ".map" reader checks that our rewritten calibrations georeference as intended.

#include "codepage.h"
#include "commands.h"
#include "fields.h"
#include "numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace dravolt;
using calibration::Document;
namespace fs = std::filesystem;

namespace {

struct Georef {
    bool found = false;
    double ulLon = 0, ulLat = 0, lrLon = 0, lrLat = 0;
    std::string text;
};

// Returns standard output alone and drops the exit status, so a failing command shows up as empty
// or unexpected text. Callers that want error messages as well add 2>&1. The string goes through
// the shell, which is why the tests put paths in single quotes.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    // buf is not null terminated, so exactly the n bytes just read are appended; a count of 0
    // means end of output or a read error.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class GdalCheck : public testing::Test {
protected:
    // The image has to exist before the first georef call, because the third line of each sheet
    // names img.bmp and GDAL opens it next to the map. Its 40 by 30 pixels match the MMPXY and IWH
    // lines that sheet writes.
    void SetUp() override {
        // The random number and the test's name keep tests that run at the same time in separate
        // directories.
        dir = fs::temp_directory_path() /
              ("gdal-check-" + std::to_string(std::random_device{}()) + "-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeBmp(dir / "img.bmp", 40, 30);
        // Without gdalinfo the shell complains on standard error, which run does not capture, so
        // the output is empty. A fatal failure in SetUp makes googletest skip the test body, while
        // TearDown still runs.
        ASSERT_NE(run("gdalinfo --version"), "") << "gdalinfo (gdal-bin) is needed";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes an uncompressed 24-bit BMP: a 14-byte file header, a 40-byte info header, then the
    // pixels. The buffer starts out filled with 0x80, so the pixels are an even grey and only
    // header fields need setting.
    static void writeBmp(const fs::path& p, int w, int h) {
        // BMP rows are padded to a multiple of 4 bytes. A width of 40 gives 120 bytes and no
        // padding; 41 would give 123 bytes, rounded up to 124.
        const int row = (w * 3 + 3) / 4 * 4;
        const int size = 54 + row * h;
        std::string b(static_cast<std::size_t>(size), '\x80');
        // Stores v in little-endian order whatever the host's own order is. The size for 40 by 30
        // is 54 + 120 * 30 = 3654, or 0x0E46, written as 46 0E 00 00.
        auto put32 = [&](int at, int v) {
            for (int i = 0; i < 4; ++i)
                b[static_cast<std::size_t>(at + i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        b[0] = 'B';
        b[1] = 'M';
        put32(2, size);
        put32(6, 0);
        put32(10, 54);
        put32(14, 40);
        put32(18, w);
        put32(22, h);
        // Two 16-bit fields in one write: the plane count 1 in the low half and 24 bits per pixel
        // in the high half, giving the bytes 01 00 18 00.
        put32(26, 1 | (24 << 16));
        put32(30, 0);
        put32(34, row * h);
        put32(38, 2835);
        put32(42, 2835);
        put32(46, 0);
        put32(50, 0);
        std::ofstream(p, std::ios::binary) << b;
    }

    // Each call overwrites the same t.map, so a test can compare several documents in turn, but
    // only the last one is left on disk.
    Georef georef(const Document& doc) {
        const fs::path map = dir / "t.map";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before gdalinfo reads it.
        std::ofstream(map, std::ios::binary) << doc.save();
        Georef g;
        g.text = run("gdalinfo '" + map.string() + "' 2>&1");
        const auto ul = g.text.find("Upper Left  (");
        const auto lr = g.text.find("Lower Right (");
        // Both labels are 13 characters long up to and including the bracket, hence + 13. The npos
        // checks come first, so a missing label is never used as an offset, and %lf skips the
        // blanks that pad the numbers.
        g.found = ul != std::string::npos && lr != std::string::npos &&
                  std::sscanf(g.text.c_str() + ul + 13, "%lf,%lf", &g.ulLon, &g.ulLat) == 2 &&
                  std::sscanf(g.text.c_str() + lr + 13, "%lf,%lf", &g.lrLon, &g.lrLat) == 2;
        return g;
    }

    // Lines are found by position, so their order matters: the image name is at index 2, the datum
    // at index 4, and the points start at index 9. MMPNUM stays at 4 however many MMPLL lines the
    // caller passes.
    static Document sheet(const char* datum, const std::vector<std::string>& points,
                          const std::vector<std::string>& mmpll) {
        std::vector<std::string> l = {
            "OziExplorer Map Data File Version 2.2",
            "Test",
            "img.bmp",
            "1 ,Map Code,",
            std::string(datum) + ",WGS 84,   0.0000,   0.0000,WGS 84",
            "Reserved 1",
            "Reserved 2",
            "Magnetic Variation,,,E",
            "Map Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No"};
        l.insert(l.end(), points.begin(), points.end());
        // The pixel corners run clockwise from the upper left. MMPLL lines and points passed in
        // moscowSheet follow the same order, so number 3 is the lower right in each list.
        for (const char* s : {"Projection Setup,,,,,,,,,,", "Map Feature = MF ; Map Comment = MC",
                              "Track File = TF", "Moving Map Parameters = Y", "MM0,Yes", "MMPNUM,4",
                              "MMPXY,1,0,0", "MMPXY,2,40,0", "MMPXY,3,40,30", "MMPXY,4,0,30"})
            l.push_back(s);
        l.insert(l.end(), mmpll.begin(), mmpll.end());
        for (const char* s :
             {"MM1B,1", "MOP,Map Open Position,0,0", "IWH,Map Image Width/Height,40,30"})
            l.push_back(s);
        return Document(l, true);
    }

    // lat and lon are ready-made "degrees,minutes" pairs, so one %s fills two comma-separated
    // fields; the sign lies only in the letters ns and ew. The default grid is blank, which makes
    // a point with degrees only. Point 1 of moscowSheet starts "Point01,xy,    0,    0,in, deg,
    // 56,0.000000,N".
    static std::string point(int n, int x, int y, const char* lat, char ns, const char* lon,
                             char ew, const char* grid = "           ,           ") {
        char buf[200];
        std::snprintf(buf, sizeof buf, "Point%02d,xy,%5d,%5d,in, deg,%s,%c,%s,%c, grid,   ,%s,N", n,
                      x, y, lat, ns, lon, ew, grid);
        return buf;
    }

    // Covers 37 to 37.5 degrees east and 55.75 to 56 north, with the points exactly on the image
    // corners. Points give latitude first, in degrees and minutes (55,45 is 55.75), while MMPLL
    // lines give longitude first, in decimal degrees.
    static Document moscowSheet(const char* datum) {
        return sheet(datum,
                     {point(1, 0, 0, "  56,0.000000", 'N', "  37,0.000000", 'E'),
                      point(2, 40, 0, "  56,0.000000", 'N', "  37,30.000000", 'E'),
                      point(3, 40, 30, "  55,45.000000", 'N', "  37,30.000000", 'E'),
                      point(4, 0, 30, "  55,45.000000", 'N', "  37,0.000000", 'E')},
                     {"MMPLL,1,  37.000000,  56.000000", "MMPLL,2,  37.500000,  56.000000",
                      "MMPLL,3,  37.500000,  55.750000", "MMPLL,4,  37.000000,  55.750000"});
    }

    // The corners of moscowSheet on Pulkovo 1942, converted, where PROJ's Molodensky puts them.
    // The minutes written hold 1e-8 degrees; 1e-6 leaves room for GDAL's own fit of the points.
    static void expectMoscowSheetOnWgs84(const Georef& g) {
        // cct takes longitude, latitude, height and time on each line, here for the upper left and
        // lower right corners, the two that Georef holds. da and df are WGS 84 minus the
        // Krassowsky ellipsoid: 6378137 - 6378245 = -108.
        const std::string cct =
            run("printf '37 56 0 0\\n37.5 55.75 0 0\\n' | cct -d 10 +proj=molodensky "
                "+ellps=krass +dx=28 +dy=-130 +dz=-95 +da=-108 +df=4.807954883455194e-07");
        double ulLon, ulLat, h, t, lrLon, lrLat;
        // h and t are read only to get past them to the second line's longitude. A fatal failure
        // here returns from this helper alone, and the calling test goes on.
        ASSERT_EQ(std::sscanf(cct.c_str(), "%lf %lf %lf %lf %lf %lf", &ulLon, &ulLat, &h, &t,
                              &lrLon, &lrLat),
                  6)
            << cct;
        EXPECT_NEAR(g.ulLon, ulLon, 1e-6);
        EXPECT_NEAR(g.ulLat, ulLat, 1e-6);
        EXPECT_NEAR(g.lrLon, lrLon, 1e-6);
        EXPECT_NEAR(g.lrLat, lrLat, 1e-6);
    }

    // Set by SetUp and deleted with everything in it by TearDown, so all files a test writes
    // belong here.
    fs::path dir;
};

TEST_F(GdalCheck, ShiftMovesEveryCorner) {
    const Document doc = moscowSheet("WGS 84");
    // The offsets are arc seconds, north before east: 36 / 3600 = 0.01 degrees north, and -18 /
    // 3600 = -0.005, which is to the west.
    const Georef before = georef(doc), after = georef(OffsetShift(doc, 36, -18));
    ASSERT_TRUE(before.found && after.found) << before.text << after.text;
    EXPECT_NEAR(after.ulLat - before.ulLat, 0.01, 1e-9);
    EXPECT_NEAR(after.lrLat - before.lrLat, 0.01, 1e-9);
    EXPECT_NEAR(after.ulLon - before.ulLon, -0.005, 1e-9);
    EXPECT_NEAR(after.lrLon - before.lrLon, -0.005, 1e-9);
}

TEST_F(GdalCheck, ShiftMovesAMapMarkedWestAndSouthTheWayTheOffsetSays) {
    // South and west are marked by letters over unsigned numbers, so a move north or east has to
    // make the written numbers smaller: 33°0.0' S becomes 32°59.4' S, and 70°30.0' W becomes
    // 70°29.4' W. Adding the offset without regard to the letter would move the map the wrong way.
    const Document doc = sheet("WGS 84",
                               {point(1, 0, 0, "  33,0.000000", 'S', "  70,30.000000", 'W'),
                                point(2, 40, 0, "  33,0.000000", 'S', "  70,0.000000", 'W'),
                                point(3, 40, 30, "  33,15.000000", 'S', "  70,0.000000", 'W'),
                                point(4, 0, 30, "  33,15.000000", 'S', "  70,30.000000", 'W')},
                               {"MMPLL,1, -70.500000, -33.000000"});
    const Georef before = georef(doc), after = georef(OffsetShift(doc, 36, 36));
    ASSERT_TRUE(before.found && after.found) << before.text << after.text;
    EXPECT_NEAR(before.ulLon, -70.5, 1e-9);
    EXPECT_NEAR(before.ulLat, -33.0, 1e-9);
    EXPECT_NEAR(after.ulLat - before.ulLat, 0.01, 1e-9); // north
    EXPECT_NEAR(after.ulLon - before.ulLon, 0.01, 1e-9); // east
}

TEST_F(GdalCheck, DatumChangeAgreesWithMolodensky) {
    const Document doc = moscowSheet("Pulkovo 1942 (2)");
    const Georef after = georef(DatumChangeToWGS84(doc, pulkovoToWgs84));
    ASSERT_TRUE(after.found) << after.text;
    EXPECT_NE(after.text.find("WGS 84"), std::string::npos) << after.text;
    // The datum's name has to change together with the points. Converted points under the old name
    // would be read as Pulkovo coordinates.
    EXPECT_EQ(after.text.find("Pulkovo"), std::string::npos) << after.text;
    expectMoscowSheetOnWgs84(after);
}

// A map on a datum of OziExplorer's list, converted without OziExplorer: GDAL places the
// result where PROJ's Molodensky puts the points.
TEST_F(GdalCheck, DatumChangeOfListedDatumsAgreesWithMolodensky) {
    // da and df are again WGS 84 minus the datum's own ellipsoid, for example 6378137 - 6378388 =
    // -251. A new case needs both worked out in that direction, or cct shifts the wrong way.
    struct Case {
        const char* datum;
        const char* proj; // the same ellipsoid and shift for cct
    } cases[] = {
        {"European 1950", "+a=6378388 +rf=297 +da=-251 +df=-1.4192702255886366e-05 +dx=-87 "
                          "+dy=-98 +dz=-121"},
        {"NAD27 Central",
         "+a=6378206.4 +rf=294.9786982 +da=-69.4 +df=-3.7264639341037104e-05 +dx=0 "
         "+dy=125 +dz=194"},
    };
    for (const Case& c : cases) {
        const Document doc = moscowSheet(c.datum);
        const auto convert = formulaConverter(c.datum);
        // Has to come before the dereference in the next step, since formulaConverter may come
        // back empty for a name it can't handle.
        ASSERT_TRUE(convert) << c.datum;
        const Georef after = georef(DatumChangeToWGS84(doc, *convert));
        ASSERT_TRUE(after.found) << after.text;
        EXPECT_NE(after.text.find("WGS 84"), std::string::npos) << after.text;
        const std::string cct =
            run("printf '37 56 0 0\\n37.5 55.75 0 0\\n' | cct -d 10 +proj=molodensky " +
                std::string(c.proj));
        double ulLon, ulLat, h, t, lrLon, lrLat;
        ASSERT_EQ(std::sscanf(cct.c_str(), "%lf %lf %lf %lf %lf %lf", &ulLon, &ulLat, &h, &t,
                              &lrLon, &lrLat),
                  6)
            << cct;
        EXPECT_NEAR(after.ulLon, ulLon, 1e-6) << c.datum;
        EXPECT_NEAR(after.ulLat, ulLat, 1e-6) << c.datum;
        EXPECT_NEAR(after.lrLon, lrLon, 1e-6) << c.datum;
        EXPECT_NEAR(after.lrLat, lrLat, 1e-6) << c.datum;
    }
}

TEST_F(GdalCheck, CornerRecalibrationGivesTheCornerBlock) {
    // Blank degrees leave these points with grid coordinates only, which is what hasGridPoints has
    // to recognise below.
    const char* noDegrees = "    ,        ";
    const Document doc =
        sheet("WGS 84",
              {point(1, 3, 27, noDegrees, 'N', noDegrees, 'E', "       4000,       4000"),
               point(2, 37, 27, noDegrees, 'N', noDegrees, 'E', "      32000,       4000"),
               point(3, 37, 3, noDegrees, 'N', noDegrees, 'E', "      32000,      28000"),
               point(5, 3, 3, noDegrees, 'N', noDegrees, 'E', "       4000,      28000")},
              {"MMPLL,1,  37.000000,  56.000000", "MMPLL,2,  37.500000,  56.000000",
               "MMPLL,3,  37.500000,  55.750000", "MMPLL,4,  37.000000,  55.750000"});
    ASSERT_TRUE(hasGridPoints(doc));
    const Georef after = georef(CornerRecalibration(doc));
    ASSERT_TRUE(after.found) << after.text;
    EXPECT_NEAR(after.ulLon, 37.0, 1e-9);
    EXPECT_NEAR(after.ulLat, 56.0, 1e-9);
    EXPECT_NEAR(after.lrLon, 37.5, 1e-9);
    EXPECT_NEAR(after.lrLat, 55.75, 1e-9);
}

// The command line, each command and spelling of its options, as GDAL reads what it writes;
// the expected corners come from the offset's arithmetic, the corner block, and PROJ's
// Molodensky (cct).
TEST_F(GdalCheck, CommandLineOutputsAsGdalReadsThem) {
    const fs::path in = dir / "in.map", out = dir / "out.map";
    // Saves the document as in.map, runs the program, expects it to print nothing, and returns
    // GDAL's reading of the result. The bytes pass through Document::load and are saved again by
    // georef, so the output also has to be loadable.
    auto cli = [&](const Document& doc, const std::string& args) {
        std::ofstream(in, std::ios::binary) << doc.save();
        // Without this, a command that wrote nothing would be judged by the output of the call
        // before it.
        fs::remove(out);
        const std::string said = run("'" DRAVOLT_CLI "' " + args + " 2>&1");
        EXPECT_EQ(said, "") << args;
        // With -i the program rewrites its input, so the result is read from in.map. The test
        // looks for " -i " with both blanks, which works because files begins with a blank.
        std::ifstream f(args.find(" -i ") != std::string::npos ? in : out, std::ios::binary);
        std::ostringstream bytes;
        bytes << f.rdbuf();
        return georef(Document::load(bytes.str()));
    };
    const std::string files = " '" + in.string() + "'", to = " -o '" + out.string() + "'";
    // Both spellings must give the same corners: 56 + 0.01, 37 - 0.005, 55.75 + 0.01 and 37.5 -
    // 0.005.
    for (const std::string& options :
         {std::string("--north 36 --east -18"), std::string("--north=36 --east=-18")}) {
        const Georef g = cli(moscowSheet("WGS 84"), "shift " + options + to + files);
        ASSERT_TRUE(g.found) << g.text;
        EXPECT_NEAR(g.ulLat, 56.01, 1e-9) << options;
        EXPECT_NEAR(g.ulLon, 36.995, 1e-9) << options;
        EXPECT_NEAR(g.lrLat, 55.76, 1e-9) << options;
        EXPECT_NEAR(g.lrLon, 37.495, 1e-9) << options;
    }

    const char* noDegrees = "    ,        ";
    const Document grid =
        sheet("WGS 84",
              {point(1, 3, 27, noDegrees, 'N', noDegrees, 'E', "       4000,       4000"),
               point(2, 37, 27, noDegrees, 'N', noDegrees, 'E', "      32000,       4000"),
               point(3, 37, 3, noDegrees, 'N', noDegrees, 'E', "      32000,      28000")},
              {"MMPLL,1,  37.000000,  56.000000", "MMPLL,2,  37.500000,  56.000000",
               "MMPLL,3,  37.500000,  55.750000", "MMPLL,4,  37.000000,  55.750000"});
    const Georef corners = cli(grid, "corners -i" + files);
    ASSERT_TRUE(corners.found) << corners.text;
    EXPECT_NEAR(corners.ulLon, 37.0, 1e-9);
    EXPECT_NEAR(corners.lrLat, 55.75, 1e-9);

    // No option and "--method formulas" have to agree, so the formulas are checked as the default
    // method too.
    for (const std::string& options : {std::string(""), std::string("--method formulas ")}) {
        SCOPED_TRACE(options);
        const Georef wgs = cli(moscowSheet("Pulkovo 1942 (2)"), "wgs84 " + options + to + files);
        ASSERT_TRUE(wgs.found) << wgs.text;
        EXPECT_NE(wgs.text.find("WGS 84"), std::string::npos);
        expectMoscowSheetOnWgs84(wgs);
    }
}

// A calibration made from a sheet's name and four clicks, as GDAL reads it: each clicked pixel
// is the frame's corner where PROJ puts it on the sheet's grid (a centimetre: the minutes are
// written to 1e-8 degrees); the corner recalibration gives back the same points; a scan that is
// a true image of the grid (turned 0.4°, 6 m a pixel) fits within a pixel.
TEST_F(GdalCheck, SheetCalibrationAsGdalReadsIt) {
    // The frame's corners run clockwise from the north-west, half a degree wide and 20 minutes
    // high. --corners and the GCP checks below use the same order, so the index k means one corner
    // throughout.
    const std::string tm = run(
        "printf '37.5 56 0 0\\n38 56 0 0\\n38 55.6666666666667 0 0\\n37.5 55.6666666666667 0 "
        "0\\n' | cct -d 4 +proj=tmerc +lat_0=0 +lon_0=39 +k=1 +x_0=7500000 +y_0=0 +ellps=krass");
    std::istringstream in(tm);
    double east[4], north[4], h, t;
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(in >> east[k] >> north[k] >> h >> t) << tm;
    const double turn = 0.4 * M_PI / 180, metres = 6;
    long px[4], py[4], width = 0, height = 0;
    for (int k = 0; k < 4; ++k) {
        // de is metres east of the first corner and dn metres south of it, because pixel rows grow
        // downwards.
        const double de = east[k] - east[0], dn = north[0] - north[k];
        // The first corner lands on 100,100. A point 6000 m due east of it would land at x = 100 +
        // 999.98, rounded to 1100, and y = 100 - 6.98, rounded to 93.
        px[k] = std::lround(100 + (de * std::cos(turn) + dn * std::sin(turn)) / metres);
        py[k] = std::lround(100 + (-de * std::sin(turn) + dn * std::cos(turn)) / metres);
        // Leaves a margin of 100 pixels beyond the farthest corner on the right and at the bottom.
        width = std::max(width, px[k] + 100);
        height = std::max(height, py[k] + 100);
    }
    const fs::path scan = dir / "scan.tif", map = dir / "scan.map";
    // SPARSE_OK lets GDAL leave out blocks that were never written, so a scan thousands of pixels
    // wide takes little disk space.
    run("gdal_create -q -of GTiff -co SPARSE_OK=YES -outsize " + std::to_string(width) + " " +
        std::to_string(height) + " -bands 1 '" + scan.string() + "'");
    std::string corners;
    for (int k = 0; k < 4; ++k)
        corners += (k ? "," : "") + std::to_string(px[k]) + "," + std::to_string(py[k]);
    EXPECT_EQ(run("'" DRAVOLT_CLI "' calibrate --sheet N-37-004 --corners " + corners + " '" +
                  scan.string() + "' -o '" + map.string() + "' 2>&1"),
              "");
    const std::string info = run("gdalinfo '" + map.string() + "' 2>&1");
    int gcps = 0;
    for (std::size_t at = info.find("GCP["); at != std::string::npos;
         at = info.find("GCP[", at + 1), ++gcps) {
        double x, y, e, n;
        ASSERT_EQ(
            std::sscanf(info.c_str() + info.find('(', at), "(%lf,%lf) -> (%lf,%lf", &x, &y, &e, &n),
            4)
            << info;
        // Guards the four-element arrays indexed just below; a fifth GCP stops the test here.
        ASSERT_LT(gcps, 4);
        // The clicks are whole pixels, so they have to come back exactly, unlike the metres, which
        // went through written minutes.
        EXPECT_EQ(x, px[gcps]);
        EXPECT_EQ(y, py[gcps]);
        EXPECT_NEAR(e, east[gcps], 0.01);
        EXPECT_NEAR(n, north[gcps], 0.01);
    }
    EXPECT_EQ(gcps, 4) << info;
    EXPECT_NE(info.find("METHOD[\"Transverse Mercator\""), std::string::npos);
    EXPECT_NE(info.find("PARAMETER[\"False easting\",7500000"), std::string::npos) << info;

    // With neither -i nor -o the calibration goes to standard output. 2>&1 is left out so that no
    // message can mix with the document loaded below.
    const std::string again = run("'" DRAVOLT_CLI "' corners '" + map.string() + "'");
    std::ifstream f(map, std::ios::binary);
    std::ostringstream written;
    written << f.rdbuf();
    const Document before = Document::load(written.str()), after = Document::load(again);
    // Indexes 9 to 12 are the first four point lines, right after the nine header lines.
    for (std::size_t i = 9; i < 13; ++i)
        EXPECT_EQ(after.line(i), before.line(i));

    std::istringstream residuals(
        run("'" DRAVOLT_CLI "' locate --residuals '" + map.string() + "'"));
    std::string name, m, pxUnit;
    double x, y, metresOff, pixelsOff;
    int points = 0;
    // Each line has seven fields. Reading stops at the end or at the first field that doesn't fit,
    // so the count of 4 below also catches a changed format.
    while (residuals >> name >> x >> y >> metresOff >> m >> pixelsOff >> pxUnit) {
        EXPECT_LT(pixelsOff, 1) << name;
        ++points;
    }
    EXPECT_EQ(points, 4);
}

TEST_F(GdalCheck, RealFilesStayReadable) {
    int checked = 0;
    for (const auto& e : fs::directory_iterator(MCT_FIXTURES_DIR)) {
        if (e.path().extension() != ".map" ||
            e.path().filename().string().rfind("malformed", 0) == 0)
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const Document doc = Document::load(s.str());
        Document img = doc;
        // The image name is pointed at this test's img.bmp, so that GDAL finds an image beside
        // t.map whatever the fixture calls its own.
        img.replace(2, "img.bmp");
        const Georef before = georef(img);
        if (!before.found)
            continue; // GDAL cannot place this one even before our commands
        SCOPED_TRACE(e.path().filename().string());
        // Maps with grid points are left out of the shift and do not count as checked.
        if (!hasGridPoints(img)) {
            const Georef after = georef(OffsetShift(img, 36, -18));
            ASSERT_TRUE(after.found) << after.text;
            ++checked;
        }
    }
    // Keeps the test from passing when the directory is empty or GDAL can place almost nothing in
    // it.
    EXPECT_GE(checked, 3);
}

// GDAL's GPX reader reads back the names and positions the points file writes.
TEST_F(GdalCheck, PointsFileReadsBackInGdal) {
    int checked = 0;
    for (const auto& e : fs::directory_iterator(MCT_FIXTURES_DIR)) {
        if (e.path().extension() != ".map")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const Document doc = Document::load(s.str());
        const DocumentFacts facts = documentFacts(doc);
        const auto convert = formulaConverter(facts.datum);
        // The points state decides whether a points file can be written at all. The code below
        // dereferences convert for any datum but WGS 84, so it relies on this state being off when
        // there is no converter.
        if (!commandStates(facts, {}, CornerVariant::AfterOpen).points)
            continue;
        std::vector<Waypoint> points;
        std::string gpx;
        try {
            points = WaypointList(doc);
            gpx = PointsGpx(doc, facts.datum == kWGS84Name ? nullptr : &*convert, "test");
        } catch (const calibration::ConversionError&) {
            continue; // a fixture with a broken point: nothing to write
        }
        const fs::path file = dir / (e.path().stem().string() + ".gpx");
        std::ofstream(file, std::ios::binary) << gpx;
        const std::string info = run("ogrinfo -q -al '" + file.string() + "' waypoints");
        // each feature: "name (String) = NAME" and "POINT (LON LAT)"
        std::istringstream lines(info);
        // Each entry is a name with a latitude and longitude pair. The name line opens an entry
        // and the POINT line after it fills in the position.
        std::vector<std::pair<std::string, std::pair<double, double>>> read;
        for (std::string line; std::getline(lines, line);) {
            const auto n = line.find("name (String) = ");
            if (n != std::string::npos)
                read.push_back({line.substr(n + 16), {0, 0}});
            const auto p = line.find("POINT (");
            // POINT gives longitude first, so the first number goes into the pair's second half. A
            // POINT before any name is skipped, as there is no entry to fill.
            if (p != std::string::npos && !read.empty())
                std::sscanf(line.c_str() + p, "POINT (%lf %lf)", &read.back().second.second,
                            &read.back().second.first);
        }
        ASSERT_EQ(read.size(), points.size()) << e.path() << "\n" << info;
        for (std::size_t i = 0; i < points.size(); ++i) {
            double lat = points[i].lat, lon = points[i].lon;
            // WaypointList gives positions on the map's own datum while the file holds WGS 84, so
            // the same conversion is applied here before comparing.
            if (facts.datum != kWGS84Name)
                (*convert)(lat, lon);
            EXPECT_EQ(read[i].first, calibration::cp1251ToUtf8(calibration::trim(points[i].name)))
                << e.path();
            EXPECT_NEAR(read[i].second.first, lat, 1e-7) << e.path();
            EXPECT_NEAR(read[i].second.second, lon, 1e-7) << e.path();
        }
        ++checked;
    }
    EXPECT_GT(checked, 3);
}

} // namespace
