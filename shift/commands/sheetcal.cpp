#include "codepage.h"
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

const char* const kCornerNames[4] = {"северо-западный", "северо-восточный", "юго-восточный",
                                     "юго-западный"};

std::string cornerName(std::size_t k) {
    return "Угол рамки " + std::to_string(k + 1) + " (" + kCornerNames[k] + ")";
}

// A corner's coordinate as people read it: whole pixels as they are, a fraction to a tenth,
// a far-off number in a short form.
std::string pixelText(double v) {
    if (std::abs(v) >= 1e7) {
        char s[32];
        std::snprintf(s, sizeof s, "%.3g", v);
        return s;
    }
    return numberText(v, v == std::round(v) ? 0 : 1);
}

// The sine of the turn from a→b to b→c, clockwise on the image (y down) positive; 0 where a
// side has no length.
double turnSine(const ImagePixel& a, const ImagePixel& b, const ImagePixel& c) {
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    const double lengths = std::hypot(ux, uy) * std::hypot(vx, vy);
    return lengths > 0 ? (ux * vy - uy * vx) / lengths : 0;
}

} // namespace

std::string FrameCornerProblem(const std::vector<ImagePixel>& at, long long width, long long height,
                               int quarterTurns) {
    if (at.empty() || at.size() > 4)
        return {};
    const std::size_t k = at.size() - 1;
    const ImagePixel& p = at[k];
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return cornerName(k) + " задан не числом";
    if (p.x < 0 || p.y < 0 || p.x > double(width) || p.y > double(height))
        return cornerName(k) + " вне снимка " + std::to_string(width) + "×" +
               std::to_string(height) + ": " + pixelText(p.x) + ", " + pixelText(p.y);
    // the pixels the file will hold; a frame's corners lie far apart on its scan
    const double apart = std::max(2.0, 0.05 * double(std::min(width, height)));
    for (std::size_t j = 0; j < k; ++j) {
        if (std::llround(at[j].x) == std::llround(p.x) &&
            std::llround(at[j].y) == std::llround(p.y))
            return cornerName(k) + " совпадает с углом " + std::to_string(j + 1);
        if (std::hypot(at[j].x - p.x, at[j].y - p.y) < apart)
            return cornerName(k) + " слишком близко к углу " + std::to_string(j + 1);
    }
    // The northern side runs to the right, give or take a scan turned by less than 45°: four
    // corners clicked round from another one make a frame too, turned by a quarter.
    // (on a scan known to be turned by quarter turns, the way the turn puts the side)
    const int q = ((quarterTurns % 4) + 4) % 4;
    const double ex = q == 0 ? 1 : q == 2 ? -1 : 0, ey = q == 1 ? 1 : q == 3 ? -1 : 0;
    const double along = (p.x - at[0].x) * ex + (p.y - at[0].y) * ey,
                 aside = (p.x - at[0].x) * ey - (p.y - at[0].y) * ex;
    if (k == 1 && !(along > std::abs(aside)))
        return q == 0 ? cornerName(k) +
                            " должен быть правее северо-западного: углы рамки щёлкают по часовой "
                            "стрелке, начиная с северо-западного (левого верхнего)"
                      : cornerName(k) + " не там, куда его ставит поворот снимка на " +
                            std::to_string(q * 90) + "°";
    // The frame turns by a right angle at each corner, give or take the projection's few
    // degrees and a skewed scan; within ten degrees of no turn the corners are on one line.
    const double kLine = std::sin(10 * 3.14159265358979323846 / 180);
    const double kRight = std::sin(45 * 3.14159265358979323846 / 180);
    auto turn = [&](std::size_t a, std::size_t b, std::size_t c) -> std::string {
        const double s = turnSine(at[a], at[b], at[c]);
        const std::string which =
            std::to_string(a + 1) + ", " + std::to_string(b + 1) + " и " + std::to_string(c + 1);
        if (std::abs(s) < kLine)
            return "Углы рамки " + which + " на одной линии";
        if (s < 0)
            return cornerName(k) +
                   " не по порядку: углы рамки идут по часовой стрелке — северо-западный, "
                   "северо-восточный, юго-восточный, юго-западный";
        if (s < kRight)
            return "Углы рамки " + which + " не дают прямого угла, как у рамки листа";
        return {};
    };
    std::string problem;
    if (k >= 2)
        problem = turn(k - 2, k - 1, k);
    if (problem.empty() && k == 3) // the frame closes
        problem = turn(2, 3, 0);
    if (problem.empty() && k == 3)
        problem = turn(3, 0, 1);
    return problem;
}

std::string FrameProblem(const std::array<ImagePixel, 4>& at, long long width, long long height,
                         int quarterTurns) {
    for (std::size_t k = 1; k <= at.size(); ++k)
        if (std::string why = FrameCornerProblem(
                std::vector<ImagePixel>(at.begin(), at.begin() + k), width, height, quarterTurns);
            !why.empty())
            return why;
    return {};
}

Document SheetCalibration(const geodesy::SheetFrame& sheet, const std::array<ImagePixel, 4>& at,
                          std::string_view imageLine, long long width, long long height,
                          int quarterTurns) {
    return FrameCalibration(sheet, "Pulkovo 1942 (1)", 6.0 * sheet.zone - 3,
                            sheet.zone * 1e6 + 500000, at, imageLine, width, height, quarterTurns);
}

Document FrameCalibration(const geodesy::SheetFrame& sheet, std::string_view datum,
                          double centralMeridian, double falseEasting,
                          const std::array<ImagePixel, 4>& at, std::string_view imageLine,
                          long long width, long long height, int quarterTurns) {
    if (const std::string why = FrameProblem(at, width, height, quarterTurns); !why.empty())
        throw calibration::Error(why + ". Привязка не составлена");
    // the name as the file's other text: the series' letters А…Г are Cyrillic
    const std::string name = utf8ToCp1251(sheet.name).value_or(sheet.name);
    // the corners clockwise from the north-west, as the points and the corner block give them
    const double lat[4] = {sheet.north, sheet.north, sheet.south, sheet.south};
    const double lon[4] = {sheet.west, sheet.east, sheet.east, sheet.west};
    std::vector<std::string> l = {"OziExplorer Map Data File Version 2.2",
                                  name,
                                  std::string(imageLine),
                                  "1 ,Map Code,",
                                  std::string(datum) + ",WGS 84,   0.0000,   0.0000,WGS 84",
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
    l.push_back("Projection Setup," + field(0, 9) + "," + field(centralMeridian, 9) + "," +
                field(1, 9) + "," + field(falseEasting, 2) + "," + field(0, 2) + ",,,,,");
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
