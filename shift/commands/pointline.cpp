#include "pointline.h"
#include "numbers.h"
#include "textforms.h"

namespace dravolt {

PointPosition readPointPosition(std::string_view line, bool decimalDegrees) {
    using namespace calibration;
    auto degrees = [&](std::size_t n) -> long double {
        return decimalDegrees ? readDecimal(field(line, n)) : readInteger(field(line, n));
    };
    const long double latDeg = degrees(7);
    const long double latMin = readDecimal(field(line, 8));
    const long double lonDeg = degrees(10);
    const long double lonMin = readDecimal(field(line, 11));
    return {hemisphereSign(line, 9) * (latDeg + latMin / 60),
            hemisphereSign(line, 12) * (lonDeg + lonMin / 60)};
}

std::string pointCoordinates(std::string_view line, long double lat, long double lon) {
    using namespace calibration;
    lat *= hemisphereSign(line, 9);
    lon *= hemisphereSign(line, 12);
    return ",,,,,," + degreesText(lat) + "," + minutesText(lat) + ",," + degreesText(lon) + "," +
           minutesText(lon);
}

} // namespace dravolt
