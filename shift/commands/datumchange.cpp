/*
 * Takes the positions in a calibration to WGS 84. formulaConverter picks a function from the
 * datum's name, and DatumChangeToWGS84 applies whatever converter it is given to the point and
 * corner lines and renames the datum. Each position goes through convertOrThrow, whose exception
 * abandons the rewrite; the source document is const, so a failure part way leaves it unchanged.
 */
#include "WGS2SKLib.h"
#include "commands.h"
#include "datums.h"
#include "fields.h"
#include "layout.h"
#include "pointline.h"
#include "walker.h"

#include <cmath>

namespace dravolt {

using namespace calibration;
using namespace calibration::layout;

bool pulkovoToWgs84(double& lat, double& lon) {
    const geodesy::LatLon wgs = geodesy::WGSLatLon(lat, lon, 0);
    lat = static_cast<double>(wgs.lat);
    lon = static_cast<double>(wgs.lon);
    return true;
}

bool pulkovoToWgs84Gost2008(double& lat, double& lon) {
    const geodesy::LatLon wgs = geodesy::pulkovoToWgs84Gost2008(lat, lon);
    lat = static_cast<double>(wgs.lat);
    lon = static_cast<double>(wgs.lon);
    return true;
}

bool gost2008Converts(const std::string& datum) { return beginsWith(datum, "Pulkovo 1942"); }

std::optional<DatumConverter> formulaConverter(const std::string& datum, geodesy::Helmert* shift) {
    // The prefix test precedes the list lookup, so a name such as "Pulkovo 1942 (1)" gets the
    // closed formulas even if the list also holds it.
    if (beginsWith(datum, "Pulkovo 1942")) {
        const geodesy::MolodenskyParameters& p = geodesy::pulkovo1942();
        if (shift)
            *shift = {p.dx, p.dy, p.dz, 0, 0, 0, 0};
        return DatumConverter(pulkovoToWgs84);
    }
    const auto listed = geodesy::findOziDatum(datum);
    if (!listed)
        return std::nullopt;
    const auto ellipsoid = geodesy::findOziEllipsoid(listed->ellipsoid);
    if (!ellipsoid)
        return std::nullopt;
    // Written only once both lookups have succeeded; a call that returns nothing leaves the
    // caller's shift as it was.
    if (shift)
        *shift = {listed->dx, listed->dy, listed->dz, 0, 0, 0, 0};
    const geodesy::MolodenskyParameters p = geodesy::molodenskyToWgs84(
        ellipsoid->a, ellipsoid->invf, listed->dx, listed->dy, listed->dz);
    // p is computed once and captured by value, so the converter can outlive this call and does
    // not repeat the lookups for each position.
    return DatumConverter([p](double& lat, double& lon) {
        const geodesy::LatLon wgs = geodesy::molodensky(p, lat, lon, 0);
        lat = static_cast<double>(wgs.lat);
        lon = static_cast<double>(wgs.lon);
        return true;
    });
}

namespace {

// Converts one position of line i, held as doubles as the converters take them. A position
// that is no finite number, before or after, is refused: it must never reach the file.
void convertOrThrow(const DatumConverter& convert, std::size_t i, double& lat, double& lon) {
    auto where = [i] { return "в строке " + std::to_string(i + 1); };
    if (!std::isfinite(lat) || !std::isfinite(lon))
        throw DatumConversionError("Координаты " + where() +
                                   " слишком велики для пересчёта в WGS84. Привязка не изменена");
    // The formula converters above return true for every input, so false comes from a converter
    // passed in from elsewhere, such as one through OziExplorer.
    if (!convert(lat, lon))
        throw DatumConversionError(
            "Не удалось пересчитать координаты в WGS84 через OziExplorer: он не отвечает или "
            "больше не знает датум карты. Привязка не изменена");
    if (!std::isfinite(lat) || !std::isfinite(lon))
        throw DatumConversionError("Пересчёт координат " + where() +
                                   " в WGS84 не дал числа. Привязка не изменена");
}

} // namespace

Document DatumChangeToWGS84(const Document& doc, const DatumConverter& convert, bool concurrent) {
    // With concurrent set, the callback may run on several threads at once: each call writes only
    // its own locals and out, which leaves convert as the shared part the caller must vouch for.
    return rewriteCoordinateLines(
        doc, {kFirstPointLine, true},
        [&](std::size_t i, std::string_view l, LineKind kind, std::string& out) {
            // held as doubles, as the converters take them
            if (kind == LineKind::Point) {
                const FieldCut line = pointFields(l);
                const PointPosition p = readPointPosition(line, true);
                double lat = static_cast<double>(p.lat), lon = static_cast<double>(p.lon);
                convertOrThrow(convert, i, lat, lon);
                movedPointLine(line, lat, lon, out);
            } else {
                const FieldCut line = cornerFields(l);
                const CornerPosition c = readCornerPosition(line);
                double lat = static_cast<double>(c.lat), lon = static_cast<double>(c.lon);
                convertOrThrow(convert, i, lat, lon);
                movedCornerLine(line, lat, lon, out);
            }
        },
        {{kDatumLine, MergeFields(doc.line(kDatumLine), kWGS84Name)}}, concurrent ? kEveryCore : 1);
}

} // namespace dravolt
