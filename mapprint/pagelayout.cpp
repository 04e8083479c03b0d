/*
 * Lays a map out on printed pages and supplies numbers and Russian texts to go with it.
 * unitsPerGroundMetre measures the projection's local scale, paperScale turns that into ground
 * units per millimetre of paper, and layoutPages uses it to cut the ground box into overlapping
 * frames, which indexPage shrinks onto one sheet. Ground coordinates grow northwards and paper
 * coordinates downwards, so the conversions flip the vertical axis. The other functions work out
 * the scale bar, the grid lines, where lines cross a frame's edges and the direction of true
 * north; no state is kept between calls.
 */
#include "pagelayout.h"

#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace mapprint {

namespace {

constexpr double kRad = georef::kDegree;

// The search is held to position 0, so a projected system, whose text has its GEOGCS further in,
// is not taken for a geographic one.
bool isGeographic(const georef::Model& m) { return m.projectionWkt().rfind("GEOGCS", 0) == 0; }

// Metres on the ground between two near places, by the local radii of the WGS 84 ellipsoid
// (another ellipsoid changes them by less than 0.02 %).
double groundMetres(georef::LatLon a, georef::LatLon b) {
    constexpr double kA = 6378137.0, kE2 = 0.00669437999014;
    // The radii are taken at the mean latitude, and a degree of longitude is shortened by its
    // cosine: at 60° north 0.001° of longitude comes to about 55.8 m.
    const double lat = (a.lat + b.lat) / 2 * kRad;
    const double w = 1 - kE2 * std::sin(lat) * std::sin(lat);
    const double meridian = kA * (1 - kE2) / (w * std::sqrt(w));
    const double normal = kA / std::sqrt(w);
    return std::hypot((b.lat - a.lat) * kRad * meridian,
                      (b.lon - a.lon) * kRad * normal * std::cos(lat));
}

// Even-odd rule: an edge crossed by a ray running east from the point flips the answer. Testing
// both ends with the same > counts a vertex shared by two edges consistently and skips horizontal
// edges, so the division by b.north - a.north is never by zero.
bool inside(const std::vector<georef::Projected>& ring, double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const auto &a = ring[i], &b = ring[j];
        if ((a.north > y) != (b.north > y) &&
            x < (b.east - a.east) * (y - a.north) / (b.north - a.north) + a.east)
            in = !in;
    }
    return in;
}

// The crossing of segments ab and cd as the share along ab; none when they do not cross.
std::optional<double> crossing(georef::Pixel a, georef::Pixel b, georef::Pixel c, georef::Pixel d) {
    const double rx = b.x - a.x, ry = b.y - a.y, sx = d.x - c.x, sy = d.y - c.y;
    // Zero for parallel segments, including ones that overlap on the same line; they count as not
    // crossing.
    const double den = rx * sy - ry * sx;
    if (den == 0)
        return std::nullopt;
    const double t = ((c.x - a.x) * sy - (c.y - a.y) * sx) / den;
    const double u = ((c.x - a.x) * ry - (c.y - a.y) * rx) / den;
    if (t < 0 || t > 1 || u < 0 || u > 1)
        return std::nullopt;
    return t;
}

// Looks for a vertex of the ring in the box, then for the box inside the ring, then for crossing
// edges. One corner is enough for the second test, because a box lying only partly inside is found
// by the third.
bool meets(const std::vector<georef::Projected>& ring, const GroundBox& b) {
    if (ring.size() < 3)
        return false;
    for (const auto& p : ring)
        if (p.east >= b.west && p.east <= b.east && p.north >= b.south && p.north <= b.north)
            return true;
    if (inside(ring, b.west, b.north))
        return true;
    const georef::Pixel box[] = {
        {b.west, b.north}, {b.east, b.north}, {b.east, b.south}, {b.west, b.south}};
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto &p = ring[i], &q = ring[(i + 1) % ring.size()];
        for (int k = 0; k < 4; ++k)
            if (crossing({p.east, p.north}, {q.east, q.north}, box[k], box[(k + 1) % 4]))
                return true;
    }
    return false;
}

// Russian's three forms of a noun after a whole number.
const char* counted(long n, const char* one, const char* few, const char* many) {
    // The last digit chooses the form, except that 11 to 14 take the third: 21 goes with one, 22
    // with few, 12 and 25 with many.
    const long d = n % 10, h = n % 100;
    if (d == 1 && h != 11)
        return one;
    if (d >= 2 && d <= 4 && (h < 12 || h > 14))
        return few;
    return many;
}

// A number with a decimal comma and at most two decimals, none when whole.
std::string decimalText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    // The point stops this loop, so it has to be there until the zeros are gone: 2.50 ends as 2,5,
    // and 100.00 as 100 with its own zeros kept.
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

} // namespace

std::string groupedNumber(long n) {
    std::string s = std::to_string(n < 0 ? -n : n);
    // Works from right to left, so an insertion does not shift the places still to come: 1234567
    // becomes 1234 567, then 1 234 567.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<std::size_t>(i), " ");
    return n < 0 ? "-" + s : s;
}

std::optional<Paper> paperFromName(std::string_view name) {
    if (name.size() != 2 || (name[0] != 'A' && name[0] != 'a') || name[1] < '0' || name[1] > '4')
        return std::nullopt;
    // Paper counts up from A4 at 0 to A0 at 4; paperName and paperSize rely on the same order.
    return static_cast<Paper>(4 - (name[1] - '0'));
}

std::string paperName(Paper paper) { return "A" + std::to_string(4 - static_cast<int>(paper)); }

Size paperSize(Paper paper, bool landscape) {
    // A0 is 841 × 1189; each smaller size halves the longer side, rounded down
    double w = 841, h = 1189;
    // A4 takes four halvings: 841 × 1189, 594 × 841, 420 × 594, 297 × 420, 210 × 297. The old
    // width becomes the new height, so the sheet stays upright.
    for (int k = 4 - static_cast<int>(paper); k > 0; --k) {
        const double half = std::floor(h / 2);
        h = w;
        w = half;
    }
    return landscape ? Size{h, w} : Size{w, h};
}

std::string optionsProblem(const PrintOptions& o) {
    if (o.scale < 1000 || o.scale > 100000000)
        return "масштаб должен быть от 1:1 000 до 1:100 000 000";
    // Negated so that a NaN overlap is refused too.
    if (!(o.overlapMm >= 0 && o.overlapMm <= 50))
        return "перекрытие страниц должно быть от 0 до 50 мм";
    return {};
}

// Takes a small step d east and north in the map's own units, 0.001° or 100 units, and measures it
// on the ground. The result holds units per metre although its fields say per millimetre;
// paperScale converts it. On a Mercator map at 60° 100 units span about 50 m, which gives about 2.
PaperScale unitsPerGroundMetre(const georef::Model& m, georef::Projected at) {
    const double d = isGeographic(m) ? 1e-3 : 100;
    const std::vector<georef::LatLon> g =
        m.unproject({at, {at.east + d, at.north}, {at.east, at.north + d}});
    for (const auto& p : g)
        if (!std::isfinite(p.lat) || !std::isfinite(p.lon))
            throw georef::ModelError("проекция карты не пересчитывает её середину в градусы");
    const double east = groundMetres(g[0], g[1]), north = groundMetres(g[0], g[2]);
    // Also catches NaN, and keeps the divisions below from dividing by zero.
    if (!(east > 0) || !(north > 0))
        throw georef::ModelError("проекция карты не пересчитывает её середину в градусы");
    return {d / east, d / north};
}

PaperScale paperScale(const PaperScale& perMetre, long scale) {
    // At 1:50 000 a millimetre is 50 m, so 2 units per metre become 100 units per millimetre.
    const double metresPerMm = static_cast<double>(scale) / 1000;
    return {perMetre.eastPerMm * metresPerMm, perMetre.northPerMm * metresPerMm};
}

georef::Projected Layout::ground(const Page& p, double x, double y) const {
    return {p.west + (x - frame.left) * scale.eastPerMm,
            p.north - (y - frame.top) * scale.northPerMm};
}
// xMm and yMm undo ground for the same page. A place beyond the page's frame gives a position
// outside the frame, not an error.
double Layout::xMm(const Page& p, double east) const {
    return frame.left + (east - p.west) / scale.eastPerMm;
}
double Layout::yMm(const Page& p, double north) const {
    return frame.top + (p.north - north) / scale.northPerMm;
}

Layout layoutPages(const GroundBox& box, const PaperScale& scale, const PrintOptions& options,
                   const std::vector<std::vector<georef::Projected>>& outlines) {
    Layout l;
    l.paper = paperSize(options.paper, options.landscape);
    l.frame = {kMarginMm, kMarginMm, l.paper.width - kMarginMm, l.paper.height - kBottomMarginMm};
    l.scale = scale;
    // The cap at half the frame's shorter side keeps the step from one page to the next positive.
    const double overlap =
        std::min(options.overlapMm, std::min(l.frame.width(), l.frame.height()) / 2);
    // how many frames, each overlapping the last, span a length of ground
    auto count = [](double length, double frame, double step) {
        if (length <= frame)
            return 1;
        // A length of 390 with a frame of 200 and a step of 190 gives 1 + 1 = 2 pages; the 1e-9
        // keeps a rounding error in such an exact fit from adding a third.
        return 1 + static_cast<int>(std::ceil((length - frame) / step - 1e-9));
    };
    const double fw = l.frame.width() * scale.eastPerMm, fh = l.frame.height() * scale.northPerMm;
    const double sw = (l.frame.width() - overlap) * scale.eastPerMm;
    const double sh = (l.frame.height() - overlap) * scale.northPerMm;
    l.columns = count(box.east - box.west, fw, sw);
    l.rows = count(box.north - box.south, fh, sh);
    // The pages together can cover more than the box; centring them on it shares the surplus
    // equally between opposite sides.
    const double west = (box.west + box.east) / 2 - (fw + (l.columns - 1) * sw) / 2;
    const double north = (box.south + box.north) / 2 + (fh + (l.rows - 1) * sh) / 2;
    std::map<std::pair<int, int>, int> numbers;
    for (int r = 0; r < l.rows; ++r)
        for (int c = 0; c < l.columns; ++c) {
            Page p;
            p.row = r, p.column = c;
            p.west = west + c * sw;
            p.north = north - r * sh;
            const GroundBox shown{p.west, p.north - fh, p.west + fw, p.north};
            // Pages that no outline touches are dropped before numbering, so the numbers stay
            // consecutive. With no outlines given the whole grid is kept.
            if (!outlines.empty() &&
                std::none_of(outlines.begin(), outlines.end(),
                             [&](const auto& ring) { return meets(ring, shown); }))
                continue;
            p.number = static_cast<int>(l.pages.size()) + 1;
            numbers[{r, c}] = p.number;
            l.pages.push_back(p);
        }
    auto at = [&](int r, int c) {
        const auto it = numbers.find({r, c});
        return it == numbers.end() ? 0 : it->second;
    };
    // A second pass, since pages to the right and below have no number yet while the first one
    // runs. 0 stands for no neighbour.
    for (Page& p : l.pages) {
        p.above = at(p.row - 1, p.column);
        p.below = at(p.row + 1, p.column);
        p.left = at(p.row, p.column - 1);
        p.right = at(p.row, p.column + 1);
    }
    return l;
}

double IndexPage::xMm(double east) const { return originX + (east - covered.west) * mmPerGroundX; }
double IndexPage::yMm(double north) const {
    return originY + (covered.north - north) * mmPerGroundY;
}

IndexPage indexPage(const Layout& l) {
    IndexPage ix;
    if (l.pages.empty())
        return ix;
    const double fw = l.frame.width() * l.scale.eastPerMm,
                 fh = l.frame.height() * l.scale.northPerMm;
    ix.covered = {l.pages[0].west, l.pages[0].north - fh, l.pages[0].west + fw, l.pages[0].north};
    for (const Page& p : l.pages) {
        ix.covered.west = std::min(ix.covered.west, p.west);
        ix.covered.east = std::max(ix.covered.east, p.west + fw);
        ix.covered.south = std::min(ix.covered.south, p.north - fh);
        ix.covered.north = std::max(ix.covered.north, p.north);
    }
    // the pages reduced alike both ways, as they are on paper
    const double wideMm = (ix.covered.east - ix.covered.west) / l.scale.eastPerMm;
    const double tallMm = (ix.covered.north - ix.covered.south) / l.scale.northPerMm;
    // wideMm and tallMm are the joined pages at full size, at least one frame each way, so r is at
    // most 1. The tighter direction decides it and the other is centred.
    const double r = std::min(l.frame.width() / wideMm, l.frame.height() / tallMm);
    ix.mmPerGroundX = r / l.scale.eastPerMm;
    ix.mmPerGroundY = r / l.scale.northPerMm;
    ix.originX = l.frame.left + (l.frame.width() - wideMm * r) / 2;
    ix.originY = l.frame.top + (l.frame.height() - tallMm * r) / 2;
    // xMm and yMm read covered, the two factors and the origin, so all of these must be set by
    // now. The rectangles keep the order of l.pages.
    for (const Page& p : l.pages)
        ix.pages.push_back(
            {ix.xMm(p.west), ix.yMm(p.north), ix.xMm(p.west + fw), ix.yMm(p.north - fh)});
    return ix;
}

ScaleBar scaleBar(long scale, double maxMm) {
    const double metresPerMm = static_cast<double>(scale) / 1000;
    ScaleBar bar;
    bar.segments = 4;
    // Tries 1, 2, 5, 10, 20… metres and keeps the last segment whose four fit in maxMm. At 1:50
    // 000 and 100 mm, 1000 m makes 4 × 20 = 80 mm and 2000 m makes 160, so 1000 stays.
    for (double decade = 1; decade < 1e9; decade *= 10)
        for (const double f : {1.0, 2.0, 5.0}) {
            const double metres = f * decade;
            if (bar.segments * metres / metresPerMm > maxMm)
                return bar;
            bar.segmentMetres = metres;
            bar.segmentMm = metres / metresPerMm;
        }
    return bar;
}

std::vector<std::string> scaleBarLabels(const ScaleBar& bar) {
    // The whole bar's length picks one unit for all labels: four segments of 500 m read 0, 0,5, 1,
    // 1,5 and 2 км.
    const bool km = bar.segments * bar.segmentMetres >= 2000;
    std::vector<std::string> out;
    for (int k = 0; k <= bar.segments; ++k)
        out.push_back(decimalText(k * bar.segmentMetres / (km ? 1000 : 1)));
    out.back() += km ? " км" : " м";
    return out;
}

std::string lengthText(double metres) {
    if (metres >= 1000)
        return decimalText(metres / 1000) + " км";
    return decimalText(metres) + " м";
}

std::string scaleText(long scale) {
    std::string s = "Масштаб 1:" + groupedNumber(scale) + ", в 1 сантиметре ";
    // Whole kilometres are tested first, as such scales are multiples of 100 as well. Fractions
    // take a fixed form of the noun: 1:250 000 gives 2,5 километра.
    if (scale % 100000 == 0) {
        const long km = scale / 100000;
        return s + groupedNumber(km) + " " + counted(km, "километр", "километра", "километров");
    }
    if (scale >= 100000)
        return s + decimalText(scale / 100000.0) + " километра";
    if (scale % 100 == 0) {
        const long m = scale / 100;
        return s + groupedNumber(m) + " " + counted(m, "метр", "метра", "метров");
    }
    return s + decimalText(scale / 100.0) + " метра";
}

std::string pagesText(int pages, Paper paper, bool landscape) {
    return std::to_string(pages) + " " + counted(pages, "страница", "страницы", "страниц") + " " +
           paperName(paper) + (landscape ? " альбомной ориентации" : "");
}

double gridSpacing(long scale) {
    const double metresPerMm = static_cast<double>(scale) / 1000;
    // Stops at the first spacing of at least 20 mm on paper: 1 km at 1:50 000, 2 km at 1:100 000.
    // The test on decade bounds a loop that has no condition of its own.
    for (double decade = 1000;; decade *= 10)
        for (const double f : {1.0, 2.0, 5.0})
            if (f * decade / metresPerMm >= 20 || decade > 1e7)
                return f * decade;
}

std::vector<double> gridValues(double lo, double hi, double step) {
    std::vector<double> v;
    if (!(step > 0) || !(hi >= lo) || (hi - lo) / step > 10000)
        return v;
    // Multiplying k by the step, not adding steps up, keeps rounding errors from piling up. From
    // 1200 to 4100 by 1000 this gives 2000, 3000 and 4000.
    for (double k = std::ceil(lo / step); k * step <= hi; ++k)
        v.push_back(k * step);
    return v;
}

std::string kilometreLabel(double metres) {
    // Rounds to the nearest kilometre, so a value of 5999999.9999 reads 6000 and not 5999.
    return std::to_string(static_cast<long long>(std::floor(metres / 1000 + 0.5)));
}

std::vector<EdgeCrossing> edgeCrossings(const std::vector<georef::Pixel>& line, const Rect& r) {
    std::vector<EdgeCrossing> out;
    const georef::Pixel corners[] = {
        {r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
    const Side sides[] = {Side::Top, Side::Right, Side::Bottom, Side::Left};
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const georef::Pixel a = line[i], b = line[i + 1];
        // A NaN or infinite coordinate makes the sum non-finite too, so the line is simply broken
        // at that vertex.
        if (!std::isfinite(a.x + a.y + b.x + b.y))
            continue;
        std::vector<std::pair<double, EdgeCrossing>> here;
        for (int k = 0; k < 4; ++k)
            if (const auto t = crossing(a, b, corners[k], corners[(k + 1) % 4])) {
                const double x = a.x + (b.x - a.x) * *t, y = a.y + (b.y - a.y) * *t;
                const bool across = sides[k] == Side::Top || sides[k] == Side::Bottom;
                here.push_back({*t, {sides[k], across ? x : y}});
            }
        // The sides are tried in a fixed order, which need not be the line's own. Sorting by the
        // share along the segment restores it, and the comparison with out.back() below depends on
        // that.
        std::sort(here.begin(), here.end(),
                  [](const auto& p, const auto& q) { return p.first < q.first; });
        for (const auto& h : here)
            // a line through a vertex of the polyline is met once
            if (out.empty() || h.first > 0 || out.back().side != h.second.side ||
                std::abs(out.back().at - h.second.at) > 1e-9)
                out.push_back(h.second);
    }
    return out;
}

double trueNorthDegrees(const georef::Model& m, georef::Projected at) {
    if (isGeographic(m))
        return 0;
    const std::vector<georef::LatLon> g = m.unproject({at});
    if (!std::isfinite(g[0].lat) || !std::isfinite(g[0].lon))
        throw georef::ModelError("проекция карты не пересчитывает её середину в градусы");
    // Close to the north pole the step goes south so that the latitude cannot pass 90°; sign then
    // turns the vector back to point north.
    const double step = g[0].lat > 89 ? -0.01 : 0.01;
    const std::vector<georef::Projected> q = m.project({{g[0].lat + step, g[0].lon}});
    if (!std::isfinite(q[0].east) || !std::isfinite(q[0].north))
        throw georef::ModelError("проекция карты не пересчитывает её середину в градусы");
    const double sign = step > 0 ? 1 : -1;
    // East comes first in atan2, so the angle is clockwise from the map's vertical: an offset of
    // 10 east and 1000 north gives about 0.57°.
    return std::atan2(sign * (q[0].east - at.east), sign * (q[0].north - at.north)) / kRad;
}

bool wantsGraticule(const georef::Model& m) {
    const std::string wkt = m.projectionWkt();
    // The quote right before the name keeps Transverse_Mercator from matching, while names that go
    // on after Mercator still do.
    return isGeographic(m) || wkt.find("PROJECTION[\"Mercator") != std::string::npos;
}

} // namespace mapprint
