#include "framefinder.h"

#include "geometry.h"

#include "textforms.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace georef {

namespace {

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
constexpr std::size_t kCandidates = 64;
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

// The brightness of black ink alone: the brightest of the three channels, so that the map's
// coloured lines (a brown road beside the frame, a blue shore) stay light where the frame, the
// grid and the margin's lines, all printed black, are dark.
float inkBrightness(std::uint32_t argb) {
    if (!(argb >> 24))
        return 255.f;
    return float(std::max({argb >> 16 & 0xFF, argb >> 8 & 0xFF, argb & 0xFF}));
}

// A profile of ink brightness across a line, read at full resolution, as darkness 0 (the paper)
// … 1 against the paper's own brightness there: its brighter quarter taken for the paper. (The
// reduced copy's pixels are set against the paper around them instead: see reducedCopy.)
void toDarkness(std::vector<double>& profile) {
    std::vector<double> sorted = profile;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 3 / 4, sorted.end());
    const double paper = std::max(sorted[sorted.size() * 3 / 4], 32.0);
    for (double& v : profile)
        v = std::max(0.0, (paper - v) / paper);
}

float brightness(std::uint32_t argb) {
    if (!(argb >> 24))
        return 255.f; // outside the image: as blank paper
    return float((argb >> 16 & 0xFF) + (argb >> 8 & 0xFF) + (argb & 0xFF)) / 3.f;
}

// The scan reduced by `factor`: each pixel the darkest of its block, read in strips of whole
// blocks (one pass over the scan, memory for one strip).
Grey reducedCopy(const Raster& scan, int factor, const FrameSearch& search) {
    Grey g;
    g.width = (scan.width() + factor - 1) / factor;
    g.height = (scan.height() + factor - 1) / factor;
    g.v.assign(std::size_t(g.width) * g.height, 255.f);
    for (int r = 0; r < g.height; ++r) {
        const int y = r * factor, rows = std::min(factor, scan.height() - y);
        const std::vector<std::uint32_t> strip =
            scan.read(0, y, scan.width(), rows, scan.width(), rows);
        if (search.progress && r % 16 == 0 && !search.progress(0.6 * r / g.height))
            throw FrameSearchStopped("поиск рамки остановлен");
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
std::array<ScanPoint, 4> frameShape(const geodesy::SheetFrame& sheet, double centralMeridian,
                                    const std::string& ellipsoid) {
    OGRSpatialReference geographic, plane;
    // the shape alone: no datum shift; the grid's eastings from 500,000 m at the meridian
    geographic.importFromProj4(("+proj=longlat " + ellipsoid + " +no_defs").c_str());
    plane.importFromProj4(("+proj=tmerc +lat_0=0 +lon_0=" + std::to_string(centralMeridian) +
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
    double tilt = 0;  // the frame's own slant in its plane: its middle line's from the grid's north
    double worst = 0; // pixels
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
// the line is whole, whether the map's content is just inside, and whether it runs on across.
struct SideLook {
    double whole = 0;   // share of the side that is dark (a faint thin line counts)
    double inside = 0;  // rows just inside: share that is dark
    double crossed = 0; // share of the side where something dark runs on across it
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
    // the line's own width
    int out = 1, in = -1;
    while (out <= kThickest && row(out) >= 0.5)
        ++out;
    while (in >= -kThickest && row(in) >= 0.5)
        --in;
    // what runs on across the line: dark just beyond its width on both sides (the map ends at
    // the frame; only the grid's exits go on, across the map's own lines everything does)
    for (int i = 0; i < samples; ++i) {
        const double s = len * (0.03 + 0.94 * (i + 0.5) / samples);
        auto dark = [&](int off) {
            return g.at(int(from.x + ux * s + nx * off + 0.5),
                        int(from.y + uy * s + ny * off + 0.5)) >= kDark;
        };
        l.crossed += dark(out + 1) && dark(in - 1);
    }
    l.crossed /= samples;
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
    bool eitherWay = false; // proportions of the frame both upright and turned a quarter
};

double area(const std::array<ScanPoint, 4>& c) {
    return std::abs(
        polygonArea({{c[0].x, c[0].y}, {c[1].x, c[1].y}, {c[2].x, c[2].y}, {c[3].x, c[3].y}}));
}

constexpr const char* kImageSideNames[4] = {"верхняя сторона", "правая сторона", "нижняя сторона",
                                            "левая сторона"};

// One side at full resolution: the line nearest where the reduced copy put it, its middle taken
// at points along the side and fitted by least squares, the points that stray left out.
struct SideFit {
    Line line;
    double residual = 0;
    int used = 0, sampled = 0;
    bool lineFound = false;
    double peakShare = 0;   // the share of columns dark at the line's darkest distance across
    double solidBeside = 0; // the share of columns solid black just beside the line, either side
};

constexpr int kSamples = 48, kWidth = 8; // windows along a side, pixels along it in each

// A window of the scan across a side: kWidth pixels along it, 2·half + 1 across, around the
// point (cx, cy) of the side.
struct SideWindow {
    int ax, ay, w, h;
    double cx, cy;
    std::vector<std::uint32_t> pixels;
};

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

SideFit fitSide(ScanPoint from, ScanPoint to, ScanPoint middle, int half, int near, int lineWidth,
                double pxPerMm, const std::vector<SideWindow>& windows) {
    const double len = std::hypot(to.x - from.x, to.y - from.y);
    const double ux = (to.x - from.x) / len, uy = (to.y - from.y) / len;
    const bool horizontal = std::abs(ux) >= std::abs(uy);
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
                c.dark[j] = inkBrightness(horizontal ? px[std::size_t(j) * w + k]
                                                     : px[std::size_t(k) * w + j]);
            toDarkness(c.dark);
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
    // Of the lines near where the reduced copy put it, the innermost with paper just outside
    // it (the map's own lines along the frame, a road's casing, have the frame there), else the
    // nearest.
    auto distance = [](const Run& r) {
        return r.from <= 0 && r.to >= 0 ? 0 : std::min(std::abs(r.from), std::abs(r.to));
    };
    auto paperOutside = [&](const Run& r) {
        for (int o = r.to + 1; o <= r.to + 2; ++o)
            if (o > half || share[o + half] > 0.15)
                return false;
        return true;
    };
    const Run* frame = nullptr;
    for (const Run& r : runs)
        if (distance(r) <= near && paperOutside(r)) {
            frame = &r;
            break;
        }
    if (!frame)
        for (const Run& r : runs)
            if (distance(r) <= near && (!frame || distance(r) < distance(*frame)))
                frame = &r;
    if (!frame)
        return fit;
    fit.lineFound = true;
    for (int o = frame->from; o <= frame->to; ++o)
        fit.peakShare = std::max(fit.peakShare, share[o + half]);
    // a run wider than the frame's line is the map's dark edge grown into it: the line is its
    // outer edge, where the paper begins
    Run line = *frame;
    if (line.to - line.from + 1 > lineWidth)
        line.from = line.to - lineWidth + 1;
    const double at = (line.from + line.to) / 2.0 * outwards;
    const double reach =
        (line.to - line.from) / 2.0 + (line.to - line.from < frame->to - frame->from ? 0.5 : 2.5);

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
            // the darker half of it: the map's lighter pixels against the line leave it be
            double top = 0;
            for (int j = a; j <= b; ++j)
                top = std::max(top, c.dark[j]);
            double sum = 0, moment = 0;
            for (int j = a; j <= b; ++j) {
                const double w = std::max(0.0, c.dark[j] - top / 2);
                sum += w, moment += w * j;
            }
            if (top > 0.3 && sum > 0)
                middles.push_back(moment / sum + c.origin);
        }
        if (middles.size() < kWidth / 2)
            continue;
        std::nth_element(middles.begin(), middles.begin() + middles.size() / 2, middles.end());
        points.push_back({columns[i + kWidth / 2].along, middles[middles.size() / 2]});
    }
    // The line through most of the points within a pixel, of those through two of them a
    // quarter of the side or more apart: where the map's own line runs along the frame for a
    // stretch, its points then stay out of the fit instead of turning it.
    std::vector<char> use(points.size(), 1);
    {
        std::size_t most = 0;
        double leastOff = 1e18;
        for (std::size_t i = 0; i < points.size(); ++i)
            for (std::size_t j = i + 1; j < points.size(); ++j) {
                const double span = points[j].along - points[i].along;
                if (std::abs(span) < len / 4)
                    continue;
                const double slope = (points[j].across - points[i].across) / span;
                std::size_t in = 0;
                double off = 0;
                for (const Sample& p : points) {
                    const double r =
                        std::abs(points[i].across + slope * (p.along - points[i].along) - p.across);
                    if (r <= 1.0)
                        ++in, off += r;
                }
                if (in > most || (in == most && off < leastOff)) {
                    most = in, leastOff = off;
                    for (std::size_t k = 0; k < points.size(); ++k)
                        use[k] = std::abs(points[i].across +
                                          slope * (points[k].along - points[i].along) -
                                          points[k].across) <= 1.0;
                }
            }
    }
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
        const double limit = std::clamp(3 * 1.4826 * kept[kept.size() / 2], 1.0, 1.5);
        for (std::size_t i = 0; i < points.size(); ++i)
            use[i] = res[i] <= limit;
    }
    // The line the frame's darkness lies along, near the points' line: of the lines within
    // 2 px of it at either end, the one along which the profiles are darkest, taken at the
    // middle of its width. The frame runs the side's whole length, the map's lines and the
    // gap's lettering beside it only for a stretch; where they touch the frame, as on a small
    // scan, they pull the points' middles off it, but not the line the frame's ink lies on.
    {
        auto darkAt = [&](const Column& c, double across) {
            const double j = across - c.origin;
            const int j0 = int(std::floor(j));
            if (j0 < 0 || j0 >= 2 * half)
                return 0.0;
            return c.dark[j0] + (c.dark[j0 + 1] - c.dark[j0]) * (j - j0);
        };
        const double mid = (columns.front().along + columns.back().along) / 2;
        const double reachAlong =
            std::max(1.0, std::abs(columns.back().along - columns.front().along) / 2);
        auto darkness = [&](double across, double slope) {
            double sum = 0;
            for (const Column& c : columns)
                sum += darkAt(c, across + slope * (c.along - mid));
            return sum;
        };
        const double across0 = a + b * mid;
        double best = -1, bestAcross = across0, bestSlope = b;
        for (int turn = -20; turn <= 20; ++turn)
            for (int shift = -20; shift <= 20; ++shift) {
                const double across = across0 + shift * 0.1, slope = b + turn * 0.1 / reachAlong;
                const double d = darkness(across, slope);
                if (d > best)
                    best = d, bestAcross = across, bestSlope = slope;
            }
        // (a line wider than a pixel is as dark along most of its width: its middle)
        double sum = 0, moment = 0;
        for (int shift = -30; shift <= 30; ++shift) {
            const double across = bestAcross + shift * 0.1;
            const double d = darkness(across, bestSlope);
            if (d >= 0.9 * best)
                sum += d, moment += d * across;
        }
        if (sum > 0) {
            b = bestSlope;
            a = moment / sum - b * mid;
        }
    }
    // How much of the line has solid black right beside it: the minute band's filled cells
    // against its own lines, the thick outer frame; never the frame's gap or the map's inked
    // lines (a scan too small to tell is not looked at).
    if (pxPerMm >= 3) {
        const double from = std::max(2.0, std::round(0.1 * pxPerMm + 1.5));
        const double width = std::max(2.0, std::round(0.3 * pxPerMm));
        int solid[2] = {0, 0}, looked = 0;
        for (const Column& c : columns) {
            const double centre = a + b * c.along - c.origin;
            if (centre - from - width < 0 || centre + from + width > 2 * half)
                continue;
            ++looked;
            for (int side = 0; side < 2; ++side) {
                bool all = true;
                for (double d = from; d <= from + width && all; d += 1)
                    all = c.dark[std::size_t(std::lround(centre + (side ? d : -d)))] >= 0.5;
                solid[side] += all;
            }
        }
        if (looked)
            fit.solidBeside = double(std::max(solid[0], solid[1])) / looked;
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

// Corners of the reduced copy as the scan's pixels, for the details.
std::string pixels(const std::array<ScanPoint, 4>& c, int factor) {
    std::ostringstream s;
    s.precision(0);
    s << std::fixed;
    for (int k = 0; k < 4; ++k)
        s << (k ? ", " : "") << c[k].x * factor << " " << c[k].y * factor;
    return s.str();
}

// The frame to be found: its corners in the plane of its projection and the kilometre grid of
// that plane.
struct Quadrangle {
    std::string name;
    long scale = 0;
    std::array<ScanPoint, 4> shape; // NW, NE, SE, SW: easting, −northing, metres
    double gridStep = 0;            // metres; 0: no grid
    // The minute band's longitudes, degrees, where the series fills the band's minutes of even
    // longitude (a Soviet sheet: its north-west minute is filled); no band looked at where west
    // equals east.
    double west = 0, east = 0;
};

// The shape with the corners' labels kept, mirrored left to right (what a mirrored scan shows).
std::array<ScanPoint, 4> mirroredShape(std::array<ScanPoint, 4> s) {
    for (ScanPoint& p : s)
        p.x = -p.x;
    return s;
}

// The image's corners TL, TR, BR, BL given the paper's names: the paper turned by q quarter
// turns clockwise, its east and its south possibly the other way (either alone: a mirror).
struct Orientation {
    int q = 0;
    bool eastFlip = false, southFlip = false;
    bool mirrored() const { return eastFlip != southFlip; }
    // the image corner of paper corner k (NW, NE, SE, SW)
    int corner(int k) const {
        if (eastFlip)
            k = (k == 0 ? 1 : k == 1 ? 0 : k == 2 ? 3 : 2);
        if (southFlip)
            k = 3 - k;
        return (q + k) % 4;
    }
    int quarterTurns() const { return (q + (eastFlip && southFlip ? 2 : 0)) % 4; }
};

std::array<ScanPoint, 4> labelled(const std::array<ScanPoint, 4>& image, const Orientation& o) {
    std::array<ScanPoint, 4> out;
    for (int k = 0; k < 4; ++k)
        out[k] = image[o.corner(k)];
    return out;
}

// The slant of the frame's middle line (from its north side's middle to its south side's) from
// its plane's north, radians: a sheet is printed with that line upright, the grid aslant.
double tiltOf(const std::array<ScanPoint, 4>& shape) {
    return std::atan2((shape[2].x + shape[3].x - shape[0].x - shape[1].x) / 2,
                      (shape[2].y + shape[3].y - shape[0].y - shape[1].y) / 2);
}

Fit fitAs(const Quadrangle& f, const std::array<ScanPoint, 4>& image, const Orientation& o) {
    const std::array<ScanPoint, 4> shape = o.mirrored() ? mirroredShape(f.shape) : f.shape;
    Fit fit = similarity(shape, labelled(image, o));
    fit.tilt = tiltOf(shape);
    return fit;
}

// The turn of the paper (its frame's middle line upright) from its quarter turn's, degrees.
double turnOff(const Fit& fit, int q) {
    double t = (fit.turn - fit.tilt) / kDegree - q * 90.0;
    while (t > 180)
        t -= 360;
    while (t <= -180)
        t += 360;
    return t;
}

// The share of the length of one family of grid lines (eastings: the lines that cross the
// north and south sides; else northings) that is dark, with the family shifted by `shift`
// metres from where the frame's corners c (NW, NE, SE, SW, on g) put it.
double gridDarkness(const Grey& g, const Quadrangle& f, const std::array<ScanPoint, 4>& c,
                    bool eastings, double shift, double every) {
    // the two chords the family crosses, with the coordinate at their ends
    // (eastings: NW→NE and SW→SE; northings: NW→SW and NE→SE)
    const int a0 = 0, a1 = eastings ? 1 : 3, b0 = eastings ? 3 : 1, b1 = 2;
    auto value = [&](int k) { return eastings ? f.shape[k].x : -f.shape[k].y; };
    const double va0 = value(a0), va1 = value(a1), vb0 = value(b0), vb1 = value(b1);
    const double lo = std::max(std::min(va0, va1), std::min(vb0, vb1));
    const double hi = std::min(std::max(va0, va1), std::max(vb0, vb1));
    const double edge = (hi - lo) * 0.01;
    double dark = 0;
    int samples = 0;
    for (double v = std::ceil((lo + edge - shift) / f.gridStep) * f.gridStep + shift; v < hi - edge;
         v += f.gridStep) {
        const double ta = (v - va0) / (va1 - va0), tb = (v - vb0) / (vb1 - vb0);
        const ScanPoint p{c[a0].x + (c[a1].x - c[a0].x) * ta, c[a0].y + (c[a1].y - c[a0].y) * ta};
        const ScanPoint q{c[b0].x + (c[b1].x - c[b0].x) * tb, c[b0].y + (c[b1].y - c[b0].y) * tb};
        const double len = std::hypot(q.x - p.x, q.y - p.y);
        const double ux = (q.x - p.x) / len, uy = (q.y - p.y) / len;
        // a line where the middle is darker than either side of it (the map's colours are
        // dark too, and lie as wide as they are long)
        auto at = [&](double s, int off) {
            return g.at(int(std::lround(p.x + ux * s - uy * off)),
                        int(std::lround(p.y + uy * s + ux * off)));
        };
        for (double s = len * 0.03; s < len * 0.97; s += every) {
            const float d = std::max({at(s, -1), at(s, 0), at(s, 1)});
            const float beside = std::max(at(s, -3), at(s, 3));
            dark += d >= kDark / 2 && d - beside >= 0.12f;
            ++samples;
        }
    }
    return samples ? dark / samples : 0;
}

// Where one family of the grid lies against the frame found: at the place the frame puts it
// (or within a fraction of a millimetre), elsewhere, or nowhere to be seen.
enum class GridFit { Absent, There, Elsewhere };

struct GridLook {
    GridFit fit = GridFit::Absent;
    double peak = 0, atFrame = 0, typical = 0;
};

GridLook lookAtGrid(const Grey& g, const Quadrangle& f, const std::array<ScanPoint, 4>& c,
                    bool eastings, double metresPerPixel, bool whole, double every) {
    GridLook l;
    const double tolerance = std::max(0.3 * f.scale / 1000.0, 1.5 * metresPerPixel);
    const double step = std::max(f.gridStep / 250, 0.7 * metresPerPixel);
    auto near = [&] {
        double best = 0;
        for (double s = -tolerance; s <= tolerance; s += step)
            best = std::max(best, gridDarkness(g, f, c, eastings, s, every));
        return best;
    };
    l.atFrame = near();
    if (!whole)
        return l;
    std::vector<double> all;
    for (double s = 0; s < f.gridStep; s += step)
        all.push_back(gridDarkness(g, f, c, eastings, s, every));
    l.peak = *std::max_element(all.begin(), all.end());
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    l.typical = all[all.size() / 2];
    // a grid: lines along most of their length where nothing of the kind lies between them
    if (l.peak < 0.4 || l.peak < 1.6 * l.typical + 0.1)
        return l;
    l.fit = l.atFrame >= 0.8 * l.peak ? GridFit::There : GridFit::Elsewhere;
    return l;
}

// The grid against a frame of corners `image` (TL, TR, BR, BL) in the quarter turn's class
// q0, for each way the paper may lie in it (east and south either way: each way predicts its own
// places and slant of the lines): whether each family is seen at all, and the ways that put both
// families where they are.
struct GridWays {
    bool seen[2] = {false, false}; // northings, eastings
    double peak[2] = {0, 0}, typical[2] = {0, 0};
    std::vector<std::pair<int, int>> there; // (east flipped, south flipped)
    std::vector<std::pair<int, int>> near;  // nearly there: leave the question open
};

GridWays gridWays(const Grey& g, const Quadrangle& f, const std::array<ScanPoint, 4>& image, int q0,
                  double metresPerPixel, double every);

// A number with one decimal, by the decimal comma of the messages' language.
std::string oneDecimal(double v) { return calibration::saidNumber(v, 1); }

GridWays gridWays(const Grey& g, const Quadrangle& f, const std::array<ScanPoint, 4>& image, int q0,
                  double metresPerPixel, double every) {
    GridWays w;
    GridLook looks[2][2][2]; // [eastings][east flipped][south flipped]
    for (int family = 0; family < 2; ++family)
        for (int e = 0; e < 2; ++e)
            for (int s = 0; s < 2; ++s) {
                GridLook& l = looks[family][e][s] =
                    lookAtGrid(g, f, labelled(image, {q0, e == 1, s == 1}), family == 1,
                               metresPerPixel, true, every);
                w.peak[family] = std::max(w.peak[family], l.peak);
                w.typical[family] = std::max(w.typical[family], l.typical);
                w.seen[family] = w.seen[family] || l.fit != GridFit::Absent;
            }
    for (int e = 0; e < 2; ++e)
        for (int s = 0; s < 2; ++s) {
            bool there = true, near = true;
            for (int family = 0; family < 2; ++family) {
                there = there && looks[family][e][s].atFrame >= 0.8 * w.peak[family];
                near = near && looks[family][e][s].atFrame >= 0.5 * w.peak[family];
            }
            if (there)
                w.there.emplace_back(e, s);
            else if (near)
                w.near.emplace_back(e, s);
        }
    return w;
}

// The quadrangle of a named sheet: its Gauss–Krüger frame and the grid the series prints
// (every 2 km at 1:100,000, every kilometre at larger scales, none at smaller ones).
Quadrangle quadrangleOf(const geodesy::SheetFrame& sheet) {
    Quadrangle q;
    q.name = sheet.name;
    q.scale = sheet.scale;
    q.shape = frameShape(sheet, 6.0 * sheet.zone - 3, "+ellps=krass");
    q.gridStep = sheet.scale > 100000 ? 0 : sheet.scale == 100000 ? 2000 : 1000;
    q.west = sheet.west;
    q.east = sheet.east;
    return q;
}

// The minute band beside each side of the frame at full resolution: a box of the scan across
// the side at the middle of each of some of its minutes, from just inside the frame's line out
// to where the outer frame may stand, with `slack` pixels to spare every way (the side is
// placed on them once it is fitted). The minutes are the longitude's: the band is read along
// the paper's north and south sides, whichever sides of the image those turn out to be.
struct BandWindow {
    int minute = 0; // from the side's first corner
    int ax = 0, ay = 0, w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
};

constexpr int kBandWindows = 64;

struct Side {
    double len, ux, uy, nx, ny; // the unit along it and the one outwards
};

Side sideFrom(ScanPoint from, ScanPoint to, ScanPoint middle) {
    Side e;
    e.len = std::hypot(to.x - from.x, to.y - from.y);
    e.ux = (to.x - from.x) / e.len, e.uy = (to.y - from.y) / e.len;
    e.nx = -e.uy, e.ny = e.ux;
    if (e.nx * (middle.x - from.x) + e.ny * (middle.y - from.y) > 0)
        e.nx = -e.nx, e.ny = -e.ny;
    return e;
}

std::vector<BandWindow> bandWindows(const Raster& scan, ScanPoint from, ScanPoint to,
                                    ScanPoint middle, int count, double depth, double slack) {
    std::vector<BandWindow> out;
    const Side e = sideFrom(from, to, middle);
    if (count < 4 || e.len / count < 0.5)
        return out;
    const double half = 0.2 * e.len / count + slack;
    const int n = std::min(count, kBandWindows);
    for (int i = 0; i < n; ++i) {
        BandWindow w;
        w.minute = int(std::int64_t(i) * count / n);
        const double s = e.len * (w.minute + 0.5) / count;
        const ScanPoint base{from.x + e.ux * s, from.y + e.uy * s};
        double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
        for (const double a : {-half, half})
            for (const double d : {-2.0 - slack, depth + slack}) {
                const double x = base.x + e.ux * a + e.nx * d, y = base.y + e.uy * a + e.ny * d;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y),
                y1 = std::max(y1, y);
            }
        w.ax = std::max(0, int(std::floor(x0))), w.ay = std::max(0, int(std::floor(y0)));
        w.w = std::min(scan.width(), int(std::ceil(x1)) + 1) - w.ax;
        w.h = std::min(scan.height(), int(std::ceil(y1)) + 1) - w.ay;
        if (w.w > 0 && w.h > 0)
            out.push_back(std::move(w));
    }
    return out;
}

// What the band along the paper's north and south sides says of a mirror: the sheets fill the
// band's minutes of even longitude (the north-west minute of O-37-122, 36°30′–36°31′, is; at
// small scales its cells of 2′, 5′ or 10′ of an even count), so on a mirrored scan the filled
// ones stand where the empty ones belong. On each side the distance out where filled and empty
// cells differ the most is the band; they must differ clearly there, no distance elsewhere the
// other way nearly as much, and both sides agree.
enum class BandSays { Nothing, Upright, Mirrored, AtTheFrame };

struct BandSide {
    const std::vector<BandWindow>* windows;
    ScanPoint from, to; // the side as fitted, from the windows' first corner
    bool fromWest;      // whether that corner is the paper's west end
};

BandSays minuteBand(const std::array<BandSide, 2>& sides, ScanPoint middle, long firstMinute,
                    int count, double depth, double pxPerMm) {
    int says[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        const std::vector<BandWindow>& windows = *sides[side].windows;
        if (windows.size() < 16)
            return BandSays::Nothing;
        const Side e = sideFrom(sides[side].from, sides[side].to, middle);
        const double minute = e.len / count, half = 0.2 * minute;
        const int rows = int(depth) + 1;
        // each strip's darkness at each distance out, against its own paper, and its minute
        std::vector<std::pair<long, std::vector<double>>> strips;
        for (const BandWindow& w : windows) {
            const int paperMinute = sides[side].fromWest ? w.minute : count - 1 - w.minute;
            const double at = minute * (w.minute + 0.5);
            const ScanPoint base{sides[side].from.x + e.ux * at, sides[side].from.y + e.uy * at};
            std::vector<double> profile(rows, 0.0);
            for (int d = 0; d < rows; ++d) {
                double ink = 0;
                int n = 0;
                for (double a = -std::floor(half); a <= half; a += 1) {
                    const int x = int(std::lround(base.x + e.ux * a + e.nx * d)) - w.ax,
                              y = int(std::lround(base.y + e.uy * a + e.ny * d)) - w.ay;
                    if (x < 0 || y < 0 || x >= w.w || y >= w.h)
                        continue;
                    ink += inkBrightness(w.pixels[std::size_t(y) * w.w + x]);
                    ++n;
                }
                profile[d] = n ? ink / n : 255.0;
            }
            toDarkness(profile);
            strips.emplace_back(firstMinute + paperMinute, std::move(profile));
        }
        // The band's cells: a minute at the larger scales, 2′, 5′ or 10′ where a minute is too
        // fine to print; those of an even count from the meridian filled. The cell size whose
        // filled and empty cells differ the most at some distance out is the band's.
        double best = 0, second = 0;
        int bestAt = 0;
        for (const long cell : {1L, 2L, 5L, 10L}) {
            if (firstMinute % cell || count % (2 * cell) || minute * cell < 2.5)
                continue;
            std::vector<double> even(rows, 0.0), odd(rows, 0.0);
            int evens = 0, odds = 0;
            for (const auto& [m, profile] : strips) {
                const bool filled = (((m - (m % cell + cell) % cell) / cell) & 1) == 0;
                (filled ? evens : odds) += 1;
                for (int d = 0; d < rows; ++d)
                    (filled ? even : odd)[d] += profile[d];
            }
            if (evens < 4 || odds < 4)
                continue;
            double top = 0, other = 0;
            int topAt = 0;
            std::vector<double> differ(rows);
            for (int d = 0; d < rows; ++d) {
                differ[d] = even[d] / evens - odd[d] / odds;
                if (std::abs(differ[d]) > std::abs(top))
                    top = differ[d], topAt = d;
            }
            for (int d = 0; d < rows; ++d)
                if (std::abs(d - topAt) > std::max(3.0, pxPerMm) &&
                    std::abs(differ[d]) > std::abs(other))
                    other = differ[d];
            if (std::abs(top) > std::abs(best))
                best = top, second = other, bestAt = topAt;
        }
        if (std::abs(best) < 0.35 || (second * best < 0 && std::abs(second) > 0.5 * std::abs(best)))
            return BandSays::Nothing;
        // (the band's cells right against the line: the line is the band's own, the frame lies
        // inside; the frame's gap to the band is 1.5 mm and more)
        if (bestAt < std::max(3.0, 1.2 * pxPerMm))
            return BandSays::AtTheFrame;
        says[side] = best > 0 ? 1 : -1;
    }
    if (says[0] != says[1])
        return BandSays::Nothing;
    return says[0] > 0 ? BandSays::Upright : BandSays::Mirrored;
}

std::string tooSmall(double pxPerMm, bool atMost = false) {
    return "снимок слишком мелкий, чтобы найти на нём рамку: " +
           std::string(atMost ? "не больше " : "") + oneDecimal(pxPerMm) +
           " точки на миллиметр бумаги, нужно не меньше " + oneDecimal(kLeastPixelsPerMm);
}

// (seenPxPerMm: set to the scan's resolution once the frame's size on it is known)
FoundFrame findFrameOn(const Raster& scan, const Quadrangle& frame, const FrameSearch& search,
                       double& seenPxPerMm) {
    const std::array<ScanPoint, 4>& shape = frame.shape;
    {
        // a scan that holds the frame at the most: the finest it can be
        double wide = 0, tall = 0;
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) {
                wide = std::max(wide, std::abs(shape[k].x - shape[j].x));
                tall = std::max(tall, std::abs(shape[k].y - shape[j].y));
            }
        const double mm = 1000.0 / frame.scale;
        const double finest =
            std::max(std::min(scan.width() / (wide * mm), scan.height() / (tall * mm)),
                     std::min(scan.width() / (tall * mm), scan.height() / (wide * mm)));
        if (finest < kLeastPixelsPerMm)
            throw FrameNotFound(tooSmall(finest, true), "снимок " + std::to_string(scan.width()) +
                                                            " × " + std::to_string(scan.height()) +
                                                            " точек");
    }
    auto progress = [&](double done) {
        if (search.progress && !search.progress(done))
            throw FrameSearchStopped("поиск рамки остановлен");
    };
    const int factor =
        std::max(1, (std::max(scan.width(), scan.height()) + kReducedSide - 1) / kReducedSide);
    progress(0);
    const Grey g = reducedCopy(scan, factor, search);
    progress(0.6);

    // Four lines of the frame's shape, upright or a quarter turn either way, then what lies
    // along them.
    const std::vector<Line> across = strongLines(g, true), down = strongLines(g, false);
    progress(0.75);
    const double least = 0.2 * std::min(g.width, g.height);
    auto midY = [&](const Line& l) { return (l.rho - l.nx * g.width / 2.0) / l.ny; };
    auto midX = [&](const Line& l) { return (l.rho - l.ny * g.height / 2.0) / l.nx; };
    std::vector<Candidate> shaped;
    double nearestShape = 1e9;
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
                    const double width = midX(down[r]) - midX(down[l]);
                    if (width < least)
                        continue;
                    const bool upright = std::abs(height / width / proportion - 1) <= 0.06;
                    const bool sideways = std::abs(width / height / proportion - 1) <= 0.06;
                    if (!upright && !sideways)
                        continue;
                    const auto nw = meet(across[t], down[l]), ne = meet(across[t], down[r]);
                    const auto se = meet(across[b], down[r]), sw = meet(across[b], down[l]);
                    if (!nw || !ne || !se || !sw)
                        continue;
                    Candidate c{{*nw, *ne, *se, *sw}, {}, 1e9, {}, upright && sideways};
                    const double diagonal = std::hypot(se->x - nw->x, se->y - nw->y);
                    // the best of the orientations of the turn's class: the finer choice
                    // between them waits for the sides at full resolution
                    for (int q = upright ? 0 : 1; q < 4; q += 2)
                        for (int m = 0; m < 2; ++m) {
                            const Orientation o{q, m == 1, false};
                            const Fit fit = fitAs(frame, c.corners, o);
                            if (std::abs(turnOff(fit, q)) > kMaxFrameTurn + 0.5)
                                continue;
                            if (fit.worst / diagonal < c.shapeError)
                                c.shapeError = fit.worst / diagonal, c.fit = fit;
                        }
                    nearestShape = std::min(nearestShape, c.shapeError);
                    if (c.shapeError <= kShapeTolerance)
                        shaped.push_back(c);
                }
        }
    if (shaped.empty()) {
        std::ostringstream d;
        if (nearestShape > 1) {
            d << "на снимке нет четырёх длинных прямых линий";
        } else {
            d << "никакие четыре длинные линии снимка не складываются в рамку листа " << frame.name
              << " (ближайшая отличается от неё на " << oneDecimal(nearestShape * 100)
              << " % диагонали)";
        }
        d << "; рамка ищется при повороте снимка на 0°, 90°, 180° или 270° с отклонением не "
             "больше "
          << kMaxFrameTurn << "°";
        throw FrameNotFound("рамка листа " + frame.name + " на снимке не найдена", d.str());
    }

    // The frame's lines with the lines of its margin beside them (the minute band, the outer
    // frame, the grid's exits and the lettering in the gap between) make several quadrilaterals
    // of its shape, one inside another: the frame is the innermost one with a whole line on
    // every side and the map inside, where the map ends.
    std::vector<Candidate> framed;
    const Candidate* closest = nullptr;
    int closestScore = -1;
    std::sort(shaped.begin(), shaped.end(),
              [](const Candidate& a, const Candidate& b) { return a.shapeError < b.shapeError; });
    if (shaped.size() > kLooked)
        shaped.resize(kLooked);
    for (Candidate& c : shaped) {
        ScanPoint middle{};
        for (const ScanPoint& p : c.corners)
            middle.x += p.x / 4, middle.y += p.y / 4;
        int whole = 0, ends = 0, content = 0;
        for (int k = 0; k < 4; ++k) {
            const SideLook& l = c.sides[k] = look(g, c.corners[k], c.corners[(k + 1) % 4], middle);
            whole += l.whole >= 0.85;
            ends += l.crossed <= std::max(0.03, 0.45 * l.inside);
            content += l.inside >= kContent;
        }
        const int score = whole + ends + content;
        // (the margin's gap is no emptier than a sparse map: whole lines decide, the grid and
        // the shape at full resolution confirm)
        if (whole == 4 && content >= 2 && ends >= 3)
            framed.push_back(c);
        else if (score > closestScore)
            closestScore = score, closest = &c;
    }
    progress(0.8);
    if (framed.empty()) {
        std::ostringstream d;
        d << "линии в форме рамки есть (углы " << pixels(closest->corners, factor) << "), но ";
        for (int k = 0, said = 0; k < 4; ++k) {
            const SideLook& l = closest->sides[k];
            std::string why = l.whole < 0.85        ? "прерывается"
                              : l.inside < kContent ? "внутри неё нет карты"
                              : l.crossed > std::max(0.03, 0.45 * l.inside)
                                  ? "карта за ней не кончается"
                                  : "";
            if (!why.empty())
                d << (said++ ? ", " : "") << kImageSideNames[k] << " " << why;
        }
        throw FrameNotFound("рамка листа " + frame.name + " на снимке не найдена уверенно",
                            d.str());
    }
    // Quadrilaterals well inside another are the map's own lines (the grid's, a road's); of
    // the rest, close together, the innermost is the frame; apart, they are two frames.
    auto holds = [](const Candidate& outer, const Candidate& inner) {
        for (const ScanPoint& p : inner.corners)
            for (int k = 0; k < 4; ++k) {
                const ScanPoint a = outer.corners[k], b = outer.corners[(k + 1) % 4];
                const double len = std::hypot(b.x - a.x, b.y - a.y);
                if (((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / len < -2)
                    return false;
            }
        return true;
    };
    auto apart = [](const Candidate& a, const Candidate& b) {
        double most = 0;
        for (int k = 0; k < 4; ++k)
            most = std::max(
                most, std::hypot(a.corners[k].x - b.corners[k].x, a.corners[k].y - b.corners[k].y));
        const double diagonal =
            std::hypot(a.corners[2].x - a.corners[0].x, a.corners[2].y - a.corners[0].y);
        return most > 0.035 * diagonal;
    };
    // the quadrilateral that holds most of the others, then the innermost of those beside it
    std::vector<int> held(framed.size(), 0);
    for (std::size_t i = 0; i < framed.size(); ++i)
        for (std::size_t j = 0; j < framed.size(); ++j)
            held[i] += i != j && holds(framed[i], framed[j]);
    std::size_t most = 0;
    for (std::size_t i = 1; i < framed.size(); ++i)
        if (held[i] > held[most] ||
            (held[i] == held[most] && area(framed[i].corners) > area(framed[most].corners)))
            most = i;
    // the innermost of those beside it on which the grid lies as the frame puts it, if any
    std::vector<const Candidate*> nest;
    for (const Candidate& c : framed)
        if (!apart(c, framed[most]))
            nest.push_back(&c);
    std::sort(nest.begin(), nest.end(), [](const Candidate* a, const Candidate* b) {
        return area(a->corners) < area(b->corners);
    });
    Candidate best = *nest.front();
    {
        // on each side the innermost of the nest's lines there: a quadrilateral of the frame on
        // some sides and of the band on others is no frame
        ScanPoint centre{};
        for (const ScanPoint& p : best.corners)
            centre.x += p.x / 4, centre.y += p.y / 4;
        // (innermost at both ends: a line of the map across the side, at the slant of the
        // meridians' convergence, is inside at one end only)
        std::array<Line, 4> inner;
        for (int k = 0; k < 4; ++k) {
            const ScanPoint ra = best.corners[k], rb = best.corners[(k + 1) % 4];
            double most = -1e18;
            for (const Candidate* c : nest) {
                const ScanPoint a = c->corners[k], b = c->corners[(k + 1) % 4];
                const double len = std::hypot(b.x - a.x, b.y - a.y);
                Line l;
                l.nx = -(b.y - a.y) / len, l.ny = (b.x - a.x) / len;
                l.rho = l.nx * a.x + l.ny * a.y;
                if (l.nx * centre.x + l.ny * centre.y - l.rho < 0)
                    l.nx = -l.nx, l.ny = -l.ny, l.rho = -l.rho;
                const double in =
                    std::min(l.rho - l.nx * ra.x - l.ny * ra.y, l.rho - l.nx * rb.x - l.ny * rb.y);
                if (in > most)
                    most = in, inner[k] = l;
            }
        }
        Candidate innermost = best;
        bool met = true;
        for (int k = 0; k < 4; ++k)
            if (const auto p = meet(inner[(k + 3) % 4], inner[k]))
                innermost.corners[k] = *p;
            else
                met = false;
        if (met) {
            best = innermost; // its fit (scale and turn) as its neighbours'
            best.fit = nest.front()->fit;
            nest.insert(nest.begin(), &best);
        }
    }
    bool gridAgrees = frame.gridStep <= 0;
    // (the closest few: each look along the grid costs a pass over its lines)
    if (nest.size() > 8)
        nest.resize(8);
    if (frame.gridStep > 0)
        for (const Candidate* c : nest) {
            const int q0 = int(std::lround(c->fit.turn / kDegree / 90)) & 1;
            auto agrees = [&](int q) {
                const GridWays w = gridWays(g, frame, c->corners, q, 1 / c->fit.scale, 6);
                return w.seen[0] && w.seen[1] && !w.there.empty();
            };
            // (a nearly square frame may lie either way: the grid, and the sides at full
            // resolution after it, tell which)
            if (agrees(q0) || (c->eitherWay && agrees(1 - q0))) {
                if (c != &best)
                    best = Candidate(*c);
                gridAgrees = true;
                break;
            }
        }
    auto inside = [](const Candidate& outer, ScanPoint p) {
        for (int k = 0; k < 4; ++k) {
            const ScanPoint a = outer.corners[k], b = outer.corners[(k + 1) % 4];
            if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0)
                return false;
        }
        return true;
    };
    auto centre = [](const Candidate& c) {
        ScanPoint m{};
        for (const ScanPoint& p : c.corners)
            m.x += p.x / 4, m.y += p.y / 4;
        return m;
    };
    for (const Candidate& c : framed) {
        const bool meets = inside(c, centre(best)) || inside(best, centre(c));
        if (!meets && area(c.corners) > 0.5 * area(best.corners))
            throw FrameNotFound("на снимке больше одной рамки в форме листа " + frame.name,
                                "углы " + pixels(best.corners, factor) + " и " +
                                    pixels(c.corners, factor));
    }

    // the scan's pixels to a millimetre of the paper, from the frame's size at the sheet's scale
    const double pxPerMm = best.fit.scale * factor * frame.scale / 1000.0;
    seenPxPerMm = pxPerMm;
    if (pxPerMm < kLeastPixelsPerMm)
        throw FrameNotFound(tooSmall(pxPerMm), "углы " + pixels(best.corners, factor));
    if (!gridAgrees)
        throw FrameNotFound(
            "рамка листа " + frame.name + " на снимке не найдена уверенно",
            "километровая сетка не ложится ни на одну из линий в форме рамки (углы " +
                pixels(best.corners, factor) + ")");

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
    ScanPoint middle{};
    for (const ScanPoint& p : best.corners)
        middle.x += full(p).x / 4, middle.y += full(p).y / 4;
    const int half = 2 * factor + 5, near = factor + 2;
    // the widest the frame's line looks, pixels: 0.2 mm and the blur of a scan
    const int lineWidth = std::max(3, int(std::lround(0.2 * pxPerMm + 2)));
    std::array<std::vector<SideWindow>, 4> windows;
    // the minute band out to 15 mm from the frame (the widest margin's gap and the band)
    const int bandCount = int(std::lround((frame.east - frame.west) * 60));
    const double bandDepth = 15 * pxPerMm, bandSlack = 3.0 * factor + 3;
    // (whole minutes, an even count of them: the mirror's pattern is then the other one)
    const bool banded = frame.west != frame.east && bandCount % 2 == 0 &&
                        std::abs(frame.west * 60 - std::round(frame.west * 60)) < 1e-6;
    std::array<std::vector<BandWindow>, 4> bands;
    struct Read {
        int ax, ay, w, h;
        std::vector<std::uint32_t>* pixels;
    };
    std::vector<Read> order;
    for (int k = 0; k < 4; ++k) {
        const ScanPoint a = full(best.corners[k]), b = full(best.corners[(k + 1) % 4]);
        windows[k] = sideWindows(scan, a, b, half);
        for (SideWindow& w : windows[k])
            order.push_back({w.ax, w.ay, w.w, w.h, &w.pixels});
        if (banded)
            bands[k] = bandWindows(scan, a, b, middle, bandCount, bandDepth, bandSlack);
        for (BandWindow& w : bands[k])
            order.push_back({w.ax, w.ay, w.w, w.h, &w.pixels});
    }
    // read from the top of the scan down (a JPEG is decoded once, front to back)
    std::stable_sort(order.begin(), order.end(),
                     [](const Read& a, const Read& b) { return a.ay < b.ay; });
    for (const Read& r : order)
        *r.pixels = scan.read(r.ax, r.ay, r.w, r.h, r.w, r.h);
    progress(0.9);
    std::array<Line, 4> sides;
    FoundFrame found;
    found.pixelsPerMm = pxPerMm;
    for (int k = 0; k < 4; ++k) {
        const SideFit s = fitSide(full(best.corners[k]), full(best.corners[(k + 1) % 4]), middle,
                                  half, near, lineWidth, pxPerMm, windows[k]);
        if (!s.lineFound)
            throw FrameNotFound("рамка листа " + frame.name + " на снимке не найдена уверенно",
                                std::string(kImageSideNames[k]) +
                                    " не видна на снимке в полном разрешении");
        // (a side whose line is dark in fewer than this share of its columns, wherever across,
        // was not seen: on a small scan, the map's lettering and lines along the frame)
        if (s.peakShare < 0.42)
            throw FrameNotFound("рамка листа " + frame.name + " на снимке не найдена уверенно",
                                std::string(kImageSideNames[k]) +
                                    " на снимке в полном разрешении видна только местами (" +
                                    oneDecimal(s.peakShare * 100) + " % её длины)");
        if (s.solidBeside >= 0.3)
            throw FrameNotFound("рамка листа " + frame.name + " на снимке не найдена уверенно",
                                std::string(kImageSideNames[k]) +
                                    " лежит на минутной или внешней рамке: вдоль неё сплошь "
                                    "чёрное на " +
                                    oneDecimal(s.solidBeside * 100) + " % её длины");
        if (s.used < s.sampled / 2 || s.residual > 1.5)
            throw FrameNotFound("рамка листа " + frame.name + " на снимке не найдена уверенно",
                                std::string(kImageSideNames[k]) +
                                    " не ложится на прямую (точек на ней " +
                                    std::to_string(s.used) + " из " + std::to_string(s.sampled) +
                                    ", отклонение " + oneDecimal(s.residual) + " px)");
        sides[k] = s.line;
        found.sideResidual = std::max(found.sideResidual, s.residual);
    }
    std::array<ScanPoint, 4> at; // TL, TR, BR, BL
    for (int k = 0; k < 4; ++k) {
        const auto p = meet(sides[(k + 3) % 4], sides[k]);
        const ScanPoint coarse = full(best.corners[k]);
        if (!p || std::hypot(p->x - coarse.x, p->y - coarse.y) > 3.0 * factor + 3)
            throw FrameNotFound("рамка листа " + frame.name + " на снимке не найдена уверенно",
                                "уточнённые углы рамки не сходятся с найденными");
        if (p->x < 0 || p->y < 0 || p->x > scan.width() - 1 || p->y > scan.height() - 1)
            throw FrameNotFound("рамка листа " + frame.name +
                                    " выходит за край снимка: снимок обрезан внутри рамки",
                                "угол рамки " + std::to_string(k + 1) + " в точке " +
                                    oneDecimal(p->x) + " " + oneDecimal(p->y) + " снимка " +
                                    std::to_string(scan.width()) + " × " +
                                    std::to_string(scan.height()));
        at[k] = *p;
    }

    // Which way the paper lies: the quarter turn from the frame's proportions, north from the
    // short side of the trapezoid and from the grid, east from the grid; a mirror is refused.
    const double diagonal = std::hypot(at[2].x - at[0].x, at[2].y - at[0].y);
    const double tolerance = kCornerTolerance + kShapeShare * diagonal;
    const double metresPerPixel = frame.scale / 1000.0 / pxPerMm * factor;
    std::array<ScanPoint, 4> reducedAt;
    for (int k = 0; k < 4; ++k)
        reducedAt[k] = {(at[k].x - (factor - 1) / 2.0) / factor,
                        (at[k].y - (factor - 1) / 2.0) / factor};
    // The frame is the innermost of the margin's lines: a whole line inside every side at the
    // same distance (the frame itself, when the minute band or the outer frame was found) is
    // refused.
    {
        ScanPoint middle{};
        for (const ScanPoint& p : reducedAt)
            middle.x += p.x / 4, middle.y += p.y / 4;
        const double reducedPerMm = pxPerMm / factor;
        const int from = std::max(2, int(std::ceil(0.4 * reducedPerMm))),
                  to = int(std::ceil(15 * reducedPerMm));
        std::array<int, 4> first{};
        bool everySide = true;
        for (int k = 0; k < 4 && everySide; ++k) {
            const ScanPoint a = reducedAt[k], b = reducedAt[(k + 1) % 4];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
            double nx = -uy, ny = ux; // inwards
            if (nx * (middle.x - a.x) + ny * (middle.y - a.y) < 0)
                nx = -nx, ny = -ny;
            first[k] = -1;
            for (int off = from; off <= to && first[k] < 0; ++off) {
                int hits = 0, samples = 0;
                for (double t = len * 0.05; t < len * 0.95; t += 1.5, ++samples) {
                    bool dark = false;
                    for (int d = -1; d <= 1 && !dark; ++d)
                        dark = g.at(int(std::lround(a.x + ux * t + nx * (off + d * 0.5))),
                                    int(std::lround(a.y + uy * t + ny * (off + d * 0.5)))) >=
                               kDark / 2;
                    hits += dark;
                }
                if (samples && hits >= 0.9 * samples)
                    first[k] = off;
            }
            everySide = first[k] >= 0;
        }
        if (everySide && *std::max_element(first.begin(), first.end()) -
                                 *std::min_element(first.begin(), first.end()) <=
                             std::max(2.0, 0.7 * reducedPerMm))
            throw FrameNotFound("рамка листа " + frame.name + " на снимке не найдена уверенно",
                                "внутри найденной рамки (углы " + pixels(reducedAt, factor) +
                                    ") на " + oneDecimal(first[0] / reducedPerMm) +
                                    " мм от неё ещё одна такая же");
    }
    struct Verdict {
        Orientation o;
        Fit fit;
        std::string why; // empty: taken
    };
    std::vector<Verdict> verdicts;
    std::string details, mirrorDetails;
    double nearest = 1e18;
    for (int q0 = 0; q0 < 2; ++q0) {
        Fit fits[2][2];
        bool any = false;
        for (int e = 0; e < 2; ++e)
            for (int s = 0; s < 2; ++s) {
                fits[e][s] = fitAs(frame, at, {q0, e == 1, s == 1});
                nearest = std::min(nearest, fits[e][s].worst);
                any = any || (fits[e][s].worst <= tolerance &&
                              std::abs(turnOff(fits[e][s], q0 + 2 * s)) <= kMaxFrameTurn);
            }
        if (!any)
            continue;
        // north and south by the shape: how far the frame's shape turned half round is from
        // itself at this size tells whether the short side can be told at all
        const std::array<ScanPoint, 4> turned{shape[2], shape[3], shape[0], shape[1]};
        const double apart = similarity(shape, turned).worst * fits[0][0].scale;
        const double upright = std::min(fits[0][0].worst, fits[1][0].worst);
        const double over = std::min(fits[0][1].worst, fits[1][1].worst);
        std::optional<bool> southByShape;
        if (apart >= 2.5 && std::abs(upright - over) >= std::max(1.0, 0.4 * apart))
            southByShape = over < upright;
        std::optional<bool> southByGrid, eastByGrid;
        std::ostringstream d;
        if (frame.gridStep > 0) {
            // A sheet of a series with a grid is confirmed by its grid: both families where
            // the frame puts them; the ways the paper may lie that put them there tell north
            // and east where they agree.
            const GridWays w = gridWays(g, frame, reducedAt, q0, metresPerPixel, 3);
            const char* names[2] = {"горизонтальные линии", "вертикальные линии"};
            bool confirmed = true;
            for (int family = 0; family < 2; ++family)
                if (!w.seen[family]) {
                    d << names[family] << " километровой сетки не видны (доля тёмного на линиях "
                      << oneDecimal(w.peak[family] * 100) << " %, обычно "
                      << oneDecimal(w.typical[family] * 100) << " %); ";
                    confirmed = false;
                }
            if (confirmed && w.there.empty()) {
                d << "километровая сетка лежит не там, где её ставит рамка; ";
                confirmed = false;
            }
            if (!confirmed) {
                verdicts.push_back({{q0, false, false}, fits[0][0], "сетка"});
                details += d.str() + "углы " + pixels(reducedAt, factor) + "; ";
                continue;
            }
            std::vector<std::pair<int, int>> ways = w.there;
            ways.insert(ways.end(), w.near.begin(), w.near.end());
            auto same = [&](bool east) {
                const int first = east ? ways[0].first : ways[0].second;
                for (const auto& way : ways)
                    if ((east ? way.first : way.second) != first)
                        return std::optional<bool>();
                return std::optional<bool>(first == 1);
            };
            southByGrid = same(false);
            eastByGrid = same(true);
        }
        if (southByShape && southByGrid && *southByShape != *southByGrid) {
            verdicts.push_back({{q0, false, false}, fits[0][0], "север"});
            details += "форма рамки и сетка по-разному указывают север; ";
            continue;
        }
        const std::optional<bool> south = southByShape ? southByShape : southByGrid;
        if (!south) {
            verdicts.push_back({{q0, false, false}, fits[0][0], "север"});
            details += "ни форма рамки, ни километровая сетка не показывают, где север; ";
            continue;
        }
        // East by the grid, by the minute band where the series fills it by the longitude's
        // minutes; a sheet of it whose mirror neither tells is not trusted.
        std::optional<bool> east = eastByGrid;
        std::string mirrorSeen = "километровая сетка лежит там, где её ставит зеркальное "
                                 "отражение листа";
        if (banded) {
            // the paper's north and south sides among the image's, from its west ends
            const Orientation plain{q0, *south, *south};
            std::array<BandSide, 2> paperSides;
            for (int p = 0; p < 2; ++p) {
                const int west = plain.corner(p ? 3 : 0), eastEnd = plain.corner(p ? 2 : 1);
                const int k = (west + 1) % 4 == eastEnd ? west : eastEnd;
                paperSides[p] = {&bands[k], at[k], at[(k + 1) % 4], k == west};
            }
            ScanPoint centre{};
            for (const ScanPoint& p : at)
                centre.x += p.x / 4, centre.y += p.y / 4;
            const BandSays band = minuteBand(paperSides, centre, std::lround(frame.west * 60),
                                             bandCount, bandDepth, pxPerMm);
            if (band == BandSays::AtTheFrame) {
                verdicts.push_back({{q0, false, false}, fits[0][0], "полоса"});
                details += "минутная рамка вплотную к найденной рамке (углы " +
                           pixels(reducedAt, factor) +
                           "): найдена сама минутная рамка, а рамка листа внутри; ";
                continue;
            }
            const std::optional<bool> byBand =
                band == BandSays::Nothing || band == BandSays::AtTheFrame
                    ? std::nullopt
                    : std::optional<bool>((band == BandSays::Mirrored) != *south);
            if (east && byBand && *east != *byBand) {
                verdicts.push_back({{q0, false, false}, fits[0][0], "восток"});
                details += "километровая сетка и минутная рамка по-разному указывают восток; ";
                continue;
            }
            if (!east && !byBand) {
                verdicts.push_back({{q0, false, false}, fits[0][0], "восток"});
                details += "у листа нет километровой сетки, а минутная рамка не читается: не "
                           "понять, не зеркальный ли снимок; ";
                continue;
            }
            if (!east) {
                east = byBand;
                mirrorSeen = "закрашенные минуты минутной рамки стоят там, где их ставит "
                             "зеркальное отражение листа";
            }
        }
        const Orientation o{q0, east.value_or(*south), *south};
        const Fit fit = fits[o.eastFlip][o.southFlip];
        if (std::abs(turnOff(fit, o.q + (o.southFlip ? 2 : 0))) > kMaxFrameTurn) {
            verdicts.push_back({o, fit, "поворот"});
            details += "снимок повёрнут на " + oneDecimal(turnOff(fit, 0)) + "°; ";
            continue;
        }
        if (fit.worst > tolerance) {
            verdicts.push_back({o, fit, "форма"});
            details += "углы отличаются от формы рамки на " + oneDecimal(fit.worst) +
                       " px (допустимо " + oneDecimal(tolerance) + "); ";
            continue;
        }
        {
            // each side turned from the shape's as the other three are: a side fitted askew
            // (onto a line of the map that meets the frame towards one end) turns more than
            // it moves the corners
            const std::array<ScanPoint, 4> s = o.mirrored() ? mirroredShape(shape) : shape;
            const std::array<ScanPoint, 4> c = labelled(at, o);
            auto wrap = [](double v) { return std::remainder(v, 2 * kPi); };
            std::array<double, 4> turns;
            for (int j = 0; j < 4; ++j) {
                const ScanPoint a = c[j], b = c[(j + 1) % 4];
                const ScanPoint sa = s[j], sb = s[(j + 1) % 4];
                turns[j] =
                    wrap(std::atan2(b.y - a.y, b.x - a.x) - std::atan2(sb.y - sa.y, sb.x - sa.x));
            }
            double worst = 0;
            int worstSide = 0;
            for (int j = 0; j < 4; ++j) {
                double others = 0;
                for (int i = 1; i < 4; ++i)
                    others += wrap(turns[(j + i) % 4] - turns[j]) / 3;
                const ScanPoint a = c[j], b = c[(j + 1) % 4];
                const double across = std::abs(std::sin(others)) * std::hypot(b.x - a.x, b.y - a.y);
                if (across > worst)
                    worst = across, worstSide = j;
            }
            // (paper shrinks unevenly, it shears far less: half the shape's share. On a small
            // scan a line of the map or of the gap a millimetre from the frame runs into its
            // line, and a side fitted along both is turned towards the other line: there a side
            // turned by more than half a pixel past the corners' tolerance is not trusted.)
            double tiltTolerance = kCornerTolerance + kShapeShare / 2 * diagonal;
            if (pxPerMm < kSmallPixelsPerMm)
                tiltTolerance = std::min(tiltTolerance, kCornerTolerance + 0.5);
            if (worst > tiltTolerance) {
                const char* paperSides[4] = {"северная", "восточная", "южная", "западная"};
                verdicts.push_back({o, fit, "форма"});
                details += std::string(paperSides[worstSide]) +
                           " сторона рамки повёрнута против остальных на " + oneDecimal(worst) +
                           " px на своей длине (допустимо " + oneDecimal(tiltTolerance) + "); ";
                continue;
            }
        }
        verdicts.push_back({o, fit, o.mirrored() ? "зеркало" : ""});
        if (o.mirrored())
            mirrorDetails = mirrorSeen;
    }
    progress(1);
    const Verdict* taken = nullptr;
    int takenCount = 0;
    for (const Verdict& v : verdicts)
        if (v.why.empty())
            taken = &v, ++takenCount;
    if (takenCount == 1) {
        found.quarterTurns = taken->o.quarterTurns();
        found.corners = labelled(at, taken->o);
        found.turnDegrees = turnOff(taken->fit, 0);
        return found;
    }
    if (takenCount > 1)
        throw FrameNotFound("по рамке не понять, как повёрнут снимок",
                            "рамка подходит и стоя, и лёжа");
    for (const Verdict& v : verdicts)
        if (v.why == "зеркало")
            throw FrameNotFound("снимок зеркальный (отсканирован сквозь бумагу или отражён): "
                                "привязка по нему была бы неверной; отразите снимок слева "
                                "направо и привяжите его снова",
                                mirrorDetails, false);
    if (verdicts.empty()) {
        std::array<ScanPoint, 4> reducedTo;
        for (int k = 0; k < 4; ++k)
            reducedTo[k] = {at[k].x / factor, at[k].y / factor};
        details = "углы " + pixels(reducedTo, factor) + " отличаются от формы рамки на " +
                  oneDecimal(nearest) + " px (допустимо " + oneDecimal(tolerance) + "); ";
    }
    if (details.size() >= 2)
        details.resize(details.size() - 2);
    throw FrameNotFound("рамка листа " + frame.name + " на снимке не найдена уверенно", details);
}

// A frame not trusted on a small scan says how small it is: a finer scan is what helps.
FoundFrame findFrame(const Raster& scan, const Quadrangle& frame, const FrameSearch& search) {
    double pxPerMm = 0;
    try {
        return findFrameOn(scan, frame, search, pxPerMm);
    } catch (const FrameNotFound& e) {
        const std::string what = e.what();
        if (pxPerMm <= 0 || pxPerMm >= kSmallPixelsPerMm || !e.clicksHelp() ||
            what.find("слишком мелкий") != std::string::npos)
            throw;
        throw FrameNotFound(what + ": снимок слишком мелкий, " + oneDecimal(pxPerMm) +
                                " точки на миллиметр бумаги (лучше от " +
                                oneDecimal(kSmallPixelsPerMm) + ")",
                            e.details(), e.clicksHelp());
    }
}

} // namespace

FoundFrame findSheetFrame(const Raster& scan, const geodesy::SheetFrame& sheet,
                          const FrameSearch& search) {
    return findFrame(scan, quadrangleOf(sheet), search);
}

FoundFrame findQuadrangleFrame(const Raster& scan, const geodesy::QuadrangleFrame& quadrangle,
                               double semiMajorAxis, double inverseFlattening, double gridStep,
                               const FrameSearch& search) {
    Quadrangle q;
    q.name = quadrangle.frame.name;
    q.scale = quadrangle.frame.scale;
    q.shape = frameShape(quadrangle.frame, quadrangle.centralMeridian,
                         "+a=" + std::to_string(semiMajorAxis) +
                             " +rf=" + std::to_string(inverseFlattening));
    q.gridStep = gridStep;
    return findFrame(scan, q, search);
}

std::string turnSaid(int quarterTurns, double turnDegrees) {
    // the few degrees beside the quarter turn, either way (clockwise positive)
    const double rest =
        std::round(std::remainder(turnDegrees - quarterTurns * 90.0, 360.0) * 10) / 10;
    const std::string few = oneDecimal(std::abs(rest)) + "° " +
                            (rest > 0 ? "по часовой стрелке" : "против часовой стрелки");
    const char* quarter[4] = {"", "90° по часовой стрелке", "180°", "90° против часовой стрелки"};
    const int q = (quarterTurns % 4 + 4) % 4;
    if (q == 0)
        return rest == 0 ? std::string() : "снимок повёрнут на " + few;
    return std::string("снимок повёрнут на ") + quarter[q] +
           (rest == 0 ? std::string() : " и ещё на " + few);
}

std::string sheetNameOfFile(const std::string& stem) {
    auto named = [](const std::string& s) {
        try {
            geodesy::sheetFromName(s);
            return true;
        } catch (const calibration::Error&) {
            return false;
        }
    };
    // the name, then what follows it after "_", a space, a dot or a bracket
    const std::string head = stem.substr(0, stem.find_first_of("_ .("));
    if (named(head))
        return head;
    // or after a hyphen and a word ("O-37-122-mirror"): never a part that may be the name's own
    // (a number, a letter or two, a Roman numeral: "K-38-050x" is no K-38)
    const std::size_t dash = head.rfind('-');
    if (dash == std::string::npos)
        return {};
    const std::string word = head.substr(dash + 1);
    std::size_t letters = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (std::isdigit(c) || std::strchr("IVXLC", c))
            return {};
        letters += (c & 0xC0) != 0x80; // one a character, however many bytes
    }
    const std::string name = head.substr(0, dash);
    return letters >= 3 && named(name) ? name : std::string();
}

} // namespace georef
