#include "WGS2SKLib.h"

#include <cmath>

namespace geodesy {

namespace {

constexpr long double kA = 6378191.0L;                          // mean semi-major axis, m
constexpr long double kE2 = 0.006693900806553630112L;           // mean squared eccentricity
constexpr long double kDa = -108.0L;                            // WGS 84 minus Krassovsky, m
constexpr long double kDe2 = 9.583671753737681583e-7L;          // WGS 84 minus Krassovsky
constexpr long double kA1mE2 = 6335496.022120746895L;           // a * (1 - e2), m
constexpr long double kDx = 28.0L, kDy = -130.0L, kDz = -95.0L; // centre shift, m

} // namespace

long double RaiseToPower(long double Base, long double Exponent) {
    return std::exp(Exponent * std::log(Base));
}

// The formulas themselves are the datum list's (molodenskyCorrections), with these constants.
long double DeltaB(long double Lat, long double Lon, long double H) {
    return molodenskyCorrections(pulkovo1942(), Lat, Lon, H).dB;
}

long double DeltaL(long double Lat, long double Lon, long double H) {
    return molodenskyCorrections(pulkovo1942(), Lat, Lon, H).dL;
}

const MolodenskyParameters& pulkovo1942() {
    static const MolodenskyParameters p{kA, kE2, kDa, kDe2, kA1mE2, kDx, kDy, kDz};
    return p;
}

LatLon WGSLatLon(long double Lat, long double Lon, long double H) {
    return molodensky(pulkovo1942(), Lat, Lon, H);
}

long double WGSLat(long double Lat, long double Lon, long double H) {
    return Lat + DeltaB(Lat, Lon, H) / 3600.0L;
}

long double WGSLon(long double Lat, long double Lon, long double H) {
    return Lon + DeltaL(Lat, Lon, H) / 3600.0L;
}

} // namespace geodesy
