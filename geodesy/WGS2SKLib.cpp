#include "WGS2SKLib.h"

#include <cmath>

namespace geodesy {

namespace {

constexpr long double kA = 6378191.0L;                          // mean semi-major axis, m
constexpr long double kE2 = 0.006693900806553630112L;           // mean squared eccentricity
constexpr long double kDa = -108.0L;                            // WGS 84 minus Krassovsky, m
constexpr long double kDe2 = 9.583671753737681583e-7L;          // WGS 84 minus Krassovsky
constexpr long double kA1mE2 = 6335496.022120746895L;           // a * (1 - e2), m
constexpr long double kRho = 206264.8062L;                      // arc seconds per radian
constexpr long double kDx = 28.0L, kDy = -130.0L, kDz = -95.0L; // centre shift, m
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Below this |cos B| (a few millimetres from a pole) the longitude correction is dropped.
constexpr long double kPoleCos = 1e-9L;

long double radians(long double deg) { return deg * kPi / 180.0L; }

long double finiteOrZero(long double v) { return std::isfinite(v) ? v : 0.0L; }

} // namespace

long double RaiseToPower(long double Base, long double Exponent) {
    return std::exp(Exponent * std::log(Base));
}

long double DeltaB(long double Lat, long double Lon, long double H) {
    const long double B = radians(Lat), L = radians(Lon);
    const long double sinB = std::sin(B), cosB = std::cos(B);
    const long double w = 1.0L - kE2 * sinB * sinB;
    const long double M = kA1mE2 / RaiseToPower(w, 1.5L);
    const long double N = kA * RaiseToPower(w, -0.5L);
    const long double sum = (N / kA) * kE2 * sinB * cosB * kDa +
                            (N * N / (kA * kA) + 1.0L) * N * sinB * cosB * kDe2 / 2.0L -
                            (kDx * std::cos(L) + kDy * std::sin(L)) * sinB + kDz * cosB;
    return finiteOrZero(kRho / (M + H) * sum);
}

long double DeltaL(long double Lat, long double Lon, long double H) {
    const long double B = radians(Lat), L = radians(Lon);
    const long double sinB = std::sin(B), cosB = std::cos(B);
    if (std::fabs(cosB) < kPoleCos)
        return 0.0L;
    const long double N = kA * RaiseToPower(1.0L - kE2 * sinB * sinB, -0.5L);
    return finiteOrZero(kRho / ((N + H) * cosB) * (-kDx * std::sin(L) + kDy * std::cos(L)));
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
