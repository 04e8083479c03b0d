/*
 * Turns the used Point lines of a calibration into named latitude and longitude pairs and, when a
 * converter is given, moves them to WGS 84. The walk gathers a separate list first and the second
 * function converts that list in place, so a failure throws and no partial list gets out.
 */
#include "codepage.h"
#include "commands.h"
#include "fields.h"
#include "layout.h"
#include "longitude.h"
#include "pointline.h"
#include "walker.h"

#include <cmath>

namespace dravolt {

using namespace calibration;
using namespace calibration::layout;

std::vector<Waypoint> WaypointList(const Document& doc) {
    std::vector<Waypoint> out;
    visitCoordinateLines(
        doc, {kFirstPointLine, false}, [&](std::size_t, std::string_view l, LineKind) {
            // With false the degrees must be whole numbers: 55.5 throws.
            const PointPosition p = readPointPosition(l, false);
            out.push_back({std::string(field(l, pointfield::name)), static_cast<double>(p.lat),
                           static_cast<double>(p.lon)});
        });
    return out;
}

std::vector<Waypoint> WaypointsOnWgs84(const Document& doc, const DatumConverter* convert,
                                       std::string_view notDone) {
    std::vector<Waypoint> points = WaypointList(doc);
    for (Waypoint& p : points) {
        if (convert && !(*convert)(p.lat, p.lon))
            throw DatumConversionError("Не удалось пересчитать точку «" + cp1251ToUtf8(p.name) +
                                       "» в WGS84: OziExplorer не отвечает или больше не знает "
                                       "датум карты. " +
                                       std::string(notDone));
        // Checked after the conversion and before the wrapping, and also when convert is null, so
        // infinity or NaN stops here.
        if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || std::fabs(p.lat) > 90)
            throw DatumConversionError("Точка «" + cp1251ToUtf8(p.name) +
                                       "» лежит вне земного шара. " + std::string(notDone));
        p.lon = geodesy::wrappedLongitude(p.lon);
    }
    return points;
}

} // namespace dravolt
