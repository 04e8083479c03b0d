/*
 * Builds the link between the pixels of a scan and places on the ground from a calibration
 * document, and evaluates it both ways. Building resolves the datum, lets GDAL read the
 * projection, reads the control points, brings them all into projected coordinates and fits a
 * first-order map, whose inverse is kept beside it. A pixel then goes through the fit, out of the
 * projection and, for WGS 84, through a Molodensky shift; a place takes the opposite path.
 * Longitudes are folded around one central longitude, which therefore has to be known before the
 * fit is made. Conversions of one place throw when the projection fails, while the batch ones
 * return NaN for that element.
 */
#include "model.h"

#include "geometry.h"

#include "codepage.h"
#include "datums.h"
#include "fields.h"
#include "layout.h"
#include "numbers.h"
#include "setup.h"

#include "quietgdal.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace georef {

using calibration::Document;
namespace pf = calibration::layout::pointfield;

namespace {

// GDAL objects are given back through GDAL's own call, so that they are freed by the library that
// allocated them.
struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* t) const {
        OGRCoordinateTransformation::DestroyCT(t);
    }
};
using Transform = std::unique_ptr<OGRCoordinateTransformation, TransformDeleter>;

// GDAL's reason, in brackets, or nothing.
std::string because() {
    // Callers build their message while their QuietGdal object is still alive, and the reason is
    // asked for within that scope.
    const std::string r = QuietGdal::reason();
    return r.empty() ? r : " (" + r + ")";
}

std::string utf8(std::string_view cp1251) { return calibration::cp1251ToUtf8(cp1251); }

// A number of a Point line; a field that does not read names its line and point.
double number(const calibration::FieldCut& line, std::size_t n, std::size_t lineNo) {
    try {
        return static_cast<double>(calibration::readDecimal(line[n]));
    } catch (const calibration::ConversionError& e) {
        // Rethrown as ModelError so that callers of the model meet one type. The line number is
        // counted from 0 here and from 1 in the message, and the point's name has to leave
        // Windows-1251 before it is joined to UTF-8 text.
        throw ModelError(calibration::withFullStop(e.what()) + " (строка " +
                         std::to_string(lineNo + 1) + ", " +
                         utf8(calibration::trim(line[pf::name])) + ")");
    }
}

bool hasLetter(const calibration::FieldCut& line, std::size_t n, char letter) {
    const std::string_view f = calibration::trim(line[n]);
    // The letter must be given as an ASCII capital, since the small one is derived from it. A
    // longer field such as "South" does not match, and the coordinate then keeps its sign.
    return f.size() == 1 && (f[0] == letter || f[0] == letter + ('a' - 'A'));
}

struct Affine { // e = c[0] + c[1] x + c[2] y, n = c[3] + c[4] x + c[5] y
    double c[6] = {};
    // Sets this to the inverse of a, which must be another object, because its coefficients are
    // still read while these are written. With a zero or non-finite determinant nothing is changed
    // and false comes back.
    bool invert(const Affine& a) {
        const double det = a.c[1] * a.c[5] - a.c[2] * a.c[4];
        if (!std::isfinite(det) || det == 0)
            return false;
        c[1] = a.c[5] / det;
        c[2] = -a.c[2] / det;
        c[4] = -a.c[4] / det;
        c[5] = a.c[1] / det;
        // The offsets use the linear part just computed, so they come last. For e = 100 + 2x, n =
        // 500 − 2y the determinant is −4, c[1] is 0.5, c[5] is −0.5, and the offsets are −50 and
        // 250: e = 100, n = 500 lead back to pixel (0, 0).
        c[0] = -(c[1] * a.c[0] + c[2] * a.c[3]);
        c[3] = -(c[4] * a.c[0] + c[5] * a.c[3]);
        return true;
    }
    void apply(double x, double y, double& e, double& n) const {
        e = c[0] + c[1] * x + c[2] * y;
        n = c[3] + c[4] * x + c[5] * y;
    }
};

// Least squares over the points, computed about their means. Two points give scale and offset
// along each axis without rotation, as readers of the format take them.
Affine fit(const std::vector<ControlPoint>& pts) {
    Affine a;
    // Both points are read before the size is looked at, so the caller must have made sure that
    // there are at least two.
    const ControlPoint &p0 = pts[0], &p1 = pts[1];
    if (pts.size() == 2) {
        if (p0.pixel.x == p1.pixel.x || p0.pixel.y == p1.pixel.y)
            throw ModelError("Две точки привязки лежат на одной вертикали или горизонтали "
                             "снимка: по ним карту не привязать");
        // c[2] and c[4] stay 0. Pixels (100, 200) and (300, 600) with eastings 1000 and 1400 and
        // northings 5000 and 4200 give scales 2 and −2 and offsets 800 and 5400. Equal x or equal
        // y was refused above because it would divide by zero here.
        a.c[1] = (p1.east - p0.east) / (p1.pixel.x - p0.pixel.x);
        a.c[5] = (p1.north - p0.north) / (p1.pixel.y - p0.pixel.y);
        a.c[0] = p0.east - p0.pixel.x * a.c[1];
        a.c[3] = p0.north - p0.pixel.y * a.c[5];
        return a;
    }
    const double n = static_cast<double>(pts.size());
    double mx = 0, my = 0, me = 0, mn = 0;
    for (const auto& p : pts) {
        mx += p.pixel.x;
        my += p.pixel.y;
        me += p.east;
        mn += p.north;
    }
    // Projected coordinates may run to millions while the points differ by far less; subtracting
    // the means first keeps those differences from being lost in the sums of products.
    mx /= n, my /= n, me /= n, mn /= n;
    double sxx = 0, sxy = 0, syy = 0, sxe = 0, sye = 0, sxn = 0, syn = 0;
    for (const auto& p : pts) {
        const double x = p.pixel.x - mx, y = p.pixel.y - my, e = p.east - me, v = p.north - mn;
        sxx += x * x, sxy += x * y, syy += y * y;
        sxe += x * e, sye += y * e, sxn += x * v, syn += y * v;
    }
    const double det = sxx * syy - sxy * sxy;
    // det / (sxx · syy) is 1 minus the squared correlation of x and y, so the limit does not
    // depend on the size of the image. Pixels (0, 0), (1, 1), (2, 2) give sums of 2 each and det
    // 0, and are refused. Written as a negated "greater than", the test also refuses NaN.
    if (!(det > 1e-12 * sxx * syy) || sxx == 0 || syy == 0)
        throw ModelError("Точки привязки лежат на одной прямой снимка: по ним карту не привязать");
    // Cramer's rule on the normal equations, once for east and once for north; both share the same
    // pixel sums and so the same determinant.
    a.c[1] = (sxe * syy - sye * sxy) / det;
    a.c[2] = (sye * sxx - sxe * sxy) / det;
    a.c[4] = (sxn * syy - syn * sxy) / det;
    a.c[5] = (syn * sxx - sxn * sxy) / det;
    // A least-squares plane passes through the mean point, which gives the offsets.
    a.c[0] = me - a.c[1] * mx - a.c[2] * my;
    a.c[3] = mn - a.c[4] * mx - a.c[5] * my;
    return a;
}

// How well v ≈ a·x + b·y + c over the points' pixels: the RMS left, and |(a, b)|; an RMS of
// HUGE_VAL where the pixels lie on one line.
struct PlaneFit {
    double rms = HUGE_VAL, slope = 0;
};
// v holds one value per point, in the order of pts.
PlaneFit planeFit(const std::vector<ControlPoint>& pts, const std::vector<double>& v) {
    const double n = static_cast<double>(pts.size());
    double mx = 0, my = 0, mv = 0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        mx += pts[i].pixel.x, my += pts[i].pixel.y, mv += v[i];
    mx /= n, my /= n, mv /= n;
    double sxx = 0, sxy = 0, syy = 0, sxv = 0, syv = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double x = pts[i].pixel.x - mx, y = pts[i].pixel.y - my, w = v[i] - mv;
        sxx += x * x, sxy += x * y, syy += y * y, sxv += x * w, syv += y * w;
    }
    const double det = sxx * syy - sxy * sxy;
    PlaneFit f;
    // The result returned here still has its initial RMS of HUGE_VAL, which is how callers learn
    // that the pixels define no plane.
    if (!(det > 1e-12 * sxx * syy))
        return f;
    const double a = (sxv * syy - syv * sxy) / det, b = (syv * sxx - sxv * sxy) / det;
    double sum = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // Everything is taken about the means, so the constant c cancels and is never computed.
        const double r = v[i] - mv - a * (pts[i].pixel.x - mx) - b * (pts[i].pixel.y - my);
        sum += r * r;
    }
    f.rms = std::sqrt(sum / n);
    f.slope = std::hypot(a, b);
    return f;
}

// The longitude the points' ones are taken within 180° of. Usually the middle of them on the
// circle, so that a map across 180° has continuous ones (179 and 181). A map spanning more than
// 180° needs its longitudes unwrapped along the image instead: each written longitude is tried
// as the map's west end (those west of it taken 360° on), and one of these wins where it puts
// the longitudes on the pixels clearly better, or with a pixel's ground shape clearly nearer a
// square (a map from 170°W to 170°E is not one 20° wide with pixels 17 times taller than wide).
double unwrappedCentre(const std::vector<ControlPoint>& pts) {
    double sx = 0, sy = 0, midLat = 0;
    for (const auto& p : pts) {
        sx += std::cos(p.position.lon * kDegree);
        sy += std::sin(p.position.lon * kDegree);
        midLat += p.position.lat / static_cast<double>(pts.size());
    }
    // The direction of the summed unit vectors. Points at 179 and −179 add up to a vector pointing
    // at 180, where a plain average would say 0. An empty list, which fromDocument does pass,
    // gives 0.
    const double circular = sx != 0 || sy != 0 ? std::atan2(sy, sx) / kDegree : 0;
    if (pts.size() < 3)
        return circular;
    std::vector<double> lat;
    for (const auto& p : pts)
        lat.push_back(p.position.lat);
    // Latitudes do not wrap, so their fit serves as the yardstick for the longitudes. If they do
    // not vary over the image, or the pixels lie on one line, there is nothing to judge by.
    const PlaneFit latFit = planeFit(pts, lat);
    if (!(latFit.slope > 0) || latFit.rms == HUGE_VAL)
        return circular;
    // how far a pixel's ground shape is from a square, whether the map draws degrees square or
    // metres square
    const double squeeze = std::max(std::cos(midLat * kDegree), 1e-3);
    auto judge = [&](const std::vector<double>& lon, double& rms, double& shape) {
        const PlaneFit f = planeFit(pts, lon);
        rms = f.rms;
        const double ratio = f.slope / latFit.slope;
        // Logarithms make twice too tall and twice too wide count alike. At latitude 60° squeeze
        // is 0.5: a ratio of 2 is log 2 off for square degrees but 0 off for square metres, and
        // the smaller one counts.
        shape = ratio > 0 ? std::min(std::abs(std::log(ratio)), std::abs(std::log(ratio * squeeze)))
                          : HUGE_VAL;
    };
    // Brings longitudes to the same turn as Impl::near will once this centre is chosen; around
    // 180, −179 becomes 181.
    auto folded = [&](double centre) {
        std::vector<double> lon;
        for (const auto& p : pts) {
            const double d = p.position.lon - centre;
            lon.push_back(std::abs(d) <= 180 ? p.position.lon
                                             : p.position.lon - 360 * std::round(d / 360));
        }
        return lon;
    };
    // The circular middle is the choice to beat.
    double bestRms, bestShape;
    judge(folded(circular), bestRms, bestShape);
    double best = circular;
    std::vector<double> wests;
    for (const auto& p : pts)
        wests.push_back(p.position.lon);
    std::sort(wests.begin(), wests.end());
    wests.erase(std::unique(wests.begin(), wests.end()), wests.end());
    // Longitudes −170, 0 and 170 stay as written for west = −170, which makes the centre 0; for
    // west = 0 the first becomes 190 and the centre 95.
    for (const double west : wests) {
        std::vector<double> lon;
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (const auto& p : pts) {
            lon.push_back(p.position.lon < west ? p.position.lon + 360 : p.position.lon);
            lo = std::min(lo, lon.back()), hi = std::max(hi, lon.back());
        }
        double rms, shape;
        judge(lon, rms, shape);
        // A margin of a thousandth of the span, 0.34° on a map 340° wide, keeps rounding and
        // slightly misplaced points from deciding the choice.
        const double tolerance = 1e-6 + 1e-3 * (hi - lo);
        const bool fitsBetter = rms + tolerance < bestRms / 2;
        // A plane passes through any three points not on one line, so with three points the RMS is
        // about 0 for every candidate and the pixel shape alone can decide. It has to be nearer a
        // square by more than a factor of 2.
        const bool squarer = rms <= bestRms + tolerance && shape < bestShape - std::log(2.0);
        if (fitsBetter || squarer) {
            bestRms = rms, bestShape = shape;
            // For longitudes written from −180 to 180 the span is at most 360, so this middle has
            // all of them within reach and Impl::near later reproduces the same unwrapping.
            best = (lo + hi) / 2;
        }
    }
    return best;
}

} // namespace

// Filled by fromDocument and then read through const methods.
struct Model::Impl {
    std::vector<ControlPoint> points;
    std::vector<Residual> residuals;
    std::string datum;
    bool geographic = false;
    bool wgs84 = false;
    OGRSpatialReference projected, geodetic;
    // Both stay null on a geographic map, so every use has to be preceded by a look at geographic.
    Transform toProjected, toGeodetic;
    geodesy::MolodenskyParameters shift{};
    double a = 0, e2 = 0; // the datum's ellipsoid
    Affine forward, inverse;
    double centralLon = 0; // longitudes are taken within 180° of it: maps may cross 180°

    // within 180° of the centre, both ends included: a whole-world map keeps −180 and 180 apart
    double near(double lon) const {
        const double d = lon - centralLon;
        // With the centre at 170, −175 is 345 away and becomes 185. The small margin keeps a
        // longitude on the very edge from jumping a whole turn through rounding. NaN stays NaN.
        return std::abs(d) <= 180 + 1e-9 ? lon : lon - 360 * std::round(d / 360);
    }
    void project(double lon, double lat, double& e, double& n) const {
        // The longitude is folded before it is projected because on a geographic map it is itself
        // the projected easting, and a jump of 360 would throw the pixel off the image. A failure
        // becomes NaN, which passes through the fit and is caught by the public method.
        e = near(lon), n = lat;
        if (!geographic && !toProjected->Transform(1, &e, &n))
            e = n = std::nan("");
    }
    void unproject(double e, double n, double& lon, double& lat) const {
        lon = e, lat = n;
        if (!geographic && !toGeodetic->Transform(1, &lon, &lat))
            lon = lat = std::nan("");
        lon = near(lon);
    }
    LatLon toMap(Pixel p) const {
        double e, n, lon, lat;
        forward.apply(p.x, p.y, e, n);
        unproject(e, n, lon, lat);
        return {lat, lon};
    }
    Pixel fromMap(LatLon g) const {
        double e, n;
        project(g.lon, g.lat, e, n);
        Pixel p;
        inverse.apply(e, n, p.x, p.y);
        return p;
    }
    LatLon toWgs(LatLon g) const {
        if (wgs84)
            return g;
        // The height is taken as 0 and the resulting height is dropped.
        const geodesy::LatLon w = geodesy::molodensky(shift, g.lat, g.lon, 0);
        return {static_cast<double>(w.lat), static_cast<double>(w.lon)};
    }
    // Distance on the ground between two nearby places of the map's datum, m.
    double metres(LatLon p, LatLon q) const {
        // Uses the ellipsoid's two radii of curvature at the middle latitude, which suits short
        // distances only. Both longitudes must be on the same turn: 179 and −179 would count as
        // 358° apart. On WGS 84 at the equator, 0.001° is about 110.6 m north or 111.3 m east.
        const double phi = (p.lat + q.lat) / 2 * kDegree;
        const double s = std::sin(phi), w = std::sqrt(1 - e2 * s * s);
        const double meridian = a * (1 - e2) / (w * w * w), normal = a / w;
        const double dn = (q.lat - p.lat) * kDegree * meridian;
        const double de = (q.lon - p.lon) * kDegree * normal * std::cos(phi);
        return std::hypot(dn, de);
    }
};

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the whole type to destroy it.
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

Model Model::fromDocument(const Document& doc) {
    using calibration::beginsWith;
    using calibration::field;
    using calibration::isBlank;
    using calibration::trim;
    auto m = std::make_unique<Impl>();
    if (const std::string problem = dataProblem(); !problem.empty())
        throw ModelError(problem);

    // The datum, from the list the projection library and our datum change both use.
    m->datum = std::string(trim(field(doc.line(calibration::layout::kDatumLine), 1)));
    const auto datum = geodesy::findOziDatum(m->datum);
    if (!datum)
        throw ModelError("Датум «" + utf8(m->datum) + "» неизвестен");
    const auto ellipsoid = geodesy::findOziEllipsoid(datum->ellipsoid);
    if (!ellipsoid)
        throw ModelError("Эллипсоид датума «" + utf8(m->datum) + "» неизвестен");
    m->a = static_cast<double>(ellipsoid->a);
    // The list holds the inverse flattening. 298.257 gives f = 0.0033528 and a squared
    // eccentricity of 0.0066944.
    const double f = 1 / static_cast<double>(ellipsoid->invf);
    m->e2 = f * (2 - f);
    m->wgs84 = m->datum == "WGS 84";
    m->shift =
        geodesy::molodenskyToWgs84(ellipsoid->a, ellipsoid->invf, datum->dx, datum->dy, datum->dz);

    // The projection. Its reader wants a "Projection Setup" line even where the projection
    // takes no parameters; a calibration without one gets an empty one.
    std::size_t projectionLine = 0, setupLine = 0;
    // Index 0 stands for "not found yet". The first line of each kind wins, and the search ends
    // once both are known.
    for (std::size_t i = 0; i < doc.lineCount() && !(projectionLine && setupLine); ++i) {
        if (!projectionLine && beginsWith(doc.line(i), "Map Projection"))
            projectionLine = i;
        else if (!setupLine && beginsWith(doc.line(i), "Projection Setup"))
            setupLine = i;
    }
    if (!projectionLine)
        throw ModelError("В привязке нет строки «Map Projection»");
    std::vector<std::string> lines;
    // All lines up to the later of the two are copied, so that each keeps its index; the datum
    // line is replaced by index below.
    for (std::size_t i = 0; i <= std::max(projectionLine, setupLine); ++i)
        lines.emplace_back(doc.line(i));
    if (!setupLine)
        lines.emplace_back("Projection Setup,,,,,,,,,,");
    // GDAL reads C strings: a zero byte would cut a line short unsaid, and a datum name it reads
    // otherwise than we do has crashed it. It is given the name we found, and no zero bytes.
    if (lines.size() > calibration::layout::kDatumLine)
        lines[calibration::layout::kDatumLine] = m->datum + ",WGS 84";
    for (std::string& l : lines)
        std::replace(l.begin(), l.end(), '\0', ' ');
    // These pointers go into the strings of lines, which must not be changed or added to from here
    // until GDAL has read them. The null pointer marks the end of the list.
    std::vector<const char*> c;
    for (const auto& l : lines)
        c.push_back(l.c_str());
    c.push_back(nullptr);
    const std::string projectionName(trim(field(doc.line(projectionLine), 2)));
    {
        QuietGdal quiet;
        if (m->projected.importFromOzi(c.data()) != OGRERR_NONE)
            throw ModelError("Проекция «" + utf8(projectionName) + "» не поддерживается" +
                             because());
        // Longitude comes first in every array handed to the transformations, so both reference
        // systems need this order; otherwise GDAL may expect latitude first for some of them.
        m->projected.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        m->geographic = m->projected.IsGeographic();
        // The clone belongs to the caller; the unique_ptr frees it once it has been copied into
        // the model.
        std::unique_ptr<OGRSpatialReference> geog(m->projected.CloneGeogCS());
        if (!geog)
            throw ModelError("Проекция «" + utf8(projectionName) + "» не поддерживается" +
                             because());
        m->geodetic = *geog;
        m->geodetic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (!m->geographic) {
            m->toProjected.reset(OGRCreateCoordinateTransformation(&m->geodetic, &m->projected));
            m->toGeodetic.reset(OGRCreateCoordinateTransformation(&m->projected, &m->geodetic));
            if (!m->toProjected || !m->toGeodetic)
                throw ModelError("Проекция «" + utf8(projectionName) + "» не поддерживается" +
                                 because());
        }
    }

    // The used Point lines: in degrees where the degree fields are filled, else in the grid.
    // Places go through the projection all at once: a calibration may hold thousands.
    std::vector<bool> inGrid;
    for (std::size_t i = calibration::layout::kFirstPointLine; i < doc.lineCount(); ++i) {
        const std::string_view text = doc.line(i);
        // Point lines are looked for up to the first line that begins with "Projection"; one
        // standing after it takes no part.
        if (beginsWith(text, "Projection"))
            break;
        if (!beginsWith(text, "Point"))
            continue;
        const calibration::FieldCut line(text);
        if (isBlank(line[pf::pixelX]))
            continue;
        ControlPoint p;
        p.line = i;
        p.name = std::string(trim(line[pf::name]));
        p.pixel = {number(line, pf::pixelX, i), number(line, pf::pixelX + 1, i)};
        // in degrees only when all four degree and minute fields are filled, as GDAL reads
        // it; half-filled degrees without a grid place are read, so that the reason is said
        const bool degrees = !isBlank(line[pf::latDegrees]) && !isBlank(line[pf::latMinutes]) &&
                             !isBlank(line[pf::lonDegrees]) && !isBlank(line[pf::lonMinutes]);
        const bool someDegrees = !isBlank(line[pf::latDegrees]) || !isBlank(line[pf::latMinutes]) ||
                                 !isBlank(line[pf::lonDegrees]) || !isBlank(line[pf::lonMinutes]);
        // A filled easting is enough to choose the grid; the northing is then read as well, and
        // one that does not read is reported by number().
        const bool grid = !isBlank(line[pf::gridEasting]);
        if (degrees || (someDegrees && !grid)) {
            // The sign is applied after the minutes are added: 30 and 15.5 with W become 30.258333
            // and then −30.258333.
            double lat = number(line, pf::latDegrees, i) + number(line, pf::latMinutes, i) / 60;
            double lon = number(line, pf::lonDegrees, i) + number(line, pf::lonMinutes, i) / 60;
            if (hasLetter(line, pf::latHemisphere, 'S'))
                lat = -lat;
            if (hasLetter(line, pf::lonHemisphere, 'W'))
                lon = -lon;
            p.position = {lat, lon};
            inGrid.push_back(false);
        } else if (grid) {
            p.east = number(line, pf::gridEasting, i);
            p.north = number(line, pf::gridEasting + 1, i);
            inGrid.push_back(true);
        } else {
            continue; // a point with a pixel but no place yet
        }
        // inGrid has received exactly one entry for this point, so the two lists stay in step; a
        // point without a place left the loop before either grew.
        m->points.push_back(std::move(p));
    }
    {
        QuietGdal quiet;
        // First the points in degrees go into the projection, then those in the grid go out of it,
        // so that afterwards each point has both forms.
        for (const bool grid : {false, true}) {
            std::vector<double> x, y;
            for (std::size_t k = 0; k < m->points.size(); ++k) {
                if (inGrid[k] != grid)
                    continue;
                const ControlPoint& p = m->points[k];
                x.push_back(grid ? p.east : p.position.lon);
                y.push_back(grid ? p.north : p.position.lat);
            }
            // Preset to TRUE because no transformation runs on a geographic map, where the values
            // are taken over as they are.
            std::vector<int> ok(x.size(), TRUE);
            if (!x.empty() && !m->geographic)
                (grid ? m->toGeodetic : m->toProjected)
                    ->Transform(x.size(), x.data(), y.data(), nullptr, ok.data());
            // j counts through the packed arrays in the order in which they were filled from the
            // points.
            for (std::size_t k = 0, j = 0; k < m->points.size(); ++k) {
                if (inGrid[k] != grid)
                    continue;
                ControlPoint& p = m->points[k];
                if (grid)
                    p.position = {y[j], x[j]};
                else
                    p.east = x[j], p.north = y[j];
                // j moves on within this test, so x[j - 1] and y[j - 1] are still this point's
                // values.
                if (!ok[j++] || !std::isfinite(x[j - 1]) || !std::isfinite(y[j - 1]))
                    throw ModelError("Точку " + utf8(p.name) + " (строка " +
                                     std::to_string(p.line + 1) +
                                     ") нельзя перевести в проекцию карты");
            }
        }
    }
    m->centralLon = unwrappedCentre(m->points);
    for (auto& p : m->points) {
        p.position.lon = m->near(p.position.lon);
        // The easting of a geographic map is the longitude and has to be folded with it. Points at
        // 179 and −179 become 179 and 181, and the fit sees 2° between them instead of −358°.
        if (m->geographic)
            p.east = p.position.lon;
    }
    if (m->points.size() < 2)
        throw ModelError(m->points.empty()
                             ? "В привязке нет точек с координатами"
                             : "В привязке одна точка с координатами: нужно хотя бы две");
    m->forward = fit(m->points);
    for (double v : m->forward.c)
        if (!std::isfinite(v))
            throw ModelError("Привязка по этим точкам не даёт конечных координат");
    // The pixels have passed fit(), but the places may still lie on one line: two points of equal
    // easting make c[1] and the determinant 0, and no pixel could be found for a place.
    if (!m->inverse.invert(m->forward))
        throw ModelError("Точки привязки лежат на одной прямой снимка: по ним карту не привязать");

    // Each point is compared in both directions: its pixel is carried to the ground for the
    // metres, and its written place is carried to the image for the pixels.
    if (m->points.size() >= 3) {
        QuietGdal quiet;
        std::vector<double> x, y;
        for (const auto& p : m->points) {
            double e, n;
            m->forward.apply(p.pixel.x, p.pixel.y, e, n);
            x.push_back(e);
            y.push_back(n);
        }
        std::vector<int> ok(x.size(), TRUE);
        if (!m->geographic)
            m->toGeodetic->Transform(x.size(), x.data(), y.data(), nullptr, ok.data());
        for (std::size_t k = 0; k < m->points.size(); ++k) {
            const ControlPoint& p = m->points[k];
            double px, py;
            m->inverse.apply(p.east, p.north, px, py);
            // A fitted place that the projection cannot take back leaves NaN metres for that point
            // and does not reject the calibration. The longitude is folded to the turn of the
            // written one before the two are compared.
            const double metres =
                ok[k] ? m->metres(p.position, {y[k], m->near(x[k])}) : std::nan("");
            m->residuals.push_back({metres, std::hypot(px - p.pixel.x, py - p.pixel.y)});
        }
    }
    return Model(std::move(m));
}

const std::vector<ControlPoint>& Model::points() const { return impl_->points; }
const std::vector<Residual>& Model::residuals() const { return impl_->residuals; }
const std::string& Model::datumName() const { return impl_->datum; }

LatLon Model::toMapDatum(Pixel p) const {
    // Declared before the conversion and alive until the message is built, so that because() can
    // still give GDAL's reason.
    QuietGdal quiet;
    const LatLon g = impl_->toMap(p);
    if (!std::isfinite(g.lat) || !std::isfinite(g.lon))
        throw ModelError("Пиксель вне области, которую может показать проекция карты" + because());
    return g;
}

LatLon Model::toWgs84(Pixel p) const { return mapDatumToWgs84(toMapDatum(p)); }

Pixel Model::fromMapDatum(LatLon g) const {
    QuietGdal quiet;
    const Pixel p = impl_->fromMap(g);
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        throw ModelError("Место вне области проекции карты" + because());
    return p;
}

Pixel Model::fromWgs84(LatLon g) const { return fromMapDatum(wgs84ToMapDatum(g)); }

std::vector<Pixel> Model::fromMapDatum(const std::vector<LatLon>& places) const {
    const std::vector<Projected> q = project(places);
    std::vector<Pixel> out(q.size());
    // The NaN that project() returns for a failed place passes through the fit, so its pixel is
    // NaN too and the order of places is kept.
    for (std::size_t i = 0; i < q.size(); ++i)
        out[i] = fromProjected(q[i]);
    return out;
}

Projected Model::toProjected(Pixel p) const {
    Projected q;
    impl_->forward.apply(p.x, p.y, q.east, q.north);
    return q;
}

Pixel Model::fromProjected(Projected q) const {
    Pixel p;
    impl_->inverse.apply(q.east, q.north, p.x, p.y);
    return p;
}

std::vector<Projected> Model::project(const std::vector<LatLon>& places) const {
    std::vector<double> e(places.size()), n(places.size());
    // Folded as in Impl::project, so that one place and a batch give the same coordinates.
    for (std::size_t i = 0; i < places.size(); ++i)
        e[i] = impl_->near(places[i].lon), n[i] = places[i].lat;
    std::vector<int> ok(places.size(), TRUE);
    if (!places.empty() && !impl_->geographic) {
        QuietGdal quiet;
        impl_->toProjected->Transform(places.size(), e.data(), n.data(), nullptr, ok.data());
    }
    std::vector<Projected> out(places.size());
    // Both coordinates become NaN even if just one is unusable, so a caller can test either.
    for (std::size_t i = 0; i < places.size(); ++i)
        out[i] = ok[i] && std::isfinite(e[i]) && std::isfinite(n[i])
                     ? Projected{e[i], n[i]}
                     : Projected{std::nan(""), std::nan("")};
    return out;
}

std::vector<LatLon> Model::unproject(const std::vector<Projected>& q) const {
    std::vector<double> lon(q.size()), lat(q.size());
    for (std::size_t i = 0; i < q.size(); ++i)
        lon[i] = q[i].east, lat[i] = q[i].north;
    std::vector<int> ok(q.size(), TRUE);
    if (!q.empty() && !impl_->geographic) {
        QuietGdal quiet;
        impl_->toGeodetic->Transform(q.size(), lon.data(), lat.data(), nullptr, ok.data());
    }
    std::vector<LatLon> out(q.size());
    // Folding comes after the projection is undone, so that the longitudes run on across 180° as
    // the control points' do.
    for (std::size_t i = 0; i < q.size(); ++i)
        out[i] = ok[i] && std::isfinite(lon[i]) && std::isfinite(lat[i])
                     ? LatLon{lat[i], impl_->near(lon[i])}
                     : LatLon{std::nan(""), std::nan("")};
    return out;
}

std::string Model::projectionWkt() const {
    // GDAL allocates the text, and CPLFree must release it. Starting from null makes an export
    // that yields nothing come out as an empty string.
    char* text = nullptr;
    QuietGdal quiet;
    impl_->projected.exportToWkt(&text);
    std::string wkt = text ? text : "";
    CPLFree(text);
    return wkt;
}

bool Model::geographic() const { return impl_->geographic; }

LatLon Model::mapDatumToWgs84(LatLon g) const { return impl_->toWgs(g); }

LatLon Model::wgs84ToMapDatum(LatLon g) const {
    if (impl_->wgs84)
        return g;
    // The way back is found from the forward shift itself, so both directions rest on the same
    // formula; g is changed in place. The shift has no failure to report, hence the constant true.
    undoDatumShift(
        [this](double& lat, double& lon) {
            const LatLon w = impl_->toWgs({lat, lon});
            lat = w.lat, lon = w.lon;
            return true;
        },
        g.lat, g.lon);
    return g;
}

} // namespace georef
