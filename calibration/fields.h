#pragma once
// Comma-separated fields of a calibration line, and line lookup by keyword.

#include "basetext.h"
#include "document.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calibration {

/// Field n (from 1) of a line cut at every comma; field 0 and fields past the last are empty.
std::string_view field(std::string_view line, std::size_t n);
/// Commas plus one.
std::size_t fieldCount(std::string_view line);
/// All fields of a line, in order.
std::vector<std::string_view> splitFields(std::string_view line);

/// A line cut at every comma once, for reading several of its fields without scanning the
/// line again for each.
class FieldCut {
public:
    /// Cuts fields 1 to upTo (every field by default): a field after upTo reads as empty, and
    /// count() is at most upTo.
    explicit FieldCut(std::string_view line, std::size_t upTo = SIZE_MAX);
    /// Field n (from 1), as field() gives it.
    std::string_view operator[](std::size_t n) const {
        if (n == 0 || n > count_)
            return {};
        const Span& s = n <= kInline ? inline_[n - 1] : more_[n - 1 - kInline];
        return {s.begin, s.size};
    }
    std::size_t count() const { return count_; }
    /// The whole line.
    std::string_view line() const { return line_; }

private:
    struct Span { // left unset until cut: most lines fill a few of them
        const char* begin;
        std::size_t size;
    };
    static constexpr std::size_t kInline = 24;
    std::array<Span, kInline> inline_;
    std::vector<Span> more_;
    std::size_t count_ = 0;
    std::string_view line_;
};

/// Empty, or spaces (32) only.
inline bool isBlank(std::string_view text) {
    for (const char c : text)
        if (c != ' ')
            return false;
    return true;
}
using basics::trim;
/// Case-sensitive prefix test.
inline bool beginsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

/// One line of the corner block: "MMPXY,1,0,0" (a corner's pixel) or "MMPLL,1,  37.0,  56.0"
/// (its place, longitude first); its fields as written, untrimmed.
struct CornerEntry {
    std::size_t line;
    bool pixel;                             // MMPXY; otherwise MMPLL
    std::string_view number, first, second; // x and y, or longitude and latitude
};
/// The corner block's MMPXY and MMPLL lines in file order: those from the line after the
/// "MMPNUM" line (line 1 when there is none) while lines begin with "MMP". The one reader of
/// the block, for the corner recalibration and the map view's outline.
std::vector<CornerEntry> cornerBlock(const Document& doc);

/// The image's file name in an image-path line: its last non-empty component, cut at "\" and
/// "/" alike (mixed ones too); a line without either comes back whole. The one rule for Kalvex's
/// strip and for finding the image beside its calibration.
std::string_view imageFileName(std::string_view imageLine);

/// Rebuilds line field by field, taking each non-empty field of replacement; keeps the line's
/// field count.
std::string MergeFields(std::string_view line, std::string_view replacement);

/// First line from line 1 on whose trimmed field 1 equals keyword; 0 when none does.
std::size_t FindKeywordLine(const Document& doc, std::string_view keyword);
/// Trimmed field n of the keyword's line, or empty text.
std::string KeywordField(const Document& doc, std::string_view keyword, std::size_t n);

} // namespace calibration
