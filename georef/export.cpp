#include "export.h"

#include "codepage.h"
#include "fields.h"
#include "fileio.h"
#include "image.h"
#include "layout.h"
#include "model.h"
#include "numbers.h"
#include "setup.h"

#include "quietgdal.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <ogr_api.h>
#include <ogr_spatialref.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>

#ifdef _WIN32
// The static GDAL of the Windows builds hooks its SQL functions into every SQLite connection the
// process opens, and crashes doing so (its SQLite is built without extension loading): the hook
// is taken off while a connection of ours opens.
extern "C" int OGR2SQLITE_static_register(sqlite3*, char**, const sqlite3_api_routines*);
#endif

namespace georef {

namespace fs = std::filesystem;

ExportCancelled::ExportCancelled() : ExportError("Экспорт отменён") {}

bool formatFromName(const fs::path& out, ExportFormat& format) {
    std::string ext = calibration::utf8Path(out.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".tif" || ext == ".tiff")
        format = ExportFormat::GeoTiff;
    else if (ext == ".mbtiles")
        format = ExportFormat::MBTiles;
    else if (ext == ".kmz")
        format = ExportFormat::Kmz;
    else
        return false;
    return true;
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = 180 / kPi;
constexpr double kEarth = 6378137.0;              // Web Mercator's sphere
constexpr double kWorld = 2 * kPi * kEarth;       // its width, m
constexpr double kMercatorLat = 85.0511287798066; // where its square world ends
constexpr int kTile = 256;                        // MBTiles tile side
constexpr int kKmzTile = 1024;                    // a handheld's largest overlay side
constexpr std::size_t kKmzTiles = 100;            // and its most overlays
constexpr double kKmzTilesShare = 0.9;            // of a KMZ's time, the rest the archive

std::string utf8(std::string_view cp1251) { return calibration::cp1251ToUtf8(cp1251); }
// a path as the system writes it ("\" on Windows, whatever the caller used)
std::string named(fs::path p) { return calibration::utf8Path(p.make_preferred()); }
std::string gdalName(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

struct DatasetCloser {
    void operator()(GDALDatasetH h) const {
        if (h)
            GDALClose(h);
    }
};
using Dataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, DatasetCloser>;

// Where the output goes: a projection with its kind, and pixel ⇄ coordinates of the output.
enum class Target { MapProjection, WebMercator, LatLon };

// A ZIP archive of stored entries in the given order (a KMZ's doc.kml first; JPEG tiles gain
// nothing from compression), dated now, into the file beside its target; told the share
// written after each entry. Throws FileError with the system's reason, ExportError where the
// archive would need the 64-bit extension.
void writeZip(calibration::FileBeside& file,
              const std::vector<std::pair<std::string, std::string_view>>& entries,
              const std::function<void(double)>& written) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    auto crc32 = [](std::string_view bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (const char b : bytes)
            c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    const std::uint16_t dosTime =
        static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    const std::uint16_t dosDate = static_cast<std::uint16_t>(
        std::max(local.tm_year - 80, 0) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    std::string central, head;
    auto put16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    std::uint64_t offset = 0, total = 0, done = 0;
    for (const auto& entry : entries)
        total += entry.second.size();
    for (const auto& entry : entries) {
        const std::string& name = entry.first; // (named, not bound: lambdas below take it)
        const std::string_view bytes = entry.second;
        if (offset + bytes.size() + name.size() + 30 >= 0xFFFFFFFFull)
            throw ExportError("Архив KMZ больше 4 ГБ: столько фрагментов в нём не уложить");
        const std::uint32_t crc = crc32(bytes), size = static_cast<std::uint32_t>(bytes.size());
        auto common = [&](std::string& s) {
            put16(s, 10), put16(s, 0), put16(s, 0); // version needed, flags, stored
            put16(s, dosTime), put16(s, dosDate);
            put32(s, crc), put32(s, size), put32(s, size);
            put16(s, static_cast<std::uint32_t>(name.size())), put16(s, 0);
        };
        head.clear();
        put32(head, 0x04034B50u);
        common(head);
        head += name;
        put32(central, 0x02014B50u);
        put16(central, 20); // made by
        common(central);
        put16(central, 0), put16(central, 0), put16(central, 0); // comment, disk, internal
        put32(central, 0), put32(central, static_cast<std::uint32_t>(offset));
        central += name;
        file.append(head);
        file.append(bytes);
        offset += head.size() + bytes.size();
        done += bytes.size();
        written(total ? double(done) / double(total) : 1);
    }
    std::string end;
    put32(end, 0x06054B50u);
    put16(end, 0), put16(end, 0);
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0);
    file.append(central);
    file.append(end);
}

// One calibration ready to warp.
struct Sheet {
    const ExportSource* source = nullptr;
    std::unique_ptr<Model> model;
    bool wgs84 = false;
    fs::path image;
    std::optional<WarpSource> scan;
    std::vector<Pixel> frame; // the outline to keep, in the scan's pixels
    std::vector<LatLon> outlineWgs84;
};

// WGS 84 to the map's datum: the shift is nearly constant over a few hundred metres, so a few
// steps of the forward shift reach it.
bool fromWgs84(const Sheet& s, double& lat, double& lon) {
    if (s.wgs84)
        return true;
    double mLat = lat, mLon = lon;
    for (int k = 0; k < 5; ++k) {
        double wLat = mLat, wLon = mLon;
        if (!s.source->toWgs84(wLat, wLon))
            return false;
        mLat += lat - wLat;
        mLon += lon - wLon;
    }
    lat = mLat, lon = mLon;
    return std::isfinite(lat) && std::isfinite(lon);
}

bool toWgs84(const Sheet& s, double& lat, double& lon) {
    return (s.wgs84 || s.source->toWgs84(lat, lon)) && std::isfinite(lat) && std::isfinite(lon);
}

// Places on WGS 84 ⇄ output coordinates.
void wgs84ToTarget(Target t, double lat, double lon, double& x, double& y) {
    if (t == Target::WebMercator) {
        lat = std::clamp(lat, -kMercatorLat, kMercatorLat);
        x = kEarth * lon / kDeg;
        y = kEarth * std::log(std::tan(kPi / 4 + lat / kDeg / 2));
    } else {
        x = lon, y = lat;
    }
}
void targetToWgs84(Target t, double x, double y, double& lat, double& lon) {
    if (t == Target::WebMercator) {
        lon = x / kEarth * kDeg;
        lat = (2 * std::atan(std::exp(y / kEarth)) - kPi / 2) * kDeg;
    } else {
        lon = x, lat = y;
    }
}

// The warper's transformer for one sheet: output pixels ⇄ the sheet's scan pixels, through the
// sheet's own fit and datum shift. Each warping thread takes a copy with models of its own,
// since a projection object may not serve two threads at once.
struct SheetTransformer {
    GDALTransformerInfo info; // first, as the warper expects
    Target target;
    std::array<double, 6> gt, inverseGt;
    const Sheet* sheet;
    const Sheet* first; // whose projection a GeoTIFF takes
    std::unique_ptr<Model> model, firstModel;

    static int transform(void* arg, int dstToSrc, int n, double* x, double* y, double*, int* ok) {
        return static_cast<SheetTransformer*>(arg)->run(dstToSrc != 0, n, x, y, ok);
    }
    static void cleanup(void* arg) { delete static_cast<SheetTransformer*>(arg); }
    static void* similar(void* arg, double, double) {
        return static_cast<SheetTransformer*>(arg)->copy().release();
    }

    static std::unique_ptr<SheetTransformer> make(Target target, const std::array<double, 6>& gt,
                                                  const Sheet& sheet, const Sheet& first) {
        auto t = std::make_unique<SheetTransformer>();
        std::memcpy(t->info.abySignature, GDAL_GTI2_SIGNATURE, strlen(GDAL_GTI2_SIGNATURE));
        t->info.pszClassName = "DravoltSheetTransformer";
        t->info.pfnTransform = &SheetTransformer::transform;
        t->info.pfnCleanup = &SheetTransformer::cleanup;
        t->info.pfnSerialize = nullptr;
        t->info.pfnCreateSimilar = &SheetTransformer::similar;
        t->target = target;
        t->gt = gt;
        if (!GDALInvGeoTransform(t->gt.data(), t->inverseGt.data()))
            throw ExportError("Привязка вывода не обращается");
        t->sheet = &sheet;
        t->first = &first;
        t->model = std::make_unique<Model>(Model::fromDocument(sheet.source->doc));
        if (&first != &sheet)
            t->firstModel = std::make_unique<Model>(Model::fromDocument(first.source->doc));
        return t;
    }
    std::unique_ptr<SheetTransformer> copy() const {
        try {
            return make(target, gt, *sheet, *first);
        } catch (...) {
            return nullptr;
        }
    }
    const Model& firstsModel() const { return firstModel ? *firstModel : *model; }

    int run(bool dstToSrc, int n, double* x, double* y, int* ok) const {
        const std::size_t count = static_cast<std::size_t>(n);
        if (dstToSrc) {
            // output pixel → output coordinates → a place on this sheet's datum → scan pixel
            std::vector<Projected> q(count);
            for (std::size_t i = 0; i < count; ++i)
                q[i] = {gt[0] + x[i] * gt[1] + y[i] * gt[2], gt[3] + x[i] * gt[4] + y[i] * gt[5]};
            if (target == Target::MapProjection && sheet == first) {
                for (std::size_t i = 0; i < count; ++i) {
                    const Pixel p = model->fromProjected(q[i]);
                    x[i] = p.x, y[i] = p.y;
                    ok[i] = std::isfinite(p.x) && std::isfinite(p.y);
                }
                return TRUE;
            }
            std::vector<LatLon> places(count);
            if (target == Target::MapProjection) {
                places = firstsModel().unproject(q);
                for (LatLon& g : places)
                    if (!toWgs84(*first, g.lat, g.lon))
                        g = {std::nan(""), std::nan("")};
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    targetToWgs84(target, q[i].east, q[i].north, places[i].lat, places[i].lon);
            }
            for (LatLon& g : places)
                if (!fromWgs84(*sheet, g.lat, g.lon))
                    g = {std::nan(""), std::nan("")};
            const std::vector<Pixel> p = model->fromMapDatum(places);
            for (std::size_t i = 0; i < count; ++i) {
                x[i] = p[i].x, y[i] = p[i].y;
                ok[i] = std::isfinite(p[i].x) && std::isfinite(p[i].y);
            }
            return TRUE;
        }
        // scan pixel → output pixel
        std::vector<Projected> q(count);
        for (std::size_t i = 0; i < count; ++i)
            q[i] = model->toProjected({x[i], y[i]});
        if (!(target == Target::MapProjection && sheet == first)) {
            std::vector<LatLon> places = model->unproject(q);
            for (LatLon& g : places)
                if (!toWgs84(*sheet, g.lat, g.lon))
                    g = {std::nan(""), std::nan("")};
            if (target == Target::MapProjection) {
                for (LatLon& g : places)
                    if (!fromWgs84(*first, g.lat, g.lon))
                        g = {std::nan(""), std::nan("")};
                q = firstsModel().project(places);
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    wgs84ToTarget(target, places[i].lat, places[i].lon, q[i].east, q[i].north);
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            const double e = q[i].east, v = q[i].north;
            x[i] = inverseGt[0] + e * inverseGt[1] + v * inverseGt[2];
            y[i] = inverseGt[3] + e * inverseGt[4] + v * inverseGt[5];
            ok[i] = std::isfinite(x[i]) && std::isfinite(y[i]);
        }
        return TRUE;
    }
};

// The scan of a calibration, opened for warping.
void openScan(Sheet& s) {
    const ImageSearch search =
        findImage(s.source->file, s.source->doc.line(calibration::layout::kImageLine));
    if (search.found.empty()) {
        std::string tried;
        for (const fs::path& p : search.tried)
            tried += (tried.empty() ? "" : ", ") + named(p);
        throw ExportError(named(s.source->file) + ": снимок не найден" +
                          (tried.empty() ? std::string(": в привязке не указан файл снимка")
                                         : " (искали: " + tried + ")"));
    }
    s.image = search.found;
    try {
        s.scan.emplace(WarpSource::open(search.found));
    } catch (const ImageError& e) {
        throw ExportError(named(search.found) + ": снимок не открывается: " + e.what());
    }
}

// The corner block's four pixels, when it has four that make a frame.
std::optional<std::vector<Pixel>> cornerFrame(const calibration::Document& doc) {
    std::vector<Pixel> corners;
    for (const calibration::CornerEntry& e : calibration::cornerBlock(doc)) {
        if (!e.pixel)
            continue;
        try {
            corners.push_back({static_cast<double>(calibration::readDecimal(e.first)),
                               static_cast<double>(calibration::readDecimal(e.second))});
        } catch (const calibration::Error&) {
            return std::nullopt;
        }
    }
    if (corners.size() != 4)
        return std::nullopt;
    double area = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const Pixel &a = corners[i], &b = corners[(i + 1) % 4];
        area += a.x * b.y - b.x * a.y;
    }
    if (!std::isfinite(area) || std::abs(area) < 1)
        return std::nullopt;
    return corners;
}

// Points along an outline, so that a curved projection of its edges is followed.
std::vector<Pixel> densified(const std::vector<Pixel>& ring, int perEdge = 32) {
    std::vector<Pixel> out;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Pixel &a = ring[i], &b = ring[(i + 1) % ring.size()];
        for (int k = 0; k < perEdge; ++k) {
            const double t = double(k) / perEdge;
            out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
        }
    }
    return out;
}

struct Box {
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    void add(double x, double y) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    bool empty() const { return !(minX < maxX && minY < maxY); }
};

class Progress {
public:
    explicit Progress(const std::function<bool(double)>& report) : report_(report) {}
    // A part of the work running from..to of the whole.
    void part(double from, double to) { from_ = from, to_ = to; }
    bool tell(double share) {
        if (calibration::interruptRequested())
            cancelled_ = true;
        if (!report_ || cancelled_)
            return !cancelled_;
        if (!report_(from_ + (to_ - from_) * std::clamp(share, 0.0, 1.0)))
            cancelled_ = true;
        return !cancelled_;
    }
    void check() {
        if (!tell(0) || cancelled_)
            throw ExportCancelled();
    }
    bool cancelled() const { return cancelled_; }
    static int CPL_STDCALL gdal(double share, const char*, void* self) {
        return static_cast<Progress*>(self)->tell(share);
    }

private:
    const std::function<bool(double)>& report_;
    double from_ = 0, to_ = 1;
    bool cancelled_ = false;
};

class Exporter {
public:
    Exporter(const std::vector<ExportSource>& sources, const fs::path& out,
             const ExportOptions& options)
        : out_(out), options_(options), progress_(options.progress) {
        if (sources.empty())
            throw ExportError("Нечего экспортировать: не дано ни одной привязки");
        initGdal();
        std::vector<fs::path> inputs;
        for (const ExportSource& source : sources) {
            Sheet s;
            s.source = &source;
            try {
                s.model = std::make_unique<Model>(Model::fromDocument(source.doc));
            } catch (const ModelError& e) {
                throw ExportError(named(source.file) + ": " + e.what());
            }
            s.wgs84 = s.model->datumName() == "WGS 84";
            if (!s.wgs84 && !source.toWgs84)
                throw ExportError(named(source.file) + ": датум «" + utf8(s.model->datumName()) +
                                  "» не перевести в WGS 84");
            openScan(s);
            inputs.push_back(source.file);
            inputs.push_back(s.image);
            sheets_.push_back(std::move(s));
        }
        calibration::refuseInputAsOutput(out_, inputs);
        outlineSheets();
    }

    ExportReport run() {
        switch (options_.format) {
        case ExportFormat::GeoTiff:
            raster(Target::MapProjection);
            break;
        case ExportFormat::MBTiles:
            raster(Target::WebMercator);
            break;
        case ExportFormat::Kmz:
            kmz();
            break;
        }
        return report_;
    }

private:
    // Each sheet's outline to keep, and that outline on WGS 84.
    void outlineSheets() {
        const bool atlas = sheets_.size() > 1;
        for (Sheet& s : sheets_) {
            const double w = s.scan->width();
            const double h = s.scan->height();
            const std::optional<std::vector<Pixel>> frame =
                atlas ? cornerFrame(s.source->doc) : std::nullopt;
            if (atlas && !frame)
                report_.notes.push_back(
                    named(s.source->file.filename()) +
                    ": в привязке нет углов рамки (MMPXY), карта взята целиком");
            s.frame = frame ? *frame : std::vector<Pixel>{{0, 0}, {w, 0}, {w, h}, {0, h}};
            for (const Pixel& p : densified(s.frame)) {
                LatLon g = s.model->unproject({s.model->toProjected(p)})[0];
                if (!toWgs84(s, g.lat, g.lon))
                    throw ExportError(named(s.source->file) +
                                      ": края карты не переводятся в WGS 84");
                s.outlineWgs84.push_back(g);
            }
        }
    }

    // The outline of every sheet in output coordinates.
    Box extent(Target t) const {
        Box b;
        const Sheet& first = sheets_.front();
        for (const Sheet& s : sheets_) {
            if (t == Target::MapProjection && &s == &first) {
                for (const Pixel& p : densified(s.frame)) {
                    const Projected q = s.model->toProjected(p);
                    b.add(q.east, q.north);
                }
                continue;
            }
            std::vector<LatLon> places = s.outlineWgs84;
            if (t == Target::MapProjection) {
                for (LatLon& g : places)
                    if (!fromWgs84(first, g.lat, g.lon))
                        throw ExportError(named(s.source->file) +
                                          ": карта не ложится в проекцию первой карты");
                for (const Projected& q : first.model->project(places))
                    b.add(q.east, q.north);
            } else {
                for (const LatLon& g : places) {
                    double x, y;
                    wgs84ToTarget(t, g.lat, g.lon, x, y);
                    b.add(x, y);
                }
            }
        }
        if (b.empty() || !std::isfinite(b.minX + b.maxX + b.minY + b.maxY))
            throw ExportError("Карты не дают области для экспорта");
        return b;
    }

    // The scan's pixel size in output units, about the middle of the finest sheet: the side
    // of a square of the same area.
    double sourcePixel(Target t) const {
        double finest = HUGE_VAL;
        for (const Sheet& s : sheets_) {
            const double cx = s.scan->width() / 2.0;
            const double cy = s.scan->height() / 2.0;
            std::array<double, 3> x{cx, cx + 1, cx}, y{cy, cy, cy + 1};
            auto t0 = SheetTransformer::make(t, {0, 1, 0, 0, 0, 1}, s, sheets_.front());
            std::array<int, 3> ok{};
            t0->run(false, 3, x.data(), y.data(), ok.data());
            const double area =
                std::abs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]));
            if (ok[0] && ok[1] && ok[2] && area > 0 && std::isfinite(area))
                finest = std::min(finest, std::sqrt(area));
        }
        if (!std::isfinite(finest))
            throw ExportError("Размер пикселя снимка в проекции вывода не определить");
        return finest;
    }

    // Warps every sheet into the output's window from (x0, y0), w by h pixels, whose pixel
    // (0, 0) has the georeferencing gt.
    void warp(GDALDatasetH dst, const std::array<double, 6>& gt, Target t, bool fresh) {
        const int w = GDALGetRasterXSize(dst), h = GDALGetRasterYSize(dst);
        const double from = progressFrom_, span = progressTo_ - progressFrom_;
        for (std::size_t k = 0; k < sheets_.size(); ++k) {
            const Sheet& s = sheets_[k];
            // the part of the output this sheet covers
            std::unique_ptr<SheetTransformer> forward =
                SheetTransformer::make(t, gt, s, sheets_.front());
            std::vector<Pixel> edge = densified(s.frame);
            std::vector<double> ex, ey;
            for (const Pixel& p : edge)
                ex.push_back(p.x), ey.push_back(p.y);
            std::vector<int> ok(ex.size());
            forward->run(false, static_cast<int>(ex.size()), ex.data(), ey.data(), ok.data());
            Box b;
            for (std::size_t i = 0; i < ex.size(); ++i)
                if (ok[i])
                    b.add(ex[i], ey[i]);
            const int x0 = std::clamp(static_cast<int>(std::floor(b.minX)) - 1, 0, w);
            const int y0 = std::clamp(static_cast<int>(std::floor(b.minY)) - 1, 0, h);
            const int x1 = std::clamp(static_cast<int>(std::ceil(b.maxX)) + 1, 0, w);
            const int y1 = std::clamp(static_cast<int>(std::ceil(b.maxY)) + 1, 0, h);
            if (b.empty() || x1 <= x0 || y1 <= y0)
                continue;

            GDALWarpOptions* o = GDALCreateWarpOptions();
            o->hSrcDS = s.scan->dataset();
            o->hDstDS = dst;
            o->nBandCount = 3;
            o->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * 3));
            o->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * 3));
            for (int i = 0; i < 3; ++i)
                o->panSrcBands[i] = s.scan->bands()[i], o->panDstBands[i] = i + 1;
            o->nSrcAlphaBand = s.scan->alpha();
            o->nDstAlphaBand = 4;
            o->eResampleAlg = reduction_ >= 1.5 ? GRA_Average : GRA_Bilinear;
            o->dfWarpMemoryLimit = 64.0 * 1024 * 1024;
            o->papszWarpOptions = CSLSetNameValue(o->papszWarpOptions, "NUM_THREADS", "ALL_CPUS");
            if (fresh && k == 0)
                o->papszWarpOptions = CSLSetNameValue(o->papszWarpOptions, "INIT_DEST", "0");
            // where the scan's outline is its frame, the rest of the sheet is left out
            OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
            for (const Pixel& p : s.frame)
                OGR_G_AddPoint_2D(ring, p.x, p.y);
            OGR_G_AddPoint_2D(ring, s.frame[0].x, s.frame[0].y);
            OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
            OGR_G_AddGeometryDirectly(polygon, ring);
            o->hCutline = polygon;
            void* exact = forward.release();
            o->pTransformerArg =
                GDALCreateApproxTransformer(SheetTransformer::transform, exact, 0.125);
            GDALApproxTransformerOwnsSubtransformer(o->pTransformerArg, TRUE);
            o->pfnTransformer = GDALApproxTransform;
            progress_.part(from + span * k / sheets_.size(),
                           from + span * (k + 1) / sheets_.size());
            o->pfnProgress = &Progress::gdal;
            o->pProgressArg = &progress_;

            QuietGdal quiet;
            takeUnhandledError();
            CPLErr err = CE_Failure;
            {
                GDALWarpOperation op;
                if (op.Initialize(o) == CE_None)
                    err = op.ChunkAndWarpMulti(x0, y0, x1 - x0, y1 - y0);
            }
            std::string why = takeUnhandledError();
            if (why.empty())
                why = QuietGdal::reason();
            GDALDestroyApproxTransformer(o->pTransformerArg);
            o->pTransformerArg = nullptr;
            OGR_G_DestroyGeometry(polygon);
            o->hCutline = nullptr;
            GDALDestroyWarpOptions(o);
            if (progress_.cancelled())
                throw ExportCancelled();
            if (err != CE_None) {
                // a write that failed is no fault of the scan's
                if (const std::string full = writing_ ? writing_->writeProblem() : "";
                    !full.empty())
                    throw ExportError("Не удалось записать " + named(out_) + ": " + full);
                throw ExportError(named(s.image) + ": " + damagedScan(why));
            }
        }
    }

    void setProgress(double from, double to) { progressFrom_ = from, progressTo_ = to; }

    // GeoTIFF in the first map's projection, or MBTiles in Web Mercator.
    void raster(Target t) {
        const Box b = extent(t);
        const double source = sourcePixel(t);
        std::array<double, 6> gt{};
        int w = 0, h = 0, top = 0, bottom = 0;
        if (t == Target::WebMercator) {
            // the first zoom level whose pixel is no coarser than the scan's
            const double half = kWorld / 2;
            for (top = 0; top < 24 && kWorld / kTile / std::ldexp(1.0, top) > source * 1.0001;)
                ++top;
            // down to one where the whole map fits two tiles by two
            bottom = top;
            auto tiles = [&](int z, double lo, double hi) {
                const double side = kWorld / std::ldexp(1.0, z);
                return std::floor((hi + half) / side) - std::floor((lo + half) / side) + 1;
            };
            while (bottom > 0 &&
                   (tiles(bottom, b.minX, b.maxX) > 2 || tiles(bottom, b.minY, b.maxY) > 2))
                --bottom;
            const double side = kWorld / std::ldexp(1.0, top); // one tile, m
            const double x0 = std::floor((b.minX + half) / side) * side - half;
            const double x1 = std::ceil((b.maxX + half) / side) * side - half;
            const double y0 = std::floor((b.minY + half) / side) * side - half;
            const double y1 = std::ceil((b.maxY + half) / side) * side - half;
            const double res = side / kTile;
            w = static_cast<int>(std::lround((x1 - x0) / res));
            h = static_cast<int>(std::lround((y1 - y0) / res));
            gt = {x0, res, 0, y1, 0, -res};
        } else {
            const double res = source;
            w = static_cast<int>(std::ceil((b.maxX - b.minX) / res));
            h = static_cast<int>(std::ceil((b.maxY - b.minY) / res));
            gt = {b.minX, res, 0, b.maxY, 0, -res};
        }
        if (w < 1 || h < 1 || double(w) * h > 4e10)
            throw ExportError("Область экспорта слишком велика: " + std::to_string(w) + " × " +
                              std::to_string(h) + " пикселей");

        calibration::FileBeside file(out_);
        writing_ = &file;
        progress_.part(0, 0);
        progress_.check();
        Dataset dst;
        {
            QuietGdal quiet;
            CPLStringList co;
            GDALDriverH driver = nullptr;
            if (t == Target::WebMercator) {
                driver = GDALGetDriverByName("MBTiles");
                co.SetNameValue("TILE_FORMAT", options_.png ? "PNG" : "AUTO");
                co.SetNameValue("QUALITY", std::to_string(options_.jpegQuality).c_str());
                co.SetNameValue("NAME", title().c_str());
                co.SetNameValue("DESCRIPTION", title().c_str());
                // the maps' own extent, not that of the tiles holding them
                Box g;
                for (const Sheet& s : sheets_)
                    for (const LatLon& p : s.outlineWgs84)
                        g.add(p.lon, p.lat);
                char bounds[128], centre[128];
                std::snprintf(bounds, sizeof bounds, "%.9f,%.9f,%.9f,%.9f", g.minX, g.minY, g.maxX,
                              g.maxY);
                std::snprintf(centre, sizeof centre, "%.9f,%.9f,%d", (g.minX + g.maxX) / 2,
                              (g.minY + g.maxY) / 2, std::max(bottom, top - 2));
                co.SetNameValue("BOUNDS", bounds);
                co.SetNameValue("CENTER", centre);
                co.SetNameValue("RESAMPLING", "AVERAGE");
                co.SetNameValue("ZOOM_LEVEL_STRATEGY", "UPPER");
            } else {
                driver = GDALGetDriverByName("GTiff");
                co.SetNameValue("TILED", "YES");
                co.SetNameValue("COMPRESS", "DEFLATE");
                co.SetNameValue("PREDICTOR", "2");
                co.SetNameValue("PHOTOMETRIC", "RGB");
                co.SetNameValue("ALPHA", "YES");
                co.SetNameValue("BIGTIFF", "IF_SAFER");
            }
            if (!driver)
                throw ExportError("В этой сборке нет драйвера для этого формата");
            dst.reset(
                GDALCreate(driver, gdalName(file.path()).c_str(), w, h, 4, GDT_Byte, co.List()));
            if (!dst)
                throw ExportError("Не удалось создать файл " + named(out_) + ": " +
                                  writeFailure(QuietGdal::reason()));
            OGRSpatialReference srs;
            if (t == Target::WebMercator)
                srs.importFromEPSG(3857);
            else
                srs.importFromWkt(sheets_.front().model->projectionWkt().c_str());
            // the datum's shift to WGS 84 as the other formats take it, for a GIS to take too;
            // TOWGS84 turns the other way round (position vector)
            if (const auto& h = sheets_.front().source->towgs84; t != Target::WebMercator && h)
                srs.SetTOWGS84(double(h->tx), double(h->ty), double(h->tz), double(-h->rx),
                               double(-h->ry), double(-h->rz), double(h->ppm));
            if (GDALSetGeoTransform(dst.get(), gt.data()) != CE_None ||
                GDALSetSpatialRef(dst.get(), OGRSpatialReference::ToHandle(&srs)) != CE_None)
                throw ExportError("Не удалось записать привязку в " + named(out_) + ": " +
                                  writeFailure(QuietGdal::reason()));
            GDALSetRasterColorInterpretation(GDALGetRasterBand(dst.get(), 4), GCI_AlphaBand);
        }
        setProgress(0, 0.75);
        warp(dst.get(), gt, t, true);

        // the levels below
        std::vector<int> factors;
        if (t == Target::WebMercator) {
            for (int z = top - 1; z >= bottom; --z)
                factors.push_back(1 << (top - z));
        } else {
            for (int f = 2; std::max(w, h) / f >= 256; f *= 2)
                factors.push_back(f);
        }
        if (!factors.empty()) {
            progress_.part(0.75, 0.98);
            QuietGdal quiet;
            const CPLErr err =
                GDALBuildOverviews(dst.get(), "AVERAGE", static_cast<int>(factors.size()),
                                   factors.data(), 0, nullptr, &Progress::gdal, &progress_);
            if (progress_.cancelled())
                throw ExportCancelled();
            if (err != CE_None)
                throw ExportError("Не удалось построить уменьшенные уровни в " + named(out_) +
                                  ": " + writeFailure(QuietGdal::reason()));
        }

        {
            QuietGdal quiet;
            GDALClose(dst.release());
            if (CPLGetLastErrorType() >= CE_Failure)
                throw ExportError("Не удалось дописать " + named(out_) + ": " +
                                  writeFailure(QuietGdal::reason()));
        }
        if (t == Target::WebMercator) {
            // the levels below the top are the driver's overviews, which it leaves unsaid
            sqlite3* db = nullptr;
            const std::string sql = "UPDATE metadata SET value = '" + std::to_string(bottom) +
                                    "' WHERE name = 'minzoom'";
#ifdef _WIN32
            const auto hook = reinterpret_cast<void (*)()>(&OGR2SQLITE_static_register);
            const bool hooked = sqlite3_cancel_auto_extension(hook) == 1;
#endif
            const bool ok = sqlite3_open_v2(gdalName(file.path()).c_str(), &db,
                                            SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
            const std::string why = db ? sqlite3_errmsg(db) : "нет памяти";
            sqlite3_close(db);
#ifdef _WIN32
            if (hooked)
                sqlite3_auto_extension(hook);
#endif
            if (!ok)
                throw ExportError("Не удалось дописать " + named(out_) + ": " + writeFailure(why));
        }
        progress_.part(0.98, 1);
        progress_.check();
        file.commit();
        writing_ = nullptr;
        if (t == Target::WebMercator)
            report_.notes.push_back("уровни масштаба " + std::to_string(bottom) + "–" +
                                    std::to_string(top) + ", " + std::to_string(w) + " × " +
                                    std::to_string(h) + " пикселей на верхнем");
        else
            report_.notes.push_back(std::to_string(w) + " × " + std::to_string(h) + " пикселей");
        progress_.tell(1);
    }

    // A KMZ of JPEG ground overlays in latitude and longitude.
    void kmz() {
        const Box b = extent(Target::LatLon);
        // the scan's pixel in degrees: its ground size at the middle of the map
        const double source = sourcePixel(Target::LatLon); // side of a square of equal area, °
        const double midLat = (b.minY + b.maxY) / 2;
        const double squeeze = std::cos(midLat / kDeg); // a degree of longitude, in latitude's
        double resY = source * std::sqrt(std::max(squeeze, 0.01));
        double resX = resY / std::max(squeeze, 0.01);
        auto tilesFor = [&](double scale, int& cols, int& rows, int& w, int& h) {
            w = static_cast<int>(std::ceil((b.maxX - b.minX) / (resX * scale)));
            h = static_cast<int>(std::ceil((b.maxY - b.minY) / (resY * scale)));
            cols = (w + kKmzTile - 1) / kKmzTile;
            rows = (h + kKmzTile - 1) / kKmzTile;
        };
        int cols = 0, rows = 0, w = 0, h = 0;
        double scale = 1;
        tilesFor(scale, cols, rows, w, h);
        while (static_cast<std::size_t>(cols) * rows > kKmzTiles) {
            scale *= 1.02;
            tilesFor(scale, cols, rows, w, h);
        }
        reduction_ = scale;
        if (scale > 1) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f", scale);
            std::string s = text;
            std::replace(s.begin(), s.end(), '.', ',');
            report_.notes.push_back("карта уменьшена в " + s +
                                    " раза, чтобы уложиться в 100 фрагментов по 1024 × 1024");
        }
        resX *= scale, resY *= scale;

        calibration::FileBeside file(out_);
        writing_ = &file;
        struct Overlay {
            std::string name;
            double north, south, east, west;
            std::string jpeg;
        };
        std::vector<Overlay> overlays;
        GDALDriverH mem = GDALGetDriverByName("MEM");
        GDALDriverH jpeg = GDALGetDriverByName("JPEG");
        if (!mem || !jpeg)
            throw ExportError("В этой сборке нет драйвера JPEG");
        const int total = cols * rows;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const int tw = std::min(kKmzTile, w - c * kKmzTile);
                const int th = std::min(kKmzTile, h - r * kKmzTile);
                const std::array<double, 6> gt{b.minX + c * kKmzTile * resX, resX, 0,
                                               b.maxY - r * kKmzTile * resY, 0,    -resY};
                Dataset tile(GDALCreate(mem, "", tw, th, 4, GDT_Byte, nullptr));
                if (!tile)
                    throw ExportError("Не хватает памяти на фрагмент");
                GDALSetGeoTransform(tile.get(), const_cast<double*>(gt.data()));
                const int k = r * cols + c;
                setProgress(kKmzTilesShare * k / total, kKmzTilesShare * (k + 1) / total);
                warp(tile.get(), gt, Target::LatLon, true);
                // the tile is cut to what the map covers, and the rest made white
                std::vector<GByte> px(static_cast<std::size_t>(tw) * th * 4);
                if (GDALDatasetRasterIO(tile.get(), GF_Read, 0, 0, tw, th, px.data(), tw, th,
                                        GDT_Byte, 4, nullptr, 4, 4 * tw, 1) != CE_None)
                    throw ExportError("Не удалось прочитать фрагмент");
                int x0 = tw, y0 = th, x1 = -1, y1 = -1;
                for (int y = 0; y < th; ++y)
                    for (int x = 0; x < tw; ++x)
                        if (px[(static_cast<std::size_t>(y) * tw + x) * 4 + 3]) {
                            x0 = std::min(x0, x), x1 = std::max(x1, x);
                            y0 = std::min(y0, y), y1 = std::max(y1, y);
                        }
                if (x1 < 0)
                    continue; // nothing of the map here
                const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
                Dataset rgb(GDALCreate(mem, "", cw, ch, 3, GDT_Byte, nullptr));
                std::vector<GByte> cut(static_cast<std::size_t>(cw) * ch * 3);
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < cw; ++x) {
                        const GByte* p = &px[(static_cast<std::size_t>(y + y0) * tw + x + x0) * 4];
                        const int a = p[3];
                        for (int i = 0; i < 3; ++i)
                            cut[(static_cast<std::size_t>(y) * cw + x) * 3 + i] =
                                static_cast<GByte>((p[i] * a + 255 * (255 - a) + 127) / 255);
                    }
                if (!rgb || GDALDatasetRasterIO(rgb.get(), GF_Write, 0, 0, cw, ch, cut.data(), cw,
                                                ch, GDT_Byte, 3, nullptr, 3, 3 * cw, 1) != CE_None)
                    throw ExportError("Не хватает памяти на фрагмент");
                const std::string name =
                    "files/" + std::to_string(r) + "_" + std::to_string(c) + ".jpg";
                const std::string memName = "/vsimem/dravolt-export-" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                                            ".jpg";
                CPLStringList co;
                co.SetNameValue("QUALITY", std::to_string(options_.jpegQuality).c_str());
                {
                    QuietGdal quiet;
                    Dataset written(GDALCreateCopy(jpeg, memName.c_str(), rgb.get(), FALSE,
                                                   co.List(), nullptr, nullptr));
                    if (!written)
                        throw ExportError("Не удалось сжать фрагмент в JPEG: " +
                                          QuietGdal::reason());
                }
                vsi_l_offset size = 0;
                GByte* bytes = VSIGetMemFileBuffer(memName.c_str(), &size, TRUE);
                Overlay o;
                o.name = name;
                o.jpeg.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
                CPLFree(bytes);
                o.west = gt[0] + x0 * resX;
                o.east = gt[0] + (x1 + 1) * resX;
                o.north = gt[3] - y0 * resY;
                o.south = gt[3] - (y1 + 1) * resY;
                overlays.push_back(std::move(o));
            }
        }
        if (overlays.empty())
            throw ExportError("Карта не дала ни одного фрагмента");

        std::string kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<name>" +
                          xmlText(title()) + "</name>\n";
        for (const Overlay& o : overlays) {
            char box[256];
            std::snprintf(box, sizeof box,
                          "<LatLonBox><north>%.9f</north><south>%.9f</south><east>%.9f</east>"
                          "<west>%.9f</west></LatLonBox>",
                          o.north, o.south, o.east, o.west);
            kml += "<GroundOverlay><name>" + o.name + "</name><drawOrder>" +
                   std::to_string(options_.drawOrder) + "</drawOrder><Icon><href>" + o.name +
                   "</href></Icon>" + box + "</GroundOverlay>\n";
        }
        kml += "</Document>\n</kml>\n";

        std::vector<std::pair<std::string, std::string_view>> entries{{"doc.kml", kml}};
        for (const Overlay& o : overlays)
            entries.emplace_back(o.name, o.jpeg);
        progress_.part(kKmzTilesShare, 1);
        writeZip(file, entries, [this](double share) {
            if (!progress_.tell(share))
                throw ExportCancelled();
        });
        progress_.check();
        file.commit();
        writing_ = nullptr;
        report_.notes.push_back(
            calibration::russianCount(overlays.size(), "фрагмент", "фрагмента", "фрагментов") +
            " JPEG");
        progress_.tell(1);
    }

    // The map's own title (a calibration's second line) for one sheet; the file's name for an
    // atlas or a map without one.
    std::string title() const {
        if (sheets_.size() == 1) {
            const std::string t = utf8(calibration::trim(sheets_[0].source->doc.line(1)));
            if (!t.empty())
                return t;
        }
        return calibration::utf8Path(out_.stem());
    }

    static std::string xmlText(const std::string& s) {
        std::string out;
        for (char c : s) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
            }
        }
        return out;
    }

    // Why writing the output failed: the system's reason for a full disk or the size limit,
    // else the library's (which names the temporary: the user knows the target).
    std::string writeFailure(const std::string& library) const {
        if (writing_)
            if (std::string why = writing_->writeProblem(); !why.empty())
                return why;
        std::string why = library;
        if (writing_) {
            const std::string temp = gdalName(writing_->path()), target = named(out_);
            for (std::size_t at; (at = why.find(temp)) != std::string::npos;)
                why.replace(at, temp.size(), target);
        }
        return why;
    }

    fs::path out_;
    const calibration::FileBeside* writing_ = nullptr; // the output under way
    const ExportOptions& options_;
    Progress progress_;
    std::vector<Sheet> sheets_;
    ExportReport report_;
    double progressFrom_ = 0, progressTo_ = 1;
    double reduction_ = 1; // how many scan pixels an output pixel spans, across
};

} // namespace

ExportReport exportMaps(const std::vector<ExportSource>& sources, const fs::path& out,
                        const ExportOptions& options) {
    // no side files (.aux.xml) beside the output or the scans
    struct NoSideFiles {
        NoSideFiles() { CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO"); }
        ~NoSideFiles() { CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr); }
    } noSideFiles;
    Exporter exporter(sources, out, options);
    return exporter.run();
}

} // namespace georef
