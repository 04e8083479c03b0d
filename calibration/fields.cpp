#include "fields.h"

#include "layout.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace calibration {

namespace {

// Calls found(comma) for each comma of [p, end) after the first `skip`, in order, until it
// returns false. Eight bytes are looked at a time where the machine keeps the first byte lowest,
// as lines are mostly spaces between a few commas; commas skipped are only counted.
template <typename Found>
void forEachComma(const char* p, const char* const end, std::size_t skip, Found&& found) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow7 = 0x7f7f7f7f7f7f7f7fu;
        for (; end - p >= 8; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t x = w ^ (kOnes * ',');
            // the top bit of each byte that is a comma, and of no other: no carry crosses bytes
            std::uint64_t m = ~(((x & kLow7) + kLow7) | x | kLow7);
            if (skip > 0) {
                // The shift leaves a 1 in each comma's byte, and the multiplication adds all eight
                // bytes into the top one.
                const std::size_t commas = ((m >> 7) * kOnes) >> 56; // the bytes' sum, below 9
                // Equality passes the whole word too: with skip 2 and two commas here, the next
                // comma wanted lies further on.
                if (commas <= skip) {
                    skip -= commas;
                    continue;
                }
                // Each step clears the lowest set bit, the earliest comma; skip is below the
                // word's count here, so at least one comma remains.
                for (; skip > 0; --skip)
                    m &= m - 1;
            }
            // A comma in byte 3 sets bit 31, and 31 / 8 gives back offset 3.
            for (; m != 0; m &= m - 1)
                if (!found(p + std::countr_zero(m) / 8))
                    return;
        }
    }
    for (; p != end; ++p) {
        if (*p != ',')
            continue;
        if (skip > 0)
            --skip;
        else if (!found(p))
            return;
    }
}

} // namespace

std::string_view field(std::string_view line, std::size_t n) {
    if (n == 0)
        return {};
    const char* const end = line.data() + line.size();
    const char* begin = n == 1 ? line.data() : nullptr; // field n's first byte, once found
    const char* stop = end;
    // past the commas before the one that opens field n
    forEachComma(line.data(), end, n >= 2 ? n - 2 : 0, [&](const char* comma) {
        // For field 3 of "a,b,c,d" one comma is skipped, the comma at 3 sets begin to 4 and the
        // one at 5 sets stop, giving "c".
        if (!begin) {
            begin = comma + 1;
            return true;
        }
        stop = comma;
        return false;
    });
    return begin ? std::string_view(begin, static_cast<std::size_t>(stop - begin))
                 : std::string_view();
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
            // After a trailing comma start equals the size, which substr accepts, so "a," gives
            // "a" and an empty field.
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

FieldCut::FieldCut(std::string_view line, std::size_t upTo) : line_(line) {
    if (upTo == 0)
        return;
    const char* start = line.data(); // the next field's first byte
    auto cut = [&](const char* stop) {
        const Span f{start, static_cast<std::size_t>(stop - start)};
        if (count_ < kInline)
            inline_[count_] = f;
        else
            more_.push_back(f);
        ++count_;
    };
    const char* const end = line.data() + line.size();
    forEachComma(line.data(), end, 0, [&](const char* comma) {
        cut(comma);
        start = comma + 1;
        return count_ < upTo;
    });
    // The last field has no comma behind it; with upTo 2, "a,b,c" stops at its second comma and
    // "c" stays uncut.
    if (count_ < upTo)
        cut(end);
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
    // Trailing separators are passed over first: "a/b/" has last 2 and begin 1, giving "b".
    const std::size_t last = line.find_last_not_of(kSeparators);
    if (last == std::string_view::npos)
        return {};
    const std::size_t begin = line.find_last_of(kSeparators, last);
    const std::size_t from = begin == std::string_view::npos ? 0 : begin + 1;
    return line.substr(from, last + 1 - from);
}

std::string MergeFields(std::string_view line, std::string_view replacement) {
    const FieldCut own(line), repl(replacement);
    std::string out;
    out.reserve(line.size() + replacement.size());
    for (std::size_t n = 1; n <= own.count(); ++n) {
        if (n > 1)
            out += ',';
        // An empty field cannot clear one: "a,b,c" with "x,,z,w" gives "x,b,z". A field of spaces
        // is not empty and is taken.
        const std::string_view r = repl[n];
        out += r.empty() ? own[n] : r;
    }
    return out;
}

std::size_t FindKeywordLine(const Document& doc, std::string_view keyword) {
    for (std::size_t i = 1; i < doc.lineCount(); ++i) {
        // most lines are told apart by their first character, without cutting them
        const std::string_view l = trim(doc.line(i));
        // An empty keyword has no first character to compare, so each line gets the full test.
        if (!keyword.empty() && !beginsWith(l, keyword.substr(0, 1)))
            continue;
        if (trim(field(l, 1)) == keyword)
            return i;
    }
    return 0;
}

std::string KeywordField(const Document& doc, std::string_view keyword, std::size_t n) {
    const std::size_t k = FindKeywordLine(doc, keyword);
    if (k == 0)
        return {};
    return std::string(trim(field(doc.line(k), n)));
}

} // namespace calibration
