/*
 * Draws an invented scan of a map sheet into an RGB buffer, saves it as JPEG or GeoTIFF, and hands
 * back the pixels where the first sheet's frame corners came to lie. A sheet's corners are
 * projected, scaled to paper millimetres with y down, and kept in the order NW, NE, SE, SW, on
 * which the inside test and the side numbers rest. Drawing stays in those millimetres until Canvas
 * turns them into pixels. One seeded generator runs through the content, the margin and the noise,
 * so adding or moving a random draw alters what is drawn after it. Pixels are mirrored and turned
 * last, after the corners have been worked out.
 */
#include "syntheticsheet.h"

#include "fileio.h"
#include "nomenclature.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

namespace synthetic {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Serves both as a point on the paper and as a vector between points; y grows downwards as in the
// image.
struct Mm {
    double x = 0, y = 0;
};
Mm operator+(Mm a, Mm b) { return {a.x + b.x, a.y + b.y}; }
Mm operator-(Mm a, Mm b) { return {a.x - b.x, a.y - b.y}; }
Mm operator*(Mm a, double k) { return {a.x * k, a.y * k}; }

// Channels run from 0 to 255 but are kept as doubles, so that blending rounds once, when the byte
// is written.
struct Colour {
    double r, g, b;
};
// Stands in for black on the one frame side chosen by faintSide; much nearer to the paper's tone,
// it gives that side little contrast.
constexpr Colour kFaint{165, 165, 170};
constexpr Colour kBlack{25, 25, 30}, kBrown{160, 95, 40}, kBlue{40, 95, 200}, kRoad{225, 120, 40};

// The sheet's frame corners NW, NE, SE, SW on paper, millimetres, y down: the Gauss–Krüger
// coordinates of the EPSG's Pulkovo 1942 zone system, at the sheet's scale.
std::array<Mm, 4> frameOnPaper(const geodesy::SheetFrame& sheet,
                               const std::optional<geodesy::QuadrangleFrame>& quadrangle,
                               const std::string& ellipsoid) {
    // Both branches pair a geographic system with a projected one on the same ellipsoid, so the
    // transformation is a pure projection with no datum shift to move the corners.
    OGRSpatialReference geographic, plane;
    if (quadrangle) {
        geographic.importFromProj4(("+proj=longlat " + ellipsoid + " +no_defs").c_str());
        plane.importFromProj4(
            ("+proj=tmerc +lat_0=0 +lon_0=" + std::to_string(quadrangle->centralMeridian) +
             " +k=1 +x_0=" + std::to_string(quadrangle->falseEasting) + " +y_0=0 " + ellipsoid +
             " +units=m +no_defs")
                .c_str());
    } else {
        geographic.importFromEPSG(4284);
        plane.importFromEPSG(28400 + sheet.zone);
    }
    // EPSG definitions may put latitude or northing first. This order makes x the longitude or
    // easting on both sides, as the arrays below are filled.
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    plane.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> t(
        OGRCreateCoordinateTransformation(&geographic, &plane));
    if (!t)
        throw std::runtime_error("no Gauss-Kruger transformation");
    // Clockwise from the NW corner. Transform overwrites these degrees in place with metres.
    double x[4] = {sheet.west, sheet.east, sheet.east, sheet.west};
    double y[4] = {sheet.north, sheet.north, sheet.south, sheet.south};
    if (!t->Transform(4, x, y))
        throw std::runtime_error("Gauss-Kruger transformation failed");
    std::array<Mm, 4> out;
    // Ground metres become paper millimetres: 2000 m at 1:100,000 is 2000 / 100000 * 1000 = 20 mm.
    // Northing grows upwards, hence the minus. The zone's large offsets stay in the values, and
    // Canvas takes them out by subtracting its origin.
    for (int k = 0; k < 4; ++k)
        out[k] = {x[k] / sheet.scale * 1000, -y[k] / sheet.scale * 1000};
    return out;
}

// An RGB picture, three bytes a pixel, row by row, that is drawn on in paper millimetres. Whole
// coordinates are pixel centres, in stroke as well as in orient. The order of use is strokes,
// finish, orient for any points wanted, orientPixels, save.
class Canvas {
public:
    Canvas(int w, int h, Mm origin, double pxPerMm, double turn)
        : w_(w), h_(h), origin_(origin), k_(pxPerMm), c_(std::cos(turn)), s_(std::sin(turn)),
          rgb_(std::size_t(w) * h * 3) {
        // Fills the buffer with a light paper tone, so strokes blend into paper and not into
        // black.
        for (std::size_t i = 0; i < rgb_.size(); i += 3)
            rgb_[i] = 238, rgb_[i + 1] = 234, rgb_[i + 2] = 220;
    }
    // Shifts to the origin, scales, turns, then moves to the canvas middle. On a canvas 100 pixels
    // wide at 10 pixels per millimetre with no turn, a point 2 mm right of the origin gets x = 50
    // + 20 = 70. As y points down, a positive turn is clockwise to the eye.
    Pixel at(Mm p) const {
        const double x = (p.x - origin_.x) * k_, y = (p.y - origin_.y) * k_;
        return {w_ / 2.0 + x * c_ - y * s_, h_ / 2.0 + x * s_ + y * c_};
    }
    // A stroke from a to b, widthMm wide, anti-aliased: each pixel covered by the share of it
    // that the stroke covers across.
    void stroke(Mm a, Mm b, double widthMm, Colour colour) {
        const Pixel p = at(a), q = at(b);
        // A line thinner than 0.3 pixel is widened to that, so hairlines stay visible at low
        // resolution: at its very centre the cover is still 0.15 + 0.5 = 0.65.
        const double half = std::max(widthMm * k_, 0.3) / 2;
        const double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
        // The stroke's box, with a pixel more for the soft edge, clipped to the canvas. A stroke
        // wholly outside yields an empty range or fails the test in the inner loop, so callers may
        // draw past the edge.
        const int x0 = std::max(0, int(std::floor(std::min(p.x, q.x) - half - 1)));
        const int x1 = std::min(w_ - 1, int(std::ceil(std::max(p.x, q.x) + half + 1)));
        const int y0 = std::max(0, int(std::floor(std::min(p.y, q.y) - half - 1)));
        const int y1 = std::min(h_ - 1, int(std::ceil(std::max(p.y, q.y) + half + 1)));
        // Walking the longer axis keeps the run of pixels across the stroke short and the slope at
        // most 1.
        const bool steep = std::abs(dy) > std::abs(dx);
        for (int major = steep ? y0 : x0; major <= (steep ? y1 : x1); ++major) {
            // along the stroke's longer axis, only the pixels near it
            double centre;
            if (steep)
                centre = p.x + (len2 > 0 && dy != 0 ? (major - p.y) * dx / dy : 0);
            else
                centre = p.y + (len2 > 0 && dx != 0 ? (major - p.x) * dy / dx : 0);
            // A width measured across the stroke looks longer along a pixel row or column, by the
            // square root of 1 + slope²: about 1.41 at 45 degrees. Without this factor slanted
            // strokes would lose their edges.
            const double slant = std::hypot(1.0, steep ? dx / (dy ? dy : 1) : dy / (dx ? dx : 1));
            const int from = int(std::floor(centre - (half + 1) * slant));
            const int to = int(std::ceil(centre + (half + 1) * slant));
            for (int minor = from; minor <= to; ++minor) {
                const int x = steep ? minor : major, y = steep ? major : minor;
                // Needed because paint does not check its coordinates, and the run around the
                // centre can leave the canvas.
                if (x < x0 || x > x1 || y < y0 || y > y1)
                    continue;
                // The share of the way from p to q at which the stroke comes nearest this pixel.
                // Clamping it rounds the ends off, and a stroke of no length becomes a dot.
                double t = len2 > 0 ? ((x - p.x) * dx + (y - p.y) * dy) / len2 : 0;
                t = std::clamp(t, 0.0, 1.0);
                const double d = std::hypot(x - p.x - t * dx, y - p.y - t * dy);
                // Falls from 1 to 0 over one pixel at the edge. For a stroke 2 pixels wide, half
                // is 1: a pixel 0.5 from the centre line is covered fully, one at 1 by half, one
                // at 1.5 not at all.
                const double cover = std::clamp(half + 0.5 - d, 0.0, 1.0);
                if (cover > 0)
                    paint(x, y, colour, cover);
            }
        }
    }
    // Applies the light and the noise to the finished drawing, so it has to follow the last
    // stroke. A noise of zero or less leaves the table at zeros; the distribution is then given 1,
    // since its deviation must be positive.
    void finish(double noise, bool uneven, std::mt19937& random) {
        // the noise from a table of normal deviates, picked at random
        std::normal_distribution<double> n(0, noise > 0 ? noise : 1);
        std::vector<float> table(1 << 16);
        for (float& t : table)
            t = noise > 0 ? float(n(random)) : 0.f;
        // Taken from the shared generator, so the same seed gives the same noise.
        std::uint32_t pick = random();
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                // Uneven light fades from full at the left edge to about 0.67 at the right.
                const float light = uneven ? 1 - 0.33f * x / w_ : 1;
                for (int c = 0; c < 3; ++c) {
                    // Unsigned overflow wraps by design here. The top 16 bits run from 0 to 65535,
                    // exactly the indices of the table, so the lookup needs no check. A new pick
                    // for each channel makes the noise coloured.
                    pick = pick * 1664525u + 1013904223u;
                    std::uint8_t& v = rgb_[(std::size_t(y) * w_ + x) * 3 + c];
                    // Clamped before the cast, because converting a float outside the byte's range
                    // is undefined.
                    v = std::uint8_t(std::clamp(v * light + table[pick >> 16], 0.f, 255.f));
                }
            }
    }
    // A quality of 0 selects lossless GeoTIFF; another value is passed to JPEG. GDAL's drivers
    // must be registered beforehand, as they are looked up by name.
    void save(const std::filesystem::path& file, int jpegQuality) const {
        // The pixels pass through a dataset in memory because CreateCopy takes a dataset as its
        // source.
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
        GDALDatasetUniquePtr ds(mem->Create("", w_, h_, 3, GDT_Byte, nullptr));
        // RasterIO takes a non-const buffer for both directions; with GF_Write it just reads it,
        // so the const_cast changes nothing. The spacings 3, 3 * w_ and 1 describe interleaved
        // RGB.
        if (!ds || ds->RasterIO(GF_Write, 0, 0, w_, h_, const_cast<std::uint8_t*>(rgb_.data()), w_,
                                h_, GDT_Byte, 3, nullptr, 3, 3 * w_, 1, nullptr) != CE_None)
            throw std::runtime_error("cannot draw the scan");
        GDALDriver* out = GetGDALDriverManager()->GetDriverByName(jpegQuality ? "JPEG" : "GTiff");
        const std::string quality = "QUALITY=" + std::to_string(jpegQuality);
        const char* jpeg[] = {quality.c_str(), nullptr};
        const char* tiff[] = {"COMPRESS=DEFLATE", "TILED=YES", nullptr};
        GDALDatasetUniquePtr written(
            out->CreateCopy(calibration::utf8Path(file).c_str(), ds.get(), FALSE,
                            const_cast<char**>(jpegQuality ? jpeg : tiff), nullptr, nullptr));
        if (!written)
            throw std::runtime_error("cannot write the scan");
    }

    // Where a point of the drawing lands once the scan is mirrored (left to right) and then
    // turned by quarter turns clockwise.
    Pixel orient(Pixel p, int quarterTurns, bool mirror) const {
        // Local copies of the size, since it changes with each quarter turn while the canvas
        // itself stays as it is.
        int w = w_, h = h_;
        if (mirror)
            p.x = w - 1 - p.x;
        // Brings negative turns into 0 to 3: -1 becomes 3, one turn anticlockwise being three
        // clockwise.
        for (int q = 0; q < ((quarterTurns % 4) + 4) % 4; ++q) {
            // On a picture 100 wide and 50 high, the top left pixel (0, 0) goes to (49, 0), the
            // top right of the turned one. The sides are then swapped, as the next turn starts
            // from the turned picture.
            p = {h - 1 - p.y, p.x};
            std::swap(w, h);
        }
        return p;
    }
    // Moves the pixels by the same mapping that orient gives for points. It changes w_ and h_, on
    // which orient depends, so points of the drawing must be passed through orient before this
    // call.
    void orientPixels(int quarterTurns, bool mirror) {
        if (!mirror && quarterTurns % 4 == 0)
            return;
        // The new size follows from where two opposite corners land. For 100 by 50 and one turn
        // they are (0, 99) and (49, 0), so the width is 49 + 1 = 50 and the height 99 + 1 = 100.
        const Pixel size = orient({double(w_ - 1), double(h_ - 1)}, quarterTurns, mirror);
        const Pixel origin = orient({0, 0}, quarterTurns, mirror);
        const int w = int(std::lround(std::abs(size.x - origin.x))) + 1;
        const int h = int(std::lround(std::abs(size.y - origin.y))) + 1;
        std::vector<std::uint8_t> out(rgb_.size());
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const Pixel p = orient({double(x), double(y)}, quarterTurns, mirror);
                // Quarter turns and mirroring send whole pixels to whole pixels one to one, so the
                // output has no gaps and needs no resampling; lround merely makes the index an
                // integer.
                const std::size_t to = (std::size_t(std::lround(p.y)) * w + std::lround(p.x)) * 3;
                const std::size_t from = (std::size_t(y) * w_ + x) * 3;
                std::copy_n(&rgb_[from], 3, &out[to]);
            }
        rgb_ = std::move(out);
        w_ = w, h_ = h;
    }

private:
    // Blends by cover from 0 to 1, so the result lies between the old value and the colour and
    // fits a byte. The caller must keep x and y on the canvas.
    void paint(int x, int y, Colour c, double cover) {
        std::uint8_t* v = &rgb_[(std::size_t(y) * w_ + x) * 3];
        v[0] = std::uint8_t(std::lround(v[0] + (c.r - v[0]) * cover));
        v[1] = std::uint8_t(std::lround(v[1] + (c.g - v[1]) * cover));
        v[2] = std::uint8_t(std::lround(v[2] + (c.b - v[2]) * cover));
    }
    int w_, h_;
    // The paper point that falls on the middle of the canvas.
    Mm origin_;
    // Pixels per millimetre, then the cosine and sine of the turn.
    double k_, c_, s_;
    std::vector<std::uint8_t> rgb_;
};

// The cross product tells on which side of each edge p lies. This holds for a convex quadrilateral
// listed clockwise as seen with y down, the order frameOnPaper gives and grown keeps. Points on an
// edge count as inside.
bool inside(const std::array<Mm, 4>& quad, Mm p) {
    for (int k = 0; k < 4; ++k) {
        const Mm a = quad[k], b = quad[(k + 1) % 4];
        if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0)
            return false;
    }
    return true;
}

// A few letters' worth of strokes in a row from p, each letter `size` high, the row running
// along `dir` (a unit vector; the letters' height across it).
void lettering(Canvas& canvas, Mm p, int letters, double size, std::mt19937& random,
               Mm dir = {1, 0}) {
    std::uniform_real_distribution<double> u(0, 1);
    // For a row along {1, 0} this is {0, 1}, down the paper, so p is the row's top left corner.
    const Mm across{-dir.y, dir.x};
    for (int i = 0; i < letters; ++i) {
        // Letters start 0.8 of their height apart while their strokes span up to 0.6 of it, which
        // leaves a small space between them.
        const Mm at = p + dir * (i * size * 0.8);
        for (int s = 0; s < 3; ++s) {
            const Mm a = at + dir * (u(random) * size * 0.6) + across * (u(random) * size);
            const Mm b = at + dir * (u(random) * size * 0.6) + across * (u(random) * size);
            canvas.stroke(a, b, size * 0.12, kBlack);
        }
    }
}

// The parallel to side a→b, `off` millimetres outwards (away from `middle`), lengthened by
// `grow` at both ends.
std::pair<Mm, Mm> outwards(Mm a, Mm b, Mm middle, double off, double grow) {
    // Divides by the side's length, so a and b must differ. A negative `off` gives a parallel
    // inside the frame.
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    const Mm u{(b.x - a.x) / len, (b.y - a.y) / len};
    Mm n{-u.y, u.x};
    // Turns the normal away from the middle, whichever way the side runs. For a top side (0, 0) to
    // (100, 0) with the middle at (50, 50), n becomes (0, -1); `off` 2 and `grow` 1 then give (-1,
    // -2) to (101, -2).
    if (n.x * (middle.x - a.x) + n.y * (middle.y - a.y) > 0)
        n = n * -1;
    return {a + n * off - u * grow, b + n * off + u * grow};
}

// The quadrilateral of the parallels to f's sides `off` millimetres outwards.
std::array<Mm, 4> grown(const std::array<Mm, 4>& f, Mm middle, double off) {
    std::array<std::pair<Mm, Mm>, 4> side;
    for (int k = 0; k < 4; ++k)
        side[k] = outwards(f[k], f[(k + 1) % 4], middle, off, 0);
    std::array<Mm, 4> out;
    for (int k = 0; k < 4; ++k) {
        // Corner k is where the side arriving at it, number k - 1 round the frame, meets the side
        // leaving it. The result therefore keeps f's corner order. Neighbouring sides must not be
        // parallel, or den would be zero.
        const auto [a, b] = side[(k + 3) % 4];
        const auto [c, d] = side[k];
        const double den = (a.x - b.x) * (c.y - d.y) - (a.y - b.y) * (c.x - d.x);
        const double t = ((a.x - c.x) * (c.y - d.y) - (a.y - c.y) * (c.x - d.x)) / den;
        out[k] = a + (b - a) * t;
    }
    return out;
}

// Whether the minute band's minute m of the frame's side k (north, east, south, west: from the
// NW corner clockwise, counted from the side's first corner) is filled: on the printed sheets
// the cells (of `cell` minutes) of even longitude and latitude are, so that neighbours join.
bool filledMinute(const geodesy::SheetFrame& sheet, int k, int m, int cell) {
    // A minute is named by its lower edge. Going clockwise, the east and south sides run against
    // rising latitude and longitude, hence the extra - 1: with the east edge at 38.5° (2310′), the
    // south side's first minute is 2309.
    const double minute = k == 0   ? sheet.west * 60 + m
                          : k == 1 ? sheet.north * 60 - m - 1
                          : k == 2 ? sheet.east * 60 - m - 1
                                   : sheet.south * 60 + m;
    // The small addition keeps a value such as 2309.9999999 from dropping into the cell below, and
    // floor keeps the parity regular west of Greenwich. With cells of 5′, minute 2304 is in cell
    // 460 and is filled; 2309 is in cell 461 and is not.
    return (long(std::floor((minute + 1e-6) / cell)) & 1) == 0;
}

// The margin as a General Staff sheet prints it, outwards from the frame f: the gap crossed by
// the frame's own sides run on to the band, by the grid's exits or the graticule's ticks, and
// holding lettering; the minute band; the thick outer frame against it.
void drawRealMargin(Canvas& canvas, const geodesy::SheetFrame& sheet, const std::array<Mm, 4>& f,
                    Mm middle, const SheetScan& scan, double gridStep, std::mt19937& random) {
    std::uniform_real_distribution<double> u(0, 1);
    const double gap = scan.gapMm;
    const std::array<Mm, 4> band = grown(f, middle, gap);
    if (gridStep > 0) {
        // the exits: each grid line on from the frame to the band
        double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
        for (const Mm& p : band)
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
            maxY = std::max(maxY, p.y);
        // Starts at the first whole multiple of the step, as drawFrame does within the frame, so
        // each exit continues its grid line.
        for (double x = std::ceil(minX / gridStep) * gridStep; x < maxX; x += gridStep)
            for (double y = minY; y < maxY; y += 0.5) {
                const Mm a{x, y}, b{x, std::min(y + 0.5, maxY)};
                // Short pieces stand in for clipping against slanted sides. A piece that crosses
                // the frame is drawn too, so the exit joins the grid line without a break.
                if (inside(band, a) && inside(band, b) && !(inside(f, a) && inside(f, b))) {
                    canvas.stroke(a, b, 0.1, kBlack);
                    // its number beside it, in the gap's middle
                    if (!inside(f, a) && std::abs(y - (y < middle.y ? minY + gap / 2 + 1
                                                                    : maxY - gap / 2 - 1)) < 0.3)
                        lettering(canvas, {x + 0.4, y}, 2, std::min(2.0, gap * 0.5), random);
                }
            }
        for (double y = std::ceil(minY / gridStep) * gridStep; y < maxY; y += gridStep)
            for (double x = minX; x < maxX; x += 0.5) {
                const Mm a{x, y}, b{std::min(x + 0.5, maxX), y};
                if (inside(band, a) && inside(band, b) && !(inside(f, a) && inside(f, b))) {
                    canvas.stroke(a, b, 0.1, kBlack);
                    // Pieces start 0.5 mm apart and the window is 0.6 mm wide, so one or two
                    // starts fall in it on either side of the sheet.
                    if (std::abs(x - (x < middle.x ? minX + 0.6 : maxX - gap + 0.6)) < 0.3)
                        lettering(canvas, {x, y + 0.4}, 2, std::min(2.0, gap * 0.4), random);
                }
            }
    }
    const double letter = std::min(1.8, gap * 0.45);
    for (int k = 0; k < 4; ++k) {
        const Mm a = f[k], b = f[(k + 1) % 4];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const Mm along = (b - a) * (1 / len);
        Mm out{-along.y, along.x};
        if (out.x * (middle.x - a.x) + out.y * (middle.y - a.y) > 0)
            out = out * -1;
        // the frame's side run on through the gap at both ends
        canvas.stroke(a - along * gap, a, 0.12, kBlack);
        canvas.stroke(b, b + along * gap, 0.12, kBlack);
        if (gridStep <= 0) {
            // the graticule's ticks every 5′ of the side
            const double minutes =
                (k % 2 == 0 ? sheet.east - sheet.west : sheet.north - sheet.south) * 60;
            // Starts at 5 and stops short of the end, as the corners have their own marks: a side
            // of 30′ gets ticks at 5, 10, 15, 20 and 25.
            for (int m = 5; m < minutes; m += 5) {
                const Mm p = a + (b - a) * (m / minutes);
                canvas.stroke(p, p + out * std::min(1.5, gap * 0.6), 0.1, kBlack);
            }
        }
        // the corner's latitude and longitude
        lettering(canvas, a + out * (gap * 0.2) + along * 0.5, 5, letter, random, along);
        lettering(canvas, a + out * (gap * 0.6) - along * (gap * 0.7), 4, letter, random, along);
        // road destinations ("Конаково 4 км")
        for (int r = 0; r < 3; ++r) {
            // The three starts fall at 0.15 to 0.25, 0.45 to 0.55 and 0.75 to 0.85 of the side, so
            // chance shifts them without bunching them together.
            const Mm p = a + along * (len * (0.15 + 0.3 * r + u(random) * 0.1)) +
                         out * (gap * (0.15 + 0.2 * u(random)));
            lettering(canvas, p, 8 + int(u(random) * 6), letter, random, along);
        }
        // the minute band against the thick outer frame
        const auto [i0, i1] = outwards(a, b, middle, gap, gap);
        const auto [o0, o1] = outwards(a, b, middle, gap + 1.0, gap + 1.0);
        canvas.stroke(i0, i1, 0.1, kBlack);
        canvas.stroke(o0, o1, 0.1, kBlack);
        const double minutes =
            (k % 2 == 0 ? sheet.east - sheet.west : sheet.north - sheet.south) * 60;
        const int count = std::max(1, int(std::lround(minutes)));
        // Runs midway between the two thin lines; strokes 1 mm wide along it fill the band from
        // one to the other.
        const auto [m0, m1] = outwards(a, b, middle, gap + 0.5, 0);
        // Comparing with bandShifted swaps the filled and the empty cells when it is set.
        for (int m = 0; m < count; ++m)
            if (filledMinute(sheet, k, m, scan.bandCell) != scan.bandShifted)
                canvas.stroke(m0 + (m1 - m0) * (double(m) / count),
                              m0 + (m1 - m0) * (double(m + 1) / count), 1.0, kBlack);
        const auto [x0, x1] = outwards(a, b, middle, gap + 1.4, gap + 1.4);
        canvas.stroke(x0, x1, 0.7, kBlack);
    }
    if (!scan.cutAtOuterFrame) {
        double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
        for (const Mm& p : f)
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
            maxY = std::max(maxY, p.y);
        lettering(canvas, {(minX + maxX) / 2 - 30, minY - gap - 14}, 20, 5, random);
        lettering(canvas, {minX + 10, maxY + gap + 8}, 30, 3, random);
        lettering(canvas, {maxX - 80, maxY + gap + 8}, 25, 3, random);
    }
}

// Draws from the bottom up: content, grid, the extra line, the frame, then the margin, so that the
// frame lies over the content.
void drawFrame(Canvas& canvas, const geodesy::SheetFrame& sheet, const std::array<Mm, 4>& f,
               const SheetScan& scan, std::mt19937& random) {
    std::uniform_real_distribution<double> u(0, 1);
    Mm middle{};
    for (const Mm& p : f)
        middle = middle + p * 0.25;
    double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
    for (const Mm& p : f)
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
        maxY = std::max(maxY, p.y);

    if (scan.content) {
        const double area = (maxX - minX) * (maxY - minY);
        // One curve to 250 mm², so a frame of 400 by 400 mm gets 640 and the density is the same
        // at any size.
        const int curves = int(area / 250);
        for (int i = 0; i < curves; ++i) {
            Mm p{minX + u(random) * (maxX - minX), minY + u(random) * (maxY - minY)};
            double heading = u(random) * 2 * kPi;
            const double kind = u(random);
            const Colour colour = kind < 0.6   ? kBrown
                                  : kind < 0.8 ? kBlue
                                  : kind < 0.9 ? kBlack
                                               : kRoad;
            // Uses the same limits as the colour above; change both together, or the widths will
            // no longer match their colours.
            const double width = kind < 0.6 ? 0.1 : kind < 0.8 ? 0.25 : kind < 0.9 ? 0.4 : 0.6;
            const int steps = 10 + int(u(random) * 60);
            for (int s = 0; s < steps; ++s) {
                heading += (u(random) - 0.5) * 0.8;
                const Mm q = p + Mm{std::cos(heading), std::sin(heading)} * 2.0;
                // Pieces outside the frame are left out but the curve walks on, so it can come
                // back in further along.
                if (inside(f, p) && inside(f, q))
                    canvas.stroke(p, q, width, colour);
                p = q;
            }
        }
        for (int i = 0; i < int(area / 2500); ++i) {
            const Mm p{minX + u(random) * (maxX - minX), minY + u(random) * (maxY - minY)};
            const int letters = 3 + int(u(random) * 8);
            // Tests the row's far lower corner as well as its start, 1.6 mm being the advance of a
            // 2 mm letter.
            if (inside(f, p) && inside(f, p + Mm{letters * 1.6, 2}))
                lettering(canvas, p, letters, 2, random);
        }
    }
    // kilometre lines of the zone's grid, every 2 km at 1:100,000, every kilometre above
    const double step = !scan.grid           ? 0
                        : scan.sheet.empty() ? scan.gridMetres / sheet.scale * 1000
                        : sheet.scale <= 100000
                            ? (sheet.scale == 100000 ? 2000.0 : 1000.0) / sheet.scale * 1000
                            : 0;
    // At 1:100,000 the step is 2000 / 100000 * 1000 = 20 mm, and at 1:50,000 also 20 mm. It is 0,
    // meaning no grid, when the grid is off or a named sheet's scale is smaller than 1:100,000.
    if (step > 0) {
        // The paper coordinates still hold the zone's offsets, so multiples of the step are round
        // grid coordinates. Lines are drawn in pieces of 1 mm because the frame's sides are aslant
        // to the grid.
        for (double x = std::ceil(minX / step) * step; x < maxX; x += step)
            for (double y = minY; y < maxY; y += 1) {
                const Mm a{x, y}, b{x, std::min(y + 1, maxY)};
                if (inside(f, a) && inside(f, b))
                    canvas.stroke(a, b, 0.1, kBlack);
            }
        for (double y = std::ceil(minY / step) * step; y < maxY; y += step)
            for (double x = minX; x < maxX; x += 1) {
                const Mm a{x, y}, b{std::min(x + 1, maxX), y};
                if (inside(f, a) && inside(f, b))
                    canvas.stroke(a, b, 0.1, kBlack);
            }
    }
    // A negative value means no such line. The distances inwards are given for each end, so the
    // line may run slightly askew to the side.
    if (scan.lineAlongSide >= 0) {
        const Mm a = f[scan.lineAlongSide], b = f[(scan.lineAlongSide + 1) % 4];
        canvas.stroke(outwards(a, b, middle, -scan.alongMm[0], 0).first,
                      outwards(a, b, middle, -scan.alongMm[1], 0).second, 0.1, kBlack);
    }
    // the frame itself
    for (int k = 0; k < 4 && scan.frameLine; ++k)
        canvas.stroke(f[k], f[(k + 1) % 4], 0.12, k == scan.faintSide ? kFaint : kBlack);
    if (scan.realMargin) {
        drawRealMargin(canvas, sheet, f, middle, scan, step, random);
    } else if (scan.outerFrame) {
        for (int k = 0; k < 4; ++k) {
            const Mm a = f[k], b = f[(k + 1) % 4];
            // the minute band: two thin lines, every other minute filled between them
            const auto [i0, i1] = outwards(a, b, middle, 1.8, 1.8);
            const auto [o0, o1] = outwards(a, b, middle, 2.8, 2.8);
            canvas.stroke(i0, i1, 0.1, kBlack);
            canvas.stroke(o0, o1, 0.1, kBlack);
            const double minutes =
                (k % 2 == 0 ? sheet.east - sheet.west : sheet.north - sheet.south) * 60;
            const int count = std::max(1, int(std::lround(minutes)));
            const auto [m0, m1] = outwards(a, b, middle, 2.3, 0);
            for (int m = 0; m < count; ++m)
                if (filledMinute(sheet, k, m, scan.bandCell) != scan.bandShifted)
                    canvas.stroke(m0 + (m1 - m0) * (double(m) / count),
                                  m0 + (m1 - m0) * (double(m + 1) / count), 1.0, kBlack);
            // grid numbers between the band and the outer frame
            for (int m = 1; m < 6; ++m) {
                const auto [t0, t1] = outwards(a, b, middle, 6.0, 0);
                // Two letters 2 mm high take about 2.8 by 2 mm; the shift centres them on the
                // point.
                lettering(canvas, t0 + (t1 - t0) * (m / 6.0) - Mm{1.5, 1}, 2, 2, random);
            }
            const auto [x0, x1] = outwards(a, b, middle, 11.0, 11.0);
            canvas.stroke(x0, x1, 1.0, kBlack);
        }
        // the title above, the scale and notes below
        lettering(canvas, {(minX + maxX) / 2 - 30, minY - 22}, 20, 5, random);
        lettering(canvas, {minX + 10, maxY + 15}, 30, 3, random);
        lettering(canvas, {maxX - 80, maxY + 15}, 25, 3, random);
    }
}

} // namespace

// Returns the first sheet's corners NW, NE, SE, SW in pixels of the saved image, after mirroring
// and turning. With an empty sheet name the frame is built from the bounds. A `second` sheet, if
// named, is drawn but its corners are not returned. Throws if the projection or the writing fails.
std::array<Pixel, 4> drawSheet(const SheetScan& scan, const std::filesystem::path& file,
                               const std::string& second) {
    std::mt19937 random(static_cast<unsigned>(scan.seed));
    std::optional<geodesy::QuadrangleFrame> quadrangle;
    if (scan.sheet.empty())
        quadrangle = geodesy::quadrangleFrame(scan.bounds[0], scan.bounds[1], scan.bounds[2],
                                              scan.bounds[3], scan.zoneWidth);
    const geodesy::SheetFrame sheet =
        quadrangle ? quadrangle->frame : geodesy::sheetFromName(scan.sheet);
    std::array<Mm, 4> frame = frameOnPaper(sheet, quadrangle, scan.ellipsoid);
    std::vector<std::pair<geodesy::SheetFrame, std::array<Mm, 4>>> sheets{{sheet, frame}};
    auto box = [](const std::array<Mm, 4>& f) {
        std::array<double, 4> b{1e18, 1e18, -1e18, -1e18};
        for (const Mm& p : f)
            b = {std::min(b[0], p.x), std::min(b[1], p.y), std::max(b[2], p.x),
                 std::max(b[3], p.y)};
        return b;
    };
    if (!second.empty()) {
        const geodesy::SheetFrame other = geodesy::sheetFromName(second);
        std::array<Mm, 4> f = frameOnPaper(other, std::nullopt, {});
        const auto a = box(frame), b = box(f);
        // Sets the second sheet 40 mm to the right of the first, with the tops of their boxes
        // level.
        for (Mm& p : f)
            p = p + Mm{a[2] - b[0] + 40, a[1] - b[1]};
        sheets.push_back({other, f});
    }
    // The sheet printed as the series prints it, its frame's middle line upright on the paper
    // (the grid aslant by the meridians' convergence), then turned on the scanner.
    const double tilt = std::atan2((frame[2].x + frame[3].x - frame[0].x - frame[1].x) / 2,
                                   (frame[2].y + frame[3].y - frame[0].y - frame[1].y) / 2);
    // The tilt is measured from the middle of the top side to the middle of the bottom one;
    // turning by it makes that line vertical.
    const double ct = std::cos(tilt), st = std::sin(tilt);
    // the frames' box on the paper, upright
    std::array<double, 4> all{1e18, 1e18, -1e18, -1e18};
    for (const auto& sh : sheets)
        for (const Mm& p : sh.second) {
            const double x = p.x * ct - p.y * st, y = p.x * st + p.y * ct;
            all = {std::min(all[0], x), std::min(all[1], y), std::max(all[2], x),
                   std::max(all[3], y)};
        }
    // its middle, back in the plane's millimetres
    const double mx = (all[0] + all[2]) / 2, my = (all[1] + all[3]) / 2;
    // The box was measured on upright paper, so its middle is turned back by the opposite angle
    // before Canvas, which applies the tilt itself, receives it.
    const Mm middle{mx * ct + my * st, -mx * st + my * ct};
    // the paper: the frames, the outer frame and the margin text around them, and the margin
    const double pad = scan.cropMm > 0        ? -scan.cropMm
                       : scan.cutAtOuterFrame ? scan.gapMm + 2.2
                       : scan.realMargin      ? scan.gapMm + 25 + scan.marginMm
                                              : (scan.outerFrame ? 30 : 5) + scan.marginMm;
    // A crop makes pad negative and the paper smaller than the frame: 400 mm cropped by 10 leaves
    // 380. Cut at the outer frame, pad is gap + 2.2, which leaves 0.45 mm beyond the thick line's
    // edge at gap + 1.75.
    const double pw = all[2] - all[0] + 2 * pad, ph = all[3] - all[1] + 2 * pad;
    const double scanTurn = scan.turnDegrees * kPi / 180, turn = scanTurn + tilt;
    const double k = scan.pixelsPerMm;
    // the scanner's bed holds the turned paper whole (or, cut, the part inside the frame)
    const double c = std::abs(std::cos(scanTurn)), s = std::abs(std::sin(scanTurn));
    const bool cut = scan.cropMm > 0 || scan.cutAtOuterFrame;
    // The box around a turned rectangle: paper of 400 by 300 mm turned by 90° needs 300 by 400. A
    // cut scan keeps the unturned size, so no wider bed shows around it.
    int w = int(std::ceil((cut ? pw : pw * c + ph * s) * k));
    int h = int(std::ceil((cut ? ph : pw * s + ph * c) * k));
    Canvas canvas(w, h, middle, k, turn);
    for (const auto& [sh, f] : sheets)
        drawFrame(canvas, sh, f, scan, random);
    canvas.finish(scan.noise, scan.unevenLight, random);
    std::array<Pixel, 4> corners;
    // Has to come before orientPixels, which changes the canvas size that both calls rely on.
    for (int i = 0; i < 4; ++i)
        corners[i] = canvas.orient(canvas.at(frame[i]), scan.quarterTurns, scan.mirrored);
    canvas.orientPixels(scan.quarterTurns, scan.mirrored);
    canvas.save(file, scan.jpegQuality);
    return corners;
}

// Makes a picture with no map frame in it: random strokes if `photo` is set, otherwise bare paper
// with light noise. At one pixel per millimetre with the origin in the middle, coordinates run
// from minus half to plus half of the size.
void drawNoFrame(const std::filesystem::path& file, int width, int height, bool photo, int seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    std::uniform_real_distribution<double> u(0, 1);
    Canvas canvas(width, height, {0, 0}, 1, 0);
    if (photo) {
        // a picture: broad strokes of many shades crossing every way
        for (int i = 0; i < 400; ++i) {
            const Mm a{(u(random) - 0.5) * width, (u(random) - 0.5) * height};
            // Each stroke reaches at most a sixth of the picture's width and height from its
            // start; parts beyond the edge are clipped by stroke.
            const Mm b = a + Mm{(u(random) - 0.5) * width / 3, (u(random) - 0.5) * height / 3};
            canvas.stroke(a, b, 2 + u(random) * 40,
                          {u(random) * 255, u(random) * 255, u(random) * 255});
        }
    }
    canvas.finish(photo ? 12 : 4, false, random);
    canvas.save(file, 85);
}

} // namespace synthetic
