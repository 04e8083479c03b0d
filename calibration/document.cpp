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

LineCursor::LineCursor(std::string_view bytes)
    : bytes_(bytes), cr_(find('\r', 0)), lf_(find('\n', 0)) {}

std::size_t LineCursor::find(char c, std::size_t from) const {
    if (from >= bytes_.size())
        return bytes_.size();
    const void* p = std::memchr(bytes_.data() + from, c, bytes_.size() - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - bytes_.data())
             : bytes_.size();
}

bool LineCursor::next(std::string_view& line) {
    const std::size_t n = bytes_.size();
    if (pos_ >= n)
        return false;
    if (cr_ < pos_)
        cr_ = find('\r', pos_);
    if (lf_ < pos_)
        lf_ = find('\n', pos_);
    const std::size_t end = std::min(cr_, lf_);
    line = bytes_.substr(pos_, end - pos_);
    pos_ = end >= n
               ? n
               : end + ((bytes_[end] == '\r' && end + 1 < n && bytes_[end + 1] == '\n') ? 2 : 1);
    return true;
}

Document Document::load(std::string_view bytes) {
    DocumentBuilder b(bytes.size(), bytes.size() / 32 + 1);
    LineCursor lines(bytes);
    for (std::string_view line; lines.next(line);)
        b.append(line);
    const bool finalBreak = !bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n');
    return std::move(b).finish(finalBreak);
}

std::string Document::joined(std::string_view lineBreak) const {
    const std::size_t n = lineCount();
    std::string out;
    out.reserve(text_.size() + lineBreak.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += lineBreak;
        out.append(text_, starts_[i], starts_[i + 1] - starts_[i]);
    }
    if (finalLineBreak_ && n > 0)
        out += lineBreak;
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
