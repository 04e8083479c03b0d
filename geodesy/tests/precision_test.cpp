// The Molodensky terms are computed with double-precision sines, cosines and roots, the sums in
// extended precision. This checks, against the same formulas wholly in extended precision, that
// every text a converted position is written in stays the same: minutes to six decimals
// (Point lines), degrees to six (corner lines) and to nine (GPX).

#include "WGS2SKLib.h"
#include "datums.h"
#include "textforms.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using geodesy::MolodenskyParameters;

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr long double kRho = 206264.8062L;

// The formulas as first written: every step in extended precision.
geodesy::LatLon extended(const MolodenskyParameters& p, long double lat, long double lon) {
    const long double B = lat * kPi / 180.0L, L = lon * kPi / 180.0L;
    long double sinB, cosB, sinL, cosL;
    ::sincosl(B, &sinB, &cosB);
    ::sincosl(L, &sinL, &cosL);
    const long double w = 1.0L - p.e2 * sinB * sinB;
    const long double logW = std::log(w);
    const long double M = p.a1mE2 / std::exp(1.5L * logW);
    const long double N = p.a * std::exp(-0.5L * logW);
    const long double sum = (N / p.a) * p.e2 * sinB * cosB * p.da +
                            (N * N / (p.a * p.a) + 1.0L) * N * sinB * cosB * p.de2 / 2.0L -
                            (p.dx * cosL + p.dy * sinL) * sinB + p.dz * cosB;
    const long double dB = kRho / M * sum;
    const long double dL =
        std::fabs(cosB) < 1e-9L ? 0.0L : kRho / (N * cosB) * (-p.dx * sinL + p.dy * cosL);
    return {lat + dB / 3600.0L, lon + dL / 3600.0L};
}

std::string nine(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 9);
    return std::string(buf, r.ptr);
}

// Positions whose double differs, and of those the ones whose text differs.
struct Count {
    long long bits = 0, texts = 0;
};

Count compare(const MolodenskyParameters& p, double lat, double lon) {
    const geodesy::LatLon a = extended(p, lat, lon), b = geodesy::molodensky(p, lat, lon, 0);
    Count c;
    for (auto [x, y] : {std::pair{double(a.lat), double(b.lat)}, {double(a.lon), double(b.lon)}}) {
        if (x == y)
            continue;
        ++c.bits;
        c.texts += calibration::minutesText(x) != calibration::minutesText(y) ||
                   calibration::fixedPoint(x) != calibration::fixedPoint(y) || nine(x) != nine(y);
    }
    return c;
}

// Every minute of latitude × every `lonStep` minutes of longitude, on two threads.
Count grid(const MolodenskyParameters& p, int lat0, int lat1, int lon0, int lon1, int latStep,
           int lonStep) {
    Count total[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int la = lat0 * 60 + t * latStep; la <= lat1 * 60; la += 2 * latStep)
                for (int lo = lon0 * 60; lo <= lon1 * 60; lo += lonStep) {
                    const Count c = compare(p, la / 60.0, lo / 60.0);
                    total[t].bits += c.bits;
                    total[t].texts += c.texts;
                }
        });
    for (auto& t : threads)
        t.join();
    return {total[0].bits + total[1].bits, total[0].texts + total[1].texts};
}

// A sanitizer build runs the same grids thinner: it looks for faults, not for texts.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kThin = 7;
#else
constexpr int kThin = 1;
#endif

TEST(Precision, EveryMinuteOfTheUsualPulkovoAreaWritesTheSameTexts) {
    // 41°N…82°N, 19°E…180°E and on to 169°W
    Count c = grid(geodesy::pulkovo1942(), 41, 82, 19, 180, kThin, kThin);
    const Count east = grid(geodesy::pulkovo1942(), 41, 82, -180, -169, kThin, kThin);
    c.bits += east.bits;
    c.texts += east.texts;
    EXPECT_EQ(c.texts, 0) << c.bits << " positions differ in their last bits";
    RecordProperty("last-bit differences", std::to_string(c.bits));
}

TEST(Precision, EveryListedDatumWritesTheSameTextsOnAWorldGrid) {
    // each datum over the whole world, every 20 minutes of latitude and 1° of longitude
    long long bits = 0;
    for (const geodesy::OziDatum& d : geodesy::oziDatums()) {
        const auto e = geodesy::findOziEllipsoid(d.ellipsoid);
        ASSERT_TRUE(e) << d.name;
        const Count c = grid(geodesy::molodenskyToWgs84(e->a, e->invf, d.dx, d.dy, d.dz), -89, 89,
                             -180, 180, 20 * kThin, 60);
        EXPECT_EQ(c.texts, 0) << d.name;
        bits += c.bits;
    }
    RecordProperty("last-bit differences", std::to_string(bits));
}

} // namespace
