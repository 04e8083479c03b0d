/*
 * Checks the texts in which coordinates, minutes and plain numbers are written. Tables of
 * hand-picked values pin the rounding, the padding and the sign of zero, and a seeded random run
 * compares fixedPoint with a slow reference that rounds the printed decimal expansion. Other cases
 * cover very large, very small and non-finite values and the exponent form.
 */
#include "textforms.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <random>

using namespace calibration;

namespace {

TEST(TextForms, FixedPointRoundsHalfAwayFromZeroOnTheExactValue) {
    // 0.0078125 is 2^-7, so its millionths are exactly 7812.5 and must go up to 7813. From six
    // whole digits on, the limit of 11 significant digits takes over: 123456.78912345 keeps five
    // decimals and gets a zero in the sixth place.
    struct Case {
        long double v;
        const char* text;
    } cases[] = {
        {0.0078125L, "0.007813"},
        {-0.0078125L, "-0.007813"}, // exact ties
        {0.0000005L, "0.000001"},
        {-0.0000001L, "0.000000"},
        {-0.0000006L, "-0.000001"},
        {-0.0L, "0.000000"},
        {0.0L, "0.000000"},
        {59.99999951L, "60.000000"},
        {59.99999949L, "59.999999"},
        {1.0L, "1.000000"},
        {37.5L, "37.500000"},
        {99999.9999995L, "100000.000000"},
        {123456.78912345L, "123456.789120"},
        {12345678901234.0L, "12345678901000.000000"},
        // one ulp either side of a tie that is not exactly representable in double
        {std::nextafter(0.0000025, 1.0), "0.000003"},
        {std::nextafter(0.0000025, 0.0), "0.000002"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixedPoint(c.v), c.text) << static_cast<double>(c.v);
}

// Below 1e5 the fixed-point form is reckoned from the value's bits; here it is checked against
// the value's exact decimal expansion, rounded by hand, on values of every size and on exact
// ties.
TEST(TextForms, FixedPointAgreesWithTheExactDecimalExpansion) {
    auto exact = [](long double v) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%.140Lf", std::fabs(v)); // every digit of |v| < 1e5
        std::string digits(buf);
        const std::size_t dot = digits.find('.');
        std::string kept = digits.substr(0, dot) + digits.substr(dot + 1, 6);
        // The expansion is complete, so the seventh decimal alone settles the rounding: 0.0078125
        // gives kept = 0007812 and a next digit of 5, hence 0007813.
        if (digits[dot + 7] >= '5') { // a half away from zero, on the exact value
            std::size_t k = kept.size();
            while (k > 0 && kept[k - 1] == '9')
                kept[--k] = '0';
            // Only nines were kept, as for 9.9999996: they are all zeros now and need a new
            // leading 1.
            if (k == 0)
                kept.insert(0, "1");
            else
                ++kept[k - 1];
        }
        std::string whole = kept.substr(0, kept.size() - 6);
        // Strips leading zeros but leaves one digit, so a value below 1 still starts with 0.
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
        const std::string text = whole + "." + kept.substr(kept.size() - 6);
        return std::signbit(v) && text != "0.000000" ? "-" + text : text;
    };
    std::mt19937_64 random(7);
    for (int i = 0; i < 40000; ++i) {
        const int exponent = static_cast<int>(random() % 40) - 24; // 6e-8 … 5.5e11 / 2^24
        long double v = std::ldexp(static_cast<long double>(random()), exponent - 64);
        // An odd number over 128 always ends on half a millionth, since 1000000 / 128 = 7812.5.
        if (i % 4 == 1) // a tie on the seventh decimal, where one exists in binary
            v = std::ldexp(static_cast<long double>(random() % 12800000), -7);
        if (i % 2)
            v = -v;
        // From 1e5 up fixedPoint keeps fewer than six decimals, which exact does not imitate.
        if (!(std::fabs(v) < 1e5L))
            continue;
        ASSERT_EQ(fixedPoint(v), exact(v)) << std::setprecision(21) << v;
    }
}

TEST(TextForms, DegreesMinutesAndDecimalDegrees) {
    EXPECT_EQ(degreesText(55.9L), "  55");
    EXPECT_EQ(degreesText(-37.5L), " -37");
    // The truncated value is printed as an integer, which has no negative zero, so the sign is
    // lost here; minutesText keeps it.
    EXPECT_EQ(degreesText(-0.5L), "   0");
    EXPECT_EQ(degreesText(180.0L), " 180");
    EXPECT_EQ(degreesText(-1234.5L), "-1234");

    EXPECT_EQ(minutesText(55.5L), "30.000000");
    EXPECT_EQ(minutesText(37.25L), "15.000000");
    EXPECT_EQ(minutesText(-37.5L), "-30.000000");
    EXPECT_EQ(minutesText(0.0125L), "0.750000");

    EXPECT_EQ(decimalDegreesText(37.5L), "  37.500000");
    EXPECT_EQ(decimalDegreesText(5.1234567L), "   5.123457");
    EXPECT_EQ(decimalDegreesText(-122.25L), "-122.250000");
    EXPECT_EQ(decimalDegreesText(-1234.5L), "-1234.500000");

    EXPECT_EQ(rightAligned4(0), "   0");
    EXPECT_EQ(rightAligned4(12000), "12000");
}

TEST(TextForms, AnyFiniteValueFormats) {
    const long double huge[] = {DBL_MAX, -DBL_MAX, LDBL_MAX, 1e300L, DBL_MIN, -DBL_TRUE_MIN};
    for (long double v : huge) {
        const std::string f = fixedPoint(v);
        // Guards the next line: with fewer than seven characters size() - 7 would wrap around and
        // substr would throw.
        ASSERT_GE(f.size(), 8u);
        EXPECT_EQ(f.substr(f.size() - 7, 1), ".");
        EXPECT_NE(f, "-0.000000");
        EXPECT_FALSE(degreesText(v).empty());
        EXPECT_NO_THROW(minutesText(v));
    }
    EXPECT_EQ(fixedPoint(1e20L), "100000000000000000000.000000");
    EXPECT_THROW(fixedPoint(NAN), calibration::Error);
    EXPECT_THROW(degreesText(INFINITY), calibration::Error);
}

// The switch to exponent form lies just below 0.0001, which itself stays decimal. The exponent is
// not padded: 1E-5, not 1E-05.
TEST(TextForms, GeneralForm) {
    struct Case {
        long double v;
        const char* text;
    } cases[] = {
        {12.5L, "12.5"},     {-18.0L, "-18"},
        {0.0L, "0"},         {1e-5L, "1E-5"},
        {36.0L, "36"},       {3600.0L, "3600"},
        {0.0001L, "0.0001"}, {-1.5e-5L, "-1.5E-5"},
        {0.1L, "0.1"},       {1.0L / 3.0L, "0.333333333333333"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(generalText(c.v), c.text);
}

} // namespace
