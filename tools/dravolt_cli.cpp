// dravolt-cli: the calibration edits of Dravolt's window for batch work. A file processed here
// comes out byte for byte as the window would save it after the same command.

#include "codepage.h"
#include "commands.h"
#include "fields.h"
#include "fileio.h"
#include "nomenclature.h"
#include "numbers.h"
#include "platform.h"
#include "textforms.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using calibration::Document;

const char* const kUsage =
    "usage: dravolt-cli info FILE...\n"
    "       dravolt-cli shift --north SEC --east SEC [-i | -o OUT] FILE...\n"
    "       dravolt-cli corners [-i | -o OUT] FILE...\n"
    "       dravolt-cli wgs84 [--method gost2008] [-i | -o OUT] FILE...\n"
    "       dravolt-cli points [-o OUT.gpx] FILE\n"
    "       dravolt-cli sheet NAME\n"
    "       dravolt-cli sheet --at LAT LON --scale N\n"
#ifdef MCT_WITH_GEOREF
    "       dravolt-cli locate [--map-datum] FILE X Y\n"
    "       dravolt-cli locate --inverse [--map-datum] FILE LAT LON\n"
    "       dravolt-cli locate --residuals FILE\n"
    "       dravolt-cli calibrate --sheet NAME --corners X1,Y1,X2,Y2,X3,Y3,X4,Y4 IMAGE\n"
    "                             [-o OUT.map]\n"
    "       dravolt-cli calibrate [--sheet NAME] --find-corners [-v] IMAGE [-o OUT.map]\n"
    "       dravolt-cli calibrate --find-corners [-v] IMAGE...\n"
    "       dravolt-cli calibrate --frame S,N,W,E --datum NAME [--zone-width 3|6]\n"
    "                             [--grid METRES] --find-corners [-v] | --corners ... IMAGE\n"
    "       dravolt-cli export [--format geotiff|mbtiles|kmz] [--png] [--quality Q]\n"
    "                          [--draw-order N] [--method gost2008] [-q] FILE... -o OUT\n"
#endif
    "       dravolt-cli --help | --version\n"
    "\n"
    "  info     one line a file: ozi=yes|no grid=yes|no corners=4|no datum=NAME\n"
    "  shift    move every coordinate by arc seconds north and east (-3600 to 3600)\n"
    "  corners  rebuild the calibration points of a grid map from its four corners\n"
    "  wgs84    convert a calibration to WGS 84: Pulkovo 1942 by its closed formulas, any other\n"
    "           datum of OziExplorer's list by the Molodensky formulas; --method gost2008\n"
    "           converts Pulkovo 1942 by GOST R 51794-2008 (7 parameters, about 3 m)\n"
    "  points   the calibration points as GPX 1.1 waypoints on WGS 84, for any map program\n"
    "  sheet    the frame of a topographic sheet on Pulkovo 1942 from its name (N-37-004): its\n"
    "           scale, Gauss-Kruger zone and corners NW NE SE SW in decimal degrees; with --at,\n"
    "           the name of the sheet of scale N (1000000 ... 10000) that holds a place\n"
#ifdef MCT_WITH_GEOREF
    "  locate   the place that pixel X Y of the image shows, as LAT LON in decimal degrees on\n"
    "           WGS 84 (--map-datum: on the calibration's datum), by a first-order fit to the\n"
    "           calibration points; --inverse gives the pixel X Y of a place; --residuals\n"
    "           lists each point with how far the fit puts it off: metres and pixels\n"
    "  calibrate  a calibration of a scanned sheet from its name and the pixels of its\n"
    "           frame's corners NW, NE, SE, SW (Pulkovo 1942, the sheet's Gauss-Kruger zone);\n"
    "           --find-corners finds the frame on the scan (upright or turned by quarter\n"
    "           turns, 5 degrees either way; a mirrored scan refused), the name from --sheet\n"
    "           or the scan's file name (N-37-004_1985.tif); several IMAGEs are each\n"
    "           calibrated beside themselves (IMAGE.map, left as it is if there); -v says\n"
    "           what was found where a frame is not trusted; --frame: a sheet of another\n"
    "           series, a quadrangle by its bounds in degrees on a datum of OziExplorer's list,\n"
    "           in the Transverse Mercator of its centre's 6-degree (or 3-degree) zone; --grid:\n"
    "           the step of that projection's kilometre grid printed on it, which then\n"
    "           confirms the frame as a sheet's grid does\n"
    "  export   the scans of calibrations in one file (the format by OUT's extension where\n"
    "           --format is not given): a GeoTIFF in the first map's projection for GIS,\n"
    "           MBTiles of Web Mercator tiles for phones (JPEG, PNG where a tile is partly\n"
    "           empty; --png: PNG throughout), a KMZ of JPEG ground overlays for handhelds\n"
    "           (at most 100 of 1024 x 1024, the map reduced to fit). Several FILEs make an\n"
    "           atlas: each scan cut to its frame's corners (MMPXY). Places go to WGS 84 as\n"
    "           wgs84 takes them (--method gost2008 likewise); --quality: of JPEG (85)\n"
#endif
    "  -i       rewrite each FILE in place\n"
    "  -o OUT   write the result to OUT (one FILE only)\n"
    "With one FILE and neither -i nor -o the result goes to standard output.\n"
    "Exit status: 0 all done, 1 a file failed or was refused, 2 usage error.\n";

int usage(const std::string& why) {
    std::cerr << "dravolt-cli: " << why << "\nTry 'dravolt-cli --help'\n";
    return 2;
}

std::optional<long double> arcSeconds(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v, std::chars_format::fixed);
    if (ec != std::errc() || p != end || !std::isfinite(v) || v < -3600 || v > 3600)
        return std::nullopt;
    return v;
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

// dravolt-cli sheet: the nomenclature of the topographic series, both ways.
int sheet(const std::vector<std::string>& args) {
    try {
        if (args.size() == 2 && args[1].rfind("--", 0) != 0) {
            const geodesy::SheetFrame f = geodesy::sheetFromName(args[1]);
            std::cout << "name=" << f.name << " scale=" << f.scale << " zone=" << f.zone << "\n";
            const std::pair<const char*, std::pair<double, double>> corners[] = {
                {"NW", {f.north, f.west}},
                {"NE", {f.north, f.east}},
                {"SE", {f.south, f.east}},
                {"SW", {f.south, f.west}}};
            for (const auto& [corner, at] : corners)
                std::cout << corner << " " << calibration::numberText(at.first, 9) << " "
                          << calibration::numberText(at.second, 9) << "\n";
            return 0;
        }
        std::optional<double> lat, lon, scale;
        for (cli::Arguments arg(args); arg.next();) {
            if (arg.name() == "--at") {
                const auto a = arg.value(), b = arg.value();
                lat = a ? cli::decimal(*a) : std::nullopt;
                lon = b ? cli::decimal(*b) : std::nullopt;
                if (!lat || !lon)
                    return usage("--at takes LAT LON in decimal degrees");
            } else if (arg.name() == "--scale") {
                const auto v = arg.value();
                scale = v ? cli::decimal(*v) : std::nullopt;
                if (!scale)
                    return usage("--scale takes a number such as 100000");
            } else {
                return usage("sheet takes NAME, or --at LAT LON --scale N");
            }
        }
        if (!lat || !scale)
            return usage("sheet takes NAME, or --at LAT LON --scale N");
        std::cout << geodesy::sheetName(*lat, *lon, std::lround(*scale)) << "\n";
        return 0;
    } catch (const geodesy::NomenclatureError& e) {
        std::cerr << "dravolt-cli: " << e.what() << "\n";
        return 1;
    }
}

int run(int argc, char** argv) {
    const std::vector<std::string> args = cli::arguments(argc, argv);
    if (args.empty())
        return usage("a command is needed");
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "dravolt-cli 1.3\n";
        return 0;
    }
    const std::string command = args[0];
    if (command == "sheet")
        return sheet(args);
#ifdef MCT_WITH_GEOREF
    // The map model needs the raster library, whose loading would slow every other command:
    // it lives in a helper program of its own.
    if (command == "locate" || command == "calibrate" || command == "export")
        return cli::runHelper("dravolt-georef", argc, argv);
#endif
    if (command != "info" && command != "shift" && command != "corners" && command != "wgs84" &&
        command != "points")
        return usage("unknown command '" + command + "'");

    std::optional<long double> north, east;
    bool gost2008 = false;
    bool inPlace = false;
    std::optional<std::string> out;
    std::vector<std::string> files;
    for (cli::Arguments arg(args); arg.next();) {
        const std::string& a = arg.name();
        if (command == "shift" && (a == "--north" || a == "--east")) {
            const auto v = arg.value();
            const auto sec = v ? arcSeconds(*v) : std::nullopt;
            if (!sec)
                return usage(
                    a + " takes arc seconds from -3600 to 3600, with \".\" as decimal separator");
            (a == "--north" ? north : east) = sec;
        } else if (command == "wgs84" && a == "--method") {
            const auto v = arg.value();
            if (!v || (*v != "gost2008" && *v != "formulas"))
                return usage("--method takes gost2008 or formulas");
            gost2008 = *v == "gost2008";
        } else if (command != "info" && command != "points" && a == "-i") {
            inPlace = true;
        } else if (command != "info" && a == "-o") {
            out = arg.value();
            if (!out)
                return usage("-o takes a file name");
        } else if (a == "--") {
            const auto after = arg.rest();
            files.insert(files.end(), after.begin(), after.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
        if (arg.valueLeft())
            return usage(a + " takes no value");
    }
    if (files.empty())
        return usage("no FILE given");
    if (command == "shift" && (!north || !east))
        return usage("shift needs --north and --east");
    if (inPlace && out)
        return usage("-i and -o exclude each other");
    if (out && files.size() != 1)
        return usage("-o takes one FILE only");
    if (command == "points" && files.size() != 1)
        return usage("points takes one FILE");
    if (command != "info" && !inPlace && !out && files.size() != 1)
        return usage("several FILEs need -i");
    if (out) {
        // -o never replaces the input, however spelled: -i says that
        try {
            calibration::refuseInputAsOutput(calibration::pathFromUtf8(*out),
                                             {calibration::pathFromUtf8(files[0])});
        } catch (const calibration::FileError& e) {
            std::cerr << files[0] << ": " << e.what()
                      << (command == "points" ? "\n" : "; to rewrite it in place use -i\n");
            return 1;
        }
    }

    int status = 0;
    for (const std::string& file : files) {
        auto refuse = [&](const std::string& why) {
            std::cerr << file << ": " << why << "\n";
            status = 1;
        };
        try {
            const Document doc =
                Document::load(calibration::readFile(calibration::pathFromUtf8(file)));
            // The window's own rules and words decide; the command line never talks to
            // OziExplorer.
            constexpr auto kAfterOpen = dravolt::CornerVariant::AfterOpen;
            const dravolt::DocumentFacts facts = dravolt::documentFacts(doc);
            const dravolt::ConverterChoice conversion = dravolt::chooseConverter(
                facts, {}, kAfterOpen,
                gost2008 ? dravolt::ConversionMethod::Gost2008 : dravolt::ConversionMethod::Usual);
            if (command == "info") {
                // what is no calibration has no datum line to name
                std::cout << file << ": ozi=" << yesNo(facts.isOziFile);
                if (facts.isOziFile)
                    std::cout << " grid=" << yesNo(facts.hasGridPoints)
                              << " corners=" << (facts.fourCorners ? "4" : "no")
                              << " datum=" << calibration::cp1251ToUtf8(facts.datum);
                std::cout << "\n";
                continue;
            }
            const bool onWgs84 = facts.datum == dravolt::kWGS84Name;
            const std::string unavailable =
                !facts.isOziFile       ? std::string("не привязка OziExplorer")
                : command == "shift"   ? dravolt::shiftUnavailable(facts, kAfterOpen)
                : command == "corners" ? dravolt::cornersUnavailable(facts, kAfterOpen)
                : command == "points"
                    // the points of a calibration in degrees, on a datum that converts
                    ? (!dravolt::shiftUnavailable(facts, kAfterOpen).empty()
                           ? dravolt::shiftUnavailable(facts, kAfterOpen)
                       : onWgs84 ? std::string()
                                 : conversion.unavailable)
                    : conversion.unavailable;
            if (!unavailable.empty()) {
                refuse(unavailable);
                continue;
            }
            if (command == "points") {
                const std::string gpx = dravolt::PointsGpx(
                    doc, onWgs84 ? nullptr : &*conversion.convert, "dravolt-cli 1.3");
                if (out)
                    calibration::writeFileAtomically(calibration::pathFromUtf8(*out), gpx);
                else
                    cli::writeOut(gpx);
                continue;
            }
            const Document result =
                command == "shift" ? dravolt::OffsetShift(doc, *north, *east)
                : command == "corners"
                    ? dravolt::CornerRecalibration(doc)
                    : dravolt::DatumChangeToWGS84(doc, *conversion.convert, conversion.concurrent);
            const std::string_view saved = result.saved();
            if (inPlace)
                calibration::writeFileAtomically(calibration::pathFromUtf8(file), saved);
            else if (out)
                calibration::writeFileAtomically(calibration::pathFromUtf8(*out), saved);
            else
                cli::writeOut(saved);
        } catch (const calibration::ConversionError& e) {
            std::string where;
            if (e.line)
                where = " (line " + std::to_string(*e.line + 1) + ")";
            refuse(calibration::withFullStop(e.what()) + where);
        } catch (const calibration::Error& e) {
            refuse(e.what());
        }
    }
    return status;
}
} // namespace

int main(int argc, char** argv) {
    cli::setUpOutput();
    return cli::finishOutput("dravolt-cli", run(argc, argv));
}
