#pragma once
// Dravolt's commands as plain functions over a calibration document. Each returns the
// rewritten document or throws, leaving its argument as it was.

#include "document.h"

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
class CornerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Rewrites the Point lines from line 9 as four points in degrees taken from the corner block;
/// Point lines numbered 0 or above 4 are deleted. Throws calibration::ConversionError or
/// CornerError.
Document CornerRecalibration(const Document& doc);

// ---- Datum change ----

/// Converts one position (decimal degrees, signed) to WGS 84 in place; false on failure.
using DatumConverter = std::function<bool(double& lat, double& lon)>;

/// The position could not be converted; nothing was changed.
class DatumConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
