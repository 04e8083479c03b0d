// kalvex-cli: Kalvex's scan and "Clear Path" for batch work.

#include "core.h"
#include "fileio.h"
#include "platform.h"

#include <iostream>
#include <string>

namespace {

const char* const kUsage =
    "Использование: kalvex-cli [--dry-run] ПАПКА\n"
    "Перечисляет все файлы .map в ПАПКЕ и её подпапках и убирает папки из пути к снимку\n"
    "в каждой привязке; файлы, которые не привязки OziExplorer, отмечаются как пропущенные\n"
    "и не меняются. --dry-run показывает, что изменится, и ничего не записывает.\n"
    "Код выхода: 0 всё сделано, 1 файл или папка не обработаны, 2 ошибка в вызове.\n";

int usage(const std::string& why) {
    std::cerr << "kalvex-cli: " << why << "\n" << kUsage;
    return 2;
}

int run(int argc, char** argv) {
    bool dryRun = false;
    std::string folder;
    for (const std::string& a : cli::arguments(argc, argv)) {
        // Help ends the run at once with status 0, whatever follows it, and no folder is needed.
        if (a == "--help" || a == "-h") {
            cli::writeOut(kUsage); // longer than a buffer: a failed write is kept with its reason
            return 0;
        }
        if (a == "--dry-run")
            dryRun = true;
        else if (a.size() > 1 && a[0] == '-')
            return usage("неизвестный параметр «" + a + "»");
        else if (!folder.empty())
            return usage("ПАПКА задаётся одна");
        else
            folder = a;
    }
    if (folder.empty())
        return usage("не задана ПАПКА");

    // Folders that could not be read do not stop the run: they are named, the status becomes 1,
    // and the files found elsewhere are still handled.
    const kalvex::ScanResult scan = kalvex::scanFolder(calibration::pathFromUtf8(folder));
    int status = 0;
    for (const kalvex::fs::path& f : scan.skipped) {
        std::cerr << "Папка «" << calibration::utf8Path(f) << "» не прочитана\n";
        status = 1;
    }
    // The callback gets a file's position in scan.files together with its report, so the list
    // grows as the work goes on and the path is looked up by index.
    const kalvex::RunTotals totals = kalvex::clearImagePaths(
        scan.files, dryRun, [&](std::size_t i, const kalvex::FileReport& r) {
            std::cout << calibration::utf8Path(scan.files[i]) << kalvex::listMark(r, dryRun)
                      << "\n";
            if (r.outcome == kalvex::FileReport::Damaged ||
                r.outcome == kalvex::FileReport::Failed) {
                // Standard output is flushed first, so that where both streams go to one place the
                // reason appears after the line of the file it belongs to.
                std::cout.flush();
                std::cerr << kalvex::failureText(scan.files[i], r) << "\n";
            }
        });
    // Only failures change the status; files skipped as no calibrations leave it at 0, as the help
    // text promises.
    if (totals.failed)
        status = 1;
    std::cout << kalvex::summaryText(totals, dryRun) << "\n";
    return status;
}
} // namespace

int main(int argc, char** argv) {
    cli::setUpOutput();
    return cli::finishOutput("kalvex-cli", run(argc, argv));
}
