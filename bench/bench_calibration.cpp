// Document load, field cutting and save beside a plain copy of the same bytes; the datum
// formulas per point beside PROJ's cct on the same points.

#include "WGS2SKLib.h"
#include "document.h"
#include "fields.h"
#include "sample.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Built on the first call and shared afterwards. main asks for its size before it runs the
// benchmarks, so the cost of building it stays out of the timings.
const std::string& sample() {
    static const std::string s = bench::largeCalibration();
    return s;
}

void CopyBytes_Reference(benchmark::State& state) {
    for (auto _ : state) {
        std::string copy(sample());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sample().size()));
}
BENCHMARK(CopyBytes_Reference)->Unit(benchmark::kMicrosecond);

void LoadCutSave(benchmark::State& state) {
    for (auto _ : state) {
        // sample() is a const string, so this picks the load that copies its input rather than the
        // one that takes over the buffer.
        const auto doc = calibration::Document::load(sample());
        std::size_t fields = 0;
        // lines() returns a fresh string for each line, so those copies count in the time along
        // with the cutting.
        for (const auto& line : doc.lines())
            fields += calibration::splitFields(line).size();
        benchmark::DoNotOptimize(fields);
        auto out = doc.save();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sample().size()));
}
BENCHMARK(LoadCutSave)->Unit(benchmark::kMicrosecond);

void WGSLatLon(benchmark::State& state) {
    long double lat = 55.0L, lon = 37.0L;
    for (auto _ : state) {
        benchmark::DoNotOptimize(geodesy::WGSLat(lat, lon, 0));
        benchmark::DoNotOptimize(geodesy::WGSLon(lat, lon, 0));
        // The input moves a little on each pass so that the last result cannot simply be reused; a
        // million passes shift it by only 0.001.
        lat += 1e-9L;
    }
    // One item is one point, that is, both calls together.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WGSLatLon);

// cct transforms a file of points; the time per point includes its start-up, spread over
// many points.
void reportCct() {
    constexpr int kPoints = 200000;
    const std::string file = "/tmp/bench_cct_points.txt";
    FILE* f = std::fopen(file.c_str(), "w");
    if (!f)
        return;
    // Longitude comes first, from 20 to 179.9, then latitude, from 40 to 81.9; the pairs repeat
    // after 33,600 points.
    for (int i = 0; i < kPoints; ++i)
        std::fprintf(f, "%.6f %.6f 0 0\n", 20 + (i % 1600) * 0.1, 40 + (i % 420) * 0.1);
    // Closing flushes the buffered points, which cct must find in the file; the clock starts only
    // afterwards.
    std::fclose(f);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string cmd = "cct +proj=molodensky +ellps=krass +dx=28 +dy=-130 +dz=-95 "
                            "+da=-108 +df=4.807954883455194e-07 " +
                            file + " > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::printf("reference: cct not available\n");
        return;
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
        kPoints;
    std::printf("reference: cct Molodensky, %d points, %.1f ns per point (process included)\n",
                kPoints, ns);
    std::remove(file.c_str());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("document: %zu bytes, 65535 lines\n", sample().size());
    benchmark::RunSpecifiedBenchmarks();
    reportCct();
    benchmark::Shutdown();
    return 0;
}
