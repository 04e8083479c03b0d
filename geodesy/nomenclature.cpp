/*
 * Translates between names of map sheets, the rectangles of latitude and longitude they cover, and
 * positions on the ground. A name is cut into tokens and checked level by level into a Parsed,
 * from which frameOf computes the bounds and nameOf writes the canonical spelling; a position is
 * narrowed cell by cell into the same structure. Frames outside the series are built straight from
 * four bounds, and frameRequest decides which of the two a typed text means. Input that fits no
 * sheet or frame throws NomenclatureError.
 */
#include "nomenclature.h"

#include "datums.h"
#include "longitude.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace geodesy {

namespace {

// A division of the sheet before it: rows × columns, numbered from the north-west row by row.
enum class Level { Half, Fifth, Tenth, Fiftieth, Quarter, Tenthousandth };
// 1:500,000, 1:200,000, 1:100,000 from the 1:1,000,000 sheet; 1:50,000, 1:25,000, 1:10,000
// each from the one before.
struct LevelRule {
    long scale;
    int rows, cols;
};
// Indexed by the value of Level, so the order must follow the enumerators. Rows and columns divide
// the parent sheet: a 1:100,000 sheet is 4/12 of a degree high and 6/12 wide, 20' by 30'.
constexpr LevelRule kRules[] = {{500000, 2, 2}, {200000, 6, 6}, {100000, 12, 12},
                                {50000, 2, 2},  {25000, 2, 2},  {10000, 2, 2}};
const LevelRule& rule(Level l) { return kRules[static_cast<int>(l)]; }

// A letter's position is its row number, which frameOf multiplies by 4°: N is at 13, so its
// southern edge is 52°.
constexpr const char* kRowLetters = "ABCDEFGHIJKLMNOPQRSTUV"; // 0° … 88°, 4° each
const char* const kUpper[] = {"А", "Б", "В", "Г"};
const char* const kLower[] = {"а", "б", "в", "г"};

// Holds for 0 to 39, since a larger n would index past the tens; the callers stay within 1 to 36.
std::string roman(int n) {
    static const char* const tens[] = {"", "X", "XX", "XXX"};
    static const char* const ones[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    return std::string(tens[n / 10]) + ones[n % 10];
}

// The index (0-based) a part names at a level, or -1.
int letterIndex(const std::string& t) {
    // Whole strings are compared because a Cyrillic letter takes two bytes in UTF-8. The Latin
    // forms follow the sound, so V and G name the third and fourth letters, while C and D give -1.
    static const char* const forms[4][4] = {
        {"А", "а", "A", "a"}, {"Б", "б", "B", "b"}, {"В", "в", "V", "v"}, {"Г", "г", "G", "g"}};
    for (int i = 0; i < 4; ++i)
        for (const char* f : forms[i])
            if (t == f)
                return i;
    return -1;
}

// Compares with the one regular spelling of each number, so xiv gives 13, while IIII and XXXVII
// give -1.
int romanIndex(const std::string& t) {
    std::string up = t;
    for (char& c : up)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (int n = 1; n <= 36; ++n)
        if (up == roman(n))
            return n - 1;
    return -1;
}

// A whole number of digits only, or -1.
int number(const std::string& t) {
    // The length limit keeps stoi from overflowing and the digit test keeps it from throwing.
    // Leading zeros pass: 012 and 12 are the same sheet.
    if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(t);
}

// Expects an index within its level, as the letter tables hold four entries each. Numbers at
// 1:100,000 are padded, so index 3 is written 004.
std::string label(Level l, int index) {
    char buf[16];
    switch (l) {
    case Level::Half:
    case Level::Fiftieth:
        return kUpper[index];
    case Level::Quarter:
        return kLower[index];
    case Level::Fifth:
        return roman(index + 1);
    case Level::Tenth:
        std::snprintf(buf, sizeof buf, "%03d", index + 1);
        return buf;
    case Level::Tenthousandth:
        return std::to_string(index + 1);
    }
    return {};
}

// How many sheets in longitude the series joins into one at a latitude band (the band's
// southern edge, degrees), for a division of `cols` columns: 1, 2 north of 60°, 4 north of 76°
// (3 for 1:200,000).
int joined(double south, long scale) {
    // The tolerance keeps an edge that arithmetic left a hair under 60° or 76° in its proper band;
    // subtracting thirds of a degree can leave such values.
    if (south < 60 - 1e-9)
        return 1;
    if (south < 76 - 1e-9)
        return 2;
    // The six columns of a 1:200,000 division split evenly by 3 but not by 4. Levels with two
    // columns cannot supply four sheets, and the callers refuse them.
    return scale == 200000 ? 3 : 4;
}

// Both directions meet here: sheetFromName and sheetName fill it, frameOf and nameOf read it. A
// joined group is stored as its westernmost sheet plus count, so P-37,38 is row 15, col 37, no
// parts, count 2.
struct Parsed {
    int row = 0, col = 0;                     // 1:1,000,000: row 0 … 21, column 1 … 60
    std::vector<std::pair<Level, int>> parts; // further divisions, 0-based indices
    int count = 1;                            // sheets joined in longitude, at the last part
};

// The frame of a parsed name; the last part is taken `count` sheets wide.
SheetFrame frameOf(const Parsed& p) {
    SheetFrame f;
    // Column 1 starts at 180° W. N-37 therefore begins as 52° to 56° N with its western edge at 36
    // * 6 - 180 = 36° E.
    double south = 4.0 * p.row, north = south + 4, west = (p.col - 1) * 6.0 - 180, width = 6;
    f.scale = 1000000;
    for (const auto& [level, index] : p.parts) {
        const LevelRule& r = rule(level);
        const double h = (north - south) / r.rows, w = width / r.cols;
        // Rows count down from the north, so north moves first and south follows from it. For
        // N-37-144, index 143 is row 11, column 11: north drops from 56° to 52°20' and west moves
        // from 36° to 41°30'.
        north -= (index / r.cols) * h;
        south = north - h;
        west += (index % r.cols) * w;
        width = w;
        f.scale = r.scale;
    }
    f.north = north;
    f.south = south;
    f.west = west;
    f.east = west + width * p.count;
    // zones 1 … 30 east of Greenwich, 31 … 60 west; a middle on a zone's edge takes the west one
    const double middle = wrappedLongitude((f.west + f.east) / 2 - 1e-9);
    // A middle of 39° gives 6 + 1 = zone 7. A middle of 3° W gives -1 + 1 = 0, which the next step
    // turns into zone 60.
    f.zone = static_cast<int>(std::floor(middle / 6)) + 1;
    if (f.zone <= 0)
        f.zone += 60;
    return f;
}

// Writes one spelling whatever was typed, so n-37-4 comes back as N-37-004. The last designation
// alone is repeated for a joined group; the ones before it are written once.
std::string nameOf(const Parsed& p) {
    std::string name(1, kRowLetters[p.row]);
    name += "-";
    const int colCount = p.parts.empty() ? p.count : 1;
    for (int k = 0; k < colCount; ++k)
        name += (k ? "," : "") + std::to_string(p.col + k);
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        const auto& [level, index] = p.parts[i];
        name += "-";
        const int n = i + 1 == p.parts.size() ? p.count : 1;
        for (int k = 0; k < n; ++k)
            name += (k ? "," : "") + label(level, index + k);
    }
    return name;
}

// Splits at "-" and white space; a comma, with or without spaces around it, joins.
std::vector<std::string> tokens(std::string_view name) {
    std::string joined;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool space = c == ' ' || c == '\t';
        // Finds the next character that is not blank, to tell a blank beside a comma from a
        // separator: "P-37 , 38" becomes P-37,38, while "N 37" becomes N-37.
        const std::size_t next = name.find_first_not_of(" \t", i);
        if (space && ((!joined.empty() && joined.back() == ',') ||
                      (next < name.size() && name[next] == ',')))
            continue; // spaces around a comma
        joined += space ? '-' : c;
    }
    std::vector<std::string> out;
    std::string cur;
    for (const char c : joined) {
        if (c == '-') {
            // Dropping empty tokens makes repeated separators harmless: "N - 37" turns into N---37
            // and still gives two tokens.
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// The result has at least one element, so callers may take front() unchecked. An empty piece, as
// after a trailing comma, is kept and later refused because it names no number or letter.
std::vector<std::string> pieces(const std::string& token) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = token.find(',', from);
        out.push_back(
            token.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return out;
        from = comma + 1;
    }
}

// Row letters, Latin or their Cyrillic look-alikes, any case.
int rowIndex(const std::string& t) {
    // Here В is the look-alike of Latin B, the second row, whereas letterIndex reads the same
    // letter as the third of four. The two tables cannot be merged.
    static const std::pair<const char*, char> cyrillic[] = {
        {"А", 'A'}, {"В", 'B'}, {"С", 'C'}, {"Е", 'E'}, {"Н", 'H'}, {"К", 'K'}, {"М", 'M'},
        {"О", 'O'}, {"Р", 'P'}, {"Т", 'T'}, {"а", 'A'}, {"в", 'B'}, {"с", 'C'}, {"е", 'E'},
        {"н", 'H'}, {"к", 'K'}, {"м", 'M'}, {"о", 'O'}, {"р", 'P'}, {"т", 'T'}};
    char c = 0;
    if (t.size() == 1)
        c = static_cast<char>(t[0] >= 'a' && t[0] <= 'z' ? t[0] - 32 : t[0]);
    for (const auto& [form, latin] : cyrillic)
        if (t == form)
            c = latin;
    // The test of c is needed: strchr given a zero would find the string's terminator and yield
    // row 22, one past V.
    const char* at = c ? std::strchr(kRowLetters, c) : nullptr;
    return at ? static_cast<int>(at - kRowLetters) : -1;
}

[[noreturn]] void refuse(std::string_view name, const std::string& why) {
    throw NomenclatureError(std::string(name) + ": " + why);
}

} // namespace

// Reads the row, the column and the divisions in turn, and checks joining last, because how many
// sheets belong together depends on the latitude and scale of the finished sheet.
SheetFrame sheetFromName(std::string_view name) {
    const std::vector<std::string> t = tokens(name);
    if (t.empty())
        refuse(name, "нет имени листа: ожидался ряд (A–V) и колонна (1–60), например N-37");
    Parsed p;
    p.row = rowIndex(t[0]);
    if (p.row < 0) {
        if (t[0] == "Z" || t[0] == "z")
            refuse(name, "полярный лист Z (севернее 88°) не поддерживается");
        if (t[0].size() == 1)
            refuse(name, "ряд «" + t[0] + "» не из A–V (листы южного полушария не поддерживаются)");
        // the part named only when it is not the whole name already said
        refuse(name, (t.size() == 1 && t[0] == name ? std::string() : "«" + t[0] + "»: ") +
                         "ожидался ряд листа — одна буква A–V, затем колонна, например N-37");
    }
    if (t.size() < 2)
        refuse(name, "после ряда нужна колонна 1–60, например N-37");
    std::vector<int> colNumbers;
    for (const std::string& c : pieces(t[1])) {
        const int n = number(c);
        if (n < 1 || n > 60)
            refuse(name, "колонна «" + c + "» не из 1–60");
        colNumbers.push_back(n);
    }
    p.col = colNumbers.front();

    // the divisions after the 1:1,000,000 sheet, each a level the one before allows
    std::vector<std::vector<std::string>> rest;
    for (std::size_t i = 2; i < t.size(); ++i)
        rest.push_back(pieces(t[i]));
    std::vector<int> lastIndices = colNumbers; // of the last part, to check the joined sheets
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& first = rest[i].front();
        Level level;
        if (i == 0) {
            // The order of the tests settles a clash: Latin V is both Roman five and a form of В.
            // Roman wins here, so N-37-V is a 1:200,000 sheet; in later places the level is
            // already fixed and V is read as a letter.
            if (number(first) >= 0)
                level = Level::Tenth;
            else if (romanIndex(first) >= 0)
                level = Level::Fifth;
            else if (letterIndex(first) >= 0)
                level = Level::Half;
            else
                refuse(name, "«" + first +
                                 "»: ожидался номер листа 1:100 000 (1–144), римское число "
                                 "1:200 000 (I–XXXVI) или буква 1:500 000 (А–Г)");
        } else {
            // The pass for i = 0 has added a part, so back() is valid. The 1:100,000 branch alone
            // goes deeper, which limits a name to four divisions.
            const Level before = p.parts.back().first;
            if (before == Level::Tenth)
                level = Level::Fiftieth;
            else if (before == Level::Fiftieth)
                level = Level::Quarter;
            else if (before == Level::Quarter)
                level = Level::Tenthousandth;
            else
                refuse(name, "«" + first + "»: лист 1:" + std::to_string(rule(before).scale) +
                                 " дальше не делится");
        }
        std::vector<int> indices;
        for (const std::string& piece : rest[i]) {
            int k = -1;
            std::string expected;
            switch (level) {
            case Level::Tenth:
                // Unreadable text gives -2 and "0" gives -1, so the one test for a negative k
                // after the switch catches both.
                k = number(piece) - 1;
                expected = "листы 1:100 000 нумеруются от 1 до 144";
                if (k > 143)
                    k = -1;
                break;
            case Level::Fifth:
                k = romanIndex(piece);
                expected = "листы 1:200 000 нумеруются римскими числами от I до XXXVI";
                break;
            case Level::Half:
            case Level::Fiftieth:
                k = letterIndex(piece);
                expected = std::string("листы 1:") + (level == Level::Half ? "500 000" : "50 000") +
                           " обозначаются буквами А, Б, В, Г";
                break;
            case Level::Quarter:
                k = letterIndex(piece);
                expected = "листы 1:25 000 обозначаются буквами а, б, в, г";
                break;
            case Level::Tenthousandth:
                k = number(piece) - 1;
                if (k > 3)
                    k = -1;
                expected = "листы 1:10 000 нумеруются от 1 до 4";
                break;
            }
            if (k < 0)
                refuse(name, "«" + piece + "»: " + expected);
            indices.push_back(k);
        }
        if (i + 1 < rest.size() && indices.size() > 1)
            refuse(name, "сдвоенным может быть только последнее обозначение");
        p.parts.emplace_back(level, indices.front());
        lastIndices = indices;
    }
    if (!p.parts.empty() && colNumbers.size() > 1)
        refuse(name, "колонна сдвоена, а лист делится дальше: сдвоенным пишется только "
                     "последнее обозначение");

    // joined sheets: as many as the latitude asks, the first the left one of its group,
    // the others following it in the same row
    p.count = static_cast<int>(lastIndices.size());
    // A count of 1 will do here, as the southern edge does not depend on how many sheets are
    // joined.
    const double south = frameOf(Parsed{p.row, p.col, p.parts, 1}).south;
    const long scale = p.parts.empty() ? 1000000 : rule(p.parts.back().first).scale;
    const int want = joined(south, scale);
    const int cols = p.parts.empty() ? 60 : rule(p.parts.back().first).cols;
    // At 1:50,000 north of 76°, four sheets are wanted from a division of two columns, and 2 % 4
    // is not 0.
    if (want > 1 && cols % want != 0)
        refuse(name, "севернее 76° листы 1:" + std::to_string(scale) +
                         " собираются из соседних листов; такие листы не поддерживаются");
    // Column of the first sheet within its division, counted from 0. Groups start at multiples of
    // want, which divides cols, so an aligned group cannot run over the end of its row.
    const int first = p.parts.empty() ? p.col - 1 : p.parts.back().second % cols;
    for (std::size_t k = 1; k < lastIndices.size(); ++k)
        if (lastIndices[k] != lastIndices[0] + static_cast<int>(k))
            refuse(name, "сдвоенные листы идут подряд в одном ряду");
    // P-37-12,13 passes the test for consecutive numbers but spans two rows; its first column is
    // 11, and 11 % 2 = 1 gives it away.
    if (p.count != want || first % want != 0) {
        // Builds the group the reader probably meant for the message: for P-38 the column becomes
        // 38 - 37 % 2 = 37, and the name offered is P-37,38.
        Parsed expected = p;
        expected.count = want;
        if (p.parts.empty())
            expected.col = p.col - (p.col - 1) % want;
        else
            expected.parts.back().second -= first % want;
        refuse(name, want == 1 ? "южнее 60° листы не сдваиваются: " +
                                     nameOf(Parsed{p.row, p.col, p.parts, 1})
                               : "здесь лист издаётся как " + nameOf(expected));
    }
    SheetFrame f = frameOf(p);
    // The canonical name, not the text given, because sheetNeighbours compares it with names made
    // by sheetName.
    f.name = nameOf(p);
    return f;
}

std::string sheetName(double lat, double lon, long scale) {
    if (!std::isfinite(lat) || !std::isfinite(lon))
        throw NomenclatureError("место не задано числами");
    if (lat < 0)
        throw NomenclatureError("листы южного полушария не поддерживаются");
    if (lat >= 88)
        throw NomenclatureError("севернее 88° (полярный лист Z) листы не поддерживаются");
    // a longitude past 180° is a slip of the keys (537 for 53.7), not a place to wrap to
    if (std::abs(lon) > 180) {
        char text[64];
        std::snprintf(text, sizeof text, "долгота %g вне −180…180°", lon);
        throw NomenclatureError(text);
    }
    // Takes 180 to -180, so that meridian belongs to column 1.
    lon = wrappedLongitude(lon);
    std::vector<Level> chain;
    switch (scale) {
    case 1000000:
        break;
    case 500000:
        chain = {Level::Half};
        break;
    case 200000:
        chain = {Level::Fifth};
        break;
    case 100000:
    case 50000:
    case 25000:
    case 10000:
        chain = {Level::Tenth};
        // The tests add up: 1:10,000 passes all three and gets four levels, 1:50,000 gets two.
        if (scale <= 50000)
            chain.push_back(Level::Fiftieth);
        if (scale <= 25000)
            chain.push_back(Level::Quarter);
        if (scale <= 10000)
            chain.push_back(Level::Tenthousandth);
        break;
    default:
        throw NomenclatureError("масштаб 1:" + std::to_string(scale) +
                                " не из ряда 1:1 000 000, 500 000, 200 000, 100 000, 50 000, "
                                "25 000, 10 000");
    }
    Parsed p;
    p.row = static_cast<int>(std::floor(lat / 4));
    // Just below 180° the sum can round to 360, which would give column 61 without the limit.
    p.col = std::min(60, static_cast<int>(std::floor((lon + 180) / 6)) + 1);
    double north = 4.0 * p.row + 4, west = (p.col - 1) * 6.0 - 180, height = 4, width = 6;
    for (const Level level : chain) {
        const LevelRule& r = rule(level);
        height /= r.rows;
        width /= r.cols;
        // A point on the southern edge lands one past the last row: for latitude 52 in N-37 at
        // 1:100,000 the quotient is 12, clamped to 11.
        const int row =
            std::clamp(static_cast<int>(std::floor((north - lat) / height)), 0, r.rows - 1);
        const int col =
            std::clamp(static_cast<int>(std::floor((lon - west) / width)), 0, r.cols - 1);
        north -= row * height;
        west += col * width;
        // For 55.75, 37.62 at 1:100,000 the row is 0 and the column floor(1.62 / 0.5) = 3, so the
        // index is 3 and the name N-37-004.
        p.parts.emplace_back(level, row * r.cols + col);
    }
    const int want = joined(north - height, scale);
    const int cols = p.parts.empty() ? 60 : rule(p.parts.back().first).cols;
    if (want > 1 && cols % want != 0)
        throw NomenclatureError("севернее 76° листы 1:" + std::to_string(scale) +
                                " собираются из соседних листов; такие листы не поддерживаются");
    if (want > 1) {
        if (p.parts.empty()) {
            p.col -= (p.col - 1) % want;
        } else {
            auto& last = p.parts.back().second;
            // Moves to the left sheet of the group: index 27 in twelve columns is column 3, and
            // joined in pairs it becomes 26, written 027,028.
            last -= (last % cols) % want;
        }
        p.count = want;
    }
    return nameOf(p);
}

// Steps one sheet's height or width from the centre, clockwise from north, and asks sheetName what
// lies there.
std::vector<std::string> sheetNeighbours(const SheetFrame& s) {
    const double h = s.north - s.south, w = s.east - s.west;
    const double lat = (s.north + s.south) / 2, lon = (s.east + s.west) / 2;
    const int steps[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    std::vector<std::string> out;
    for (const auto& d : steps) {
        const double a = lat + d[0] * h;
        // There are no rows south of the equator or from 88° up, and sheetName would throw for
        // them; sheets at those limits get fewer neighbours.
        if (a < 0 || a >= 88)
            continue;
        // a composite band's neighbours north or south may be joined differently: the sheet at
        // the middle of the side is the one named
        const std::string n = sheetName(a, lon + d[1] * w, s.scale);
        // Two steps can meet in one joined sheet: from O-37, north (39° E) and north-east (45° E)
        // both fall in P-37,38.
        if (std::find(out.begin(), out.end(), n) == out.end() && n != s.name)
            out.push_back(n);
    }
    return out;
}

namespace {
// Degrees and minutes (of a bound given to the minute or finer), for the quadrangle's name.
std::string boundText(double v, const char* positive, const char* negative) {
    const double a = std::abs(v);
    // Rounding before the split makes the carry exact: 52.99999999 becomes 318000 and reads
    // 53°00'.
    long minutes = std::lround(a * 60 * 100); // hundredths of a minute
    char text[48];
    if (minutes % 100 == 0)
        std::snprintf(text, sizeof text, "%ld°%02ld'", minutes / 6000, minutes / 100 % 60);
    else
        std::snprintf(text, sizeof text, "%ld°%05.2f'", minutes / 6000, (minutes % 6000) / 100.0);
    return std::string(text) + (v < 0 ? negative : positive);
}
} // namespace

QuadrangleFrame quadrangleFrame(double south, double north, double west, double east,
                                int zoneWidth) {
    if (zoneWidth != 3 && zoneWidth != 6)
        throw NomenclatureError("зона шириной 3° или 6°");
    // Phrased as a negated condition so that a NaN bound, for which each comparison is false, is
    // refused too.
    if (!(std::abs(south) <= 84 && std::abs(north) <= 84 && south < north))
        throw NomenclatureError("южная и северная границы рамки — в пределах 84°, южная южнее "
                                "северной");
    if (!(west >= -180 && east <= 180 && west < east))
        throw NomenclatureError("западная и восточная границы рамки — от -180° до 180°, западная "
                                "западнее восточной");
    // Widths alone are compared, so a frame may cross a zone's edge; its middle then decides the
    // zone.
    if (east - west > zoneWidth || north - south > 6)
        throw NomenclatureError("рамка шире своей зоны или выше 6°");
    QuadrangleFrame q;
    q.zoneWidth = zoneWidth;
    SheetFrame& f = q.frame;
    f.south = south, f.north = north, f.west = west, f.east = east;
    const double middle = (west + east) / 2;
    if (zoneWidth == 3) {
        // zones of 3° numbered by their central meridian's multiple of 3 (9° E: zone 3)
        f.zone = static_cast<int>(std::lround(middle / 3));
        // Must come before the number is made positive. A middle of 9° W gives -3 and a meridian
        // of -9°, then zone 117; in the other order the meridian would be 351°.
        q.centralMeridian = 3.0 * f.zone;
        if (f.zone <= 0)
            f.zone += 120;
    } else {
        // as the series' sheets: 1 … 30 east of Greenwich, 31 … 60 west
        f.zone = static_cast<int>(std::floor(middle / 6)) + 1;
        // The same order matters here: a middle of 3° W gives zone 0 and meridian -3°, and the
        // number becomes 60 afterwards.
        q.centralMeridian = 6.0 * f.zone - 3;
        if (f.zone <= 0)
            f.zone += 60;
    }
    // Takes the final, positive zone number as the millions: zone 7 gives 7500000.
    q.falseEasting = f.zone * 1e6 + 500000;
    // the usual scale nearest (by ratio) to one that makes the frame about half a metre across
    constexpr double kRadius = 6371000, kRadian = 3.14159265358979323846 / 180;
    const double wide = (east - west) * kRadian * kRadius * std::cos((south + north) / 2 * kRadian);
    const double tall = (north - south) * kRadian * kRadius;
    // The diagonal is to take 0.6 m on paper, so 30 km on the ground asks for 1:50,000. A sphere
    // is exact enough to pick from a list.
    const double wanted = std::hypot(wide, tall) / 0.6;
    long best = 0;
    // Logarithms compare ratios: for 36000 wanted, 50000 (1.39 times) beats 25000 (1.44 times),
    // though 25000 is closer by difference. A best of 0 means none yet and is tested first, before
    // its logarithm is needed.
    for (const long scale : {5000L, 10000L, 20000L, 25000L, 50000L, 75000L, 100000L, 200000L,
                             250000L, 500000L, 1000000L})
        if (!best || std::abs(std::log(scale / wanted)) < std::abs(std::log(best / wanted)))
            best = scale;
    f.scale = best;
    f.name = boundText(south, "N", "S") + "-" + boundText(north, "N", "S") + " " +
             boundText(west, "E", "W") + "-" + boundText(east, "E", "W");
    return q;
}

FrameRequest frameRequest(std::string_view text) {
    // four numbers first: bounds; else a name
    std::vector<double> numbers;
    std::size_t at = 0;
    auto skip = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ';'))
            ++at;
    };
    // Stops at the first token that is not a number, or after four, with at on the start of what
    // follows. A datum name beginning with a digit is thus not taken for a fifth bound.
    for (skip(); numbers.size() < 4 && at < text.size(); skip()) {
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ';')
            ++end;
        std::string token(text.substr(at, end - at));
        // Accepts a decimal comma, 52,5 for 52.5, which is why a comma cannot separate the bounds.
        std::replace(token.begin(), token.end(), ',', '.');
        char* stop = nullptr;
        const double v = std::strtod(token.c_str(), &stop);
        // The number must fill its token, so 52N ends the run; the words inf and nan, which strtod
        // reads, fail isfinite.
        if (token.empty() || *stop || !std::isfinite(v))
            break;
        numbers.push_back(v);
        at = end;
    }
    FrameRequest r;
    // A sheet name starts with a row letter, so it yields no number. The whole text goes on, and
    // an empty one is refused there.
    if (numbers.empty()) {
        r.sheet = sheetFromName(text);
        return r;
    }
    if (numbers.size() < 4)
        throw NomenclatureError("рамка другой серии задаётся четырьмя числами — юг, север, "
                                "запад, восток в градусах — и датумом после них");
    std::string datum(text.substr(at));
    int width = 6;
    const std::string three = "3°";
    while (!datum.empty() && (datum.back() == ' ' || datum.back() == '\t'))
        datum.pop_back();
    // A trailing 3° asks for zones of that width and is cut off before the datum is looked up. The
    // comparison is in bytes, the degree sign taking two; a text of nothing but 3° stays as the
    // name.
    if (datum.size() > three.size() &&
        datum.compare(datum.size() - three.size(), three.size(), three) == 0) {
        width = 3;
        datum.resize(datum.size() - three.size());
        while (!datum.empty() && datum.back() == ' ')
            datum.pop_back();
    }
    const auto d = findOziDatum(datum);
    // The ellipsoid is sought after the datum is found, so testing e covers both misses and makes
    // d valid below.
    const auto e = d ? findOziEllipsoid(d->ellipsoid) : std::nullopt;
    if (!e)
        throw NomenclatureError(datum.empty() ? "после границ рамки нужен датум из списка "
                                                "OziExplorer (например, Potsdam Rauenberg DHDN)"
                                              : "датума «" + datum + "» нет в списке OziExplorer");
    r.quadrangle = quadrangleFrame(numbers[0], numbers[1], numbers[2], numbers[3], width);
    // The frame is copied so that callers find it in sheet for both kinds of request; the datum
    // and ellipsoid are set for bounds alone.
    r.sheet = r.quadrangle->frame;
    r.datum = std::string(d->name);
    r.semiMajorAxis = static_cast<double>(e->a);
    r.inverseFlattening = static_cast<double>(e->invf);
    return r;
}

} // namespace geodesy
