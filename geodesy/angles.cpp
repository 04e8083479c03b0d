/*
 * Writes decimal degrees as degree, minute and second text, either truncating part by part or
 * rounding once to whole hundredths of a second and splitting that integer.
 */
#include "angles.h"

#include "basetext.h"
#include "longitude.h"

#include <cmath>
#include <cstdio>

namespace geodesy {

std::string dmsText(double degrees, Dms form) {
    using basics::Half;
    using basics::numberText;
    if (form == Dms::Picked) {
        // A value a rounding error below a whole minute would truncate to the minute before; the
        // addition, 0.00036", lifts it over.
        const double x = degrees + 1e-7;
        const double whole = std::trunc(x);
        const double minutes = 60 * (x - whole);
        const double wholeMinutes = std::trunc(minutes);
        const double seconds = 60 * (minutes - wholeMinutes);
        return numberText(whole, 0, 1, Half::AwayFromZero) + "\u00b0" +
               numberText(wholeMinutes, 0, 2, Half::AwayFromZero) + "'" +
               numberText(seconds, 2, 2, Half::AwayFromZero) + "\"";
    }
    if (form == Dms::Longitude)
        degrees = wrappedLongitude(degrees);
    const char letter =
        form == Dms::Latitude ? (degrees < 0 ? 'S' : 'N') : (degrees < 0 ? 'W' : 'E');
    // Splitting after rounding carries through every field: 59.9999999 becomes 21600000, which
    // reads 60°00'00.00".
    const long long total = std::llround(std::abs(degrees) * 360000.0);
    const long long d = total / 360000, mi = (total / 6000) % 60, cs = total % 6000;
    char text[48];
    std::snprintf(text, sizeof text, "%lld\u00b0%02lld'%02lld.%02lld\"%c", d, mi, cs / 100,
                  cs % 100, letter);
    return text;
}

} // namespace geodesy
