#pragma once
// Ground truth for measuring a calibration: places known on the ground, from a GPX file or
// typed.

#include "error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace georef {

/// A place on WGS 84, decimal degrees.
struct GroundPoint {
    std::string name; // a waypoint's name, UTF-8; empty for a track point
    double lat = 0;   // -90…90
    double lon = 0;   // -180…180, as the file or the user gave it
};

/// Track points that follow each other, drawn as one line.
struct GroundTruth {
    std::vector<GroundPoint> waypoints;
    std::vector<std::vector<GroundPoint>> tracks; // segments of track or route points
    std::size_t size() const;
};

class GpxError : public calibration::Error {
public:
    using Error::Error; // UTF-8 text
};

/// The waypoints, route points and track points of a GPX file. Throws GpxError saying where
/// the file stops being GPX, or that it holds no points; nothing is half read.
GroundTruth readGpx(std::string_view bytes);

/// Typed coordinates (UTF-8): latitude then longitude, as decimal degrees ("55.7512 37.6184",
/// "-33.5, 151.2", "55,7512 37,6184"), decimal degrees with hemisphere letters ("N55.75
/// E37.62") or degrees, minutes and seconds with hemisphere letters (55°45'04.3"N
/// 37°37'06.2"E, "55 45 4.3 N 37 37 6.2 E"). Nothing when the text is none of these or a value
/// is out of range.
std::optional<GroundPoint> parseCoordinates(std::string_view text);

} // namespace georef
