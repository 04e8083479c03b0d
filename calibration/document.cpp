#include "document.h"

#include <algorithm>
#include <cstring>

namespace calibration {

Document::Document(const std::vector<std::string>& lines, bool finalLineBreak)
    : finalLineBreak_(finalLineBreak) {
    for (const std::string& l : lines) {
        text_ += l;
        starts_.push_back(text_.size());
    }
}

namespace {

// The next CR or LF at or after from, or n: the next of each is found by memchr and kept until
// passed, so that each byte is searched once per character sought.
class LineEnds {
public:
    explicit LineEnds(std::string_view bytes)
        : bytes_(bytes), cr_(find('\r', 0)), lf_(find('\n', 0)) {}
    std::size_t next(std::size_t from) {
        if (cr_ < from)
            cr_ = find('\r', from);
        if (lf_ < from)
            lf_ = find('\n', from);
        return std::min(cr_, lf_);
    }

private:
    std::size_t find(char c, std::size_t from) const {
        if (from >= bytes_.size())
            return bytes_.size();
        const void* p = std::memchr(bytes_.data() + from, c, bytes_.size() - from);
        return p ? static_cast<std::size_t>(static_cast<const char*>(p) - bytes_.data())
                 : bytes_.size();
    }
    std::string_view bytes_;
    std::size_t cr_, lf_;
};

} // namespace

Document Document::load(std::string_view bytes) {
    DocumentBuilder b(bytes.size(), bytes.size() / 32 + 1);
    const std::size_t n = bytes.size();
    LineEnds ends(bytes);
    std::size_t start = 0;
    for (std::size_t i = ends.next(0); i < n; i = ends.next(start)) {
        b.append(bytes.substr(start, i - start));
        start = i + ((bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1);
    }
    const bool finalBreak = start >= n && n > 0;
    if (start < n)
        b.append(bytes.substr(start));
    return std::move(b).finish(finalBreak);
}

std::string Document::save() const {
    const std::size_t n = lineCount();
    std::string out;
    out.reserve(text_.size() + 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += "\r\n";
        out.append(text_, starts_[i], starts_[i + 1] - starts_[i]);
    }
    if (finalLineBreak_ && n > 0)
        out += "\r\n";
    return out;
}

void Document::replace(std::size_t i, std::string_view text) {
    if (i >= lineCount())
        return;
    const std::size_t begin = starts_[i], end = starts_[i + 1];
    const std::string copy(text); // text may lie inside this document
    text_.replace(begin, end - begin, copy);
    const std::ptrdiff_t grow =
        static_cast<std::ptrdiff_t>(copy.size()) - static_cast<std::ptrdiff_t>(end - begin);
    for (std::size_t k = i + 1; k < starts_.size(); ++k)
        starts_[k] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(starts_[k]) + grow);
}

void Document::erase(std::size_t i) {
    if (i >= lineCount())
        return;
    const std::size_t begin = starts_[i], length = starts_[i + 1] - starts_[i];
    text_.erase(begin, length);
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    for (std::size_t k = i + 1; k < starts_.size(); ++k)
        starts_[k] -= length;
}

std::vector<std::string> Document::lines() const {
    std::vector<std::string> out;
    out.reserve(lineCount());
    for (std::size_t i = 0; i < lineCount(); ++i)
        out.emplace_back(line(i));
    return out;
}

DocumentBuilder::DocumentBuilder(std::size_t bytes, std::size_t lines) {
    doc_.text_.reserve(bytes);
    doc_.starts_.reserve(lines + 1);
}

void DocumentBuilder::append(std::string_view line) {
    doc_.text_.append(line);
    doc_.starts_.push_back(doc_.text_.size());
}

Document DocumentBuilder::finish(bool finalLineBreak) && {
    doc_.finalLineBreak_ = finalLineBreak;
    return std::move(doc_);
}

} // namespace calibration
