#include "document.h"

namespace calibration {

Document Document::load(std::string_view bytes) {
    Document doc;
    std::size_t start = 0;
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            doc.lines_.emplace_back(bytes.substr(start, i - start));
            i += (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n)
        doc.lines_.emplace_back(bytes.substr(start));
    else
        doc.finalLineBreak_ = n > 0;
    return doc;
}

std::string Document::save() const {
    std::size_t size = 0;
    for (const auto& l : lines_)
        size += l.size() + 2;
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0)
            out += "\r\n";
        out += lines_[i];
    }
    if (finalLineBreak_ && !lines_.empty())
        out += "\r\n";
    return out;
}

std::string_view Document::line(std::size_t i) const {
    return i < lines_.size() ? std::string_view(lines_[i]) : std::string_view();
}

void Document::replace(std::size_t i, std::string text) {
    if (i < lines_.size())
        lines_[i] = std::move(text);
}

void Document::erase(std::size_t i) {
    if (i < lines_.size())
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
}

} // namespace calibration
