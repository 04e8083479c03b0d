#include "commands.h"
#include "fields.h"
#include "maplayout.h"
#include "pointline.h"
#include "walker.h"

namespace dravolt {

using namespace calibration;

std::vector<Waypoint> WaypointList(const Document& doc) {
    std::vector<Waypoint> out;
    visitCoordinateLines(
        doc, {kFirstPointLine, false}, [&](std::size_t, std::string_view l, LineKind) {
            const PointPosition p = readPointPosition(l, false);
            out.push_back({std::string(field(l, pointfield::name)), static_cast<double>(p.lat),
                           static_cast<double>(p.lon)});
        });
    return out;
}

} // namespace dravolt
