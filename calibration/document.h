#pragma once
// The calibration document: the lines of one ".map" file as byte strings.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace calibration {

class Document {
public:
    Document() = default;
    explicit Document(std::vector<std::string> lines, bool finalLineBreak = false)
        : lines_(std::move(lines)), finalLineBreak_(finalLineBreak) {}

    /// CR LF, a lone CR and a lone LF each end a line; a final line break opens no extra line.
    static Document load(std::string_view bytes);
    /// Lines joined by CR LF, with a CR LF behind the last one only when the document had one.
    std::string save() const;

    std::size_t lineCount() const { return lines_.size(); }
    /// Line i, or empty text at or beyond the end.
    std::string_view line(std::size_t i) const;
    /// Replaces line i; a line that does not exist is left alone.
    void replace(std::size_t i, std::string text);
    /// Removes line i with its line break; nothing happens past the end.
    void erase(std::size_t i);

    bool finalLineBreak() const { return finalLineBreak_; }
    const std::vector<std::string>& lines() const { return lines_; }

    bool operator==(const Document&) const = default;

private:
    std::vector<std::string> lines_;
    bool finalLineBreak_ = false;
};

} // namespace calibration
