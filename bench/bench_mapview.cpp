// The map view at its limits: a 20,000 by 20,000 tiled TIFF with overviews, first shown and
// then panned and zoomed at the window's size, and the overlay of a 65,535-line calibration
// redrawn after a command. Beside each, GDAL reading the same pixels on its own.

#include "MapView.h"
#include "commands.h"
#include "document.h"
#include "fileio.h"
#include "sample.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using calibration::Document;

constexpr int kSide = 20000;
const QSize kWindow(1000, 700);

// The scan, made once and kept beside the benchmark: grey, lines every 500 pixels.
fs::path bigScan() {
    static const fs::path path = [] {
        const fs::path folder = fs::temp_directory_path() / "dravolt-bench";
        const fs::path tif = folder / "scan20000.tif";
        if (fs::exists(tif))
            return tif;
        fs::create_directories(folder);
        GDALAllRegister();
        const char* options[] = {"TILED=YES", "COMPRESS=DEFLATE", "ZLEVEL=1", "BIGTIFF=IF_NEEDED",
                                 nullptr};
        const fs::path part = folder / "scan20000.part.tif";
        GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        GDALDatasetUniquePtr ds(
            gtiff->Create(part.c_str(), kSide, kSide, 1, GDT_Byte, const_cast<char**>(options)));
        std::vector<std::uint8_t> rows(std::size_t(kSide) * 256);
        for (int y0 = 0; y0 < kSide; y0 += 256) {
            const int h = std::min(256, kSide - y0);
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < kSide; ++x)
                    rows[std::size_t(r) * kSide + x] =
                        ((y0 + r) % 500 < 3 || x % 500 < 3)
                            ? 30
                            : std::uint8_t(180 + (x ^ (y0 + r)) % 60);
            if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, y0, kSide, h, rows.data(), kSide, h,
                                               GDT_Byte, 0, 0, nullptr) != CE_None)
                std::abort();
        }
        const int levels[] = {2, 4, 8, 16, 32, 64};
        if (ds->BuildOverviews("NEAREST", 6, levels, 0, nullptr, nullptr, nullptr) != CE_None)
            std::abort();
        ds.reset();
        fs::rename(part, tif);
        return tif;
    }();
    return path;
}

// A WGS 84 calibration of the scan: 3 arc seconds a pixel from 56°N 37°E.
QString bigScanMap() {
    const fs::path map = bigScan().parent_path() / "scan20000.map";
    auto point = [](int n, int x, int y) {
        const double lat = 56 - y * 3 / 3600.0, lon = 37 + x * 3 / 3600.0;
        char line[200];
        std::snprintf(line, sizeof line,
                      "Point%02d,xy,%d,%d,in, deg,%d,%.6f,N,%d,%.6f,E, grid,   ,           ,"
                      "           ,N\r\n",
                      n, x, y, int(lat), (lat - int(lat)) * 60, int(lon), (lon - int(lon)) * 60);
        return std::string(line);
    };
    std::string s =
        "OziExplorer Map Data File Version 2.2\r\nBig\r\nscan20000.tif\r\n1 ,Map Code,\r\n"
        "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\nReserved 1\r\nReserved 2\r\n"
        "Magnetic Variation,,,E\r\nMap Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No\r\n";
    s += point(1, 0, 0) + point(2, kSide, 0) + point(3, kSide, kSide) + point(4, 0, kSide);
    s += "Projection Setup,,,,,,,,,,\r\nMMPNUM,4\r\n";
    calibration::writeFileAtomically(map, s);
    return QString::fromStdString(map.string());
}

// Runs the event loop until the view has drawn a part of the image count times in all.
void waitForTiles(int& arrived, int wanted) {
    QElapsedTimer t;
    t.start();
    while (arrived < wanted && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

struct Shown {
    dravolt::MapView view;
    int arrived = 0;
    Shown() {
        view.resize(kWindow);
        QObject::connect(&view, &dravolt::MapView::imageChanged, [this] { ++arrived; });
    }
};

void MapView_FirstPaint(benchmark::State& state) {
    const QString map = bigScanMap();
    const Document doc = Document::load(calibration::readFile(map.toStdString()));
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        Shown s;
        s.view.setCalibration(doc, map);
        waitForTiles(s.arrived, 1);
        s.view.grab();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        if (!s.view.imageReady())
            state.SkipWithError("the image was not drawn");
    }
    state.SetLabel("goal <= 1000 ms");
}
BENCHMARK(MapView_FirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// GDAL alone: open the file and read the whole image at the window's size.
void Reference_GdalWholeImageAtWindowSize(benchmark::State& state) {
    const fs::path tif = bigScan();
    std::vector<std::uint8_t> buf(std::size_t(kWindow.width()) * kWindow.height());
    for (auto _ : state) {
        GDALDatasetUniquePtr ds(GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER));
        if (ds->RasterIO(GF_Read, 0, 0, kSide, kSide, buf.data(), kWindow.width(), kWindow.height(),
                         GDT_Byte, 1, nullptr, 0, 0, 0, nullptr) != CE_None)
            state.SkipWithError("read failed");
    }
}
BENCHMARK(Reference_GdalWholeImageAtWindowSize)->Unit(benchmark::kMillisecond)->Iterations(3);

// A frame: the view moved, the visible part read at the new place or scale, and drawn.
void frames(benchmark::State& state, bool zoom) {
    const QString map = bigScanMap();
    const Document doc = Document::load(calibration::readFile(map.toStdString()));
    Shown s;
    s.view.setCalibration(doc, map);
    waitForTiles(s.arrived, 1);
    // a middle zoom: a few image pixels a screen pixel, read from an overview
    s.view.zoomBy(16, QPointF(500, 350));
    int wanted = s.arrived + 1;
    waitForTiles(s.arrived, wanted);
    int k = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (zoom)
            s.view.zoomBy(k++ % 2 ? 0.8 : 1.25, QPointF(500, 350));
        else
            s.view.panBy(QPointF(k++ % 2 ? 120 : -120, 40));
        wanted = s.arrived + 1;
        waitForTiles(s.arrived, wanted);
        s.view.grab();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    state.SetLabel("goal <= 33 ms");
}
void MapView_PanFrame(benchmark::State& state) { frames(state, false); }
void MapView_ZoomFrame(benchmark::State& state) { frames(state, true); }
BENCHMARK(MapView_PanFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(MapView_ZoomFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// GDAL alone reading a window's worth at the same scale.
void Reference_GdalWindowRead(benchmark::State& state) {
    GDALDatasetUniquePtr ds(GDALDataset::Open(bigScan().c_str(), GDAL_OF_RASTER));
    std::vector<std::uint8_t> buf(std::size_t(kWindow.width()) * kWindow.height());
    int k = 0;
    for (auto _ : state) {
        const int x = 5000 + (k++ % 7) * 120;
        if (ds->RasterIO(GF_Read, x, 6000, 1250, 875, buf.data(), kWindow.width(), kWindow.height(),
                         GDT_Byte, 1, nullptr, 0, 0, 0, nullptr) != CE_None)
            state.SkipWithError("read failed");
    }
}
BENCHMARK(Reference_GdalWindowRead)->Unit(benchmark::kMillisecond)->Iterations(20);

// The largest calibration: Pulkovo 1942, its Point lines spread over a 4000 by 3000 scan of
// 1/12 arc second a pixel, each a little off (up to a pixel), as hand-placed points are.
Document largeSpreadCalibration() {
    const std::string whole = bench::largeCalibration();
    const std::size_t head = whole.find("Point"), tail = whole.find("Projection Setup");
    std::string s = whole.substr(0, head);
    const int lines = int(std::count(whole.begin() + head, whole.begin() + tail, '\n'));
    for (int i = 0; i < lines; ++i) {
        const int x = (i * 13) % 4000, y = (i * 7) % 3000;
        const double lat = 55.9 - (y + (i % 5) * 0.2) / 43200.0;
        const double lon = 37.5 + (x + (i % 3) * 0.3) / 43200.0;
        char line[160];
        std::snprintf(line, sizeof line,
                      "Point%02d,xy,%5d,%5d,in, deg,  55,%.6f,N,  37,%.6f,E, grid,   ,           ,"
                      "           ,N\r\n",
                      i % 100, x, y, (lat - 55) * 60, (lon - 37) * 60);
        s += line;
    }
    return Document::load(s + whole.substr(tail));
}

// After a command on the largest calibration: the model, the points and the graticule again.
void MapView_OverlayAfterCommand(benchmark::State& state) {
    const Document doc = largeSpreadCalibration();
    dravolt::MapView view;
    view.resize(kWindow);
    view.setCalibration(doc, QString());
    for (auto _ : state) {
        const Document shifted = dravolt::OffsetShift(doc, 1, 1);
        QElapsedTimer t;
        t.start();
        view.setCalibration(shifted, QString());
        view.grab();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        if (!view.model())
            state.SkipWithError(qPrintable(view.modelProblem()));
    }
    state.SetLabel("goal <= 100 ms; points: " +
                   std::to_string(view.model() ? view.model()->points().size() : 0));
}
BENCHMARK(MapView_OverlayAfterCommand)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Of that: the model alone.
void MapView_OverlayModelOnly(benchmark::State& state) {
    const Document doc = largeSpreadCalibration();
    for (auto _ : state)
        benchmark::DoNotOptimize(georef::Model::fromDocument(doc));
}
BENCHMARK(MapView_OverlayModelOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

// The command itself on the same calibration.
void Reference_ShiftCommand(benchmark::State& state) {
    const Document doc = largeSpreadCalibration();
    for (auto _ : state)
        benchmark::DoNotOptimize(dravolt::OffsetShift(doc, 1, 1));
}
BENCHMARK(Reference_ShiftCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    GDALAllRegister();
    benchmark::Initialize(&argc, argv);
    QElapsedTimer t;
    t.start();
    bigScan();
    std::printf("scan: %s, %d x %d (made or found in %lld ms)\n", bigScan().c_str(), kSide, kSide,
                t.elapsed());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
