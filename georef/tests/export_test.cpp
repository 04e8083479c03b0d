// Exported maps read back with GDAL: each probed place must show the colour of the scan's pixel
// that GDAL's own reader of the calibration puts there. The scans are coloured cells, so that a
// place off by a cell shows as a wrong colour.

#include "commands.h"
#include "export.h"
#include "fileio.h"
#include "model.h"
#include "nomenclature.h"
#include "scans.h"
#include "setup.h"

#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_vsi.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include <sqlite3.h>

namespace {

namespace fs = std::filesystem;
using calibration::Document;
using georef::ExportFormat;

constexpr int kCell = 100;

std::string u8(const fs::path& p) { return calibration::utf8Path(p); }

// The static GDAL of the Windows builds writes MBTiles but crashes opening an existing SQLite
// file (its SQLite is built without extension loading, which GDAL's SQLite reader assumes):
// there the tiles are read back on Linux only, and the Windows output is compared with Linux's
// by the command-line comparison.
#ifdef _WIN32
constexpr bool kReadsMBTiles = false;
#else
constexpr bool kReadsMBTiles = true;
#endif

// The first two bytes of every tile of a tile database: what formats its tiles are in.
std::set<std::string> tileMagic(const fs::path& file, const char* table = "tiles",
                                const char* column = "tile_data") {
    sqlite3* db = nullptr;
    std::set<std::string> magic;
    EXPECT_EQ(sqlite3_open_v2(u8(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT substr(") + column + ", 1, 2) FROM " + table;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        magic.insert(std::string(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                                 static_cast<std::size_t>(sqlite3_column_bytes(s, 0))));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return magic;
}

// The colour of the cell holding scan pixel (x, y): red by column, green by row; blue tells
// the sheet.
std::array<int, 3> cellColour(double x, double y, int blue) {
    return {static_cast<int>(x) / kCell * 12, static_cast<int>(y) / kCell * 15, blue};
}

void makeScan(const fs::path& file, int w, int h, int blue) {
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr ds(
        gtiff->Create(calibration::utf8Path(file).c_str(), w, h, 3, GDT_Byte, nullptr));
    ASSERT_TRUE(ds);
    std::vector<GByte> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto c = cellColour(x, y, blue);
            for (int i = 0; i < 3; ++i)
                row[static_cast<std::size_t>(x) * 3 + i] = static_cast<GByte>(c[i]);
        }
        ASSERT_EQ(ds->RasterIO(GF_Write, 0, y, w, 1, row.data(), w, 1, GDT_Byte, 3, nullptr, 3,
                               3 * w, 1, nullptr),
                  CE_None);
    }
}

// A calibration of a scanned sheet: its frame's corners at these pixels.
fs::path calibrate(const fs::path& scan, const std::string& sheet,
                   const std::array<dravolt::ImagePixel, 4>& corners, int w, int h) {
    const Document doc = dravolt::SheetCalibration(geodesy::sheetFromName(sheet), corners,
                                                   calibration::utf8Path(scan.filename()), w, h);
    fs::path map = scan;
    map.replace_extension(".map");
    calibration::writeFileAtomically(map, doc.save());
    return map;
}

georef::ExportSource source(const fs::path& map, dravolt::ConversionMethod method = {}) {
    georef::ExportSource s;
    s.file = map;
    s.doc = Document::load(calibration::readFile(map));
    const dravolt::ConverterChoice c =
        dravolt::exportConverter(dravolt::documentFacts(s.doc).datum, method);
    s.toWgs84 = *c.convert;
    s.towgs84 = c.towgs84;
    return s;
}

struct Probe {
    double x, y; // scan pixel
    int blue;
};

// Scan pixels to places as GDAL reads the calibration: its own GCP fit and datum shift, into
// the given spatial reference.
std::vector<std::array<double, 2>> gdalPlaces(const fs::path& map, const std::vector<Probe>& at,
                                              const OGRSpatialReference& to) {
    std::vector<std::array<double, 2>> pixels;
    for (const Probe& p : at)
        pixels.push_back({p.x, p.y});
    std::vector<std::array<double, 2>> out;
    for (const auto& place : testsupport::gdalPlaces(map, pixels, to)) {
        EXPECT_TRUE(place);
        out.push_back(place.value_or(std::array<double, 2>{}));
    }
    return out;
}

// A KMZ's overlays, doc.kml first as handhelds want it.
std::vector<testsupport::KmlOverlay> overlays(const fs::path& kmz) {
    bool first = false;
    const auto all = testsupport::kmlOverlays(kmz, &first);
    EXPECT_TRUE(first);
    return all;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        georef::initGdal();
        dir = fs::temp_directory_path() /
              ("dravolt-export-" + std::to_string(std::random_device{}()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (!std::getenv("KEEP"))
            fs::remove_all(dir);
    }

    // Two sheets side by side, west and east, scanned with a margin around each frame.
    fs::path sheet(const std::string& name, const std::string& sheetName, int blue) {
        makeScan(dir / (name + ".tif"), 2000, 1600, blue);
        return calibrate(dir / (name + ".tif"), sheetName,
                         {{{100, 80}, {1900, 90}, {1890, 1500}, {95, 1510}}}, 2000, 1600);
    }
    // Only the output, nothing beside it
    std::vector<fs::path> left() const {
        std::vector<fs::path> v;
        for (const auto& e : fs::directory_iterator(dir))
            v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }

    fs::path dir;
};

const std::vector<Probe> kProbes{
    {550, 350, 128}, {150, 150, 128}, {1850, 1450, 128}, {1050, 850, 128}, {250, 1350, 128}};

TEST_F(Export, EachFormatShowsTheScanWhereGdalPutsIt) {
    const fs::path map = sheet("west", "N-37-004", 128);
    OGRSpatialReference wgs84, mercator;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    mercator.importFromEPSG(3857);
    mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    {
        SCOPED_TRACE("GeoTIFF in the map's own projection");
        georef::ExportOptions o;
        o.format = ExportFormat::GeoTiff;
        georef::exportMaps({source(map)}, dir / "out.tif", o);
        GDALDatasetUniquePtr ds(GDALDataset::Open(u8(dir / "out.tif").c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        EXPECT_EQ(ds->GetRasterCount(), 4);
        EXPECT_EQ(ds->GetRasterBand(4)->GetColorInterpretation(), GCI_AlphaBand);
        EXPECT_GT(ds->GetRasterBand(1)->GetOverviewCount(), 0);
        OGRSpatialReference own(*ds->GetSpatialRef());
        own.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        EXPECT_TRUE(own.IsProjected());
        const auto places = gdalPlaces(map, kProbes, own);
        for (std::size_t i = 0; i < kProbes.size(); ++i) {
            const auto want = cellColour(kProbes[i].x, kProbes[i].y, 128);
            EXPECT_EQ(testsupport::rasterColour(*ds, places[i][0], places[i][1]),
                      (std::array<int, 4>{want[0], want[1], want[2], 255}))
                << kProbes[i].x << " " << kProbes[i].y;
        }
        // outside the scan: transparent
        std::array<double, 6> gt{};
        ds->GetGeoTransform(gt.data());
        EXPECT_EQ(testsupport::rasterColour(*ds, gt[0] + 0.5 * gt[1], gt[3] + 0.5 * gt[5])[3], 0);
    }
    {
        SCOPED_TRACE("MBTiles in Web Mercator");
        georef::ExportOptions o;
        o.format = ExportFormat::MBTiles;
        georef::exportMaps({source(map)}, dir / "out.mbtiles", o);
        EXPECT_EQ(calibration::readFile(dir / "out.mbtiles").substr(0, 15), "SQLite format 3");
        if (kReadsMBTiles) {
            GDALDatasetUniquePtr ds(
                GDALDataset::Open(u8(dir / "out.mbtiles").c_str(), GDAL_OF_RASTER));
            ASSERT_TRUE(ds);
            const auto places = gdalPlaces(map, kProbes, mercator);
            for (std::size_t i = 0; i < kProbes.size(); ++i) {
                const auto want = cellColour(kProbes[i].x, kProbes[i].y, 128);
                const auto got = testsupport::rasterColour(*ds, places[i][0], places[i][1]);
                for (int b = 0; b < 3; ++b) // JPEG tiles
                    EXPECT_NEAR(got[b], want[b], 6) << kProbes[i].x << " " << kProbes[i].y;
            }
            // the top level's pixel no coarser than the scan's (21.3 m: the frame's 31.3 by 37.1 km
            // over 1800 by 1420 pixels), the one above it coarser; the lowest level holds the map
            // in two tiles by two at most
            const int top = std::atoi(ds->GetMetadataItem("maxzoom"));
            const int bottom = std::atoi(ds->GetMetadataItem("minzoom"));
            const double pixel = 40075016.686 / 256 / std::ldexp(1.0, top);
            EXPECT_LE(pixel * std::cos(55.8 / 57.2958), 21.3);
            EXPECT_GT(2 * pixel * std::cos(55.8 / 57.2958), 21.3);
            EXPECT_LT(bottom, top);
            const double tile = 360.0 / std::ldexp(1.0, bottom);
            EXPECT_LE(std::floor(38.03 / tile) - std::floor(37.46 / tile), 1);
            EXPECT_GT(
                std::floor(38.03 / tile * 2) - std::floor(37.46 / tile * 2) +
                    (std::floor(56.03 / tile * 2 / 0.56) - std::floor(55.64 / tile * 2 / 0.56)),
                1);
            EXPECT_STREQ(ds->GetMetadataItem("name"), "N-37-004"); // the map's title
            // one format for the set, as MBTiles names one: JPEG, the outside white
            EXPECT_STREQ(ds->GetMetadataItem("format"), "jpg");
            EXPECT_EQ(tileMagic(dir / "out.mbtiles"), std::set<std::string>{"\xFF\xD8"});
            double west = 0, south = 0, east = 0, north = 0;
            ASSERT_EQ(std::sscanf(ds->GetMetadataItem("bounds"), "%lf,%lf,%lf,%lf", &west, &south,
                                  &east, &north),
                      4);
            EXPECT_NEAR(west, 37.47, 0.01);
            EXPECT_NEAR(east, 38.03, 0.01);
        }
    }
    {
        SCOPED_TRACE("KMZ of ground overlays in latitude and longitude");
        georef::ExportOptions o;
        o.format = ExportFormat::Kmz;
        o.drawOrder = 7;
        georef::exportMaps({source(map)}, dir / "out.kmz", o);
        const auto all = overlays(dir / "out.kmz");
        ASSERT_FALSE(all.empty());
        EXPECT_LE(all.size(), 100u);
        const auto places = gdalPlaces(map, kProbes, wgs84);
        std::size_t found = 0;
        for (std::size_t i = 0; i < kProbes.size(); ++i) {
            const double lon = places[i][0], lat = places[i][1];
            for (const testsupport::KmlOverlay& v : all) {
                if (lon < v.west || lon > v.east || lat < v.south || lat > v.north)
                    continue;
                GDALDatasetUniquePtr jpg(GDALDataset::Open(v.image.c_str(), GDAL_OF_RASTER));
                ASSERT_TRUE(jpg);
                EXPECT_STREQ(jpg->GetDriver()->GetDescription(), "JPEG");
                EXPECT_LE(jpg->GetRasterXSize(), 1024);
                EXPECT_LE(jpg->GetRasterYSize(), 1024);
                const double x = (lon - v.west) / (v.east - v.west) * jpg->GetRasterXSize();
                const double y = (v.north - lat) / (v.north - v.south) * jpg->GetRasterYSize();
                std::array<GByte, 3> c{};
                ASSERT_EQ(jpg->RasterIO(GF_Read, int(x), int(y), 1, 1, c.data(), 1, 1, GDT_Byte, 3,
                                        nullptr, 3, 3, 1, nullptr),
                          CE_None);
                const auto want = cellColour(kProbes[i].x, kProbes[i].y, 128);
                for (int b = 0; b < 3; ++b)
                    EXPECT_NEAR(c[b], want[b], 8) << kProbes[i].x << " " << kProbes[i].y;
                ++found;
                break;
            }
        }
        EXPECT_EQ(found, kProbes.size());
    }
    EXPECT_EQ(left(),
              (std::vector<fs::path>{"out.kmz", "out.mbtiles", "out.tif", "west.map", "west.tif"}));
}

// Two sheets side by side: each is cut to its frame, so that west's margin does not cover
// east's map; they meet at 38°E. A calibration without a corner block is taken whole.
TEST_F(Export, AdjoiningSheetsMeetAtTheirFrames) {
    const fs::path west = sheet("west", "N-37-004", 128), east = sheet("east", "N-37-005", 200);
    OGRSpatialReference pulkovo;
    pulkovo.importFromEPSG(4284);
    pulkovo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    for (const ExportFormat format : {ExportFormat::GeoTiff, ExportFormat::MBTiles}) {
        if (format == ExportFormat::MBTiles && !kReadsMBTiles)
            continue;
        SCOPED_TRACE(format == ExportFormat::GeoTiff ? "GeoTIFF" : "MBTiles");
        const fs::path out =
            dir / (format == ExportFormat::GeoTiff ? "atlas.tif" : "atlas.mbtiles");
        georef::ExportOptions o;
        o.format = format;
        const georef::ExportReport r = georef::exportMaps({source(west), source(east)}, out, o);
        for (const std::string& note : r.notes)
            EXPECT_EQ(note.find("целиком"), std::string::npos) << note;
        GDALDatasetUniquePtr ds(GDALDataset::Open(u8(out).c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        OGRSpatialReference own(*ds->GetSpatialRef());
        own.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // places a few pixels either side of the shared edge, on Pulkovo 1942 by our own shift
        // for the Mercator output, by the file's own for the GeoTIFF (both sheets share it)
        for (const auto& [lon, blue] : {std::pair{37.996, 128}, std::pair{38.004, 200}}) {
            double e = lon, n = 55.85;
            if (format == ExportFormat::MBTiles) {
                ASSERT_TRUE(dravolt::pulkovoToWgs84(n, e));
                e = 6378137.0 * e / 57.29577951308232;
                n = 6378137.0 * std::log(std::tan(M_PI / 4 + n / 57.29577951308232 / 2));
            } else {
                std::unique_ptr<OGRCoordinateTransformation> t(
                    OGRCreateCoordinateTransformation(&pulkovo, &own));
                ASSERT_TRUE(t && t->Transform(1, &e, &n));
            }
            const auto c = testsupport::rasterColour(*ds, e, n);
            EXPECT_NEAR(c[2], blue, 6) << lon;
            EXPECT_EQ(c[3], 255) << lon;
        }
    }
    // without a corner block, the east sheet is taken whole and covers west's east edge
    Document doc = Document::load(calibration::readFile(east));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < doc.lineCount(); ++i)
        if (doc.line(i).substr(0, 3) != "MMP")
            lines.emplace_back(doc.line(i));
    calibration::writeFileAtomically(east, Document(lines).save());
    georef::ExportOptions o;
    o.format = ExportFormat::GeoTiff;
    const auto r = georef::exportMaps({source(west), source(east)}, dir / "whole.tif", o);
    ASSERT_FALSE(r.notes.empty());
    EXPECT_NE(r.notes[0].find("east.map"), std::string::npos) << r.notes[0];
    EXPECT_NE(r.notes[0].find("целиком"), std::string::npos) << r.notes[0];
}

// An exported map and a calibration converted to WGS 84 put a place at the same spot: the
// scan's calibration points, marked on a sheet of 1:10000 (about 2 m a pixel; the datum list's
// shift of Pulkovo 1942 is 4.5 m off the closed formulas here), lie where the converted
// calibration's points say: in the MBTiles, and in the GeoTIFF where PROJ takes them to its
// projection by the shift the file states (TOWGS84). The frame is a parallelogram on the scan,
// so that the fit passes within a metre of each corner.
TEST_F(Export, TheDatumShiftIsTheWgs84Commands) {
    const int w = 1900, h = 2700;
    makeScan(dir / "fine.tif", w, h, 128);
    const std::array<dravolt::ImagePixel, 4> corners{
        {{60, 50}, {1840, 55}, {1835, 2640}, {55, 2635}}};
    {
        // a white mark of 3 × 3 pixels about each corner
        GDALDatasetUniquePtr ds(GDALDataset::Open(u8(dir / "fine.tif").c_str(), GDAL_OF_UPDATE));
        std::vector<GByte> white(9 * 3, 255);
        for (const auto& c : corners)
            ASSERT_EQ(ds->RasterIO(GF_Write, int(c.x) - 1, int(c.y) - 1, 3, 3, white.data(), 3, 3,
                                   GDT_Byte, 3, nullptr, 3, 9, 1, nullptr),
                      CE_None);
    }
    const fs::path map = calibrate(dir / "fine.tif", "N-37-004-А-а-1", corners, w, h);
    // the file's own shift, which GDAL otherwise drops for a datum it knows
    CPLSetConfigOption("OSR_STRIP_TOWGS84", "NO");
    for (const auto method :
         {dravolt::ConversionMethod::Usual, dravolt::ConversionMethod::Gost2008}) {
        SCOPED_TRACE(method == dravolt::ConversionMethod::Usual ? "closed formulas" : "GOST 2008");
        const Document converted = dravolt::DatumChangeToWGS84(
            Document::load(calibration::readFile(map)),
            *dravolt::exportConverter("Pulkovo 1942 (1)", method).convert);
        const georef::Model model = georef::Model::fromDocument(converted);
        // blue: 128 on the cells, 255 on the mark (less at its edge, blended)
        auto onTheMarks = [&](GDALDataset& ds, auto toFile) {
            for (const auto& p : model.points()) {
                const std::array<double, 2> at = toFile(p.position.lat, p.position.lon);
                EXPECT_GT(testsupport::rasterColour(ds, at[0], at[1])[2], 190)
                    << p.pixel.x << " " << p.pixel.y << " at " << p.position.lat << " "
                    << p.position.lon;
            }
        };

        georef::ExportOptions o;
        o.format = ExportFormat::GeoTiff;
        georef::exportMaps({source(map, method)}, dir / "fine-geo.tif", o);
        {
            GDALDatasetUniquePtr ds(
                GDALDataset::Open(u8(dir / "fine-geo.tif").c_str(), GDAL_OF_RASTER));
            ASSERT_TRUE(ds);
            OGRSpatialReference file(*ds->GetSpatialRef()), wgs84;
            std::array<double, 7> stated{};
            ASSERT_EQ(file.GetTOWGS84(stated.data(), 7), OGRERR_NONE);
            const geodesy::Helmert want =
                *dravolt::exportConverter("Pulkovo 1942 (1)", method).towgs84;
            // in TOWGS84's own convention: the rotations of the other sign
            const std::array<long double, 7> given{want.tx,  want.ty,  want.tz, -want.rx,
                                                   -want.ry, -want.rz, want.ppm};
            for (int k = 0; k < 7; ++k)
                EXPECT_NEAR(stated[k], double(given[k]), 1e-9) << k;
            wgs84.importFromEPSG(4326);
            wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            file.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            std::unique_ptr<OGRCoordinateTransformation> toFile(
                OGRCreateCoordinateTransformation(&wgs84, &file));
            ASSERT_TRUE(toFile);
            onTheMarks(*ds, [&](double lat, double lon) {
                std::array<double, 2> xy{lon, lat};
                EXPECT_TRUE(toFile->Transform(1, &xy[0], &xy[1]));
                return xy;
            });
        }
        fs::remove(dir / "fine-geo.tif");

        if (!kReadsMBTiles)
            continue; // MBTiles are read back on Linux
        o.format = ExportFormat::MBTiles;
        o.png = true;
        georef::exportMaps({source(map, method)}, dir / "fine.mbtiles", o);
        GDALDatasetUniquePtr ds(
            GDALDataset::Open(u8(dir / "fine.mbtiles").c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        onTheMarks(*ds, [](double lat, double lon) {
            return std::array<double, 2>{
                6378137.0 * lon / 57.29577951308232,
                6378137.0 * std::log(std::tan(M_PI / 4 + lat / 57.29577951308232 / 2))};
        });
        ds.reset();
        fs::remove(dir / "fine.mbtiles");
    }
    CPLSetConfigOption("OSR_STRIP_TOWGS84", nullptr);
}

// Two sheets at opposite corners of a 1:1,000,000 sheet span some 380 tiles of 1024 pixels at
// their scans' scale: the KMZ is reduced to fit a hundred (by 1.9 or so), and says so.
TEST_F(Export, LargeMapsAreReducedToAHundredKmzTiles) {
    const fs::path west = sheet("west", "N-37-001", 128), east = sheet("east", "N-37-144", 200);
    georef::ExportOptions o;
    o.format = ExportFormat::Kmz;
    const auto r = georef::exportMaps({source(west), source(east)}, dir / "big.kmz", o);
    const auto all = overlays(dir / "big.kmz");
    EXPECT_GE(all.size(), 2u);
    EXPECT_LE(all.size(), 100u);
    bool said = false;
    for (const std::string& note : r.notes)
        said = said || note.find("уменьшена в 1,9") != std::string::npos;
    EXPECT_TRUE(said) << ::testing::PrintToString(r.notes);
    // the boxes span the two sheets: 36° to 42°E, 52° to 56°N (Pulkovo 1942; on WGS 84 a few
    // metres off)
    double w = 180, e = -180, s = 90, n = -90;
    for (const testsupport::KmlOverlay& v : all)
        w = std::min(w, v.west), e = std::max(e, v.east), s = std::min(s, v.south),
        n = std::max(n, v.north);
    EXPECT_NEAR(w, 36, 0.05);
    EXPECT_NEAR(e, 42, 0.05);
    EXPECT_NEAR(s, 52, 0.05);
    EXPECT_NEAR(n, 56, 0.05);
}

// A paletted scan (a transparent entry among its colours) and a grey one of 16 bits export as
// an RGB scan does: each probed place shows its cell's colour, the transparent cell shows
// nothing.
TEST_F(Export, PaletteAndGreyScansExportAsRgbScansDo) {
    const int w = 1000, h = 800;
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    struct Kind {
        const char* name;
        bool palette;
    };
    for (const Kind kind : {Kind{"palette", true}, Kind{"grey16", false}}) {
        SCOPED_TRACE(kind.name);
        // a PNG, whose palette holds transparency (TIFF's does not)
        const fs::path scan = dir / (std::string(kind.name) + (kind.palette ? ".png" : ".tif"));
        {
            GDALDatasetUniquePtr ds((kind.palette ? mem : gtiff)
                                        ->Create(kind.palette ? "" : u8(scan).c_str(), w, h, 1,
                                                 kind.palette ? GDT_Byte : GDT_UInt16, nullptr));
            ASSERT_TRUE(ds);
            GDALColorTable table;
            for (int i = 0; i < 80; ++i) {
                const auto c = cellColour(i % 10 * kCell, i / 10 * kCell, 128);
                const GDALColorEntry e{short(c[0]), short(c[1]), short(c[2]), 255};
                table.SetColorEntry(i, &e);
            }
            const GDALColorEntry clear{0, 0, 0, 0};
            table.SetColorEntry(255, &clear);
            if (kind.palette)
                ds->GetRasterBand(1)->SetColorTable(&table);
            std::vector<std::uint16_t> row(w);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int cell = y / kCell * 10 + x / kCell;
                    // grey: the cell's number × 3, in the high byte of 16 bits
                    row[x] = kind.palette ? (cell == 55 ? 255 : cell) : cell * 3 * 257;
                }
                ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, y, w, 1, row.data(), w, 1,
                                                         GDT_UInt16, 0, 0, nullptr),
                          CE_None);
            }
            if (kind.palette)
                GDALClose(GetGDALDriverManager()->GetDriverByName("PNG")->CreateCopy(
                    u8(scan).c_str(), ds.get(), FALSE, nullptr, nullptr, nullptr));
        }
        const fs::path map =
            calibrate(scan, "N-37-004", {{{50, 40}, {950, 45}, {945, 760}, {48, 765}}}, w, h);
        georef::ExportOptions o;
        georef::exportMaps({source(map)}, dir / "out.tif", o);
        GDALDatasetUniquePtr ds(GDALDataset::Open(u8(dir / "out.tif").c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        OGRSpatialReference own(*ds->GetSpatialRef());
        own.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        const std::vector<Probe> probes{
            {150, 150, 128}, {350, 650, 128}, {850, 250, 128}, {550, 550, 128}};
        const auto places = gdalPlaces(map, probes, own);
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const int cell = int(probes[i].y) / kCell * 10 + int(probes[i].x) / kCell;
            const auto got = testsupport::rasterColour(*ds, places[i][0], places[i][1]);
            if (kind.palette && cell == 55) {
                EXPECT_EQ(got[3], 0) << "the transparent entry";
                continue;
            }
            const auto c = cellColour(probes[i].x, probes[i].y, 128);
            const std::array<int, 4> want =
                kind.palette ? std::array<int, 4>{c[0], c[1], c[2], 255}
                             : std::array<int, 4>{cell * 3, cell * 3, cell * 3, 255};
            for (int b = 0; b < 4; ++b)
                EXPECT_NEAR(got[b], want[b], 1)
                    << probes[i].x << " " << probes[i].y << " band " << b;
        }
        ds.reset(); // (Windows removes no open file)
        fs::remove(dir / "out.tif");
    }
}

// A cancel at any moment before the file takes its place wins: in each format's every phase,
// down to the whole done but for taking the target's place, the export ends cancelled and an
// earlier file stays.
TEST_F(Export, ACancelAtAnyMomentWins) {
    const fs::path map = sheet("west", "N-37-004", 128);
    for (const ExportFormat f : {ExportFormat::GeoTiff, ExportFormat::MBTiles,
                                 ExportFormat::SQLiteDB, ExportFormat::Kmz}) {
        for (const double at : {0.1, 0.5, 0.9, 0.999, 1.0}) {
            SCOPED_TRACE(std::to_string(int(f)) + " cancelled at " + std::to_string(at));
            const fs::path out = dir / "earlier.out";
            calibration::writeFileAtomically(out, "earlier");
            georef::ExportOptions o;
            o.format = f;
            o.progress = [&](double done) { return done < at; };
            EXPECT_THROW(georef::exportMaps({source(map)}, out, o), georef::ExportCancelled);
            EXPECT_EQ(calibration::readFile(out), "earlier");
            EXPECT_EQ(left(), (std::vector<fs::path>{"earlier.out", "west.map", "west.tif"}));
        }
    }
}

TEST_F(Export, AFailedOrCancelledExportLeavesNothing) {
    const fs::path map = sheet("west", "N-37-004", 128);
    georef::ExportOptions o;
    o.format = ExportFormat::MBTiles;
    int calls = 0;
    o.progress = [&calls](double) { return ++calls < 3; };
    EXPECT_THROW(georef::exportMaps({source(map)}, dir / "out.mbtiles", o),
                 georef::ExportCancelled);
    o.progress = {};
    // an output onto an input; a missing scan; a calibration without points
    EXPECT_THROW(georef::exportMaps({source(map)}, dir / "west.tif", o), calibration::FileError);
    georef::ExportSource noScan = source(map);
    noScan.doc.replace(2, "gone.tif");
    try {
        georef::exportMaps({noScan}, dir / "out.mbtiles", o);
        ADD_FAILURE();
    } catch (const georef::ExportError& e) {
        EXPECT_NE(std::string(e.what()).find("gone.tif"), std::string::npos) << e.what();
    }
    // a scan cut short: named, with what the raster library said
    {
        const std::string whole = calibration::readFile(dir / "west.tif");
        std::ofstream(dir / "cut.tif", std::ios::binary).write(whole.data(), whole.size() / 2);
        georef::ExportSource cut = source(map);
        cut.doc.replace(2, "cut.tif");
        try {
            georef::exportMaps({cut}, dir / "out.mbtiles", o);
            ADD_FAILURE();
        } catch (const georef::ExportError& e) {
            EXPECT_NE(std::string(e.what()).find("cut.tif: снимок повреждён или обрезан: "),
                      std::string::npos)
                << e.what();
        }
        fs::remove(dir / "cut.tif");
    }
    georef::ExportSource noPoints = source(map);
    for (std::size_t i = 9; i < 13; ++i)
        noPoints.doc.replace(i, "Point0" + std::to_string(i - 8) + ",xy,,,in, deg,,,N,,,E");
    EXPECT_THROW(georef::exportMaps({noPoints}, dir / "out.mbtiles", o), georef::ExportError);
    EXPECT_EQ(left(), (std::vector<fs::path>{"west.map", "west.tif"}));
}

} // namespace

namespace {

// The corner block as an atlas cuts a sheet: four corners, also written as a ring closed by a
// fifth on the first; a block of three, or five that do not close, is no frame.
TEST(CornerFrame, FourCornersOrARingClosedByAFifth) {
    const Document closed = Document::load(calibration::readFile(
        fs::path(MCT_FIXTURES_DIR) / "pulkovo42-2_tmerc_mmpnum5_cyrillic_crlf.map"));
    std::vector<georef::LatLon> places;
    const auto frame = georef::cornerFrame(closed, &places);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 4u);
    EXPECT_EQ(places.size(), 4u);
    std::string text(closed.save());
    const std::size_t fifth = text.find("MMPXY,5,");
    ASSERT_NE(fifth, std::string::npos);
    text.insert(fifth + 8, "1"); // the fifth no longer on the first
    EXPECT_FALSE(georef::cornerFrame(Document::load(text)));
}

} // namespace
