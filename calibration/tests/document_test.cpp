/*
 * Checks how Document splits bytes into lines at CRLF, LF or a lone CR and saves them apart by
 * CRLF, how edits past the end behave, and that large and real files survive. The splitting cases
 * run from one table through a parameterised test; real files are held against toCrLf, a separate
 * conversion written here. A last test converts names between UTF-8 and Windows-1251.
 */
#include "document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using calibration::Document;

namespace {

// lines alone cannot tell "A\r\nB" from "A\r\nB\r\n", so finalBreak is expected apart. name
// becomes part of the test's name, so it must be unique, in letters, digits and underscores.
struct LoadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    bool finalBreak;
    std::string saved;
};

class DocumentLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(DocumentLoad, SplitsAndSavesWithCrLf) {
    const auto& c = GetParam();
    const Document doc = Document::load(c.bytes);
    EXPECT_EQ(doc.lines(), c.lines);
    EXPECT_EQ(doc.finalLineBreak(), c.finalBreak);
    EXPECT_EQ(doc.save(), c.saved);
    // the window's text: the same lines, apart by LF
    std::string shown = c.saved;
    for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;)
        shown.replace(at, 2, "\n");
    EXPECT_EQ(doc.joined("\n"), shown);
    // taking over the bytes gives the same document, whatever its line breaks
    const Document taken = Document::load(std::string(c.bytes));
    EXPECT_EQ(taken, doc);
    EXPECT_EQ(taken.saved(), c.saved);
}

// A CR joins with an LF right after it, but not the other way round, so "A\n\rB" has an empty line
// in the middle. No bytes give no lines; a single break gives one empty line. The NUL case passes
// its length, or the string would end at its first byte.
INSTANTIATE_TEST_SUITE_P(
    LineBreaks, DocumentLoad,
    testing::Values(LoadCase{"empty", "", {}, false, ""},
                    LoadCase{"crlf_final", "A\r\nB\r\n", {"A", "B"}, true, "A\r\nB\r\n"},
                    LoadCase{"crlf_no_final", "A\r\nB", {"A", "B"}, false, "A\r\nB"},
                    LoadCase{"lf", "A\nB\n", {"A", "B"}, true, "A\r\nB\r\n"},
                    LoadCase{"lone_cr", "A\rB\r", {"A", "B"}, true, "A\r\nB\r\n"},
                    LoadCase{"lf_cr_is_two_breaks", "A\n\rB", {"A", "", "B"}, false, "A\r\n\r\nB"},
                    LoadCase{"mixed", "A\r\n\nB\rC", {"A", "", "B", "C"}, false, "A\r\n\r\nB\r\nC"},
                    LoadCase{
                        "lf_after_crlf", "A\r\nB\nC\r\n", {"A", "B", "C"}, true, "A\r\nB\r\nC\r\n"},
                    LoadCase{"crlf_then_final_cr", "A\r\nB\r", {"A", "B"}, true, "A\r\nB\r\n"},
                    LoadCase{"only_break", "\r\n", {""}, true, "\r\n"},
                    LoadCase{"trailing_empty_line", "A\r\n\r\n", {"A", ""}, true, "A\r\n\r\n"},
                    LoadCase{"nul_and_high_bytes",
                             std::string("\0\xFF\xB0", 3),
                             {std::string("\0\xFF\xB0", 3)},
                             false,
                             std::string("\0\xFF\xB0", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// A line past the end reads as empty, and replacing or erasing it changes nothing.
TEST(Document, ReadingReplacingAndDeletingPastTheEnd) {
    Document doc({"a", "b", "c"});
    EXPECT_EQ(doc.line(100), "");
    doc.replace(100, "x");
    EXPECT_EQ(doc.lines(), (std::vector<std::string>{"a", "b", "c"}));
    doc.erase(100);
    EXPECT_EQ(doc.lineCount(), 3u);
    doc.erase(1);
    EXPECT_EQ(doc.lines(), (std::vector<std::string>{"a", "c"}));
    doc.replace(1, "z");
    EXPECT_EQ(doc.save(), "a\r\nz");
    doc.replace(0, "longer");
    EXPECT_EQ(doc.lines(), (std::vector<std::string>{"longer", "z"}));
    // 6 bytes of "longer" and 1 of "z"; the line break is not counted, though it is saved.
    EXPECT_EQ(doc.byteCount(), 7u);
    EXPECT_EQ(doc.saved(), "longer\r\nz");
}

TEST(Document, ServesMoreThan65535Lines) {
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += "line " + std::to_string(i) + "\n";
    const Document doc = Document::load(bytes);
    ASSERT_EQ(doc.lineCount(), 70000u);
    EXPECT_EQ(doc.line(69999), "line 69999");
    EXPECT_EQ(doc.line(65536), "line 65536");
}

// Binary mode keeps Windows from turning CRLF into LF before the test sees it.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string toCrLf(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The extra step takes the pair as one break; otherwise its LF would come out as a second
        // one.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else if (bytes[i] == '\r' || bytes[i] == '\n') {
            out += "\r\n";
        } else {
            out += bytes[i];
        }
    }
    return out;
}

TEST(Document, RealFilesRoundTrip) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(MCT_FIXTURES_DIR)) {
        if (entry.path().extension() != ".map")
            continue;
        ++files;
        const std::string bytes = readAll(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(Document::load(bytes).save(), toCrLf(bytes));
        // Stricter than the check above: a fixture with a CRLF must hold no lone CR or LF, since
        // those would be rewritten.
        if (bytes.find("\r\n") != std::string::npos) {
            EXPECT_EQ(Document::load(bytes).save(), bytes);
        }
    }
    // A folder without fixtures would otherwise pass with nothing checked.
    EXPECT_GE(files, 10);
}

} // namespace

#include "codepage.h"

namespace {

// UTF-8 to Windows-1251 and back, for names written into a calibration.
TEST(Codepage, Utf8ToCp1251AndBack) {
    // The bytes of the second case are cut after \xB9 because a hex escape would take in the "1"
    // that follows.
    const struct {
        const char* utf8;
        std::optional<std::string> bytes;
    } cases[] = {
        {"sheet.png", std::string("sheet.png")},
        {"Лист Ёж №1.png", std::string("\xCB\xE8\xF1\xF2 \xA8\xE6 \xB9"
                                       "1.png")},
        {"Ωmega.png", std::nullopt}, // no Greek in Windows-1251
        {"\xD0", std::nullopt},      // cut short
        {"\xFF\xFE", std::nullopt},  // no UTF-8 at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calibration::utf8ToCp1251(c.utf8), c.bytes) << c.utf8;
        if (c.bytes) {
            EXPECT_EQ(calibration::cp1251ToUtf8(*c.bytes), c.utf8);
        }
    }
}

} // namespace
