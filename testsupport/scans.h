#pragma once
// For tests of what reads scans and writes maps: a paletted copy of a scan, a pixel placed as
// GDAL's own reader of a calibration places it, and a KMZ's ground overlays.

#include "fileio.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace testsupport {

/// The scan turned into 8-bit colour indexes with a table of 200, as a PNG: what a paletted
/// scan (GIF, OZF2, PNG8) is. False where it could not be made.
inline bool paletteCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    GDALDatasetUniquePtr rgb(
        GDALDataset::Open(calibration::utf8Path(from).c_str(), GDAL_OF_RASTER));
    if (!rgb || rgb->GetRasterCount() < 3)
        return false;
    auto band = [&](int b) { return GDALRasterBand::ToHandle(rgb->GetRasterBand(b)); };
    GDALColorTable table;
    if (GDALComputeMedianCutPCT(band(1), band(2), band(3), nullptr, 200,
                                GDALColorTable::ToHandle(&table), nullptr, nullptr) != CE_None)
        return false;
    GDALDatasetUniquePtr mem(GetGDALDriverManager()->GetDriverByName("MEM")->Create(
        "", rgb->GetRasterXSize(), rgb->GetRasterYSize(), 1, GDT_Byte, nullptr));
    mem->GetRasterBand(1)->SetColorTable(&table);
    if (GDALDitherRGB2PCT(band(1), band(2), band(3),
                          GDALRasterBand::ToHandle(mem->GetRasterBand(1)),
                          GDALColorTable::ToHandle(&table), nullptr, nullptr) != CE_None)
        return false;
    GDALDatasetUniquePtr png(GetGDALDriverManager()->GetDriverByName("PNG")->CreateCopy(
        calibration::utf8Path(to).c_str(), mem.get(), FALSE, nullptr, nullptr, nullptr));
    return png != nullptr;
}

/// A copy of a scan resized by `share` (bilinear) as a JPEG of quality 92, as a scan made at
/// another resolution; pixel i of the copy is point (i + 0.5) / share - 0.5 of the original.
inline bool resizedCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                        double share) {
    GDALDatasetUniquePtr src(
        GDALDataset::Open(calibration::utf8Path(from).c_str(), GDAL_OF_RASTER));
    if (!src)
        return false;
    const std::string size = std::to_string(share * 100) + "%";
    const char* args[] = {"-of",        "JPEG",       "-r",  "bilinear",   "-outsize",
                          size.c_str(), size.c_str(), "-co", "QUALITY=92", nullptr};
    GDALTranslateOptions* options = GDALTranslateOptionsNew(const_cast<char**>(args), nullptr);
    GDALDatasetH out =
        GDALTranslate(calibration::utf8Path(to).c_str(), src.get(), options, nullptr);
    GDALTranslateOptionsFree(options);
    if (out)
        GDALClose(out);
    return out != nullptr;
}

/// A copy of a scan turned by quarter turns clockwise, pixel for pixel, as a PNG: the pixel
/// (x, y) of the scan is the pixel (height - 1 - y, x) of a copy turned once.
inline bool turnedCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                       int quarterTurns) {
    GDALDatasetUniquePtr src(
        GDALDataset::Open(calibration::utf8Path(from).c_str(), GDAL_OF_RASTER));
    if (!src || src->GetRasterCount() < 1)
        return false;
    const int w = src->GetRasterXSize(), h = src->GetRasterYSize(), bands = src->GetRasterCount();
    const int q = (quarterTurns % 4 + 4) % 4;
    const int tw = q % 2 ? h : w, th = q % 2 ? w : h;
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDatasetUniquePtr turned(mem->Create("", tw, th, bands, GDT_Byte, nullptr));
    std::vector<GByte> in(std::size_t(w) * h), out(in.size());
    for (int b = 1; b <= bands; ++b) {
        if (src->GetRasterBand(b)->RasterIO(GF_Read, 0, 0, w, h, in.data(), w, h, GDT_Byte, 0, 0) !=
            CE_None)
            return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int tx = q == 0 ? x : q == 1 ? h - 1 - y : q == 2 ? w - 1 - x : y;
                const int ty = q == 0 ? y : q == 1 ? x : q == 2 ? h - 1 - y : w - 1 - x;
                out[std::size_t(ty) * tw + tx] = in[std::size_t(y) * w + x];
            }
        if (turned->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, tw, th, out.data(), tw, th, GDT_Byte,
                                               0, 0) != CE_None)
            return false;
    }
    GDALDriver* png = GetGDALDriverManager()->GetDriverByName("PNG");
    GDALDatasetUniquePtr written(png->CreateCopy(calibration::utf8Path(to).c_str(), turned.get(),
                                                 false, nullptr, nullptr, nullptr));
    return written != nullptr;
}

/// Scan pixels to places as GDAL reads the calibration (its first-order fit of the points and
/// its datum shift), in the given spatial reference; none where GDAL does not place them.
inline std::vector<std::optional<std::array<double, 2>>>
gdalPlaces(const std::filesystem::path& map, const std::vector<std::array<double, 2>>& pixels,
           const OGRSpatialReference& to) {
    std::vector<std::optional<std::array<double, 2>>> out(pixels.size());
    GDALDatasetUniquePtr ds(GDALDataset::Open(calibration::utf8Path(map).c_str(), GDAL_OF_RASTER));
    if (!ds)
        return out;
    char* wkt = nullptr;
    to.exportToWkt(&wkt);
    const std::string dst = std::string("DST_SRS=") + wkt;
    CPLFree(wkt);
    const char* options[] = {dst.c_str(), "MAX_GCP_ORDER=1", nullptr};
    void* t = GDALCreateGenImgProjTransformer2(ds.get(), nullptr, const_cast<char**>(options));
    if (!t)
        return out;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        double x = pixels[i][0], y = pixels[i][1], z = 0;
        int ok = 0;
        GDALGenImgProjTransform(t, FALSE, 1, &x, &y, &z, &ok);
        if (ok)
            out[i] = std::array<double, 2>{x, y};
    }
    GDALDestroyGenImgProjTransformer(t);
    return out;
}

/// The colour (and alpha) an exported raster shows at a place of its own spatial reference;
/// -1 each outside it.
inline std::array<int, 4> rasterColour(GDALDataset& ds, double e, double n) {
    std::array<double, 6> gt{}, inv{};
    std::array<int, 4> c{-1, -1, -1, -1};
    if (ds.GetGeoTransform(gt.data()) != CE_None || !GDALInvGeoTransform(gt.data(), inv.data()))
        return c;
    const int x = static_cast<int>(std::floor(inv[0] + e * inv[1] + n * inv[2]));
    const int y = static_cast<int>(std::floor(inv[3] + e * inv[4] + n * inv[5]));
    if (x < 0 || y < 0 || x >= ds.GetRasterXSize() || y >= ds.GetRasterYSize())
        return c;
    for (int b = 0; b < 4 && b < ds.GetRasterCount(); ++b) {
        GByte v = 0;
        if (ds.GetRasterBand(b + 1)->RasterIO(GF_Read, x, y, 1, 1, &v, 1, 1, GDT_Byte, 0, 0,
                                              nullptr) == CE_None)
            c[b] = v;
    }
    return c;
}

/// A KMZ's ground overlays: each one's image inside the archive and its box, degrees.
struct KmlOverlay {
    std::string image; // a GDAL name, /vsizip/…
    double north, south, east, west;
};
/// Empty where there is no doc.kml; `first` tells whether doc.kml comes first, as handhelds
/// want it.
inline std::vector<KmlOverlay> kmlOverlays(const std::filesystem::path& kmz,
                                           bool* first = nullptr) {
    const std::string zip = "/vsizip/" + calibration::utf8Path(kmz);
    if (first) {
        char** files = VSIReadDir(zip.c_str());
        *first = files && std::string(files[0]) == "doc.kml";
        CSLDestroy(files);
    }
    std::vector<KmlOverlay> out;
    VSILFILE* f = VSIFOpenL((zip + "/doc.kml").c_str(), "rb");
    if (!f)
        return out;
    std::string kml;
    char buf[4096];
    for (std::size_t n; (n = VSIFReadL(buf, 1, sizeof buf, f)) > 0;)
        kml.append(buf, n);
    VSIFCloseL(f);
    const std::regex overlay(
        "<GroundOverlay>.*?<href>(.*?)</href>.*?<north>(.*?)</north><south>(.*?)</south>"
        "<east>(.*?)</east><west>(.*?)</west>");
    for (std::sregex_iterator it(kml.begin(), kml.end(), overlay), end; it != end; ++it)
        out.push_back({zip + "/" + std::string((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                       std::stod((*it)[4]), std::stod((*it)[5])});
    return out;
}

} // namespace testsupport
