/*
 * Shifts a whole calibration by a fixed offset in arc seconds and judges whether a measured offset
 * is plausible. The shift goes through the common line rewriter, which also puts a record of the
 * offset on its own header line.
 */
#include "commands.h"
#include "fields.h"
#include "layout.h"
#include "pointline.h"
#include "textforms.h"
#include "walker.h"

#include <cmath>

namespace dravolt {

using namespace calibration;
using namespace calibration::layout;

std::string shiftRecord(long double northSec, long double eastSec) {
    return "Shifted,sec," + generalText(northSec) + ",N," + generalText(eastSec) + ",E";
}

Document OffsetShift(const Document& doc, long double northSec, long double eastSec) {
    // A zero shift returns the document as it is, so an existing shift record isn't overwritten
    // either.
    if (northSec == 0 && eastSec == 0)
        return doc;
    // Seconds to degrees: 36 seconds are 0.01 degrees. Positive values move north and east,
    // negative ones south and west.
    const long double dN = northSec / 3600.0L, dE = eastSec / 3600.0L;
    // pure arithmetic: a long calibration is shifted on all cores
    return rewriteCoordinateLines(
        doc, {kFirstPointLine, true},
        [&](std::size_t, std::string_view l, LineKind kind, std::string& out) {
            if (kind == LineKind::Point) {
                const FieldCut line = pointFields(l);
                const PointPosition p = readPointPosition(line, false);
                // The position is signed by its letters: 10 degrees S shifted north by 36 seconds
                // goes from -10 to -9.99, and is written as 9 degrees 59.4 minutes, still S.
                movedPointLine(line, p.lat + dN, p.lon + dE, out);
            } else {
                const FieldCut line = cornerFields(l);
                const CornerPosition c = readCornerPosition(line);
                movedCornerLine(line, c.lat + dN, c.lon + dE, out);
            }
        },
        {{kShiftLine, shiftRecord(northSec, eastSec)}}, kEveryCore);
}

MeasuredOffset judgeMeasuredOffset(double northSec, double eastSec) {
    if (northSec == 0 && eastSec == 0)
        return MeasuredOffset::None;
    // The comparison is negated so that NaN, which fails every comparison, lands in BeyondLimit.
    // An offset exactly at the limit passes.
    if (!(std::abs(northSec) <= kShiftLimitSeconds && std::abs(eastSec) <= kShiftLimitSeconds))
        return MeasuredOffset::BeyondLimit;
    // The length of the whole offset counts, not each part: if the limit admits them, 200 and 250
    // seconds give about 320 and are Unlikely.
    return std::hypot(northSec, eastSec) > 300 ? MeasuredOffset::Unlikely : MeasuredOffset::Usual;
}

} // namespace dravolt
