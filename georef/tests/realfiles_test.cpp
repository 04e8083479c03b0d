// Every real calibration with its real scan, as other people made them, and a palette copy of
// each scan (GIF, OZF2 and many scans are paletted): the model puts pixels where GDAL's own
// reader of the calibration does, and each export format shows the scan's middle where GDAL
// puts it. The folder is the table: a calibration added there is covered without new code.

#include "commands.h"
#include "export.h"
#include "fileio.h"
#include "image.h"
#include "model.h"
#include "scans.h"
#include "setup.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>

namespace {

namespace fs = std::filesystem;
using calibration::Document;

std::string u8(const fs::path& p) { return calibration::utf8Path(p); }

#ifdef _WIN32
constexpr bool kReadsMBTiles = false; // (see export_test.cpp)
#else
constexpr bool kReadsMBTiles = true;
#endif

struct Case {
    fs::path map;
    bool palette;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.map.filename().string() << (c.palette ? " as a palette copy" : "");
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const auto& e : fs::directory_iterator(fs::path(MCT_REAL_DIR) / "calibrated"))
        if (e.path().extension() == ".map")
            for (bool palette : {false, true})
                out.push_back({e.path(), palette});
    std::sort(out.begin(), out.end(), [](const Case& a, const Case& b) {
        return std::pair(a.map, a.palette) < std::pair(b.map, b.palette);
    });
    return out;
}

// The colours of a scan's pixels around (x, y), palette entries looked up: per band the least
// and the most in a square of 2·r + 1.
struct Span {
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
};
Span scanColours(const fs::path& scan, int x, int y, int r) {
    GDALDatasetUniquePtr ds(GDALDataset::Open(u8(scan).c_str(), GDAL_OF_RASTER));
    Span s;
    EXPECT_TRUE(ds);
    if (!ds)
        return s;
    const int n = 2 * r + 1, bands = std::min(ds->GetRasterCount(), 3);
    const GDALColorTable* table = ds->GetRasterBand(1)->GetColorTable();
    std::vector<GByte> v(static_cast<std::size_t>(n) * n * bands);
    EXPECT_EQ(ds->RasterIO(GF_Read, x - r, y - r, n, n, v.data(), n, n, GDT_Byte, bands, nullptr,
                           bands, bands * n, 1, nullptr),
              CE_None);
    for (int i = 0; i < n * n; ++i) {
        std::array<int, 3> c{};
        if (table) {
            const GDALColorEntry* e = table->GetColorEntry(v[i]);
            c = {e->c1, e->c2, e->c3};
        } else {
            for (int b = 0; b < 3; ++b)
                c[b] = v[static_cast<std::size_t>(i) * bands + std::min(b, bands - 1)];
        }
        for (int b = 0; b < 3; ++b)
            s.lo[b] = std::min(s.lo[b], c[b]), s.hi[b] = std::max(s.hi[b], c[b]);
    }
    return s;
}

// Scan pixel to a place as GDAL reads the calibration (its first-order fit and datum shift),
// in the given spatial reference.
std::array<double, 2> gdalPlace(const fs::path& map, double px, double py,
                                const OGRSpatialReference& to) {
    const auto place = testsupport::gdalPlaces(map, {{px, py}}, to)[0];
    EXPECT_TRUE(place);
    return place.value_or(std::array<double, 2>{});
}

// The map's datum as GDAL reads it from the calibration.
OGRSpatialReference gdalGeographic(const fs::path& map) {
    GDALDatasetUniquePtr ds(GDALDataset::Open(u8(map).c_str(), GDAL_OF_RASTER));
    OGRSpatialReference g;
    const OGRSpatialReference* srs = ds ? ds->GetSpatialRef() : nullptr;
    if (!srs && ds)
        srs = ds->GetGCPSpatialRef();
    EXPECT_TRUE(srs);
    if (srs)
        g.CopyGeogCSFrom(srs);
    g.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return g;
}

double lonGap(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }

// The output's colour at a place is within the scan's colours about the place's pixel.
void expectShows(const std::array<int, 4>& got, const Span& want, int slack, const char* what) {
    EXPECT_EQ(got[3], 255) << what << ": nothing of the map there";
    for (int b = 0; b < 3; ++b) {
        EXPECT_GE(got[b], want.lo[b] - slack) << what << ", band " << b + 1;
        EXPECT_LE(got[b], want.hi[b] + slack) << what << ", band " << b + 1;
    }
}

class RealFile : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        georef::initGdal();
        dir = fs::temp_directory_path() /
              ("dravolt-real-" + std::to_string(std::random_device{}()) + "-" +
               GetParam().map.stem().string() + (GetParam().palette ? "-palette" : ""));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // the calibration beside its scan, or beside a palette copy of it
        const fs::path from = GetParam().map;
        Document doc = Document::load(calibration::readFile(from));
        const georef::ImageSearch search = georef::findImage(from, doc.line(2));
        ASSERT_FALSE(search.found.empty());
        scan = dir / search.found.filename();
        if (GetParam().palette) {
            scan.replace_extension(".png");
            ASSERT_TRUE(testsupport::paletteCopy(search.found, scan));
            doc.replace(2, u8(scan.filename()));
        } else {
            fs::copy_file(search.found, scan);
        }
        map = dir / from.filename();
        calibration::writeFileAtomically(map, doc.save());
        GDALDatasetUniquePtr ds(GDALDataset::Open(u8(scan).c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        width = ds->GetRasterXSize(), height = ds->GetRasterYSize();
        if (GetParam().palette) {
            ASSERT_TRUE(ds->GetRasterBand(1)->GetColorTable());
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    georef::ExportSource source() const {
        georef::ExportSource s;
        s.file = map;
        s.doc = Document::load(calibration::readFile(map));
        const dravolt::ConverterChoice c =
            dravolt::exportConverter(dravolt::documentFacts(s.doc).datum, {});
        s.toWgs84 = *c.convert;
        s.towgs84 = c.towgs84;
        return s;
    }

    fs::path dir, map, scan;
    int width = 0, height = 0;
};

// The fit and the datum as GDAL reads them: every corner and the middle of the scan.
TEST_P(RealFile, PixelsLieWhereGdalPutsThem) {
    const georef::Model model = georef::Model::fromDocument(source().doc);
    const OGRSpatialReference geographic = gdalGeographic(map);
    const double w = width, h = height;
    for (const auto& [x, y] : std::vector<std::array<double, 2>>{
             {0, 0}, {w, 0}, {w, h}, {0, h}, {w / 2, h / 2}, {w / 3, h / 5}}) {
        const georef::LatLon ours = model.toMapDatum({x, y});
        const auto gdal = gdalPlace(map, x, y, geographic);
        EXPECT_NEAR(ours.lat, gdal[1], 1e-6) << x << " " << y;
        EXPECT_LT(lonGap(ours.lon, gdal[0]), 1e-6) << x << " " << y << ": " << ours.lon;
        // and back
        const georef::Pixel back = model.fromMapDatum(ours);
        if (std::abs(ours.lat) < 89.999) { // (at a pole every longitude is the same place)
            EXPECT_LT(std::hypot(back.x - x, back.y - y), 1e-6) << x << " " << y;
        }
    }
}

// Each format read back by GDAL: the scan's middle shows where GDAL's reader puts it.
TEST_P(RealFile, EachExportShowsTheScanWhereGdalPutsIt) {
    const int cx = width / 2, cy = height / 2;
    const Span want = scanColours(scan, cx, cy, 2);
    const double px = cx + 0.5, py = cy + 0.5; // the middle of the pixel
    const int slack = 24;                      // resampling and JPEG
    {
        SCOPED_TRACE("GeoTIFF");
        georef::ExportOptions o;
        o.format = georef::ExportFormat::GeoTiff;
        georef::exportMaps({source()}, dir / "out.tif", o);
        GDALDatasetUniquePtr ds(GDALDataset::Open(u8(dir / "out.tif").c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        OGRSpatialReference own(*ds->GetSpatialRef());
        own.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        const auto at = gdalPlace(map, px, py, own);
        expectShows(testsupport::rasterColour(*ds, at[0], at[1]), want, slack, "GeoTIFF");
    }
    {
        SCOPED_TRACE("MBTiles");
        georef::ExportOptions o;
        o.format = georef::ExportFormat::MBTiles;
        georef::exportMaps({source()}, dir / "out.mbtiles", o);
        if (kReadsMBTiles) {
            GDALDatasetUniquePtr ds(
                GDALDataset::Open(u8(dir / "out.mbtiles").c_str(), GDAL_OF_RASTER));
            ASSERT_TRUE(ds);
            OGRSpatialReference mercator;
            mercator.importFromEPSG(3857);
            mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            const auto at = gdalPlace(map, px, py, mercator);
            expectShows(testsupport::rasterColour(*ds, at[0], at[1]), want, slack, "MBTiles");
        }
    }
    {
        SCOPED_TRACE("KMZ");
        georef::ExportOptions o;
        o.format = georef::ExportFormat::Kmz;
        georef::exportMaps({source()}, dir / "out.kmz", o);
        OGRSpatialReference wgs84;
        wgs84.SetWellKnownGeogCS("WGS84");
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        const auto at = gdalPlace(map, px, py, wgs84);
        int found = 0;
        for (const testsupport::KmlOverlay& v : testsupport::kmlOverlays(dir / "out.kmz")) {
            EXPECT_GE(v.west, -180);
            EXPECT_LE(v.east, 180);
            double lon = at[0];
            while (lon < v.west)
                lon += 360;
            if (lon > v.east || at[1] < v.south || at[1] > v.north)
                continue;
            GDALDatasetUniquePtr jpg(GDALDataset::Open(v.image.c_str(), GDAL_OF_RASTER));
            ASSERT_TRUE(jpg);
            const int x =
                static_cast<int>((lon - v.west) / (v.east - v.west) * jpg->GetRasterXSize());
            const int y =
                static_cast<int>((v.north - at[1]) / (v.north - v.south) * jpg->GetRasterYSize());
            std::array<GByte, 3> c{};
            ASSERT_EQ(jpg->RasterIO(GF_Read, std::min(x, jpg->GetRasterXSize() - 1),
                                    std::min(y, jpg->GetRasterYSize() - 1), 1, 1, c.data(), 1, 1,
                                    GDT_Byte, 3, nullptr, 3, 3, 1, nullptr),
                      CE_None);
            expectShows({c[0], c[1], c[2], 255}, want, slack, "KMZ");
            ++found;
        }
        EXPECT_GE(found, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Folder, RealFile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string name =
                                 i.param.map.stem().string() + (i.param.palette ? "_palette" : "");
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
