// dravolt-cli's commands that need the raster library, as a program of its own that alone
// loads it: locate (the calibration's pixel-to-place model) and calibrate (a calibration of a
// scanned sheet, the image's size read through the library). dravolt-cli runs it with its own
// arguments.

#include "codepage.h"
#include "commands.h"
#include "datums.h"
#include "dravolt_common.h"
#include "export.h"
#include "fileio.h"
#include "framefinder.h"
#include "image.h"
#include "longitude.h"
#include "model.h"
#include "nomenclature.h"
#include "platform.h"
#include "textforms.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using calibration::Document;
using cli::usage;

std::string fixed(double v, int decimals) { return calibration::numberText(v, decimals); }

// dravolt-cli locate: the calibration's pixel-to-place model, to be checked from outside.
int locate(const std::vector<std::string>& args) {
    // Flags and operands share one loop. Each option test needs rest to be empty, so once the
    // first operand is in, the remaining arguments are operands even with a leading minus: in
    // "locate FILE -33.5 18.2" the -33.5 is kept as a number and not refused as an unknown option.
    bool mapDatum = false, inverse = false, residuals = false;
    std::vector<std::string> rest;
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (rest.empty() && a == "--map-datum")
            mapDatum = true;
        else if (rest.empty() && a == "--inverse")
            inverse = true;
        else if (rest.empty() && a == "--residuals")
            residuals = true;
        else if (rest.empty() && a == "--")
            continue;
        else if (rest.empty() && a.size() > 1 && a[0] == '-' && !cli::decimal(a))
            return usage("неизвестный параметр «" + a + "»");
        else
            rest.push_back(a);
    }
    // --residuals reports on the calibration's own points, so neither a direction nor a datum
    // applies to it. The combination is refused rather than ignored.
    if (residuals && (inverse || mapDatum))
        return usage("--residuals: другие параметры не нужны");
    // One operand with --residuals, three otherwise. The reads of rest[0] to rest[2] below rely on
    // this check.
    if (rest.size() != (residuals ? 1u : 3u))
        return usage(residuals ? "locate --residuals: нужен один ФАЙЛ"
                               : "locate: нужны ФАЙЛ и два числа");
    std::optional<double> a, b;
    // a and b stay empty with --residuals. Only the other two branches dereference them, and both
    // are reached with the numbers parsed.
    if (!residuals) {
        a = cli::decimal(rest[1]);
        b = cli::decimal(rest[2]);
        // The message quotes the first operand that failed: when a has a value the culprit must be
        // rest[2], otherwise it is rest[1].
        if (!a || !b)
            return usage("«" + (a ? rest[2] : rest[1]) + "» — не число");
    }
    const std::string& file = rest[0];
    try {
        const Document doc = Document::load(calibration::readFile(calibration::pathFromUtf8(file)));
        const georef::Model model = georef::Model::fromDocument(doc);
        if (residuals) {
            // Without residuals there is nothing to list, so this is a failure with status 1 and
            // not an empty success. The call itself was well formed, hence not status 2.
            if (model.residuals().empty()) {
                std::cerr << file << ": невязки есть только у трёх точек привязки и больше\n";
                return 1;
            }
            // points() and residuals() are read in parallel, entry i of one belonging to entry i
            // of the other.
            for (std::size_t i = 0; i < model.points().size(); ++i) {
                const auto& p = model.points()[i];
                const auto& r = model.residuals()[i];
                // Point names are held in Windows-1251 as the calibration has them, while standard
                // output carries UTF-8, so the name is converted before it is written.
                std::cout << calibration::cp1251ToUtf8(p.name) << " " << fixed(p.pixel.x, 3) << " "
                          << fixed(p.pixel.y, 3) << " " << fixed(r.metres, 3) << " m "
                          << fixed(r.pixels, 3) << " px\n";
            }
        } else if (inverse) {
            // With --inverse the two operands are a place, latitude first, and the answer is a
            // pixel. Without it they are pixel x and y and the answer is latitude, then longitude,
            // so the output of one direction can be fed to the other as it stands. Nine decimals
            // of a degree are about 0.1 mm on the ground.
            const georef::LatLon g{*a, *b};
            const georef::Pixel p = mapDatum ? model.fromMapDatum(g) : model.fromWgs84(g);
            std::cout << fixed(p.x, 3) << " " << fixed(p.y, 3) << "\n";
        } else {
            const georef::Pixel p{*a, *b};
            const georef::LatLon g = mapDatum ? model.toMapDatum(p) : model.toWgs84(p);
            // -180 to 180, also on a map across 180°
            std::cout << fixed(g.lat, 9) << " " << fixed(geodesy::wrappedLongitude(g.lon), 9)
                      << "\n";
        }
    } catch (const calibration::Error& e) {
        // Failures to read the file, to parse it or to build the model all end here, with the file
        // named and status 1. Status 2 is kept for a wrong call.
        std::cerr << file << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// The frame a calibration is made for: a sheet of the series on Pulkovo 1942 by its name, or a
// quadrangle of another series by its bounds, on a datum of the list.
struct Frame {
    // Filled for both kinds of frame. For a quadrangle it is a copy of quadrangle->frame, so code
    // that needs just the corners' frame need not ask which kind it has.
    geodesy::SheetFrame sheet;
    // Its presence is what tells the two kinds apart: it picks the corner finder in findCorners
    // and the calibration class in writeSheetCalibration.
    std::optional<geodesy::QuadrangleFrame> quadrangle;
    std::string datum = "Pulkovo 1942 (1)";
    // Read only when quadrangle is set, by the search for its corners. A gridStep of 0 means that
    // --grid was not given.
    double semiMajorAxis = 0, inverseFlattening = 0, gridStep = 0;
};

// Leaves quadrangle empty, which sends the frame down the path for sheets of the series in both
// places that choose.
Frame sheetFrame(const geodesy::SheetFrame& sheet) {
    Frame f;
    f.sheet = sheet;
    return f;
}

// The calibration of a scanned sheet with its frame's corners at `at`, into OUT or to standard
// output. Returns the exit status; says what failed.
int writeSheetCalibration(const Frame& frame, const std::array<dravolt::ImagePixel, 4>& at,
                          const std::string& image, const georef::Raster& raster,
                          const std::optional<std::string>& out, int quarterTurns = 0) {
    namespace fs = std::filesystem;
    // The image as the calibration beside it names it: its file name alone when the calibration
    // goes into the image's folder (however either is spelled), else its whole path.
    std::error_code ec;
    // Made absolute first, so that a bare "scan.tif" has a parent folder to compare with the
    // output's.
    const fs::path absoluteImage = fs::absolute(calibration::pathFromUtf8(image));
    const fs::path outFolder =
        out ? fs::absolute(calibration::pathFromUtf8(*out)).parent_path() : fs::path();
    // equivalent compares the folders themselves and not their spelling, so a link or a ".." still
    // counts as the same place. If it cannot tell, ec takes the error, the result is false and the
    // whole path is written. For scans/a.tif, "-o scans/a.map" stores "a.tif", while "-o
    // other/a.map" stores the absolute path.
    const bool beside = !out || fs::equivalent(outFolder, absoluteImage.parent_path(), ec);
    const std::string line = calibration::utf8Path(
        beside ? absoluteImage.filename() : absoluteImage.lexically_normal().make_preferred());
    // The image's name goes into the calibration as Windows-1251 bytes. A name that has no such
    // form is refused here, before anything is written, since a substituted letter would point at
    // another file.
    const auto bytes = calibration::utf8ToCp1251(line);
    if (!bytes) {
        std::cerr << image << ": в имени снимка есть буквы, которых нет в Windows-1251\n";
        return 1;
    }
    // A quadrangle brings its own datum, central meridian and false easting. A sheet of the series
    // needs none of them passed, its class being made for that one system.
    const std::string saved =
        (frame.quadrangle ? dravolt::FrameCalibration(frame.sheet, frame.datum,
                                                      frame.quadrangle->centralMeridian,
                                                      frame.quadrangle->falseEasting, at, *bytes,
                                                      raster.width(), raster.height(), quarterTurns)
                          : dravolt::SheetCalibration(frame.sheet, at, *bytes, raster.width(),
                                                      raster.height(), quarterTurns))
            .save();
    // Written atomically, so an interrupted or failed write does not leave half a calibration
    // under the target's name. Errors thrown here are left to the caller's catch; a nonzero return
    // from this function means a message has already been printed.
    if (out)
        calibration::writeFileAtomically(calibration::pathFromUtf8(*out), saved);
    else
        cli::writeOut(saved);
    return 0;
}

// The sheet a scan shows: the one --sheet names, else the one its file name starts with.
std::optional<geodesy::SheetFrame> sheetOfScan(const std::optional<std::string>& name,
                                               const std::string& image) {
    // A sheet given by --sheet wins, and the file name is not looked at.
    if (name)
        return geodesy::sheetFromName(*name);
    const std::string stem = calibration::utf8Path(calibration::pathFromUtf8(image).stem());
    const std::string fromFile = georef::sheetNameOfFile(stem);
    if (fromFile.empty()) {
        // The one case that returns nothing, and it says why itself. The caller must therefore not
        // print a second reason.
        std::cerr << image
                  << ": имя файла не называет листа (N-37-004.tif): укажите --sheet НОМЕНКЛАТУРА\n";
        return std::nullopt;
    }
    const geodesy::SheetFrame sheet = geodesy::sheetFromName(fromFile);
    // A sheet taken from the file name is announced, because a misnamed scan would otherwise be
    // placed on the wrong sheet without a word.
    std::cerr << image << ": лист " << sheet.name << ", по имени файла\n";
    return sheet;
}

// calibrate --find-corners: the corners found on each scan. One scan goes to OUT or standard
// output; several are each calibrated beside themselves (IMAGE's name with .map; an existing
// file there is left as it is), with a line for each saying what was done, and a summary.
int findCorners(const std::optional<std::string>& name, const std::optional<Frame>& given,
                const std::vector<std::string>& images, const std::optional<std::string>& out,
                bool verbose) {
    namespace fs = std::filesystem;
    // More than one scan changes where the results go and what is said. calibrate refuses --sheet,
    // --frame and -o in that case, so name, given and out are all empty in a batch.
    const bool batch = images.size() > 1;
    int found = 0, kept = 0;
    for (const std::string& image : images) {
        const fs::path imagePath = calibration::pathFromUtf8(image);
        fs::path target = imagePath;
        target.replace_extension(".map");
        // In a batch each scan has its own target beside it. For one scan this is OUT, and empty
        // means standard output.
        const std::optional<std::string> to =
            batch ? std::optional(calibration::utf8Path(target)) : out;
        // a scan left for the corners to be given, and why (when not said already)
        auto needsClicks = [&](const std::string& why, bool clicks = true) {
            // The reason goes to standard error and the batch's status line to standard output.
            // For a single scan no status line is written, since standard output may be carrying
            // the calibration itself.
            if (!why.empty())
                std::cerr << image << ": " << why << "\n";
            if (batch)
                cli::writeOut((clicks ? "нужны щелчки: " : "не привязан: ") + image + "\n");
        };
        // The try is inside the loop, so a scan that fails is reported and the next one still gets
        // its turn.
        try {
            // Replacing the extension can give the input back: an image named a.map has a.map as
            // its target. The check comes before the test for an existing file, which would
            // otherwise count the image as a calibration already made.
            if (to)
                calibration::refuseInputAsOutput(calibration::pathFromUtf8(*to), {imagePath});
            std::error_code ec;
            // Tested before the raster is opened, so running the same batch again costs no search
            // for scans already done. With a.tif and a.png in one folder both lead to a.map, and
            // the second is counted as kept once the first has been written.
            if (batch && fs::exists(target, ec)) {
                // a calibration already made is no failure: said, counted apart
                cli::writeOut("уже есть, оставлена как есть: " + calibration::utf8Path(target) +
                              "\n");
                ++kept;
                continue;
            }
            // From here to the end of the try, target is the frame to look for and no longer the
            // output path.
            std::optional<Frame> target = given;
            if (!target) {
                const std::optional<geodesy::SheetFrame> sheet = sheetOfScan(name, image);
                if (sheet)
                    target = sheetFrame(*sheet);
            }
            if (!target) {
                // No reason is passed, as sheetOfScan has already said it.
                needsClicks({});
                continue;
            }
            const georef::Raster raster = georef::Raster::open(imagePath);
            // A quadrangle's search also needs its ellipsoid and the grid step; a sheet's needs
            // only the frame.
            const georef::FoundFrame frame =
                target->quadrangle
                    ? georef::findQuadrangleFrame(raster, *target->quadrangle,
                                                  target->semiMajorAxis, target->inverseFlattening,
                                                  target->gridStep)
                    : georef::findSheetFrame(raster, target->sheet);
            std::array<dravolt::ImagePixel, 4> at{};
            // The order of the corners is carried over unchanged into the same array that
            // --corners fills: NW, NE, SE, SW of the map, whichever way the scan is turned.
            for (int k = 0; k < 4; ++k)
                at[k] = {frame.corners[k].x, frame.corners[k].y};
            // A nonzero status here means the image's name would not go into Windows-1251, which
            // has been said already. Other failures arrive as exceptions.
            if (writeSheetCalibration(*target, at, image, raster, to, frame.quarterTurns) != 0) {
                needsClicks({});
                continue;
            }
            // Counted only after the calibration is out, so the summary never includes a scan
            // whose write failed.
            ++found;
            if (frame.quarterTurns != 0)
                std::cerr << image << ": "
                          << georef::turnSaid(frame.quarterTurns, frame.turnDegrees) << "\n";
            if (batch)
                cli::writeOut("привязан: " + image + " -> " + *to + "\n");
        } catch (const georef::FrameNotFound& e) {
            // (no corners make a right calibration of a mirrored scan)
            if (e.clicksHelp())
                needsClicks(std::string(e.what()) + "; укажите углы в --corners");
            else
                needsClicks(e.what(), false);
            if (verbose && !e.details().empty())
                std::cerr << image << ": " << e.details() << "\n";
        } catch (const calibration::Error& e) {
            needsClicks(e.what(), false); // a scan not read, a file not written: no clicks help
        }
    }
    // Scans left alone are taken out of the total. With 5 scans, 1 kept and 3 found, the summary
    // says 3 of 4 and mentions the 1 apart; the status is 1, because 3 + 1 is not 5.
    if (batch)
        cli::writeOut(
            "углы найдены на " + std::to_string(found) + " из " +
            std::to_string(images.size() - kept) + " снимков" +
            (kept ? ", привязок оставлено как были: " + std::to_string(kept) : std::string()) +
            "\n");
    return found + kept == static_cast<int>(images.size()) ? 0 : 1;
}

// dravolt-cli calibrate: a calibration of a scanned topographic sheet.
int calibrate(const std::vector<std::string>& args) {
    std::optional<std::string> name, corners, out, bounds, datum;
    std::optional<double> grid;
    int zoneWidth = 6;
    bool find = false, verbose = false;
    std::vector<std::string> rest;
    for (cli::Arguments arg(args); arg.next();) {
        const std::string& a = arg.name();
        if (a == "-v" || a == "--verbose")
            verbose = true;
        else if (a == "--sheet")
            name = arg.value();
        else if (a == "--frame")
            bounds = arg.value();
        else if (a == "--datum")
            datum = arg.value();
        else if (a == "--zone-width") {
            // The value is compared as text, so "6.0" is refused. A missing value fails the same
            // test.
            const auto v = arg.value();
            if (!v || (*v != "3" && *v != "6"))
                return usage("--zone-width: нужно 3 или 6");
            zoneWidth = *v == "3" ? 3 : 6;
        } else if (a == "--grid") {
            const auto v = arg.value();
            // A missing value and one that is no number both end as nullopt and get the same
            // message. Zero is refused, as gridStep uses it for "not given".
            grid = v ? cli::decimal(*v) : std::nullopt;
            if (!grid || !(*grid > 0 && *grid <= 100000))
                return usage("--grid: нужен шаг сетки в метрах");
        } else if (a == "--corners")
            corners = arg.value();
        else if (a == "--find-corners")
            find = true;
        else if (a == "-o")
            out = arg.value();
        else if (const auto why = arg.operand(rest))
            return usage(*why);
        // A flag such as --verbose does not ask for a value, so in "--verbose=1" the attached text
        // is still there after the branch and is refused here instead of being dropped.
        if (arg.valueLeft())
            return usage(a + ": значение не нужно");
    }
    if (find && corners)
        return usage("calibrate: нужен --corners или --find-corners, не оба");
    if (bounds && name)
        return usage("calibrate: нужен --sheet или --frame, не оба");
    // True when exactly one of the two is given: bounds mean nothing without their datum, and a
    // datum is only used with bounds.
    if (bool(bounds) != bool(datum))
        return usage("--frame ЮГ,СЕВЕР,ЗАПАД,ВОСТОК задаётся вместе с --datum ДАТУМ");
    std::optional<Frame> given;
    if (bounds) {
        const std::optional<std::vector<double>> numbers = cli::decimals(*bounds);
        if (!numbers)
            return usage("--frame: нужны четыре числа через запятую: ЮГ,СЕВЕР,ЗАПАД,ВОСТОК");
        const std::vector<double>& v = *numbers;
        if (v.size() != 4)
            return usage("--frame: нужны четыре числа: ЮГ,СЕВЕР,ЗАПАД,ВОСТОК в градусах");
        const auto d = geodesy::findOziDatum(*datum);
        // e is empty both when the datum is unknown and when its ellipsoid is, so the one test of
        // e below also covers the later use of d.
        const auto e = d ? geodesy::findOziEllipsoid(d->ellipsoid) : std::nullopt;
        if (!e) {
            std::cerr << "dravolt-cli: --datum: «" << *datum
                      << "» нет в списке датумов OziExplorer\n";
            return 1;
        }
        try {
            Frame f;
            // The bounds come in the order of the option: south, north, west, east. Bounds that
            // cannot make a frame throw, which is reported with status 1.
            f.quadrangle = geodesy::quadrangleFrame(v[0], v[1], v[2], v[3], zoneWidth);
            f.sheet = f.quadrangle->frame;
            f.datum = std::string(d->name);
            f.semiMajorAxis = static_cast<double>(e->a);
            f.inverseFlattening = static_cast<double>(e->invf);
            f.gridStep = grid.value_or(0);
            given = f;
        } catch (const calibration::Error& e) {
            std::cerr << "dravolt-cli: --frame: " << e.what() << "\n";
            return 1;
        }
    } else if (grid || zoneWidth != 6) {
        return usage("--zone-width и --grid задаются только с --frame");
    }
    if (find) {
        if (rest.empty())
            return usage("calibrate --find-corners: нужен один СНИМОК или больше");
        // One sheet, frame or output cannot serve several scans, so each must take its sheet from
        // its own file name and its target from its own path.
        if (rest.size() > 1 && (name || out || given))
            return usage("несколько СНИМКОВ привязываются каждый рядом с собой, по листу из "
                         "имени файла: без --sheet, --frame и -o");
        return findCorners(name, given, rest, out, verbose);
    }
    // Without --find-corners all three parts are needed: a frame from --sheet or --frame, the
    // corners, and exactly one image.
    if ((!name && !given) || !corners || rest.size() != 1)
        return usage("calibrate: нужны --sheet НОМЕНКЛАТУРА (или --frame Ю,С,З,В --datum ДАТУМ), "
                     "--corners X1,Y1,...,X4,Y4 и один СНИМОК");
    std::array<dravolt::ImagePixel, 4> at{};
    {
        const std::optional<std::vector<double>> v = cli::decimals(*corners);
        if (!v)
            return usage("--corners: нужны восемь чисел через запятую");
        if (v->size() != 8)
            return usage("--corners: нужны восемь чисел — пиксели NW, NE, SE, SW");
        // Pairs are taken in order: k = 1 reads numbers 2 and 3, counted from 0, which are x and y
        // of the NE corner.
        for (int k = 0; k < 4; ++k)
            at[k] = {(*v)[2 * k], (*v)[2 * k + 1]};
    }
    const std::string& image = rest[0];
    const std::filesystem::path imagePath = calibration::pathFromUtf8(image);
    try {
        if (out)
            calibration::refuseInputAsOutput(calibration::pathFromUtf8(*out), {imagePath});
        const Frame frame = given ? *given : sheetFrame(geodesy::sheetFromName(*name));
        std::optional<georef::Raster> raster;
        // A try of its own, so that an unreadable image is reported under the image's name and not
        // under the program's.
        try {
            raster = georef::Raster::open(imagePath);
        } catch (const georef::ImageError& e) {
            std::cerr << image << ": " << e.what() << "\n";
            return 1;
        }
        const std::vector<dravolt::ImagePixel> given(at.begin(), at.end());
        // The corners are checked as growing lists, first NW alone, then NW and NE, up to all
        // four. The message is therefore about the earliest corner that spoils the set.
        for (std::size_t k = 1; k <= given.size(); ++k) {
            const std::string why = dravolt::FrameCornerProblem(
                {given.begin(), given.begin() + static_cast<std::ptrdiff_t>(k)}, raster->width(),
                raster->height());
            if (!why.empty()) {
                std::cerr << "dravolt-cli: --corners: " << why << "\n";
                return 1;
            }
        }
        // The quarter turns stay at 0: the corners were named one by one, so no turn was worked
        // out by a search.
        return writeSheetCalibration(frame, at, image, *raster, out);
    } catch (const calibration::Error& e) {
        std::cerr << "dravolt-cli: " << e.what() << "\n";
        return 1;
    }
}

// dravolt-cli export: calibrated scans into one GeoTIFF, MBTiles, SQLiteDB or KMZ file.
int exportMaps(const std::vector<std::string>& args) {
    std::optional<std::string> out, format;
    std::vector<std::string> files;
    georef::ExportOptions options;
    auto method = dravolt::ConversionMethod::Usual;
    bool quiet = false;
    for (cli::Arguments arg(args); arg.next();) {
        const std::string& a = arg.name();
        if (a == "-o") {
            out = arg.value();
        } else if (a == "--format") {
            format = arg.value();
            // A missing value is refused at once. Left empty, format would look as if the option
            // had not been given and the output's extension would decide.
            if (!format)
                return usage("--format: нужно geotiff, mbtiles, sqlitedb или kmz");
        } else if (a == "--png") {
            options.png = true;
        } else if (a == "--quiet" || a == "-q") {
            quiet = true;
        } else if (a == "--draw-order" || a == "--quality") {
            const auto v = arg.value();
            const auto n = v ? cli::decimal(*v) : std::nullopt;
            const bool order = a == "--draw-order";
            // The floor comparison admits whole numbers only: 12.5 is refused, 12 passes. The
            // ranges also keep the cast to int below from overflowing.
            if (!n || *n != std::floor(*n) || (order ? std::abs(*n) > 1e6 : *n < 1 || *n > 100))
                return usage(order ? "--draw-order: нужно целое число"
                                   : "--quality: нужно целое число от 1 до 100");
            (order ? options.drawOrder : options.jpegQuality) = static_cast<int>(*n);
        } else if (a == "--method") {
            const auto v = arg.value();
            if (!v || (*v != "gost2008" && *v != "formulas"))
                return usage("--method: нужно gost2008 или formulas");
            method = *v == "gost2008" ? dravolt::ConversionMethod::Gost2008
                                      : dravolt::ConversionMethod::Usual;
        } else if (const auto why = arg.operand(files)) {
            return usage(*why);
        }
        if (arg.valueLeft())
            return usage(a + ": значение не нужно");
    }
    if (!out || files.empty())
        return usage("export: нужны один ФАЙЛ или больше и -o ВЫХОД");
    const std::filesystem::path outPath = calibration::pathFromUtf8(*out);
    // An explicit --format wins over the output's extension. Without it formatFromName sets
    // options.format from the name, and returns false if it knows no format for it.
    if (format) {
        if (*format == "geotiff")
            options.format = georef::ExportFormat::GeoTiff;
        else if (*format == "mbtiles")
            options.format = georef::ExportFormat::MBTiles;
        else if (*format == "sqlitedb")
            options.format = georef::ExportFormat::SQLiteDB;
        else if (*format == "kmz")
            options.format = georef::ExportFormat::Kmz;
        else
            return usage("--format: нужно geotiff, mbtiles, sqlitedb или kmz");
    } else if (!georef::formatFromName(outPath, options.format)) {
        return usage("нужен --format: имя ВЫХОДА не кончается ни на .tif, ни на .mbtiles, ни на "
                     ".sqlitedb, ни на .kmz");
    }
    // Checked only now, because the format may have come from the output's name.
    if (options.png && options.format != georef::ExportFormat::MBTiles &&
        options.format != georef::ExportFormat::SQLiteDB)
        return usage("--png только для MBTiles и SQLiteDB");

    // Every calibration is read and gets its converter before the export starts, so one bad file
    // in the list ends the command before any map is written.
    std::vector<georef::ExportSource> sources;
    for (const std::string& file : files) {
        std::optional<cli::Calibration> read = cli::readCalibration(file);
        if (!read)
            return 1;
        // A datum may have no conversion by the chosen method; then convert is empty and
        // unavailable holds the text to show.
        dravolt::ConverterChoice c = dravolt::exportConverter(read->facts.datum, method);
        if (!c.convert) {
            std::cerr << file << ": " << c.unavailable << "\n";
            return 1;
        }
        georef::ExportSource s;
        // The document is moved out only after the datum has been used, and read is not touched
        // again in this pass.
        s.file = std::move(read->file);
        s.doc = std::move(read->doc);
        s.toWgs84 = std::move(*c.convert);
        s.towgs84 = c.towgs84;
        sources.push_back(std::move(s));
    }
    int shown = 0;
    // The callback counts the tenths it prints in shown, and failed uses that count to end a line
    // cut short. It must therefore be declared outside the try.
    options.progress = cli::progressOnTerminal(quiet, shown);
    try {
        const georef::ExportReport report = georef::exportMaps(sources, outPath, options);
        if (!quiet)
            for (const std::string& note : report.notes)
                cli::writeOut(*out + ": " + note + "\n");
    } catch (const calibration::Error& e) {
        return cli::failed(e, shown);
    }
    return 0;
}

// Picks the command by its first argument and hands over the whole list, command word included.
// Called with anything else, the program points to dravolt-cli and returns 2.
int run(int argc, char** argv) {
    const std::vector<std::string> args = cli::arguments(argc, argv);
    if (!args.empty() && args[0] == "locate")
        return locate(args);
    if (!args.empty() && args[0] == "calibrate")
        return calibrate(args);
    if (!args.empty() && args[0] == "export")
        return exportMaps(args);
    return usage("dravolt-georef запускается из dravolt-cli locate, calibrate и export");
}
} // namespace

int main(int argc, char** argv) {
    cli::setUpOutput();
    // run has returned before finishOutput begins, so the check of standard output covers all that
    // the command wrote and can turn its success into a failure.
    return cli::finishOutput("dravolt-cli", run(argc, argv));
}
