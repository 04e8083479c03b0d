// kalvex-cli: Kalvex's scan and "Clear Path" for batch work.

#include "core.h"
#include "fileio.h"
#include "platform.h"

#include <iostream>
#include <string>

namespace {

const char* const kUsage =
    "usage: kalvex-cli [--dry-run] FOLDER\n"
    "Lists every .map file below FOLDER and strips the folder part from each calibration's\n"
    "image path; files that are not OziExplorer calibrations are listed as skipped and never\n"
    "changed. --dry-run shows what would change and writes nothing.\n"
    "Exit status: 0 all done, 1 a file or folder failed, 2 usage error.\n";

int usage(const std::string& why) {
    std::cerr << "kalvex-cli: " << why << "\n" << kUsage;
    return 2;
}

int run(int argc, char** argv) {
    bool dryRun = false;
    std::string folder;
    for (const std::string& a : cli::arguments(argc, argv)) {
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--dry-run")
            dryRun = true;
        else if (a.size() > 1 && a[0] == '-')
            return usage("unknown option '" + a + "'");
        else if (!folder.empty())
            return usage("one FOLDER only");
        else
            folder = a;
    }
    if (folder.empty())
        return usage("no FOLDER given");

    const kalvex::ScanResult scan = kalvex::scanFolder(calibration::pathFromUtf8(folder));
    int status = 0;
    for (const kalvex::fs::path& f : scan.skipped) {
        std::cerr << "Cannot read folder \"" << calibration::utf8Path(f) << "\"\n";
        status = 1;
    }
    const kalvex::RunTotals totals = kalvex::clearImagePaths(
        scan.files, dryRun, [&](std::size_t i, const kalvex::FileReport& r) {
            std::cout << calibration::utf8Path(scan.files[i]) << kalvex::listMark(r, dryRun)
                      << "\n";
            if (r.outcome == kalvex::FileReport::Damaged ||
                r.outcome == kalvex::FileReport::Failed) {
                std::cout.flush();
                std::cerr << kalvex::failureText(scan.files[i], r) << "\n";
            }
        });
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
