// Text forms on arbitrary finite values: never crash or overflow, six decimals, no
// "-0.000000", and the fixed-point text reads back within half a unit of the sixth decimal.

#include "textforms.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(long double v) {
    if (!std::isfinite(v))
        return;
    const std::string f = calibration::fixedPoint(v);
    const std::size_t dot = f.find('.');
    if (dot == std::string::npos || f.size() - dot - 1 != 6 || f == "-0.000000")
        std::abort();
    for (std::size_t i = 0; i < f.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(f[i])) || i == dot ||
              (i == 0 && f[0] == '-')))
            std::abort();
    if (std::fabs(v) < 1e5L) {
        const long double back = std::strtold(f.c_str(), nullptr);
        if (std::fabs(back - v) > 5e-7L + std::fabs(v) * 1e-15L)
            std::abort();
    }
    if (calibration::decimalDegreesText(v).size() < 11 || calibration::degreesText(v).size() < 4)
        std::abort();
    const std::string m = calibration::minutesText(v);
    if (m.find("nan") != std::string::npos || m.find("inf") != std::string::npos)
        std::abort();
    (void)calibration::generalText(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        check(d);
        check(static_cast<long double>(d) / 3600.0L); // as an offset in degrees
    }
    if (size >= 10) {
        long double ld = 0;
        std::memcpy(&ld, data, 10);
        check(ld);
    }
    return 0;
}
