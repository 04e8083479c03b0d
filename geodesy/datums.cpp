#include "datums.h"

#include "basetext.h"

#include <cmath>
#include <type_traits>

namespace geodesy {

namespace {

constexpr long double kRho = 206264.8062L; // arc seconds per radian
constexpr long double kPi = 3.141592653589793238462643383279502884L;
// Below this |cos B| (a few millimetres from a pole) the longitude correction is dropped.
constexpr long double kPoleCos = 1e-9L;
constexpr long double kWgs84A = 6378137.0L, kWgs84InvF = 298.257223563L;

long double radians(long double deg) { return deg * kPi / 180.0L; }
long double finiteOrZero(long double v) { return std::isfinite(v) ? v : 0.0L; }
long double squaredEccentricity(long double invf) {
    const long double f = 1.0L / invf;
    return 2.0L * f - f * f;
}

template <typename T> void sinCos(T x, T& s, T& c) {
#ifdef __GLIBC__
    // one argument reduction for both, the same kernels as sin and cos
    if constexpr (std::is_same_v<T, double>)
        ::sincos(x, &s, &c);
    else
        ::sincosl(x, &s, &c);
#else
    s = std::sin(x);
    c = std::cos(x);
#endif
}

} // namespace

std::optional<OziDatum> findOziDatum(std::string_view name) {
    name = basics::trim(name);
    for (const OziDatum& d : oziDatums())
        if (d.name == name)
            return d;
    return std::nullopt;
}

std::optional<OziEllipsoid> findOziEllipsoid(int code) {
    for (const OziEllipsoid& e : oziEllipsoids())
        if (e.code == code)
            return e;
    return std::nullopt;
}

MolodenskyParameters molodenskyToWgs84(long double a, long double invf, long double dx,
                                       long double dy, long double dz) {
    const long double e2From = squaredEccentricity(invf), e2To = squaredEccentricity(kWgs84InvF);
    MolodenskyParameters p{};
    p.a = (a + kWgs84A) / 2.0L;
    p.e2 = (e2From + e2To) / 2.0L;
    p.da = kWgs84A - a;
    p.de2 = e2To - e2From;
    p.a1mE2 = p.a * (1.0L - p.e2);
    p.dx = dx;
    p.dy = dy;
    p.dz = dz;
    return p;
}

MolodenskyCorrections molodenskyCorrections(const MolodenskyParameters& p, long double Lat,
                                            long double Lon, long double H) {
    // Sines, cosines and roots in double precision, the sums in extended: the extended-precision
    // sincos, exp and log took over a quarter of a whole conversion's time, and no written text
    // changes (tests/precision_test.cpp compares every minute of the usual area and a world
    // grid of every listed datum with the formulas wholly extended).
    double sb, cb, sl, cl;
    sinCos(double(radians(Lat)), sb, cb);
    sinCos(double(radians(Lon)), sl, cl);
    const long double sinB = sb, cosB = cb, sinL = sl, cosL = cl;
    const double w = double(1.0L - p.e2 * sinB * sinB);
    const long double M = p.a1mE2 / (w * std::sqrt(w)); // a (1 - e2) / w^1.5
    const long double N = p.a / std::sqrt(w);           // a / w^0.5
    const long double sum = (N / p.a) * p.e2 * sinB * cosB * p.da +
                            (N * N / (p.a * p.a) + 1.0L) * N * sinB * cosB * p.de2 / 2.0L -
                            (p.dx * cosL + p.dy * sinL) * sinB + p.dz * cosB;
    const long double dB = finiteOrZero(kRho / (M + H) * sum);
    const long double dL =
        std::fabs(cosB) < kPoleCos
            ? 0.0L
            : finiteOrZero(kRho / ((N + H) * cosB) * (-p.dx * sinL + p.dy * cosL));
    return {dB, dL};
}

LatLon molodensky(const MolodenskyParameters& p, long double Lat, long double Lon, long double H) {
    const MolodenskyCorrections c = molodenskyCorrections(p, Lat, Lon, H);
    return {Lat + c.dB / 3600.0L, Lon + c.dL / 3600.0L};
}

LatLon pulkovoToWgs84Gost2008(long double lat, long double lon) {
    // GOST R 51794-2008: shift in metres, rotations in arc seconds, scale in parts per million
    constexpr long double kTx = kGost2008.tx, kTy = kGost2008.ty, kTz = kGost2008.tz;
    constexpr long double kRx = kGost2008.rx, kRy = kGost2008.ry, kRz = kGost2008.rz,
                          kScalePpm = kGost2008.ppm;
    constexpr long double kKrassA = 6378245.0L, kKrassInvF = 298.3L;

    const long double arcSecond = kPi / (180.0L * 3600.0L);
    const long double rx = kRx * arcSecond, ry = kRy * arcSecond, rz = kRz * arcSecond;
    const long double scale = 1.0L + kScalePpm * 1e-6L;

    // geocentric on Krassovsky's ellipsoid
    const long double e2k = squaredEccentricity(kKrassInvF);
    long double sinB, cosB, sinL, cosL;
    sinCos(radians(lat), sinB, cosB);
    sinCos(radians(lon), sinL, cosL);
    const long double nk = kKrassA / std::sqrt(1.0L - e2k * sinB * sinB);
    const long double x = nk * cosB * cosL, y = nk * cosB * sinL, z = nk * (1.0L - e2k) * sinB;

    // the Helmert transformation, coordinate frame rotation
    const long double X = kTx + scale * (x + rz * y - ry * z);
    const long double Y = kTy + scale * (-rz * x + y + rx * z);
    const long double Z = kTz + scale * (ry * x - rx * y + z);

    // back to latitude and longitude on WGS 84, by iteration to the last bit
    const long double e2w = squaredEccentricity(kWgs84InvF);
    const long double p = std::hypot(X, Y);
    long double B = std::atan2(Z, p * (1.0L - e2w));
    for (int i = 0; i < 12; ++i) {
        const long double s = std::sin(B);
        const long double n = kWgs84A / std::sqrt(1.0L - e2w * s * s);
        const long double next = std::atan2(Z + e2w * n * s, p);
        if (next == B)
            break;
        B = next;
    }
    return {B / kPi * 180.0L, std::atan2(Y, X) / kPi * 180.0L};
}

} // namespace geodesy
