/*
 * Builds the GPX text in memory from the waypoints that WaypointsOnWgs84 returns, one wpt element
 * per point. Conversion finishes before the first tag is built, so a point that throws yields no
 * partial text.
 */
#include "basetext.h"
#include "codepage.h"
#include "commands.h"

#include <charconv>
#include <cmath>

namespace dravolt {

using basics::xmlEscaped;
using calibration::cp1251ToUtf8;

namespace {

// Degrees with nine decimals (about 0.1 mm), whatever the C locale says of decimal points.
std::string degrees(double v) {
    // A longitude such as -179.999999999 takes 14 characters, well within the buffer.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 9);
    return std::string(buf, r.ptr);
}

} // namespace

std::string PointsGpx(const Document& doc, const DatumConverter* convert,
                      std::string_view creator) {
    const std::vector<Waypoint> points = WaypointsOnWgs84(doc, convert, "Файл не записан");
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gpx version=\"1.1\" creator=\"" +
                      xmlEscaped(creator) + "\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    // Names are decoded from Windows-1251 first, since the header declares UTF-8, and escaped
    // afterwards.
    for (const Waypoint& p : points)
        out += "  <wpt lat=\"" + degrees(p.lat) + "\" lon=\"" + degrees(p.lon) + "\"><name>" +
               xmlEscaped(cp1251ToUtf8(p.name)) + "</name></wpt>\n";
    out += "</gpx>\n";
    return out;
}

} // namespace dravolt
