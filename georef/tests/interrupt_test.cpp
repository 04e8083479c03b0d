// An export killed, interrupted or stopped by a full disk at any moment: the earlier output of
// the same name stays as it was, and nothing is left beside it but what a kill cannot clean.
// Each export runs in a child process forked before this process ran any export, so that the
// child's raster library starts without threads of the parent's.

#include "commands.h"
#include "export.h"
#include "fileio.h"
#include "nomenclature.h"
#include "setup.h"

#include <gdal_priv.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using calibration::Document;
using georef::ExportFormat;

const char* extension(ExportFormat f) {
    return f == ExportFormat::GeoTiff ? ".tif" : f == ExportFormat::MBTiles ? ".mbtiles" : ".kmz";
}

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override {
        georef::initGdal();
        dir = fs::temp_directory_path() /
              ("dravolt-interrupt-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // a sheet on a scan of 3000 by 2400 pixels: enough work for every phase to be seen
        const int w = 3000, h = 2400;
        GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            calibration::utf8Path(dir / "sheet.tif").c_str(), w, h, 3, GDT_Byte, nullptr));
        ASSERT_TRUE(ds);
        std::vector<GByte> row(static_cast<std::size_t>(w) * 3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w * 3; ++x)
                row[x] = static_cast<GByte>((x / 3 * 7 + y * 3) % 251);
            ASSERT_EQ(ds->RasterIO(GF_Write, 0, y, w, 1, row.data(), w, 1, GDT_Byte, 3, nullptr, 3,
                                   3 * w, 1, nullptr),
                      CE_None);
        }
        ds.reset();
        const Document doc = dravolt::SheetCalibration(
            geodesy::sheetFromName("N-37-004"), {{{100, 80}, {2900, 90}, {2890, 2300}, {95, 2310}}},
            "sheet.tif", w, h);
        calibration::writeFileAtomically(dir / "sheet.map", doc.save());
    }
    void TearDown() override {
        if (!mounted.empty())
            ::umount(mounted.c_str());
        fs::remove_all(dir);
    }

    georef::ExportSource source() const {
        georef::ExportSource s;
        s.file = dir / "sheet.map";
        s.doc = Document::load(calibration::readFile(s.file));
        const dravolt::ConverterChoice c =
            dravolt::exportConverter(dravolt::documentFacts(s.doc).datum, {});
        s.toWgs84 = *c.convert;
        return s;
    }

    // Runs an export in a child; its error message comes back. The child's progress callback
    // may end it (a signal raised at a share of the work). Returns the child's wait status.
    int exportInChild(ExportFormat format, const fs::path& out, std::function<void(double)> at,
                      std::string& message, std::function<void()> before = {}) {
        const fs::path said = dir / "said.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (before)
                before();
            georef::ExportOptions o;
            o.format = format;
            o.progress = [&](double done) {
                at(done);
                return true;
            };
            int status = 0;
            std::string why;
            try {
                georef::exportMaps({source()}, out, o);
            } catch (const std::exception& e) {
                why = e.what();
                status = 1;
            }
            std::ofstream(said) << why;
            ::_exit(status);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::ifstream in(said);
        message.assign(std::istreambuf_iterator<char>(in), {});
        fs::remove(said);
        return status;
    }

    // What is in a folder besides the inputs.
    static std::vector<std::string> besides(const fs::path& folder) {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string n = e.path().filename().string();
            if (n != "sheet.tif" && n != "sheet.map" && n != "small")
                v.push_back(n);
        }
        std::sort(v.begin(), v.end());
        return v;
    }

    fs::path dir;
    std::string mounted;
};

struct Moment {
    ExportFormat format;
    double share; // of the work done when the signal comes
    const char* when;
};
const Moment kMoments[] = {
    {ExportFormat::GeoTiff, 0.15, "during the warp"},
    {ExportFormat::GeoTiff, 0.3, "after the warp"},
    {ExportFormat::GeoTiff, 0.6, "during the overviews"},
    {ExportFormat::GeoTiff, 0.93, "written, before it takes the target's place"},
    {ExportFormat::MBTiles, 0.2, "during the warp"},
    {ExportFormat::MBTiles, 0.5, "during the levels below"},
    {ExportFormat::MBTiles, 0.85, "among the tiles"},
    {ExportFormat::Kmz, 0.5, "among the tiles"},
    {ExportFormat::Kmz, 0.985, "during the ZIP"},
};

TEST_F(Interrupted, AKillAtAnyMomentKeepsTheEarlierOutput) {
    for (const Moment& m : kMoments) {
        SCOPED_TRACE(std::string(extension(m.format)) + " killed " + m.when);
        const fs::path out = dir / (std::string("keep") + extension(m.format));
        const std::string old = "the earlier export, whole";
        calibration::writeFileAtomically(out, old);
        std::string said;
        const double share = m.share;
        const int status = exportInChild(
            m.format, out,
            [share](double done) {
                if (done >= share)
                    std::raise(SIGKILL);
            },
            said);
        ASSERT_TRUE(WIFSIGNALED(status)) << "not killed: " << said;
        EXPECT_TRUE(calibration::readFile(out) == old) << "the earlier output replaced";
        // a kill leaves the temporary, hidden, which nothing could remove
        for (const auto& n : besides(dir))
            if (n != out.filename().string())
                fs::remove(dir / n);
    }
}

TEST_F(Interrupted, SigintOrSigtermLeaveNothingBeside) {
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const Moment& m : kMoments) {
            SCOPED_TRACE(std::string(extension(m.format)) + " signal " + std::to_string(sig) + " " +
                         m.when);
            const fs::path out = dir / (std::string("keep") + extension(m.format));
            const std::string old = "the earlier export, whole";
            calibration::writeFileAtomically(out, old);
            std::string said;
            const double share = m.share;
            const int status = exportInChild(
                m.format, out,
                [share, sig](double done) {
                    if (done >= share)
                        std::raise(sig);
                },
                said, [] { calibration::removeTemporariesOnInterrupt(); });
            ASSERT_TRUE(WIFSIGNALED(status)) << said;
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_TRUE(calibration::readFile(out) == old) << "the earlier output replaced";
            EXPECT_EQ(besides(dir), std::vector<std::string>{out.filename().string()});
            fs::remove(out);
        }
    }
}

// A full disk (a small file system where one can be mounted here) or the file-size limit
// (always): the system's reason, the earlier output kept, nothing beside it.
TEST_F(Interrupted, AFullDiskIsSaidInTheSystemsWords) {
    struct Limit {
        const char* name;
        bool tmpfs;
        const char* reason;
    };
    const fs::path small = dir / "small";
    fs::create_directories(small);
    std::vector<Limit> limits{{"the file-size limit", false, "File too large"}};
    if (::geteuid() == 0 && ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") == 0) {
        mounted = small.string();
        limits.push_back({"a full disk", true, "No space left on device"});
    }
    for (const Limit& l : limits) {
        for (const ExportFormat f :
             {ExportFormat::GeoTiff, ExportFormat::MBTiles, ExportFormat::Kmz}) {
            SCOPED_TRACE(std::string(l.name) + ", " + extension(f));
            const fs::path folder = l.tmpfs ? small : dir;
            const fs::path out = folder / (std::string("keep") + extension(f));
            const std::string old = "the earlier export, whole";
            calibration::writeFileAtomically(out, old);
            std::string said;
            const bool tmpfs = l.tmpfs;
            const int status = exportInChild(
                f, out, [](double) {}, said,
                [tmpfs] {
                    if (tmpfs)
                        return;
                    ::signal(SIGXFSZ, SIG_IGN);
                    const struct rlimit r { 256 << 10, 256 << 10 };
                    ::setrlimit(RLIMIT_FSIZE, &r);
                });
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_NE(said.find(l.reason), std::string::npos) << said;
            EXPECT_EQ(said.find(".dravolt-"), std::string::npos)
                << said; // the target, not the temporary
            EXPECT_TRUE(calibration::readFile(out) == old) << "the earlier output replaced";
            EXPECT_EQ(besides(folder), std::vector<std::string>{out.filename().string()}) << said;
            fs::remove(out);
        }
    }
}

} // namespace
