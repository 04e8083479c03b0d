#include "commands.h"
#include "fields.h"
#include "numbers.h"
#include "pointline.h"
#include "textforms.h"

namespace dravolt {

using namespace calibration;

std::string shiftRecord(long double northSec, long double eastSec) {
    return "Shifted,sec," + generalText(northSec) + ",N," + generalText(eastSec) + ",E";
}

Document OffsetShift(const Document& doc, long double northSec, long double eastSec) {
    Document out = doc;
    if (northSec == 0 && eastSec == 0)
        return out;
    out.replace(6, shiftRecord(northSec, eastSec));
    const long double dN = northSec / 3600.0L, dE = eastSec / 3600.0L;

    const std::size_t n = out.lineCount();
    std::size_t i = 9;
    bool projection = false;
    for (; i < n; ++i) {
        const std::string_view l = out.line(i);
        if (beginsWith(l, "Point") && !isBlank(field(l, 3))) {
            const PointPosition p = readPointPosition(l, false);
            out.replace(i, MergeFields(l, pointCoordinates(l, p.lat + dN, p.lon + dE)));
        }
        if (beginsWith(out.line(i), "Projection")) {
            projection = true;
            break;
        }
    }
    if (!projection)
        return out;

    for (++i; i < n; ++i) {
        const std::string_view l = out.line(i);
        if (beginsWith(l, "MMPLL")) {
            const long double lat = readDecimal(field(l, 4)) + dN;
            const long double lon = readDecimal(field(l, 3)) + dE;
            out.replace(i,
                        MergeFields(l, ",," + decimalDegreesText(lon) + "," + decimalDegreesText(lat)));
        }
        if (beginsWith(out.line(i), "MM1B"))
            break;
    }
    return out;
}

} // namespace dravolt
