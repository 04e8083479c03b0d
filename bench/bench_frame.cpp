// Finding a sheet's frame on its scan, as a user runs it (dravolt-cli calibrate --find-corners),
// beside GDAL reading the same scan once (gdalinfo -checksum reads every pixel), for a scan of
// about 5,000 pixels a side and one of about 20,000 (both JPEG): the time and peak memory of
// each, and how far the corners found are from where they were drawn. Then the share of scans
// drawn at random (scale, place, turn, resolution, noise, light, JPEG) whose every corner is
// found within 2 pixels.

#include "framefinder.h"
#include "measure.h"
#include "nomenclature.h"
#include "setup.h"
#include "syntheticsheet.h"

#include <gdal_priv.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using bench::measure;
using bench::Measured;

// The worst distance of the corners a calibration gives (its first four points' pixels) from
// the true ones.
double worstCorner(const fs::path& map, const std::array<synthetic::Pixel, 4>& truth) {
    std::FILE* f = std::fopen(map.c_str(), "rb");
    if (!f)
        return 1e9;
    char line[512];
    int found = 0;
    double worst = 0;
    while (std::fgets(line, sizeof line, f)) {
        int k = 0, x = 0, y = 0;
        if (std::sscanf(line, "Point%d,xy,%d,%d", &k, &x, &y) == 3 && k >= 1 && k <= 4) {
            worst = std::max(worst, std::hypot(x - truth[k - 1].x, y - truth[k - 1].y));
            ++found;
        }
    }
    std::fclose(f);
    return found == 4 ? worst : 1e9;
}

void compare(const std::string& what, const fs::path& scan, const std::string& sheet,
             const std::array<synthetic::Pixel, 4>& truth) {
    GDALDatasetUniquePtr ds(GDALDataset::Open(scan.c_str(), GDAL_OF_RASTER));
    const int w = ds ? ds->GetRasterXSize() : 0, h = ds ? ds->GetRasterYSize() : 0;
    ds.reset();
    const fs::path map = fs::path(scan).replace_extension(".map");
    const Measured read = measure("gdalinfo -checksum '" + scan.string() + "' > /dev/null");
    const Measured find =
        measure(std::string(DRAVOLT_CLI) + " calibrate --sheet " + sheet + " --find-corners '" +
                scan.string() + "' -o '" + map.string() + "'");
    std::printf("%s, %d x %d:\n", what.c_str(), w, h);
    std::printf("  GDAL reads it once (gdalinfo -checksum): %6.2f s, peak %4ld MiB\n", read.seconds,
                read.peakMiB);
    std::printf("  corners found (dravolt-cli):             %6.2f s, peak %4ld MiB  -> %.2f x the "
                "read\n",
                find.seconds, find.peakMiB, find.seconds / read.seconds);
    if (find.ok)
        std::printf("  worst corner %.2f px from where it was drawn (written in whole pixels)\n",
                    worstCorner(map, truth));
    std::fflush(stdout);
}

} // namespace

int main() {
    georef::initGdal();
    const fs::path dir =
        fs::temp_directory_path() / ("bench-frame-" + std::to_string(std::random_device{}()));
    fs::remove_all(dir);
    fs::create_directories(dir);

    // (FRAME_BENCH_RANDOM_ONLY: the scans drawn at random alone, to look at the search's
    // outcomes)
    if (!std::getenv("FRAME_BENCH_RANDOM_ONLY")) {
        // about 5,000 pixels a side: N-37-004 with its margins at 11 pixels a millimetre (280 dpi)
        synthetic::SheetScan s{"N-37-004", 11, 0.8, 10, 85, 5};
        const auto truth = synthetic::drawSheet(s, dir / "scan5k.jpg");
        compare("A JPEG scan", dir / "scan5k.jpg", s.sheet, truth);

        // about 20,000 a side: the same, four times finer (bilinear), as a JPEG (read from the top
        // down: a window above one read before would cost decoding the file again)
        const Measured made =
            measure("gdal_translate -q -outsize 400% 400% -r bilinear -co QUALITY=85 '" +
                    (dir / "scan5k.jpg").string() + "' '" + (dir / "scan20k.jpg").string() + "'");
        if (made.ok) {
            std::array<synthetic::Pixel, 4> big;
            for (int k = 0; k < 4; ++k) // pixel i of the copy is pixel (i - 1.5) / 4 of the scan
                big[k] = {truth[k].x * 4 + 1.5, truth[k].y * 4 + 1.5};
            compare("A JPEG scan", dir / "scan20k.jpg", s.sheet, big);
        }
    }

    // scans drawn at random
    const int count =
        std::getenv("FRAME_BENCH_SCANS") ? std::atoi(std::getenv("FRAME_BENCH_SCANS")) : 30;
    const char* sheets[] = {"N-37",         "M-36-Б",       "N-38-XXIV",    "O-37-100",
                            "L-39-016",     "P-40-133,134", "N-37-004-А",   "M-37-120-Г",
                            "N-36-012-В-в", "K-38-050",     "Q-41-001,002", "N-37-004-А-а-1"};
    std::mt19937 random(std::getenv("FRAME_BENCH_SEED")
                            ? unsigned(std::atoi(std::getenv("FRAME_BENCH_SEED")))
                            : 20261218u);
    std::uniform_real_distribution<double> u(0, 1);
    int within = 0, wrong = 0, mirrored = 0, cutOff = 0, untold = 0, findable = 0;
    int realWithin = 0, realFindable = 0; // of them, those with margins as printed
    double slowest = 0;
    for (int i = 0; i < count; ++i) {
        synthetic::SheetScan r;
        r.sheet = sheets[i % std::size(sheets)];
        r.pixelsPerMm = 5 + u(random) * 4;
        r.turnDegrees = (u(random) - 0.5) * 2 * 4.5;
        r.marginMm = 5 + u(random) * 60;
        r.jpegQuality = u(random) < 0.6 ? 60 + int(u(random) * 35) : 0;
        r.noise = u(random) * 10;
        r.unevenLight = u(random) < 0.3;
        r.outerFrame = u(random) < 0.85;
        // half of them with margins as the sheets print them, some cut at the outer frame;
        // a third turned by quarter turns, a few mirrored (to be refused)
        r.realMargin = u(random) < 0.5;
        r.gapMm = 2 + u(random) * 8;
        r.cutAtOuterFrame = r.realMargin && u(random) < 0.3;
        r.quarterTurns = u(random) < 0.33 ? 1 + int(u(random) * 3) : 0;
        r.mirrored = u(random) < 0.15;
        r.seed = 100 + i;
        // (FRAME_BENCH_ONLY: that scan of them alone)
        if (const char* only = std::getenv("FRAME_BENCH_ONLY"); only && std::atoi(only) != i)
            continue;
        // (FRAME_BENCH_KEEP: the scans not found kept in that folder, numbered)
        const char* keep = std::getenv("FRAME_BENCH_KEEP");
        const fs::path file = dir / ((keep ? std::to_string(i) : std::string("random")) +
                                     (r.jpegQuality ? ".jpg" : ".tif"));
        const auto t = synthetic::drawSheet(r, file);
        // a corner drawn off the scan (turned, then cut): cut inside its frame, to be refused
        bool whole = true;
        {
            GDALDatasetUniquePtr ds(GDALDataset::Open(file.c_str(), GDAL_OF_RASTER));
            if (!ds) {
                std::fprintf(stderr, "bench_frame: the scan drawn is unreadable: %s\n",
                             file.c_str());
                return 1;
            }
            for (const auto& p : t)
                whole = whole && p.x >= 0 && p.y >= 0 && p.x <= ds->GetRasterXSize() - 1 &&
                        p.y <= ds->GetRasterYSize() - 1;
        }
        // (a sheet without a grid, drawn without the minute band: nothing on it tells its mirror)
        const bool noEast =
            !r.realMargin && !r.outerFrame && geodesy::sheetFromName(r.sheet).scale >= 200000;
        const bool refuse = r.mirrored || !whole || noEast;
        bool found = false;
        const auto t0 = std::chrono::steady_clock::now();
        try {
            const auto f =
                georef::findSheetFrame(georef::Raster::open(file), geodesy::sheetFromName(r.sheet));
            double worst = 0;
            for (int k = 0; k < 4; ++k)
                worst =
                    std::max(worst, std::hypot(f.corners[k].x - t[k].x, f.corners[k].y - t[k].y));
            const bool right = worst < 2 && !refuse;
            within += right;
            realWithin += right && r.realMargin;
            wrong += !right;
            found = right;
            if (!right)
                std::printf("  WRONG: #%d %s (%.1f px/mm, turned %.1f° and %d quarter turns%s%s): "
                            "worst corner %.1f px off\n",
                            i, r.sheet.c_str(), r.pixelsPerMm, r.turnDegrees, r.quarterTurns,
                            r.mirrored ? ", mirrored" : "", whole ? "" : ", a corner off the scan",
                            worst);
        } catch (const std::exception& e) {
            const auto* n = dynamic_cast<const georef::FrameNotFound*>(&e);
            mirrored += r.mirrored;
            cutOff += !r.mirrored && !whole;
            untold += !r.mirrored && whole && noEast;
            if (!refuse)
                std::printf(
                    "  refused: #%d %s (%.1f px/mm, turned %.1f° and %d quarter turns%s%s%s): "
                    "%s (%s); drawn at %.0f %.0f, %.0f %.0f, %.0f %.0f, %.0f %.0f\n",
                    i, r.sheet.c_str(), r.pixelsPerMm, r.turnDegrees, r.quarterTurns,
                    r.realMargin ? ", real margin" : "",
                    r.cutAtOuterFrame ? ", cut at the outer frame" : "",
                    r.outerFrame ? "" : ", no outer frame", e.what(), n ? n->details().c_str() : "",
                    t[0].x, t[0].y, t[1].x, t[1].y, t[2].x, t[2].y, t[3].x, t[3].y);
        }
        slowest = std::max(
            slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!keep || found || refuse)
            fs::remove(file);
        else
            fs::copy_file(file, fs::path(keep) / file.filename(),
                          fs::copy_options::overwrite_existing);
        fs::remove(file);
        findable += !refuse;
        realFindable += !refuse && r.realMargin;
    }
    std::printf("Scans drawn at random: every corner within 2 px on %d of the %d that hold their "
                "frame whole and unmirrored (%.0f %%; of those with margins as printed, %d of %d, "
                "%.0f %%), wrong calibrations %d; refused as they should be: %d mirrored, %d with "
                "a corner off the scan, %d without a grid or a minute band to tell a mirror by; "
                "the slowest found in %.2f s\n",
                within, findable, 100.0 * within / std::max(findable, 1), realWithin, realFindable,
                100.0 * realWithin / std::max(realFindable, 1), wrong, mirrored, cutOff, untold,
                slowest);
    fs::remove_all(dir);
    return 0;
}
