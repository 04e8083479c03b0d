#pragma once
// Longitudes on a circle: the one rule for taking a longitude, or a difference of two, into
// the range a person reads and GPX asks for.

#include <cmath>

namespace geodesy {

/// lon (degrees, any finite value) taken into -180 <= result < 180: 181 is -179 (179°W), 180 is
/// -180. Exact for the values our files hold (a whole number of turns is taken off).
inline double wrappedLongitude(double lon) {
    const double w = lon - 360 * std::floor((lon + 180) / 360);
    return w >= 180 ? w - 360 : w; // rounding can leave 180 itself
}

/// a - b (degrees) as the shorter way round the circle, -180 <= result < 180: from 179.99°E to
/// 179.99°W is +0.02, not -359.98.
inline double longitudeDifference(double a, double b) { return wrappedLongitude(a - b); }

/// How far `to` lies from `from` (degrees): to - from north, and east the shorter way round.
/// What measuring an offset takes: ground minus map moves a map onto the ground.
struct Displacement {
    double north, east;
};
inline Displacement displacement(double fromLat, double fromLon, double toLat, double toLon) {
    return {toLat - fromLat, longitudeDifference(toLon, fromLon)};
}

} // namespace geodesy
