#pragma once
// A calibrated scan, or several adjoining ones, taken to other programs: a GeoTIFF in the map's
// own projection for GIS, Web Mercator tiles for phones (MBTiles, or SQLiteDB for OsmAnd), a
// KMZ of JPEG ground overlays for handhelds. The scans are warped by the calibration's own fit, and
// places go to WGS 84 by the datum shift the caller gives, so that an exported map and a
// calibration converted to WGS 84 put a place at the same spot.

#include "datums.h"
#include "document.h"
#include "error.h"
#include "model.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace georef {

enum class ExportFormat { GeoTiff, MBTiles, Kmz, SQLiteDB };

/// One calibration to export.
struct ExportSource {
    std::filesystem::path file; // the calibration: its folder finds the scan; named in messages
    calibration::Document doc;
    /// A place on the map's datum to WGS 84 in place (decimal degrees); false where it cannot.
    /// Called from several threads at once. Unused for a map on WGS 84.
    std::function<bool(double& lat, double& lon)> toWgs84;
    /// The same shift as seven parameters, written into a GeoTIFF (TOWGS84) so that a GIS can
    /// put its places where toWgs84 does; empty: the GeoTIFF names its datum alone.
    std::optional<geodesy::Helmert> towgs84;
};

struct ExportOptions {
    ExportFormat format = ExportFormat::GeoTiff;
    bool png = false;     // tiles: PNG throughout (transparent outside the map), not JPEG
    int drawOrder = 50;   // KMZ: the overlays' draw order
    int jpegQuality = 85; // JPEG tiles
    /// Told the share done (0 to 1) now and then; returning false cancels the export.
    std::function<bool(double done)> progress;
};

/// What the export did beyond the plain case, for the user (UTF-8 sentences): a calibration
/// taken whole for want of a corner block, a KMZ reduced to fit, the zoom levels written.
struct ExportReport {
    std::vector<std::string> notes;
};

/// An export that cannot be made; what() says why (UTF-8). Nothing was written then.
class ExportError : public calibration::Error {
public:
    using Error::Error;
};
/// The export was cancelled through the progress callback; nothing was written.
class ExportCancelled : public ExportError {
public:
    ExportCancelled();
};

/// Writes the sources into one file at out. Several sources make an atlas: each scan is cut to
/// its corner block (the sheet's frame), so that neighbours meet along their frames. The file
/// is written beside out and takes its place only when complete; an out that is one of the
/// inputs (a calibration or a scan) is refused. Throws ExportError or calibration::FileError.
ExportReport exportMaps(const std::vector<ExportSource>& sources, const std::filesystem::path& out,
                        const ExportOptions& options);

/// The corner block's four pixels (MMPXY), when it has four that make a frame: the outline an
/// atlas keeps of each sheet. places, when given, receives the corners' places on the map's
/// datum from the MMPLL lines in the same order, or nothing where any is missing.
std::optional<std::vector<Pixel>> cornerFrame(const calibration::Document& doc,
                                              std::vector<LatLon>* places = nullptr);

/// The format a file name asks for by its extension (.tif, .tiff, .mbtiles, .sqlitedb, .kmz);
/// false when it names none of them.
bool formatFromName(const std::filesystem::path& out, ExportFormat& format);

} // namespace georef
