// kalvex-cli's dry run over a large tree (every file read to decide what a run would do, the
// list written out) beside find(1) and awk(1) reading line 3 of each, and Kalvex's rewrite of
// many files beside sed(1) doing the same edit, measured in the same run. Each ratio is printed
// beside its goal.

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

// The best of a few runs of a shell command: the machine's other work counts least there.
double bestOf(const std::string& command) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i)
        best = std::min(best, seconds([&] {
                            if (std::system(command.c_str()) != 0)
                                std::fprintf(stderr, "failed: %s\n", command.c_str());
                        }));
    return best;
}

std::string calibrationText(int i) {
    std::string s = "OziExplorer Map Data File Version 2.2\r\nSheet " + std::to_string(i) +
                    "\r\nC:\\Maps\\Region\\Sheet" + std::to_string(i) + ".png\r\n";
    for (int l = 3; l < 60; ++l)
        s += "Point" + std::to_string(l) +
             ",xy,  100,  200,in, deg,  55,45.000000,N,  37,30.0,E\r\n";
    return s;
}

} // namespace

int main() {
    const int folders =
        std::getenv("KALVEX_BENCH_FOLDERS") ? std::atoi(std::getenv("KALVEX_BENCH_FOLDERS")) : 2000;
    const int perFolder = 10;
    const int rewrites = std::min(10000, folders * perFolder);
    const fs::path root = fs::temp_directory_path() / "kalvex-bench";
    fs::remove_all(root);

    std::printf("tree: %d folders, %d files\n", folders, folders * perFolder);
    for (int d = 0; d < folders; ++d) {
        const fs::path dir = root / ("r" + std::to_string(d % 100)) / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < perFolder; ++f)
            std::ofstream(dir / ("s" + std::to_string(f) + (f % 3 ? ".map" : ".MAP")),
                          std::ios::binary)
                << calibrationText(f);
    }

    // Warm the page cache once, so that neither side pays for the first reading.
    std::system(("find '" + root.string() + "' -type f -exec cat {} + > /dev/null").c_str());
    const std::string tree = "'" + root.string() + "'";
    const double cli = bestOf(std::string(KALVEX_CLI) + " --dry-run " + tree + " > /dev/null");
    const double find =
        bestOf("find " + tree +
               " -iname '*.map' -exec awk 'FNR==3{print FILENAME\": \"$0; nextfile}' {} + > "
               "/dev/null");
    std::printf("list (dry run): kalvex-cli %.3f s; find -iname + awk line 3: %.3f s; ratio %.2f "
                "(goal <= 1.00)\n",
                cli, find, cli / find);

    // the first `rewrites` files are rewritten, and a copy of them by sed
    const fs::path sedRoot = root.string() + "-sed";
    fs::remove_all(sedRoot);
    fs::copy(root, sedRoot, fs::copy_options::recursive);
    std::vector<fs::path> files;
    for (const auto& f : kalvex::scanFolder(root).files)
        if (files.size() < std::size_t(rewrites))
            files.push_back(f);
    // The tree was just written: put it on disk first, so that the rewrite's own flushes do
    // not pay for writing the set-up, which sed never flushes.
    std::system("sync");
    std::size_t changed = 0;
    const double ours =
        seconds([&] { changed = kalvex::clearImagePaths(files, false, {}).changed; });
    std::string list;
    for (const auto& f : files)
        list += (sedRoot / f.lexically_relative(root)).string() + "\n";
    std::ofstream(root.string() + "-list") << list;
    const double sed = seconds([&] {
        std::system(
            ("xargs -d '\\n' sed -i -e '3s|^.*[\\\\/]||' < '" + root.string() + "-list'").c_str());
    });
    std::printf(
        "rewrite: %zu files (%zu changed, flushed to disk) in %.3f s; sed -i: %.3f s; ratio %.2f "
        "(goal <= 1.50)\n",
        files.size(), changed, ours, sed, ours / sed);
    fs::remove_all(root);
    fs::remove_all(sedRoot);
    fs::remove(root.string() + "-list");
    return 0;
}
