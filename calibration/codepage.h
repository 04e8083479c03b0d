#pragma once
// Calibration files are 8-bit Windows-1251 text. One fixed table maps every byte to a
// character and back, so that any file round-trips byte for byte.

#include <optional>
#include <string>
#include <string_view>

namespace calibration {

/// The character of a byte. 0x98, which Windows-1251 leaves empty, keeps its C1 control code.
char16_t cp1251Char(unsigned char byte);
/// The byte of a character, or -1 when Windows-1251 cannot hold it.
int cp1251Byte(char32_t c);
/// Windows-1251 text as UTF-8.
std::string cp1251ToUtf8(std::string_view bytes);
/// UTF-8 text as Windows-1251 bytes; none when the text is no valid UTF-8 or holds a character
/// Windows-1251 has not.
std::optional<std::string> utf8ToCp1251(std::string_view utf8);

} // namespace calibration
