#pragma once
// What the map view draws over a scan, computed without any window: the graticule, where labels
// go without covering each other, and the offset a user measures. Places are in decimal degrees
// on the map's datum unless said otherwise (north and east positive), pixels are image pixels in
// the calibration points' convention.

#include "model.h"

#include <optional>
#include <string>
#include <vector>

namespace georef {

/// An area of the image, in pixels; left < right, top < bottom.
struct Area {
    double left, top, right, bottom;
};

/// The degrees an area of the image covers: latitudes lat0…lat1, longitudes lon0…lon1 (within
/// 180° of the calibration's middle, so that a sheet across 180° gives one range).
struct Extent {
    double lat0, lat1, lon0, lon1;
};

/// The extent of area, from the places of (samples + 1)² pixels spread over it; none when no
/// pixel of it has a place.
std::optional<Extent> extentOf(const Model& m, const Area& area, int samples);

/// The graticule's spacing, degrees: the smallest of 1″, 2″, 5″, 10″, 15″, 30″, 1′ … 30′, 1°,
/// 2°, 5°, 10°, 15°, 30°, 45°, 90° not below wanted (90° when wanted is larger).
double graticuleStep(double wanted);

/// The spacing for about one line every pixelsPerLine screen pixels of a view of the given size
/// (pixels) showing extent.
double graticuleStepFor(const Extent& extent, double viewWidth, double viewHeight,
                        double pixelsPerLine = 110);

struct GraticuleLine {
    bool meridian;             // a line of longitude; otherwise of latitude
    double degrees;            // its value on the map's datum
    std::vector<Pixel> course; // in image pixels; a line leaving the model's reach is split
};

/// The parallels and meridians at multiples of step (degrees, > 0) over extent widened by one
/// step (latitudes kept within ±90°), each traced through the model at 49 places; at most 400
/// lines each way.
std::vector<GraticuleLine> graticuleLines(const Model& m, const Extent& extent, double step);

/// A graticule line's label with as many parts as the spacing needs: "56°", "56°45'N",
/// "37°10'30\"E"; the equator, the prime meridian and 180° take no letter, a longitude is read
/// within -180…180. UTF-8.
std::string graticuleLabel(double degrees, double step, bool latitude);
/// The spacing as the legend says it: "5′", "30″", "2°". UTF-8.
std::string stepText(double step);

/// A label's box on the view, in screen pixels.
struct Box {
    double left, top, width, height;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
    bool intersects(const Box& o) const {
        return left < o.right() && o.left < right() && top < o.bottom() && o.top < bottom();
    }
};

/// Where a label of the given size (screen pixels) may go beside a mark at (x, y), best first:
/// right of it gap pixels off, then left of it; above it first (the label's bottom a pixel above
/// y) or below (its top a pixel below y), then the other way.
std::vector<Box> besideMark(double x, double y, double width, double height, double gap,
                            bool above);

/// Where a graticule line's label may go along the line (screen pixels, as drawn), best first:
/// nearest the view's top for a meridian, its left side for a parallel, then on along the line
/// a label's height or width at a time; only places inside the view (2 pixels in), at most 64.
std::vector<Box> alongLine(const std::vector<Pixel>& line, bool meridian, double width,
                           double height, double viewWidth, double viewHeight);

/// Where labels go on a view of the given size: by rank (0 first; equal ranks in the given
/// order), each in the first of its places (spots, best first) that lies 2 pixels inside the
/// view and covers neither a box placed before it nor a reserved one; failing that, in the
/// first place moved just inside the view that covers none; left out when no place is free.
/// One entry per label: its box when shown, none when left out.
std::vector<std::optional<Box>> placeLabels(const std::vector<std::vector<Box>>& spots,
                                            const std::vector<int>& ranks, double viewWidth,
                                            double viewHeight, const std::vector<Box>& reserved);

/// The index of the calibration point farthest from the fit (more than 5 cm and a pixel off,
/// and by 5 cm and 5 % more than any other), or points().size() when there is none (fewer than
/// three points, all within a pixel of the fit, or the farthest off no more than another).
std::size_t worstPoint(const Model& m);

/// The offset that moves the map onto the ground: ground minus map, arc seconds north and east,
/// the longitude the shorter way round (a sheet across 180° measures seconds, not a turn).
/// Both places on the same datum.
struct Offset {
    double north, east;
};
Offset groundMinusMap(LatLon ground, LatLon map);

/// A place on WGS 84 whose pixel lies more than the map's own width or height beyond the map
/// (mapArea in pixels), or that has no pixel: more likely a typing slip than a large offset.
bool farOffTheMap(const Model& m, LatLon wgs84, const Area& mapArea);

/// A calibration point's label (UTF-8): its name, how far the fit puts it off ("Point03 · 4.2 м",
/// whole metres from 10 m), and " — наибольшая" for the worst point.
std::string pointLabel(const Model& m, std::size_t i, std::size_t worst);

/// The place under an image pixel as the status line says it (UTF-8): on WGS 84, then on the
/// map's datum when that is another, then the pixel ("пиксель 12, 34": the nearest whole pixel,
/// the number a calibration point clicked there is written with), the
/// parts apart by kPlaceSeparator; the pixel alone without a model or where the model gives no
/// place.
std::string placeText(const Model* m, Pixel p);
inline constexpr const char* kPlaceSeparator = "  ·  ";

} // namespace georef
