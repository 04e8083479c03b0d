// dravolt-cli print: calibrated scans on pages of paper at a true scale, into a PDF. A program
// of its own, since it alone needs Qt's painter besides the raster library; dravolt-cli runs it
// with its own arguments.

#include "commands.h"
#include "dravolt_common.h"
#include "fileio.h"
#include "numbers.h"
#include "platform.h"
#include "printout.h"

#include <QGuiApplication>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using cli::usage;

int print(const std::vector<std::string>& args) {
    std::optional<std::string> out;
    std::vector<std::string> files;
    mapprint::PrintOptions options;
    // scaleGiven records that --scale was seen, so a missing scale can be refused whatever value
    // PrintOptions starts with.
    bool scaleGiven = false, yes = false, quiet = false;
    for (cli::Arguments arg(args); arg.next();) {
        const std::string& a = arg.name();
        if (a == "-o") {
            out = arg.value();
        } else if (a == "--scale") {
            const auto v = arg.value();
            const auto n = v ? cli::decimal(*v) : std::nullopt;
            // Whole numbers only, and the upper bound keeps the cast to long within range even
            // where long has 32 bits.
            if (!n || *n != std::floor(*n) || *n < 1000 || *n > 100000000)
                return usage("--scale: нужно целое число от 1000 до 100000000 (25000 для "
                             "1:25 000)");
            options.scale = static_cast<long>(*n);
            scaleGiven = true;
        } else if (a == "--paper") {
            const auto v = arg.value();
            const auto paper = v ? mapprint::paperFromName(*v) : std::nullopt;
            if (!paper)
                return usage("--paper: нужно A4, A3, A2, A1 или A0");
            options.paper = *paper;
        } else if (a == "--overlap") {
            const auto v = arg.value();
            const auto n = v ? cli::decimal(*v) : std::nullopt;
            // Unlike the scale, the overlap may be a fraction: 7.5 mm passes, and 0 means that
            // neighbouring pages share nothing.
            if (!n || *n < 0 || *n > 50)
                return usage("--overlap: нужно число миллиметров от 0 до 50");
            options.overlapMm = *n;
        } else if (a == "--landscape") {
            options.landscape = true;
        } else if (a == "--grid") {
            options.grid = true;
        } else if (a == "--yes") {
            yes = true;
        } else if (a == "--quiet" || a == "-q") {
            quiet = true;
        } else if (const auto why = arg.operand(files)) {
            return usage(*why);
        }
        if (arg.valueLeft())
            return usage(a + ": значение не нужно");
    }
    if (!out || files.empty())
        return usage("print: нужны один или несколько ФАЙЛОВ и -o ВЫХОД.pdf");
    if (!scaleGiven)
        return usage("print: нужен --scale N (25000 для 1:25 000)");

    // All calibrations are read before the layout begins, so an unreadable one ends the command
    // with no PDF started.
    std::vector<mapprint::PrintSource> sources;
    for (const std::string& file : files) {
        std::optional<cli::Calibration> read = cli::readCalibration(file);
        if (!read)
            return 1;
        sources.push_back({std::move(read->file), std::move(read->doc)});
    }
    int shown = 0;
    try {
        // The layout is worked out before any drawing, which gives the number of pages while
        // nothing has been written yet.
        const mapprint::PrintJob job = mapprint::PrintJob::prepare(sources, options);
        const int pages = static_cast<int>(job.layout().pages.size());
        // A scale too large for the map's size can ask for a great many sheets. The count itself
        // is allowed without --yes up to and including the limit, and the refusal names the number
        // and the paper so that the user can choose.
        if (pages > mapprint::kPagesWithoutAsking && !yes) {
            std::cerr << "dravolt-cli: в масштабе 1:" << options.scale << " карта займёт "
                      << calibration::russianCount(pages, "лист", "листа", "листов") << " "
                      << mapprint::paperName(options.paper)
                      << ": чтобы печатать их все, добавьте --yes, или выберите масштаб мельче\n";
            return 1;
        }
        mapprint::writePdf(job, calibration::pathFromUtf8(*out),
                           cli::progressOnTerminal(quiet, shown));
        if (!quiet)
            for (const std::string& note : job.notes())
                cli::writeOut(*out + ": " + note + "\n");
        // The index of how the pages join is mentioned after the number of pages, and only when
        // the job has one.
        if (!quiet)
            cli::writeOut(*out + ": " +
                          calibration::russianCount(pages, "лист", "листа", "листов") + " " +
                          mapprint::paperName(options.paper) +
                          " в масштабе 1:" + std::to_string(options.scale) +
                          (job.hasIndex() ? " и схема склейки" : "") + "\n");
    } catch (const calibration::Error& e) {
        // shown tells failed whether a line of tenths is open on standard error and must be ended
        // before the message.
        return cli::failed(e, shown);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    cli::setUpOutput();
    // The command word is checked before Qt is started. This early return skips finishOutput, as
    // nothing has gone to standard output.
    const std::vector<std::string> args = cli::arguments(argc, argv);
    if (args.empty() || args[0] != "print")
        return usage("dravolt-print запускается командой dravolt-cli print");
#ifndef _WIN32
    // the file-size limit fails the PDF's write, which then says so and leaves nothing,
    // instead of killing the print with its temporary left beside the target
    std::signal(SIGXFSZ, SIG_IGN);
    // a command line draws with no display to show on
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Qt gets an argument list with the program's name only, so it cannot take any of the user's
    // options for its own. QGuiApplication keeps references to the count and the array, so both
    // must live as long as app does; name is an array because Qt wants writable text.
    int qtArgc = 1;
    char name[] = "dravolt-cli";
    char* qtArgv[] = {name, nullptr};
    // Qt's notes on its platform are no business of a command line's user
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Debug, information and warning messages are dropped; critical and fatal ones still reach
        // the user.
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::cerr << text.toStdString() << "\n";
    });
    // Created after the platform variable and the message handler are set, since it reads the one
    // and may already speak through the other. It must exist before print uses the painter and
    // lives until print has returned.
    QGuiApplication app(qtArgc, qtArgv);
    return cli::finishOutput("dravolt-cli", print(args));
}
