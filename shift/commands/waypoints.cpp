#include "commands.h"
#include "fields.h"
#include "pointline.h"

namespace dravolt {

using namespace calibration;

std::vector<Waypoint> WaypointList(const Document& doc) {
    std::vector<Waypoint> out;
    for (std::size_t i = 9; i < doc.lineCount(); ++i) {
        const std::string_view l = doc.line(i);
        if (beginsWith(l, "Point") && !isBlank(field(l, 3))) {
            const PointPosition p = readPointPosition(l, false);
            out.push_back({std::string(field(l, 1)), static_cast<double>(p.lat),
                           static_cast<double>(p.lon)});
        }
        if (beginsWith(l, "Projection"))
            break;
    }
    return out;
}

} // namespace dravolt
