// dravolt-cli: the calibration edits of Dravolt's window for batch work. A file processed here
// comes out byte for byte as the window would save it after the same command.

#include "codepage.h"
#include "commands.h"
#include "dravolt_common.h"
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
using cli::usage;

// Turns one command line into edits of calibration files and an exit status. sheet works from its
// arguments alone, and locate, calibrate, export and print go to helper programs where the build
// has them. The remaining commands share one path in run(): options and their combinations are
// checked first, then each file is loaded, its facts decide whether the command is refused, and
// the result goes back to the file, to the -o name or to standard output. A refused file makes the
// status 1 but does not stop the loop, while a wrong call ends with 2 before a file is converted.
const char* const kUsage =
    "Использование: dravolt-cli info ФАЙЛ...\n"
    "       dravolt-cli shift --north СЕК --east СЕК [-i | -o ВЫХОД] ФАЙЛ...\n"
    "       dravolt-cli corners [-i | -o ВЫХОД] ФАЙЛ...\n"
    "       dravolt-cli wgs84 [--method gost2008] [-i | -o ВЫХОД] ФАЙЛ...\n"
    "       dravolt-cli points [-o ВЫХОД.gpx] ФАЙЛ\n"
    "       dravolt-cli sheet НОМЕНКЛАТУРА\n"
    "       dravolt-cli sheet --at ШИРОТА ДОЛГОТА --scale N\n"
#ifdef MCT_WITH_GEOREF
    "       dravolt-cli locate [--map-datum] ФАЙЛ X Y\n"
    "       dravolt-cli locate --inverse [--map-datum] ФАЙЛ ШИРОТА ДОЛГОТА\n"
    "       dravolt-cli locate --residuals ФАЙЛ\n"
    "       dravolt-cli calibrate --sheet НОМЕНКЛАТУРА --corners X1,Y1,X2,Y2,X3,Y3,X4,Y4\n"
    "                             СНИМОК [-o ВЫХОД.map]\n"
    "       dravolt-cli calibrate [--sheet НОМЕНКЛАТУРА] --find-corners [-v] СНИМОК\n"
    "                             [-o ВЫХОД.map]\n"
    "       dravolt-cli calibrate --find-corners [-v] СНИМОК...\n"
    "       dravolt-cli calibrate --frame Ю,С,З,В --datum ДАТУМ [--zone-width 3|6]\n"
    "                             [--grid МЕТРЫ] --find-corners [-v] | --corners ... СНИМОК\n"
    "       dravolt-cli export [--format geotiff|mbtiles|sqlitedb|kmz] [--png] [--quality Q]\n"
    "                          [--draw-order N] [--method gost2008] [-q] ФАЙЛ... -o ВЫХОД\n"
#endif
#ifdef MCT_WITH_PRINT
    "       dravolt-cli print --scale N [--paper A4|A3|A2|A1|A0] [--landscape] [--overlap ММ]\n"
    "                         [--grid] [--yes] [-q] ФАЙЛ... -o ВЫХОД.pdf\n"
#endif
    "       dravolt-cli --help | --version\n"
    "\n"
    "  info     по строке на файл: ozi=yes|no grid=yes|no corners=4|no datum=ДАТУМ\n"
    "  shift    сдвигает все координаты на угловые секунды к северу и к востоку (от -3600\n"
    "           до 3600)\n"
    "  corners  перестраивает точки привязки карты с точками в User Grid по её четырём углам\n"
    "  wgs84    пересчитывает привязку в WGS 84: Pulkovo 1942 по замкнутым формулам, любой\n"
    "           другой датум из списка OziExplorer по формулам Молоденского; --method gost2008\n"
    "           пересчитывает Pulkovo 1942 по ГОСТ Р 51794-2008 (7 параметров, около 3 м)\n"
    "  points   точки привязки как путевые точки GPX 1.1 в WGS 84, для любой программы карт\n"
    "  sheet    рамка топографического листа в Pulkovo 1942 по его номенклатуре (N-37-004):\n"
    "           масштаб, зона Гаусса-Крюгера и углы NW NE SE SW в десятичных градусах; с --at\n"
    "           номенклатура листа масштаба N (1000000 … 10000), на котором лежит место\n"
#ifdef MCT_WITH_GEOREF
    "  locate   место, которое показывает пиксель X Y снимка: ШИРОТА ДОЛГОТА в десятичных\n"
    "           градусах WGS 84 (--map-datum: в датуме привязки), по подгонке первого порядка\n"
    "           к точкам привязки; --inverse даёт пиксель X Y места; --residuals перечисляет\n"
    "           точки и то, насколько подгонка их смещает: в метрах и в пикселях\n"
    "  calibrate  привязка отсканированного листа по его номенклатуре и пикселям углов рамки\n"
    "           NW, NE, SE, SW (Pulkovo 1942, зона Гаусса-Крюгера листа); --find-corners\n"
    "           находит рамку на снимке (прямом или повёрнутом на четверти оборота, ±5 градусов;\n"
    "           зеркальный снимок не принимается), номенклатура из --sheet или из имени файла\n"
    "           снимка (N-37-004_1985.tif); несколько СНИМКОВ привязываются каждый рядом с собой\n"
    "           (СНИМОК.map; уже существующий остаётся как есть); -v: что найдено, если рамке\n"
    "           нет доверия; --frame: лист другой серии, трапеция по границам в градусах в\n"
    "           датуме из списка OziExplorer, в поперечной проекции Меркатора 6-градусной (или\n"
    "           3-градусной) зоны её середины; --grid: шаг километровой сетки этой проекции на\n"
    "           листе, которая тогда подтверждает рамку, как сетка советского листа\n"
    "  export   снимки привязок в одном файле (формат по расширению ВЫХОДА, если не задан\n"
    "           --format): GeoTIFF в проекции первой карты для ГИС, тайлы Web Mercator для\n"
    "           телефонов в MBTiles или SQLiteDB (OsmAnd; JPEG, вне карты белые; --png: везде\n"
    "           PNG, вне карты прозрачные), KMZ из наложений JPEG для навигаторов (не больше 100\n"
    "           по 1024 x 1024, карта уменьшается, чтобы уместиться). Несколько ФАЙЛОВ\n"
    "           составляют атлас: каждый снимок обрезан по углам своей рамки (MMPXY). Места\n"
    "           переводятся в WGS 84 так же, как в wgs84 (и --method gost2008 тоже); --quality:\n"
    "           качество JPEG (85)\n"
#endif
#ifdef MCT_WITH_PRINT
    "  print    снимки в масштабе 1:N на листах бумаги (A4, если --paper не задаёт другой) в PDF:\n"
    "           на каждом листе его номер и номера соседних, линейка масштаба и север; --grid\n"
    "           добавляет километровую сетку (на карте в градусах или в Меркаторе — сетку\n"
    "           широт и долгот); --overlap: общая полоса соседних листов (10 мм); при нескольких\n"
    "           листах PDF начинается со схемы склейки. Несколько ФАЙЛОВ составляют атлас, как\n"
    "           в export. Больше 200 листов — только с --yes\n"
#endif
    "  -i       переписать каждый ФАЙЛ на месте\n"
    "  -o ВЫХОД записать результат в ВЫХОД (только для одного ФАЙЛА)\n"
    "С одним ФАЙЛОМ без -i и -o результат выводится в стандартный вывод.\n"
    "Код выхода: 0 всё сделано, 1 файл не обработан или отказан, 2 ошибка в вызове.\n";

// The whole text has to be one plain number, whatever the locale: "12.5" passes, while "12,5"
// stops at the comma and "1e2" at the e, so p != end refuses both. Empty text, a leading space and
// a leading "+" fail in from_chars itself.
std::optional<long double> arcSeconds(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v, std::chars_format::fixed);
    // from_chars also accepts "nan", which passes both range comparisons because they are false
    // for it; isfinite is what keeps it out. The limits themselves, -3600 and 3600, are allowed.
    if (ec != std::errc() || p != end || !std::isfinite(v) || v < -3600 || v > 3600)
        return std::nullopt;
    return v;
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

// dravolt-cli sheet: the nomenclature of the topographic series, both ways.
int sheet(const std::vector<std::string>& args) {
    try {
        // args[0] is the command itself, so a size of 2 means exactly one argument. A lone "--at"
        // is kept from being read as a sheet name and goes to the option loop, which reports the
        // missing values.
        if (args.size() == 2 && args[1].rfind("--", 0) != 0) {
            const geodesy::SheetFrame f = geodesy::sheetFromName(args[1]);
            std::cout << "name=" << f.name << " scale=" << f.scale << " zone=" << f.zone << "\n";
            // Clockwise from the north-west, latitude before longitude: the order the help text
            // promises to whoever reads this output.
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
                // The two declarators are evaluated left to right, so the first value is the
                // latitude and the second the longitude. A missing value and one that is no number
                // both end as nullopt and get the same message.
                const auto a = arg.value(), b = arg.value();
                lat = a ? cli::decimal(*a) : std::nullopt;
                lon = b ? cli::decimal(*b) : std::nullopt;
                if (!lat || !lon)
                    return usage("--at: нужны ШИРОТА ДОЛГОТА в десятичных градусах");
            } else if (arg.name() == "--scale") {
                const auto v = arg.value();
                scale = v ? cli::decimal(*v) : std::nullopt;
                if (!scale)
                    return usage("--scale: нужно число, например 100000");
            } else {
                return usage("sheet: нужна НОМЕНКЛАТУРА или --at ШИРОТА ДОЛГОТА --scale N");
            }
        }
        // lon needs no test here: the loop has already returned unless --at set both lat and lon.
        if (!lat || !scale)
            return usage("sheet: нужна НОМЕНКЛАТУРА или --at ШИРОТА ДОЛГОТА --scale N");
        // The scale is parsed as a decimal and rounded to a whole denominator, so "100000.4" asks
        // for 100000.
        std::cout << geodesy::sheetName(*lat, *lon, std::lround(*scale)) << "\n";
        return 0;
    } catch (const geodesy::NomenclatureError& e) {
        // A name or place that the nomenclature code rejects gives 1, as a refused file does; 2 is
        // left for calls that are wrong in form.
        std::cerr << "dravolt-cli: " << e.what() << "\n";
        return 1;
    }
}

int run(int argc, char** argv) {
    const std::vector<std::string> args = cli::arguments(argc, argv);
    // args leaves out the program name, so this test also guards each args[0] below.
    if (args.empty())
        return usage("не задана команда");
    if (args[0] == "--help" || args[0] == "-h") {
        cli::writeOut(kUsage); // longer than a buffer: a failed write is kept with its reason
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "dravolt-cli 1.3\n";
        return 0;
    }
    const std::string command = args[0];
    // Handled before the file options are read, because the operands of sheet are a name or
    // coordinates and not files.
    if (command == "sheet")
        return sheet(args);
#ifdef MCT_WITH_GEOREF
    // The map model needs the raster library, whose loading would slow every other command:
    // it lives in a helper program of its own.
    if (command == "locate" || command == "calibrate" || command == "export")
        return cli::runHelper("dravolt-georef", argc, argv);
#endif
#ifdef MCT_WITH_PRINT
    if (command == "print")
        return cli::runHelper("dravolt-print", argc, argv); // draws with Qt, which only it loads
#endif
    // Checked before the options, whose meaning depends on the command, so that a mistyped command
    // is reported as such and not as a bad option. In a build without the helper programs, their
    // commands end here too.
    if (command != "info" && command != "shift" && command != "corners" && command != "wgs84" &&
        command != "points")
        return usage("неизвестная команда «" + command + "»");

    // Optional, so that a shift of zero differs from one not given: "--north 0 --east 5" is a full
    // call, "--east 5" alone is refused below.
    std::optional<long double> north, east;
    bool gost2008 = false;
    bool inPlace = false;
    std::optional<std::string> out;
    std::vector<std::string> files;
    // Most branches test the command along with the option, so an option of another command, such
    // as -i after info, falls through to operand(), which either takes the argument into files or
    // returns the reason for refusing it. A repeated option overwrites the earlier value.
    for (cli::Arguments arg(args); arg.next();) {
        const std::string& a = arg.name();
        if (command == "shift" && (a == "--north" || a == "--east")) {
            const auto v = arg.value();
            const auto sec = v ? arcSeconds(*v) : std::nullopt;
            if (!sec)
                return usage(a + ": нужны угловые секунды от -3600 до 3600, с «.» как десятичным "
                                 "разделителем");
            (a == "--north" ? north : east) = sec;
        } else if (command == "wgs84" && a == "--method") {
            const auto v = arg.value();
            if (!v || (*v != "gost2008" && *v != "formulas"))
                return usage("--method: нужно gost2008 или formulas");
            // "formulas" names the default, so it can be given to undo an earlier "--method
            // gost2008" on the same line.
            gost2008 = *v == "gost2008";
        } else if (command != "info" && command != "points" && a == "-i") {
            inPlace = true;
        } else if (command != "info" && a == "-o") {
            out = arg.value();
            if (!out)
                return usage("-o: нужно имя файла");
        } else if (const auto why = arg.operand(files)) {
            return usage(*why);
        }
        // Runs after whichever branch took the argument, so the flags without a value need no
        // check of their own.
        if (arg.valueLeft())
            return usage(a + ": значение не нужно");
    }
    if (files.empty())
        return usage("не задан ФАЙЛ");
    if (command == "shift" && (!north || !east))
        return usage("shift: нужны --north и --east");
    if (inPlace && out)
        return usage("-i и -o исключают друг друга");
    // One output name can hold one result; a second file would overwrite the first.
    if (out && files.size() != 1)
        return usage("-o: только с одним ФАЙЛОМ");
    // Has to come before the next check, which would advise -i for several files, an option that
    // points does not take.
    if (command == "points" && files.size() != 1)
        return usage("points: нужен один ФАЙЛ");
    // Without -i or -o the result goes to standard output, where the bytes of several files would
    // run together. info is exempt, since it prints one line per file.
    if (command != "info" && !inPlace && !out && files.size() != 1)
        return usage("несколько ФАЙЛОВ: нужен -i");
    if (out) {
        // -o never replaces the input, however spelled: -i says that
        try {
            // files[0] is the only input here, because -o with several files has been refused
            // above.
            calibration::refuseInputAsOutput(calibration::pathFromUtf8(*out),
                                             {calibration::pathFromUtf8(files[0])});
        } catch (const calibration::FileError& e) {
            // The hint about -i is left out for points, which has no such option and writes GPX
            // instead of a calibration.
            std::cerr << files[0] << ": " << e.what()
                      << (command == "points" ? "\n"
                                              : "; чтобы переписать его на месте, задайте -i\n");
            return 1;
        }
    }

    // Goes from 0 to 1 and never back, so one refused file among many still shows in the exit
    // status.
    int status = 0;
    for (const std::string& file : files) {
        // Only reports and records the failure: the caller has to continue or leave the try block
        // itself, or the file would still be processed.
        auto refuse = [&](const std::string& why) {
            std::cerr << file << ": " << why << "\n";
            status = 1;
        };
        // Inside the loop, so that an error in one file leaves the next ones to be processed. With
        // -i, files already rewritten stay rewritten.
        try {
            const Document doc =
                Document::load(calibration::readFile(calibration::pathFromUtf8(file)));
            // The window's own rules and words decide; the command line never talks to
            // OziExplorer.
            constexpr auto kAfterOpen = dravolt::CornerVariant::AfterOpen;
            const dravolt::DocumentFacts facts = dravolt::documentFacts(doc);
            // Chosen for every command, though shift and corners neither use it nor look at its
            // refusal: a datum that cannot be converted does not stop them.
            const dravolt::ConverterChoice conversion = dravolt::chooseConverter(
                facts, {}, kAfterOpen,
                gost2008 ? dravolt::ConversionMethod::Gost2008 : dravolt::ConversionMethod::Usual);
            // Ends before the refusals below: a file that is no calibration prints ozi=no and
            // still counts as success. One that cannot be read throws and gives 1.
            if (command == "info") {
                // what is no calibration has no datum line to name
                std::cout << file << ": ozi=" << yesNo(facts.isOziFile);
                // facts.datum holds the bytes of the file's code page, so it is recoded for the
                // UTF-8 output.
                if (facts.isOziFile)
                    std::cout << " grid=" << yesNo(facts.hasGridPoints)
                              << " corners=" << (facts.fourCorners ? "4" : "no")
                              << " datum=" << calibration::cp1251ToUtf8(facts.datum);
                std::cout << "\n";
                continue;
            }
            const bool onWgs84 = facts.datum == dravolt::kWGS84Name;
            // Empty means the command may go on; otherwise this is the reason to print. For points
            // the shift rules come first. After them a datum already in WGS 84 passes even if the
            // converter choice refuses it, and another datum depends on that choice.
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
            // Guards the uses of *conversion.convert below: wgs84, and points on another datum,
            // get past here only when unavailable is empty, and they rely on chooseConverter
            // having set convert in that case.
            if (!unavailable.empty()) {
                refuse(unavailable);
                continue;
            }
            if (command == "points") {
                // A null converter stands for points that are already in WGS 84. The program name
                // and version repeat the text printed by --version, so the two literals have to
                // change together.
                const std::string gpx = dravolt::PointsGpx(
                    doc, onWgs84 ? nullptr : &*conversion.convert, "dravolt-cli 1.3");
                if (out)
                    calibration::writeFileAtomically(calibration::pathFromUtf8(*out), gpx);
                else
                    cli::writeOut(gpx);
                continue;
            }
            // north and east can be dereferenced because shift without both of them has already
            // been refused. doc stays as loaded; the edit is a new Document.
            const Document result =
                command == "shift" ? dravolt::OffsetShift(doc, *north, *east)
                : command == "corners"
                    ? dravolt::CornerRecalibration(doc)
                    : dravolt::DatumChangeToWGS84(doc, *conversion.convert, conversion.concurrent);
            // Only a view, which owns no bytes: it has to be written out within this iteration,
            // while result is alive.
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
                where = " (строка " + std::to_string(*e.line + 1) + ")";
            refuse(calibration::withFullStop(e.what()) + where);
        } catch (const calibration::Error& e) {
            refuse(e.what());
        }
    }
    return status;
}
} // namespace

int main(int argc, char** argv) {
    // Comes before run(), which may write at once. The status of run() then passes through
    // finishOutput, whose result is what the process returns.
    cli::setUpOutput();
    return cli::finishOutput("dravolt-cli", run(argc, argv));
}
