#pragma once
// Dravolt's commands as plain functions over a calibration document. Each returns the
// rewritten document or throws, leaving its argument as it was.

#include "document.h"
#include "error.h"

#include <functional>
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
    bool operator==(const CommandStates&) const = default;
};

/// The one rule for which commands are available.
CommandStates commandStates(const DocumentFacts& doc, const LinkFacts& link, CornerVariant variant);

/// Why the WGS84 command is off, in the user's words (UTF-8); empty when it is on.
std::string wgs84Unavailable(const DocumentFacts& doc, const LinkFacts& link,
                             CornerVariant variant = CornerVariant::AfterOpen);
/// Why the corner command is off; empty when it is on.
std::string cornersUnavailable(const DocumentFacts& doc, CornerVariant variant);

// ---- Offset shift ----

/// Moves every used Point line and every "MMPLL" line of the corner block by an offset in
/// arc seconds (north, east: -3600…3600) and records it on line 6. Both 0: unchanged.
/// A Point line marked "S" or "W" keeps its letter and moves the right way.
/// Throws calibration::ConversionError.
Document OffsetShift(const Document& doc, long double northSec, long double eastSec);
/// "Shifted,sec,<north>,N,<east>,E".
std::string shiftRecord(long double northSec, long double eastSec);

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

/// Converts every used Point line (from line 0) and every "MMPLL" line to WGS 84 and names
/// "WGS 84" on the datum line. Throws calibration::ConversionError or DatumConversionError.
Document DatumChangeToWGS84(const Document& doc, const DatumConverter& convert);

// ---- Waypoints ----

/// A used calibration point: name untrimmed, position signed (S and W negative).
struct Waypoint {
    std::string name;
    double lat = 0, lon = 0;
};

/// The used Point lines from line 9 up to and including the "Projection" line.
/// Throws calibration::ConversionError.
std::vector<Waypoint> WaypointList(const Document& doc);

} // namespace dravolt
