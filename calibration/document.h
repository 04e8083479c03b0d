#pragma once
// The calibration document: the lines of one ".map" file as byte strings, held in one buffer
// as the file is saved (each line followed by CR LF) with the place where each line starts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace calibration {

/// The lines of a file's bytes, one after the other, without copying them: CR LF, a lone CR
/// and a lone LF each end a line, and a final line break opens no extra line. The one line
/// splitter, for Document::load and for whoever reads only a file's first lines.
class LineCursor {
public:
    explicit LineCursor(std::string_view bytes);
    /// The next line; false after the last.
    bool next(std::string_view& line);

private:
    std::size_t find(char c, std::size_t from) const;
    std::string_view bytes_;
    std::size_t pos_ = 0;
    std::size_t cr_, lf_; // the next CR and LF at or after pos_ (or the end), each found once
};

class Document {
public:
    Document() = default;
    explicit Document(const std::vector<std::string>& lines, bool finalLineBreak = false);

    /// CR LF, a lone CR and a lone LF each end a line; a final line break opens no extra line.
    static Document load(std::string_view bytes);
    /// The same, taking over the buffer where its line breaks are all CR LF (no copy).
    static Document load(std::string&& bytes);
    /// Lines joined by CR LF, with a CR LF behind the last one only when the document had one.
    std::string save() const { return std::string(saved()); }
    /// What save() gives, without copying it; valid until the document changes.
    std::string_view saved() const;
    /// Lines joined by lineBreak, with one behind the last line only when the document had one.
    std::string joined(std::string_view lineBreak) const;

    std::size_t lineCount() const { return starts_.size() - 1; }
    /// Line i, or empty text at or beyond the end.
    std::string_view line(std::size_t i) const {
        return i < lineCount() ? std::string_view(text_).substr(starts_[i], length(i))
                               : std::string_view();
    }
    /// Replaces line i; a line that does not exist is left alone.
    void replace(std::size_t i, std::string_view text);
    /// Removes line i with its line break; nothing happens past the end.
    void erase(std::size_t i);

    bool finalLineBreak() const { return finalLineBreak_; }
    /// The bytes of all lines, without line breaks.
    std::size_t byteCount() const { return text_.size() - kBreak.size() * lineCount(); }
    /// The lines as separate strings.
    std::vector<std::string> lines() const;

    bool operator==(const Document&) const = default;

private:
    friend class DocumentBuilder;
    static constexpr std::string_view kBreak = "\r\n";
    std::size_t length(std::size_t i) const { return starts_[i + 1] - starts_[i] - kBreak.size(); }
    std::string text_;                      // every line's bytes followed by CR LF
    std::vector<std::size_t> starts_ = {0}; // where line i starts; one more for the end
    bool finalLineBreak_ = false;
};

/// Makes a document line by line, each line written once into the one buffer.
class DocumentBuilder {
public:
    explicit DocumentBuilder(std::size_t bytes = 0, std::size_t lines = 0);
    void append(std::string_view line);
    /// Appends a line written in place: write(std::string& out) appends its bytes to out.
    template <typename Write> void appendWritten(Write&& write) {
        write(doc_.text_);
        endLine();
    }
    /// Appends lines [from, to) of another document in one copy.
    void append(const Document& doc, std::size_t from, std::size_t to);
    /// Appends what another builder holds, emptying it.
    void append(DocumentBuilder&& other);
    Document finish(bool finalLineBreak) &&;

private:
    void endLine();
    Document doc_;
};

} // namespace calibration
