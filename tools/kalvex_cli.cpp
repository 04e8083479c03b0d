// kalvex-cli: Kalvex's scan and "Clear Path" for batch work.

#include "core.h"
#include "fileio.h"
#include "platform.h"

#include <cstring>
#include <iostream>
#include <string>

namespace {

const char* const kUsage =
    "usage: kalvex-cli [--dry-run] FOLDER\n"
    "Lists every .map file below FOLDER and strips the folder part from each file's image\n"
    "path. --dry-run shows what would change and writes nothing.\n"
    "Exit status: 0 all done, 1 a file failed, 2 usage error.\n";

int usage(const std::string& why) {
    std::cerr << "kalvex-cli: " << why << "\n" << kUsage;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    cli::setUpOutput();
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

    namespace fs = std::filesystem;
    const kalvex::ScanResult scan = kalvex::scanFolder(calibration::pathFromUtf8(folder));
    int status = 0;
    for (const fs::path& f : scan.skipped) {
        std::cerr << "Cannot read folder \"" << calibration::utf8Path(f) << "\"\n";
        status = 1;
    }
    long long changed = 0;
    for (const fs::path& f : scan.files) {
        std::cout << calibration::utf8Path(f);
        try {
            kalvex::StripResult::Status s;
            if (dryRun)
                s = kalvex::stripImagePath(calibration::readFile(f)).status;
            else
                s = kalvex::rewriteFile(f);
            if (s == kalvex::StripResult::Changed) {
                std::cout << " - Path Deleted";
                ++changed;
            } else if (s == kalvex::StripResult::Damaged) {
                std::cout.flush();
                std::cerr << "\nФайл " << calibration::utf8Path(f) << " возможно поврежден\n";
                status = 1;
            }
        } catch (const calibration::FileError& e) {
            std::cout.flush();
            std::cerr << "\n" << e.what() << "\n";
            status = 1;
        }
        std::cout << "\n";
    }
    std::cout << "Изменено " << changed << " файлов\n";
    return status;
}
