#include "pointline.h"
#include "numbers.h"
#include "textforms.h"

namespace dravolt {

PointPosition readPointPosition(std::string_view line, bool decimalDegrees) {
    using namespace calibration;
    auto degrees = [&](std::size_t n) -> long double {
        return decimalDegrees ? readDecimal(field(line, n)) : readInteger(field(line, n));
    };
    const long double latDeg = degrees(pointfield::latDegrees);
    const long double latMin = readDecimal(field(line, pointfield::latMinutes));
    const long double lonDeg = degrees(pointfield::lonDegrees);
    const long double lonMin = readDecimal(field(line, pointfield::lonMinutes));
    return {hemisphereSign(line, pointfield::latHemisphere) * (latDeg + latMin / 60),
            hemisphereSign(line, pointfield::lonHemisphere) * (lonDeg + lonMin / 60)};
}

std::string pointCoordinates(std::string_view line, long double lat, long double lon) {
    using namespace calibration;
    lat *= hemisphereSign(line, pointfield::latHemisphere);
    lon *= hemisphereSign(line, pointfield::lonHemisphere);
    return ",,,,,," + degreesText(lat) + "," + minutesText(lat) + ",," + degreesText(lon) + "," +
           minutesText(lon);
}

CornerPosition readCornerPosition(std::string_view line) {
    using namespace calibration;
    const long double lat = readDecimal(field(line, cornerfield::lat));
    const long double lon = readDecimal(field(line, cornerfield::lon));
    return {lat, lon};
}

std::string cornerCoordinates(long double lat, long double lon) {
    using namespace calibration;
    return ",," + decimalDegreesText(lon) + "," + decimalDegreesText(lat);
}

} // namespace dravolt
