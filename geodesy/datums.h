#pragma once
// OziExplorer's lists of datums and ellipsoids, and the standard Molodensky transformation that
// takes a position on any of them to WGS 84. Latitudes and longitudes in decimal degrees (north
// and east positive), heights in metres, in extended precision.

#include <optional>
#include <string_view>
#include <vector>

namespace geodesy {

struct OziEllipsoid {
    int code;
    std::string_view name;
    long double a;    // semi-major axis, m
    long double invf; // inverse flattening
};

struct OziDatum {
    std::string_view name;
    int ellipsoid;     // code in oziEllipsoids()
    double dx, dy, dz; // shift of the centre to WGS 84, m
    std::string_view area;
};

const std::vector<OziEllipsoid>& oziEllipsoids();
const std::vector<OziDatum>& oziDatums();

/// The datum of that name, compared case-sensitively after trimming spaces; nothing when the
/// list has no such datum.
std::optional<OziDatum> findOziDatum(std::string_view name);
/// The ellipsoid of that code; nothing when the list has none.
std::optional<OziEllipsoid> findOziEllipsoid(int code);

/// Everything the Molodensky formulas take, as they take it: the mean semi-major axis and mean
/// squared eccentricity of both ellipsoids, their differences (WGS 84 minus the datum's), and
/// the shift of the centre.
struct MolodenskyParameters {
    long double a, e2, da, de2, a1mE2; // a1mE2 = a (1 - e2)
    long double dx, dy, dz;
};
/// The parameters from a datum's ellipsoid and shift.
MolodenskyParameters molodenskyToWgs84(long double a, long double invf, long double dx,
                                       long double dy, long double dz);

struct LatLon {
    long double lat, lon;
};
/// The corrections of the standard Molodensky formulas, arc seconds: latitude (dB) and longitude
/// (dL; 0 within a few millimetres of a pole, where the longitude loses its meaning). Position
/// in decimal degrees, height in metres above the ellipsoid. The one home of the formulas.
struct MolodenskyCorrections {
    long double dB, dL;
};
MolodenskyCorrections molodenskyCorrections(const MolodenskyParameters& p, long double lat,
                                            long double lon, long double h);
/// The position on WGS 84 by the standard Molodensky formulas: lat + dB/3600, lon + dL/3600.
LatLon molodensky(const MolodenskyParameters& p, long double lat, long double lon, long double h);

/// A seven-parameter Helmert transformation to WGS 84: shift of the centre in metres, rotations
/// in arc seconds by the coordinate frame convention (a GIS file's TOWGS84 gives them with the
/// opposite sign), scale in parts per million.
struct Helmert {
    long double tx, ty, tz, rx, ry, rz, ppm;
};
/// GOST R 51794-2008's Pulkovo 1942 to WGS 84.
inline constexpr Helmert kGost2008{23.57L, -140.95L, -79.8L, 0.0L, -0.35L, -0.79L, -0.22L};

/// Pulkovo 1942 to WGS 84 by GOST R 51794-2008 (EPSG:5044, accurate to about 3 m over Russia):
/// the position as geocentric coordinates on Krassovsky's ellipsoid, the seven-parameter
/// Helmert transformation of the standard (coordinate frame rotation), and back to latitude and
/// longitude on WGS 84. The height is taken as 0.
LatLon pulkovoToWgs84Gost2008(long double lat, long double lon);

} // namespace geodesy
