#pragma once
// The text forms in which coordinates are written back into a calibration.
// All take decimal degrees (finite values; a non-finite value throws calibration::Error).

#include "basetext.h"
#include "error.h"

#include <string>

namespace calibration {

/// Value rounded to six decimals, a half away from zero, at most 11 significant digits,
/// never "-0.000000".
std::string fixedPoint(long double v);

/// Whole degrees, truncated toward zero, right-aligned in 4 characters (never cut).
std::string degreesText(long double v);
/// Fractional part times 60, signed, in fixed-point form.
std::string minutesText(long double v);
/// Fixed-point form right-aligned in 11 characters (never cut).
std::string decimalDegreesText(long double v);
/// The same four forms appended to out, for rewriting many lines without a string for each
/// number.
void appendFixedPoint(std::string& out, long double v);
void appendDegreesText(std::string& out, long double v);
void appendMinutesText(std::string& out, long double v);
void appendDecimalDegreesText(std::string& out, long double v);
/// An integer right-aligned in 4 characters (never cut).
std::string rightAligned4(long long v);

using basics::Half;
using basics::numberText;
using basics::saidNumber;

/// General decimal form: up to 15 significant digits, no trailing zeros, exponent form below
/// 0.0001 in magnitude ("12.5", "-18", "0", "1E-5").
std::string generalText(long double v);

} // namespace calibration
