#pragma once
// Reading fields as numbers, with the messages users see when a field is not a number.

#include "error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace calibration {

/// A field that is not a number. what() is the message shown to the user, in UTF-8, with the
/// field decoded from Windows-1251; the field's own bytes are kept apart.
class ConversionError : public Error {
public:
    ConversionError(const std::string& message, std::string field)
        : Error(message), field_(std::move(field)) {}
    const std::string& field() const { return field_; }
    /// The document line that held the field, from 0, where a command knows it.
    std::optional<std::size_t> line;

private:
    std::string field_;
};

/// Leading spaces, an optional sign, decimal digits to the end; 32-bit signed range.
/// Throws ConversionError "'<text>' is not a valid integer value".
std::int32_t readInteger(std::string_view text);

/// Leading spaces, an optional sign, digits with at most one ".", an optional exponent,
/// trailing spaces; the value must lie within the range of a double.
/// Throws ConversionError "'<text>' is not a valid floating point value".
long double readDecimal(std::string_view text);

/// The message as a standard error box shows it: a full stop added when the last character
/// sorts after ".".
std::string withFullStop(std::string message);

/// A count with the Russian form of its noun: one ("1 файл", "21 файл"), few ("2 файла",
/// "34 файла") or many ("5 файлов", "11 файлов", "0 файлов"). The words are UTF-8.
std::string russianCount(unsigned long long n, std::string_view one, std::string_view few,
                         std::string_view many);

} // namespace calibration
