/*
 * Turns numbers into text and trims or escapes strings, with the decimal separator independent of
 * the C locale. saidNumber builds on numberText, which builds on format, so the locale's separator
 * is replaced in one place and the comma goes in last. trim returns a view into the caller's
 * characters and is valid only as long as they are; the others return strings of their own.
 */
#include "basetext.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace basics {

std::string format(const char* fmt, ...) {
    va_list args, copy;
    va_start(args, fmt);
    va_copy(copy, args);
    // Measures only. It consumes copy, because a va_list can't be walked twice, and leaves args
    // for the real write.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // One character more than the text, for the terminating null that vsnprintf writes; the resize
    // drops it.
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, args);
    va_end(args);
    s.resize(static_cast<std::size_t>(n));
    const std::string_view point = std::localeconv()->decimal_point;
    if (point != "." && !point.empty()) {
        const std::size_t at = s.find(point);
        if (at != std::string::npos)
            s.replace(at, point.size(), ".");
    }
    return s;
}

std::string numberText(double v, int decimals, int minDigits, Half half) {
    if (half == Half::AwayFromZero) {
        // With 1 decimal, 0.25 becomes 2.5, rounds to 3 and prints "0.3"; printf alone gives
        // "0.2".
        const double scale = std::pow(10.0, decimals);
        v = std::round(v * scale) / scale;
    }
    // The sign is left out until the end, so that padding zeros go before the digits and not
    // before a minus.
    std::string s = format("%.*f", decimals, std::fabs(v));
    const std::size_t point = s.find('.');
    const std::size_t whole = point == std::string::npos ? s.size() : point;
    if (whole < static_cast<std::size_t>(minDigits))
        s.insert(0, static_cast<std::size_t>(minDigits) - whole, '0');
    // -0.04 with 1 decimal gives "0.0", nothing but zeros and a point, so its sign is dropped.
    const bool zero = s.find_first_not_of("0.") == std::string::npos;
    return std::signbit(v) && !zero ? "-" + s : s;
}

std::string saidNumber(double v, int decimals) {
    std::string s = numberText(v, decimals);
    for (char& c : s)
        if (c == '.')
            c = ',';
    return s;
}

std::string_view trim(std::string_view text) {
    // Without the cast, a signed char of 128 or more would be negative, and UTF-8 letters would be
    // cut off.
    auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t b = 0, e = text.size();
    while (b < e && isTrimmed(text[b]))
        ++b;
    while (e > b && isTrimmed(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // control characters other than tab, line feed and carriage return are not XML
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

} // namespace basics
