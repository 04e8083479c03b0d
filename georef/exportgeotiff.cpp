// GeoTIFF: the scans in the first map's own projection and datum, tiled and compressed, with
// internal overviews and an alpha band, and the datum's shift to WGS 84 stated.

#include "exportcore.h"

#include "quietgdal.h"

#include <ogr_spatialref.h>

#include <cmath>

namespace georef::exporting {

namespace {
// Where the bar stands after the warp and after the overviews, as their time measured on a
// 6,500 by 7,700 scan went (1.9 s, 3.8 s; 0.4 s to close the file)
constexpr double kWarpShare = 0.3, kLevelsShare = 0.93;
} // namespace

void writeGeoTiff(Core& core) {
    const Target t = Target::MapProjection;
    const Sheet& first = core.sheets().front();
    const Box b = core.extent(t);
    const double source = core.sourcePixel(t);
    // Pixels of the scan's ground size. In degrees of latitude and longitude a square pixel
    // would be narrower on the ground than tall by cos(latitude): a degree of longitude takes
    // more of them.
    double resX = source, resY = source;
    if (first.model->geographic()) {
        const double squeeze = std::max(std::cos((b.minY + b.maxY) / 2 * kDegree), 0.01);
        resY = source * std::sqrt(squeeze);
        resX = resY / squeeze;
    }
    const double w0 = std::ceil((b.maxX - b.minX) / resX), h0 = std::ceil((b.maxY - b.minY) / resY);
    if (!(w0 >= 1 && h0 >= 1) || w0 * h0 > 4e10 || w0 > 2e9 || h0 > 2e9)
        throw ExportError("Область экспорта слишком велика: " + std::to_string(w0) + " × " +
                          std::to_string(h0) + " пикселей");
    const int w = static_cast<int>(w0), h = static_cast<int>(h0);
    const std::array<double, 6> gt{b.minX, resX, 0, b.maxY, 0, -resY};

    calibration::FileBeside file(core.out());
    core.writing(&file);
    Progress& progress = core.progress();
    progress.part(0, 0);
    progress.check();
    Dataset dst = core.createGeoTiff(
        file.path(), w, h, gt,
        {{"COMPRESS", "DEFLATE"}, {"PREDICTOR", "2"}, {"PHOTOMETRIC", "RGB"}, {"ALPHA", "YES"}});
    {
        QuietGdal quiet;
        OGRSpatialReference srs;
        srs.importFromWkt(first.model->projectionWkt().c_str());
        // the datum's shift to WGS 84 as the other formats take it, for a GIS to take too;
        // TOWGS84 turns the other way round (position vector)
        if (const auto& s = first.source->towgs84)
            srs.SetTOWGS84(double(s->tx), double(s->ty), double(s->tz), double(-s->rx),
                           double(-s->ry), double(-s->rz), double(s->ppm));
        if (GDALSetSpatialRef(dst.get(), OGRSpatialReference::ToHandle(&srs)) != CE_None)
            throw ExportError("Не удалось записать привязку в " + named(core.out()) + ": " +
                              core.writeFailure(QuietGdal::reason()));
    }
    core.warp(dst.get(), gt, t, true, 0, kWarpShare);

    std::vector<int> factors;
    for (int f = 2; std::max(w, h) / f >= 256; f *= 2)
        factors.push_back(f);
    core.buildOverviews(dst.get(), factors, kWarpShare, kLevelsShare);
    {
        QuietGdal quiet;
        GDALClose(dst.release());
        if (CPLGetLastErrorType() >= CE_Failure)
            throw ExportError("Не удалось дописать " + named(core.out()) + ": " +
                              core.writeFailure(QuietGdal::reason()));
    }
    // the whole done but for taking the target's place: a cancel until now wins
    progress.part(1, 1);
    progress.check();
    file.commit();
    core.writing(nullptr);
    core.report().notes.push_back(std::to_string(w) + " × " + std::to_string(h) + " пикселей");
}

} // namespace georef::exporting
