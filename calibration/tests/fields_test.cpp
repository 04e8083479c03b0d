#include "fields.h"

#include <gtest/gtest.h>

using namespace calibration;

namespace {

TEST(Fields, CutsAtEveryCommaKeepingSpacesAndEmptyItems) {
    struct Case {
        std::string_view line;
        std::size_t n;
        std::string_view expected;
    } cases[] = {
        {"a,,b", 1, "a"}, {"a,,b", 2, ""},   {"a,,b", 3, "b"},
        {"a,,b", 4, ""},  {"a,,b", 0, ""},   {",x", 1, ""},
        {",x", 2, "x"},   {"abc", 1, "abc"}, {"Point01,xy,  510", 3, "  510"},
        {"", 1, ""},      {"a,b,", 3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(field(c.line, c.n), c.expected) << c.line << " field " << c.n;
    // no bytes at all, not even a place for them (what an empty document's line is)
    const FieldCut none{std::string_view()};
    EXPECT_EQ(none.count(), 1u);
    EXPECT_EQ(none[1], "");
    EXPECT_EQ(field(std::string_view(), 2), "");
    EXPECT_EQ(fieldCount("a,,b"), 3u);
    EXPECT_EQ(fieldCount("abc"), 1u);
    EXPECT_EQ(fieldCount(""), 1u);
    EXPECT_EQ(splitFields("a,,b").size(), 3u);
}

// Lines longer than a machine word, with commas at every place a word can hold one (the cutter
// reads eight bytes at a time), against splitFields, which searches comma by comma.
TEST(Fields, LongLinesCutAtEveryCommaWhereverItFalls) {
    std::vector<std::string> lines = {"Point01,xy,  510,  226,in, deg,  55, 30.000000,N,  37, "
                                      "15.000000,E, grid,   ,           ,           ,N"};
    for (unsigned seed = 1; seed < 400; ++seed) {
        std::string l;
        for (unsigned x = seed, n = 0; n < seed % 41; ++n) {
            x = x * 1103515245u + 12345u;
            // a comma, and bytes a word-wide search might take for one: a minus (one above it,
            // "-" after "," borrows) and a comma with the top bit set
            l += ",- \xAC"[(x >> 16) % 4];
        }
        lines.push_back(l);
    }
    for (const std::string& l : lines) {
        const std::vector<std::string_view> plain = splitFields(l); // a search per comma
        const FieldCut all(l), some(l, 5);
        ASSERT_EQ(all.count(), plain.size()) << l;
        EXPECT_EQ(some.count(), std::min<std::size_t>(5, plain.size())) << l;
        EXPECT_EQ(all.line(), l);
        for (std::size_t n = 1; n <= plain.size() + 1; ++n) {
            const std::string_view expected = n <= plain.size() ? plain[n - 1] : "";
            EXPECT_EQ(field(l, n), expected) << l << " field " << n;
            EXPECT_EQ(all[n], expected) << l << " field " << n;
            EXPECT_EQ(some[n], n <= 5 ? expected : "") << l << " field " << n;
            // the same bytes, not a copy: the line can be rebuilt around them
            if (!expected.empty()) {
                EXPECT_EQ(all[n].data(), expected.data());
            }
        }
    }
}

TEST(Fields, BlankTrimAndPrefix) {
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank("   "));
    EXPECT_FALSE(isBlank("\t"));
    EXPECT_FALSE(isBlank("  7"));
    EXPECT_EQ(trim(" \t\x01 MMPNUM \r"), "MMPNUM");
    EXPECT_EQ(trim("\xA0x\xA0"), "\xA0x\xA0");
    EXPECT_EQ(trim("   "), "");
    EXPECT_TRUE(beginsWith("Projection Setup", "Projection"));
    EXPECT_FALSE(beginsWith("projection", "Projection"));
    EXPECT_FALSE(beginsWith("Proj", "Projection"));
}

TEST(Fields, MergeFieldsKeepsTheLinesFieldCount) {
    struct Case {
        std::string_view line, replacement, expected;
    } cases[] = {
        {"a,b,,d", ",X", "a,X,,d"},
        {"a,b", ",,c", "a,b"},
        {"a,b", " ", " ,b"},
        {"Pulkovo 1942 (2),WGS 84,   0.0000,   0.0000,WGS 84", "WGS 84",
         "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84"},
        {"Point01,xy,1,2,in,deg,55,30.0,N,37,15.0,E,grid,,,,N",
         ",,,,,,  55,30.500000,,  37,15.250000",
         "Point01,xy,1,2,in,deg,  55,30.500000,N,  37,15.250000,E,grid,,,,N"},
    };
    for (const auto& c : cases) {
        const std::string merged = MergeFields(c.line, c.replacement);
        EXPECT_EQ(merged, c.expected);
        EXPECT_EQ(fieldCount(merged), fieldCount(c.line));
    }
}

TEST(Fields, KeywordLookup) {
    const Document doc({"MMPNUM,9", "x", " MMPNUM , 4 ", "MMPNUM,5"});
    EXPECT_EQ(FindKeywordLine(doc, "MMPNUM"), 2u);
    EXPECT_EQ(KeywordField(doc, "MMPNUM", 2), "4");
    EXPECT_EQ(KeywordField(doc, "MMPNUM", 7), "");

    const Document onlyHeader({"MMPNUM,4", "mmpnum,4", "MMPNUM4"});
    EXPECT_EQ(FindKeywordLine(onlyHeader, "MMPNUM"), 0u);
    EXPECT_EQ(KeywordField(onlyHeader, "MMPNUM", 2), "");
    EXPECT_EQ(FindKeywordLine(Document({"MMPNUM,4"}), "MMPNUM"), 0u);
    EXPECT_EQ(FindKeywordLine(Document(), "MMPNUM"), 0u);
}

} // namespace

namespace {

TEST(Fields, CornerBlockFromMmpnumWhileLinesBeginMmp) {
    using calibration::Document;
    const Document doc({"OziExplorer", "MMPXY,9,1,1", "x", "MMPNUM,4", "MMPXY,1, 0 ,0",
                        "MMPLL,1,  37.0,  56.0", "MMPXX,2,5,5", "MMPXY,2,4000", "MM1B,4",
                        "MMPXY,3,1,1"});
    const auto block = calibration::cornerBlock(doc);
    ASSERT_EQ(block.size(), 3u); // before MMPNUM, unknown keywords and after MM1B: not the block
    EXPECT_EQ(block[0].line, 4u);
    EXPECT_TRUE(block[0].pixel);
    EXPECT_EQ(block[0].first, " 0 "); // as written
    EXPECT_FALSE(block[1].pixel);
    EXPECT_EQ(block[1].first, "  37.0");
    EXPECT_EQ(block[1].second, "  56.0");
    EXPECT_EQ(block[2].second, ""); // a field the line lacks reads empty
    // without MMPNUM the block starts at line 1
    EXPECT_EQ(calibration::cornerBlock(Document({"OziExplorer", "MMPXY,1,2,3"})).size(), 1u);
}

TEST(Fields, ImageFileNameAtEitherSeparator) {
    const struct {
        const char* line;
        const char* name;
    } cases[] = {
        {"C:\\Maps\\a.png", "a.png"},
        {"C:\\Maps/2019/sheet.png", "sheet.png"},
        {"a.png", "a.png"},
        {"/srv/maps/", "maps"},
        {"\\\\", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calibration::imageFileName(c.line), c.name) << c.line;
}

} // namespace
