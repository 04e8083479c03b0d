#include "commands.h"
#include "fields.h"
#include "numbers.h"
#include "pointline.h"

namespace dravolt {

using namespace calibration;

std::vector<Waypoint> WaypointList(const Document& doc) {
    std::vector<Waypoint> out;
    for (std::size_t i = 9; i < doc.lineCount(); ++i) {
        const std::string_view l = doc.line(i);
        if (beginsWith(l, "Point") && !isBlank(field(l, 3))) {
            const long double latDeg = readInteger(field(l, 7));
            const long double latMin = readDecimal(field(l, 8));
            const long double lonDeg = readInteger(field(l, 10));
            const long double lonMin = readDecimal(field(l, 11));
            out.push_back({std::string(field(l, 1)),
                           static_cast<double>(hemisphereSign(l, 9) * (latDeg + latMin / 60)),
                           static_cast<double>(hemisphereSign(l, 12) * (lonDeg + lonMin / 60))});
        }
        if (beginsWith(l, "Projection"))
            break;
    }
    return out;
}

} // namespace dravolt
