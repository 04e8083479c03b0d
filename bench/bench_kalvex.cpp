// Kalvex's scan of a large tree beside find(1) on the same tree, and its rewrite of many files
// beside sed(1) doing the same edit, measured in the same run.

#include "core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string calibrationText(int i) {
    std::string s = "OziExplorer Map Data File Version 2.2\r\nSheet " + std::to_string(i) +
                    "\r\nC:\\Maps\\Region\\Sheet" + std::to_string(i) + ".png\r\n";
    for (int l = 3; l < 60; ++l)
        s += "Point" + std::to_string(l) + ",xy,  100,  200,in, deg,  55,45.000000,N,  37,30.0,E\r\n";
    return s;
}

} // namespace

int main() {
    const int folders = std::getenv("KALVEX_BENCH_FOLDERS") ? std::atoi(std::getenv("KALVEX_BENCH_FOLDERS")) : 10000;
    const int perFolder = 10;
    const int rewrites = std::min(10000, folders * perFolder);
    const fs::path root = fs::temp_directory_path() / "kalvex-bench";
    fs::remove_all(root);

    std::printf("tree: %d folders, %d files\n", folders, folders * perFolder);
    for (int d = 0; d < folders; ++d) {
        const fs::path dir = root / ("r" + std::to_string(d % 100)) / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < perFolder; ++f)
            std::ofstream(dir / ("s" + std::to_string(f) + (f % 3 ? ".map" : ".MAP")), std::ios::binary)
                << (d * perFolder + f < rewrites ? calibrationText(f) : "x");
    }

    std::size_t found = 0;
    const double scan = seconds([&] { found = kalvex::scanFolder(root).files.size(); });
    const double find = seconds([&] {
        std::system(("find '" + root.string() + "' -iname '*.map' > /dev/null").c_str());
    });
    std::printf("scan:    %zu files in %.3f s; find -iname: %.3f s; ratio %.2f\n", found, scan, find,
                scan / find);

    // the first `rewrites` files hold calibrations; a copy of them for sed
    const fs::path sedRoot = root.string() + "-sed";
    fs::remove_all(sedRoot);
    fs::copy(root, sedRoot, fs::copy_options::recursive);
    std::vector<fs::path> files;
    for (const auto& f : kalvex::scanFolder(root).files)
        if (fs::file_size(f) > 1)
            files.push_back(f);
    const double ours = seconds([&] {
        for (const auto& f : files)
            kalvex::rewriteFile(f);
    });
    std::string list;
    for (const auto& f : files)
        list += (sedRoot / f.lexically_relative(root)).string() + "\n";
    std::ofstream(root.string() + "-list") << list;
    const double sed = seconds([&] {
        std::system(("xargs -d '\\n' sed -i -e '3s|^.*[\\\\/]||' < '" + root.string() + "-list'").c_str());
    });
    std::printf("rewrite: %zu files in %.3f s; sed -i: %.3f s; ratio %.2f\n", files.size(), ours, sed,
                ours / sed);
    fs::remove_all(root);
    fs::remove_all(sedRoot);
    fs::remove(root.string() + "-list");
    return 0;
}
