// Sheet names of the topographic series and their frames.
//
// Sources of the rows: the issue that asked for the feature (N-37-004: 55°40′–56°00′ N,
// 37°30′–38°00′ E); the rules of the series as textbooks state them (rows of 4° lettered A…V
// from the equator, columns of 6° numbered from 180° eastwards; 1:500,000 А–Г, 1:200,000 I–XXXVI,
// 1:100,000 1–144, then А–Г, а–г, 1–4, each from the north-west; sheets doubled in longitude
// north of 60° and quadrupled north of 76°, 1:200,000 tripled, "P-52-V,VI", "P-52-23,24");
// the examples F-36-144, F-36-144-А, F-36-144-А-а, F-36-144-А-а-4 and N-36-41-В-а of the same
// texts. Expected frames are worked out from those rules by hand, in minutes.

#include "nomenclature.h"

#include <gtest/gtest.h>

#include <array>

#include <cmath>

namespace {

using geodesy::sheetFromName;
using geodesy::sheetName;

// The tables below give frames in whole minutes, so 55 * 60 + 40 stands for 55°40'; multiplied by
// this it becomes the degrees that a SheetFrame holds.
constexpr double kMinute = 1 / 60.0;

// Besides the frames, the rows pin how loosely a name may be typed: lower case, spaces for
// hyphens, Latin letters for Cyrillic ones and a number without its zeros. Sheet 4 of N-37 shows
// the arithmetic: a 1:100,000 sheet is 20' by 30', so the fourth in the top row starts at 36° + 3
// × 30' = 37°30' and lies between 55°40' and 56°.
TEST(Nomenclature, NamesDecodeToThePublishedFrames) {
    const struct {
        const char* name;
        // The one spelling that must come back however the name was typed: "n 37 b" gives "N-37-Б"
        // and "N-37-4" gives "N-37-004".
        const char* canonical;
        long scale;
        double north, south, west, east; // minutes of a degree
        // Zones count from Greenwich and columns from 180°, so column 37 is zone 7 and column 1 is
        // zone 31. A joined sheet whose middle falls on a zone boundary is expected in the zone
        // west of it: 36°–48° gives 7 and 36°–60° gives 8.
        int zone;
    } cases[] = {
        {"N-37", "N-37", 1000000, 56 * 60, 52 * 60, 36 * 60, 42 * 60, 7},
        {"N-37-Б", "N-37-Б", 500000, 56 * 60, 54 * 60, 39 * 60, 42 * 60, 7},
        {"n 37 b", "N-37-Б", 500000, 56 * 60, 54 * 60, 39 * 60, 42 * 60, 7},
        {"N-37-XII", "N-37-XII", 200000, 55 * 60 + 20, 54 * 60 + 40, 41 * 60, 42 * 60, 7},
        {"N-37-004", "N-37-004", 100000, 56 * 60, 55 * 60 + 40, 37 * 60 + 30, 38 * 60, 7},
        {"N-37-4", "N-37-004", 100000, 56 * 60, 55 * 60 + 40, 37 * 60 + 30, 38 * 60, 7},
        {"N-37-004-А", "N-37-004-А", 50000, 56 * 60, 55 * 60 + 50, 37 * 60 + 30, 37 * 60 + 45, 7},
        {"N-37-004-a-a", "N-37-004-А-а", 25000, 56 * 60, 55 * 60 + 55, 37 * 60 + 30, 37 * 60 + 37.5,
         7},
        {"N-37-004-А-а-1", "N-37-004-А-а-1", 10000, 56 * 60, 55 * 60 + 57.5, 37 * 60 + 30,
         37 * 60 + 33.75, 7},
        {"F-36-144-А-а-4", "F-36-144-А-а-4", 10000, 20 * 60 + 17.5, 20 * 60 + 15, 35 * 60 + 33.75,
         35 * 60 + 37.5, 6},
        {"N-36-41-V-a", "N-36-041-В-а", 25000, 54 * 60 + 50, 54 * 60 + 45, 32 * 60, 32 * 60 + 7.5,
         6},
        {"P-37,38", "P-37,38", 1000000, 64 * 60, 60 * 60, 36 * 60, 48 * 60, 7},
        {"P-52-V,VI", "P-52-V,VI", 200000, 64 * 60, 63 * 60 + 20, 130 * 60, 132 * 60, 22},
        {"Р-52-23, 24", "P-52-023,024", 100000, 63 * 60 + 40, 63 * 60 + 20, 131 * 60, 132 * 60, 22},
        {"P-37-001,002", "P-37-001,002", 100000, 64 * 60, 63 * 60 + 40, 36 * 60, 37 * 60, 7},
        {"T-37,38,39,40", "T-37,38,39,40", 1000000, 80 * 60, 76 * 60, 36 * 60, 60 * 60, 8},
        {"T-37-I,II,III", "T-37-I,II,III", 200000, 80 * 60, 79 * 60 + 20, 36 * 60, 39 * 60, 7},
        {"A-1", "A-1", 1000000, 4 * 60, 0, -180 * 60, -174 * 60, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const geodesy::SheetFrame f = sheetFromName(c.name);
        EXPECT_EQ(f.name, c.canonical);
        EXPECT_EQ(f.scale, c.scale);
        // Minutes divided by 60 are mostly not exact in binary, so the bounds are compared with a
        // tolerance rather than for equality.
        EXPECT_NEAR(f.north, c.north * kMinute, 1e-12);
        EXPECT_NEAR(f.south, c.south * kMinute, 1e-12);
        EXPECT_NEAR(f.west, c.west * kMinute, 1e-12);
        EXPECT_NEAR(f.east, c.east * kMinute, 1e-12);
        EXPECT_EQ(f.zone, c.zone);
    }
}

// Whole messages are compared, so a change of wording has to be made here too. Each begins with
// the name as typed, which is why the empty name's message begins with a colon. Joined sheets pair
// an odd number with the next even one, so both 001 alone and 002,003 are answered with 001,002.
TEST(Nomenclature, MalformedNamesSayWhatWasExpectedWhere) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"N-37-145", "N-37-145: «145»: листы 1:100 000 нумеруются от 1 до 144"},
        {"N-61", "N-61: колонна «61» не из 1–60"},
        {"W-37", "W-37: ряд «W» не из A–V (листы южного полушария не поддерживаются)"},
        {"N", "N: после ряда нужна колонна 1–60, например N-37"},
        {"N-37-XXXVII", "N-37-XXXVII: «XXXVII»: ожидался номер листа 1:100 000 (1–144), "
                        "римское число 1:200 000 (I–XXXVI) или буква 1:500 000 (А–Г)"},
        {"N-37-004-Д", "N-37-004-Д: «Д»: листы 1:50 000 обозначаются буквами А, Б, В, Г"},
        {"N-37-004-А-а-5", "N-37-004-А-а-5: «5»: листы 1:10 000 нумеруются от 1 до 4"},
        {"N-37-Б-А", "N-37-Б-А: «А»: лист 1:500000 дальше не делится"},
        {"P-37-001", "P-37-001: здесь лист издаётся как P-37-001,002"},
        {"P-37-002,003", "P-37-002,003: здесь лист издаётся как P-37-001,002"},
        {"N-37-001,002", "N-37-001,002: южнее 60° листы не сдваиваются: N-37-001"},
        {"T-37-Б", "T-37-Б: севернее 76° листы 1:500000 собираются из соседних листов; такие "
                   "листы не поддерживаются"},
        {"", ": нет имени листа: ожидался ряд (A–V) и колонна (1–60), например N-37"},
        {"hello", "hello: ожидался ряд листа — одна буква A–V, затем колонна, например "
                  "N-37"},
        {"XY-37", "XY-37: «XY»: ожидался ряд листа — одна буква A–V, затем колонна, например "
                  "N-37"},
    };
    for (const auto& c : cases) {
        try {
            // Coming back from this call at all is the failure. It is recorded without leaving the
            // loop, so the rows after it are still tried.
            sheetFromName(c.name);
            ADD_FAILURE() << c.name;
        } catch (const geodesy::NomenclatureError& e) {
            // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
            // addresses.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Nomenclature, PlaceAndScaleGiveTheName) {
    // 55.75° is 15' below the top of row N, so in the first 20' strip; 37.62° is 97.2' east of
    // 36°, so in the fourth 30' column: sheet 4.
    EXPECT_EQ(sheetName(55.75, 37.62, 100000), "N-37-004"); // Moscow
    EXPECT_EQ(sheetName(55.75, 37.62, 1000000), "N-37");
    // 90' below 64° is the fifth strip and 30' east of 36° starts the second column, so the place
    // is on sheet 4 × 12 + 2 = 50, which exists only joined with 49.
    EXPECT_EQ(sheetName(62.5, 36.5, 100000), "P-37-049,050");
    EXPECT_EQ(sheetName(78, 40, 1000000), "T-37,38,39,40");
    EXPECT_THROW(sheetName(-33, 151, 100000), geodesy::NomenclatureError);
    // Refused rather than wrapped: 537° less a full turn is 177°, which would quietly name a sheet
    // far from the place meant.
    EXPECT_THROW(sheetName(56, 537, 100000), geodesy::NomenclatureError); // 53.7 mistyped
    // Both longitudes are the same meridian and must fall in the same column.
    EXPECT_EQ(sheetName(64.8, 180, 100000), sheetName(64.8, -180, 100000));
    EXPECT_THROW(sheetName(55, 37, 300000), geodesy::NomenclatureError);
}

// Every sheet of N-37 at every scale: its middle names it again.
TEST(Nomenclature, EverySheetOfN37RoundTrips) {
    // Capitals serve two levels, 1:500,000 and 1:50,000; the small letters below serve 1:25,000.
    const char* const half[] = {"А", "Б", "В", "Г"};
    const char* const quarter[] = {"а", "б", "в", "г"};
    std::vector<std::string> names = {"N-37"};
    for (const char* h : half)
        names.push_back(std::string("N-37-") + h);
    // Tens and ones are joined separately, so 29 becomes XX + IX. The tables are enough because 36
    // is the last number and XL is never needed.
    for (int r = 1; r <= 36; ++r) {
        static const char* const tens[] = {"", "X", "XX", "XXX"};
        static const char* const ones[] = {"",  "I",  "II",  "III",  "IV",
                                           "V", "VI", "VII", "VIII", "IX"};
        names.push_back(std::string("N-37-") + tens[r / 10] + ones[r % 10]);
    }
    for (int n = 1; n <= 144; ++n) {
        char hundred[16];
        // Padded to three digits because the result is compared with the canonical name: 4 has to
        // be written 004.
        std::snprintf(hundred, sizeof hundred, "N-37-%03d", n);
        names.push_back(hundred);
        for (const char* a : half) {
            const std::string fifty = std::string(hundred) + "-" + a;
            names.push_back(fifty);
            for (const char* b : quarter) {
                const std::string twentyfive = fifty + "-" + b;
                names.push_back(twentyfive);
                for (int k = 1; k <= 4; ++k)
                    names.push_back(twentyfive + "-" + std::to_string(k));
            }
        }
    }
    // The assertions in this loop stop at the first bad sheet, so that one broken rule is not
    // reported for thousands of names.
    for (const std::string& name : names) {
        const geodesy::SheetFrame f = sheetFromName(name);
        ASSERT_EQ(f.name, name);
        // The middle is used because a point on an edge is shared with a neighbour. The scale has
        // to go back in as well, since the same point lies on a sheet of each scale.
        ASSERT_EQ(sheetName((f.north + f.south) / 2, (f.west + f.east) / 2, f.scale), name);
    }
    // Checks the generator itself: each of the 144 sheets brings itself, 4, 16 and 64 parts, so 41
    // + 144 × 85 = 12,281 names.
    EXPECT_EQ(names.size(), 1u + 4 + 36 + 144 * (1 + 4 + 16 + 64));
}

// The order is part of the contract: clockwise from the north. Sheet 4 is in the top row of N-37,
// so its northern neighbours come from the bottom row of O-37, 133–144, where the fourth column is
// 136.
TEST(Nomenclature, Neighbours) {
    const auto n = geodesy::sheetNeighbours(sheetFromName("N-37-004"));
    const std::vector<std::string> expected = {"O-37-136", "O-37-137", "N-37-005", "N-37-017",
                                               "N-37-016", "N-37-015", "N-37-003", "O-37-135"};
    EXPECT_EQ(n, expected);
}

} // namespace

// A quadrangle of another series: its zone of 3° (numbered by the central meridian's multiple of
// 3, as Germany's Gauss-Krüger zones) or 6° (as the series' own), the zone's number before the
// easting, the usual scale it is drawn at, its bounds as its name; bounds that make no
// quadrangle are refused.
TEST(Nomenclature, QuadranglesOfOtherSeries) {
    const struct {
        double s, n, w, e;
        int width;
        // The false easting is the zone number in millions plus 500,000. Meridian 9° in 3° zones
        // is zone 3, giving 3,500,000; meridian 3° W counts as 357°, zone 119, giving 119,500,000.
        double meridian, falseEasting;
        long scale;
        const char* name;
    } cases[] = {
        {50, 50.1, 9, 9 + 10 / 60.0, 3, 9, 3500000, 25000, "50°00'N-50°06'N 9°00'E-9°10'E"},
        {47.5, 47.75, 13.5, 13.75, 3, 15, 5500000, 50000, "47°30'N-47°45'N 13°30'E-13°45'E"},
        {35 + 50 / 60.0, 36, 139.5, 139.75, 6, 141, 24500000, 50000,
         "35°50'N-36°00'N 139°30'E-139°45'E"},
        {-34.25, -34, 150.5, 150.75, 6, 153, 26500000, 50000, "34°15'S-34°00'S 150°30'E-150°45'E"},
        {40, 40.125, -3.5, -3 - 20 / 60.0, 3, -3, 119500000, 25000,
         "40°00'N-40°07.50'N 3°30'W-3°20'W"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const geodesy::QuadrangleFrame q = geodesy::quadrangleFrame(c.s, c.n, c.w, c.e, c.width);
        EXPECT_EQ(q.frame.name, c.name);
        EXPECT_DOUBLE_EQ(q.centralMeridian, c.meridian);
        EXPECT_DOUBLE_EQ(q.falseEasting, c.falseEasting);
        EXPECT_EQ(q.frame.scale, c.scale);
        // Compared exactly: the bounds must come back as given, without rounding.
        EXPECT_EQ(q.frame.south, c.s);
        EXPECT_EQ(q.frame.east, c.e);
    }
    // In turn: latitudes reversed, longitudes reversed, a quadrangle between 85° and 86°, and one
    // 4° wide for a 3° zone.
    for (const auto& bad : std::vector<std::array<double, 4>>{
             {50.1, 50, 9, 9.2}, {50, 50.1, 9.2, 9}, {85, 86, 9, 9.2}, {50, 50.1, 9, 13}})
        EXPECT_THROW(geodesy::quadrangleFrame(bad[0], bad[1], bad[2], bad[3], 3),
                     geodesy::NomenclatureError);
    EXPECT_THROW(geodesy::quadrangleFrame(50, 50.1, 9, 9.2, 4), geodesy::NomenclatureError);
}

// What a person types for a frame: a sheet's name, or four bounds (decimal comma or point) and a
// datum of the list, "3°" after it for the 3° zone; what is missing or unknown is said.
TEST(Nomenclature, FrameRequestsAsTyped) {
    EXPECT_EQ(geodesy::frameRequest("n-37-4").sheet.name, "N-37-004");
    // Callers tell the two kinds of request apart by whether quadrangle is set.
    EXPECT_FALSE(geodesy::frameRequest("N-37-004").quadrangle);
    const geodesy::FrameRequest tk25 =
        geodesy::frameRequest("50 50,1 9 9.1666667  Potsdam Rauenberg DHDN 3°");
    // Has to be an assertion, as the lines below dereference the optional.
    ASSERT_TRUE(tk25.quadrangle);
    // The closing "3°" selects the zone and must not remain in the datum's name.
    EXPECT_EQ(tk25.datum, "Potsdam Rauenberg DHDN");
    EXPECT_EQ(tk25.quadrangle->zoneWidth, 3);
    EXPECT_DOUBLE_EQ(tk25.quadrangle->centralMeridian, 9);
    EXPECT_DOUBLE_EQ(tk25.semiMajorAxis, 6377397.155);
    // Without "3°" the zone is 6° wide, and semicolons separate the bounds as well as spaces do.
    EXPECT_EQ(geodesy::frameRequest("35.8333;36;139.5;139.75 Tokyo").quadrangle->zoneWidth, 6);
    const struct {
        const char* text;
        // Only a telling fragment, unlike the whole messages above, so the rest of the wording may
        // change.
        const char* says;
    } refused[] = {
        {"50 50.1 9", "четырьмя числами"},
        {"50 50.1 9 9.2", "нужен датум"},
        {"50 50.1 9 9.2 Nowhere 1900", "датума «Nowhere 1900» нет"},
        {"50.1 50 9 9.2 WGS 84", "южная южнее северной"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        try {
            geodesy::frameRequest(r.text);
            ADD_FAILURE() << "taken";
        } catch (const geodesy::NomenclatureError& e) {
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
        }
    }
}
