#include "framefinder.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace georef {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

// The reduced copy's longer side, pixels: each of its pixels is the darkest of a block of the
// scan, so that a frame line one scan pixel thick stays whole in it.
constexpr int kReducedSide = 2000;
// A pixel of the reduced copy is dark from this share of its background's brightness down.
constexpr float kDark = 0.4f;
// The line search: directions up to this far from the image's axes (the turn and the
// frame's own slant, which reaches 2.6° for a 1:1,000,000 sheet), in steps of kStep.
constexpr double kSearch = kMaxFrameTurn + 3.0;
constexpr double kStep = 0.1;
// Candidate lines of each direction, and how closely four of them must make the frame's shape
// (the worst corner's distance from the fitted shape over the frame's diagonal).
constexpr std::size_t kCandidates = 48;
constexpr double kShapeTolerance = 0.01;
constexpr std::size_t kLooked = 400;
// Rows just inside a side where at least this share is dark hold the map's content (a sparse map
// holds little of it: two sides of four must show it).
constexpr double kContent = 0.015;

struct Grey {
    int width = 0, height = 0;
    std::vector<float> v; // darkness 0 (the paper) … 1 (black)
    float at(int x, int y) const {
        return x < 0 || y < 0 || x >= width || y >= height ? 0.f : v[std::size_t(y) * width + x];
    }
};

float brightness(std::uint32_t argb) {
    if (!(argb >> 24))
        return 255.f; // outside the image: as blank paper
    return float((argb >> 16 & 0xFF) + (argb >> 8 & 0xFF) + (argb & 0xFF)) / 3.f;
}

// The scan reduced by `factor`: each pixel the darkest of its block, read in strips of whole
// blocks (one pass over the scan, memory for one strip).
Grey reducedCopy(const Raster& scan, int factor) {
    Grey g;
    g.width = (scan.width() + factor - 1) / factor;
    g.height = (scan.height() + factor - 1) / factor;
    g.v.assign(std::size_t(g.width) * g.height, 255.f);
    for (int r = 0; r < g.height; ++r) {
        const int y = r * factor, rows = std::min(factor, scan.height() - y);
        const std::vector<std::uint32_t> strip =
            scan.read(0, y, scan.width(), rows, scan.width(), rows);
        float* out = &g.v[std::size_t(r) * g.width];
        for (int j = 0; j < rows; ++j)
            for (int x = 0; x < scan.width(); ++x) {
                float& o = out[x / factor];
                o = std::min(o, brightness(strip[std::size_t(j) * scan.width() + x]));
            }
    }
    // Brightness to darkness against the paper's own brightness around each pixel (the
    // brightest of blocks of 16, and of their neighbours, between them linearly), so that an
    // unevenly lit scan reads evenly.
    constexpr int kBlock = 16;
    const int bw = (g.width + kBlock - 1) / kBlock, bh = (g.height + kBlock - 1) / kBlock;
    std::vector<float> top(std::size_t(bw) * bh, 0.f), paper(top.size());
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            float& t = top[std::size_t(y / kBlock) * bw + x / kBlock];
            t = std::max(t, g.v[std::size_t(y) * g.width + x]);
        }
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            float m = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = std::clamp(bx + dx, 0, bw - 1),
                              y = std::clamp(by + dy, 0, bh - 1);
                    m = std::max(m, top[std::size_t(y) * bw + x]);
                }
            paper[std::size_t(by) * bw + bx] = std::max(m, 32.f);
        }
    for (int y = 0; y < g.height; ++y) {
        const double fy = std::clamp((y + 0.5) / kBlock - 0.5, 0.0, bh - 1.0);
        const int y0 = int(fy), y1 = std::min(y0 + 1, bh - 1);
        for (int x = 0; x < g.width; ++x) {
            const double fx = std::clamp((x + 0.5) / kBlock - 0.5, 0.0, bw - 1.0);
            const int x0 = int(fx), x1 = std::min(x0 + 1, bw - 1);
            const double a = paper[std::size_t(y0) * bw + x0], b = paper[std::size_t(y0) * bw + x1],
                         c = paper[std::size_t(y1) * bw + x0], d = paper[std::size_t(y1) * bw + x1];
            const double u = fx - x0, w = fy - y0;
            const double bg = (a * (1 - u) + b * u) * (1 - w) + (c * (1 - u) + d * u) * w;
            float& o = g.v[std::size_t(y) * g.width + x];
            o = float(std::clamp((bg - o) / bg, 0.0, 1.0));
        }
    }
    return g;
}

// A straight line n·p = rho with unit normal n.
struct Line {
    double nx = 0, ny = 1, rho = 0;
    double votes = 0;
};

std::optional<ScanPoint> meet(const Line& a, const Line& b) {
    const double det = a.nx * b.ny - a.ny * b.nx;
    if (std::abs(det) < 1e-9)
        return std::nullopt;
    return ScanPoint{(a.rho * b.ny - a.ny * b.rho) / det, (a.nx * b.rho - a.rho * b.nx) / det};
}

// The strongest lines near one direction (horizontal: normal near (0, 1); vertical: near
// (1, 0)), by a Hough transform of the dark pixels weighted by their darkness.
std::vector<Line> strongLines(const Grey& g, bool horizontal) {
    const int angles = int(std::lround(2 * kSearch / kStep)) + 1;
    const int span = int(std::ceil(std::hypot(g.width, g.height))) + 4;
    const int offset = span / 2;
    const int bins = span;
    std::vector<float> acc(std::size_t(angles) * bins, 0.f);
    std::vector<double> cs(angles), sn(angles);
    for (int a = 0; a < angles; ++a) {
        const double t = (-kSearch + a * kStep) * kDegree;
        // the normal turned by t from the axis
        cs[a] = horizontal ? -std::sin(t) : std::cos(t);
        sn[a] = horizontal ? std::cos(t) : std::sin(t);
    }
    // distances from the image's middle: a line's votes at a direction next to its own then
    // stay near its own distance, apart from those of a line beside it
    const double mx = g.width / 2.0, my = g.height / 2.0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const float d = g.v[std::size_t(y) * g.width + x];
            if (d < kDark)
                continue;
            // shared between the two nearest distances, so that a thin line's votes stay
            // together as it crosses from one row of pixels to the next
            for (int a = 0; a < angles; ++a) {
                const double at = cs[a] * (x - mx) + sn[a] * (y - my) + offset;
                const int r = int(std::floor(at));
                const float part = float(at - r);
                if (r >= 0 && r + 1 < bins) {
                    acc[std::size_t(a) * bins + r] += d * (1 - part);
                    acc[std::size_t(a) * bins + r + 1] += d * part;
                }
            }
        }
    // local maxima, strongest first
    std::vector<Line> found;
    constexpr int kAngleApart = 3, kRhoApart = 1;
    const float least = 0.1f * float(std::min(g.width, g.height));
    for (int a = 0; a < angles; ++a)
        for (int r = 0; r < bins; ++r) {
            const float v = acc[std::size_t(a) * bins + r];
            if (v < least)
                continue;
            bool top = true;
            for (int da = -kAngleApart; da <= kAngleApart && top; ++da)
                for (int dr = -kRhoApart; dr <= kRhoApart; ++dr) {
                    const int aa = a + da, rr = r + dr;
                    if ((da || dr) && aa >= 0 && aa < angles && rr >= 0 && rr < bins) {
                        const float w = acc[std::size_t(aa) * bins + rr];
                        if (w > v || (w == v && (da < 0 || (da == 0 && dr < 0)))) {
                            top = false;
                            break;
                        }
                    }
                }
            if (top)
                found.push_back({cs[a], sn[a], r - offset + cs[a] * mx + sn[a] * my, v});
        }
    std::sort(found.begin(), found.end(),
              [](const Line& p, const Line& q) { return p.votes > q.votes; });
    if (found.size() > kCandidates)
        found.resize(kCandidates);
    return found;
}

// The frame's corners NW, NE, SE, SW in the sheet's Gauss–Krüger plane, metres, y down (as on
// an image).
std::array<ScanPoint, 4> frameShape(const geodesy::SheetFrame& sheet) {
    OGRSpatialReference geographic, plane;
    const std::string ellipsoid = "+ellps=krass"; // the shape alone: no datum shift
    geographic.importFromProj4(("+proj=longlat " + ellipsoid + " +no_defs").c_str());
    plane.importFromProj4(("+proj=tmerc +lat_0=0 +lon_0=" + std::to_string(6 * sheet.zone - 3) +
                           " +k=1 +x_0=500000 +y_0=0 " + ellipsoid + " +units=m +no_defs")
                              .c_str());
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    plane.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> t(
        OGRCreateCoordinateTransformation(&geographic, &plane));
    if (!t)
        throw FrameNotFound("проекция листа не строится");
    double x[4] = {sheet.west, sheet.east, sheet.east, sheet.west};
    double y[4] = {sheet.north, sheet.north, sheet.south, sheet.south};
    if (!t->Transform(4, x, y))
        throw FrameNotFound("проекция листа не строится");
    std::array<ScanPoint, 4> out;
    for (int k = 0; k < 4; ++k)
        out[k] = {x[k], -y[k]};
    return out;
}

// The similarity (scale, turn, shift) that takes the shape nearest to the points, and how far
// the worst point stays from it.
struct Fit {
    double scale = 0, turn = 0; // turn in radians, clockwise on the image
    double worst = 0;           // pixels
};

Fit similarity(const std::array<ScanPoint, 4>& shape, const std::array<ScanPoint, 4>& at) {
    ScanPoint cs{}, ca{};
    for (int k = 0; k < 4; ++k) {
        cs.x += shape[k].x / 4, cs.y += shape[k].y / 4;
        ca.x += at[k].x / 4, ca.y += at[k].y / 4;
    }
    double a = 0, b = 0, n = 0;
    for (int k = 0; k < 4; ++k) {
        const double sx = shape[k].x - cs.x, sy = shape[k].y - cs.y;
        const double px = at[k].x - ca.x, py = at[k].y - ca.y;
        a += sx * px + sy * py;
        b += sx * py - sy * px;
        n += sx * sx + sy * sy;
    }
    Fit f;
    a /= n, b /= n;
    f.scale = std::hypot(a, b);
    f.turn = std::atan2(b, a);
    for (int k = 0; k < 4; ++k) {
        const double sx = shape[k].x - cs.x, sy = shape[k].y - cs.y;
        f.worst = std::max(f.worst, std::hypot(ca.x + a * sx - b * sy - at[k].x,
                                               ca.y + b * sx + a * sy - at[k].y));
    }
    return f;
}

// What lies along a side from one corner to the next, seen from the frame's middle: whether
// the line is whole, whether the margin's gap is just outside it, and whether the map's content
// is just inside.
struct SideLook {
    double whole = 0;   // share of the side that is dark (a faint thin line counts)
    double outside = 1; // the emptiest row just outside: share of it that is dark
    double inside = 0;  // rows just inside: share that is dark
};

SideLook look(const Grey& g, ScanPoint from, ScanPoint to, ScanPoint middle) {
    const double len = std::hypot(to.x - from.x, to.y - from.y);
    const double ux = (to.x - from.x) / len, uy = (to.y - from.y) / len;
    double nx = -uy, ny = ux; // pointing outwards
    if (nx * (middle.x - from.x) + ny * (middle.y - from.y) > 0)
        nx = -nx, ny = -ny;
    const int samples = std::max(8, int(len * 0.94));
    const int reach = std::max(4, int(std::lround(len * 0.006)));
    constexpr int kThickest = 4; // the widest line taken for a side, reduced pixels either way
    // the share of dark pixels along the side at each offset across it
    auto row = [&](int off) {
        int hits = 0;
        for (int i = 0; i < samples; ++i) {
            const double s = len * (0.03 + 0.94 * (i + 0.5) / samples);
            const double x = from.x + ux * s + nx * off, y = from.y + uy * s + ny * off;
            hits += g.at(int(x + 0.5), int(y + 0.5)) >= kDark;
        }
        return double(hits) / samples;
    };
    SideLook l;
    for (int i = 0; i < samples; ++i) {
        const double s = len * (0.03 + 0.94 * (i + 0.5) / samples);
        bool hit = false;
        for (int off = -2; off <= 2 && !hit; ++off)
            hit = g.at(int(from.x + ux * s + nx * off + 0.5),
                       int(from.y + uy * s + ny * off + 0.5)) >= kDark / 2;
        l.whole += hit;
    }
    l.whole /= samples;
    // the line's own width, then what lies beyond it either way
    int out = 1, in = -1;
    while (out <= kThickest && row(out) >= 0.5)
        ++out;
    while (in >= -kThickest && row(in) >= 0.5)
        --in;
    l.outside = 1;
    for (int off = out + 1; off <= out + reach; ++off)
        l.outside = std::min(l.outside, row(off));
    // content: rows that are not a line of their own (a kilometre line along the side)
    l.inside = 0;
    int rows = 0;
    for (int off = in - 1; off >= in - reach; --off)
        if (const double r = row(off); r < 0.5)
            l.inside += r, ++rows;
    l.inside = rows ? l.inside / rows : 0;
    return l;
}

// The line through the dark pixels of the reduced copy within a pixel and a half of the side
// from one corner to the next (its ends left out), by least squares across it.
Line alongPixels(const Grey& g, ScanPoint from, ScanPoint to) {
    const double len = std::hypot(to.x - from.x, to.y - from.y);
    const double ux = (to.x - from.x) / len, uy = (to.y - from.y) / len;
    // across = offset from the side, along = distance from `from`
    double n = 0, sa = 0, sc = 0, saa = 0, sac = 0;
    for (double s = len * 0.03; s <= len * 0.97; s += 1)
        for (int off = -2; off <= 2; ++off) {
            const double x = from.x + ux * s - uy * off, y = from.y + uy * s + ux * off;
            const int ix = int(std::lround(x)), iy = int(std::lround(y));
            const float d = g.at(ix, iy);
            if (d < kDark / 2)
                continue;
            // the pixel's own place, in the side's terms
            const double a = (ix - from.x) * ux + (iy - from.y) * uy;
            const double c = -(ix - from.x) * uy + (iy - from.y) * ux;
            if (std::abs(c) > 1.5)
                continue;
            n += d, sa += d * a, sc += d * c, saa += d * a * a, sac += d * a * c;
        }
    const double det = n * saa - sa * sa;
    Line l;
    if (n < 10 || std::abs(det) < 1e-9) {
        // as it was
        l.nx = -uy, l.ny = ux, l.rho = l.nx * from.x + l.ny * from.y;
        return l;
    }
    const double slope = (n * sac - sa * sc) / det, at = (sc - slope * sa) / n;
    // the line c = at + slope·a, back in the image's terms
    const double dx = ux - uy * slope, dy = uy + ux * slope, norm = std::hypot(dx, dy);
    l.nx = -dy / norm, l.ny = dx / norm;
    const double px = from.x - uy * at, py = from.y + ux * at;
    l.rho = l.nx * px + l.ny * py;
    return l;
}

struct Candidate {
    std::array<ScanPoint, 4> corners; // on the reduced copy
    Fit fit;
    double shapeError = 0;
    std::array<SideLook, 4> sides;
};

double area(const std::array<ScanPoint, 4>& c) {
    double a = 0;
    for (int k = 0; k < 4; ++k)
        a += c[k].x * c[(k + 1) % 4].y - c[(k + 1) % 4].x * c[k].y;
    return std::abs(a) / 2;
}

constexpr const char* kSideNames[4] = {"северная", "восточная", "южная", "западная"};

// One side at full resolution. Across the side, within a few millimetres of where the reduced
// copy put it, lie the frame and the lines beside it (a kilometre line inside, the minute band
// outside): the frame is the innermost line with a gap just outside it and the map's content
// just inside. Its middle is then taken at points along the side and fitted by least squares,
// the points that stray left out.
struct SideFit {
    Line line;
    double residual = 0;
    int used = 0, sampled = 0;
    bool lineFound = false;
};

constexpr int kSamples = 48, kWidth = 8; // windows along a side, pixels along it in each

// A window of the scan across a side: kWidth pixels along it, 2·half + 1 across, around the
// point (cx, cy) of the side.
struct SideWindow {
    int ax, ay, w, h;
    double cx, cy;
    std::vector<std::uint32_t> pixels;
};

// How far across a side its windows reach either way, pixels: the minute band and the grid's
// nearest line lie within 4 mm of the frame.
int reachAcross(double pxPerMm) { return int(std::ceil(4 * pxPerMm)) + 3; }

std::vector<SideWindow> sideWindows(const Raster& scan, ScanPoint from, ScanPoint to, int half) {
    const double len = std::hypot(to.x - from.x, to.y - from.y);
    const double ux = (to.x - from.x) / len, uy = (to.y - from.y) / len;
    const bool horizontal = std::abs(ux) >= std::abs(uy);
    std::vector<SideWindow> windows;
    for (int i = 0; i < kSamples; ++i) {
        const double s = len * (0.05 + 0.9 * (i + 0.5) / kSamples);
        const double cx = from.x + ux * s, cy = from.y + uy * s;
        const int ax = int(std::lround(horizontal ? cx - kWidth / 2 : cx - half));
        const int ay = int(std::lround(horizontal ? cy - half : cy - kWidth / 2));
        const int w = horizontal ? kWidth : 2 * half + 1, h = horizontal ? 2 * half + 1 : kWidth;
        if (ax >= 0 && ay >= 0 && ax + w <= scan.width() && ay + h <= scan.height())
            windows.push_back({ax, ay, w, h, cx, cy, {}});
    }
    return windows;
}

SideFit fitSide(ScanPoint from, ScanPoint to, ScanPoint middle, double pxPerMm,
                const std::vector<SideWindow>& windows) {
    const double len = std::hypot(to.x - from.x, to.y - from.y);
    const double ux = (to.x - from.x) / len, uy = (to.y - from.y) / len;
    const bool horizontal = std::abs(ux) >= std::abs(uy);
    const int half = reachAcross(pxPerMm);
    // outwards along the axis across the side: +1 or -1
    const int outwards = horizontal ? (middle.y < from.y ? 1 : -1) : (middle.x < from.x ? 1 : -1);
    struct Column {
        double along, predicted; // the column's place along the side, the line's place across
        int origin;              // the window's first pixel across
        std::vector<double> dark;
    };
    std::vector<Column> columns;
    for (const SideWindow& win : windows) {
        const int ax = win.ax, ay = win.ay, w = win.w;
        const double cx = win.cx, cy = win.cy;
        const std::vector<std::uint32_t>& px = win.pixels;
        for (int k = 0; k < kWidth; ++k) {
            Column c;
            c.along = (horizontal ? ax : ay) + k;
            // the side's line through this column
            c.predicted =
                horizontal ? cy + (c.along - cx) * uy / ux : cx + (c.along - cy) * ux / uy;
            c.origin = horizontal ? ay : ax;
            c.dark.resize(2 * half + 1);
            for (int j = 0; j <= 2 * half; ++j)
                c.dark[j] = brightness(horizontal ? px[std::size_t(j) * w + k]
                                                  : px[std::size_t(k) * w + j]);
            // darkness against the paper's: the profile's brighter half taken for the paper
            std::vector<double> sorted = c.dark;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 3 / 4, sorted.end());
            const double paper = std::max(sorted[sorted.size() * 3 / 4], 32.0);
            for (double& v : c.dark)
                v = std::max(0.0, (paper - v) / paper);
            columns.push_back(std::move(c));
        }
    }
    SideFit fit;
    fit.sampled = kSamples;
    if (columns.size() < kSamples * kWidth / 2)
        return fit;
    // The share of columns dark at each distance across from the predicted line, outwards
    // positive; lines are the runs of distances dark in most columns.
    std::vector<double> share(2 * half + 1, 0.0);
    for (const Column& c : columns)
        for (int o = -half; o <= half; ++o) {
            const int j = int(std::lround(c.predicted - c.origin)) + o * outwards;
            if (j >= 0 && j <= 2 * half && c.dark[j] >= 0.3)
                share[o + half] += 1.0 / columns.size();
        }
    struct Run {
        int from, to; // distances, outwards
    };
    std::vector<Run> runs;
    // (a thin line the reduced copy put a little aside or askew shares its columns between
    // two distances)
    for (int o = -half; o <= half; ++o)
        if (share[o + half] >= 0.35) {
            if (!runs.empty() && runs.back().to == o - 1)
                runs.back().to = o;
            else
                runs.push_back({o, o});
        }
    const int gapReach = int(std::ceil(3 * pxPerMm)), contentReach = int(std::ceil(1.5 * pxPerMm));
    // a gap: blank paper (no column dark, but for a speck) for a third of a millimetre
    const int gapWidth = std::max(2, int(std::lround(pxPerMm / 3)));
    const Run* frame = nullptr;
    for (std::size_t r = 0; r < runs.size() && !frame; ++r) {
        // a gap outside, before the next line out
        const int outEnd =
            std::min(r + 1 < runs.size() ? runs[r + 1].from - 1 : half, runs[r].to + gapReach);
        int quiet = 0, longest = 0;
        for (int o = runs[r].to + 1; o <= outEnd; ++o) {
            quiet = share[o + half] <= 0.005 ? quiet + 1 : 0;
            longest = std::max(longest, quiet);
        }
        // the map inside: dark pixels scattered over the distances just inside
        double content = 0;
        int counted = 0;
        for (int o = runs[r].from - 1; o >= std::max(-half, runs[r].from - contentReach); --o)
            if (share[o + half] < 0.35)
                content += share[o + half], ++counted;
        content = counted >= 2 ? content / counted : 0;
        if (longest >= gapWidth && content >= 0.008)
            frame = &runs[r]; // the innermost such line
    }
    if (!frame)
        return fit;
    fit.lineFound = true;
    const double at = (frame->from + frame->to) / 2.0 * outwards;
    const double reach = (frame->to - frame->from) / 2.0 + 2.5;

    // the line's middle in each column: its darkness's centre near where the profile put it
    struct Sample {
        double along, across;
    };
    std::vector<Sample> points;
    for (std::size_t i = 0; i < columns.size(); i += kWidth) {
        std::vector<double> middles;
        for (std::size_t k = i; k < std::min(columns.size(), i + kWidth); ++k) {
            const Column& c = columns[k];
            const double centre = c.predicted - c.origin + at;
            const int a = std::max(0, int(std::floor(centre - reach)));
            const int b = std::min(2 * half, int(std::ceil(centre + reach)));
            double sum = 0, moment = 0;
            for (int j = a; j <= b; ++j)
                sum += c.dark[j], moment += c.dark[j] * j;
            if (sum > 0.5)
                middles.push_back(moment / sum + c.origin);
        }
        if (middles.size() < kWidth / 2)
            continue;
        std::nth_element(middles.begin(), middles.begin() + middles.size() / 2, middles.end());
        points.push_back({columns[i + kWidth / 2].along, middles[middles.size() / 2]});
    }
    std::vector<char> use(points.size(), 1);
    double a = 0, b = 0; // across = a + b·along
    for (int round = 0; round < 4; ++round) {
        double n = 0, sa = 0, sc = 0, saa = 0, sac = 0;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (use[i]) {
                n += 1, sa += points[i].along, sc += points[i].across;
                saa += points[i].along * points[i].along;
                sac += points[i].along * points[i].across;
            }
        if (n < 3)
            return fit;
        const double det = n * saa - sa * sa;
        if (std::abs(det) < 1e-9)
            return fit;
        b = (n * sac - sa * sc) / det;
        a = (sc - b * sa) / n;
        std::vector<double> res, kept;
        for (std::size_t i = 0; i < points.size(); ++i) {
            res.push_back(std::abs(points[i].across - a - b * points[i].along));
            if (use[i])
                kept.push_back(res.back());
        }
        std::nth_element(kept.begin(), kept.begin() + kept.size() / 2, kept.end());
        const double limit = std::max(1.0, 3 * 1.4826 * kept[kept.size() / 2]);
        for (std::size_t i = 0; i < points.size(); ++i)
            use[i] = res[i] <= limit;
    }
    double ss = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (use[i]) {
            const double r = points[i].across - a - b * points[i].along;
            ss += r * r, ++fit.used;
        }
    fit.residual = fit.used ? std::sqrt(ss / fit.used) : 0;
    const double norm = std::hypot(1.0, b);
    if (horizontal)
        fit.line = {-b / norm, 1 / norm, a / norm, 0}; // y − b·x = a
    else
        fit.line = {1 / norm, -b / norm, a / norm, 0}; // x − b·y = a
    return fit;
}

std::string pixels(const std::array<ScanPoint, 4>& c) {
    std::ostringstream s;
    s.precision(0);
    s << std::fixed;
    for (int k = 0; k < 4; ++k)
        s << (k ? ", " : "") << c[k].x << " " << c[k].y;
    return s.str();
}

} // namespace

FoundFrame findSheetFrame(const Raster& scan, const geodesy::SheetFrame& sheet) {
    const std::array<ScanPoint, 4> shape = frameShape(sheet);
    const int factor =
        std::max(1, (std::max(scan.width(), scan.height()) + kReducedSide - 1) / kReducedSide);
    const Grey g = reducedCopy(scan, factor);

    // Four lines of the frame's shape, then what lies along them.
    const std::vector<Line> across = strongLines(g, true), down = strongLines(g, false);
    const double least = 0.2 * std::min(g.width, g.height);
    // where a line crosses the image's middle row or column
    auto midY = [&](const Line& l) { return (l.rho - l.nx * g.width / 2.0) / l.ny; };
    auto midX = [&](const Line& l) { return (l.rho - l.ny * g.height / 2.0) / l.nx; };
    std::vector<Candidate> shaped;
    double nearestShape = 1e9;
    // the frame's height over its width, between its sides' middles
    const double proportion = std::hypot((shape[3].x + shape[2].x - shape[0].x - shape[1].x) / 2,
                                         (shape[3].y + shape[2].y - shape[0].y - shape[1].y) / 2) /
                              std::hypot((shape[1].x + shape[2].x - shape[0].x - shape[3].x) / 2,
                                         (shape[1].y + shape[2].y - shape[0].y - shape[3].y) / 2);
    for (std::size_t t = 0; t < across.size(); ++t)
        for (std::size_t b = 0; b < across.size(); ++b) {
            if (midY(across[b]) - midY(across[t]) < least)
                continue;
            const double height = midY(across[b]) - midY(across[t]);
            for (std::size_t l = 0; l < down.size(); ++l)
                for (std::size_t r = 0; r < down.size(); ++r) {
                    // far from the frame's proportions: not worth meeting
                    const double width = midX(down[r]) - midX(down[l]);
                    if (width < least || std::abs(height / width / proportion - 1) > 0.06)
                        continue;
                    const auto nw = meet(across[t], down[l]), ne = meet(across[t], down[r]);
                    const auto se = meet(across[b], down[r]), sw = meet(across[b], down[l]);
                    if (!nw || !ne || !se || !sw)
                        continue;
                    Candidate c{{*nw, *ne, *se, *sw}, {}, 0, {}};
                    c.fit = similarity(shape, c.corners);
                    const double diagonal = std::hypot(se->x - nw->x, se->y - nw->y);
                    c.shapeError = c.fit.worst / diagonal;
                    if (std::abs(c.fit.turn) > (kMaxFrameTurn + 0.5) * kDegree)
                        continue;
                    nearestShape = std::min(nearestShape, c.shapeError);
                    if (c.shapeError <= kShapeTolerance)
                        shaped.push_back(c);
                }
        }
    if (shaped.empty()) {
        std::ostringstream s;
        s << "рамка листа не найдена: ";
        if (nearestShape > 1) {
            s << "на снимке нет четырёх длинных прямых линий";
        } else {
            // a tenth of a percent, with the decimal comma
            const long tenths = std::lround(nearestShape * 1000);
            s << "никакие четыре длинные линии снимка не складываются в рамку листа " << sheet.name
              << " (ближайшая отличается от неё на " << tenths / 10 << "," << tenths % 10
              << " % диагонали)";
        }
        s << "; рамка ищется при повороте снимка не больше чем на " << kMaxFrameTurn << "°";
        throw FrameNotFound(s.str());
    }

    std::vector<Candidate> framed;
    const Candidate* closest = nullptr;
    int closestScore = -1;
    // the closest shapes first, and no more of them than can be looked at quickly
    std::sort(shaped.begin(), shaped.end(),
              [](const Candidate& a, const Candidate& b) { return a.shapeError < b.shapeError; });
    if (shaped.size() > kLooked)
        shaped.resize(kLooked);
    for (Candidate& c : shaped) {
        ScanPoint middle{};
        for (const ScanPoint& p : c.corners)
            middle.x += p.x / 4, middle.y += p.y / 4;
        int whole = 0, gap = 0, content = 0;
        for (int k = 0; k < 4; ++k) {
            c.sides[k] = look(g, c.corners[k], c.corners[(k + 1) % 4], middle);
            whole += c.sides[k].whole >= 0.85;
            gap += c.sides[k].outside <= 0.03;
            content += c.sides[k].inside >= kContent;
        }
        const int score = whole + gap + content;
        if (whole == 4 && gap == 4 && content >= 2)
            framed.push_back(c);
        else if (score > closestScore)
            closestScore = score, closest = &c;
    }
    if (framed.empty()) {
        std::ostringstream s;
        s << "рамка листа не найдена: линии в форме рамки есть (углы " << pixels(closest->corners)
          << " на копии снимка, уменьшенной в " << factor << " раз), но ";
        for (int k = 0, said = 0; k < 4; ++k) {
            const SideLook& l = closest->sides[k];
            std::string why = l.whole < 0.85 ? "прерывается"
                              : l.outside > 0.03 ? "не отделена от полей просветом"
                              : l.inside < kContent ? "внутри неё нет карты"
                                                    : "";
            if (!why.empty())
                s << (said++ ? ", " : "") << kSideNames[k] << " сторона " << why;
        }
        throw FrameNotFound(s.str());
    }
    // The lines of one frame's border (the frame, the minute band beside it) can make several
    // such quadrilaterals close together: the innermost is the frame. Quadrilaterals apart are
    // two frames, and refused.
    std::sort(framed.begin(), framed.end(), [](const Candidate& a, const Candidate& b) {
        return area(a.corners) < area(b.corners);
    });
    Candidate best = framed.front();
    const double diagonal =
        std::hypot(best.corners[2].x - best.corners[0].x, best.corners[2].y - best.corners[0].y);
    for (const Candidate& c : framed) {
        double apart = 0;
        for (int k = 0; k < 4; ++k)
            apart = std::max(apart, std::hypot(c.corners[k].x - best.corners[k].x,
                                               c.corners[k].y - best.corners[k].y));
        if (apart > 0.04 * diagonal)
            throw FrameNotFound(
                "на снимке больше одной рамки в форме листа (углы " + pixels(best.corners) + " и " +
                pixels(c.corners) +
                (factor > 1 ? " на копии снимка, уменьшенной в " + std::to_string(factor) + " раз)"
                            : std::string(" на снимке)")));
    }

    // The sides as the reduced copy's dark pixels along them put them (the line search's steps
    // of direction would leave a long side askew by a pixel or two at its ends).
    {
        std::array<Line, 4> refined;
        for (int k = 0; k < 4; ++k)
            refined[k] = alongPixels(g, best.corners[k], best.corners[(k + 1) % 4]);
        for (int k = 0; k < 4; ++k)
            if (const auto p = meet(refined[(k + 3) % 4], refined[k]))
                best.corners[k] = *p;
    }

    // Each side at full resolution, near where the reduced copy put it.
    auto full = [&](ScanPoint p) {
        return ScanPoint{p.x * factor + (factor - 1) / 2.0, p.y * factor + (factor - 1) / 2.0};
    };
    std::array<Line, 4> sides;
    FoundFrame found;
    ScanPoint middle{};
    for (const ScanPoint& p : best.corners)
        middle.x += full(p).x / 4, middle.y += full(p).y / 4;
    // the scan's pixels to a millimetre of the paper, from the frame's size at the sheet's scale
    const double pxPerMm = best.fit.scale * factor * sheet.scale / 1000.0;
    // The windows across the four sides, read from the top of the scan down (a JPEG is
    // decoded once, front to back).
    std::array<std::vector<SideWindow>, 4> windows;
    std::vector<SideWindow*> order;
    for (int k = 0; k < 4; ++k) {
        windows[k] = sideWindows(scan, full(best.corners[k]), full(best.corners[(k + 1) % 4]),
                                 reachAcross(pxPerMm));
        for (SideWindow& w : windows[k])
            order.push_back(&w);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const SideWindow* a, const SideWindow* b) { return a->ay < b->ay; });
    for (SideWindow* w : order)
        w->pixels = scan.read(w->ax, w->ay, w->w, w->h, w->w, w->h);
    for (int k = 0; k < 4; ++k) {
        const SideFit s = fitSide(full(best.corners[k]), full(best.corners[(k + 1) % 4]), middle,
                                  pxPerMm, windows[k]);
        if (!s.lineFound)
            throw FrameNotFound(std::string("рамка листа не найдена: ") + kSideNames[k] +
                                " сторона рамки не отделяется от соседних линий");
        if (s.used < s.sampled / 2 || s.residual > 1.5)
            throw FrameNotFound(std::string("рамка листа найдена, но ") + kSideNames[k] +
                                " сторона не ложится на прямую (точек на ней " +
                                std::to_string(s.used) + " из " + std::to_string(s.sampled) + ")");
        sides[k] = s.line;
        found.sideResidual = std::max(found.sideResidual, s.residual);
    }
    for (int k = 0; k < 4; ++k) {
        const auto p = meet(sides[(k + 3) % 4], sides[k]);
        const ScanPoint coarse = full(best.corners[k]);
        if (!p || std::hypot(p->x - coarse.x, p->y - coarse.y) > 6 * pxPerMm + 3 * factor ||
            p->x < 0 || p->y < 0 || p->x > scan.width() - 1 || p->y > scan.height() - 1)
            throw FrameNotFound("рамка листа найдена, но её уточнённые углы не сходятся");
        found.corners[k] = *p;
    }
    const Fit fit = similarity(shape, found.corners);
    found.turnDegrees = fit.turn / kDegree;
    if (std::abs(found.turnDegrees) > kMaxFrameTurn)
        throw FrameNotFound("снимок повёрнут больше чем на " + std::to_string(int(kMaxFrameTurn)) +
                            "°");
    return found;
}

std::string sheetNameOfFile(const std::string& stem) {
    // the name, then what follows it after "_", a space or a dot
    const std::size_t end = stem.find_first_of("_ .(");
    const std::string head = stem.substr(0, end);
    try {
        geodesy::sheetFromName(head);
        return head;
    } catch (const calibration::Error&) {
        return {};
    }
}

} // namespace georef
