#pragma once
// Dravolt's commands as plain functions over a calibration document. Each returns the
// rewritten document or throws, leaving its argument as it was.

#include "datums.h"
#include "document.h"
#include "error.h"
#include "nomenclature.h"

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dravolt {

using calibration::Document;

// ---- Checks made when a file is opened ----

/// Line 0 begins with "OziExplorer".
bool isOziFile(const Document& doc);
/// A used Point line (field 3 not blank) from line 9 up to the "Projection" line carries a
/// grid easting (field 15 not blank).
bool hasGridPoints(const Document& doc);
/// The "MMPNUM" line gives four corners.
bool hasFourCorners(const Document& doc);
/// Field 1 of the datum line, untrimmed.
std::string datumName(const Document& doc);

// ---- Which commands are offered ----

/// The datum every conversion leads to; names are compared with it as whole, case-sensitive
/// texts.
inline const std::string kWGS84Name = "WGS 84";

/// What an open found in the document.
struct DocumentFacts {
    bool isOziFile = false;
    bool hasGridPoints = false;
    bool fourCorners = false;
    std::string datum; // untrimmed, as the datum line holds it
};
DocumentFacts documentFacts(const Document& doc);

/// What OziExplorer answered when asked last.
struct LinkFacts {
    bool oziFound = false;   // the library is loaded and OziExplorer answers
    bool datumKnown = false; // OziExplorer can convert the document's datum
};

/// After an open, or after a corner recalibration (whose result is not recalibrated again).
enum class CornerVariant { AfterOpen, AfterRecalibration };

struct CommandStates {
    bool save = false, shift = false, wgs84 = false, waypoints = false, corners = false,
         calc = false;
    bool points = false;    // the calibration points as a GPX file
    bool exportMap = false; // the scan to GeoTIFF, MBTiles or KMZ
    bool operator==(const CommandStates&) const = default;
};

/// The one rule for which commands are available.
CommandStates commandStates(const DocumentFacts& doc, const LinkFacts& link, CornerVariant variant);

/// Why the WGS84 command is off, in the user's words (UTF-8); empty when it is on.
std::string wgs84Unavailable(const DocumentFacts& doc, const LinkFacts& link,
                             CornerVariant variant = CornerVariant::AfterOpen);
/// Why the corner command is off; empty when it is on.
std::string cornersUnavailable(const DocumentFacts& doc, CornerVariant variant);
/// Why the shift is off; empty when it is on.
std::string shiftUnavailable(const DocumentFacts& doc, CornerVariant variant);
/// Why the conversion by GOST R 51794-2008 is off; empty when it is on.
std::string gost2008Unavailable(const DocumentFacts& doc, const LinkFacts& link,
                                CornerVariant variant);

/// Why each command is off, in the user's words (UTF-8); empty for a command that is on. The
/// commands that need OziExplorer tell a build that cannot load its 32-bit library at all
/// (libraryLoadable false: a 64-bit Windows program) from a missing library (libraryLoaded
/// false), from OziExplorer not running and from a datum it does not know.
struct CommandReasons {
    std::string save, shift, corners, calc, waypoints, points, wgs84, gost2008, exportMap;
};
CommandReasons commandReasons(const DocumentFacts& doc, const LinkFacts& link,
                              CornerVariant variant, bool libraryLoaded,
                              bool libraryLoadable = true);

// ---- Offset shift ----

/// Moves every used Point line and every "MMPLL" line of the corner block by an offset in
/// arc seconds (north, east; any finite values are applied as given — the window's fields and
/// the command line take -3600…3600 only) and records it on line 6. Both 0: unchanged.
/// A Point line marked "S" or "W" keeps its letter and moves the right way.
/// Throws calibration::ConversionError.
Document OffsetShift(const Document& doc, long double northSec, long double eastSec);
/// "Shifted,sec,<north>,N,<east>,E".
std::string shiftRecord(long double northSec, long double eastSec);

/// The largest offset, arc seconds either way, that the window's fields and the command line
/// take.
constexpr double kShiftLimitSeconds = 3600;

/// An offset measured on the map: none (both 0); beyond the fields' limit, so a wrong spot
/// rather than an offset to cut to the limit; unlikely, over five minutes of arc, which is
/// rarely a calibration's error and more often a wrong spot; or usual.
enum class MeasuredOffset { None, BeyondLimit, Unlikely, Usual };
MeasuredOffset judgeMeasuredOffset(double northSec, double eastSec);

// ---- Corner recalibration ----

/// A corner block that cannot be used as it stands.
class CornerError : public calibration::Error {
public:
    using Error::Error;
};

/// Rewrites the Point lines from line 9 as four points in degrees taken from the corner block;
/// Point lines numbered 0 or above 4 are deleted. Throws calibration::ConversionError or
/// CornerError.
Document CornerRecalibration(const Document& doc);

// ---- Datum change ----

/// Converts one position (decimal degrees, signed) to WGS 84 in place; false on failure.
using DatumConverter = std::function<bool(double& lat, double& lon)>;

/// The position could not be converted; nothing was changed.
class DatumConversionError : public calibration::Error {
public:
    using Error::Error;
};

/// Pulkovo 1942 to WGS 84 by the closed formulas, height 0.
bool pulkovoToWgs84(double& lat, double& lon);

/// Pulkovo 1942 to WGS 84 by GOST R 51794-2008 (seven parameters, about 3 m), height 0.
bool pulkovoToWgs84Gost2008(double& lat, double& lon);
/// The datum names that GOST R 51794-2008 converts: those beginning with "Pulkovo 1942".
bool gost2008Converts(const std::string& datum);

/// How a datum converts to WGS 84 without OziExplorer, where it can: a name beginning with
/// "Pulkovo 1942" by the closed formulas, any other datum of OziExplorer's list (its name
/// trimmed, compared case-sensitively) by the Molodensky formulas with the list's ellipsoid and
/// shift. Nothing for a datum in neither. shift, when given, is set to the formulas' shift of
/// the centre (dx, dy, dz, m; no rotation or scale).
std::optional<DatumConverter> formulaConverter(const std::string& datum,
                                               geodesy::Helmert* shift = nullptr);

/// Converts every used Point line (from line 9) and every "MMPLL" line to WGS 84 and names
/// "WGS 84" on the datum line. concurrent: convert may be called from several threads at once,
/// so that a long calibration is converted on all cores (the formulas may; OziExplorer may not).
/// Throws calibration::ConversionError or DatumConversionError, for the first line that fails.
Document DatumChangeToWGS84(const Document& doc, const DatumConverter& convert,
                            bool concurrent = false);

/// How a datum is taken to WGS 84: the usual way (OziExplorer where it knows the datum, else the
/// formulas of the datum list), or GOST R 51794-2008 for Pulkovo 1942.
enum class ConversionMethod { Usual, Gost2008 };

/// The converter for the WGS84 command, or why there is none (the user's words, UTF-8).
struct ConverterChoice {
    std::optional<DatumConverter> convert;
    std::string unavailable; // empty when convert is given
    bool concurrent = false; // convert is a formula, callable from several threads at once
    /// convert's shift as seven parameters, for a GIS file: the centre's shift of the
    /// Molodensky formulas (the geocentric shift they approximate, within a metre of them), GOST's
    /// seven, none for WGS 84 itself.
    std::optional<geodesy::Helmert> towgs84;
};

/// The one rule, for the window and the command line, of how a document's datum goes to WGS 84.
/// throughOzi converts through OziExplorer; it is taken only where link says OziExplorer knows
/// the datum.
ConverterChoice chooseConverter(const DocumentFacts& doc, const LinkFacts& link,
                                CornerVariant variant, ConversionMethod method,
                                const DatumConverter& throughOzi = {});
/// The datum shift by which an export puts a map on WGS 84: the WGS84 command's own without
/// OziExplorer (the closed formulas for Pulkovo 1942, the Molodensky formulas of the datum list,
/// or GOST R 51794-2008 on request), whatever the Point lines are written in. An identity for a
/// map on WGS 84.
ConverterChoice exportConverter(const std::string& datum, ConversionMethod method);

// ---- Waypoints ----

/// A used calibration point: name untrimmed, position signed (S and W negative).
struct Waypoint {
    std::string name;
    double lat = 0, lon = 0;
};

/// The used Point lines from line 9 up to and including the "Projection" line.
/// Throws calibration::ConversionError.
std::vector<Waypoint> WaypointList(const Document& doc);

/// The used calibration points on WGS 84: taken there by convert (none: they are on WGS 84
/// already), longitudes within -180 <= lon < 180. A point that does not convert, or lies off the
/// globe, throws DatumConversionError naming it and ending with notDone ("Точки не переданы"),
/// so that nothing is sent or written; number errors throw calibration::ConversionError.
std::vector<Waypoint> WaypointsOnWgs84(const Document& doc, const DatumConverter* convert,
                                       std::string_view notDone);

/// The used calibration points as a GPX 1.1 file of waypoints (UTF-8), names from field 1,
/// positions taken to WGS 84 by convert (none: they are on WGS 84 already), so that any map
/// program shows where they fall. Throws calibration::ConversionError or DatumConversionError.
std::string PointsGpx(const Document& doc, const DatumConverter* convert, std::string_view creator);

// ---- A calibration from a sheet's name ----

/// A pixel of the image, in the calibration points' convention; written rounded to whole pixels.
struct ImagePixel {
    double x, y;
};

/// Why the frame corners picked so far (NW, NE, SE, SW in turn, the first ones of them) cannot
/// be a sheet's frame on an image of width × height pixels, empty when they can: the last of
/// them is checked against the image and those before it, so that a window refuses that click
/// and a command line checks all four by giving them one more at a time. A corner must be a
/// finite number on the image (0…width, 0…height), apart from the others (a twentieth of the
/// image's smaller side), and turn the frame clockwise on the image by roughly a right angle
/// (not on one line with the two before it, not mirrored); the north-east one lies to the right
/// of the north-west one (a scan turned by less than 45°; or, for a scan known to be turned by
/// quarterTurns quarter turns clockwise, below it, to its left or above it); the fourth also
/// closes the frame. The message names the corner (UTF-8, Russian).
std::string FrameCornerProblem(const std::vector<ImagePixel>& corners, long long width,
                               long long height, int quarterTurns = 0);
/// The first of FrameCornerProblem's objections to four corners taken in turn, or empty when
/// they make a frame.
std::string FrameProblem(const std::array<ImagePixel, 4>& corners, long long width,
                         long long height, int quarterTurns = 0);

/// A complete calibration of a scanned topographic sheet: the series' header, imageLine
/// (Windows-1251) as the image's path, datum Pulkovo 1942 (1), Transverse Mercator on the
/// sheet's Gauss-Krüger zone (origin 0°, the zone's central meridian, scale 1, false easting
/// zone·1,000,000 + 500,000 m, false northing 0), Point01…Point04 at the frame's corners
/// (at: NW, NE, SE, SW pixels) in degrees and minutes, Point05…Point30 unused, the corner block
/// with the same pixels and the frame's corners, and the image's size (pixels). The sheet's
/// name is written in Windows-1251, as the file's other text. Throws calibration::Error with
/// FrameCornerProblem's message for corners that make no frame.
Document SheetCalibration(const geodesy::SheetFrame& sheet, const std::array<ImagePixel, 4>& at,
                          std::string_view imageLine, long long width, long long height,
                          int quarterTurns = 0);

/// As SheetCalibration, for a frame of any series: the datum of OziExplorer's list named (its
/// name as the list writes it), Transverse Mercator on the central meridian (degrees east) with
/// that false easting (metres).
Document FrameCalibration(const geodesy::SheetFrame& frame, std::string_view datum,
                          double centralMeridian, double falseEasting,
                          const std::array<ImagePixel, 4>& at, std::string_view imageLine,
                          long long width, long long height, int quarterTurns = 0);

} // namespace dravolt
