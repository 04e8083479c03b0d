// dravolt-cli on the largest calibration served (65,535 lines), as a user runs it, beside
// references doing comparable work in the same run: an awk script doing the shift's field
// arithmetic on the same file, and PROJ's cct transforming the same points by Molodensky
// (which neither parses nor writes a calibration). Each ratio is printed beside its goal.

#include "sample.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The best of a few runs of a shell command, in seconds.
double best(const std::string& command, int runs = 5) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            std::printf("failed: %s\n", command.c_str());
            return 0;
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void report(const char* what, double ours, const char* reference, double theirs, double goal) {
    std::printf("%-28s %8.1f ms; %-44s %8.1f ms; ratio %.2f (goal <= %.2f)\n", what, ours * 1e3,
                reference, theirs * 1e3, theirs > 0 ? ours / theirs : 0, goal);
}

} // namespace

int main() {
    const std::string dir = "/tmp/bench-cli";
    std::system(("mkdir -p " + dir).c_str());
    const std::string map = dir + "/large.map", points = dir + "/points.txt";
    const std::string text = bench::largeCalibration();
    std::ofstream(map, std::ios::binary) << text;
    // the same positions for cct: longitude latitude, one a line
    std::system(("awk -F, '/^Point/ && $3 !~ /^ *$/ {print $10 + $11/60, $7 + $8/60}' " + map +
                 " > " + points)
                    .c_str());

    const std::string cli = DRAVOLT_CLI;
    const double shift =
        best(cli + " shift --north 36 --east -18 " + map + " > " + dir + "/out1.map");
    const std::string awk =
        "awk -F, -v OFS=, 'BEGIN{dn=36/3600; de=-18/3600} "
        "/^Projection/{p=1} "
        "/^Point/ && $3 !~ /^ *$/ && !p {lat=$7+$8/60+dn; lon=$10+$11/60+de; "
        "$7=sprintf(\"%4d\",int(lat)); $8=sprintf(\"%.6f\",(lat-int(lat))*60); "
        "$10=sprintf(\"%4d\",int(lon)); $11=sprintf(\"%.6f\",(lon-int(lon))*60)} "
        "/^MMPLL/ && p {$3=sprintf(\"%11.6f\",$3+de); $4=sprintf(\"%11.6f\",$4+dn)} "
        "{print}' ";
    const double awkShift = best(awk + map + " > " + dir + "/out2.map");
    report("dravolt-cli shift:", shift, "awk with the same field arithmetic:", awkShift, 0.5);

    const double wgs = best(cli + " wgs84 " + map + " > " + dir + "/out3.map");
    const double cct = best("cct -d 12 +proj=molodensky +ellps=krass +dx=28 +dy=-130 +dz=-95 "
                            "+da=-108 +df=4.807954883455194e-07 " +
                            points + " > " + dir + "/out4.txt"); // written as ours is
    report("dravolt-cli wgs84:", wgs, "cct Molodensky on the same points:", cct, 1.0);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
