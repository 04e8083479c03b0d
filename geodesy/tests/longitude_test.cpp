// Longitudes and their differences taken round the circle.

#include "longitude.h"

#include <gtest/gtest.h>

namespace {

TEST(Longitude, WrappedIntoTheHalfOpenRange) {
    const struct {
        double lon, wrapped;
    } cases[] = {
        {0, 0},
        {-0.0, 0},
        {179.5, 179.5},
        {180, -180},
        {-180, -180},
        {181, -179},
        {-181, 179},
        {359, -1},
        {360, 0},
        {540, -180},
        {-539.5, -179.5},
        {720.25, 0.25},
        {180.0016666666667, -179.9983333333333},
    };
    for (const auto& c : cases) {
        const double w = geodesy::wrappedLongitude(c.lon);
        EXPECT_NEAR(w, c.wrapped, 1e-12) << c.lon;
        EXPECT_GE(w, -180) << c.lon;
        EXPECT_LT(w, 180) << c.lon;
    }
}

TEST(Longitude, DifferencesTakeTheShorterWayRound) {
    const struct {
        double a, b, difference;
    } cases[] = {
        {37.5, 37.25, 0.25},      // an ordinary sheet
        {-179.99, 179.99, 0.02},  // across 180° eastwards
        {179.99, -179.99, -0.02}, // and westwards
        {-179.9983333, 179.9983333, 0.0033334},
        {10, -10, 20},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(geodesy::longitudeDifference(c.a, c.b), c.difference, 1e-9)
            << c.a << " " << c.b;
}

TEST(Longitude, DisplacementIsToMinusFrom) {
    // the offset that moves a map point onto its ground point, across 180° too
    const geodesy::Displacement d = geodesy::displacement(55.75, 179.999, 55.7501, -179.999);
    EXPECT_NEAR(d.north, 0.0001, 1e-12); // the subtraction's own rounding
    EXPECT_NEAR(d.east, 0.002, 1e-12);
    const geodesy::Displacement back = geodesy::displacement(55.7501, -179.999, 55.75, 179.999);
    EXPECT_EQ(back.north, -d.north);
    EXPECT_EQ(back.east, -d.east);
}

} // namespace
