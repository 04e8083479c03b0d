#include "setup.h"

#include <algorithm>

#include "fileio.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace georef {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
fs::path programFolder() {
    std::wstring name(MAX_PATH, L'\0');
    // GetModuleFileNameW cuts a path that does not fit and returns the buffer's size, so only a
    // smaller count means a whole path. Otherwise the buffer doubles, from 260 to 520 characters
    // and on, and the call repeats.
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0)
            return {};
        if (n < name.size()) {
            name.resize(n);
            return fs::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}
#endif

std::mutex unhandledMutex;
std::string unhandled;

void CPL_STDCALL keepUnhandled(CPLErr level, CPLErrorNum, const char* message) {
    if (level < CE_Failure || !message)
        return;
    const std::lock_guard<std::mutex> lock(unhandledMutex);
    if (unhandled.empty())
        unhandled = message; // the first says what went wrong; the rest follow from it
}

} // namespace

std::string takeUnhandledError() {
    const std::lock_guard<std::mutex> lock(unhandledMutex);
    return std::exchange(unhandled, std::string());
}

void initGdal() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef _WIN32
        // The libraries were built elsewhere and look for their data in the build machine's
        // folders; paths are handed to both as UTF-8.
        const fs::path folder = programFolder();
        if (!folder.empty() && !std::getenv("PROJ_DATA") && !std::getenv("PROJ_LIB")) {
            const std::string path = calibration::utf8Path(folder / "proj");
            const char* const paths[] = {path.c_str(), nullptr};
            OSRSetPROJSearchPaths(paths);
        }
        if (!folder.empty() && !std::getenv("GDAL_DATA"))
            CPLSetConfigOption("GDAL_DATA", calibration::utf8Path(folder / "gdal").c_str());
#endif
        GDALAllRegister();
        // A JPEG cut short is damaged, not a scan with a grey lower part.
        CPLSetConfigOption("GDAL_ERROR_ON_LIBJPEG_WARNING", "TRUE");
        // The library's own messages are for us, never for the user's terminal in English:
        // what a failure means is said in our words, from the reason kept by QuietGdal; this
        // also keeps the warper's threads, which have no handler of ours, quiet.
        CPLSetErrorHandler(keepUnhandled);
        // The raster cache's default grows with the machine's memory (5%); a scan is read and
        // an export written through it a block at a time, so a modest one serves as well and
        // keeps the programs small, the 32-bit ones within their address space.
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr))
            GDALSetCacheMax64(std::min<GIntBig>(GDALGetCacheMax64(), GIntBig(256) << 20));
    });
}

std::string dataProblem() {
    initGdal();
    char** paths = OSRGetPROJSearchPaths();
    std::string looked;
    bool found = false;
    for (char** p = paths; p && *p && !found; ++p) {
        std::error_code ec;
        fs::path folder = calibration::pathFromUtf8(*p);
        // With ec, a folder that cannot be examined counts as one without proj.db instead of
        // throwing.
        found = fs::is_regular_file(folder / "proj.db", ec);
        // make_preferred changes folder in place, so this must follow the search that uses it.
        looked += (looked.empty() ? "" : "; ") + calibration::utf8Path(folder.make_preferred());
    }
    CSLDestroy(paths);
    if (!found)
        return "Не найдена база данных проекций proj.db (искали: " +
               (looked.empty() ? std::string("нигде") : looked) +
               "): переустановите программу или укажите папку с proj.db в PROJ_DATA";
    // The first missing file ends the check, so one message names one file.
    for (const char* file : {"ozi_datum.csv", "ozi_ellips.csv"}) {
        if (!CPLFindFile("gdal", file)) {
            const char* data = CPLGetConfigOption("GDAL_DATA", nullptr);
            return std::string("Не найден список датумов ") + file + " (искали: " +
                   (data ? calibration::utf8Path(calibration::pathFromUtf8(data).make_preferred())
                         : std::string("в папке данных GDAL")) +
                   "): переустановите программу или укажите его папку в GDAL_DATA";
        }
    }
    return {};
}

} // namespace georef
