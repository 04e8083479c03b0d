/*
 * Turns the points of a calibration into the text of a GPX 1.1 document. The waypoints are
 * collected and converted first, then written one by one with fixed decimals and escaped names.
 * The text is returned, and writing it to disk is left to the caller.
 */
#include "codepage.h"
#include "commands.h"

#include <charconv>
#include <cmath>

namespace dravolt {

using calibration::cp1251ToUtf8;

namespace {

// Degrees with nine decimals (about 0.1 mm), whatever the C locale says of decimal points.
std::string degrees(double v) {
    // Ample for degrees: "-180.000000000" takes 14 characters.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 9);
    // to_chars writes no terminating zero, so r.ptr marks where the text ends.
    return std::string(buf, r.ptr);
}

// Works byte by byte, which suits UTF-8: the bytes of a multi-byte character are 0x80 or above and
// pass unchanged. The cast to unsigned char matters, since with a signed char those bytes would be
// negative and be taken for control characters.
std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // control characters other than tab, line feed and carriage return are not XML
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

} // namespace

// Point names are converted from code page 1251, but creator is only escaped, so it must already
// be UTF-8 to match the declared encoding. Without points the result is still a complete document
// with no waypoints in it.
std::string PointsGpx(const Document& doc, const DatumConverter* convert,
                      std::string_view creator) {
    const std::vector<Waypoint> points = WaypointsOnWgs84(doc, convert, "Файл не записан");
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gpx version=\"1.1\" creator=\"" +
                      xmlEscaped(creator) + "\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    for (const Waypoint& p : points)
        out += "  <wpt lat=\"" + degrees(p.lat) + "\" lon=\"" + degrees(p.lon) + "\"><name>" +
               xmlEscaped(cp1251ToUtf8(p.name)) + "</name></wpt>\n";
    out += "</gpx>\n";
    return out;
}

} // namespace dravolt
