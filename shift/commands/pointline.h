#pragma once
// Coordinates of a Point line: whole degrees and minutes in fields 7/8 and 10/11, with the
// hemisphere letters in fields 9 and 12.

#include "fields.h"
#include "layout.h"

#include <string>
#include <string_view>

namespace dravolt {

/// -1 for a latitude marked "S" or a longitude marked "W" (either case); +1 otherwise.
inline int hemisphereSign(const calibration::FieldCut& line, std::size_t letterField) {
    const std::string_view l = calibration::trim(line[letterField]);
    const bool negative = letterField == calibration::layout::pointfield::latHemisphere
                              ? (l == "S" || l == "s")
                              : (l == "W" || l == "w");
    return negative ? -1 : 1;
}

/// The fields of a Point line these functions read.
inline calibration::FieldCut pointFields(std::string_view line) {
    return calibration::FieldCut(line, calibration::layout::pointfield::lonHemisphere);
}

/// Latitude and longitude of a used Point line in decimal degrees, signed by the letters:
/// fields 7 + 8 / 60 and 10 + 11 / 60, read in the order 7, 8, 10, 11. Whole degrees are read
/// as integers, or as decimal numbers where decimalDegrees is set. Throws
/// calibration::ConversionError.
struct PointPosition {
    long double lat, lon;
};
PointPosition readPointPosition(const calibration::FieldCut& line, bool decimalDegrees);
inline PointPosition readPointPosition(std::string_view line, bool decimalDegrees) {
    return readPointPosition(pointFields(line), decimalDegrees);
}

/// Appends to out the line with new signed coordinates in fields 7, 8, 10 and 11, written
/// unsigned again where the line's letter says S or W: what MergeFields gives with the four
/// fields as replacement, for a line whose position could be read.
void movedPointLine(const calibration::FieldCut& line, long double lat, long double lon,
                    std::string& out);

/// The fields of an "MMPLL" line these functions read.
inline calibration::FieldCut cornerFields(std::string_view line) {
    return calibration::FieldCut(line, calibration::layout::cornerfield::lat);
}

/// Longitude and latitude of an "MMPLL" line, read in that line's field order 4, 3.
/// Throws calibration::ConversionError.
struct CornerPosition {
    long double lat, lon;
};
CornerPosition readCornerPosition(const calibration::FieldCut& line);
/// Appends to out the "MMPLL" line with new coordinates in fields 3 and 4.
void movedCornerLine(const calibration::FieldCut& line, long double lat, long double lon,
                     std::string& out);

} // namespace dravolt
