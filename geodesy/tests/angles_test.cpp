// Degrees, minutes and seconds in each form, and the number text under them.

#include "angles.h"
#include "textforms.h"

#include <gtest/gtest.h>

namespace {

using geodesy::Dms;
using geodesy::dmsText;

TEST(DmsText, EachForm) {
    const struct {
        double v;
        Dms form;
        const char* text;
    } cases[] = {
        // hundredths rounded once: 59.995" carries into the minute
        {55.75, Dms::Latitude, "55°45'00.00\"N"},
        {-33.5, Dms::Latitude, "33°30'00.00\"S"},
        {9.9999999, Dms::Latitude, "10°00'00.00\"N"},
        {37.1234, Dms::Longitude, "37°07'24.24\"E"},
        {-117.6401, Dms::Longitude, "117°38'24.36\"W"},
        {0, Dms::Longitude, "0°00'00.00\"E"},
        {181, Dms::Longitude, "179°00'00.00\"W"}, // across 180°
        // the offset dialog's form: truncated after 1e-7°, seconds may read 60.00
        {55.75, Dms::Picked, "55°45'00.00\""},
        {37.1234, Dms::Picked, "37°07'24.24\""},
        {9.999999, Dms::Picked, "9°59'60.00\""},
        {0, Dms::Picked, "0°00'00.00\""},
        {-33.5, Dms::Picked, "-33°-29'-60.00\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dmsText(c.v, c.form), c.text) << c.v;
}

TEST(NumberText, DigitsDecimalsAndNoMinusZero) {
    using calibration::Half;
    using calibration::numberText;
    const struct {
        double v;
        int decimals, minDigits;
        Half half;
        const char* text;
    } cases[] = {
        {-0.0004, 3, 1, Half::Nearest, "0.000"}, // shows as zero: no sign
        {-0.0005001, 3, 1, Half::Nearest, "-0.001"},
        {2.675, 2, 1, Half::Nearest, "2.67"},      // the binary value is below the half
        {2.675, 2, 1, Half::AwayFromZero, "2.68"}, // the picture rounds the half away
        {-2.5, 0, 1, Half::AwayFromZero, "-3"},
        {7.5, 2, 2, Half::AwayFromZero, "07.50"},
        {-0.004, 2, 2, Half::AwayFromZero, "00.00"},
        {123.456789, 9, 1, Half::Nearest, "123.456789000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberText(c.v, c.decimals, c.minDigits, c.half), c.text) << c.v;
}

} // namespace
