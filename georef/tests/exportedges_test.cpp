// Export at the edges of the world: coloured markers at known pixels of plain scans, found
// again in each format (through the GeoTIFF's georeferencing, the tiles' zoom, column and row,
// the KML boxes) and compared with where the calibration's own model puts them; an ordinary
// map, a map and an atlas across 180°, a map beyond 85°N, a southern map, an L of three
// adjoining sheets (no gap along the joins), and the pixel shape of a latitude/longitude map.

#include "commands.h"
#include "export.h"
#include "fileio.h"
#include "model.h"
#include "nomenclature.h"
#include "scans.h"
#include "setup.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#ifndef _WIN32
#include <sqlite3.h>
#endif

namespace {

namespace fs = std::filesystem;
using calibration::Document;
using georef::ExportFormat;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;
constexpr int kMarker = 13; // a marker's side, scan pixels
constexpr std::array<int, 3> kPaper{205, 205, 205};
// Colours 0 to 4, which the cases paint, differ from each other by at least 210 in summed channel
// difference (green and cyan) and from the paper by at least 235. The limit of 90 in findMarkers
// therefore absorbs JPEG noise without one pixel passing for two of them. A new colour must keep
// that distance.
const std::array<std::array<int, 3>, 6> kColours{
    {{230, 0, 0}, {0, 170, 0}, {0, 0, 230}, {220, 0, 220}, {0, 190, 190}, {230, 150, 0}}};

std::string u8(const fs::path& p) { return calibration::utf8Path(p); }

// The colour is also the marker's identity: finds are keyed by it across the whole export, so two
// maps of one case must not share a colour.
struct Marker {
    double x, y; // the marker's middle on its scan
    int colour;  // into kColours
};

struct Map {
    std::string name;
    int width, height;
    // a sheet's name with its frame's corners on the scan, or a latitude/longitude map of WGS 84
    // from its scan's corners' places
    std::string sheet;
    // Corners run clockwise from the top left. They are read only when `sheet` is set; otherwise
    // the four limits below are read instead.
    std::array<dravolt::ImagePixel, 4> frame{};
    double north = 0, south = 0, west = 0, east = 0;
    std::vector<Marker> markers;
};

// Where a marker lies on the ground, and whether a format may leave it out.
struct Expected {
    int colour;
    double lat, lon; // WGS 84
};

// Flat approximation on a sphere, good for the short distances compared here. The remainder takes
// the short way round: 179.9 and -179.9 differ by -359.8, which becomes 0.2 degrees.
double metresBetween(double lat1, double lon1, double lat2, double lon2) {
    const double dLon =
        std::remainder(lon2 - lon1, 360.0) * kDeg * std::cos((lat1 + lat2) / 2 * kDeg);
    return 6371000 * std::hypot((lat2 - lat1) * kDeg, dLon);
}

// A found marker: the middle of the pixels of its colour, in the raster's pixels.
struct Found {
    // While pixels are gathered these are sums of pixel centres, not a middle; the reader divides
    // by n. Keeping sums lets parts of a marker from several tiles be added with their right
    // weight.
    double x = 0, y = 0;
    int n = 0;
};
// Adds to `found` without clearing it. x0 and y0 are the raster's place in a larger pixel grid, so
// tiles can share one. A colour that is not seen gets no entry, which keeps n above zero wherever
// a caller divides by it. Pixels are interleaved, with at least three bands.
void findMarkers(const std::vector<GByte>& px, int w, int h, int bands, double x0, double y0,
                 std::map<int, Found>& found) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const GByte* p = &px[(std::size_t(y) * w + x) * bands];
            // A mostly transparent pixel is not part of the picture, whatever colour its other
            // bands hold.
            if (bands == 4 && p[3] < 128)
                continue;
            for (int c = 0; c < int(kColours.size()); ++c) {
                int d = 0;
                for (int b = 0; b < 3; ++b)
                    d += std::abs(p[b] - kColours[c][b]);
                if (d < 90) {
                    Found& f = found[c];
                    f.x += x0 + x + 0.5, f.y += y0 + y + 0.5, ++f.n;
                }
            }
        }
}

// Reads the first `bands` bands interleaved by pixel: the step is `bands` bytes to the next pixel,
// `bands * w` to the next line and 1 to the next band. The check is an EXPECT because a fatal
// gtest assertion cannot be used in a function that returns a value.
std::vector<GByte> readAll(GDALDataset& ds, int bands) {
    const int w = ds.GetRasterXSize(), h = ds.GetRasterYSize();
    std::vector<GByte> px(std::size_t(w) * h * bands);
    EXPECT_EQ(ds.RasterIO(GF_Read, 0, 0, w, h, px.data(), w, h, GDT_Byte, bands, nullptr, bands,
                          bands * w, 1, nullptr),
              CE_None);
    return px;
}

class ExportEdges : public ::testing::Test {
protected:
    // GDAL is set up first because make() asks for its drivers straight away. The random number
    // and the test's name keep runs side by side out of each other's directory.
    void SetUp() override {
        georef::initGdal();
        dir = fs::temp_directory_path() /
              ("dravolt-edges-" + std::to_string(std::random_device{}()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The scan and its calibration; the source to export.
    georef::ExportSource make(const Map& m) {
        const fs::path scan = dir / (m.name + ".tif");
        {
            // The enclosing block closes the dataset, which flushes the scan to disk before an
            // export opens it.
            GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                u8(scan).c_str(), m.width, m.height, 3, GDT_Byte, nullptr));
            std::vector<GByte> row(std::size_t(m.width) * 3);
            for (int y = 0; y < m.height; ++y) {
                for (int x = 0; x < m.width; ++x) {
                    // Paper unless a marker covers the pixel's centre; both ends count. A marker
                    // at x = 100 paints columns 93 to 106, whose centres 93.5 to 106.5 average
                    // exactly 100, so the painted middle is the marker's own x.
                    std::array<int, 3> c = kPaper;
                    for (const Marker& k : m.markers)
                        if (std::abs(x + 0.5 - k.x) <= kMarker / 2.0 &&
                            std::abs(y + 0.5 - k.y) <= kMarker / 2.0)
                            c = kColours[k.colour];
                    for (int b = 0; b < 3; ++b)
                        row[std::size_t(x) * 3 + b] = GByte(c[b]);
                }
                EXPECT_EQ(ds->RasterIO(GF_Write, 0, y, m.width, 1, row.data(), m.width, 1, GDT_Byte,
                                       3, nullptr, 3, 3 * m.width, 1, nullptr),
                          CE_None);
            }
        }
        Document doc;
        if (!m.sheet.empty()) {
            doc = dravolt::SheetCalibration(geodesy::sheetFromName(m.sheet), m.frame,
                                            m.name + ".tif", m.width, m.height);
        } else {
            // Degrees, decimal minutes and hemisphere as the Point lines want them, the sign going
            // into the letter: -179.6 as a longitude gives "179,36.000000,W".
            auto dm = [](double v, bool lat) {
                const double a = std::abs(v);
                char t[64];
                std::snprintf(t, sizeof t, "%d,%.6f,%s", int(a), (a - int(a)) * 60,
                              lat ? (v < 0 ? "S" : "N") : (v < 0 ? "W" : "E"));
                return std::string(t);
            };
            // Pixel x, pixel y, latitude, longitude, clockwise from the top left. The pixels are
            // the scan's outer edges (0 to width), not the centres of its corner pixels, which
            // matches how marker positions are measured.
            const double corners[4][4] = {{0, 0, m.north, m.west},
                                          {double(m.width), 0, m.north, m.east},
                                          {double(m.width), double(m.height), m.south, m.east},
                                          {0, double(m.height), m.south, m.west}};
            std::string s = "OziExplorer Map Data File Version 2.2\r\n" + m.name + "\r\n" + m.name +
                            ".tif\r\n1 ,Map Code,\r\nWGS 84,WGS 84\r\nReserved 1\r\n"
                            "Reserved 2\r\nMagnetic Variation,,,E\r\nMap Projection,"
                            "Latitude/Longitude,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No\r\n";
            // The same four corners go in as calibration points here and as MMPXY and MMPLL lines
            // below; the two sets have to agree.
            for (int k = 0; k < 4; ++k)
                s += "Point0" + std::to_string(k + 1) + ",xy," +
                     std::to_string(int(corners[k][0])) + "," + std::to_string(int(corners[k][1])) +
                     ",in, deg," + dm(corners[k][2], true) + "," + dm(corners[k][3], false) +
                     ", grid,   ,           ,           ,N\r\n";
            s += "Projection Setup,,,,,,,,,,\r\nMMPNUM,4\r\n";
            for (int k = 0; k < 4; ++k)
                s += "MMPXY," + std::to_string(k + 1) + "," + std::to_string(int(corners[k][0])) +
                     "," + std::to_string(int(corners[k][1])) + "\r\n";
            for (int k = 0; k < 4; ++k) {
                char t[96];
                // Longitude comes before latitude in this line, the reverse of the Point lines.
                std::snprintf(t, sizeof t, "MMPLL,%d,%.6f,%.6f\r\n", k + 1, corners[k][3],
                              corners[k][2]);
                s += t;
            }
            s += "IWH,Map Image Width/Height," + std::to_string(m.width) + "," +
                 std::to_string(m.height) + "\r\n";
            doc = Document::load(s);
        }
        // The calibration names its scan by bare file name, so the .map is written into the same
        // directory under the same stem.
        const fs::path map = dir / (m.name + ".map");
        calibration::writeFileAtomically(map, doc.save());
        georef::ExportSource src;
        src.file = map;
        src.doc = doc;
        const dravolt::ConverterChoice c =
            dravolt::exportConverter(dravolt::documentFacts(doc).datum, {});
        // Dereferenced unchecked: a map added to the cases needs a datum for which a converter is
        // found.
        src.toWgs84 = *c.convert;
        src.towgs84 = c.towgs84;
        return src;
    }

    // Each marker's place on WGS 84 by the calibration's model and datum shift.
    static std::vector<Expected> expected(const std::vector<georef::ExportSource>& sources,
                                          const std::vector<Map>& maps) {
        // `sources` and `maps` run in parallel: sources[i] must have been made from maps[i]. The
        // places come from the model alone, never from an exported file, so they can judge every
        // format.
        std::vector<Expected> out;
        for (std::size_t i = 0; i < maps.size(); ++i) {
            const georef::Model model = georef::Model::fromDocument(sources[i].doc);
            for (const Marker& k : maps[i].markers) {
                georef::LatLon g = model.toMapDatum({k.x, k.y});
                // The model answers in the map's own datum; the converter moves the place to WGS
                // 84 in place, and a map already on WGS 84 skips it.
                if (model.datumName() != "WGS 84")
                    sources[i].toWgs84(g.lat, g.lon);
                out.push_back({k.colour, g.lat, g.lon});
            }
        }
        return out;
    }

    fs::path dir;
};

// Found markers against the expected places, each within `slack` metres; those a format may
// not hold (beyond latitude `limit`) must be missing.
void expectMarkers(const std::map<int, georef::LatLon>& found, const std::vector<Expected>& want,
                   double slack, double limit, const std::string& what) {
    for (const Expected& e : want) {
        const auto it = found.find(e.colour);
        // A limit of 90 excuses nothing, so all markers are then required. With 85.0511, a marker
        // at 85.2 must be absent and one at 85.0 present.
        if (std::abs(e.lat) > limit) {
            EXPECT_EQ(it, found.end()) << what << ": marker " << e.colour << " beyond " << limit;
            continue;
        }
        // A missing marker ends this function, since the iterator could not be read below, but the
        // calling test goes on to its next format.
        ASSERT_NE(it, found.end()) << what << ": marker " << e.colour << " missing";
        EXPECT_LT(metresBetween(it->second.lat, it->second.lon, e.lat, e.lon), slack)
            << what << ": marker " << e.colour << " at " << it->second.lat << " " << it->second.lon
            << ", wanted " << e.lat << " " << e.lon;
    }
}

struct Case {
    const char* name;
    std::vector<Map> maps;
    double north = 90;  // a tile set holds nothing beyond 85.0511°: markers there must be missing
    bool seams = false; // the joins of adjoining sheets checked for gaps
};

std::vector<Case> cases() {
    // All sheets share one scan size and a slightly skewed frame, so the corners do not form an
    // upright rectangle and the margin around the frame is part of the scan.
    auto sheet = [](std::string name, std::string sheetName, std::vector<Marker> markers) {
        Map m;
        m.name = std::move(name);
        m.sheet = std::move(sheetName);
        m.width = 900, m.height = 700;
        m.frame = {{{60, 50}, {840, 55}, {845, 650}, {55, 648}}};
        m.markers = std::move(markers);
        return m;
    };
    auto latlon = [](std::string name, double north, double south, double west, double east,
                     std::vector<Marker> markers) {
        Map m;
        m.name = std::move(name);
        m.width = 800, m.height = 600;
        m.north = north, m.south = south, m.west = west, m.east = east;
        m.markers = std::move(markers);
        return m;
    };
    // One marker near each corner and one in the middle. On the map across 180°, 800 pixels span
    // one degree from 179.4, so x = 400 lies at 179.9 and x = 700 at -179.725: both sides of the
    // line are tried. No marker straddles 180° itself, which the averaging of positions relies on.
    const std::vector<Marker> five{
        {100, 100, 0}, {700, 120, 1}, {680, 500, 2}, {120, 480, 3}, {400, 300, 4}};
    // On the map beyond 85°N a pixel is 0.001° tall from 85.3 down, so the markers at y = 100 and
    // 120 lie at 85.2 and 85.18, past a tile set's limit, while those at y = 300, 480 and 500 lie
    // at 85.0 and below and must be found.
    return {
        {"an ordinary sheet", {sheet("n37004", "N-37-004", {{200, 200, 0}, {700, 500, 1}})}},
        {"a map across 180°", {latlon("across", 65.3, 64.7, 179.4, -179.6, five)}},
        {"an atlas across 180°",
         {sheet("q60", "Q-60-119,120", {{200, 200, 0}, {800, 600, 1}}),
          sheet("q1", "Q-1-109,110", {{100, 100, 2}, {700, 500, 3}})}},
        {"a map beyond 85°N", {latlon("north", 85.3, 84.7, 10, 12, five)}, 85.0511},
        {"a southern map", {latlon("south", -40.2, -40.8, 174.5, 175.3, five)}},
        {"an L of three adjoining sheets",
         {sheet("west", "N-37-004", {{200, 200, 0}}), sheet("east", "N-37-005", {{600, 300, 1}}),
          sheet("below", "N-37-016", {{450, 400, 2}})},
         90,
         true},
    };
}

TEST_F(ExportEdges, MarkersLieWhereTheModelPutsThemInEveryFormat) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<georef::ExportSource> sources;
        for (const Map& m : c.maps)
            sources.push_back(make(m));
        const std::vector<Expected> want = expected(sources, c.maps);

        {
            SCOPED_TRACE("GeoTIFF");
            georef::ExportOptions o;
            georef::exportMaps(sources, dir / "out.tif", o);
            GDALDatasetUniquePtr ds(GDALDataset::Open(u8(dir / "out.tif").c_str(), GDAL_OF_RASTER));
            ASSERT_TRUE(ds);
            std::array<double, 6> gt{};
            ds->GetGeoTransform(gt.data());
            std::map<int, Found> found;
            const std::vector<GByte> px = readAll(*ds, 4);
            findMarkers(px, ds->GetRasterXSize(), ds->GetRasterYSize(), 4, 0, 0, found);
            // The raster has one coordinate system, and it is read back through the first source's
            // model, even for markers that came from the other sheets.
            const georef::Model first = georef::Model::fromDocument(sources[0].doc);
            std::map<int, georef::LatLon> at;
            for (const auto& [colour, f] : found) {
                const double x = f.x / f.n, y = f.y / f.n;
                // The geotransform counts from the raster's outer corner, and findMarkers added
                // half a pixel to each index, so the mean goes in without a further shift.
                georef::LatLon g = first.unproject(
                    {{gt[0] + x * gt[1] + y * gt[2], gt[3] + x * gt[4] + y * gt[5]}})[0];
                if (first.datumName() != "WGS 84")
                    sources[0].toWgs84(g.lat, g.lon);
                at[colour] = g;
            }
            expectMarkers(at, want, 120, 90, "GeoTIFF");
            if (c.seams) {
                // every pixel inside the three frames shows the map: none left out on a join
                int gaps = 0, inside = 0;
                for (int y = 0; y < ds->GetRasterYSize(); ++y)
                    for (int x = 0; x < ds->GetRasterXSize(); ++x) {
                        // No shift to WGS 84 here: the limits below are the sheets' frames in
                        // their own datum. The rotation terms are left out, so this holds for a
                        // raster with north up.
                        georef::LatLon g = first.unproject(
                            {{gt[0] + (x + 0.5) * gt[1], gt[3] + (y + 0.5) * gt[5]}})[0];
                        const double m = 3.0 / 3600; // a few pixels inside the outer edges
                        // The two upper sheets taken as one block, 37.5° to 38.5°E. No margin is
                        // kept at 38°, where they join, or at 55°40', where the lower sheet joins;
                        // `below` reaches over that parallel too, so no strip along a join escapes
                        // the count.
                        const bool top = g.lat < 56 - m && g.lat > 55 + 40.0 / 60 &&
                                         g.lon > 37.5 + m && g.lon < 38.5 - m;
                        const bool below = g.lat <= 55 + 40.0 / 60 + m &&
                                           g.lat > 55 + 20.0 / 60 + m && g.lon > 37.5 + m &&
                                           g.lon < 38 - m;
                        if (!top && !below)
                            continue;
                        ++inside;
                        // Full opacity is asked for, so even a half-blended pixel on a join counts
                        // as a gap.
                        gaps += px[(std::size_t(y) * ds->GetRasterXSize() + x) * 4 + 3] != 255;
                    }
                // Without this, a wrong georeferencing that put no pixel inside the frames would
                // pass with zero gaps.
                EXPECT_GT(inside, 100000);
                EXPECT_EQ(gaps, 0) << "pixels left out inside the atlas";
            }
            // Closed before the removal, because Windows will not delete an open file.
            ds.reset();
            fs::remove(dir / "out.tif");
        }
        for (const ExportFormat f : {ExportFormat::MBTiles, ExportFormat::SQLiteDB}) {
            const bool sqlitedb = f == ExportFormat::SQLiteDB;
            SCOPED_TRACE(sqlitedb ? "SQLiteDB" : "MBTiles");
            const fs::path out = dir / (sqlitedb ? "out.sqlitedb" : "out.mbtiles");
            georef::ExportOptions o;
            o.format = f;
            o.png = c.seams; // transparency shows a gap
            const georef::ExportReport report = georef::exportMaps(sources, out, o);
            if (c.north < 90) {
                bool said = false;
                // The note is matched by its Russian wording, decimal comma included, so rewording
                // it in the exporter means changing it here.
                for (const auto& n : report.notes)
                    said = said || n.find("севернее 85,0511°") != std::string::npos;
                EXPECT_TRUE(said) << "the part left out is said";
            }
#ifndef _WIN32
            // the top level's tiles, each placed by its zoom, column and row
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(u8(out).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                      SQLITE_OK);
            // SQLiteDB stores 17 minus the zoom, so its smallest z is the most detailed level: z =
            // 4 is zoom 13. MBTiles stores the zoom itself, hence max there.
            const char* sql = sqlitedb ? "SELECT 17 - z, x, y, image FROM tiles WHERE z = "
                                         "(SELECT min(z) FROM tiles)"
                                       : "SELECT zoom_level, tile_column, tile_row, tile_data "
                                         "FROM tiles WHERE zoom_level = (SELECT max(zoom_level) "
                                         "FROM tiles)";
            sqlite3_stmt* s = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK);
            std::map<int, georef::LatLon> at;
            std::map<int, Found> found;
            int zoom = 0, tiles = 0;
            while (sqlite3_step(s) == SQLITE_ROW) {
                zoom = sqlite3_column_int(s, 0);
                const int x = sqlite3_column_int(s, 1);
                int y = sqlite3_column_int(s, 2);
                // MBTiles counts rows from the south, while the formulas below count from the
                // north: at zoom 3, row 0 becomes 7.
                if (!sqlitedb)
                    y = (1 << zoom) - 1 - y;
                // Columns past 180° must wrap round to 0 instead of running beyond the last one.
                EXPECT_GE(x, 0);
                EXPECT_LT(x, 1 << zoom);
                const std::string mem = "/vsimem/edges-tile";
                // FALSE leaves the buffer with SQLite, and the blob is valid only until the next
                // sqlite3_step. The tile therefore has to be closed and the name unlinked before
                // the loop turns, which also frees the fixed name for the next tile.
                VSILFILE* vf = VSIFileFromMemBuffer(
                    mem.c_str(), static_cast<GByte*>(const_cast<void*>(sqlite3_column_blob(s, 3))),
                    sqlite3_column_bytes(s, 3), FALSE);
                VSIFCloseL(vf);
                GDALDatasetUniquePtr tile(GDALDataset::Open(mem.c_str(), GDAL_OF_RASTER));
                ASSERT_TRUE(tile);
                EXPECT_STREQ(tile->GetDriver()->GetDescription(), c.seams ? "PNG" : "JPEG");
                const int bands = tile->GetRasterCount();
                std::map<int, Found> here;
                // Tiles are taken as 256 pixels square; the offsets turn each tile's pixels into
                // pixels of the whole world at this zoom.
                findMarkers(readAll(*tile, bands), 256, 256, bands, x * 256.0, y * 256.0, here);
                for (const auto& [colour, f] : here) {
                    Found& all = found[colour];
                    // A marker cut by a tile's edge is put together from its parts, each weighing
                    // as many pixels as it holds.
                    all.x += f.x, all.y += f.y, all.n += f.n;
                }
                tile.reset();
                VSIUnlink(mem.c_str());
                ++tiles;
            }
            sqlite3_finalize(s);
            sqlite3_close(db);
            EXPECT_GT(tiles, 0);
            // The query returns a single level, so the zoom of the last row holds for all of them.
            const double world = 256.0 * (1 << zoom);
            for (const auto& [colour, f] : found) {
                const double mx = f.x / f.n / world, my = f.y / f.n / world;
                // The inverse of the Web Mercator projection, my running from 0 at the top to 1 at
                // the bottom: 0.5 gives exp(0) = 1 and latitude 0, and 0 gives 85.0511°.
                at[colour] = {(2 * std::atan(std::exp(kPi * (1 - 2 * my))) - kPi / 2) / kDeg,
                              mx * 360 - 180};
            }
            // the pixel at the top level: 9.6 m at 85°, some 60 m elsewhere here
            expectMarkers(at, want, 150, c.north, sqlitedb ? "SQLiteDB" : "MBTiles");
#endif
            fs::remove(out);
        }
        {
            SCOPED_TRACE("KMZ");
            georef::ExportOptions o;
            o.format = ExportFormat::Kmz;
            const georef::ExportReport report = georef::exportMaps(sources, dir / "out.kmz", o);
            // "Уменьшена" means reduced: the export must not report that it shrank the picture, or
            // the positions would be measured at a coarser detail.
            for (const auto& n : report.notes)
                EXPECT_EQ(n.find("уменьшена"), std::string::npos) << n; // at the scans' detail
            std::map<int, georef::LatLon> at;
            std::map<int, Found> parts;
            for (const testsupport::KmlOverlay& v : testsupport::kmlOverlays(dir / "out.kmz")) {
                EXPECT_GE(v.west, -180);
                EXPECT_LE(v.east, 180);
                // Together with the two bounds above, this makes a map across 180° come out as
                // separate boxes on either side; one box running from 179.4 to -179.6 fails here.
                EXPECT_LT(v.west, v.east);
                GDALDatasetUniquePtr jpg(GDALDataset::Open(v.image.c_str(), GDAL_OF_RASTER));
                ASSERT_TRUE(jpg);
                const int w = jpg->GetRasterXSize(), h = jpg->GetRasterYSize();
                std::map<int, Found> here;
                findMarkers(readAll(*jpg, 3), w, h, 3, 0, 0, here);
                // a marker on two overlays: its parts weighed together
                for (const auto& [colour, fd] : here) {
                    Found& all = parts[colour];
                    // Latitude falls evenly from the box's north edge to its south edge. The
                    // part's mean place is multiplied by its pixel count, and the sum is divided
                    // by the total count further down.
                    all.y += (v.north - (v.north - v.south) * fd.y / fd.n / h) * fd.n;
                    all.x += (v.west + (v.east - v.west) * fd.x / fd.n / w) * fd.n;
                    all.n += fd.n;
                }
            }
            for (const auto& [colour, fd] : parts)
                at[colour] = {fd.y / fd.n, fd.x / fd.n};
            // The limit is 90 because a box in plain degrees has no Mercator edge: the markers
            // beyond 85.0511° must be here too.
            expectMarkers(at, want, 120, 90, "KMZ");
            fs::remove(dir / "out.kmz");
        }
    }
}

// A latitude/longitude map at 56°N: the GeoTIFF's pixels have the scan's ground size both ways
// (square pixels of degrees would be 44 % narrower on the ground than tall).
TEST_F(ExportEdges, LatitudeLongitudeGeoTiffKeepsTheScansDetail) {
    Map m;
    m.name = "ll56";
    m.width = 1000, m.height = 800;
    m.north = 56.1, m.south = 55.9, m.west = 37.0, m.east = 37.4; // 25 m by 27.8 m a pixel
    const georef::ExportSource src = make(m);
    georef::exportMaps({src}, dir / "out.tif", {});
    GDALDatasetUniquePtr ds(GDALDataset::Open(u8(dir / "out.tif").c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(ds);
    std::array<double, 6> gt{};
    ds->GetGeoTransform(gt.data());
    // The geotransform is in degrees for such a map. A degree of longitude shrinks with the cosine
    // of the latitude, taken at the map's middle, 56°; one of latitude does not.
    const double across = gt[1] * kDeg * 6371000 * std::cos(56 * kDeg);
    // gt[5] is negative because rows run southwards.
    const double down = -gt[5] * kDeg * 6371000;
    const double scanAcross = 0.4 / 1000 * kDeg * 6371000 * std::cos(56 * kDeg);
    const double scanDown = 0.2 / 800 * kDeg * 6371000;
    // The scan's pixel is about 24.9 m by 27.8 m, so a square one can only lie between the two:
    // the three checks together leave a side of roughly 25.0 to 27.4 m.
    EXPECT_NEAR(across / scanAcross, 1, 0.1) << across << " m across";
    EXPECT_NEAR(down / scanDown, 1, 0.1) << down << " m down";
    EXPECT_NEAR(across, down, 0.01 * down); // square on the ground
}

} // namespace
