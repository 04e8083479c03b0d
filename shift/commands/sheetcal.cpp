#include "commands.h"
#include "textforms.h"

#include <cmath>
#include <cstdio>

namespace dravolt {

using namespace calibration;

namespace {

std::string pointLine(int n, const ImagePixel& p, double lat, double lon) {
    char name[16];
    std::snprintf(name, sizeof name, "Point%02d", n);
    return std::string(name) + ",xy," + rightAligned4(std::llround(p.x)) + "," +
           rightAligned4(std::llround(p.y)) + ",in, deg," + degreesText(lat) + "," +
           minutesText(lat) + ",N," + degreesText(lon) + "," + minutesText(lon) +
           ",E, grid,   ,           ,           ,N";
}

} // namespace

Document SheetCalibration(const geodesy::SheetFrame& sheet, const std::array<ImagePixel, 4>& at,
                          std::string_view imageLine, long long width, long long height) {
    for (const ImagePixel& p : at)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            throw calibration::Error("Угол рамки задан не числом. Привязка не составлена");
    // the corners clockwise from the north-west, as the points and the corner block give them
    const double lat[4] = {sheet.north, sheet.north, sheet.south, sheet.south};
    const double lon[4] = {sheet.west, sheet.east, sheet.east, sheet.west};
    std::vector<std::string> l = {"OziExplorer Map Data File Version 2.2",
                                  sheet.name,
                                  std::string(imageLine),
                                  "1 ,Map Code,",
                                  "Pulkovo 1942 (1),WGS 84,   0.0000,   0.0000,WGS 84",
                                  "Reserved 1",
                                  "Reserved 2",
                                  "Magnetic Variation,,,E",
                                  "Map Projection,Transverse Mercator,PolyCal,No,AutoCalOnly,No,"
                                  "BSBUseWPX,No"};
    for (int k = 0; k < 4; ++k)
        l.push_back(pointLine(k + 1, at[k], lat[k], lon[k]));
    for (int k = 5; k <= 30; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "Point%02d", k);
        l.push_back(std::string(name) + ",xy,     ,     ,in, deg,    ,        ,N,    ,        ,E,"
                                        " grid,   ,           ,           ,N");
    }
    // the sheet's own zone, its grid as the sheets print it: the zone's number before the
    // easting (7 500 000 m in zone 7)
    auto field = [](double v, int decimals) {
        std::string s = numberText(v, decimals);
        return std::string(s.size() < 16 ? 16 - s.size() : 0, ' ') + s;
    };
    l.push_back("Projection Setup," + field(0, 9) + "," + field(6.0 * sheet.zone - 3, 9) + "," +
                field(1, 9) + "," + field(sheet.zone * 1e6 + 500000, 2) + "," + field(0, 2) +
                ",,,,,");
    l.push_back("Map Feature = MF ; Map Comment = MC");
    l.push_back("Track File = TF");
    l.push_back("Moving Map Parameters = Y");
    l.push_back("MM0,Yes");
    l.push_back("MMPNUM,4");
    for (int k = 0; k < 4; ++k)
        l.push_back("MMPXY," + std::to_string(k + 1) + "," + std::to_string(std::llround(at[k].x)) +
                    "," + std::to_string(std::llround(at[k].y)));
    // nine decimals, as some programs write them: the frame's corners exactly enough that the
    // corner recalibration gives back the same Point lines
    auto exact = [](double v) {
        std::string s = numberText(v, 9);
        return std::string(s.size() < 14 ? 14 - s.size() : 0, ' ') + s;
    };
    for (int k = 0; k < 4; ++k)
        l.push_back("MMPLL," + std::to_string(k + 1) + "," + exact(lon[k]) + "," + exact(lat[k]));
    // metres a pixel along the northern edge, on a sphere of the mean radius: what the format
    // keeps for the zoom, not for the fit
    constexpr double kRadian = 3.14159265358979323846 / 180;
    const double metres =
        (sheet.east - sheet.west) * kRadian * 6371000 * std::cos(sheet.north * kRadian);
    const double pixels = std::hypot(at[1].x - at[0].x, at[1].y - at[0].y);
    l.push_back("MM1B," + fixedPoint(pixels > 0 ? metres / pixels : 0));
    l.push_back("MOP,Map Open Position,0,0");
    l.push_back("IWH,Map Image Width/Height," + std::to_string(width) + "," +
                std::to_string(height));
    return Document(l, true);
}

} // namespace dravolt
