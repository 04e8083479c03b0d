/*
 * Computes what a map view draws over a scan as plain values from the arguments, keeping no state
 * between calls. For the graticule, an area's extent gives a spacing, and the extent and spacing
 * give lines traced through the model. Those courses are in image pixels, while label placing
 * works in screen pixels, so they must be converted in between. Candidate boxes, listed best
 * first, then go to one greedy pass that settles all labels together. The rest picks out the worst
 * calibration point, measures offsets and words places; a model error there becomes a plain result
 * instead of reaching the caller.
 */
#include "overlay.h"

#include "angles.h"
#include "codepage.h"
#include "longitude.h"
#include "textforms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace georef {

namespace {

// Spacings a graticule may take, in degrees: seconds, minutes, degrees.
constexpr double kSteps[] = {1 / 3600.0,  2 / 3600.0, 5 / 3600.0, 10 / 3600.0, 15 / 3600.0,
                             30 / 3600.0, 1 / 60.0,   2 / 60.0,   5 / 60.0,    10 / 60.0,
                             15 / 60.0,   30 / 60.0,  1,          2,           5,
                             10,          15,         30,         45,          90};

} // namespace

// Both edges of the area are sampled, so samples must be at least 1: zero would divide zero by
// zero and give NaN pixels.
std::optional<Extent> extentOf(const Model& m, const Area& area, int samples) {
    // Starts inside out, so the first place found replaces both ends of each range. If none is
    // found it stays inside out, which is what the test after the loops detects.
    Extent e{1e9, -1e9, 1e9, -1e9};
    for (int i = 0; i <= samples; ++i)
        for (int j = 0; j <= samples; ++j) {
            try {
                const LatLon g = m.toMapDatum({area.left + (area.right - area.left) * i / samples,
                                               area.top + (area.bottom - area.top) * j / samples});
                e.lat0 = std::min(e.lat0, g.lat), e.lat1 = std::max(e.lat1, g.lat);
                e.lon0 = std::min(e.lon0, g.lon), e.lon1 = std::max(e.lon1, g.lon);
            } catch (const calibration::Error&) {
                // a pixel without a place: the others decide
            }
        }
    if (e.lat1 < e.lat0)
        return std::nullopt;
    return e;
}

// Relies on kSteps ascending: the first step large enough is also the smallest. A wanted spacing
// of 0.1° passes over 5′ (0.083°) and gives 10′ (0.167°).
double graticuleStep(double wanted) {
    for (double s : kSteps)
        if (s >= wanted)
            return s;
    return kSteps[std::size(kSteps) - 1];
}

double graticuleStepFor(const Extent& e, double viewWidth, double viewHeight,
                        double pixelsPerLine) {
    // The direction needing the finer spacing decides for both. With 0.5° of latitude over 550
    // pixels and 1° of longitude over 880, at 110 pixels a line, the wanted values are 0.1° and
    // 0.125°, so 0.1° is rounded up to 10′. Counting at least one line keeps a tiny or zero-sized
    // view from dividing by almost nothing.
    return graticuleStep(std::min((e.lat1 - e.lat0) / std::max(1.0, viewHeight / pixelsPerLine),
                                  (e.lon1 - e.lon0) / std::max(1.0, viewWidth / pixelsPerLine)));
}

std::vector<GraticuleLine> graticuleLines(const Model& m, const Extent& extent, double step) {
    std::vector<GraticuleLine> lines;
    const double lat0 = std::max(extent.lat0 - step, -90.0);
    const double lat1 = std::min(extent.lat1 + step, 90.0);
    const double lon0 = extent.lon0 - step, lon1 = extent.lon1 + step;
    constexpr int kSamples = 48;
    // Traces one line and appends its drawable runs to lines. A pixel that is not finite, or is
    // absurdly far away, ends the current run, so no stroke is drawn across the gap; a run of a
    // single pixel is dropped.
    auto trace = [&](bool meridian, double value, double from, double to) {
        std::vector<LatLon> places;
        for (int k = 0; k <= kSamples; ++k) {
            const double t = from + (to - from) * k / kSamples;
            places.push_back(meridian ? LatLon{t, value} : LatLon{value, t});
        }
        std::vector<Pixel> course;
        for (const Pixel& p : m.fromMapDatum(places)) {
            if (std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.x) < 1e9 &&
                std::abs(p.y) < 1e9) {
                course.push_back(p);
            } else if (course.size() > 1) {
                lines.push_back({meridian, value, std::move(course)});
                // A moved-from vector has no specified content, so it is cleared before the next
                // run reuses it.
                course.clear();
            } else {
                course.clear();
            }
        }
        // The last run has no bad pixel after it to close it, so it is stored here.
        if (course.size() > 1)
            lines.push_back({meridian, value, std::move(course)});
    };
    // Index of the first multiple of step not below the lower bound: 55.3 at a step of 0.25 gives
    // 221.2, so 222, which is 55.5°. The small subtraction keeps a quotient that rounding left
    // just above a whole number from skipping that line.
    const long long firstLat = std::llround(std::ceil(lat0 / step - 1e-9));
    const long long firstLon = std::llround(std::ceil(lon0 / step - 1e-9));
    // Each value is multiplied out from k rather than summed, so rounding errors do not build up
    // along the graticule.
    for (long long k = firstLat; k * step <= lat1 + 1e-12 && k - firstLat < 400; ++k)
        trace(false, k * step, lon0, lon1);
    for (long long k = firstLon; k * step <= lon1 + 1e-12 && k - firstLon < 400; ++k)
        trace(true, k * step, lat0, lat1);
    return lines;
}

std::string graticuleLabel(double v, double step, bool latitude) {
    if (!latitude)
        v = geodesy::wrappedLongitude(v); // 181° is 179°W
    // the equator, the prime meridian and 180° take no letter
    const bool none = std::abs(v) < 1e-9 || (!latitude && std::abs(std::abs(v) - 180) < 1e-9);
    const char letter = latitude ? (v < -1e-12 ? 'S' : 'N') : (v < -1e-12 ? 'W' : 'E');
    // Rounding to whole seconds before splitting lets a carry run through: a value a hair under
    // 56° reads 56°00', not 55°59'60". For 37.175°, 133830 seconds split into 37, 10 and 30.
    const long long s = std::llround(std::abs(v) * 3600);
    const long long d = s / 3600, mi = (s / 60) % 60, sec = s % 60;
    char text[48];
    int n = std::snprintf(text, sizeof text, "%lld\u00b0", d);
    if (step < 1 - 1e-9)
        n += std::snprintf(text + n, sizeof text - n, "%02lld'", mi);
    if (step < 1 / 60.0 - 1e-9)
        n += std::snprintf(text + n, sizeof text - n, "%02lld\"", sec);
    std::string out(text, static_cast<std::size_t>(n));
    return none ? out : out + letter;
}

// The unit follows the step's size, with a little slack so that 1/60 counts as a minute. Rounding
// matters because a product such as 5/60 × 60 need not come out exactly whole.
std::string stepText(double step) {
    char text[32];
    if (step >= 1)
        std::snprintf(text, sizeof text, "%g\u00b0", step);
    else if (step >= 1 / 60.0 - 1e-9)
        std::snprintf(text, sizeof text, "%ld\u2032", std::lround(step * 60));
    else
        std::snprintf(text, sizeof text, "%ld\u2033", std::lround(step * 3600));
    return text;
}

std::vector<Box> besideMark(double x, double y, double width, double height, double gap,
                            bool above) {
    // Screen y grows downwards, so the upper box subtracts its height. For a mark at (100, 50), a
    // 40 by 10 label and a gap of 6, the upper right box starts at (106, 39) and the upper left
    // one at (54, 39).
    const double up = y - 1 - height, down = y + 1;
    const double first = above ? up : down, second = above ? down : up;
    const double right = x + gap, left = x - gap - width;
    return {{right, first, width, height},
            {left, first, width, height},
            {right, second, width, height},
            {left, second, width, height}};
}

std::vector<Box> alongLine(const std::vector<Pixel>& line, bool meridian, double width,
                           double height, double viewWidth, double viewHeight) {
    constexpr double kMargin = 2;
    constexpr std::size_t kMost = 64;
    // Meridians run roughly down the view, so labels along them clear each other by height; along
    // parallels they do so by width.
    const double stepLength = meridian ? height : width;
    std::vector<Pixel> places;
    for (std::size_t k = 0; k < line.size(); ++k) {
        places.push_back(line[k]);
        if (k + 1 == line.size())
            break;
        // between the line's vertices too, so that a label can move by a small step
        const double dx = line[k + 1].x - line[k].x, dy = line[k + 1].y - line[k].y;
        const double length = std::hypot(dx, dy);
        // Written as a negation so that a NaN length is skipped too. The segment's own vertices
        // still count as candidates.
        if (!(length < 1e5))
            continue; // a segment far out of the view holds nothing of it worth walking
        // Truncating keeps the places at least one label step apart: 100 pixels with a step of 30
        // make 3 parts, 33.3 pixels each. The floor of 1 bounds the number of parts for a label of
        // no size.
        const int parts = int(length / std::max(1.0, stepLength));
        for (int i = 1; i < parts; ++i)
            places.push_back({line[k].x + dx * i / parts, line[k].y + dy * i / parts});
    }
    std::vector<Box> spots;
    for (const Pixel& p : places) {
        const Box b{p.x + 2, p.y + 1, width, height};
        if (b.left >= kMargin && b.top >= kMargin && b.right() <= viewWidth - kMargin &&
            b.bottom() <= viewHeight - kMargin)
            spots.push_back(b);
    }
    // The course may run either way across the view, so preference comes from position on screen,
    // not from vertex order.
    std::stable_sort(spots.begin(), spots.end(), [meridian](const Box& a, const Box& b) {
        return meridian ? a.top < b.top : a.left < b.left;
    });
    // spread over the line, the best place first
    if (spots.size() > kMost) {
        std::vector<Box> spread;
        // Even picks that include both the first and the last spot: of 127 spots, every second one
        // is taken, 0 to 126.
        for (std::size_t i = 0; i < kMost; ++i)
            spread.push_back(spots[i * (spots.size() - 1) / (kMost - 1)]);
        spots = std::move(spread);
    }
    return spots;
}

// Greedy: a label once placed is never moved for a later one. ranks needs an entry for each
// element of spots, since it is indexed by the same numbers.
std::vector<std::optional<Box>> placeLabels(const std::vector<std::vector<Box>>& spots,
                                            const std::vector<int>& ranks, double viewWidth,
                                            double viewHeight, const std::vector<Box>& reserved) {
    constexpr double kMargin = 2;
    std::vector<std::size_t> order(spots.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&ranks](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
    std::vector<std::optional<Box>> out(spots.size());
    std::vector<Box> placed = reserved;
    auto free = [&placed](const Box& b) {
        // Boxes that merely share an edge do not intersect, so labels may touch.
        return std::none_of(placed.begin(), placed.end(),
                            [&b](const Box& r) { return r.intersects(b); });
    };
    auto inside = [&](const Box& b) {
        return b.left >= kMargin && b.top >= kMargin && b.right() <= viewWidth - kMargin &&
               b.bottom() <= viewHeight - kMargin;
    };
    // a place reaching into the view moved the least way to lie inside it (the left and top
    // sides win for a label larger than the view); one wholly out of it names a thing out of
    // sight
    const Box view{0, 0, viewWidth, viewHeight};
    auto movedInside = [&](Box b) {
        b.left = std::max(kMargin, std::min(b.left, viewWidth - kMargin - b.width));
        b.top = std::max(kMargin, std::min(b.top, viewHeight - kMargin - b.height));
        return b;
    };
    for (const std::size_t i : order) {
        std::optional<Box> chosen;
        for (const Box& b : spots[i])
            if (inside(b) && free(b)) {
                chosen = b;
                break;
            }
        // Tried only after all the label's unmoved places fail. The view test uses the box before
        // moving, since the moved one would hide that the mark is out of sight. In a view 800
        // wide, a 40 wide box at 790 moves to 758.
        if (!chosen)
            for (const Box& b : spots[i])
                if (const Box m = movedInside(b); b.intersects(view) && free(m)) {
                    chosen = m;
                    break;
                }
        if (!chosen)
            continue;
        placed.push_back(*chosen);
        // Stored under the label's original index, so the result follows the order of spots, not
        // of ranks.
        out[i] = chosen;
    }
    return out;
}

// Finds the two largest finite residuals in one pass and names the first only if it leads clearly.
// At 20 m the lead must reach 1 m (5 %): a runner-up at 19.5 m gives none, one at 18 m does not
// prevent it. A tie leaves no lead, so it gives none.
std::size_t worstPoint(const Model& m) {
    const auto& res = m.residuals();
    const std::size_t none = m.points().size();
    std::size_t worst = none;
    double second = 0;
    for (std::size_t i = 0; i < res.size(); ++i) {
        if (!std::isfinite(res[i].metres))
            continue;
        if (worst == none || res[i].metres > res[worst].metres) {
            // The dethroned worst is at least as large as the old second, so it takes that place
            // without a comparison.
            if (worst != none)
                second = res[worst].metres;
            worst = i;
        } else {
            second = std::max(second, res[i].metres);
        }
    }
    // none where none stands out: four points of an affine fit are all off by as much; and
    // none off by less than a pixel, the precision of a point's whole pixel
    if (worst == none || res[worst].metres <= 0.05 || res[worst].pixels < 1 ||
        res[worst].metres - second < std::max(0.05, 0.05 * res[worst].metres))
        return none;
    return worst;
}

Offset groundMinusMap(LatLon ground, LatLon map) {
    // The map's place goes first, as the start of the displacement; swapping the two would turn
    // the offset's sign.
    const geodesy::Displacement d = geodesy::displacement(map.lat, map.lon, ground.lat, ground.lon);
    return {d.north * 3600, d.east * 3600};
}

bool farOffTheMap(const Model& m, LatLon wgs84, const Area& map) {
    try {
        const Pixel at = m.fromWgs84(wgs84);
        const double w = map.right - map.left, h = map.bottom - map.top;
        // Negating the whole range test makes NaN coordinates count as far off. A map spanning 0
        // to 2000 accepts x from -2000 to 4000, ends included.
        return !(at.x >= map.left - w && at.x <= map.right + w && at.y >= map.top - h &&
                 at.y <= map.bottom + h);
    } catch (const calibration::Error&) {
        return true;
    }
}

// An i beyond the points throws from at(), while a point without a residual gets its name alone.
// When worst is points().size(), no valid i equals it, so no label gets the suffix.
std::string pointLabel(const Model& m, std::size_t i, std::size_t worst) {
    std::string label = calibration::cp1251ToUtf8(m.points().at(i).name);
    if (i < m.residuals().size()) {
        // the metres, and the pixels they make on the scan (a 1:100,000 scan's 12 m is a pixel)
        const double metres = m.residuals()[i].metres, pixels = m.residuals()[i].pixels;
        label += " · " + calibration::saidNumber(metres, metres < 10 ? 1 : 0) + " м, " +
                 calibration::saidNumber(pixels, pixels < 10 ? 1 : 0) + " px";
    }
    return i == worst ? label + " — наибольшая" : label;
}

std::string placeText(const Model* m, Pixel p) {
    // Adding 0.0 turns a negative zero into a plain one: -0.3 rounds to -0, which would print with
    // its minus sign.
    char pixel[64];
    // the nearest whole pixel, as a calibration's point lines hold a click there
    std::snprintf(pixel, sizeof pixel, "пиксель %.0f, %.0f", std::round(p.x) + 0.0,
                  std::round(p.y) + 0.0);
    if (!m)
        return pixel;
    try {
        // Both conversions come before any text is built, so a failure in either falls back to the
        // pixel alone, never to half a line.
        const LatLon local = m->toMapDatum(p);
        const LatLon wgs = m->mapDatumToWgs84(local);
        auto dms = [](LatLon g) {
            return geodesy::dmsText(g.lat, geodesy::Dms::Latitude) + " " +
                   geodesy::dmsText(g.lon, geodesy::Dms::Longitude);
        };
        std::string s = dms(wgs) + " WGS 84";
        const std::string datum = calibration::cp1251ToUtf8(m->datumName());
        if (datum != "WGS 84")
            s += kPlaceSeparator + dms(local) + " " + datum;
        return s + kPlaceSeparator + pixel;
    } catch (const calibration::Error&) {
        return pixel;
    }
}

} // namespace georef
