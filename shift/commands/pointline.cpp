#include "pointline.h"
#include "numbers.h"
#include "textforms.h"

namespace dravolt {

namespace {

// The line again with some of its fields replaced: replacement(n) gives field n's new text, or
// nothing to keep it.
template <typename Replacement>
std::string rebuilt(const calibration::FieldCut& line, std::size_t bytes,
                    Replacement&& replacement) {
    std::string out;
    out.reserve(bytes);
    for (std::size_t n = 1; n <= line.count(); ++n) {
        if (n > 1)
            out += ',';
        if (!replacement(n, out))
            out += line[n];
    }
    return out;
}

} // namespace

PointPosition readPointPosition(const calibration::FieldCut& line, bool decimalDegrees) {
    using namespace calibration;
    using namespace calibration::layout;
    auto degrees = [&](std::size_t n) -> long double {
        return decimalDegrees ? readDecimal(line[n]) : readInteger(line[n]);
    };
    const long double latDeg = degrees(pointfield::latDegrees);
    const long double latMin = readDecimal(line[pointfield::latMinutes]);
    const long double lonDeg = degrees(pointfield::lonDegrees);
    const long double lonMin = readDecimal(line[pointfield::lonMinutes]);
    return {hemisphereSign(line, pointfield::latHemisphere) * (latDeg + latMin / 60),
            hemisphereSign(line, pointfield::lonHemisphere) * (lonDeg + lonMin / 60)};
}

std::string movedPointLine(const calibration::FieldCut& line, long double lat, long double lon) {
    using namespace calibration;
    using namespace calibration::layout;
    lat *= hemisphereSign(line, pointfield::latHemisphere);
    lon *= hemisphereSign(line, pointfield::lonHemisphere);
    return rebuilt(line, 128, [&](std::size_t n, std::string& out) {
        switch (n) {
        case pointfield::latDegrees:
            out += degreesText(lat);
            return true;
        case pointfield::latMinutes:
            out += minutesText(lat);
            return true;
        case pointfield::lonDegrees:
            out += degreesText(lon);
            return true;
        case pointfield::lonMinutes:
            out += minutesText(lon);
            return true;
        default:
            return false;
        }
    });
}

CornerPosition readCornerPosition(const calibration::FieldCut& line) {
    using namespace calibration;
    using namespace calibration::layout;
    const long double lat = readDecimal(line[cornerfield::lat]);
    const long double lon = readDecimal(line[cornerfield::lon]);
    return {lat, lon};
}

std::string movedCornerLine(const calibration::FieldCut& line, long double lat, long double lon) {
    using namespace calibration;
    using namespace calibration::layout;
    return rebuilt(line, 64, [&](std::size_t n, std::string& out) {
        switch (n) {
        case cornerfield::lon:
            out += decimalDegreesText(lon);
            return true;
        case cornerfield::lat:
            out += decimalDegreesText(lat);
            return true;
        default:
            return false;
        }
    });
}

} // namespace dravolt
