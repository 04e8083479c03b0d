// Tiles for phones: Web Mercator tiles of 256 pixels from the first zoom level whose pixel is
// no coarser than the scan's down to one where the whole map fits two tiles by two, in MBTiles
// or in the SQLiteDB layout (BigPlanet numbering). The levels are warped once into a scratch
// raster beside the output, reduced there, and cut into tiles of one format: JPEG (the map's
// outside white) or PNG throughout. Tile columns wrap at 180°, so a map across it is whole;
// Web Mercator ends at 85.0511° north and south, and what lies beyond is left out and said.

#include "exportcore.h"

#include "basetext.h"
#include "numbers.h"

#include "quietgdal.h"

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#ifdef _WIN32
// The static GDAL of the Windows builds hooks its SQL functions into every SQLite connection the
// process opens, and crashes doing so (its SQLite is built without extension loading): the hook
// is taken off while a connection of ours opens.
extern "C" int OGR2SQLITE_static_register(sqlite3*, char**, const sqlite3_api_routines*);
#endif

namespace georef::exporting {

namespace {

constexpr int kTile = 256;
// of the time, as measured on a 6,500 by 7,700 scan (1.2 s, 1.2 s); the rest the tiles (0.9 s)
constexpr double kWarpShare = 0.36, kLevelsShare = 0.36;

// A tile database being written: MBTiles or SQLiteDB.
class TileStore {
public:
    TileStore(const fs::path& file, bool sqlitedb, Core& core) : sqlitedb_(sqlitedb), core_(core) {
#ifdef _WIN32
        const auto hook = reinterpret_cast<void (*)()>(&OGR2SQLITE_static_register);
        const bool hooked = sqlite3_cancel_auto_extension(hook) == 1;
#endif
        const int rc = sqlite3_open_v2(gdalName(file).c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
#ifdef _WIN32
        if (hooked)
            sqlite3_auto_extension(hook);
#endif
        if (rc != SQLITE_OK)
            fail();
        // the file is new and is flushed whole before it takes the target's place
        exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA page_size = 4096");
        if (sqlitedb_)
            exec("CREATE TABLE tiles (x int, y int, z int, s int, image blob, "
                 "PRIMARY KEY (x, y, z, s));"
                 "CREATE TABLE info (maxzoom Int, minzoom Int, tilenumbering TEXT, ellipsoid Int, "
                 "inverted_y Int, tilesize Int, timecolumn TEXT);"
                 "CREATE TABLE android_metadata (locale TEXT);"
                 "INSERT INTO android_metadata VALUES ('en_US')");
        else
            exec("CREATE TABLE metadata (name text, value text);"
                 "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, "
                 "tile_data blob);"
                 "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)");
        exec("BEGIN");
        const char* insert = sqlitedb_ ? "INSERT OR REPLACE INTO tiles VALUES (?, ?, ?, 0, ?)"
                                       : "INSERT OR REPLACE INTO tiles VALUES (?, ?, ?, ?)";
        if (sqlite3_prepare_v2(db_, insert, -1, &insert_, nullptr) != SQLITE_OK)
            fail();
    }
    ~TileStore() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    TileStore(const TileStore&) = delete;
    TileStore& operator=(const TileStore&) = delete;

    /// A tile at zoom z, column x (from 180°W) and row y (from the north).
    void put(int z, int x, int y, const std::string& image) {
        // MBTiles counts rows from the south; BigPlanet counts zoom levels down from 17
        const int row = sqlitedb_ ? y : (1 << z) - 1 - y;
        if (sqlitedb_) {
            sqlite3_bind_int(insert_, 1, x);
            sqlite3_bind_int(insert_, 2, row);
            sqlite3_bind_int(insert_, 3, 17 - z);
            sqlite3_bind_blob(insert_, 4, image.data(), static_cast<int>(image.size()),
                              SQLITE_STATIC);
        } else {
            sqlite3_bind_int(insert_, 1, z);
            sqlite3_bind_int(insert_, 2, x);
            sqlite3_bind_int(insert_, 3, row);
            sqlite3_bind_blob(insert_, 4, image.data(), static_cast<int>(image.size()),
                              SQLITE_STATIC);
        }
        if (sqlite3_step(insert_) != SQLITE_DONE)
            fail();
        sqlite3_reset(insert_);
    }

    void metadata(const std::vector<std::pair<std::string, std::string>>& items) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, "INSERT INTO metadata VALUES (?, ?)", -1, &s, nullptr) !=
            SQLITE_OK)
            fail();
        for (const auto& [name, value] : items) {
            sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, value.c_str(), -1, SQLITE_TRANSIENT);
            const int rc = sqlite3_step(s);
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) {
                sqlite3_finalize(s);
                fail();
            }
        }
        sqlite3_finalize(s);
    }

    void info(int minZoom, int maxZoom) {
        // BigPlanet's numbering turns the zoom range round too
        exec("INSERT INTO info VALUES (" + std::to_string(17 - minZoom) + ", " +
             std::to_string(17 - maxZoom) + ", 'BigPlanet', 0, 0, 256, 'no')");
    }

    /// Writes it all out; throws ExportError.
    void close() {
        exec("COMMIT");
        sqlite3_finalize(std::exchange(insert_, nullptr));
        if (sqlite3_close(db_) != SQLITE_OK)
            fail();
        db_ = nullptr;
    }

private:
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }
    [[noreturn]] void fail() {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "нет памяти";
        throw ExportError("Не удалось записать " + named(core_.out()) + ": " +
                          core_.writeFailure(why));
    }

    bool sqlitedb_;
    Core& core_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

// One tile's RGBA pixels as the set's format: JPEG over white, or PNG; empty where the tile
// holds nothing of the map.
std::string encodeTile(std::vector<GByte>& rgba, bool png, int quality, const std::string& mem) {
    bool any = false;
    for (std::size_t i = 3; i < rgba.size() && !any; i += 4)
        any = rgba[i] != 0;
    if (!any)
        return {};
    GDALDriverH memDriver = GDALGetDriverByName("MEM");
    GDALDriverH out = GDALGetDriverByName(png ? "PNG" : "JPEG");
    if (!memDriver || !out)
        throw ExportError("В этой сборке нет драйвера PNG или JPEG");
    const int bands = png ? 4 : 3;
    if (!png) {
        // what lies outside the map shows white, as on paper
        std::size_t o = 0;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            const int a = rgba[i + 3];
            for (int b = 0; b < 3; ++b)
                rgba[o++] = static_cast<GByte>((rgba[i + b] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    Dataset tile(GDALCreate(memDriver, "", kTile, kTile, bands, GDT_Byte, nullptr));
    if (!tile ||
        GDALDatasetRasterIO(tile.get(), GF_Write, 0, 0, kTile, kTile, rgba.data(), kTile, kTile,
                            GDT_Byte, bands, nullptr, bands, bands * kTile, 1) != CE_None)
        throw ExportError("Не хватает памяти на плитку");
    if (png)
        GDALSetRasterColorInterpretation(GDALGetRasterBand(tile.get(), 4), GCI_AlphaBand);
    CPLStringList co;
    if (!png)
        co.SetNameValue("QUALITY", std::to_string(quality).c_str());
    {
        QuietGdal quiet;
        Dataset written(
            GDALCreateCopy(out, mem.c_str(), tile.get(), FALSE, co.List(), nullptr, nullptr));
        if (!written)
            throw ExportError("Не удалось сжать плитку: " + QuietGdal::reason());
    }
    vsi_l_offset size = 0;
    GByte* bytes = VSIGetMemFileBuffer(mem.c_str(), &size, TRUE);
    std::string image(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    CPLFree(bytes);
    return image;
}

} // namespace

void writeTiles(Core& core) {
    const bool sqlitedb = core.options().format == ExportFormat::SQLiteDB;
    const bool png = core.options().png;
    const Box b = core.extent(Target::WebMercator);
    const double source = core.sourcePixel(Target::WebMercator);
    const double half = kWorld / 2;
    // the first zoom level whose pixel is no coarser than the scan's
    int top = 0;
    while (top < 24 && kWorld / kTile / std::ldexp(1.0, top) > source * 1.0001)
        ++top;
    // down to one where the whole map fits two tiles by two
    auto tiles = [&](int z, double lo, double hi) {
        const double side = kWorld / std::ldexp(1.0, z);
        return std::floor((hi + half) / side) - std::floor((lo + half) / side) + 1;
    };
    int bottom = top;
    while (bottom > 0 && (tiles(bottom, b.minX, b.maxX) > 2 || tiles(bottom, b.minY, b.maxY) > 2))
        --bottom;
    // the window: whole tiles of the lowest level, so that every level's tiles are whole ones
    const double low = kWorld / std::ldexp(1.0, bottom);
    const double x0 = std::floor((b.minX + half) / low) * low - half;
    const double x1 = std::ceil((b.maxX + half) / low) * low - half;
    const double y0 = std::max(std::floor((b.minY + half) / low) * low - half, -half);
    const double y1 = std::min(std::ceil((b.maxY + half) / low) * low - half, half);
    const double res = kWorld / std::ldexp(1.0, top) / kTile;
    const double w0 = std::round((x1 - x0) / res), h0 = std::round((y1 - y0) / res);
    if (!(w0 >= 1 && h0 >= 1) || w0 > 2e9 || h0 > 2e9 || w0 * h0 > 4e10 ||
        x1 - x0 > kWorld * 1.0001)
        throw ExportError("Область экспорта слишком велика: " + std::to_string(w0) + " × " +
                          std::to_string(h0) + " пикселей");
    const int w = static_cast<int>(w0), h = static_cast<int>(h0);
    const std::array<double, 6> gt{x0, res, 0, y1, 0, -res};

    // what Web Mercator cannot hold
    double north = -90, south = 90, west = HUGE_VAL, east = -HUGE_VAL;
    for (const Sheet& s : core.sheets())
        for (const LatLon& p : s.outlineWgs84) {
            north = std::max(north, p.lat), south = std::min(south, p.lat);
            west = std::min(west, p.lon), east = std::max(east, p.lon);
        }
    if (north > kMercatorLat)
        core.report().notes.push_back("севернее 85,0511° с. ш. (до " +
                                      basics::saidNumber(north, 4) +
                                      "°) карта в тайлы не вошла: Web Mercator там кончается");
    if (south < -kMercatorLat)
        core.report().notes.push_back("южнее 85,0511° ю. ш. (до " + basics::saidNumber(-south, 4) +
                                      "°) карта в тайлы не вошла: Web Mercator там кончается");
    north = std::min(north, kMercatorLat), south = std::max(south, -kMercatorLat);

    calibration::FileBeside file(core.out());
    core.writing(&file);
    Progress& progress = core.progress();
    progress.part(0, 0);
    progress.check();

    // the top level warped into a scratch raster beside the output, never to take its place
    calibration::FileBeside scratch(core.out());
    Dataset level =
        core.createGeoTiff(scratch.path(), w, h, gt,
                           {{"BLOCKXSIZE", "256"}, {"BLOCKYSIZE", "256"}, {"SPARSE_OK", "TRUE"}});
    core.warp(level.get(), gt, Target::WebMercator, true, 0, kWarpShare);
    std::vector<int> factors;
    for (int z = top - 1; z >= bottom; --z)
        factors.push_back(1 << (top - z));
    core.buildOverviews(level.get(), factors, kWarpShare, kWarpShare + kLevelsShare);

    TileStore store(file.path(), sqlitedb, core);
    const std::string mem =
        "/vsimem/dravolt-tile-" + std::to_string(reinterpret_cast<std::uintptr_t>(&core));
    double total = 0, done = 0;
    for (int z = top; z >= bottom; --z)
        total += double(w >> (top - z)) * (h >> (top - z)) / (kTile * kTile);
    std::size_t written = 0;
    // tiles are read in turn (a dataset serves one thread) and compressed a batch at a time on
    // every core
    const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    struct Pending {
        int z, column, row;
        std::vector<GByte> rgba;
        std::string image;
    };
    std::vector<Pending> batch;
    for (const char* driver : {"JPEG", "PNG", "MEM"})
        if (GDALDriverH d = GDALGetDriverByName(driver))
            GDALGetMetadataItem(d, GDAL_DMD_CREATIONOPTIONLIST, nullptr);
    auto flush = [&] {
        std::vector<std::thread> workers;
        std::vector<std::exception_ptr> failed(threads);
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // the drivers' lists of options are made when first asked for, which two
                // threads at once must not do: asked once before, and not checked here
                CPLSetThreadLocalConfigOption("GDAL_VALIDATE_CREATION_OPTIONS", "NO");
                try {
                    for (std::size_t i = t; i < batch.size(); i += threads)
                        batch[i].image = encodeTile(batch[i].rgba, png, core.options().jpegQuality,
                                                    mem + "-" + std::to_string(t));
                } catch (...) {
                    failed[t] = std::current_exception();
                }
            });
        for (std::thread& w : workers)
            w.join();
        for (const std::exception_ptr& e : failed)
            if (e)
                std::rethrow_exception(e);
        for (const Pending& p : batch)
            if (!p.image.empty()) {
                store.put(p.z, p.column, p.row, p.image);
                ++written;
            }
        batch.clear();
    };
    for (int z = top; z >= bottom; --z) {
        const int k = top - z;
        const int lw = w >> k, lh = h >> k;
        const double side = kWorld / std::ldexp(1.0, z);
        const long long firstColumn = std::llround((x0 + half) / side);
        const long long firstRow = std::llround((half - y1) / side);
        const long long columns = 1LL << z;
        for (int ty = 0; ty < lh / kTile; ++ty) {
            for (int tx = 0; tx < lw / kTile; ++tx) {
                progress.part(kWarpShare + kLevelsShare, 1);
                if (!progress.tell(done++ / total))
                    throw ExportCancelled();
                Pending p;
                p.rgba.resize(std::size_t(kTile) * kTile * 4);
                CPLErr err = CE_None;
                {
                    QuietGdal quiet;
                    for (int band = 1; band <= 4 && err == CE_None; ++band) {
                        GDALRasterBandH hb = GDALGetRasterBand(level.get(), band);
                        if (k > 0)
                            hb = GDALGetOverview(hb, k - 1);
                        err = hb ? GDALRasterIO(hb, GF_Read, tx * kTile, ty * kTile, kTile, kTile,
                                                p.rgba.data() + band - 1, kTile, kTile, GDT_Byte, 4,
                                                4 * kTile)
                                 : CE_Failure;
                    }
                    if (err != CE_None)
                        throw ExportError("Не удалось прочитать уровень " + std::to_string(z) +
                                          ": " + core.writeFailure(QuietGdal::reason()));
                }
                // columns wrap at 180°: a map across it goes on at the world's other edge
                p.z = z;
                p.column = static_cast<int>(((firstColumn + tx) % columns + columns) % columns);
                p.row = static_cast<int>(firstRow + ty);
                batch.push_back(std::move(p));
                if (batch.size() >= 8 * threads)
                    flush();
            }
        }
    }
    flush();
    if (written == 0)
        throw ExportError("Карта не дала ни одной плитки");
    if (sqlitedb) {
        store.info(bottom, top);
    } else {
        // the maps' own extent; a set across 180° has no bounds of MBTiles' form but the
        // whole width, which readers take for both halves
        const bool across = west < -180 || east > 180;
        char bounds[160], centre[128];
        std::snprintf(bounds, sizeof bounds, "%.9f,%.9f,%.9f,%.9f", across ? -180.0 : west, south,
                      across ? 180.0 : east, north);
        const double middle = (west + east) / 2 - 360 * std::floor(((west + east) / 2 + 180) / 360);
        std::snprintf(centre, sizeof centre, "%.9f,%.9f,%d", middle, (south + north) / 2,
                      std::max(bottom, top - 2));
        store.metadata({{"name", core.title()},
                        {"type", "overlay"},
                        {"version", "1.1"},
                        {"description", core.title()},
                        {"format", png ? "png" : "jpg"},
                        {"bounds", bounds},
                        {"center", centre},
                        {"minzoom", std::to_string(bottom)},
                        {"maxzoom", std::to_string(top)}});
    }
    store.close();
    level.reset();
    progress.part(1, 1); // the whole done but for taking the target's place: a cancel wins
    progress.check();
    file.commit();
    core.writing(nullptr);
    core.report().notes.push_back("уровни масштаба " + std::to_string(bottom) + "–" +
                                  std::to_string(top) + ", " + std::to_string(w) + " × " +
                                  std::to_string(h) + " пикселей на верхнем, " +
                                  calibration::russianCount(written, "плитка", "плитки", "плиток") +
                                  (png ? " PNG" : " JPEG"));
}

} // namespace georef::exporting
