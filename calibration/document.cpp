/*
 * Splits calibration text into lines and keeps them in one string, text_, where each line is
 * followed by kBreak. starts_ holds the offset of each line and, last, the end of the text, so
 * line i with its break runs from starts_[i] to starts_[i + 1]. Loading walks the input with
 * LineCursor and either keeps the buffer or copies the lines through a DocumentBuilder. Edits must
 * change text_ and starts_ together, and whether the input ended in a break is remembered apart,
 * for saving.
 */
#include "document.h"

#include <algorithm>
#include <cstring>

namespace calibration {

Document::Document(const std::vector<std::string>& lines, bool finalLineBreak)
    : finalLineBreak_(finalLineBreak) {
    for (const std::string& l : lines) {
        text_ += l;
        text_ += kBreak;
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
    // Each position is searched again only once it has been passed. A kind of break that does not
    // occur stays at the end of the bytes, so it costs one search, not one per line.
    if (cr_ < pos_)
        cr_ = find('\r', pos_);
    if (lf_ < pos_)
        lf_ = find('\n', pos_);
    const std::size_t end = std::min(cr_, lf_);
    line = bytes_.substr(pos_, end - pos_);
    // CRLF counts as one break, a lone CR or LF as one too: in "a\r\nb" the first line ends at 1
    // and the next starts at 3. A break at the very end adds no empty line.
    pos_ = end >= n
               ? n
               : end + ((bytes_[end] == '\r' && end + 1 < n && bytes_[end + 1] == '\n') ? 2 : 1);
    return true;
}

Document Document::load(std::string_view bytes) {
    // The 32 bytes a line are only a guess for reserving memory; shorter lines just make the table
    // grow.
    DocumentBuilder b(bytes.size() + kBreak.size(), bytes.size() / 32 + 1);
    LineCursor lines(bytes);
    for (std::string_view line; lines.next(line);)
        b.append(line);
    const bool finalBreak = !bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n');
    return std::move(b).finish(finalBreak);
}

// Takes over the caller's buffer when its breaks are already CRLF, so only the offsets have to be
// built. The lines are views into that buffer, which therefore stays unchanged until the loop is
// over.
Document Document::load(std::string&& bytes) {
    Document doc;
    doc.starts_.reserve(bytes.size() / 32 + 2);
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    LineCursor lines(bytes);
    for (std::string_view line; lines.next(line);) {
        const char* after = line.data() + line.size();
        if (after != end && !(end - after >= 2 && after[0] == '\r' && after[1] == '\n'))
            return load(std::string_view(bytes)); // another kind of line break: copied
        doc.starts_.push_back(static_cast<std::size_t>(after - begin) + kBreak.size());
    }
    doc.finalLineBreak_ = !bytes.empty() && bytes.back() == '\n';
    // The loop has already counted a break after the last line; adding it here makes the stored
    // text agree with the offsets.
    if (!bytes.empty() && !doc.finalLineBreak_) {
        bytes += kBreak;
        doc.starts_.back() = bytes.size();
    }
    doc.text_ = std::move(bytes);
    return doc;
}

// The view points into text_, so it must not be used after the document is changed or destroyed.
std::string_view Document::saved() const {
    const std::string_view all = text_;
    return finalLineBreak_ ? all : all.substr(0, all.size() - (all.empty() ? 0 : kBreak.size()));
}

std::string Document::joined(std::string_view lineBreak) const {
    if (lineBreak == kBreak)
        return save();
    const std::size_t n = lineCount();
    std::string out;
    out.reserve(text_.size() + lineBreak.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += lineBreak;
        out.append(text_, starts_[i], length(i));
    }
    if (finalLineBreak_ && n > 0)
        out += lineBreak;
    return out;
}

// The text must hold no line break, since the number of entries in starts_ stays the same. An
// index past the end is ignored.
void Document::replace(std::size_t i, std::string_view text) {
    if (i >= lineCount())
        return;
    const std::size_t begin = starts_[i], length = this->length(i);
    const std::string copy(text); // text may lie inside this document
    text_.replace(begin, length, copy);
    const std::ptrdiff_t grow =
        static_cast<std::ptrdiff_t>(copy.size()) - static_cast<std::ptrdiff_t>(length);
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
    endLine();
}

void DocumentBuilder::endLine() {
    doc_.text_.append(Document::kBreak);
    doc_.starts_.push_back(doc_.text_.size());
}

void DocumentBuilder::append(const Document& doc, std::size_t from, std::size_t to) {
    to = std::min(to, doc.lineCount());
    if (from >= to)
        return;
    // This may wrap below zero, but adding it wraps back: with 10 bytes here and a source start of
    // 30, a source offset of 35 becomes 15.
    const std::size_t shift = doc_.text_.size() - doc.starts_[from];
    doc_.text_.append(doc.text_, doc.starts_[from], doc.starts_[to] - doc.starts_[from]);
    for (std::size_t k = from + 1; k <= to; ++k)
        doc_.starts_.push_back(doc.starts_[k] + shift);
}

void DocumentBuilder::append(DocumentBuilder&& other) {
    const std::size_t shift = doc_.text_.size();
    doc_.text_ += other.doc_.text_;
    // Entry 0 is skipped because the end of this builder's text is already recorded as its last
    // start.
    for (std::size_t k = 1; k < other.doc_.starts_.size(); ++k)
        doc_.starts_.push_back(other.doc_.starts_[k] + shift);
    other = DocumentBuilder();
}

Document DocumentBuilder::finish(bool finalLineBreak) && {
    doc_.finalLineBreak_ = finalLineBreak;
    return std::move(doc_);
}

} // namespace calibration
