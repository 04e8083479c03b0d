#pragma once
// Coordinates of a Point line: whole degrees and minutes in fields 7/8 and 10/11, with the
// hemisphere letters in fields 9 and 12.

#include "fields.h"

#include <string>
#include <string_view>

namespace dravolt {

/// -1 for a latitude marked "S" or a longitude marked "W" (either case); +1 otherwise.
inline int hemisphereSign(std::string_view line, std::size_t letterField) {
    const std::string_view l = calibration::trim(calibration::field(line, letterField));
    const bool negative = letterField == 9 ? (l == "S" || l == "s") : (l == "W" || l == "w");
    return negative ? -1 : 1;
}

/// The replacement that puts new signed coordinates into fields 7, 8, 10 and 11, written
/// unsigned again where the line's letter says S or W.
std::string pointCoordinates(std::string_view line, long double lat, long double lon);

} // namespace dravolt
