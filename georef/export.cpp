/*
 * Runs an export from checked sources to a finished report, and works out a format from a file's
 * extension. exportMaps builds a Core, which opens and outlines the scans, passes it to the writer
 * that options.format selects, and returns the notes gathered on the way. The format is taken from
 * the options alone, so a caller who wants it to follow the file name calls formatFromName first.
 */
#include "export.h"

#include "exportcore.h"

#include <cpl_conv.h>

#include <algorithm>

namespace georef {

namespace fs = std::filesystem;

ExportCancelled::ExportCancelled() : ExportError("Экспорт отменён") {}

// Letter case is ignored, and format is left as it was when the result is false.
bool formatFromName(const fs::path& out, ExportFormat& format) {
    std::string ext = calibration::utf8Path(out.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".tif" || ext == ".tiff")
        format = ExportFormat::GeoTiff;
    else if (ext == ".mbtiles")
        format = ExportFormat::MBTiles;
    else if (ext == ".sqlitedb")
        format = ExportFormat::SQLiteDB;
    else if (ext == ".kmz")
        format = ExportFormat::Kmz;
    else
        return false;
    return true;
}

ExportReport exportMaps(const std::vector<ExportSource>& sources, const fs::path& out,
                        const ExportOptions& options) {
    // no side files (.aux.xml) beside the output or the scans
    struct NoSideFiles {
        NoSideFiles() { CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO"); }
        ~NoSideFiles() { CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr); }
    } noSideFiles;
    // Declared after noSideFiles and so destroyed before it: the option still holds while the Core
    // goes away, also when a writer throws.
    exporting::Core core(sources, out, options);
    switch (options.format) {
    case ExportFormat::GeoTiff:
        exporting::writeGeoTiff(core);
        break;
    case ExportFormat::MBTiles:
    case ExportFormat::SQLiteDB:
        exporting::writeTiles(core);
        break;
    case ExportFormat::Kmz:
        exporting::writeKmz(core);
        break;
    }
    return core.report();
}

} // namespace georef
