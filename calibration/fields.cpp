#include "fields.h"

#include "layout.h"

#include <algorithm>
#include <cstring>

namespace calibration {

std::string_view field(std::string_view line, std::size_t n) {
    if (n == 0)
        return {};
    // Fields are short: a plain scan beats a library search per comma.
    const char* p = line.data();
    const char* const end = p + line.size();
    for (std::size_t k = 1; k < n; ++k) {
        while (p != end && *p != ',')
            ++p;
        if (p == end)
            return {};
        ++p;
    }
    const char* q = p;
    while (q != end && *q != ',')
        ++q;
    return {p, static_cast<std::size_t>(q - p)};
}

std::size_t fieldCount(std::string_view line) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

FieldCut::FieldCut(std::string_view line) {
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
        // fields are short: a plain scan beats a library search per comma
        const char* q = p;
        while (q != end && *q != ',')
            ++q;
        const Span f{p, static_cast<std::size_t>(q - p)};
        if (count_ < kInline)
            inline_[count_] = f;
        else
            more_.push_back(f);
        ++count_;
        if (q == end)
            return;
        p = q + 1;
    }
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
    auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t b = 0, e = text.size();
    while (b < e && isTrimmed(text[b]))
        ++b;
    while (e > b && isTrimmed(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::vector<CornerEntry> cornerBlock(const Document& doc) {
    std::vector<CornerEntry> out;
    for (std::size_t i = FindKeywordLine(doc, "MMPNUM") + 1;
         i < doc.lineCount() && beginsWith(doc.line(i), "MMP"); ++i) {
        const std::string_view l = doc.line(i);
        const std::string_view keyword = field(l, 1);
        if (keyword == "MMPXY" || keyword == "MMPLL")
            out.push_back({i, keyword == "MMPXY", field(l, layout::cornerfield::number),
                           field(l, layout::cornerfield::x), field(l, layout::cornerfield::y)});
    }
    return out;
}

std::string_view imageFileName(std::string_view line) {
    constexpr std::string_view kSeparators = "\\/";
    if (line.find_first_of(kSeparators) == std::string_view::npos)
        return line;
    const std::size_t last = line.find_last_not_of(kSeparators);
    if (last == std::string_view::npos)
        return {};
    const std::size_t begin = line.find_last_of(kSeparators, last);
    const std::size_t from = begin == std::string_view::npos ? 0 : begin + 1;
    return line.substr(from, last + 1 - from);
}

bool beginsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string MergeFields(std::string_view line, std::string_view replacement) {
    const FieldCut own(line), repl(replacement);
    std::string out;
    out.reserve(line.size() + replacement.size());
    for (std::size_t n = 1; n <= own.count(); ++n) {
        if (n > 1)
            out += ',';
        const std::string_view r = repl[n];
        out += r.empty() ? own[n] : r;
    }
    return out;
}

std::size_t FindKeywordLine(const Document& doc, std::string_view keyword) {
    for (std::size_t i = 1; i < doc.lineCount(); ++i)
        if (trim(field(doc.line(i), 1)) == keyword)
            return i;
    return 0;
}

std::string KeywordField(const Document& doc, std::string_view keyword, std::size_t n) {
    const std::size_t k = FindKeywordLine(doc, keyword);
    if (k == 0)
        return {};
    return std::string(trim(field(doc.line(k), n)));
}

} // namespace calibration
