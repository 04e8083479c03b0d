// The command-line programs run as processes on real files.

#include "commands.h"
#include "core.h"
#include "fields.h"
#include "fileio.h"
#ifdef MCT_WITH_GEOREF
#include "model.h"
#include "setup.h"
#include "syntheticsheet.h"

#include <cpl_vsi.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#endif

#include "childprocess.h"
#include "systemwords.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <thread>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using calibration::Document;

namespace {

using testsupport::Outcome;

// Turns a path into UTF-8 text, the form in which the tests pass file names to the programs and
// look for them in the messages that come back. Going through utf8Path instead of path::string()
// keeps a Cyrillic or Greek name whole on Windows, where string() converts to the ANSI code page.
std::string u8(const fs::path& p) { return calibration::utf8Path(p); }

// The fixtures are read-only, which Windows would keep on a copy and hold against a rewrite.
void writable(const fs::path& p) {
    // The add option keeps the permission bits the copy already has. Without it the default,
    // replace, would leave the file with owner write alone, and reading the copy afterwards would
    // fail.
    fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
}

// Gives each test an empty folder of its own and helpers that put files into it. Tests run a
// program there and compare its status, output and files with what the library calls give in the
// test's own process, so the command line is checked against the core and not against stored
// results.
class Cli : public testing::Test {
protected:
    // Runs before each test body. The folder name joins a random number and the test's name, so
    // two tests of one run cannot meet in the same folder even if the random numbers agree.
    void SetUp() override {
        // a folder of this run's own: other runs of these tests (other trees) go on beside it
        dir = fs::temp_directory_path() /
              ("cli-" + std::to_string(std::random_device{}()) + "-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clearing first matters only if a run that was cut short left a folder of the same name;
        // remove_all on a path that does not exist is no error.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // GoogleTest calls this after a fatal ASSERT too, so a test may return early without cleaning
    // up. Whatever would stop the deletion, such as a read-only attribute on Windows, has to be
    // undone by the test itself.
    void TearDown() override { fs::remove_all(dir); }

    // in the test's folder, where relative names lead
    Outcome run(const std::string& program, const std::vector<std::string>& args) {
        return testsupport::run(program, args, dir, dir);
    }
    // Puts a fixture into the test's folder under its own name and returns the new path. copy_file
    // throws when the target exists, so a test can take the same fixture only once.
    fs::path copy(const char* fixture) {
        fs::copy_file(fs::path(MCT_FIXTURES_DIR) / fixture, dir / fixture);
        writable(dir / fixture);
        return dir / fixture;
    }
    // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the path is returned. Binary mode keeps "\r\n" and "\n" as given. The name may hold a
    // subfolder, but that folder must exist already: opening the stream would fail without a word.
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    // Parses the file as it is on disk at the moment of the call. A test of -i must therefore load
    // its document before the run, since afterwards the same call gives the rewritten one.
    static Document load(const fs::path& p) { return Document::load(calibration::readFile(p)); }

    fs::path dir;
};

// The usual input: its points carry degrees and minutes on Pulkovo 1942 (2), so shift, wgs84,
// points and locate all accept it.
const char* const kPulkovo = "pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map";
// Its points are given in the kilometre grid, which shift, wgs84 and points refuse, while its four
// map corners are what the corners command works from.
const char* const kGrid = "pulkovo42-2_tmerc_gridonly_4pts_4corners_crlf.map";

// The expected text comes from the same library calls made here on the same file, and the
// comparison is byte for byte. A changed line end or an extra message on standard output would
// fail it.
TEST_F(Cli, OutputEqualsTheCoreCommands) {
    const fs::path p = copy(kPulkovo), g = copy(kGrid);
    Outcome r = run(DRAVOLT_CLI, {"shift", "--north", "36", "--east", "-18", u8(p)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dravolt::OffsetShift(load(p), 36, -18).save());
    r = run(DRAVOLT_CLI, {"wgs84", u8(p)});
    EXPECT_EQ(r.out, dravolt::DatumChangeToWGS84(load(p), dravolt::pulkovoToWgs84).save());
    // With -o the result goes to the file alone, so standard output has to stay empty; the
    // expected text is computed from the input, which the command leaves as it was.
    r = run(DRAVOLT_CLI, {"corners", "-o", u8(dir / "out.map"), u8(g)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(calibration::readFile(dir / "out.map"), dravolt::CornerRecalibration(load(g)).save());
}

// The broken file stands first on the command line, so the good one is rewritten only if the run
// goes on after a failure. The exit status is still 1, because one file of the two failed.
TEST_F(Cli, InPlaceRewritesEachFileAndLeavesAFailedOneUntouched) {
    const fs::path good = copy(kPulkovo);
    // At this point badBytes is still the intact fixture; the damage is done to the copy named
    // broken below.
    const std::string badBytes = calibration::readFile(good);
    std::string broken = badBytes;
    // Both texts are 12 characters long, so only one digit turns into a letter and the rest of the
    // file keeps its place. The error must quote the whole minutes field, 58.6x0855, and give its
    // line.
    broken.replace(broken.find("56,58.600855"), 12, "56,58.6x0855");
    const fs::path bad = write("bad.map", broken);
    // Taken before the run because -i overwrites the file. Loaded afterwards, the expected shift
    // would be applied to an already shifted document: 3 seconds in place of 1.5.
    const Document before = load(good);
    const Outcome r =
        run(DRAVOLT_CLI, {"shift", "--north", "1.5", "--east", "0", "-i", u8(bad), u8(good)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, u8(bad) + ": '58.6x0855' is not a valid floating point value. (строка 10)\n");
    EXPECT_EQ(calibration::readFile(bad), broken);
    EXPECT_EQ(calibration::readFile(good), dravolt::OffsetShift(before, 1.5, 0).save());
    // Two entries are the two inputs. A temporary or backup file left by either the failed or the
    // successful rewrite would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// Each row is a command that parses correctly but cannot apply to its file, so the status is 1 and
// not the 2 of a usage error. Some inputs are made from a good fixture by changing just the part
// under test.
TEST_F(Cli, RefusesWhatTheWindowWouldNotOffer) {
    const fs::path p = copy(kPulkovo), g = copy(kGrid),
                   five = copy("pulkovo42-2_tmerc_mmpnum5_cyrillic_crlf.map"),
                   wgs = copy("wgs84_mercator_sasplanet_long_minutes_lf.map"),
                   nad = copy("nad27_latlon_deg_9pts_lf.map"), text = write("x.map", "hello\n");
    std::string bogusBytes = calibration::readFile(p);
    // 17 is the length of the old text with its comma. The new name is shorter, which does no harm
    // because the fields are separated by commas. No conversion exists for the invented datum, so
    // both wgs84 and points have to refuse it.
    bogusBytes.replace(bogusBytes.find("Pulkovo 1942 (2),"), 17, "Bogus 1999,");
    const fs::path bogus = write("bogus.map", bogusBytes);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        // the window's own words for why a command is off
        {{"shift", "--north", "1", "--east", "1", u8(text)}, "не привязка OziExplorer"},
        {{"shift", "--north", "1", "--east", "1", u8(g)},
         "точки привязки заданы в километровой сетке"},
        {{"wgs84", u8(g)}, "точки привязки заданы в километровой сетке"},
        {{"points", u8(g)}, "точки привязки заданы в километровой сетке"},
        {{"wgs84", u8(wgs)}, "датум карты уже WGS 84"},
        {{"wgs84", u8(bogus)}, "пересчитать его может только запущенный OziExplorer"},
        {{"points", u8(bogus)}, "пересчитать его может только запущенный OziExplorer"},
        {{"wgs84", "--method", "gost2008", u8(nad)},
         "ГОСТ Р 51794-2008 пересчитывает только Pulkovo 1942, а датум карты «NAD27 Central»"},
        {{"corners", u8(five)}, "в блоке углов (MMPNUM) не четыре угла"},
    };
    for (const auto& c : cases) {
        // The loop takes the file from the end of the arguments, so a new row must keep its file
        // last.
        const std::string file = c.args.back();
        const std::string bytes = calibration::readFile(file);
        const Outcome r = run(DRAVOLT_CLI, c.args);
        EXPECT_EQ(r.status, 1) << file;
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test: the message has to open with the file's name.
        EXPECT_EQ(r.err.rfind(file + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(calibration::readFile(file), bytes);
    }
    // Unlike the commands above, info takes several files and treats a text that is no calibration
    // as an answer, "ozi=no", and not as a failure; the status stays 0.
    const Outcome info = run(DRAVOLT_CLI, {"info", u8(p), u8(g), u8(text)});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, u8(p) + ": ozi=yes grid=no corners=4 datum=Pulkovo 1942 (2)\n" + u8(g) +
                            ": ozi=yes grid=yes corners=4 datum=Pulkovo 1942 (2)\n" + u8(text) +
                            ": ozi=no\n");
}

#ifndef _WIN32
// Point01..04 of a result as decimal degrees (degree and minute fields, north and east).
std::vector<std::pair<double, double>> pointDegrees(const Document& doc) {
    // Reads the points back out of a calibration without the code under test's conversions.
    // Hemisphere letters are not looked at, so it fits northern and eastern points only. Fields
    // count from 1: 7 and 8 are latitude, 10 and 11 longitude. Latitude fields 56 and 58.600855
    // give 56 + 58.600855 / 60 = 56.976681.
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i < doc.lineCount(); ++i) {
        const std::string_view l = doc.line(i);
        // The prefix takes in Point01 to Point09. A line whose degrees field is blank is an unused
        // point and has to be passed over, since stod throws on an empty field.
        if (!l.starts_with("Point0") || calibration::isBlank(calibration::field(l, 7)))
            continue;
        auto number = [&](std::size_t n) {
            // stod needs a std::string, which a view into the line is not; it skips the leading
            // spaces that pad the fields.
            return std::stod(std::string(calibration::field(l, n)));
        };
        out.emplace_back(number(7) + number(8) / 60, number(10) + number(11) / 60);
    }
    return out;
}

// --method gost2008, in both spellings, against PROJ's pipeline of EPSG:5044; the three
// parameters of the default differ from it by metres, more than the written minutes' precision.
TEST_F(Cli, Wgs84ByGost2008AgreesWithTheEpsgPipeline) {
    const fs::path p = copy(kPulkovo);
    const auto before = pointDegrees(load(p));
    // A fatal check: with no points read, the comparisons below would run zero times and pass.
    ASSERT_EQ(before.size(), 4u);
    std::string input;
    // The pipeline takes longitude before latitude, then height and time, both zero here.
    // to_string keeps six decimals, an error of at most 5e-7 degrees, and rounding the written
    // minutes adds at most 0.00005 / 60 = 8.3e-7. Together that is about 1.3e-6, inside the 2e-6
    // allowed below.
    for (const auto& [lat, lon] : before)
        input += std::to_string(lon) + " " + std::to_string(lat) + " 0 0\n";
    const fs::path in = write("in.txt", input);
    // Started through the shell so that cct is found on PATH. The pipeline goes through
    // Earth-centred coordinates, where a datum shift also alters the height; push and pop of v_3
    // set the height aside and bring it back, leaving only the horizontal change.
    const Outcome proj = run(
        "/bin/sh", {"-c", "cct -d 12 +proj=pipeline +step +proj=unitconvert +xy_in=deg "
                          "+xy_out=rad +step +proj=push +v_3 +step +proj=cart +ellps=krass +step "
                          "+proj=helmert +x=23.57 +y=-140.95 +z=-79.8 +rx=0 +ry=-0.35 +rz=-0.79 "
                          "+s=-0.22 +convention=coordinate_frame +step +inv +proj=cart "
                          "+ellps=WGS84 +step +proj=pop +v_3 +step +proj=unitconvert +xy_in=rad "
                          "+xy_out=deg '" +
                              u8(in) + "'"});
    ASSERT_EQ(proj.status, 0) << "cct (proj-bin) is needed: " << proj.err;
    // Computed once for two purposes: as the result gost2008 must differ from, and at the end as
    // the result a run without --method must equal.
    const Outcome three = run(DRAVOLT_CLI, {"wgs84", "--method", "formulas", u8(p)});
    // The option's value can be the next argument or follow "=", and each form goes through its
    // own branch of the argument reading, so the whole comparison is repeated for both.
    for (const std::vector<std::string>& spelling :
         {std::vector<std::string>{"--method", "gost2008"}, {"--method=gost2008"}}) {
        std::vector<std::string> args = {"wgs84"};
        args.insert(args.end(), spelling.begin(), spelling.end());
        args.push_back(u8(p));
        const Outcome r = run(DRAVOLT_CLI, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out, three.out) << "gost2008 converted as the three-parameter formulas";
        EXPECT_NE(r.out.find("\r\nWGS 84,WGS 84,"), std::string::npos);
        const auto after = pointDegrees(Document::load(r.out));
        ASSERT_EQ(after.size(), before.size());
        // A fresh stream for each spelling starts the reference again from its first row. Rows
        // pair with points by order alone, which holds because cct answers line by line and the
        // points keep their order.
        std::istringstream ref(proj.out);
        for (const auto& [lat, lon] : after) {
            double rlon, rlat, h, t;
            ASSERT_TRUE(ref >> rlon >> rlat >> h >> t) << proj.out << proj.err;
            // minutes are written with 4 decimals: 0.0001' is under 2e-6 degrees
            EXPECT_NEAR(lat, rlat, 2e-6);
            EXPECT_NEAR(lon, rlon, 2e-6);
        }
    }
    // formulas is the default
    EXPECT_EQ(three.out, run(DRAVOLT_CLI, {"wgs84", u8(p)}).out);
}
#endif

// A datum other than Pulkovo 1942 has to be looked up by the name in the file. The expected
// document uses the converter for that same name, so picking a neighbouring datum would show up as
// different bytes.
TEST_F(Cli, Wgs84ConvertsEveryDatumOfOziExplorersList) {
    const fs::path nad = copy("nad27_latlon_deg_9pts_lf.map");
    const Outcome r = run(DRAVOLT_CLI, {"wgs84", u8(nad)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        dravolt::DatumChangeToWGS84(load(nad), *dravolt::formulaConverter("NAD27 Central")).save());
    EXPECT_NE(r.out.find("\r\nWGS 84,WGS 84,"), std::string::npos);
}

// The two inputs take different ways: the WGS 84 one needs no converter, hence nullptr, and the
// Pulkovo one is converted on the way out. The creator text is part of the bytes compared, so it
// has to change together with the program's version.
TEST_F(Cli, PointsAsGpx) {
    const fs::path p = copy(kPulkovo), wgs = copy("wgs84_mercator_sasplanet_long_minutes_lf.map");
    Outcome r = run(DRAVOLT_CLI, {"points", u8(wgs)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dravolt::PointsGpx(load(wgs), nullptr, "dravolt-cli 1.3"));
    r = run(DRAVOLT_CLI, {"points", "-o", u8(dir / "p.gpx"), u8(p)});
    EXPECT_EQ(r.status, 0) << r.err;
    // PointsGpx takes a pointer to the converter, so the function needs a named DatumConverter
    // object that lives through the call.
    const dravolt::DatumConverter pulkovo = dravolt::pulkovoToWgs84;
    EXPECT_EQ(calibration::readFile(dir / "p.gpx"),
              dravolt::PointsGpx(load(p), &pulkovo, "dravolt-cli 1.3"));
    // The points command makes another kind of file and so has no in-place form; -i counts as an
    // unknown option, status 2.
    EXPECT_EQ(run(DRAVOLT_CLI, {"points", "-i", u8(p)}).status, 2);
}

#ifdef MCT_WITH_GEOREF
// locate prints what the georeferencing model gives, to be checked from outside.
TEST_F(Cli, LocatePrintsTheModelsPlacesAndPixels) {
    // The test builds the same model in its own process and formats the numbers as the program
    // does. This checks the command's arguments, its choice of datum and its output, while the
    // model's mathematics is taken as given.
    const fs::path p = copy(kPulkovo);
    const georef::Model m = georef::Model::fromDocument(load(p));
    char want[128];
    const georef::LatLon wgs = m.toWgs84({1000.5, 2000.25});
    // Nine decimals of a degree are about 0.1 mm on the ground, so equal text means equal places
    // for any practical use.
    std::snprintf(want, sizeof want, "%.9f %.9f\n", wgs.lat, wgs.lon);
    Outcome r = run(DRAVOLT_CLI, {"locate", u8(p), "1000.5", "2000.25"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    // A pixel left of the image is accepted, since the model extends past the edges. The argument
    // "-10" also has to be read as a number and not as an unknown option.
    const georef::LatLon local = m.toMapDatum({-10, 0});
    std::snprintf(want, sizeof want, "%.9f %.9f\n", local.lat, local.lon);
    r = run(DRAVOLT_CLI, {"locate", "--map-datum", u8(p), "-10", "0"});
    EXPECT_EQ(r.out, want);
    // The way back takes latitude before longitude and prints a pixel. It is compared with a
    // tolerance and not as text, because rounding the place to six decimals moves it slightly.
    r = run(DRAVOLT_CLI,
            {"locate", "--inverse", u8(p), std::to_string(wgs.lat), std::to_string(wgs.lon)});
    EXPECT_EQ(r.status, 0) << r.err;
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf", &x, &y), 2) << r.out;
    EXPECT_NEAR(x, 1000.5, 0.01); // the place went through 6 decimals
    EXPECT_NEAR(y, 2000.25, 0.01);

    // a point per line, the mistyped one far off the others
    const fs::path nad = copy("nad27_latlon_deg_9pts_lf.map");
    std::string text = calibration::readFile(nad);
    // Searching with the longitude included pins the match to one point, but only the first 11
    // characters are replaced. The latitude grows by one minute, about 1.85 km on the ground,
    // enough to stand out among nine points.
    text.replace(text.find("33, 45.8104,N, 117, 28.3945"), 11, "33, 46.8104");
    r = run(DRAVOLT_CLI, {"locate", "--residuals", u8(write("typo.map", text))});
    EXPECT_EQ(r.status, 0) << r.err;
    // One line for each of the fixture's nine points: the outlier is reported, not dropped.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9);
    EXPECT_NE(r.out.find("Point05 73.000 61.000 "), std::string::npos) << r.out;
    // two points give no residuals; a calibration the model refuses says why
    r = run(DRAVOLT_CLI,
            {"locate", "--residuals", u8(copy("wgs84_latlon_v21_tiffscale_mf_mc_tf_lf.map"))});
    EXPECT_EQ(r.status, 1);
    r = run(DRAVOLT_CLI, {"locate", u8(copy("malformed_truncated_point_lines_lf.map")), "1", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("malformed"), std::string::npos) << r.err;
    // Wrong calls, status 2: one coordinate without the other, a coordinate that is no number, two
    // modes that exclude each other, and an unknown option.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"locate", u8(p), "1"},
                                                 {"locate", u8(p), "x", "1"},
                                                 {"locate", "--residuals", "--inverse", u8(p)},
                                                 {"locate", "--bogus", u8(p), "1", "1"}})
        EXPECT_EQ(run(DRAVOLT_CLI, args).status, 2) << args[1];
}

// A calibration made from a sheet's name and four corners, as GDAL's own reader takes it: each
// corner's pixel is the frame's corner where PROJ puts it on the sheet's Gauss-Krüger grid
// (EPSG:28407, zone 7 with its number before the easting), to a centimetre.
TEST_F(Cli, SheetCalibrationAsGdalReadsIt) {
    georef::initGdal();
    const fs::path scan = dir / "scan.tif", map = dir / "scan.map";
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    // GDALClose is what completes the TIFF on disk. Without it the program started below could
    // find an unfinished file.
    GDALClose(gtiff->Create(calibration::utf8Path(scan).c_str(), 1000, 900, 1, GDT_Byte, nullptr));
    // The corners run clockwise from north-west: NW, NE, SE, SW. The frame is slightly uneven on
    // purpose, so two corners exchanged by mistake cannot give the same numbers. Joined, the
    // option reads 50,40,950,45,945,860,45,855.
    const int px[4] = {50, 950, 945, 45}, py[4] = {40, 45, 860, 855};
    std::string corners;
    for (int k = 0; k < 4; ++k)
        corners += (k ? "," : "") + std::to_string(px[k]) + "," + std::to_string(py[k]);
    const Outcome r = run(DRAVOLT_CLI, {"calibrate", "--sheet", "N-37-004", "--corners", corners,
                                        u8(scan), "-o", u8(map)});
    ASSERT_EQ(r.status, 0) << r.err;

    OGRSpatialReference pulkovo, grid;
    ASSERT_EQ(pulkovo.importFromEPSG(4284), OGRERR_NONE);
    ASSERT_EQ(grid.importFromEPSG(28407), OGRERR_NONE);
    // By their EPSG definitions both systems put the northern axis first. The traditional order
    // makes the transform take longitude, latitude and give easting, northing, which the arrays
    // named east and north below rely on.
    pulkovo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toGrid(
        OGRCreateCoordinateTransformation(&pulkovo, &grid));
    ASSERT_NE(toGrid, nullptr);
    // The arrays hold degrees going in and metres coming out, since Transform works in place. The
    // sheet's southern edge is 55°40′, written 55 + 2 / 3.0; with an integer 3 the fraction would
    // be zero.
    double east[4] = {37.5, 38, 38, 37.5}, north[4] = {56, 56, 55 + 2 / 3.0, 55 + 2 / 3.0};
    ASSERT_TRUE(toGrid->Transform(4, east, north));

    double gt[6];
    char* wkt = nullptr;
    int count = 0;
    GDAL_GCP* gcps = nullptr;
    // GDAL allocates both the projection text and the points, and the test has to free them.
    // Depending on the points, the call fills either the list or the six numbers of gt, so the
    // count is checked before the list is read.
    ASSERT_TRUE(GDALLoadOziMapFile(calibration::utf8Path(map).c_str(), gt, &wkt, &count, &gcps));
    // Copied before the free, because the text is still needed for the last checks; a null pointer
    // becomes an empty string, on which those checks fail cleanly.
    const std::string projection = wkt ? wkt : "";
    CPLFree(wkt);
    ASSERT_EQ(count, 4);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // Exact equality is right here: the corners were given in whole pixels, which a double
        // holds without rounding.
        EXPECT_EQ(gcps[k].dfGCPPixel, px[k]);
        EXPECT_EQ(gcps[k].dfGCPLine, py[k]);
        EXPECT_NEAR(gcps[k].dfGCPX, east[k], 0.01);
        EXPECT_NEAR(gcps[k].dfGCPY, north[k], 0.01);
    }
    // GDALDeinitGCPs frees the strings inside each point and CPLFree the array itself, so the
    // order cannot be turned round.
    GDALDeinitGCPs(count, gcps);
    CPLFree(gcps);
    EXPECT_NE(projection.find("Transverse_Mercator"), std::string::npos) << projection;
    // 7500000 is the zone number 7 in front of the usual false easting of 500000. A plain 500000
    // would mean that the zone prefix was lost.
    EXPECT_NE(projection.find("\"false_easting\",7500000"), std::string::npos) << projection;
}

// Corners found on scans: a batch calibrates each scan beside itself by the sheet its file name
// names and says which need clicks; the corners are written where they were drawn. One scan
// goes where -o says, by the sheet --sheet names.
TEST_F(Cli, CalibrateFindsTheCornersOnScans) {
    georef::initGdal();
    // drawSheet writes the picture and returns where it put the four corners. Those positions are
    // what the found corners are measured against below.
    const auto truth =
        synthetic::drawSheet({"N-37-004", 6, 1.5, 15, 85, 4}, dir / "n-37-004_1985.jpg");
    synthetic::drawNoFrame(dir / "N-37-005.jpg", 1500, 1700, false, 3);
    synthetic::drawNoFrame(dir / "scan 7.jpg", 1500, 1700, false, 4);
    synthetic::drawNoFrame(dir / "N-37-006.jpg", 1500, 1700, false, 5);
    // A calibration that exists beforehand, with contents no program would write, so that any
    // rewrite is noticed.
    const fs::path kept = write("N-37-006.map", "kept");
    Outcome r = run(DRAVOLT_CLI, {"calibrate", "--find-corners", "n-37-004_1985.jpg",
                                  "N-37-005.jpg", "scan 7.jpg", "N-37-006.jpg"});
    // The status is 1 because two scans still need their corners clicked, although one was
    // calibrated.
    EXPECT_EQ(r.status, 1) << r.err;
    // The lines follow the order of the arguments. In the summary the scan that already had a
    // calibration is left out of the 3 and counted on its own: 1 found of 3 tried, 1 kept.
    EXPECT_EQ(r.out, "привязан: n-37-004_1985.jpg -> n-37-004_1985.map\n"
                     "нужны щелчки: N-37-005.jpg\n"
                     "нужны щелчки: scan 7.jpg\n"
                     "уже есть, оставлена как есть: N-37-006.map\n"
                     "углы найдены на 1 из 3 снимков, привязок оставлено как были: 1\n");
    EXPECT_NE(r.err.find("n-37-004_1985.jpg: лист N-37-004, по имени файла"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("N-37-005.jpg: рамка листа N-37-005 на снимке не найдена"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("scan 7.jpg: имя файла не называет листа"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "N-37-005.map"));
    EXPECT_EQ(calibration::readFile(kept), "kept");
    // run again over what is done: nothing failed
    r = run(DRAVOLT_CLI, {"calibrate", "--find-corners", "n-37-004_1985.jpg", "N-37-006.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "уже есть, оставлена как есть: n-37-004_1985.map\n"
                     "уже есть, оставлена как есть: N-37-006.map\n"
                     "углы найдены на 0 из 0 снимков, привязок оставлено как были: 2\n");

    // the corners as written: the first four points' pixels
    auto corners = [](const fs::path& map) {
        const Document doc = Document::load(calibration::readFile(map));
        std::vector<std::pair<double, double>> at;
        for (std::size_t k = 0; k < doc.lineCount(); ++k)
            if (doc.line(k).substr(0, 6) == "Point0" && at.size() < 4)
                at.emplace_back(std::stod(std::string(calibration::field(doc.line(k), 3))),
                                std::stod(std::string(calibration::field(doc.line(k), 4))));
        return at;
    };
    // The fatal check inside returns from the lambda only, so the test goes on after it; the index
    // by k is reached just when four points were read.
    auto within = [&](const fs::path& map) {
        const auto at = corners(map);
        ASSERT_EQ(at.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            // written in whole pixels
            EXPECT_NEAR(at[k].first, truth[k].x, 0.5 + 2);
            EXPECT_NEAR(at[k].second, truth[k].y, 0.5 + 2);
        }
    };
    within(dir / "n-37-004_1985.map");

    // The same picture under a name that names no sheet. With --sheet it is calibrated; by its
    // file name alone it is refused, which shows that the name and not the image decides the
    // sheet.
    fs::copy_file(dir / "n-37-004_1985.jpg", dir / "scan.jpg");
    r = run(DRAVOLT_CLI,
            {"calibrate", "--sheet", "N-37-004", "--find-corners", "scan.jpg", "-o", "out.map"});
    ASSERT_EQ(r.status, 0) << r.err;
    within(dir / "out.map");
    r = run(DRAVOLT_CLI, {"calibrate", "--find-corners", "scan.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("имя файла не называет листа"), std::string::npos) << r.err;
}

// A scan turned by quarter turns is calibrated with the paper's corners where they are on it
// (north-west first, wherever the turn put it), and the turn is said; a mirrored one is refused
// as mirrored, nothing written.
TEST_F(Cli, CalibrateFindsTheCornersOfTurnedScans) {
    georef::initGdal();
    // One, two and three quarter turns clockwise. Zero is left out, as the upright case has a test
    // of its own.
    for (const int q : {1, 2, 3}) {
        SCOPED_TRACE(q);
        synthetic::SheetScan s{"N-37-004", 5, -0.6, 10, 85, 4};
        s.realMargin = true;
        s.quarterTurns = q;
        // The corners come back in the paper's order, north-west first, wherever the turn has
        // moved them. Comparing index by index therefore also proves that the program recognised
        // the turn.
        const auto truth = synthetic::drawSheet(s, dir / "turned.jpg");
        const Outcome r = run(DRAVOLT_CLI, {"calibrate", "--sheet", "N-37-004", "--find-corners",
                                            "turned.jpg", "-o", "turned.map"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Indexed by the number of quarter turns; the empty first entry only keeps the index
        // straight. Three turns clockwise are said as 90° counterclockwise.
        const char* turn[] = {"", "90° по часовой стрелке", "180°", "90° против часовой стрелки"};
        // The sheet was drawn with an angle of -0.6, which the message gives as 0,6°
        // counterclockwise: the sign becomes a word and the decimal point a comma.
        EXPECT_NE(r.err.find(std::string("снимок повёрнут на ") + turn[q] +
                             " и ещё на 0,6° против часовой стрелки"),
                  std::string::npos)
            << r.err;
        const Document doc = Document::load(calibration::readFile(dir / "turned.map"));
        int k = 0;
        for (std::size_t i = 0; i < doc.lineCount() && k < 4; ++i)
            if (doc.line(i).substr(0, 6) == "Point0") {
                EXPECT_NEAR(std::stod(std::string(calibration::field(doc.line(i), 3))), truth[k].x,
                            2.5)
                    << k;
                EXPECT_NEAR(std::stod(std::string(calibration::field(doc.line(i), 4))), truth[k].y,
                            2.5)
                    << k;
                ++k;
            }
        // Catches a file with fewer than four points, for which the loop above would have compared
        // too little and passed.
        EXPECT_EQ(k, 4);
        // Removed so that the next turn can read only a calibration of its own.
        fs::remove(dir / "turned.map");
    }
    synthetic::SheetScan s{"N-37-004", 5, -0.6, 10, 85, 4};
    // The same sheet and tilt with the mirroring added, so the refusal can come from nothing else.
    s.realMargin = s.mirrored = true;
    synthetic::drawSheet(s, dir / "mirrored.jpg");
    const Outcome r = run(DRAVOLT_CLI, {"calibrate", "--sheet", "N-37-004", "--find-corners",
                                        "mirrored.jpg", "-o", "mirrored.map"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("снимок зеркальный"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--corners"), std::string::npos) << r.err; // corners would be wrong
    EXPECT_FALSE(fs::exists(dir / "mirrored.map"));
}

// A sheet of another series by its bounds and datum: a German TK25 (10′ × 6′ on DHDN, the
// Gauss-Krüger 3° zone of 9° E) drawn with its margin and its own kilometre grid, found and
// calibrated as GDAL reads it: each corner's pixel where it was drawn, each corner where PROJ
// puts it on EPSG:31467, to a centimetre. Bounds without a datum, a datum not in the list and
// bounds that make no quadrangle are refused, nothing written.
TEST_F(Cli, CalibrateFindsTheFrameOfAQuadrangle) {
    georef::initGdal();
    synthetic::SheetScan s{"", 5, 1.0, 10, 85, 4};
    // The order is south, north, west, east, as in the --frame text below: 50° to 50°06′ north and
    // 9° to 9°10′ east.
    s.bounds[0] = 50, s.bounds[1] = 50.1, s.bounds[2] = 9, s.bounds[3] = 9 + 10 / 60.0;
    s.realMargin = true;
    const auto truth = synthetic::drawSheet(s, dir / "tk25.jpg");
    // The east bound is cut to ten decimals. It is off by about 3e-11 degrees, a few micrometres
    // on the ground, far under the centimetre checked below.
    const std::string frame = "50,50.1,9,9.1666666667";
    Outcome r = run(DRAVOLT_CLI, {"calibrate", "--frame", frame, "--datum",
                                  "Potsdam Rauenberg DHDN", "--zone-width", "3", "--grid", "1000",
                                  "--find-corners", "tk25.jpg", "-o", "tk25.map"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = calibration::readFile(dir / "tk25.map");
    // The calibration's title is made from the bounds, with the degree sign as the single byte B0.
    // The literals are split after it because a hex escape swallows any hex digits that follow:
    // "\xB000" would be read as one oversized character.
    EXPECT_NE(text.find("\r\n50\xB0"
                        "00'N-50\xB0"
                        "06'N 9\xB0"
                        "00'E-9\xB0"
                        "10'E\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nPotsdam Rauenberg DHDN,WGS 84,"), std::string::npos);

    OGRSpatialReference dhdn, grid;
    ASSERT_EQ(dhdn.importFromEPSG(4314), OGRERR_NONE);
    ASSERT_EQ(grid.importFromEPSG(31467), OGRERR_NONE);
    dhdn.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toGrid(
        OGRCreateCoordinateTransformation(&dhdn, &grid));
    ASSERT_NE(toGrid, nullptr);
    // The corners clockwise from north-west, as drawSheet returns them, so the same index k serves
    // for the drawn pixel and the expected place.
    double east[4] = {9, 9 + 10 / 60.0, 9 + 10 / 60.0, 9}, north[4] = {50.1, 50.1, 50, 50};
    ASSERT_TRUE(toGrid->Transform(4, east, north));
    double gt[6];
    char* wkt = nullptr;
    int count = 0;
    GDAL_GCP* gcps = nullptr;
    ASSERT_TRUE(GDALLoadOziMapFile(calibration::utf8Path(dir / "tk25.map").c_str(), gt, &wkt,
                                   &count, &gcps));
    CPLFree(wkt);
    // Both answers of GDAL are right for this file, and which one comes depends on how closely the
    // found corners fit an affine transform. The points can be checked to a centimetre, the fitted
    // transform only to the pixels' own accuracy.
    if (count == 4) {
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(gcps[k].dfGCPPixel, truth[k].x, 0.5 + 2);
            EXPECT_NEAR(gcps[k].dfGCPLine, truth[k].y, 0.5 + 2);
            EXPECT_NEAR(gcps[k].dfGCPX, east[k], 0.01);
            EXPECT_NEAR(gcps[k].dfGCPY, north[k], 0.01);
        }
    } else {
        // (GDAL takes four points an affine transform fits as that transform): the frame's
        // corners as drawn land where PROJ puts them, within the 2.5 px of 5 m allowed
        ASSERT_EQ(count, 0);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(gt[0] + truth[k].x * gt[1] + truth[k].y * gt[2], east[k], 12.5);
            EXPECT_NEAR(gt[3] + truth[k].x * gt[4] + truth[k].y * gt[5], north[k], 12.5);
        }
    }
    // With no points these two calls have nothing to do, so they serve both branches.
    GDALDeinitGCPs(count, gcps);
    CPLFree(gcps);

    // Status 2 marks options that do not go together, --frame without --datum or with --sheet.
    // Status 1 marks well-formed options whose value cannot be used, such as an unlisted datum or
    // a southern bound of 50.1 above a northern one of 50.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } refused[] = {
        {{"--frame", frame, "--find-corners", "tk25.jpg"}, 2, "задаётся вместе с --datum"},
        {{"--frame", frame, "--datum", "Nowhere 1900", "--find-corners", "tk25.jpg"},
         1,
         "нет в списке датумов OziExplorer"},
        {{"--frame", "50.1,50,9,9.2", "--datum", "WGS 84", "--find-corners", "tk25.jpg"},
         1,
         "--frame: южная и северная границы"},
        {{"--frame", frame, "--sheet", "N-37-004", "--datum", "WGS 84", "--find-corners",
          "tk25.jpg"},
         2,
         "не оба"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.says);
        // The command and its output are added here, so a row holds only what differs and all rows
        // would write the same file if they were not refused.
        std::vector<std::string> args{"calibrate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", "refused.map"});
        r = run(DRAVOLT_CLI, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "refused.map"));
    }
}

// A blank scan of width × height pixels, as GDAL writes it.
void makeScan(const fs::path& file, int width, int height) {
    georef::initGdal();
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALClose(
        gtiff->Create(calibration::utf8Path(file).c_str(), width, height, 1, GDT_Byte, nullptr));
}

// A sheet's calibration from its command line: the name in the file's code page, the scan named
// by its file name beside the calibration however either is spelled; a scan that is not there
// named with the system's reason, corners that make no frame refused with the corner named,
// and nothing written then.
TEST_F(Cli, CalibrateChecksItsScanAndCorners) {
    makeScan(dir / "scan.tif", 1000, 900);
    const std::string good = "50,40,950,45,945,860,45,855";
    // The sheet is named loosely, in lower case and without leading zeros, and both paths begin
    // with "./". The result has to show the full name and the bare file name.
    Outcome r = run(DRAVOLT_CLI, {"calibrate", "--sheet", "n-37-4-a", "--corners", good,
                                  "./scan.tif", "-o", "./x.map"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Document made = load(dir / "x.map");
    // Lines count from 0, so this is the second line, the title. C0 is the Cyrillic capital А in
    // Windows-1251: the Latin "a" typed on the command line became the letter the sheet names use.
    EXPECT_EQ(made.line(1), "N-37-004-\xC0");
    EXPECT_EQ(made.line(2), "scan.tif");
    // The folder has to exist before the next run, because outside Windows the system resolves
    // "sub/.." only through a real folder.
    fs::create_directories(dir / "sub");
    // Scan and calibration are spelled through different routes but end up in the same folder, so
    // the scan is still written as a bare name.
    r = run(DRAVOLT_CLI, {"calibrate", "--sheet", "N-37-004", "--corners", good, "sub/../scan.tif",
                          "-o", u8(dir / "sub" / ".." / "y.map")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load(dir / "y.map").line(2), "scan.tif");
    r = run(DRAVOLT_CLI, {"calibrate", "--sheet", "N-37-004", "--corners", good, "./scan.tif", "-o",
                          "sub/z.map"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Here the calibration lies in another folder than the scan, so a bare name would lead nowhere
    // and the full path is written, with the platform's own separators.
    EXPECT_EQ(load(dir / "sub" / "z.map").line(2), u8((dir / "scan.tif").make_preferred()));

#ifdef _WIN32
    // Asked from the system and not typed in, since the wording of a missing file differs between
    // platforms.
    const std::string missing = testsupport::systemWords(ERROR_FILE_NOT_FOUND);
#else
    const std::string missing = std::generic_category().message(ENOENT);
#endif
    // Each row breaks the good frame in one way: a corner repeated, left and right exchanged, top
    // and bottom exchanged, three corners nearly in line, a corner far outside. In the fourth, the
    // line from 50,40 to 945,860 passes x = 500 at y = 452.3, so the corner at 450 is just 2.3
    // pixels off it and still counts as on the line. 1e300 is a valid number, so the image's
    // bounds have to stop it.
    const struct {
        std::string corners, image, message;
    } refused[] = {
        {"50,40,950,45,950,45,45,855", "scan.tif",
         "Угол рамки 3 (юго-восточный) совпадает с углом 2"},
        {"950,45,50,40,45,855,945,860", "scan.tif",
         "Угол рамки 2 (северо-восточный) должен быть правее северо-западного"},
        {"50,860,950,855,945,40,45,45", "scan.tif", "Угол рамки 3 (юго-восточный) не по порядку"},
        {"50,40,950,45,945,860,500,450", "scan.tif", "Углы рамки 3, 4 и 1 на одной линии"},
        {"1e300,40,950,45,945,860,45,855", "scan.tif", "Угол рамки 1 (северо-западный) вне снимка"},
        {good, "missing.tif", "missing.tif: " + missing},
    };
    for (const auto& c : refused) {
        r = run(DRAVOLT_CLI, {"calibrate", "--sheet", "N-37-004", "--corners", c.corners, c.image,
                              "-o", "refused.map"});
        EXPECT_EQ(r.status, 1) << c.corners;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "refused.map"));
    }
}

// export: the format by the output's extension or --format, each read back by GDAL; its options
// reach the file; bad input refused with the reason, exit 1 (2 for usage), nothing written.
TEST_F(Cli, ExportWritesEachFormatAndRefusesBadInput) {
    makeScan(dir / "scan.tif", 1000, 900);
    // Every export below starts from this calibration, so a failure here ends the test at once.
    // The numbers of the frame are those of the other sheet tests.
    ASSERT_EQ(run(DRAVOLT_CLI, {"calibrate", "--sheet", "N-37-004", "--corners",
                                "50,40,950,45,945,860,45,855", "scan.tif", "-o", "sheet.map"})
                  .status,
              0);
    // a GeoTIFF states the datum shift the other formats take, as GDAL reads it when asked to
    // keep it (TOWGS84's rotations turn the other way round to GOST's)
    const char* const closedFormulas = "+towgs84=28,-130,-95,0,0,0,0 ";
    // The same parameters as in the cct pipeline of the gost2008 test, with the rotations' signs
    // changed: -0.35 and -0.79 there belong to the coordinate-frame convention, 0.35 and 0.79 here
    // to the position-vector one. The shifts and the scale keep their signs.
    const char* const gost = "+towgs84=23.57,-140.95,-79.8,0,0.35,0.79,-0.22 ";
    // A row gives the arguments with the output last, the driver expected to read it back and, for
    // GeoTIFF only, the datum shift to look for. In the second row the extension .bin says
    // nothing, so the format can come only from --format.
    const struct {
        std::vector<std::string> args;
        const char* driver;
        const char* towgs84 = nullptr;
    } made[] = {
        {{"export", "sheet.map", "-o", "out.tif"}, "GTiff", closedFormulas},
        {{"export", "--format", "geotiff", "sheet.map", "-o", "out.bin"}, "GTiff", closedFormulas},
        {{"export", "--method", "gost2008", "sheet.map", "-o", "gost.tif"}, "GTiff", gost},
        {{"export", "sheet.map", "-o", "out.mbtiles"}, "MBTiles"},
        {{"export", "--png", "sheet.map", "-o", "png.mbtiles"}, "MBTiles"},
        {{"export", "--draw-order", "12", "--quality", "60", "sheet.map", "-o", "out.kmz"},
         "LIBKML/KML"},
    };
    georef::initGdal();
    for (const auto& m : made) {
        const Outcome r = run(DRAVOLT_CLI, m.args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string out = m.args[m.args.size() - 1];
        // This is a label for the branch and not a driver name to compare with: the archive is
        // opened through GDAL's /vsizip/ file system and its parts are examined one by one.
        if (std::string(m.driver) == "LIBKML/KML") {
            // a handheld's KMZ: doc.kml first, with the draw order given, and JPEG tiles
            char** files = VSIReadDir(("/vsizip/" + u8(dir / out)).c_str());
            ASSERT_TRUE(files);
            EXPECT_STREQ(files[0], "doc.kml");
            CSLDestroy(files);
            VSIStatBufL st;
            ASSERT_EQ(VSIStatL(("/vsizip/" + u8(dir / out) + "/files/0_0.jpg").c_str(), &st), 0);
            GDALDatasetUniquePtr jpg(GDALDataset::Open(
                ("/vsizip/" + u8(dir / out) + "/files/0_0.jpg").c_str(), GDAL_OF_RASTER));
            ASSERT_TRUE(jpg);
            EXPECT_STREQ(jpg->GetDriver()->GetDescription(), "JPEG");
            VSILFILE* kml = VSIFOpenL(("/vsizip/" + u8(dir / out) + "/doc.kml").c_str(), "rb");
            ASSERT_TRUE(kml);
            // Reads at most the first 4096 bytes and then cuts the string to what was really read.
            // The draw order therefore has to appear near the start of doc.kml.
            std::string text(4096, '\0');
            text.resize(VSIFReadL(text.data(), 1, text.size(), kml));
            VSIFCloseL(kml);
            EXPECT_NE(text.find("<drawOrder>12</drawOrder>"), std::string::npos) << text;
            continue;
        }
#ifdef _WIN32
        // (the Windows builds' static GDAL cannot read an SQLite file back: see export_test)
        if (std::string(m.driver) == "MBTiles") {
            EXPECT_EQ(calibration::readFile(dir / out).substr(0, 15), "SQLite format 3");
            continue;
        }
#endif
        GDALDatasetUniquePtr ds(GDALDataset::Open(u8(dir / out).c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds) << out;
        EXPECT_STREQ(ds->GetDriver()->GetDescription(), m.driver);
        EXPECT_TRUE(ds->GetSpatialRef() && ds->GetSpatialRef()->IsProjected());
        if (m.towgs84) {
            // The spatial reference is read when the file is opened, so the dataset has to be
            // closed and opened again for the option below to have an effect.
            ds.reset();
            CPLSetConfigOption("OSR_STRIP_TOWGS84", "NO");
            ds.reset(GDALDataset::Open(u8(dir / out).c_str(), GDAL_OF_RASTER));
            char* proj4 = nullptr;
            if (ds && ds->GetSpatialRef())
                ds->GetSpatialRef()->exportToProj4(&proj4); // read as the option says
            // The option holds for the whole process. It is taken back before the fatal check that
            // follows, so a failure there cannot change how later tests read their files.
            CPLSetConfigOption("OSR_STRIP_TOWGS84", nullptr);
            ASSERT_TRUE(proj4);
            EXPECT_NE(std::string(proj4).find(m.towgs84), std::string::npos) << proj4;
            CPLFree(proj4);
        }
    }
#ifndef _WIN32
    {
        // --png: no JPEG tile
        const char* const sqlite[] = {"SQLite", nullptr};
        // (read as a plain database under another name: the MBTiles driver claims its own)
        fs::copy_file(dir / "png.mbtiles", dir / "png.db");
        GDALDatasetUniquePtr db(
            GDALDataset::Open(u8(dir / "png.db").c_str(), GDAL_OF_VECTOR, sqlite));
        ASSERT_TRUE(db);
        // FF D8 are the first two bytes of any JPEG. Counting tiles that begin so tells the format
        // without decoding them; with --png the count has to be zero.
        OGRLayer* jpeg =
            db->ExecuteSQL("SELECT count(*) FROM tiles WHERE hex(substr(tile_data, 1, 2)) = 'FFD8'",
                           nullptr, nullptr);
        ASSERT_TRUE(jpeg);
        std::unique_ptr<OGRFeature> f(jpeg->GetNextFeature());
        EXPECT_EQ(f->GetFieldAsInteger(0), 0);
        // The result set belongs to the database and has to be given back before it closes, and
        // the database closed before its file is deleted.
        db->ReleaseResultSet(jpeg);
        db.reset();
        fs::remove(dir / "png.db");
    }
    // Two ways to the same format: by the extension with default tiles, and by --format with --png
    // into a file whose extension says nothing.
    for (const auto& args : {std::vector<std::string>{"export", "sheet.map", "-o", "t.sqlitedb"},
                             std::vector<std::string>{"export", "--format", "sqlitedb", "--png",
                                                      "sheet.map", "-o", "t.bin"}}) {
        // OsmAnd's layout: BigPlanet's zoom 17 − z, the zoom range in the info table turned
        // round with it; the tiles the MBTiles holds, at the same zoom levels
        const Outcome r = run(DRAVOLT_CLI, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = args.back();
        // Both rows use the same working name, hence overwrite_existing. The name ends in .db so
        // that the file is opened as a plain SQLite database.
        fs::copy_file(dir / out, dir / "t.db", fs::copy_options::overwrite_existing);
        const char* const sqlite[] = {"SQLite", nullptr};
        GDALDatasetUniquePtr db(
            GDALDataset::Open(u8(dir / "t.db").c_str(), GDAL_OF_VECTOR, sqlite));
        ASSERT_TRUE(db);
        // Runs a query that yields one number. It gives -1 when there is no result or no row, a
        // value that none of the counts below accepts.
        auto number = [&db](const char* sql) {
            OGRLayer* l = db->ExecuteSQL(sql, nullptr, nullptr);
            EXPECT_TRUE(l) << sql;
            if (!l)
                return -1;
            std::unique_ptr<OGRFeature> f(l->GetNextFeature());
            const int n = f ? f->GetFieldAsInteger(0) : -1;
            db->ReleaseResultSet(l);
            return n;
        };
        GDALDatasetUniquePtr mb(GDALDataset::Open(u8(dir / "out.mbtiles").c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(mb);
        // The MBTiles written earlier from the same sheet is the reference for the zoom range.
        // Because 17 − z reverses the order, the deepest level becomes the smallest number: a
        // maxzoom of 14 would be stored as minzoom 3.
        const int top = std::atoi(mb->GetMetadataItem("maxzoom"));
        const int bottom = std::atoi(mb->GetMetadataItem("minzoom"));
        EXPECT_EQ(number("SELECT count(*) FROM info WHERE tilenumbering = 'BigPlanet' AND "
                         "ellipsoid = 0 AND tilesize = 256"),
                  1);
        EXPECT_EQ(number("SELECT minzoom FROM info"), 17 - top);
        EXPECT_EQ(number("SELECT maxzoom FROM info"), 17 - bottom);
        EXPECT_EQ(number("SELECT min(z) FROM tiles"), 17 - top);
        EXPECT_EQ(number("SELECT max(z) FROM tiles"), 17 - bottom);
        EXPECT_GT(number("SELECT count(*) FROM tiles"), 0);
        // Tells the rows apart by length: the plain one has four arguments, the --png one seven. A
        // further row would have to respect this limit or replace it.
        const bool png = args.size() > 5;
        // Each query counts the tiles of the wrong kind, JPEG ones under --png and all others
        // without it, so the expected number is zero both times. The check before it makes sure
        // there are tiles to count.
        EXPECT_EQ(
            number(png ? "SELECT count(*) FROM tiles WHERE hex(substr(image, 1, 2)) = 'FFD8'"
                       : "SELECT count(*) FROM tiles WHERE hex(substr(image, 1, 2)) <> 'FFD8'"),
            0);
        db.reset();
        fs::remove(dir / "t.db");
    }
#endif

    // A minimal calibration header without a single point line. It is enough to pass as an
    // OziExplorer file, and the exports below then fail for the reason under test.
    const std::string head =
        "OziExplorer Map Data File Version 2.2\r\nW\r\nscan.tif\r\n1 ,Map Code,\r\n";
    const std::string rest = "Reserved 1\r\nReserved 2\r\nMagnetic Variation,,,E\r\n"
                             "Map Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No\r\n";
    write("wgs.map", head + "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\n" + rest);
    // This file has no points either, yet the refusal has to name the datum: the method is checked
    // against the datum before the points are missed.
    write("ed50.map", head + "European 1950,WGS 84,   0.0000,   0.0000,WGS 84\r\n" + rest);
    write("text.map", "not a calibration\r\n");
    std::string map = calibration::readFile(dir / "sheet.map");
    // Both names have 8 characters. Only the scan's name changes, so the calibration stays valid
    // and points to an image that is not there.
    map.replace(map.find("scan.tif"), 8, "gone.tif");
    write("gone.map", map);
    // Lists the folder by name, sorted because a directory is read in no fixed order. Compared
    // after each refusal, it reveals a partial output or a forgotten temporary file.
    const auto before = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(u8(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto listed = before();
    // The rows with "It is an input" cover both inputs of an export: the calibration on the
    // command line and the scan it names inside. Writing onto either would destroy what is being
    // read.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } refused[] = {
        {{"export", "gone.map", "-o", "x.tif"}, 1, "gone.tif"},
        {{"export", "text.map", "-o", "x.tif"}, 1, "не привязка OziExplorer"},
        {{"export", "wgs.map", "-o", "x.tif"}, 1, "В привязке нет точек с координатами"},
        {{"export", "--method", "gost2008", "ed50.map", "-o", "x.tif"}, 1, "только Pulkovo 1942"},
        {{"export", "sheet.map", "-o", "scan.tif"}, 1, "It is an input of this command"},
        {{"export", "--format", "kmz", "sheet.map", "-o", "./sheet.map"},
         1,
         "It is an input of this command"},
        {{"export", "sheet.map", "-o", "no/such/x.tif"}, 1, "Cannot create file"},
        {{"export", "sheet.map", "-o", "x.jpg"}, 2, "нужен --format"},
        {{"export", "--png", "sheet.map", "-o", "x.kmz"}, 2, "--png только для MBTiles и SQLiteDB"},
        {{"export", "--quality", "0", "sheet.map", "-o", "x.kmz"}, 2, "--quality"},
        {{"export", "sheet.map"}, 2, "-o ВЫХОД"},
    };
    for (const auto& c : refused) {
        const Outcome r = run(DRAVOLT_CLI, c.args);
        EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(before(), listed) << c.says;
    }
}

// Without PROJ's database no projection can be read: locate says which file is missing and
// where it was looked for, and places nothing.
TEST_F(Cli, LocateWithoutProjectionDataSaysWhatIsMissing) {
    // The folder is real but empty, so the failure comes from the missing database and not from a
    // missing folder. Its name is unusual enough to be looked for in the message.
    const fs::path p = copy(kPulkovo), empty = dir / "no-data";
    fs::create_directories(empty);
    const std::string folder = u8(empty);
#ifdef _WIN32
    // The variable is set in the test's own process because the program inherits its environment
    // from there.
    _putenv_s("PROJ_DATA", folder.c_str());
#else
    setenv("PROJ_DATA", folder.c_str(), 1);
#endif
    const Outcome r = run(DRAVOLT_CLI, {"locate", u8(p), "100", "200"});
#ifdef _WIN32
    // On Windows an empty value removes the variable. This is done before the checks so that the
    // tests after this one find PROJ's data in the usual place again.
    _putenv_s("PROJ_DATA", "");
#else
    unsetenv("PROJ_DATA");
#endif
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("proj.db"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no-data"), std::string::npos) << r.err;
}
#endif

// The frame of N-37-004 as the series publishes it: 55°40′–56°00′ N, 37°30′–38°00′ E, zone 7.
TEST_F(Cli, SheetNamesAndFrames) {
    // A 1:1 000 000 sheet holds 12 rows of 12 such sheets, each 20′ high and 30′ wide. Number 4 is
    // the fourth in the top row of N-37, which begins at 36° E and 56° N: 36 + 3 × 0.5 = 37.5 for
    // its western edge and 55°40′ for its southern one.
    Outcome r = run(DRAVOLT_CLI, {"sheet", "n-37-4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "name=N-37-004 scale=100000 zone=7\n"
                     "NW 56.000000000 37.500000000\n"
                     "NE 56.000000000 38.000000000\n"
                     "SE 55.666666667 38.000000000\n"
                     "SW 55.666666667 37.500000000\n");
    r = run(DRAVOLT_CLI, {"sheet", "--at", "55.75", "37.62", "--scale", "100000"});
    EXPECT_EQ(r.out, "N-37-004\n");
    // Above 60° N the sheets come in pairs. The point lies in the fifth row from 64° N and the
    // second column from 36° E, so its number is 4 × 12 + 2 = 50, printed together with 49.
    r = run(DRAVOLT_CLI, {"sheet", "--at", "62.5", "36.5", "--scale=100000"});
    EXPECT_EQ(r.out, "P-37-049,050\n");
    // The last number is 12 × 12 = 144, so 145 is the first one out of range; the message shows
    // the part that is wrong.
    r = run(DRAVOLT_CLI, {"sheet", "N-37-145"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dravolt-cli: N-37-145: «145»: листы 1:100 000 нумеруются от 1 до 144\n");
    EXPECT_EQ(run(DRAVOLT_CLI, {"sheet", "--at", "55"}).status, 2);
}

// The whole of standard error is compared, not a part of it, so a second complaint or the full
// help text would fail. Where an option lacks its value, the next argument is taken for it: in
// "--method FILE" the file's name is judged as a method, while "--method=" has an empty value and
// takes nothing more.
TEST_F(Cli, UsageErrors) {
    // what is wrong, in the language of the rest, then where to read more: not the whole help
    const fs::path p = copy(kPulkovo);
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{}, "не задана команда"},
        {{"move", u8(p)}, "неизвестная команда «move»"},
        {{"shift", "--north", "4000", "--east", "0", u8(p)},
         "--north: нужны угловые секунды от -3600 до 3600, с «.» как десятичным разделителем"},
        {{"shift", "--north", "1,5", "--east", "0", u8(p)},
         "--north: нужны угловые секунды от -3600 до 3600, с «.» как десятичным разделителем"},
        {{"shift", "--north", "1", u8(p)}, "shift: нужны --north и --east"},
        {{"shift", "--north", "1", "--east", "1", "-i", "-o", "x", u8(p)},
         "-i и -o исключают друг друга"},
        {{"wgs84", u8(p), u8(p)}, "несколько ФАЙЛОВ: нужен -i"},
        {{"wgs84", "-o", "x", u8(p), u8(p)}, "-o: только с одним ФАЙЛОМ"},
        {{"info"}, "не задан ФАЙЛ"},
        {{"info", "--bogus", u8(p)}, "неизвестный параметр «--bogus»"},
        {{"wgs84", "--method=bogus", u8(p)}, "--method: нужно gost2008 или formulas"},
        {{"wgs84", "--method", u8(p)}, "--method: нужно gost2008 или formulas"},
        {{"wgs84", "--method=", u8(p)}, "--method: нужно gost2008 или formulas"},
        {{"shift", "--north=4000", "--east=0", u8(p)},
         "--north: нужны угловые секунды от -3600 до 3600, с «.» как десятичным разделителем"},
        {{"wgs84", "--bogus=1", u8(p)}, "неизвестный параметр «--bogus»"},
        {{"wgs84", "-o"}, "-o: нужно имя файла"},
        // the advice fits the command: points offers no -i
        {{"points", u8(p), u8(p)}, "points: нужен один ФАЙЛ"},
        {{"points", "-i", u8(p)}, "неизвестный параметр «-i»"},
        {{"sheet", "--at", "55"}, "--at: нужны ШИРОТА ДОЛГОТА в десятичных градусах"},
        {{"sheet", "--scale", "x"}, "--scale: нужно число, например 100000"},
        {{"sheet"}, "sheet: нужна НОМЕНКЛАТУРА или --at ШИРОТА ДОЛГОТА --scale N"},
        // a value after "=" for an option that takes none is refused, not passed over
        {{"export", "--png=no", u8(p), "-o", "x.mbtiles"}, "--png: значение не нужно"},
        {{"calibrate", "--find-corners=no", u8(p)}, "--find-corners: значение не нужно"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(DRAVOLT_CLI, c.args);
        // The first row has no arguments at all, so the label must not reach for args[0].
        EXPECT_EQ(r.status, 2) << (c.args.empty() ? "" : c.args[0]) << " " << r.err;
        EXPECT_EQ(r.err, "dravolt-cli: " + c.why + "\nСправка: dravolt-cli --help\n");
        EXPECT_EQ(r.out, "");
    }
    // Help that was asked for is a result and not an error: it goes to standard output with status
    // 0.
    const Outcome help = run(DRAVOLT_CLI, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Использование: dravolt-cli info ФАЙЛ...\n", 0), 0u) << help.out;

    const struct {
        std::vector<std::string> args;
        std::string why;
    } kalvex[] = {
        {{}, "не задана ПАПКА"},
        {{"--bogus", u8(dir)}, "неизвестный параметр «--bogus»"},
        {{u8(dir), u8(dir)}, "ПАПКА задаётся одна"},
    };
    for (const auto& c : kalvex) {
        const Outcome r = run(KALVEX_CLI, c.args);
        EXPECT_EQ(r.status, 2);
        // Only the beginning is compared, since the usage text may go on after its first line.
        EXPECT_EQ(r.err.rfind("kalvex-cli: " + c.why +
                                  "\nИспользование: kalvex-cli [--dry-run] "
                                  "ПАПКА\n",
                              0),
                  0u)
            << r.err;
    }
    EXPECT_EQ(run(KALVEX_CLI, {"--help"}).out.rfind("Использование: kalvex-cli", 0), 0u);
}

#ifndef _WIN32
// "-o" to a pipe, as a shell's process substitution gives one: the result goes into the pipe,
// which stays a pipe.
TEST_F(Cli, OutputIntoAPipe) {
    // The pipe is made and read within the test's process, so the order of the steps matters:
    // reader first, then the program, then the reading.
    const fs::path p = copy(kPulkovo), pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A program opening a pipe for writing waits until someone has it open for reading, so the
    // reader has to be there before the run. O_NONBLOCK lets this open return at once although
    // there is no writer yet.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Outcome r = run(DRAVOLT_CLI, {"wgs84", "-o", u8(pipe), u8(p)});
    EXPECT_EQ(r.status, 0) << r.err;
    // The program has finished by the time the pipe is read, so its whole output had to fit into
    // the pipe's buffer. 1 << 16 is 65536 bytes, which on Linux is also the default size of that
    // buffer.
    std::string got(1 << 16, '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    // A failed read gives -1, which becomes an empty text here and fails the comparison instead of
    // asking for an enormous string.
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(got, dravolt::DatumChangeToWGS84(load(p), dravolt::pulkovoToWgs84).save());
    // Writing through a temporary file and a rename would have put a regular file in the pipe's
    // place.
    EXPECT_TRUE(fs::is_fifo(pipe));
}
#endif

// An output that is one of the command's inputs, however spelled, is refused: the input stays
// as it was and nothing is left beside it.
TEST_F(Cli, AnOutputOntoAnInputIsRefused) {
    const fs::path p = copy(kPulkovo);
    const std::string name = p.filename().string();
    // Each case pairs a command with the input its -o hits. The spellings differ, full path
    // against "./" or a bare name, so comparing the two arguments as text would not be enough. A
    // vector, because more rows are added by platform.
    std::vector<std::pair<std::vector<std::string>, fs::path>> cases = {
        {{"wgs84", "-o", u8(p), u8(p)}, p},
        {{"points", "-o", u8(p), u8(p)}, p},
        {{"shift", "--north", "1", "--east", "1", "-o", "./" + name, u8(p)}, p},
        {{"wgs84", "-o", u8(dir / "." / name), name}, p},
    };
#ifdef _WIN32
    // Windows file systems normally ignore case, so the name in capitals leads to the same file.
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    cases.push_back({{"wgs84", "-o", upper, name}, p});
#else
    // A link has a path of its own but leads to the input; the refusal requires following it.
    fs::create_symlink(p, dir / "link.map");
    cases.push_back({{"wgs84", "-o", u8(dir / "link.map"), u8(p)}, p});
#endif
#ifdef MCT_WITH_GEOREF
    makeScan(dir / "scan.tif", 1000, 900);
    cases.push_back({{"calibrate", "--sheet", "N-37-004", "--corners",
                      "50,40,950,45,945,860,45,855", "scan.tif", "-o", "./scan.tif"},
                     dir / "scan.tif"});
#endif
    for (const auto& [args, input] : cases) {
        const std::string before = calibration::readFile(input);
        // Counted anew for each case, since the folder already holds the scan and the link.
        const auto entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        const Outcome r = run(DRAVOLT_CLI, args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << r.err;
        EXPECT_NE(r.err.find("It is an input of this command"), std::string::npos) << r.err;
        EXPECT_EQ(calibration::readFile(input), before) << args[0];
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), entries);
    }
    // in place is what -i is for
    EXPECT_EQ(run(DRAVOLT_CLI, {"wgs84", "-i", u8(p)}).status, 0);
}

#ifndef _WIN32
// Runs a shell command line; its exit status.
int shell(const std::string& line) {
    // The exec line silences the shell's own complaints. A command that redirects its standard
    // error itself is not affected, as its redirection comes later.
    const int status = std::system(("exec 2>/dev/null; " + line).c_str());
    // A shell ended by a signal has no exit status; -1 stands for that and equals none of the
    // values the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a path one word for the shell, spaces included. It does not escape anything, so the text
// must not contain a single quote.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// Output that could not be written fails the command with the system's reason; a reader that
// quits early ends it quietly.
TEST_F(Cli, AFailedWriteToStandardOutputFails) {
    const fs::path p = copy(kPulkovo);
    // One command line for each kind of output, the help text and the other program included,
    // because each has to notice the failure when it finishes.
    std::vector<std::string> commands = {
        quote(DRAVOLT_CLI) + " info " + quote(u8(p)),
        quote(DRAVOLT_CLI) + " shift --north 1 --east 1 " + quote(u8(p)),
        quote(DRAVOLT_CLI) + " wgs84 " + quote(u8(p)),
        quote(DRAVOLT_CLI) + " points " + quote(u8(p)),
        quote(DRAVOLT_CLI) + " sheet N-37-004",
        quote(DRAVOLT_CLI) + " --help",
        quote(KALVEX_CLI) + " --dry-run " + quote(u8(dir)),
    };
#ifdef MCT_WITH_GEOREF
    makeScan(dir / "scan.tif", 1000, 900);
    commands.push_back(quote(DRAVOLT_CLI) + " locate " + quote(u8(p)) + " 100 200");
    commands.push_back(quote(DRAVOLT_CLI) +
                       " calibrate --sheet N-37-004 --corners 50,40,950,45,945,860,45,855 " +
                       quote(u8(dir / "scan.tif")));
#endif
    const std::string err = u8(dir / "err.txt");
    for (const std::string& c : commands) {
        // On Linux /dev/full accepts being opened and fails each write with "no space left". Short
        // output stays in the buffer until the final flush, so the error appears only if the
        // result of that flush is checked.
        EXPECT_EQ(shell(c + " >/dev/full 2>" + quote(err)), 1) << c;
        EXPECT_NE(calibration::readFile(err).find(": стандартный вывод не записан: " +
                                                  std::generic_category().message(ENOSPC)),
                  std::string::npos)
            << c << ": " << calibration::readFile(err);
        // a reader that has what it wants
        EXPECT_EQ(shell(c + " 2>" + quote(err) + " | head -c 1 >/dev/null"), 0) << c;
        // The shell gives a pipeline the status of its last command, here head, so it is this
        // empty file that shows that the program itself said nothing.
        EXPECT_EQ(calibration::readFile(err), "") << c;
    }
}

// "-o" to the program's own descriptors writes into what they are open on, as the shell's
// ">>" left it: what the file held stays, and it stays the same file.
TEST_F(Cli, OutputToTheProgramsOwnDescriptors) {
    const fs::path p = copy(kPulkovo), log = dir / "log";
    const std::string expected =
        dravolt::DatumChangeToWGS84(load(p), dravolt::pulkovoToWgs84).save();
    // The name given to -o and the redirection that opens the log on that descriptor. Two names
    // for descriptor 3 are tried, one of them through /proc.
    const std::pair<const char*, const char*> cases[] = {{"/dev/stdout", ">>"},
                                                         {"/dev/stderr", "2>>"},
                                                         {"/dev/fd/3", "3>>"},
                                                         {"/proc/self/fd/3", "3>>"}};
    for (const auto& [name, redirect] : cases) {
        // Opening without append empties the log, so each case starts from the same single line.
        std::ofstream(log, std::ios::binary) << "earlier\n";
        struct stat before {};
        ::stat(log.c_str(), &before);
        // The shell opens the log for appending before the program starts. The program has to
        // write into that open file and not create or truncate one under the given name.
        EXPECT_EQ(shell(quote(DRAVOLT_CLI) + " wgs84 -o " + name + " " + quote(u8(p)) + " " +
                        redirect + " " + quote(u8(log))),
                  0)
            << name;
        struct stat after {};
        ::stat(log.c_str(), &after);
        EXPECT_EQ(calibration::readFile(log), "earlier\n" + expected) << name;
        // A file replaced by a rename could have the right contents but would have another inode
        // number, and whoever holds the old one open would miss the text.
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
    }
}

// A rewrite as root leaves the file its owner's, so that its owner can still write it.
TEST_F(Cli, RewritesAsRootKeepTheFilesOwner) {
    // Giving a file to another user needs root's rights, so elsewhere the test is reported as
    // skipped and not as passed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const fs::path p = copy(kPulkovo);
    fs::create_directories(dir / "maps");
    std::string body;
    // Makes the file 30 lines long. One that ends after its first three lines is reported as
    // damaged and not rewritten, as the folder test shows.
    for (int i = 3; i < 30; ++i)
        body += "line\n";
    const fs::path k = write("maps/k.map", "OziExplorer\nT\nC:\\Maps\\k.png\n" + body);
    for (const fs::path& f : {p, k})
        ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    EXPECT_EQ(run(DRAVOLT_CLI, {"shift", "--north", "1", "--east", "1", "-i", u8(p)}).status, 0);
    EXPECT_EQ(run(KALVEX_CLI, {u8(dir / "maps")}).status, 0);
    // Proves that the file was really rewritten; an untouched file would keep its owner anyway.
    EXPECT_EQ(calibration::readFile(k),
              kalvex::stripImagePath("OziExplorer\nT\nC:\\Maps\\k.png\n" + body).bytes);
    for (const fs::path& f : {p, k}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << f;
        EXPECT_EQ(st.st_gid, 65534u) << f;
    }
}
#endif

TEST_F(Cli, NamesOutsideTheAnsiCodePage) {
    // Cyrillic and Greek together fit no single ANSI code page.
    const fs::path folder = dir / calibration::pathFromUtf8("Карты Ωμέγα");
    fs::create_directories(folder);
    const fs::path sheet = folder / calibration::pathFromUtf8("Лист.map");
    fs::copy_file(fs::path(MCT_FIXTURES_DIR) / kPulkovo, sheet);
    writable(sheet);
    const fs::path shifted = folder / calibration::pathFromUtf8("Сдвиг.map");

    Outcome r =
        run(DRAVOLT_CLI, {"shift", "--north", "36", "--east", "-18", "-o", u8(shifted), u8(sheet)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(calibration::readFile(shifted), dravolt::OffsetShift(load(sheet), 36, -18).save());

    r = run(DRAVOLT_CLI, {"info", u8(folder / calibration::pathFromUtf8("Нет.map"))});
    EXPECT_EQ(r.status, 1);
    // The message has to bring the name back whole, so both the arguments and standard error are
    // checked for characters that one code page would lose.
    EXPECT_NE(r.err.find("Cannot open file \"" + u8(folder / calibration::pathFromUtf8("Нет.map")) +
                         "\""),
              std::string::npos)
        << r.err;

    // The dry run finds the files by itself, so these names come from reading the folder and not
    // from the command line.
    r = run(KALVEX_CLI, {"--dry-run", u8(folder)});
    EXPECT_NE(r.out.find(u8(sheet) + " - путь будет удалён\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(u8(shifted) + " - путь будет удалён\n"), std::string::npos) << r.out;
}

// A file its user made read-only is refused by both command lines and stays as it was.
TEST_F(Cli, ReadOnlyFilesAreNeverReplaced) {
    const fs::path p = copy(kPulkovo);
    fs::create_directories(dir / "maps");
    const fs::path k = dir / "maps" / "k.map";
    fs::copy_file(p, k);
    std::string withFolder = calibration::readFile(k);
    // Finds the end of the second line, steps over its CR LF and inserts in front of the third,
    // the image's name. The zero length means that nothing is replaced. With a folder in that line
    // the file is one the program would want to change.
    withFolder.replace(withFolder.find("\r\n", withFolder.find("\r\n") + 2) + 2, 0, "C:\\Maps\\");
    // The copy can be rewritten because it was made from a file that was already writable, and
    // copy_file carries the permissions over.
    std::ofstream(k, std::ios::binary) << withFolder;
    const std::string before = calibration::readFile(p);
    for (const fs::path& f : {p, k})
#ifdef _WIN32
        SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY);
#else
        // The write permission is taken away from everyone. The refusal is expected whoever runs
        // the test, including root, whom these bits alone do not stop.
        fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#endif
    Outcome r = run(DRAVOLT_CLI, {"shift", "--north", "1", "--east", "1", "-i", u8(p)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, u8(p) + ": Cannot create file \"" + u8(p) + "\". File is read-only\n");
    // the dry run says it as the run will, and ends as the run will
    r = run(KALVEX_CLI, {"--dry-run", u8(dir / "maps")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(u8(k) + " - не будет изменён: файл только для чтения\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Будет изменено 0 файлов, с ошибками 1\n"), std::string::npos) << r.out;
    r = run(KALVEX_CLI, {u8(dir / "maps")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(u8(k) + " - ошибка: файл только для чтения\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(calibration::readFile(p), before);
    EXPECT_EQ(calibration::readFile(k), withFolder);
    // Still the one file: no temporary copy was left beside it when the replacement was refused.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "maps"), fs::directory_iterator()), 1);
#ifdef _WIN32
    // Clears the attribute again so that the folder can be deleted when the test ends.
    for (const fs::path& f : {p, k})
        SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

TEST_F(Cli, KalvexCleansAFolder) {
    // Four kinds of file in two folders: a calibration with a path to remove, one with a bare name
    // already, one that is too short, and files of other programs that merely share the extension.
    std::string body;
    for (int i = 3; i < 30; ++i)
        body += "line\n";
    const fs::path a = write("a.map", "OziExplorer\nT\nC:\\Maps\\a.png\n" + body);
    fs::create_directories(dir / "sub");
    // The extension in capitals has to be recognised too, on systems where case matters as well.
    const fs::path b = dir / "sub" / "b.MAP";
    std::ofstream(b, std::ios::binary) << "OziExplorer\nT\nb.png\n" + body;
    const fs::path broken = dir / "sub" / "broken.map";
    std::ofstream(broken, std::ios::binary) << "OziExplorer\nT\n/x/c.png\n";
    // Other programs' ".map" files are listed as skipped and never touched.
    const std::string mapfile =
        "MAP\n  NAME \"roads\"\n  SHAPEPATH \"/srv/gis/data/\"\n" + body + "END\n";
    const fs::path server = write("roads.map", mapfile);
    const fs::path sourceMap = write("app.js.map", R"({"version":3,"sources":["src/app.js"]})");

    Outcome r = run(KALVEX_CLI, {"--dry-run", u8(dir)});
    // The damaged file alone makes the status 1; skipped files are no errors.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(calibration::readFile(a), "OziExplorer\nT\nC:\\Maps\\a.png\n" + body);
    // nothing written: what would change, and nothing said to be deleted
    EXPECT_NE(r.out.find(u8(a) + " - путь будет удалён\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Path Deleted"), std::string::npos) << r.out;
    // The line ends right after the name: nothing to change and nothing to say.
    EXPECT_NE(r.out.find(u8(b) + "\n"), std::string::npos);
    EXPECT_NE(r.err.find("Файл " + u8(broken) + " возможно поврежден"), std::string::npos);
    EXPECT_NE(r.out.find(u8(server) + " - пропущен: не привязка OziExplorer\n"), std::string::npos);
    EXPECT_NE(r.out.find(u8(sourceMap) + " - пропущен: не привязка OziExplorer\n"),
              std::string::npos);
    // The sum of the five files: a.map would change, b.MAP stays, roads.map and app.js.map are
    // skipped, broken.map fails.
    const std::string last = "Будет изменено 1 файл, без изменений 1, пропущено 2, с ошибками 1\n";
    // A fatal check, since with a shorter output the subtraction below would wrap round to a huge
    // position and substr would throw.
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);

    // The real run over the same files. It ends with status 1 as well, for the same damaged file,
    // but the others are dealt with all the same.
    r = run(KALVEX_CLI, {u8(dir)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(u8(a) + " - Path Deleted\n"), std::string::npos);
    EXPECT_LT(r.out.find(u8(a)), r.out.find(u8(b))); // start folder first
    EXPECT_EQ(calibration::readFile(a),
              kalvex::stripImagePath("OziExplorer\nT\nC:\\Maps\\a.png\n" + body).bytes);
    EXPECT_EQ(calibration::readFile(b), "OziExplorer\nT\nb.png\n" + body);
    EXPECT_EQ(calibration::readFile(broken), "OziExplorer\nT\n/x/c.png\n");
    EXPECT_EQ(calibration::readFile(server), mapfile);
    EXPECT_EQ(calibration::readFile(sourceMap), R"({"version":3,"sources":["src/app.js"]})");
}

TEST_F(Cli, KalvexKilledMidRunLosesNoFile) {
    // Many files, so that the run is long enough to be stopped in its middle; the checks below
    // fail if it is over too soon.
    constexpr int kFiles = 3000;
    std::string body;
    // 397 point lines make each file large enough for a write to take some time, which widens the
    // moment in which a half-written file could be caught.
    for (int i = 3; i < 400; ++i)
        body +=
            "Point" + std::to_string(i) + ",xy,  100,  200,in, deg,  55,45.000000,N,  37,30.0,E\n";
    const std::string before = "OziExplorer\nT\nC:\\Maps\\Area\\m.png\n" + body;
    const std::string after = kalvex::stripImagePath(before).bytes;
    for (int i = 0; i < kFiles; ++i)
        write("f" + std::to_string(i) + ".map", before);

    // Started without waiting for its end, unlike the run helper, because the test has to watch
    // the files while the program works.
    testsupport::Child child(KALVEX_CLI, {u8(dir)}, {}, {});
    // Kill it once some files are done, while it is in the middle of the run.
    int done = 0;
    // Looks about once a millisecond, at most 5000 times, until roughly 300 files are done. The
    // limit keeps the test from hanging if the program makes no progress.
    for (int wait = 0; wait < 5000 && done < kFiles / 10; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = 0;
        // Only each fiftieth file is looked at, 60 in all, to keep the polling quick, and the
        // count is scaled up: 6 changed files stand for 300. Removing the path shortens a file, so
        // its size shows the change without reading it. file_size throws if a name is missing even
        // for a moment.
        for (int i = 0; i < kFiles; i += 50)
            done += fs::file_size(dir / ("f" + std::to_string(i) + ".map")) != before.size();
        done *= 50;
    }
    // False means that the program had already finished, and then the test would prove nothing.
    ASSERT_TRUE(child.kill()) << "the run ended before it could be killed";

    int rewritten = 0, untouched = 0;
    for (int i = 0; i < kFiles; ++i) {
        // Each file has to be entirely old or entirely new. A truncated or mixed one is reported
        // by its number, and the loop goes on so that all such files are listed.
        const std::string now = calibration::readFile(dir / ("f" + std::to_string(i) + ".map"));
        if (now == after)
            ++rewritten;
        else if (now == before)
            ++untouched;
        else
            ADD_FAILURE() << "f" << i << ".map is neither as before nor as rewritten";
    }
    // Both kinds have to be present; otherwise the program was stopped before its first file or
    // after its last, and no interruption was tested.
    EXPECT_GT(rewritten, 0);
    EXPECT_GT(untouched, 0);
}

} // namespace
