#include "WGS2SKLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace geodesy;

namespace {

// Molodensky's formulas as GOST R 51794 gives them (mean a and e² of both ellipsoids), with the
// constants of WGS2SKLib.cpp and ρ = 206264.8062": dB and dL in arc seconds, the WGS 84 latitude
// and longitude in degrees, rounded to nine decimals.
// Checked with PROJ 9.1.1 (through gdaltransform -ct), its standard Molodensky on the same mean
// ellipsoid: +proj=molodensky +a=6378191 +es=0.00669390080655363 +dx=28 +dy=-130 +dz=-95
// +da=-108 +df=4.807954883455194e-07. The latitudes and longitudes agree to 4.6e-10° (all nine
// decimals); dB and dL to 2.1e-9", and to 5e-10" once scaled by 206264.8062 / (180·3600/π), the
// ρ PROJ uses. PROJ on Krassovsky's own ellipsoid, as in the last test, is up to 1.9e-8° away.
struct Row {
    double lat, lon, h, dB, dL, wgsLat, wgsLon;
};
const Row kTable[] = {
    {55, 37, 0, -0.199712282, -6.788447157, 54.999944524, 36.998114320},
    {60, 30, 0, -0.318661119, -8.166596778, 59.999911483, 29.997731501},
    {43.25, 131.9, 0, +0.408763652, +2.924740991, 43.250113545, 131.900812428},
    {55, 37, 1000, -0.199680976, -6.787385394, 54.999944533, 36.998114615},
    {0, 0, 0, -3.092915933, -4.204079935, -0.000859143, -0.001167800},
};

TEST(WGS2SK, MatchesReferenceTableToNineDecimals) {
    for (const auto& r : kTable) {
        SCOPED_TRACE(testing::Message() << r.lat << ", " << r.lon << ", " << r.h);
        // half a unit of the ninth decimal: 5e-10" (15 nm) in dB and dL, 5e-10° (0.06 mm) in
        // the positions
        EXPECT_NEAR(static_cast<double>(DeltaB(r.lat, r.lon, r.h)), r.dB, 5e-10);
        EXPECT_NEAR(static_cast<double>(DeltaL(r.lat, r.lon, r.h)), r.dL, 5e-10);
        EXPECT_NEAR(static_cast<double>(WGSLat(r.lat, r.lon, r.h)), r.wgsLat, 5e-10);
        EXPECT_NEAR(static_cast<double>(WGSLon(r.lat, r.lon, r.h)), r.wgsLon, 5e-10);
    }
}

TEST(WGS2SK, RaiseToPower) {
    // below the gap to the neighbouring doubles of 0.125 and 2: after the cast the result must be
    // exact; e^(y ln x) in extended precision is off by about 1e-20 here
    EXPECT_NEAR(static_cast<double>(RaiseToPower(0.25L, 1.5L)), 0.125, 1e-18);
    EXPECT_NEAR(static_cast<double>(RaiseToPower(0.25L, -0.5L)), 2.0, 1e-17);
}

TEST(WGS2SK, PolesGiveFiniteResultsAndKeepTheLongitude) {
    for (double lat : {90.0, -90.0, 89.9999999999, -89.9999999999}) {
        for (double lon : {0.0, 37.0, -179.5}) {
            SCOPED_TRACE(testing::Message() << lat << ", " << lon);
            const long double la = WGSLat(lat, lon, 0), lo = WGSLon(lat, lon, 0);
            EXPECT_TRUE(std::isfinite(la));
            EXPECT_EQ(lo, static_cast<long double>(lon));
            // the latitude still takes the shift along the meridian, dx cos L + dy sin L: 28, 56
            // and 27 m (up to 5.0e-4°) at these longitudes; 1e-3° is 111 m
            EXPECT_NEAR(static_cast<double>(la), lat, 1e-3);
        }
    }
    // A kilometre from the pole the correction is still applied.
    EXPECT_NE(WGSLon(89.99, 37, 0), 37.0L);
}

TEST(WGS2SK, BothAtOnceAreTheSeparateFunctionsToTheLastBit) {
    for (long double lat = -90; lat <= 90; lat += 0.37L)
        for (long double lon = -180; lon <= 180; lon += 1.13L) {
            const LatLon both = WGSLatLon(lat, lon, 0);
            ASSERT_EQ(both.lat, WGSLat(lat, lon, 0)) << lat << "," << lon;
            ASSERT_EQ(both.lon, WGSLon(lat, lon, 0)) << lat << "," << lon;
        }
    for (long double lat : {90.0L, -90.0L, 89.9999999999L, 1e300L, -1e300L})
        for (long double lon : {0.0L, 37.5L, 1e300L}) {
            const LatLon both = WGSLatLon(lat, lon, 100);
            EXPECT_EQ(both.lat, WGSLat(lat, lon, 100));
            EXPECT_EQ(both.lon, WGSLon(lat, lon, 100));
        }
}

TEST(WGS2SK, AgreesWithMolodenskyOfAnIndependentLibrary) {
#ifdef _WIN32
    GTEST_SKIP() << "PROJ's cct is checked against on Linux";
#endif
    std::ostringstream input;
    std::vector<std::pair<double, double>> points;
    for (double lat = 40; lat <= 82; lat += 3)
        for (double lon = 20; lon <= 180; lon += 8) {
            points.emplace_back(lat, lon);
            input << lon << ' ' << lat << " 0 0\n";
        }
    const std::string inFile = testing::TempDir() + "molodensky_in.txt";
    {
        FILE* f = std::fopen(inFile.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(input.str().c_str(), f);
        std::fclose(f);
    }
    const std::string cmd = "cct -d 12 +proj=molodensky +ellps=krass +dx=28 +dy=-130 +dz=-95 "
                            "+da=-108 +df=4.807954883455194e-07 '" +
                            inFile + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr) << "cct (proj-bin) is needed";
    std::size_t k = 0;
    double lon, lat, h, t;
    while (std::fscanf(p, "%lf %lf %lf %lf", &lon, &lat, &h, &t) == 4) {
        ASSERT_LT(k, points.size());
        const auto [plat, plon] = points[k++];
        // PROJ takes N and M on Krassovsky's ellipsoid and the flattening difference, the code
        // the mean ellipsoid and the e² difference: on this grid they part by up to 7e-8° (the
        // longitude at 82°N, 1 mm); 1e-7° is 1.1 cm of latitude
        EXPECT_NEAR(static_cast<double>(WGSLat(plat, plon, 0)), lat, 1e-7) << plat << "," << plon;
        EXPECT_NEAR(static_cast<double>(WGSLon(plat, plon, 0)), lon, 1e-7) << plat << "," << plon;
    }
    EXPECT_EQ(pclose(p), 0) << "cct failed";
    EXPECT_EQ(k, points.size());
}

} // namespace
