#pragma once
// What every export format shares: the calibrations opened with their scans, each sheet's
// outline, and warping them into a window of the output. A format only decides its tiling, its
// options and its container (exportgeotiff.cpp, exporttiles.cpp, exportkmz.cpp).

#include "export.h"
#include "fileio.h"
#include "geometry.h"
#include "image.h"
#include "model.h"

#include <gdal.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace georef::exporting {

namespace fs = std::filesystem;

inline constexpr double kEarth = 6378137.0;              // Web Mercator's sphere, m
inline constexpr double kWorld = 2 * kPi * kEarth;       // its width, m
inline constexpr double kMercatorLat = 85.0511287798066; // where its square world ends, degrees

/// What the output's coordinates are: the first map's own projection, Web Mercator metres, or
/// degrees of WGS 84 (longitude first).
enum class Target { MapProjection, WebMercator, LatLon };

/// A dataset closed when it goes.
struct DatasetCloser {
    void operator()(GDALDatasetH h) const {
        if (h)
            GDALClose(h);
    }
};
using Dataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, DatasetCloser>;

/// A path as the system writes it ("\" on Windows), UTF-8; and as GDAL takes a file name.
std::string named(fs::path p);
std::string gdalName(const fs::path& p);

/// WGS 84 to the output's coordinates (latitude clamped to Web Mercator's square world), and
/// back.
void wgs84ToTarget(Target t, double lat, double lon, double& x, double& y);
void targetToWgs84(Target t, double x, double y, double& lat, double& lon);

/// One calibration ready to warp.
struct Sheet {
    const ExportSource* source = nullptr;
    std::unique_ptr<Model> model;
    bool wgs84 = false;
    fs::path image;
    std::optional<WarpSource> scan;
    std::vector<Pixel> frame;         // the outline to keep, in the scan's pixels
    std::vector<LatLon> frameMapLL;   // its corners' places on the map's datum, where written
    std::vector<LatLon> outlineWgs84; // the outline densified, on WGS 84, longitudes run on
    double lonShift = 0;              // turns of 360° that put this sheet beside the first
};

/// Told the share done; a cancel (the callback's false, or an interrupt) is kept.
class Progress {
public:
    explicit Progress(const std::function<bool(double)>& report) : report_(report) {}
    /// A part of the work running from..to of the whole.
    void part(double from, double to) { from_ = from, to_ = to; }
    bool tell(double share);
    /// Throws ExportCancelled once cancelled.
    void check();
    bool cancelled() const { return cancelled_; }
    static int CPL_STDCALL gdal(double share, const char*, void* self);

private:
    const std::function<bool(double)>& report_;
    double from_ = 0, to_ = 1;
    bool cancelled_ = false;
};

class Core {
public:
    /// Opens every source's scan and outlines the sheets; throws ExportError or FileError.
    Core(const std::vector<ExportSource>& sources, const fs::path& out,
         const ExportOptions& options);

    const fs::path& out() const { return out_; }
    const ExportOptions& options() const { return options_; }
    const std::vector<Sheet>& sheets() const { return sheets_; }
    Progress& progress() { return progress_; }
    ExportReport& report() { return report_; }

    /// The outline of every sheet in output coordinates (longitudes run on from the first
    /// sheet's across 180°).
    Box extent(Target t) const;
    /// The scan's pixel size in output units about the middle of the finest sheet: the side of
    /// a square of the same area.
    double sourcePixel(Target t) const;
    /// Warps every sheet into the output dataset dst, whose pixel (0, 0) has the georeferencing
    /// gt, its progress told from..to of the whole. A sheet drawn later covers an earlier one.
    /// fresh: dst holds nothing yet. Throws ExportError (the scan damaged, the output not
    /// written) or ExportCancelled.
    void warp(GDALDatasetH dst, const std::array<double, 6>& gt, Target t, bool fresh, double from,
              double to);
    /// A tiled GeoTIFF of w × h pixels in four bands, the fourth alpha, at path (the output's
    /// temporary, or a scratch raster beside it) with the georeferencing gt, and the creation
    /// options given beyond tiling. Throws ExportError naming the output.
    Dataset createGeoTiff(const fs::path& path, int w, int h, const std::array<double, 6>& gt,
                          std::initializer_list<std::pair<const char*, const char*>> options) const;
    /// Builds dst's reduced levels by the factors given (none: nothing to do), progress told
    /// from..to of the whole. Throws ExportError or ExportCancelled.
    void buildOverviews(GDALDatasetH dst, const std::vector<int>& factors, double from, double to);
    /// How many scan pixels an output pixel spans, across; warping averages above 1.5.
    void setReduction(double r) { reduction_ = r; }

    /// The output being written, for saying why a write failed.
    void writing(const calibration::FileBeside* file) { writing_ = file; }
    /// Why writing the output failed: the system's reason for a full disk or the size limit,
    /// else the library's (the temporary named as the target).
    std::string writeFailure(const std::string& library) const;
    /// The map's own title (a calibration's second line) for one sheet; the file's name for an
    /// atlas or a map without one.
    std::string title() const;

private:
    void outlineSheets();

    fs::path out_;
    const ExportOptions& options_;
    Progress progress_;
    std::vector<Sheet> sheets_;
    ExportReport report_;
    double reduction_ = 1;
    const calibration::FileBeside* writing_ = nullptr;
};

/// The formats.
void writeGeoTiff(Core& core);
void writeTiles(Core& core); // MBTiles or SQLiteDB, as the options say
void writeKmz(Core& core);

} // namespace georef::exporting
