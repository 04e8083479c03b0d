#pragma once
// Text the formulas and the calibration format both need: numbers written with "." whatever the
// C locale says, and fields trimmed.

#include <string>
#include <string_view>

namespace basics {

/// printf's text with "." as the decimal separator, whatever the C locale says.
std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/// How a half is rounded by numberText.
enum class Half {
    Nearest,      // the exact binary value rounded to nearest, as the printf family does
    AwayFromZero, // v × 10^decimals rounded half away from zero first, as Delphi's pictures do
};

/// v with `decimals` decimals and at least `minDigits` digits before the point ("07.50" for
/// 7.5, 2, 2); never "-0…": a value that shows as zero has no sign. The one number text of the
/// command lines and the windows.
std::string numberText(double v, int decimals, int minDigits = 1, Half half = Half::Nearest);

/// numberText with the decimal comma of the messages' language ("1,6"): a number said to a
/// person, where a calibration's fields and the command lines' values keep the point.
std::string saidNumber(double v, int decimals);

/// Strips characters 0 to 32 at both ends; bytes of 128 and above stay.
std::string_view trim(std::string_view text);

/// Text (UTF-8) as XML's character data and attribute values take it: & < > " ' as entities,
/// control characters other than tab, line feed and carriage return as spaces.
std::string xmlEscaped(std::string_view text);

} // namespace basics
