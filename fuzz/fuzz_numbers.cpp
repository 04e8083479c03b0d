// Number reading: never crashes, a value that reads is finite, and whatever is accepted is
// what a plain second reading of the same digits gives.

#include "numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string_view trimSpaces(std::string_view t, bool trailing) {
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (trailing && !t.empty() && t.back() == ' ')
        t.remove_suffix(1);
    return t;
}

void checkInteger(std::string_view text) {
    std::int32_t ours;
    try {
        ours = calibration::readInteger(text);
    } catch (const calibration::ConversionError&) {
        return;
    }
    std::string_view t = trimSpaces(text, false);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    std::int32_t theirs = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), theirs);
    if (ec != std::errc() || p != t.data() + t.size() || theirs != ours)
        std::abort();
}

void checkDecimal(std::string_view text) {
    long double ours;
    try {
        ours = calibration::readDecimal(text);
    } catch (const calibration::ConversionError&) {
        return;
    }
    if (!std::isfinite(ours))
        std::abort();
    std::string_view t = trimSpaces(text, true);
    const bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '+' || t.front() == '-'))
        t.remove_prefix(1);
    for (char c : t) // only digits, a point and an exponent may have been accepted
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            std::abort();
    long double theirs = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), theirs);
    if (ec == std::errc::result_out_of_range) {
        if (ours != 0) // only an underflow may be out of range, and it reads as zero
            std::abort();
        return;
    }
    if (ec != std::errc() || p != t.data() + t.size())
        std::abort();
    if ((negative ? -theirs : theirs) != ours)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkInteger(text);
    checkDecimal(text);
    return 0;
}
