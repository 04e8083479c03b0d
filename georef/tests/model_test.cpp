// The pixel-to-place model against GDAL's own reader of calibrations and its GCP transformer,
// and the calibrations it must refuse with a reason.

#include "angles.h"
#include "datums.h"
#include "fields.h"
#include "fileio.h"
#include "model.h"
#include "numbers.h"
#include "overlay.h"
#include "setup.h"

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>

namespace {

namespace fs = std::filesystem;
using calibration::Document;
using georef::LatLon;
using georef::Model;
using georef::ModelError;
using georef::Pixel;

Document fixture(const std::string& name) {
    return Document::load(calibration::readFile(fs::path(MCT_FIXTURES_DIR) / name));
}

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(MCT_FIXTURES_DIR))
        if (e.path().extension() == ".map")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The size of the image a calibration describes: its IWH line, else the corners and points.
std::pair<int, int> imageSize(const Document& doc) {
    int w = 1, h = 1;
    for (std::size_t i = 0; i < doc.lineCount(); ++i) {
        std::string line(doc.line(i));
        std::smatch m;
        if (std::regex_search(line, m, std::regex("^IWH,[^,]*,\\s*(\\d+),\\s*(\\d+)")))
            return {std::stoi(m[1]), std::stoi(m[2])};
        if (std::regex_search(line, m, std::regex("^MMPXY,\\s*\\d+,\\s*(\\d+),\\s*(\\d+)")) ||
            std::regex_search(line, m, std::regex("^Point\\d+,xy,\\s*(\\d+),\\s*(\\d+)"))) {
            w = std::max(w, std::stoi(m[1]) + 1);
            h = std::max(h, std::stoi(m[2]) + 1);
        }
    }
    return {w, h};
}

// What GDAL makes of a calibration: its GCPs in the projection, fitted at order 1 (two GCPs:
// its geotransform), and taken to the geographic coordinates of the calibration's datum.
class GdalReading {
public:
    // Empty when GDAL does not read the calibration.
    static std::unique_ptr<GdalReading> of(const fs::path& folder, const Document& doc) {
        // a blank image of the calibration's size, named on the image-path line
        std::vector<std::string> lines = doc.lines();
        lines[2] = "blank.tif";
        const fs::path map = folder / "gdal.map";
        calibration::writeFileAtomically(map, Document(lines, true).save());
        const auto [w, h] = imageSize(doc);
        GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        const char* sparse[] = {"SPARSE_OK=YES", "TILED=YES", nullptr};
        GDALClose(gtiff->Create(calibration::utf8Path(folder / "blank.tif").c_str(), w, h, 1,
                                GDT_Byte, const_cast<char**>(sparse)));
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const std::string name = calibration::utf8Path(map); // GDAL takes UTF-8 names
        GDALDatasetUniquePtr ds(GDALDataset::Open(name.c_str(), GDAL_OF_RASTER));
        double gt[6];
        char* wkt = nullptr;
        int count = 0;
        GDAL_GCP* gcps = nullptr;
        const bool loaded = ds && GDALLoadOziMapFile(name.c_str(), gt, &wkt, &count, &gcps) && wkt;
        CPLPopErrorHandler();
        if (!loaded) {
            CPLFree(wkt); // the reader may have made these before it gave up
            GDALDeinitGCPs(count, gcps);
            CPLFree(gcps);
            return nullptr;
        }
        auto r = std::unique_ptr<GdalReading>(new GdalReading);
        r->srs.importFromWkt(wkt);
        CPLFree(wkt);
        r->srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        r->geog.reset(r->srs.CloneGeogCS());
        r->geog->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        r->toGeog.reset(OGRCreateCoordinateTransformation(&r->srs, r->geog.get()));
        // GDAL keeps its own first-order fit as a geotransform where it lies within a quarter
        // pixel of every point, and gives the points otherwise
        r->gcpCount = count;
        if (count >= 3)
            r->transformer = GDALCreateGCPTransformer(count, gcps, 1, FALSE);
        else if (count == 2)
            EXPECT_TRUE(GDALGCPsToGeoTransform(count, gcps, r->gt, FALSE));
        else
            std::copy(gt, gt + 6, r->gt);
        GDALDeinitGCPs(count, gcps);
        CPLFree(gcps);
        return r;
    }
    ~GdalReading() {
        if (transformer)
            GDALDestroyGCPTransformer(transformer);
    }
    LatLon place(Pixel p) const {
        double x = p.x, y = p.y, z = 0;
        int ok = TRUE;
        if (transformer) {
            GDALGCPTransform(transformer, FALSE, 1, &x, &y, &z, &ok);
        } else {
            x = gt[0] + p.x * gt[1] + p.y * gt[2];
            y = gt[3] + p.x * gt[4] + p.y * gt[5];
        }
        EXPECT_TRUE(ok);
        EXPECT_TRUE(toGeog->Transform(1, &x, &y));
        return {y, x};
    }
    int gcpCount = 0;

private:
    GdalReading() = default;
    OGRSpatialReference srs;
    std::unique_ptr<OGRSpatialReference> geog;
    std::unique_ptr<OGRCoordinateTransformation> toGeog;
    void* transformer = nullptr;
    double gt[6] = {};
};

class ModelTest : public testing::Test {
protected:
    static void SetUpTestSuite() { georef::initGdal(); }
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("georef-" + std::to_string(std::random_device{}()) + "-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Pixels over the whole image and at every control point.
    static std::vector<Pixel> samples(const Document& doc, const Model& m) {
        const auto [w, h] = imageSize(doc);
        std::vector<Pixel> s;
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j <= 4; ++j)
                s.push_back({w * i / 4.0 + 0.25, h * j / 4.0 + 0.5});
        for (const auto& p : m.points())
            s.push_back(p.pixel);
        return s;
    }

    fs::path dir;
};

// Every real calibration, placed by the model and by GDAL, in the map's own datum.
TEST_F(ModelTest, AgreesWithGdalOnEveryFixtureItReads) {
    int compared = 0;
    for (const std::string& name : fixtureNames()) {
        SCOPED_TRACE(name);
        if (name.rfind("malformed", 0) == 0)
            continue; // every point at one pixel: refused, see RefusesWithTheReason
        const Document doc = fixture(name);
        const auto gdal = GdalReading::of(dir, doc);
        ASSERT_NE(gdal, nullptr) << "GDAL does not read it";
        const Model m = Model::fromDocument(doc);
        if (gdal->gcpCount) {
            EXPECT_EQ(int(m.points().size()), gdal->gcpCount);
        }
        for (const Pixel& p : samples(doc, m)) {
            const LatLon ours = m.toMapDatum(p), theirs = gdal->place(p);
            // theirs is GDAL's own first-order fit of the same points, solved in double: 1e-6° is
            // 0.11 m, a fortieth of the finest pixel of these maps (about 4 m)
            EXPECT_NEAR(ours.lat, theirs.lat, 1e-6) << p.x << " " << p.y;
            EXPECT_NEAR(std::remainder(ours.lon - theirs.lon, 360), 0, 1e-6) << p.x << " " << p.y;
            if (std::abs(ours.lon) > 179.9)
                continue; // the world map's edge: past 180° the longitude comes back as -180°
            // our inverse fit and projection lose only rounding: 1e-5 px is 0.04 mm on the
            // finest of these maps
            const Pixel back = m.fromMapDatum(ours);
            EXPECT_NEAR(back.x, p.x, 1e-5);
            EXPECT_NEAR(back.y, p.y, 1e-5);
        }
        ++compared;
    }
    EXPECT_GE(compared, 9);
}

// Point lines cut short and a missing "Projection Setup" line trip GDAL's reader; the model
// reads them as it reads the whole file.
TEST_F(ModelTest, ReadsWhatGdalMisreads) {
    const struct {
        const char* fixture;
        std::regex cut;
        const char* replacement;
    } cases[] = {
        {"nad27_latlon_deg_9pts_lf.map", std::regex("(Point0\\d(,[^,]*){11}),.*"), "$1"},
        {"pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map",
         std::regex("(Point0\\d(,[^,]*){11}),.*"), "$1"},
        {"nad27_latlon_deg_9pts_lf.map", std::regex("Projection Setup.*"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Document whole = fixture(c.fixture);
        std::vector<std::string> lines;
        for (const std::string& l : whole.lines()) {
            const std::string changed = std::regex_replace(l, c.cut, c.replacement);
            if (!(changed.empty() && !l.empty()))
                lines.push_back(changed);
        }
        const Document broken(lines, true);
        ASSERT_NE(broken, whole);
        EXPECT_EQ(GdalReading::of(dir, broken), nullptr) << "GDAL reads it now";
        const auto gdal = GdalReading::of(dir, whole);
        ASSERT_NE(gdal, nullptr);
        const Model m = Model::fromDocument(broken);
        for (const Pixel& p : samples(whole, m)) {
            const LatLon ours = m.toMapDatum(p), theirs = gdal->place(p);
            // GDAL's fit of the whole file, as above: 1e-6° is 0.11 m, the finer sheet's pixel 8 m
            EXPECT_NEAR(ours.lat, theirs.lat, 1e-6);
            EXPECT_NEAR(ours.lon, theirs.lon, 1e-6);
        }
    }
}

// A datum other than WGS 84 reaches WGS 84 by the datum list's Molodensky shift, as the datum
// change does, and comes back.
TEST_F(ModelTest, Wgs84ByTheDatumListsShiftAndBack) {
    const Document doc = fixture("pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map");
    const Model m = Model::fromDocument(doc);
    const auto d = geodesy::findOziDatum("Pulkovo 1942 (2)");
    const auto e = geodesy::findOziEllipsoid(d->ellipsoid);
    const auto shift = geodesy::molodenskyToWgs84(e->a, e->invf, d->dx, d->dy, d->dz);
    for (const Pixel p : {Pixel{100, 200}, Pixel{3000, 2500}}) {
        const LatLon local = m.toMapDatum(p), wgs = m.toWgs84(p);
        const geodesy::LatLon expected = geodesy::molodensky(shift, local.lat, local.lon, 0);
        EXPECT_DOUBLE_EQ(wgs.lat, double(expected.lat));
        EXPECT_DOUBLE_EQ(wgs.lon, double(expected.lon));
        EXPECT_GT(std::abs(wgs.lon - local.lon), 1e-4) << "Pulkovo is not WGS 84";
        // back through the iterated inverse of the shift: 1e-6 px is 8 µm on this sheet's 8.4 m
        // pixel, rounding only
        const Pixel back = m.fromWgs84(wgs);
        EXPECT_NEAR(back.x, p.x, 1e-6);
        EXPECT_NEAR(back.y, p.y, 1e-6);
    }
}

// A sheet across 180°: its longitudes run on (181 is 179°W), in degrees and in a projection.
TEST_F(ModelTest, SheetsAcrossTheAntimeridian) {
    auto sheet = [](const char* projection, const char* setup) {
        std::string s = "OziExplorer Map Data File Version 2.2\r\nt\r\nimg.png\r\n1 ,Map Code,\r\n"
                        "Pulkovo 1942 (2),WGS 84\r\nReserved 1\r\nReserved 2\r\n"
                        "Magnetic Variation,,,E\r\nMap Projection,";
        s += std::string(projection) + ",PolyCal,No,AutoCalOnly,No,BSBUseWPX,No\r\n";
        const char* points[] = {
            "0,0,in, deg,  65,0,N, 179,30,E", "1000,0,in, deg,  65,0,N, 179,30,W",
            "0,1000,in, deg,  64,0,N, 179,30,E", "1000,1000,in, deg,  64,0,N, 179,30,W"};
        int n = 1;
        for (const char* p : points)
            s += "Point0" + std::to_string(n++) + ",xy," + p +
                 ", grid,   ,           ,           ,N\r\n";
        return Document::load(s + "Projection Setup," + setup + "\r\n");
    };
    for (const Document& doc : {sheet("Latitude/Longitude", ",,,,,,,,,"),
                                sheet("Transverse Mercator", "0.0,-177.0,1.0,500000.0,0.0,,,,,")}) {
        const Model m = Model::fromDocument(doc);
        // the middle of the sheet is on 180°, its east edge on 179°30'W. 0.01° is 10 pixels (480 m
        // here): a fit the long way round the world puts the middle near 0°, while the
        // Transverse Mercator fit through the four corners is about 1e-4° off at both
        EXPECT_NEAR(std::abs(m.toMapDatum({500, 500}).lon), 180, 0.01);
        const LatLon east = m.toMapDatum({1000, 500});
        EXPECT_NEAR(std::remainder(east.lon - -179.5, 360), 0, 0.01);
        for (const double lon : {179.75, -179.75, 180.25}) {
            const Pixel p = m.fromMapDatum({64.5, lon});
            EXPECT_GT(p.x, 0);
            EXPECT_LT(p.x, 1000);
        }
        for (const auto& r : m.residuals()) {
            EXPECT_LT(r.pixels, 20); // a real fit, not one across the whole world
            EXPECT_LT(r.metres, 1000);
        }
        const std::string corner =
            geodesy::dmsText(m.toMapDatum({1000, 0}).lon, geodesy::Dms::Longitude);
        EXPECT_EQ(corner.rfind("179°", 0), 0u) << corner;
        EXPECT_EQ(corner.back(), 'W');
    }
}

// Longitudes unwrapped as the image runs: a map of four corners from 170°W to 170°E is 340°
// wide, not the 20° between its edges the short way round; a mirrored map of half a degree stays
// half a degree; a map across 180° as above.
TEST_F(ModelTest, LongitudesRunAlongTheImage) {
    struct Row {
        const char* name;
        const char* projection;
        double west, east, north, south; // the corners' places, degrees
        int width, height;               // pixels
        double middle;                   // the longitude of the middle pixel
    };
    const Row rows[] = {
        {"340° of latitude and longitude", "Latitude/Longitude", -170, 170, 80, -80, 1360, 640, 0},
        {"340° of Mercator", "Mercator", -170, 170, 80, -80, 1360, 1100, 0},
        {"east to the left", "Latitude/Longitude", 38, 37.5, 56, 55.75, 1000, 900, 37.75},
        {"across 180°", "Latitude/Longitude", 170, -170, 10, -10, 800, 800, 180},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string s = "OziExplorer Map Data File Version 2.2\r\nt\r\nimg.png\r\n1 ,Map Code,\r\n"
                        "WGS 84,WGS 84\r\nReserved 1\r\nReserved 2\r\nMagnetic Variation,,,E\r\n"
                        "Map Projection," +
                        std::string(r.projection) + ",PolyCal,No,AutoCalOnly,No,BSBUseWPX,No\r\n";
        auto dm = [](double v, bool lat) {
            const double a = std::abs(v);
            return std::to_string(int(a)) + "," + std::to_string((a - int(a)) * 60) + "," +
                   (lat ? (v < 0 ? "S" : "N") : (v < 0 ? "W" : "E"));
        };
        const double corners[4][4] = {{0, 0, r.north, r.west},
                                      {double(r.width), 0, r.north, r.east},
                                      {double(r.width), double(r.height), r.south, r.east},
                                      {0, double(r.height), r.south, r.west}};
        for (int k = 0; k < 4; ++k)
            s += "Point0" + std::to_string(k + 1) + ",xy," + std::to_string(int(corners[k][0])) +
                 "," + std::to_string(int(corners[k][1])) + ",in, deg," + dm(corners[k][2], true) +
                 "," + dm(corners[k][3], false) + ", grid,   ,           ,           ,N\r\n";
        const Model m = Model::fromDocument(Document::load(s + "Projection Setup,,,,,,,,,,\r\n"));
        EXPECT_NEAR(
            std::remainder(m.toMapDatum({r.width / 2.0, r.height / 2.0}).lon - r.middle, 360), 0,
            1e-6);
        for (int k = 0; k < 4; ++k) {
            const Pixel p = m.fromMapDatum({corners[k][2], corners[k][3]});
            EXPECT_NEAR(p.x, corners[k][0], 1e-3) << k;
            EXPECT_NEAR(p.y, corners[k][1], 1e-3) << k;
        }
    }
}

// With two points the fit is scale and offset along each axis: no rotation, exact at both.
TEST_F(ModelTest, TwoPointsGiveScaleAndOffset) {
    const Document doc = fixture("wgs84_latlon_v21_tiffscale_mf_mc_tf_lf.map");
    const Model m = Model::fromDocument(doc);
    ASSERT_EQ(m.points().size(), 2u);
    EXPECT_TRUE(m.residuals().empty());
    const LatLon a = m.toMapDatum({139, 227}), b = m.toMapDatum({1156, 689});
    // at the two points themselves, against their lines' degrees and minutes: 1e-12° (0.1 µm)
    // leaves the rounding of scale and offset only
    EXPECT_NEAR(a.lat, -(26 + 34.122 / 60), 1e-12);
    EXPECT_NEAR(a.lon, 152 + 22.166 / 60, 1e-12);
    EXPECT_NEAR(b.lat, -(26 + 48.7 / 60), 1e-12);
    EXPECT_NEAR(b.lon, 152 + 57.89 / 60, 1e-12);
    // the same x keeps the same longitude whatever y is
    EXPECT_DOUBLE_EQ(m.toMapDatum({500, 0}).lon, m.toMapDatum({500, 900}).lon);
}

// A mistyped point stands out by its residual; the others stay small.
TEST_F(ModelTest, AMistypedPointHasTheLargestResidual) {
    const Document good = fixture("nad27_latlon_deg_9pts_lf.map");
    const Model clean = Model::fromDocument(good);
    ASSERT_EQ(clean.residuals().size(), 9u);
    // its pixels are whole numbers a pixel of about 140 m apart: up to half a pixel off
    for (const auto& r : clean.residuals()) {
        EXPECT_LT(r.metres, 150);
        EXPECT_LT(r.pixels, 1);
    }
    std::vector<std::string> lines = good.lines();
    const std::size_t line = clean.points()[4].line;
    // one minute of latitude more: about 1850 m
    std::vector<std::string_view> f = calibration::splitFields(lines[line]);
    const std::string minutes = std::to_string(double(calibration::readDecimal(f[7])) + 1);
    f[7] = minutes;
    std::string changed;
    for (std::size_t i = 0; i < f.size(); ++i)
        changed += (i ? "," : "") + std::string(f[i]);
    lines[line] = changed;
    const Model bad = Model::fromDocument(Document(lines, true));
    const auto& r = bad.residuals();
    const auto worst =
        std::max_element(r.begin(), r.end(), [](auto& x, auto& y) { return x.metres < y.metres; }) -
        r.begin();
    EXPECT_EQ(worst, 4);
    EXPECT_EQ(georef::worstPoint(bad), 4u); // the one the map view marks
    EXPECT_GT(r[4].metres, 1000);
    EXPECT_GT(r[4].pixels, 1);
}

TEST_F(ModelTest, RefusesWithTheReason) {
    const std::string head =
        "OziExplorer Map Data File Version 2.2\r\nt\r\nimg.png\r\n1 ,Map Code,\r\n";
    const std::string proj =
        "Reserved 1\r\nReserved 2\r\nMagnetic Variation,,,E\r\n"
        "Map Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No\r\n";
    const std::string tail = "Projection Setup,,,,,,,,,,\r\nMMPNUM,0\r\n";
    auto point = [](int n, const char* x, const char* y, const char* lat, const char* lon) {
        return "Point0" + std::to_string(n) + ",xy," + x + "," + y + ",in, deg," + lat + ",0,N," +
               lon + ",0,E, grid,   ,           ,           ,N\r\n";
    };
    const std::string wgs = "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\n";
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"no points", head + wgs + proj + tail, "нет точек"},
        {"one point", head + wgs + proj + point(1, "1", "1", "55", "37") + tail, "одна точка"},
        {"two on one column",
         head + wgs + proj + point(1, "10", "1", "55", "37") + point(2, "10", "50", "54", "38") +
             tail,
         "одной вертикали"},
        {"three on one line",
         head + wgs + proj + point(1, "0", "0", "55", "37") + point(2, "10", "10", "54", "38") +
             point(3, "20", "20", "53", "39") + tail,
         "одной прямой"},
        {"unknown datum",
         head + "Mars 2020,WGS 84\r\n" + proj + point(1, "0", "0", "55", "37") +
             point(2, "10", "10", "54", "38") + tail,
         "Датум «Mars 2020» неизвестен"},
        {"unknown projection",
         head + wgs +
             "Reserved 1\r\nReserved 2\r\nMagnetic Variation,,,E\r\nMap Projection,Hammer "
             "Dream,PolyCal\r\n" +
             point(1, "0", "0", "55", "37") + point(2, "10", "10", "54", "38") + tail,
         "Проекция «Hammer Dream» не поддерживается"},
        {"not a number",
         head + wgs + proj + point(1, "0", "0", "55", "37") + point(2, "1O", "10", "54", "38") +
             tail,
         "'1O' is not a valid floating point value. (строка 11, Point02)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Model::fromDocument(Document::load(c.text));
            ADD_FAILURE() << "accepted";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // a datum line that begins with zero and control bytes: the name read past them, as we
    // read it, never what GDAL made of it (a crash, once)
    const std::string points = point(1, "0", "0", "55", "37") + point(2, "10", "10", "54", "38");
    const Model clean = Model::fromDocument(Document::load(head + wgs + proj + points + tail));
    const Model odd = Model::fromDocument(
        Document::load(head + std::string("\0\0\0\x14", 4) + wgs + proj + points + tail));
    EXPECT_EQ(odd.datumName(), "WGS 84");
    EXPECT_EQ(odd.toWgs84({5, 5}).lat, clean.toWgs84({5, 5}).lat);
    EXPECT_EQ(odd.toWgs84({5, 5}).lon, clean.toWgs84({5, 5}).lon);
    // GDAL's own test file with every point at one pixel
    EXPECT_THROW(Model::fromDocument(fixture("malformed_truncated_point_lines_lf.map")),
                 ModelError);
}

// A point given only in the grid is placed by its easting and northing.
TEST_F(ModelTest, GridPointsPlaceByEastingAndNorthing) {
    const Model grid =
        Model::fromDocument(fixture("pulkovo42-2_tmerc_gridonly_4pts_4corners_crlf.map"));
    ASSERT_EQ(grid.points().size(), 4u);
    EXPECT_EQ(grid.points()[1].east, 32000);
    EXPECT_EQ(grid.points()[1].north, 4000);
    // the points make an exact rectangle, 8.47 m a pixel both ways: 0.01 px (8.5 cm) is rounding
    for (const auto& r : grid.residuals())
        EXPECT_LT(r.pixels, 0.01);

    // Degrees given but minutes blank (as some programs write grid points) are no place in
    // degrees: the grid decides, as GDAL's reader has it.
    std::vector<std::string> lines =
        fixture("pulkovo42-2_tmerc_gridonly_4pts_4corners_crlf.map").lines();
    for (std::string& l : lines)
        if (l.rfind("Point0", 0) == 0 && l.find("deg,    ,        ,N,    ,        ,E") != l.npos)
            l.replace(l.find("deg,    ,        ,N,    ,        ,E"), 34, "deg, 0, ,N, , ,W");
    const Document half(lines, true);
    ASSERT_NE(half.save().find("deg, 0, ,N, , ,W"), std::string::npos);
    const Model m = Model::fromDocument(half);
    const auto gdal = GdalReading::of(dir, half);
    ASSERT_NE(gdal, nullptr);
    ASSERT_EQ(m.points().size(), 4u);
    for (const Pixel& p : samples(half, m)) {
        // the same places as the grid-only file (the same grid points and fit: 1e-12°, 0.1 µm,
        // is rounding), and as GDAL's (its own fit in double: 1e-6° is 0.11 m, a pixel 8.5 m)
        const LatLon ours = m.toMapDatum(p), before = grid.toMapDatum(p), theirs = gdal->place(p);
        EXPECT_NEAR(ours.lat, before.lat, 1e-12);
        EXPECT_NEAR(ours.lon, before.lon, 1e-12);
        EXPECT_NEAR(ours.lat, theirs.lat, 1e-6);
        EXPECT_NEAR(ours.lon, theirs.lon, 1e-6);
    }
}

} // namespace
