#pragma once
// Plane geometry the georeferencing code shares: the constants, and polygons of image pixels.

#include "model.h"

#include <cmath>
#include <vector>

namespace georef {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegree = kPi / 180; // radians

/// The signed area of a polygon (shoelace): positive when it runs clockwise on an image, whose
/// y grows downwards, as a frame from its north-west corner does.
inline double polygonArea(const std::vector<Pixel>& ring) {
    double twice = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Pixel &a = ring[i], &b = ring[(i + 1) % ring.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return twice / 2;
}

/// An axis-aligned box that points are added to; empty until it has an area.
struct Box {
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    void add(double x, double y) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    bool empty() const { return !(minX < maxX && minY < maxY); }
};

/// A datum shift undone: the place on the map's datum whose shift `toWgs84` (lat, lon in
/// place, degrees; false where it cannot) takes to the WGS 84 place (lat, lon), by steps of the
/// forward shift, which is nearly constant over a few hundred metres. False where a step fails
/// or the result is not finite.
template <class Shift> bool undoDatumShift(Shift&& toWgs84, double& lat, double& lon) {
    double mLat = lat, mLon = lon;
    for (int k = 0; k < 5; ++k) {
        double wLat = mLat, wLon = mLon;
        if (!toWgs84(wLat, wLon))
            return false;
        mLat += lat - wLat;
        mLon += lon - wLon;
    }
    lat = mLat, lon = mLon;
    return std::isfinite(lat) && std::isfinite(lon);
}

} // namespace georef
