/*
 * Reads the coordinates of Point and "MMPLL" lines and writes new ones into the same lines.
 * Positions are handled as signed decimal degrees; on Point lines the sign is kept in the
 * hemisphere letters and is applied on reading and taken off again on writing. Both writers go
 * through one template that replaces chosen fields and copies the other bytes untouched.
 */
#include "pointline.h"
#include "numbers.h"
#include "textforms.h"

namespace dravolt {

namespace {

// The line again, appended to out, with some of its fields replaced: replacement(n, out)
// appends field n's new text, or returns false to keep the field. What lies between the
// replaced fields, and after the last field cut, is copied as it stands.
template <typename Replacement>
void rebuilt(const calibration::FieldCut& line, std::string& out, Replacement&& replacement) {
    // The pointer arithmetic below holds only because every field is a view into this same buffer,
    // in ascending order. The line's text must therefore outlive the FieldCut, and out must not be
    // the string that holds it.
    const std::string_view whole = line.line();
    const char* kept = whole.data(); // the bytes before this are in out
    for (std::size_t n = 1; n <= line.count(); ++n) {
        const std::string_view f = line[n];
        out.append(kept, static_cast<std::size_t>(f.data() - kept));
        // After a replacement copying resumes behind the old field; otherwise at its start, so the
        // field goes out with the next gap. For "a,b,c" with field 2 replaced by X, the appended
        // pieces are "a,", "X", "," and finally "c", giving "a,X,c".
        kept = replacement(n, out) ? f.data() + f.size() : f.data();
    }
    out.append(kept, static_cast<std::size_t>(whole.data() + whole.size() - kept));
}

} // namespace

PointPosition readPointPosition(const calibration::FieldCut& line, bool decimalDegrees) {
    using namespace calibration;
    using namespace calibration::layout;
    auto degrees = [&](std::size_t n) -> long double {
        return decimalDegrees ? readDecimal(line[n]) : readInteger(line[n]);
    };
    // Each field is read in its own statement, which fixes the order and so which field is
    // reported when several are unreadable.
    const long double latDeg = degrees(pointfield::latDegrees);
    const long double latMin = readDecimal(line[pointfield::latMinutes]);
    const long double lonDeg = degrees(pointfield::lonDegrees);
    const long double lonMin = readDecimal(line[pointfield::lonMinutes]);
    // The sign applies to the sum, not to the degrees alone: 55 and 30 with S give -(55 + 30 / 60)
    // = -55.5, where signing only the degrees would give -54.5.
    return {hemisphereSign(line, pointfield::latHemisphere) * (latDeg + latMin / 60),
            hemisphereSign(line, pointfield::lonHemisphere) * (lonDeg + lonMin / 60)};
}

void movedPointLine(const calibration::FieldCut& line, long double lat, long double lon,
                    std::string& out) {
    using namespace calibration;
    using namespace calibration::layout;
    // The same sign once more cancels the one from reading: -55.5 on an S line becomes 55.5 and is
    // written as 55 and 30. The letters themselves are copied as they stand.
    lat *= hemisphereSign(line, pointfield::latHemisphere);
    lon *= hemisphereSign(line, pointfield::lonHemisphere);
    rebuilt(line, out, [&](std::size_t n, std::string& text) {
        switch (n) {
        case pointfield::latDegrees:
            appendDegreesText(text, lat);
            return true;
        case pointfield::latMinutes:
            appendMinutesText(text, lat);
            return true;
        case pointfield::lonDegrees:
            appendDegreesText(text, lon);
            return true;
        case pointfield::lonMinutes:
            appendMinutesText(text, lon);
            return true;
        default:
            // False keeps the field, so names, pixels and letters survive with their spacing.
            return false;
        }
    });
}

// These fields hold signed decimal degrees, so no letter is consulted. The two statements fix the
// order, which a change to the returned initializer would alter.
CornerPosition readCornerPosition(const calibration::FieldCut& line) {
    using namespace calibration;
    using namespace calibration::layout;
    const long double lat = readDecimal(line[cornerfield::lat]);
    const long double lon = readDecimal(line[cornerfield::lon]);
    return {lat, lon};
}

void movedCornerLine(const calibration::FieldCut& line, long double lat, long double lon,
                     std::string& out) {
    using namespace calibration;
    using namespace calibration::layout;
    // rebuilt visits the fields in ascending order, so longitude is written before latitude
    // whatever the order of the cases. The keyword and the corner number are kept.
    rebuilt(line, out, [&](std::size_t n, std::string& text) {
        switch (n) {
        case cornerfield::lon:
            appendDecimalDegreesText(text, lon);
            return true;
        case cornerfield::lat:
            appendDecimalDegreesText(text, lat);
            return true;
        default:
            return false;
        }
    });
}

} // namespace dravolt
