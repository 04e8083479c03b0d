#pragma once
// Pulkovo 1942 (Krassovsky 1940) to WGS 84 by Molodensky's formulas with three translations,
// evaluated with the mean semi-major axis and mean squared eccentricity of both ellipsoids.
// Latitudes and longitudes in decimal degrees (north and east positive), heights in metres
// above the ellipsoid, corrections in arc seconds. Pure functions in extended precision.

#include "datums.h"

namespace geodesy {

/// Base^Exponent as e^(Exponent * ln Base); Base > 0.
long double RaiseToPower(long double Base, long double Exponent);

/// Latitude correction, arc seconds.
long double DeltaB(long double Lat, long double Lon, long double H);
/// Longitude correction, arc seconds; 0 within a few millimetres of a pole, where the
/// longitude loses its meaning.
long double DeltaL(long double Lat, long double Lon, long double H);

/// Latitude on WGS 84, degrees.
long double WGSLat(long double Lat, long double Lon, long double H);
/// Longitude on WGS 84, degrees.
long double WGSLon(long double Lat, long double Lon, long double H);

/// WGSLat and WGSLon of one position at once, to the last bit the same, sharing the sines,
/// cosines and powers that both take: the Molodensky formulas with the Pulkovo 1942 constants.
LatLon WGSLatLon(long double Lat, long double Lon, long double H);
/// Those constants.
const MolodenskyParameters& pulkovo1942();

} // namespace geodesy
