/*
 * Checks the readers of integers and decimals, the full stop added to error texts and the Russian
 * plural forms. Each reader test walks a table that pairs a text with an optional value: a value
 * means the text must read as that number, an empty optional that it must throw ConversionError
 * with the exact message. The tests share no state.
 */
#include "numbers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace calibration;

namespace {

// Spaces may stand in front but not behind, and a tab is refused even in front. One past either
// 32-bit bound must be refused, not wrapped.
TEST(ReadInteger, Syntax) {
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"55", 55},
        {"  55", 55},
        {"-37", -37},
        {"+7", 7},
        {"  -0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", {}},
        {"-2147483649", {}},
        {"99999999999999999999", {}},
        {"55 ", {}},
        {"", {}},
        {"   ", {}},
        {"-", {}},
        {"5.0", {}},
        {"0x10", {}},
        {"\t5", {}},
        {"1E2", {}},
        {"- 5", {}},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(readInteger(c.text), *c.value) << c.text;
        } else {
            try {
                readInteger(c.text);
                ADD_FAILURE() << "accepted '" << c.text << "'";
            } catch (const ConversionError& e) {
                EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' is not a valid integer value");
            }
        }
    }
}

// Unlike integers, decimals may have spaces at both ends. 1E400 must be refused although an 80-bit
// long double could hold it.
TEST(ReadDecimal, Syntax) {
    struct Case {
        std::string_view text;
        std::optional<long double> value;
    } cases[] = {
        {"  30.5  ", 30.5L},
        {"-120.25", -120.25L},
        {"1E2", 100.0L},
        {"+1.5e-1", 0.15L},
        {".5", 0.5L},
        {"5.", 5.0L},
        {"45.0000", 45.0L},
        {"1E-400", 0.0L},
        {"1.7E308", 1.7e308L},
        {"1E400", {}},
        {"-1E400", {}},
        {"", {}},
        {"   ", {}},
        {"NaN", {}},
        {"INF", {}},
        {"0x1p3", {}},
        {"1,5", {}},
        {"1..5", {}},
        {".", {}},
        {"1E", {}},
        {"1E+", {}},
        {"E5", {}},
        {"\t1", {}},
        {"1 2", {}},
        {"--1", {}},
    };
    for (const auto& c : cases) {
        if (c.value) {
            // Both sides are narrowed to double, so 1E-400 compares as zero.
            EXPECT_DOUBLE_EQ(static_cast<double>(readDecimal(c.text)),
                             static_cast<double>(*c.value))
                << c.text;
        } else {
            try {
                readDecimal(c.text);
                ADD_FAILURE() << "accepted '" << c.text << "'";
            } catch (const ConversionError& e) {
                EXPECT_EQ(e.what(),
                          "'" + std::string(c.text) + "' is not a valid floating point value");
            }
        }
    }
}

// Compared exactly as long double: where that type is wider than double, a reader going through
// double would miss 0.1L.
TEST(ReadDecimal, KeepsExtendedPrecision) { EXPECT_EQ(readDecimal("0.1"), 0.1L); }

TEST(ErrorText, FullStopOnlyAfterCharactersSortingAfterIt) {
    EXPECT_EQ(withFullStop("'x' is not a valid integer value"),
              "'x' is not a valid integer value.");
    EXPECT_EQ(withFullStop("done."), "done.");
    EXPECT_EQ(withFullStop("done!"), "done!");
    // The last byte, 0x84, sorts after the full stop (0x2E) only as an unsigned value; as a signed
    // char it would be negative.
    EXPECT_EQ(withFullStop("\xD1\x84"), "\xD1\x84.");
}

// The last two digits decide first: 11, 12, 14 and 111 take the third form despite their last
// digit. Otherwise that digit chooses, so 1001 takes the first form like 1 and 21.
TEST(ErrorText, RussianCounts) {
    const struct {
        unsigned long long n;
        const char* text;
    } cases[] = {{0, "0 файлов"}, {1, "1 файл"},     {2, "2 файла"},      {4, "4 файла"},
                 {5, "5 файлов"}, {11, "11 файлов"}, {12, "12 файлов"},   {14, "14 файлов"},
                 {21, "21 файл"}, {22, "22 файла"},  {111, "111 файлов"}, {1001, "1001 файл"}};
    for (const auto& c : cases)
        EXPECT_EQ(calibration::russianCount(c.n, "файл", "файла", "файлов"), c.text);
}

} // namespace
