#include "pointline.h"
#include "textforms.h"

namespace dravolt {

std::string pointCoordinates(std::string_view line, long double lat, long double lon) {
    using namespace calibration;
    lat *= hemisphereSign(line, 9);
    lon *= hemisphereSign(line, 12);
    return ",,,,,," + degreesText(lat) + "," + minutesText(lat) + ",," + degreesText(lon) + "," +
           minutesText(lon);
}

} // namespace dravolt
