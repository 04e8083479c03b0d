#include "WGS2SKLib.h"
#include "commands.h"
#include "fields.h"
#include "numbers.h"
#include "pointline.h"
#include "textforms.h"

namespace dravolt {

using namespace calibration;

bool pulkovoToWgs84(double& lat, double& lon) {
    const long double la = lat, lo = lon;
    lat = static_cast<double>(geodesy::WGSLat(la, lo, 0));
    lon = static_cast<double>(geodesy::WGSLon(la, lo, 0));
    return true;
}

namespace {

void convertOrThrow(const DatumConverter& convert, double& lat, double& lon) {
    if (!convert(lat, lon))
        throw DatumConversionError(
            "Не удалось пересчитать координаты в WGS84 через OziExplorer: он не отвечает или "
            "больше не знает датум карты. Привязка не изменена");
}

} // namespace

Document DatumChangeToWGS84(const Document& doc, const DatumConverter& convert) {
    Document out = doc;
    const std::size_t n = out.lineCount();
    std::size_t i = 0;
    bool projection = false;
    for (; i < n; ++i) {
        const std::string_view l = out.line(i);
        const bool endsPass = beginsWith(l, "Projection");
        if (beginsWith(l, "Point") && !isBlank(field(l, 3))) {
            // held as doubles, as the converters take them
            const PointPosition p = readPointPosition(l, true);
            double lat = static_cast<double>(p.lat), lon = static_cast<double>(p.lon);
            convertOrThrow(convert, lat, lon);
            out.replace(i, MergeFields(l, pointCoordinates(l, lat, lon)));
        }
        if (endsPass) {
            projection = true;
            break;
        }
    }
    if (projection) {
        for (++i; i < n; ++i) {
            const std::string_view l = out.line(i);
            if (beginsWith(l, "MMPLL")) {
                double lat = static_cast<double>(readDecimal(field(l, 4)));
                double lon = static_cast<double>(readDecimal(field(l, 3)));
                convertOrThrow(convert, lat, lon);
                out.replace(i, MergeFields(l, ",," + decimalDegreesText(lon) + "," +
                                                  decimalDegreesText(lat)));
            }
            if (beginsWith(out.line(i), "MM1B"))
                break;
        }
    }
    out.replace(4, MergeFields(out.line(4), "WGS 84"));
    return out;
}

} // namespace dravolt
