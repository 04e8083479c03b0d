/*
 * Turns calibrated scans into warped rasters. Core's constructor makes a Sheet of each source,
 * opens its scan and outlines it; extent and sourcePixel then give the area and resolution for a
 * grid, and warp draws the sheets onto it one after another. SheetTransformer does the geometry
 * for GDAL, taking points through a sheet's Model and, where needed, over WGS 84. The first sheet
 * is the reference: it sets the map projection and the longitudes the others are laid beside. A
 * shared Progress carries the share done out and cancellation back in.
 */
#include "exportcore.h"

#include "codepage.h"
#include "fields.h"
#include "layout.h"
#include "numbers.h"
#include "setup.h"

#include "quietgdal.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdalwarper.h>
#include <ogr_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace georef::exporting {

namespace {

std::string utf8(std::string_view cp1251) { return calibration::cp1251ToUtf8(cp1251); }

// WGS 84 to the map's datum.
bool fromWgs84(const Sheet& s, double& lat, double& lon) {
    // The flag is tested first because a sheet on WGS 84 may come without a shift function. For
    // the others only the forward shift is given, so it has to be undone.
    return s.wgs84 || undoDatumShift(s.source->toWgs84, lat, lon);
}

// A shift that reports success but yields a NaN or an infinity counts as failed too.
bool toWgs84(const Sheet& s, double& lat, double& lon) {
    return (s.wgs84 || s.source->toWgs84(lat, lon)) && std::isfinite(lat) && std::isfinite(lon);
}

// The warper's transformer for one sheet: output pixels ⇄ the sheet's scan pixels, through the
// sheet's own fit and datum shift. Each warping thread takes a copy with models of its own,
// since a projection object may not serve two threads at once.
struct SheetTransformer {
    GDALTransformerInfo info; // first, as the warper expects
    Target target;
    // gt takes output pixels to output coordinates, inverseGt takes them back.
    std::array<double, 6> gt, inverseGt;
    // Both sheets are borrowed, so they must stay in place for as long as the transformer or a
    // copy of it lives.
    const Sheet* sheet;
    const Sheet* first; // whose projection a GeoTIFF takes
    // firstModel stays empty when the sheet is itself the first; firstsModel then answers with
    // model.
    std::unique_ptr<Model> model, firstModel;

    static int transform(void* arg, int dstToSrc, int n, double* x, double* y, double*, int* ok) {
        return static_cast<SheetTransformer*>(arg)->run(dstToSrc != 0, n, x, y, ok);
    }
    static void cleanup(void* arg) { delete static_cast<SheetTransformer*>(arg); }
    // Called by GDAL to get a transformer for another thread. The copy belongs to GDAL, which
    // frees it through cleanup; the two scale ratios are not needed for an exact transformer.
    static void* similar(void* arg, double, double) {
        return static_cast<SheetTransformer*>(arg)->copy().release();
    }

    static std::unique_ptr<SheetTransformer> make(Target target, const std::array<double, 6>& gt,
                                                  const Sheet& sheet, const Sheet& first) {
        auto t = std::make_unique<SheetTransformer>();
        // GDAL checks this signature before it uses the function pointers below to clone or
        // destroy the object.
        std::memcpy(t->info.abySignature, GDAL_GTI2_SIGNATURE, strlen(GDAL_GTI2_SIGNATURE));
        t->info.pszClassName = "DravoltSheetTransformer";
        t->info.pfnTransform = &SheetTransformer::transform;
        t->info.pfnCleanup = &SheetTransformer::cleanup;
        t->info.pfnSerialize = nullptr;
        t->info.pfnCreateSimilar = &SheetTransformer::similar;
        t->target = target;
        t->gt = gt;
        // Fails when the output's pixels have no area, for instance with a zero pixel size.
        if (!GDALInvGeoTransform(t->gt.data(), t->inverseGt.data()))
            throw ExportError("Привязка вывода не обращается");
        t->sheet = &sheet;
        t->first = &first;
        // Built anew from the document rather than borrowed from the sheet, so that no two copies
        // share a projection object.
        t->model = std::make_unique<Model>(Model::fromDocument(sheet.source->doc));
        if (&first != &sheet)
            t->firstModel = std::make_unique<Model>(Model::fromDocument(first.source->doc));
        return t;
    }
    // GDAL calls this through a C function pointer, which an exception must not cross, so a
    // failure becomes a null pointer.
    std::unique_ptr<SheetTransformer> copy() const {
        try {
            return make(target, gt, *sheet, *first);
        } catch (...) {
            return nullptr;
        }
    }
    const Model& firstsModel() const { return firstModel ? *firstModel : *model; }

    // The return value is TRUE even when points fail; each point's own result is in ok.
    int run(bool dstToSrc, int n, double* x, double* y, int* ok) const {
        const std::size_t count = static_cast<std::size_t>(n);
        if (dstToSrc)
            toScan(count, x, y, ok);
        else
            fromScan(count, x, y, ok);
        return TRUE;
    }

    // output pixel → output coordinates → a place on this sheet's datum → scan pixel
    void toScan(std::size_t count, double* x, double* y, int* ok) const {
        // The input is read out in full first, since x and y also receive the results.
        std::vector<Projected> q(count);
        for (std::size_t i = 0; i < count; ++i)
            q[i] = {gt[0] + x[i] * gt[1] + y[i] * gt[2], gt[3] + x[i] * gt[4] + y[i] * gt[5]};
        std::vector<Pixel> p(count);
        // A sheet drawn in its own projection needs neither latitude and longitude nor a datum
        // shift, which spares time and rounding.
        if (target == Target::MapProjection && sheet == first) {
            for (std::size_t i = 0; i < count; ++i)
                p[i] = model->fromProjected(q[i]);
        } else {
            std::vector<LatLon> places(count);
            if (target == Target::MapProjection) {
                // The output coordinates are in the first sheet's projection, so its model has to
                // undo them; this sheet's own model takes over only after WGS 84.
                places = firstsModel().unproject(q);
                // A place that cannot be shifted becomes NaN instead of ending the batch, so the
                // other points still get their answers.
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
            p = model->fromMapDatum(places);
        }
        for (std::size_t i = 0; i < count; ++i) {
            x[i] = p[i].x, y[i] = p[i].y;
            // The one place where failure is reported: whichever step went wrong, the pixel is no
            // longer finite.
            ok[i] = std::isfinite(p[i].x) && std::isfinite(p[i].y);
        }
    }

    // scan pixel → the sheet's projection → (a place on WGS 84, beside the first sheet →
    // output coordinates) → output pixel
    void fromScan(std::size_t count, double* x, double* y, int* ok) const {
        std::vector<Projected> q(count);
        for (std::size_t i = 0; i < count; ++i)
            q[i] = model->toProjected({x[i], y[i]});
        // The same shortcut as in toScan, so that both directions agree.
        if (!(target == Target::MapProjection && sheet == first)) {
            std::vector<LatLon> places = model->unproject(q);
            for (LatLon& g : places) {
                if (!toWgs84(*sheet, g.lat, g.lon))
                    g = {std::nan(""), std::nan("")};
                // Applies the whole turns found by outlineSheets, so that pixels land where the
                // sheet's outline was counted in the extent.
                g.lon += sheet->lonShift;
            }
            if (target == Target::MapProjection) {
                for (LatLon& g : places)
                    if (!fromWgs84(*first, g.lat, g.lon))
                        g = {std::nan(""), std::nan("")};
                // The projection is the first sheet's, and so must the datum be that goes into it,
                // hence the shift just above.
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
    }
};

// The scan of a calibration, opened for warping.
void openScan(Sheet& s) {
    // Looks for the scan starting from the calibration's path and the image name written in it;
    // the paths tried are kept for the message.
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
        // Thrown again with the scan's name, so that in an atlas the user knows which file is at
        // fault.
        throw ExportError(named(search.found) + ": снимок не открывается: " + e.what());
    }
}

// Points along an outline, so that a curved projection of its edges is followed.
std::vector<Pixel> densified(const std::vector<Pixel>& ring, int perEdge = 32) {
    // Each side gives its starting corner and the points after it but not its end, which the next
    // side supplies. No point is doubled and the ring stays open: four corners become 4 × 32 = 128
    // points.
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

// A convex ring moved outwards by d (its own units) along each side's normal.
std::vector<Pixel> grown(const std::vector<Pixel>& ring, double d) {
    const std::size_t n = ring.size();
    // Written as !(d > 0) so that a NaN distance also leaves the ring as it is.
    if (n < 3 || !(d > 0))
        return ring;
    // The winding decides which side of an edge is outside. For (0,0), (w,0), (w,h), (0,h) with
    // sign 1, the first side's normal is (0,-1), away from the body.
    const double sign = polygonArea(ring) > 0 ? 1 : -1;
    // each side's outward normal, then each corner where its two moved sides meet
    std::vector<Pixel> normal(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Pixel &a = ring[i], &b = ring[(i + 1) % n];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        // A side of no length has no direction and gets a zero normal instead of a division by
        // zero.
        normal[i] =
            len > 0 ? Pixel{sign * (b.y - a.y) / len, -sign * (b.x - a.x) / len} : Pixel{0, 0};
    }
    std::vector<Pixel> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Pixel &u = normal[(i + n - 1) % n], &v = normal[i];
        // With unit normals this is 1 plus the cosine between them. At a right angle it is 1 and
        // the corner moves by u + v, that is by d along both axes; on a straight line it is 2 and
        // the move is d. The limit of 0.1 keeps a sharp corner from moving more than about 4.5 d.
        const double c = 1 + u.x * v.x + u.y * v.y;
        // the bisector, as long as keeps both sides d away (sides nearly reversed: plain d)
        const Pixel m = c > 0.1 ? Pixel{(u.x + v.x) / c, (u.y + v.y) / c} : v;
        out[i] = {ring[i].x + d * m.x, ring[i].y + d * m.y};
    }
    return out;
}

} // namespace

// The corner block's four pixels, when it has four that make a frame, and where its MMPLL lines
// give each a place, those places (longitude, latitude on the map's datum) in the same order.
} // namespace georef::exporting

namespace georef {

std::optional<std::vector<Pixel>> cornerFrame(const calibration::Document& doc,
                                              std::vector<LatLon>* places) {
    std::vector<Pixel> corners;
    // The labels of the pixel corners, kept in step with corners, so that places are matched by
    // number and not by the order of lines.
    std::vector<std::string> numbers;
    std::map<std::string, LatLon> written;
    for (const calibration::CornerEntry& e : calibration::cornerBlock(doc)) {
        try {
            const double a = static_cast<double>(calibration::readDecimal(e.first));
            const double b = static_cast<double>(calibration::readDecimal(e.second));
            const std::string number(calibration::trim(e.number));
            if (e.pixel) {
                corners.push_back({a, b});
                numbers.push_back(number);
            } else {
                // A place line has longitude first while LatLon has latitude first, hence the
                // swap.
                written[number] = {b, a};
            }
        } catch (const calibration::Error&) {
            // An unreadable pixel spoils the frame, while an unreadable place only leaves its
            // corner without one.
            if (e.pixel)
                return std::nullopt;
        }
    }
    // a ring closed by a fifth corner on the first, as some programs write it
    if (corners.size() == 5 && corners[4].x == corners[0].x && corners[4].y == corners[0].y) {
        corners.pop_back();
        numbers.pop_back();
    }
    if (corners.size() != 4)
        return std::nullopt;
    // Corners that coincide or lie on one line enclose next to nothing; under half a square pixel
    // is taken as no frame.
    const double area = polygonArea(corners);
    if (!std::isfinite(area) || std::abs(area) < 0.5)
        return std::nullopt;
    if (places) {
        places->clear();
        for (const std::string& n : numbers) {
            const auto it = written.find(n);
            // Adding the two tests both at once, as the sum is not finite if either part is not.
            if (it == written.end() || !std::isfinite(it->second.lat + it->second.lon)) {
                // All places or none: warp follows the sides on the ground only when it has four
                // of them.
                places->clear();
                break;
            }
            places->push_back(it->second);
        }
    }
    return corners;
}

} // namespace georef

namespace georef::exporting {

// Takes a copy because make_preferred changes the path it is called on.
std::string named(fs::path p) { return calibration::utf8Path(p.make_preferred()); }
// GDAL takes file names in UTF-8, on Windows as well.
std::string gdalName(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

void wgs84ToTarget(Target t, double lat, double lon, double& x, double& y) {
    if (t == Target::WebMercator) {
        // The projection runs to infinity at the poles, so latitudes are held within the limit. At
        // the equator the tangent is 1 and its logarithm 0, so y is 0.
        lat = std::clamp(lat, -kMercatorLat, kMercatorLat);
        x = kEarth * lon * kDegree;
        y = kEarth * std::log(std::tan(kPi / 4 + lat * kDegree / 2));
    } else {
        x = lon, y = lat;
    }
}

void targetToWgs84(Target t, double x, double y, double& lat, double& lon) {
    if (t == Target::WebMercator) {
        lon = x / kEarth / kDegree;
        // Needs no clamp: the arctangent stays in range for any y. For y = 0 it gives 2 × 45° −
        // 90° = 0.
        lat = (2 * std::atan(std::exp(y / kEarth)) - kPi / 2) / kDegree;
    } else {
        lon = x, lat = y;
    }
}

// The share is that of the current part and is mapped onto the whole: 0.4 of a part from 0.5 to
// 0.75 is told as 0.6. Once cancelled, it stays cancelled and the callback is not asked again.
bool Progress::tell(double share) {
    // Asked before looking at the callback, so an interrupt works for callers that gave none.
    if (calibration::interruptRequested())
        cancelled_ = true;
    if (!report_ || cancelled_)
        return !cancelled_;
    if (!report_(from_ + (to_ - from_) * std::clamp(share, 0.0, 1.0)))
        cancelled_ = true;
    return !cancelled_;
}

// For use between steps: telling 0 repeats the start of the current part and gives the user a
// chance to cancel.
void Progress::check() {
    if (!tell(0) || cancelled_)
        throw ExportCancelled();
}

// GDAL stops its work when this returns zero.
int CPL_STDCALL Progress::gdal(double share, const char*, void* self) {
    return static_cast<Progress*>(self)->tell(share);
}

Core::Core(const std::vector<ExportSource>& sources, const fs::path& out,
           const ExportOptions& options)
    : out_(out), options_(options), progress_(options.progress) {
    if (sources.empty())
        throw ExportError("Нечего экспортировать: не дано ни одной привязки");
    initGdal();
    std::vector<fs::path> inputs;
    for (const ExportSource& source : sources) {
        Sheet s;
        // Only a pointer is kept, so the caller's sources must outlive the Core.
        s.source = &source;
        try {
            s.model = std::make_unique<Model>(Model::fromDocument(source.doc));
        } catch (const ModelError& e) {
            throw ExportError(named(source.file) + ": " + e.what());
        }
        s.wgs84 = s.model->datumName() == "WGS 84";
        // An empty function is caught here, with the file and datum named, before anything tries
        // to call it.
        if (!s.wgs84 && !source.toWgs84)
            throw ExportError(named(source.file) + ": датум «" + utf8(s.model->datumName()) +
                              "» не перевести в WGS 84");
        openScan(s);
        inputs.push_back(source.file);
        // The scan's path is known only once openScan has found it, so the check of the output
        // against the inputs comes after the loop.
        inputs.push_back(s.image);
        sheets_.push_back(std::move(s));
    }
    calibration::refuseInputAsOutput(out_, inputs);
    outlineSheets();
}

// Each sheet's outline to keep, and that outline on WGS 84, beside the first sheet's.
void Core::outlineSheets() {
    // A single map is taken whole even when it has a corner block; only in an atlas would its
    // margins cover a neighbour.
    const bool atlas = sheets_.size() > 1;
    double firstLon = 0;
    for (Sheet& s : sheets_) {
        const double w = s.scan->width(), h = s.scan->height();
        std::vector<LatLon> places;
        const std::optional<std::vector<Pixel>> frame =
            atlas ? cornerFrame(s.source->doc, &places) : std::nullopt;
        if (atlas && !frame)
            report_.notes.push_back(named(s.source->file.filename()) +
                                    ": в привязке нет углов рамки (MMPXY), карта взята целиком");
        s.frame = frame ? *frame : std::vector<Pixel>{{0, 0}, {w, 0}, {w, h}, {0, h}};
        // Left empty when the corners have no places; warp then cuts along straight lines in the
        // scan.
        s.frameMapLL = frame ? places : std::vector<LatLon>{};
        double mean = 0;
        for (const Pixel& p : densified(s.frame)) {
            LatLon g = s.model->unproject({s.model->toProjected(p)})[0];
            // One failing point refuses the sheet, since an outline with gaps would give too small
            // an extent.
            if (!toWgs84(s, g.lat, g.lon))
                throw ExportError(named(s.source->file) + ": края карты не переводятся в WGS 84");
            s.outlineWgs84.push_back(g);
            mean += g.lon;
        }
        mean /= static_cast<double>(s.outlineWgs84.size());
        // a sheet east of 180° beside one west of it: longitudes run on from the first sheet's
        if (&s == &sheets_.front())
            firstLon = mean;
        else
            s.lonShift = 360 * std::round((firstLon - mean) / 360);
        // Only whole turns are added. With a first mean of 178° and this one at −178°, 356 / 360
        // rounds to 1 and the sheet moves to 182°, next to its neighbour instead of across the
        // world; sheets a few degrees apart get 0.
        for (LatLon& g : s.outlineWgs84)
            g.lon += s.lonShift;
    }
}

Box Core::extent(Target t) const {
    Box b;
    const Sheet& first = sheets_.front();
    for (const Sheet& s : sheets_) {
        // The first sheet goes straight from pixels to its own projection, as it does in the
        // transformer.
        if (t == Target::MapProjection && &s == &first) {
            for (const Pixel& p : densified(s.frame)) {
                const Projected q = s.model->toProjected(p);
                b.add(q.east, q.north);
            }
            continue;
        }
        // A copy, because the datum shift below changes places in place and the outline is needed
        // again for other targets.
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
    // The sum is finite only if all four bounds are.
    if (b.empty() || !std::isfinite(b.minX + b.maxX + b.minY + b.maxY))
        throw ExportError("Карты не дают области для экспорта");
    return b;
}

// The side of a scan pixel in output units, taken from the finest sheet so that no sheet loses
// detail. It is measured at each scan's centre; a sheet where that fails is passed over, and only
// if all fail is there an error.
double Core::sourcePixel(Target t) const {
    double finest = HUGE_VAL;
    for (const Sheet& s : sheets_) {
        const double cx = s.scan->width() / 2.0, cy = s.scan->height() / 2.0;
        std::array<double, 3> x{cx, cx + 1, cx}, y{cy, cy, cy + 1};
        // With this unit geotransform output pixels are output coordinates, so run gives the
        // latter directly.
        auto t0 = SheetTransformer::make(t, {0, 1, 0, 0, 0, 1}, s, sheets_.front());
        std::array<int, 3> ok{};
        t0->run(false, 3, x.data(), y.data(), ok.data());
        // The area of the parallelogram made by a step right and a step down, which holds for
        // turned scans too. Steps of (2, 0) and (0, −2) give 4, and the root gives a pixel of 2.
        const double area = std::abs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]));
        if (ok[0] && ok[1] && ok[2] && area > 0 && std::isfinite(area))
            finest = std::min(finest, std::sqrt(area));
    }
    if (!std::isfinite(finest))
        throw ExportError("Размер пикселя снимка в проекции вывода не определить");
    return finest;
}

void Core::warp(GDALDatasetH dst, const std::array<double, 6>& gt, Target t, bool fresh,
                double from, double to) {
    const int w = GDALGetRasterXSize(dst), h = GDALGetRasterYSize(dst);
    const double span = to - from;
    const bool atlas = sheets_.size() > 1;
    for (std::size_t k = 0; k < sheets_.size(); ++k) {
        const Sheet& s = sheets_[k];
        // the part of the output this sheet covers
        std::unique_ptr<SheetTransformer> forward =
            SheetTransformer::make(t, gt, s, sheets_.front());
        // The outline is carried to output pixels to find the window this sheet can touch, so that
        // GDAL does not work over the whole output for each sheet.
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
        // A pixel of margin on each side makes room for the half pixel added to the cut below;
        // clamping keeps the window inside the dataset.
        const int x0 = std::clamp(static_cast<int>(std::floor(b.minX)) - 1, 0, w);
        const int y0 = std::clamp(static_cast<int>(std::floor(b.minY)) - 1, 0, h);
        const int x1 = std::clamp(static_cast<int>(std::ceil(b.maxX)) + 1, 0, w);
        const int y1 = std::clamp(static_cast<int>(std::ceil(b.maxY)) + 1, 0, h);
        // A sheet that does not reach this output at all is passed over, which is not an error.
        if (b.empty() || x1 <= x0 || y1 <= y0)
            continue;

        // The outline kept, in the scan's pixels. In an atlas, a frame whose corners have places
        // follows its sides' places (meridians and parallels), densified at about an output
        // pixel, so that neighbours' shared sides are one line in the output; and it reaches half
        // an output pixel beyond them, so that pixels on the line are not left to neither.
        std::vector<Pixel> cut = s.frame;
        if (atlas && s.frameMapLL.size() == 4) {
            const double perimeter = (b.maxX - b.minX + b.maxY - b.minY) * 2;
            // A quarter of the perimeter is the mean side in output pixels: a window of 1000 × 600
            // gives 3200 / 4 = 800 points a side. The lower bound keeps small sheets curved, the
            // upper one keeps the cutline manageable.
            const int perEdge = std::clamp(static_cast<int>(perimeter / 4), 8, 4096);
            std::vector<LatLon> along;
            for (std::size_t i = 0; i < 4; ++i) {
                const LatLon &a = s.frameMapLL[i], &c = s.frameMapLL[(i + 1) % 4];
                for (int j = 0; j < perEdge; ++j) {
                    const double f = double(j) / perEdge;
                    // Interpolating in degrees keeps a side of constant latitude on its parallel,
                    // where a straight line between pixels would leave it.
                    along.push_back({a.lat + (c.lat - a.lat) * f, a.lon + (c.lon - a.lon) * f});
                }
            }
            const std::vector<Pixel> px = s.model->fromMapDatum(along);
            if (std::all_of(px.begin(), px.end(),
                            [](const Pixel& p) { return std::isfinite(p.x + p.y); }))
                cut = px;
        }
        if (atlas) {
            // half an output pixel, in the scan's pixels
            std::array<double, 2> px{s.scan->width() / 2.0, s.scan->width() / 2.0 + 1},
                py{s.scan->height() / 2.0, s.scan->height() / 2.0};
            std::array<int, 2> fine{};
            forward->run(false, 2, px.data(), py.data(), fine.data());
            // Output pixels per scan pixel, measured along one step right at the centre. At 0.25,
            // half an output pixel is 0.5 / 0.25 = 2 scan pixels.
            const double outPerScan = std::hypot(px[1] - px[0], py[1] - py[0]);
            if (fine[0] && fine[1] && outPerScan > 0)
                cut = grown(cut, 0.5 / outPerScan);
        }

        GDALWarpOptions* o = GDALCreateWarpOptions();
        o->hSrcDS = s.scan->dataset();
        o->hDstDS = dst;
        o->nBandCount = 3;
        // Allocated with CPLMalloc because GDALDestroyWarpOptions frees these arrays with GDAL's
        // own allocator.
        o->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * 3));
        o->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * 3));
        for (int i = 0; i < 3; ++i)
            o->panSrcBands[i] = s.scan->bands()[i], o->panDstBands[i] = i + 1;
        o->nSrcAlphaBand = s.scan->alpha();
        // Band 4 is the alpha band, as createGeoTiff lays it out; the colours fill bands 1 to 3.
        o->nDstAlphaBand = 4;
        // When the scan is shrunk noticeably, averaging takes in all the scan pixels under an
        // output pixel; near one to one, bilinear keeps more sharpness.
        o->eResampleAlg = reduction_ >= 1.5 ? GRA_Average : GRA_Bilinear;
        o->dfWarpMemoryLimit = 64.0 * 1024 * 1024;
        o->papszWarpOptions = CSLSetNameValue(o->papszWarpOptions, "NUM_THREADS", "ALL_CPUS");
        // Only the first sheet starts from an empty window. A later one has to leave what its
        // predecessors drew.
        if (fresh && k == 0)
            o->papszWarpOptions = CSLSetNameValue(o->papszWarpOptions, "INIT_DEST", "0");
        // where the scan's outline is its frame, the rest of the sheet is left out
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        for (const Pixel& p : cut)
            OGR_G_AddPoint_2D(ring, p.x, p.y);
        // OGR wants a ring's last point to equal its first, and cut is kept open.
        OGR_G_AddPoint_2D(ring, cut[0].x, cut[0].y);
        OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
        // The polygon takes ownership of the ring, so only the polygon is destroyed later.
        OGR_G_AddGeometryDirectly(polygon, ring);
        // GDAL reads the cutline in source pixels, which is why the outlines above are all brought
        // to the scan.
        o->hCutline = polygon;
        void* exact = forward.release();
        // Interpolates between exact points as long as the error stays within an eighth of a
        // pixel, which saves most of the projection work. From the next line on it owns the exact
        // transformer, and destroying it frees both.
        o->pTransformerArg = GDALCreateApproxTransformer(SheetTransformer::transform, exact, 0.125);
        GDALApproxTransformerOwnsSubtransformer(o->pTransformerArg, TRUE);
        o->pfnTransformer = GDALApproxTransform;
        // Each sheet gets an equal share: of four sheets between 0 and 0.8, the second runs from
        // 0.2 to 0.4.
        progress_.part(from + span * k / sheets_.size(), from + span * (k + 1) / sheets_.size());
        o->pfnProgress = &Progress::gdal;
        o->pProgressArg = &progress_;

        QuietGdal quiet;
        // Drops any message left from earlier work, so that what is taken after the warp belongs
        // to this sheet.
        takeUnhandledError();
        CPLErr err = CE_Failure;
        {
            // In a scope of its own so that the operation is gone before the transformer and
            // options are freed. If Initialize fails, err keeps its CE_Failure.
            GDALWarpOperation op;
            if (op.Initialize(o) == CE_None)
                err = op.ChunkAndWarpMulti(x0, y0, x1 - x0, y1 - y0);
        }
        std::string why = takeUnhandledError();
        if (why.empty())
            why = QuietGdal::reason();
        GDALDestroyApproxTransformer(o->pTransformerArg);
        // The transformer and cutline are freed by hand and their pointers cleared, so that
        // GDALDestroyWarpOptions does not touch the cutline again.
        o->pTransformerArg = nullptr;
        OGR_G_DestroyGeometry(polygon);
        o->hCutline = nullptr;
        GDALDestroyWarpOptions(o);
        // Tested before err, because a cancelled warp also comes back as failed. Both exceptions
        // wait until everything is freed.
        if (progress_.cancelled())
            throw ExportCancelled();
        if (err != CE_None) {
            // a write that failed is no fault of the scan's
            if (const std::string full = writing_ ? writing_->writeProblem() : ""; !full.empty())
                throw ExportError("Не удалось записать " + named(out_) + ": " + full);
            throw ExportError(named(s.image) + ": " + damagedScan(why));
        }
    }
}

Dataset
Core::createGeoTiff(const fs::path& path, int w, int h, const std::array<double, 6>& gt,
                    std::initializer_list<std::pair<const char*, const char*>> options) const {
    QuietGdal quiet;
    CPLStringList co;
    co.SetNameValue("TILED", "YES");
    for (const auto& [name, value] : options)
        co.SetNameValue(name, value);
    // Set after the caller's options and so prevails over them. It lets GDAL choose BigTIFF when
    // the file might outgrow the 4 GB of a plain TIFF.
    co.SetNameValue("BIGTIFF", "IF_SAFER");
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (!driver)
        throw ExportError("В этой сборке нет драйвера GeoTIFF");
    Dataset dst(GDALCreate(driver, gdalName(path).c_str(), w, h, 4, GDT_Byte, co.List()));
    // Messages name out_ and not path, which may be a temporary file the user never chose.
    if (!dst)
        throw ExportError("Не удалось создать файл " + named(out_) + ": " +
                          writeFailure(QuietGdal::reason()));
    // The C function takes a non-const pointer but only reads the six numbers.
    if (GDALSetGeoTransform(dst.get(), const_cast<double*>(gt.data())) != CE_None)
        throw ExportError("Не удалось записать привязку в " + named(out_) + ": " +
                          writeFailure(QuietGdal::reason()));
    GDALSetRasterColorInterpretation(GDALGetRasterBand(dst.get(), 4), GCI_AlphaBand);
    return dst;
}

void Core::buildOverviews(GDALDatasetH dst, const std::vector<int>& factors, double from,
                          double to) {
    if (factors.empty())
        return;
    progress_.part(from, to);
    QuietGdal quiet;
    // Zero bands with a null list means all of them, alpha included.
    const CPLErr err = GDALBuildOverviews(dst, "AVERAGE", static_cast<int>(factors.size()),
                                          factors.data(), 0, nullptr, &Progress::gdal, &progress_);
    if (progress_.cancelled())
        throw ExportCancelled();
    if (err != CE_None)
        throw ExportError("Не удалось построить уменьшенные уровни в " + named(out_) + ": " +
                          writeFailure(QuietGdal::reason()));
}

// Prefers the writer's own account of what went wrong. Otherwise GDAL's text is used, with each
// mention of the temporary file replaced by the output's name.
std::string Core::writeFailure(const std::string& library) const {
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

// A single map keeps the title from its calibration. An atlas has no one title, and a blank one
// says nothing, so both fall back to the output's file name without its extension.
std::string Core::title() const {
    if (sheets_.size() == 1) {
        const std::string t = utf8(calibration::trim(sheets_[0].source->doc.line(1)));
        if (!t.empty())
            return t;
    }
    return calibration::utf8Path(out_.stem());
}

} // namespace georef::exporting
