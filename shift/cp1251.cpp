/*
 * Converts between Windows-1251 bytes and QString one unit at a time through a shared table, so
 * index i means the same place on both sides.
 */
#include "cp1251.h"

#include "codepage.h"

namespace dravolt {

QString fromCp1251(std::string_view bytes) {
    QString s;
    s.resize(static_cast<qsizetype>(bytes.size()));
    QChar* out = s.data();
    for (const char b : bytes) {
        // Where char is signed, a byte such as 0xD6 would be negative without this cast.
        const auto u = static_cast<unsigned char>(b);
        *out++ = QChar(calibration::cp1251Char(u));
    }
    return s;
}

Cp1251Result toCp1251(const QString& text) {
    Cp1251Result r;
    r.bytes.resize(static_cast<std::size_t>(text.size()));
    for (decltype(text.size()) i = 0; i < text.size(); ++i) {
        const int b = calibration::cp1251Byte(text[i].unicode());
        if (b < 0) {
            const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
            r.unencodable = text.mid(i, pair ? 2 : 1);
            // Emptied so that half-encoded text cannot pass for a result.
            r.bytes.clear();
            return r;
        }
        r.bytes[static_cast<std::size_t>(i)] = static_cast<char>(b);
    }
    return r;
}

QString documentText(const calibration::Document& doc) { return fromCp1251(doc.joined("\n")); }

} // namespace dravolt
