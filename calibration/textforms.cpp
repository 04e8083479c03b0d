#include "textforms.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace calibration {

using basics::format;

namespace {

[[noreturn]] void notFinite() { throw Error("coordinate is not a finite number"); }

inline void requireFinite(long double v) {
    if (!std::isfinite(v)) [[unlikely]]
        notFinite();
}

// Exact decimal expansion of |v| with `decimals` fractional digits. The C library prints
// long doubles exactly when enough digits are asked for: every value at or above 1e-7 has
// fewer than 100 fractional decimal digits.
std::string plainDigits(long double v, int decimals) { return format("%.*Lf", decimals, v); }

// Room for the fixed-point form of any value below 1e5, the usual case.
struct FixedBuffer {
    char text[32];
    std::size_t size = 0;
};

#if defined(__SIZEOF_INT128__) && LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384
__extension__ typedef unsigned __int128 Uint128;

// Coordinates and minutes stay below 1e5: there the value times 10^6 is rounded exactly in
// 128-bit integer arithmetic, without printing every digit.
bool fastFixedPoint(long double a, bool negative, FixedBuffer& out) {
    if (!(a < 1e5L))
        return false;
    // a = m · 2^-shift with m the 64-bit significand (the integer bit included), read from the
    // value's bytes: cheaper than frexp and ldexp, and as exact
    std::uint64_t m;
    std::uint16_t signAndExponent;
    static_assert(sizeof(long double) >= 10 && std::endian::native == std::endian::little,
                  "the x87 extended format: significand, then sign and exponent");
    std::memcpy(&m, &a, sizeof m);
    std::memcpy(&signAndExponent, reinterpret_cast<const char*>(&a) + 8, sizeof signAndExponent);
    const int shift = 16383 + 63 - (signAndExponent & 0x7fff);
    if (shift <= 0 || shift >= 127 || !(m >> 63))
        return false;
    const Uint128 scaled = static_cast<Uint128>(m) * 1000000u;
    Uint128 q = scaled >> shift;
    const Uint128 rem = scaled - (q << shift);
    if (rem >= (static_cast<Uint128>(1) << (shift - 1)))
        ++q; // a half away from zero
    const auto units = static_cast<unsigned long long>(q);
    char* p = out.text;
    if (negative && units != 0)
        *p++ = '-';
    p = std::to_chars(p, out.text + sizeof out.text, units / 1000000u).ptr;
    *p++ = '.';
    unsigned long long frac = units % 1000000u;
    for (int k = 5; k >= 0; --k, frac /= 10)
        p[k] = static_cast<char>('0' + frac % 10);
    out.size = static_cast<std::size_t>(p + 6 - out.text);
    return true;
}
#else
bool fastFixedPoint(long double, bool, FixedBuffer&) { return false; }
#endif

} // namespace

namespace {

// The fixed-point form of |a|, every digit printed: for values the fast form does not take.
std::string exactFixedPoint(long double a, bool negative) {
    const std::string exact = plainDigits(a, 100);
    const std::size_t dot = exact.find('.');
    std::string digits = exact.substr(0, dot) + exact.substr(dot + 1);
    std::size_t intDigits = dot;

    // Keep six decimals, or fewer so that no more than 11 significant digits remain.
    constexpr std::size_t kDecimals = 6, kSignificant = 11;
    std::size_t keep = intDigits + kDecimals;
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant < intDigits && intDigits - firstSignificant > kSignificant - kDecimals)
        keep = firstSignificant + kSignificant;

    const bool roundUp = digits[keep] >= '5';
    digits.resize(keep);
    if (roundUp) {
        std::size_t k = keep;
        while (k > 0 && digits[k - 1] == '9')
            digits[--k] = '0';
        if (k == 0) {
            digits.insert(digits.begin(), '1');
            ++intDigits;
        } else {
            ++digits[k - 1];
        }
    }
    digits.resize(intDigits + kDecimals, '0');

    std::string intPart = digits.substr(0, intDigits);
    const std::size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    std::string out = intPart + '.' + digits.substr(intDigits);
    if (negative && digits.find_first_not_of('0') != std::string::npos)
        out.insert(out.begin(), '-');
    return out;
}

// The fixed-point form of v: in buffer where it fits (the usual case), else in spill.
std::string_view fixedPointText(long double v, FixedBuffer& buffer, std::string& spill) {
    requireFinite(v);
    const bool negative = std::signbit(v);
    const long double a = std::fabs(v);
    if (a < 4e-7L)
        return "0.000000";
    if (fastFixedPoint(a, negative, buffer))
        return {buffer.text, buffer.size};
    spill = exactFixedPoint(a, negative);
    return spill;
}

void appendPadded(std::string& out, std::string_view text, std::size_t width) {
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
}

} // namespace

void appendFixedPoint(std::string& out, long double v) {
    FixedBuffer buffer;
    std::string spill;
    out += fixedPointText(v, buffer, spill);
}

void appendDegreesText(std::string& out, long double v) {
    requireFinite(v);
    const long double whole = std::trunc(v);
    if (!(std::fabs(whole) < 1e18L))
        return appendPadded(out, plainDigits(whole, 0), 4);
    char digits[24];
    const auto n = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, static_cast<long long>(whole)).ptr - digits);
    appendPadded(out, {digits, n}, 4);
}

void appendMinutesText(std::string& out, long double v) {
    requireFinite(v);
    appendFixedPoint(out, (v - std::trunc(v)) * 60);
}

void appendDecimalDegreesText(std::string& out, long double v) {
    FixedBuffer buffer;
    std::string spill;
    appendPadded(out, fixedPointText(v, buffer, spill), 11);
}

namespace {

template <typename Append> std::string appended(Append append, long double v) {
    std::string s;
    append(s, v);
    return s;
}

} // namespace

std::string fixedPoint(long double v) { return appended(appendFixedPoint, v); }
std::string degreesText(long double v) { return appended(appendDegreesText, v); }
std::string minutesText(long double v) { return appended(appendMinutesText, v); }
std::string decimalDegreesText(long double v) { return appended(appendDecimalDegreesText, v); }

std::string rightAligned4(long long v) {
    std::string s;
    appendPadded(s, std::to_string(v), 4);
    return s;
}

std::string generalText(long double v) {
    requireFinite(v);
    if (v == 0)
        return "0";
    const long double a = std::fabs(v);
    if (a < 1e-4L || a >= 1e15L) {
        const std::string s = format("%.14LE", v);
        const std::size_t e = s.find('E');
        std::string mantissa = s.substr(0, e);
        if (mantissa.find('.') != std::string::npos) {
            mantissa.erase(mantissa.find_last_not_of('0') + 1);
            if (mantissa.back() == '.')
                mantissa.pop_back();
        }
        const int exponent = std::stoi(s.substr(e + 1));
        return mantissa + "E" + std::to_string(exponent);
    }
    return format("%.15Lg", v);
}

} // namespace calibration
