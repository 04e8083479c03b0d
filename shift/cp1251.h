#pragma once
// Calibration files are 8-bit Windows-1251 text. One fixed table maps every byte to a
// character and back, so any file shows and saves byte for byte on any Qt build.

#include "document.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace dravolt {

QString fromCp1251(std::string_view bytes);

/// The bytes of text, or the first character that Windows-1251 cannot hold.
struct Cp1251Result {
    std::string bytes;
    std::optional<QString> unencodable; // the character, one or two UTF-16 units
};
Cp1251Result toCp1251(const QString& text);

/// A calibration as the text area holds it: its lines joined by "\n".
QString documentText(const calibration::Document& doc);

} // namespace dravolt
