// dravolt-cli export of a 10,000 × 10,000 scan to MBTiles, as a user runs it, beside GDAL's own
// command-line pipeline doing the same in the same run: gdalwarp into Web Mercator MBTiles at the
// zoom level no coarser than the scan, then gdaladdo for the levels below. Each prints its time
// and its peak memory (resident set, including the programs it runs).

#include "measure.h"
#include "setup.h"

#include <gdal_priv.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::measure;
using bench::Measured;

// A scan of coloured cells, tiled and compressed as scans are kept.
bool makeScan(const std::string& file, int side) {
    georef::initGdal();
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* options[] = {"TILED=YES", "COMPRESS=DEFLATE", nullptr};
    GDALDatasetUniquePtr ds(
        gtiff->Create(file.c_str(), side, side, 3, GDT_Byte, const_cast<char**>(options)));
    if (!ds)
        return false;
    std::vector<GByte> rows(static_cast<std::size_t>(side) * 3 * 256);
    for (int y0 = 0; y0 < side; y0 += 256) {
        const int h = std::min(256, side - y0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < side; ++x) {
                GByte* p = &rows[(static_cast<std::size_t>(y) * side + x) * 3];
                p[0] = static_cast<GByte>((x / 100) * 7),
                p[1] = static_cast<GByte>(((y0 + y) / 100) * 5);
                p[2] = static_cast<GByte>((x + y0 + y) & 0xFF);
            }
        if (ds->RasterIO(GF_Write, 0, y0, side, h, rows.data(), side, h, GDT_Byte, 3, nullptr, 3,
                         3 * side, 1, nullptr) != CE_None)
            return false;
    }
    return true;
}

} // namespace

int main() {
    const std::string dir = "/tmp/bench-export";
    const int side =
        std::getenv("EXPORT_BENCH_SIDE") ? std::atoi(std::getenv("EXPORT_BENCH_SIDE")) : 10000;
    std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
    if (!makeScan(dir + "/scan.tif", side))
        return 1;
    const std::string cli = DRAVOLT_CLI;
    const std::string corners = std::to_string(side / 20) + "," + std::to_string(side / 20) + "," +
                                std::to_string(side - side / 20) + "," + std::to_string(side / 20) +
                                "," + std::to_string(side - side / 20) + "," +
                                std::to_string(side - side / 20) + "," + std::to_string(side / 20) +
                                "," + std::to_string(side - side / 20);
    if (!measure("cd " + dir + " && " + cli + " calibrate --sheet N-37-004 --corners " + corners +
                 " scan.tif -o scan.map")
             .ok)
        return 1;

    const Measured ours =
        measure(cli + " export -q " + dir + "/scan.map -o " + dir + "/ours.mbtiles");
    // the same zoom level (the first no coarser than the scan), tiles and levels below
    std::string levels, resolution;
    {
        GDALDatasetUniquePtr made(
            GDALDataset::Open((dir + "/ours.mbtiles").c_str(), GDAL_OF_RASTER));
        const int top = made ? std::atoi(made->GetMetadataItem("maxzoom")) : 0;
        const int bottom = made ? std::atoi(made->GetMetadataItem("minzoom")) : 0;
        char r[64];
        std::snprintf(r, sizeof r, "%.12f",
                      6378137.0 * 2 * 3.14159265358979323846 / 256 / std::ldexp(1.0, top));
        resolution = std::string(r) + " " + r;
        for (int z = top - 1; z >= bottom; --z)
            levels += " " + std::to_string(1 << (top - z));
        std::printf("zoom levels %d-%d\n", bottom, top);
        std::fflush(stdout);
    }
    const Measured warp = measure(
        "gdalwarp -q -overwrite -multi -wo NUM_THREADS=ALL_CPUS -r bilinear -t_srs EPSG:3857 "
        "-tr " +
        resolution + " -tap -of MBTiles -co TILE_FORMAT=JPEG -co QUALITY=85 " + dir + "/scan.map " +
        dir + "/gdal.mbtiles");
    const Measured addo = measure("GDAL_NUM_THREADS=ALL_CPUS gdaladdo -q -r average " + dir +
                                  "/gdal.mbtiles" + levels);
    const double gdal = warp.seconds + addo.seconds;
    std::printf("export of a %d x %d scan to MBTiles (%ld CPUs)\n", side, side,
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  dravolt-cli export          %7.2f s, peak %5ld MiB\n", ours.seconds,
                ours.peakMiB);
    std::printf("  gdalwarp + gdaladdo         %7.2f s, peak %5ld MiB (%.2f s + %.2f s)\n", gdal,
                std::max(warp.peakMiB, addo.peakMiB), warp.seconds, addo.seconds);
    std::printf("  ratio %.2f (goal <= 1.00)\n", gdal > 0 ? ours.seconds / gdal : 0);
    std::fflush(stdout); // before the tile counts, which another program prints
    std::system(("sqlite3 " + dir +
                 "/ours.mbtiles \"SELECT 'ours: zoom ' || min(zoom_level) || "
                 "'-' || max(zoom_level) || ', ' || count(*) || ' tiles' FROM tiles\" 2>/dev/null; "
                 "sqlite3 " +
                 dir +
                 "/gdal.mbtiles \"SELECT 'gdal: zoom ' || min(zoom_level) || "
                 "'-' || max(zoom_level) || ', ' || count(*) || ' tiles' FROM tiles\" 2>/dev/null")
                    .c_str());
    return ours.ok && warp.ok && addo.ok ? 0 : 1;
}
