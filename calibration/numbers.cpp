/*
 * Turns the text of a field into a 32-bit integer or a long double, and builds two kinds of text
 * for users: a message closed with a full stop and a count with its Russian noun. Both readers
 * check the text byte by byte and leave through failInteger or failDecimal, which throw it as
 * UTF-8 in the message and as its own bytes beside it. readDecimal settles the grammar before it
 * computes the value.
 */
#include "numbers.h"

#include "codepage.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

namespace calibration {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void failInteger(std::string_view text) {
    throw ConversionError("'" + cp1251ToUtf8(text) + "' is not a valid integer value",
                          std::string(text));
}

[[noreturn]] void failDecimal(std::string_view text) {
    throw ConversionError("'" + cp1251ToUtf8(text) + "' is not a valid floating point value",
                          std::string(text));
}

} // namespace

std::int32_t readInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        failInteger(text);
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            failInteger(text);
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so value cannot overflow 64 bits however long the text is. One
        // past the maximum is let through because -2147483648 has the magnitude 2147483648.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            failInteger(text);
    }
    if (negative)
        value = -value;
    // Without a minus, 2147483648 got through the loop and is stopped here.
    if (value > std::numeric_limits<std::int32_t>::max())
        failInteger(text);
    return static_cast<std::int32_t>(value);
}

long double readDecimal(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    std::size_t i = b;
    bool negative = false;
    if (i < e && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t numberStart = i;
    // the digits as an integer as they are checked, while there are no more than 19
    std::size_t digits = 0;
    // Nineteen nines are below 2 to the 64th, so the cap of 19 digits keeps this from wrapping.
    unsigned long long mantissa = 0;
    int fraction = 0;
    bool point = false;
    for (; i < e; ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            if (++digits <= 19) {
                mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
                fraction += point;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Lets "5." and ".5" pass and stops "", "-", "." and "E5".
    if (digits == 0)
        failDecimal(text);
    bool exponent = false, negativeExponent = false;
    if (i < e && (text[i] == 'E' || text[i] == 'e')) {
        exponent = true;
        ++i;
        if (i < e && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        std::size_t expDigits = 0;
        while (i < e && isDigit(text[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            failDecimal(text);
    }
    if (i != e)
        failDecimal(text);

    // Up to 19 digits with no exponent: the digits as an integer divided by a power of ten,
    // both exact in extended precision, so the one division rounds correctly.
    if (!exponent && digits <= 19 && LDBL_MANT_DIG >= 64) {
        // fraction counts digits within the first 19 only, so 19 is the highest index. "55.3750"
        // gives mantissa 553750 and fraction 4: 553750 / 10000 = 55.375.
        static constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                                 1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                                 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};
        const long double value = static_cast<long double>(mantissa) / kPow10[fraction];
        return negative ? -value : value;
    }

    long double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + numberStart, text.data() + e, value,
                                           std::chars_format::general);
    // One code covers both ends of the range, so the exponent's sign tells them apart: 1E-9999
    // becomes 0, 1E9999 fails.
    if (ec == std::errc::result_out_of_range) {
        // Too small to hold is zero; too large is no number we can keep.
        if (!negativeExponent)
            failDecimal(text);
        value = 0;
    } else if (ec != std::errc() || ptr != text.data() + e) {
        failDecimal(text);
    }
    // A wider long double can hold 1E400; a double cannot.
    if (!std::isfinite(value) || std::fabs(value) > static_cast<long double>(DBL_MAX))
        failDecimal(text);
    return negative ? -value : value;
}

std::string withFullStop(std::string message) {
    // Without the cast, the last byte of a UTF-8 letter would be negative where char is signed,
    // and the full stop would be left out.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

std::string russianCount(unsigned long long n, std::string_view one, std::string_view few,
                         std::string_view many) {
    // 11 to 14 go first because their last digit misleads: 12 and 112 take many, while 22 takes
    // few and 21 takes one.
    const unsigned long long tens = n % 100, units = n % 10;
    const std::string_view word = tens >= 11 && tens <= 14   ? many
                                  : units == 1               ? one
                                  : units >= 2 && units <= 4 ? few
                                                             : many;
    return std::to_string(n) + " " + std::string(word);
}

} // namespace calibration
