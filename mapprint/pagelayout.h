#pragma once
// How a map goes onto paper at a stated scale, computed without any painter: which part of the
// ground each page shows, its number and its neighbours', the scale bar, the kilometre grid and
// the graticule's crossings of the page's edges. Paper measures are millimetres from the
// paper's top left corner, y down; ground is the map's projected plane (metres, or degrees for
// a Latitude/Longitude map), north up.

#include "model.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mapprint {

enum class Paper { A4, A3, A2, A1, A0 };

/// "A4" … "A0", either letter case; none for another name.
std::optional<Paper> paperFromName(std::string_view name);
std::string paperName(Paper paper);

struct Size {
    double width = 0, height = 0; // mm
};
/// The sheet's size, mm (A4 portrait 210 × 297).
Size paperSize(Paper paper, bool landscape);

struct Rect {
    double left = 0, top = 0, right = 0, bottom = 0;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

/// The white border round the map on every page, mm; the bottom one holds the scale.
inline constexpr double kMarginMm = 10;
inline constexpr double kBottomMarginMm = 17;
/// Most pages a print makes without asking.
inline constexpr int kPagesWithoutAsking = 200;

struct PrintOptions {
    long scale = 25000; // 1:scale, 1000…100,000,000
    Paper paper = Paper::A4;
    bool landscape = false;
    double overlapMm = 10; // the strip of map two neighbouring pages share, 0…50 mm
    bool grid = false;     // the kilometre grid (a map in metres) or the graticule (in degrees)
};
/// Empty when options can be printed, else why not (UTF-8, for the user).
std::string optionsProblem(const PrintOptions& options);

/// Ground units one millimetre of paper spans, east and north: for a projection in metres
/// scale / 1000 times the projection's own scale factor there; for degrees, the degrees of
/// that many metres.
struct PaperScale {
    double eastPerMm = 0, northPerMm = 0;
};

/// The ground units per metre on the ground at a place of the map's projection, east and
/// north, measured through the model over a few hundred metres (the ellipsoid's local radii):
/// 1 for a transverse Mercator near its meridian, 1/cos(lat) for Mercator, degrees for
/// Latitude/Longitude. Throws georef::ModelError where the projection cannot take the place.
PaperScale unitsPerGroundMetre(const georef::Model& m, georef::Projected at);
PaperScale paperScale(const PaperScale& perMetre, long scale);

/// One page: where its map lies on the ground, its number (from 1, rows from the north, west
/// to east) and the numbers of its neighbours (0 where there is none).
struct Page {
    int number = 0;
    int row = 0, column = 0;
    double west = 0, north = 0; // the ground at the frame's top left corner
    int above = 0, below = 0, left = 0, right = 0;
};

struct Layout {
    Size paper;
    Rect frame; // the map's part of each page, mm
    PaperScale scale;
    int rows = 0, columns = 0;
    std::vector<Page> pages; // only those that show some of the map
    /// The ground from paper: a point of the frame on page p, and back.
    georef::Projected ground(const Page& p, double xMm, double yMm) const;
    double xMm(const Page& p, double east) const;
    double yMm(const Page& p, double north) const;
};

/// An area of ground; west < east, south < north.
struct GroundBox {
    double west = 0, south = 0, east = 0, north = 0;
};

/// The pages that cover box at the options' paper, scale and overlap, the grid of them centred
/// on box. A page whose frame meets none of the outlines (ground polygons; none given: every
/// page shows map) is left out, and the others keep their numbers in reading order.
Layout layoutPages(const GroundBox& box, const PaperScale& scale, const PrintOptions& options,
                   const std::vector<std::vector<georef::Projected>>& outlines = {});

/// The assembly index: the map's pages as rectangles scaled to fit one page's frame, and that
/// reduction. Rectangles are in mm on the index page, in the order of layout.pages.
struct IndexPage {
    double mmPerGroundX = 0, mmPerGroundY = 0;
    double originX = 0, originY = 0; // where covered's north-west corner is, mm
    GroundBox covered;               // the ground all pages span
    std::vector<Rect> pages;
    double xMm(double east) const;
    double yMm(double north) const;
};
IndexPage indexPage(const Layout& layout);

/// The scale bar: segments of a round length that together stay within maxMm at 1:scale.
struct ScaleBar {
    double segmentMetres = 0;
    int segments = 0;
    double segmentMm = 0;
};
ScaleBar scaleBar(long scale, double maxMm);
/// A whole number in groups of three: "25 000" (UTF-8).
std::string groupedNumber(long n);
/// The labels at the bar's divisions, the last with its unit, all in one unit: "0", "250",
/// "500", "750", "1000 м"; "0", "0,5", "1", "1,5", "2 км" (UTF-8).
std::vector<std::string> scaleBarLabels(const ScaleBar& bar);
/// "Масштаб 1:25 000, в 1 сантиметре 250 метров" (UTF-8).
std::string scaleText(long scale);
/// A length for the scale bar's labels: "500 м", "1 км", "2,5 км" (UTF-8).
std::string lengthText(double metres);

/// How many pages of which paper: "1 страница A4", "4 страницы A3 альбомной ориентации" (UTF-8).
std::string pagesText(int pages, Paper paper, bool landscape);

/// The kilometre grid's spacing for a scale, metres: about 2 to 4 cm on paper.
double gridSpacing(long scale);
/// The multiples of step from lo to hi.
std::vector<double> gridValues(double lo, double hi, double step);
/// A grid line's label: whole kilometres ("6172", "7418").
std::string kilometreLabel(double metres);

/// Where a line drawn on paper leaves the frame: the side and the position along it.
enum class Side { Top, Bottom, Left, Right };
struct EdgeCrossing {
    Side side;
    double at; // x for the top and bottom sides, y for the left and right, mm
};
/// Every crossing of the polyline's segments with rect's sides, in the polyline's order.
std::vector<EdgeCrossing> edgeCrossings(const std::vector<georef::Pixel>& line, const Rect& rect);

/// The angle from the page's up to true north at a place of the ground, degrees clockwise.
/// Throws georef::ModelError where the projection cannot take the place.
double trueNorthDegrees(const georef::Model& m, georef::Projected at);

/// The projection's units are degrees (a Latitude/Longitude map), or metres of a projection
/// whose grid is no kilometre grid of a zone (Mercator); such a map gets the graticule.
bool wantsGraticule(const georef::Model& m);

} // namespace mapprint
