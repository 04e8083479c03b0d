/*
 * Rebuilds the Point lines of a calibration from its corner block. The corner entries first fill
 * four slots, each needing one pixel and one place; then a check refuses the document if a slot is
 * incomplete, and only after that is the output built. Lines before the Point run and after it are
 * copied, while the run itself is rewritten or dropped. The source document is const, so an
 * exception at any stage leaves it as it was.
 */
#include "commands.h"
#include "fields.h"
#include "layout.h"
#include "numbers.h"
#include "textforms.h"
#include "walker.h"

#include <algorithm>
#include <array>

namespace dravolt {

using namespace calibration;
using namespace calibration::layout;

namespace {

// The pixel and the place of a corner come from different lines, so each has its own flag. Zero is
// a valid coordinate, which is why presence can't be read from the values.
struct Corner {
    long long x = 0, y = 0; // pixels, kept as read: mosaics can be wider than 65,535 pixels
    double lon = 0, lat = 0;
    bool hasPixel = false, hasPlace = false;
};

std::size_t cornerIndex(std::int32_t number, std::size_t lineNo) {
    if (number < 1 || number > 4)
        throw CornerError("Номер угла " + std::to_string(number) + " в строке " +
                          std::to_string(lineNo + 1) +
                          " вне диапазона от 1 до 4. Привязка не изменена");
    return static_cast<std::size_t>(number - 1);
}

// Latitude and longitude are each written as degrees and minutes taken from the same value. The
// grid fields stay blank, so the rebuilt points no longer count as grid points in hasGridPoints.
std::string cornerPointLine(int n, const Corner& c) {
    return "Point0" + std::to_string(n) + ",xy," + rightAligned4(c.x) + "," + rightAligned4(c.y) +
           ",in, deg," + degreesText(c.lat) + "," + minutesText(c.lat) + ",N," +
           degreesText(c.lon) + "," + minutesText(c.lon) + ",E, grid,   ,           ,           ,N";
}

} // namespace

Document CornerRecalibration(const Document& doc) {
    std::array<Corner, 4> corners{};
    for (const CornerEntry& e : cornerBlock(doc)) {
        const std::size_t i = e.line;
        onLine(i, [&] {
            if (e.pixel) {
                const std::int32_t x = readInteger(e.first);
                const std::int32_t n = readInteger(e.number);
                const std::int32_t y = readInteger(e.second);
                // All three numbers are read before the slot is looked up, so an unreadable number
                // is reported ahead of a corner number out of range.
                Corner& c = corners[cornerIndex(n, i)];
                if (c.hasPixel)
                    throw CornerError("MMPXY," + std::to_string(n) + " повторяется в строке " +
                                      std::to_string(i + 1) + ". Привязка не изменена");
                c.x = x;
                c.y = y;
                c.hasPixel = true;
            } else {
                const std::int32_t n = readInteger(e.number);
                const long double lon = readDecimal(e.first);
                const long double lat = readDecimal(e.second);
                Corner& c = corners[cornerIndex(n, i)];
                if (c.hasPlace)
                    throw CornerError("MMPLL," + std::to_string(n) + " повторяется в строке " +
                                      std::to_string(i + 1) + ". Привязка не изменена");
                c.lon = static_cast<double>(lon);
                c.lat = static_cast<double>(lat);
                c.hasPlace = true;
            }
        });
    }
    // every corner once, with its pixel and its place: none is made up
    std::string missing;
    // Collects every gap before throwing, so one message names them all: corner 2 without a pixel
    // and corner 4 without a place give "MMPXY,2, MMPLL,4".
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const std::string n = std::to_string(k + 1);
        if (!corners[k].hasPixel)
            missing += (missing.empty() ? "" : ", ") + ("MMPXY," + n);
        if (!corners[k].hasPlace)
            missing += (missing.empty() ? "" : ", ") + ("MMPLL," + n);
    }
    if (!missing.empty())
        throw CornerError("В блоке углов не хватает строк: " + missing + ". Привязка не изменена");

    // Rebuilt in one pass: deleting lines one by one would be quadratic.
    calibration::DocumentBuilder out(0, doc.lineCount());
    std::size_t i = 0;
    // The min keeps a document shorter than the header from being read past its end.
    for (; i < std::min(kFirstPointLine, doc.lineCount()); ++i)
        out.append(doc.line(i));
    // Only the unbroken run of Point lines is handled; the first other line ends it, and whatever
    // follows is copied unchanged. A matching line has at least the five characters of "Point", so
    // substr(5, 2) can't throw.
    for (; i < doc.lineCount() && beginsWith(doc.line(i), "Point"); ++i) {
        // the two characters after "Point" number the point
        const std::int32_t n = onLine(i, [&] { return readInteger(doc.line(i).substr(5, 2)); });
        // Points 1 to 4 take the corner of the same number, and a Point line with another number
        // is left out, so the old fit has no part in the new one.
        if (n >= 1 && n <= 4)
            out.append(cornerPointLine(n, corners[static_cast<std::size_t>(n - 1)]));
    }
    for (; i < doc.lineCount(); ++i)
        out.append(doc.line(i));
    return std::move(out).finish(doc.finalLineBreak());
}

} // namespace dravolt
