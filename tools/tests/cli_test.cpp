// The command-line programs run as processes on real files.

#include "commands.h"
#include "core.h"
#include "fileio.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using calibration::Document;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Cli : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("cli-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome run(const std::string& program, const std::vector<std::string>& args) {
        std::string cmd = quote(program);
        for (const auto& a : args)
            cmd += " " + quote(a);
        const fs::path out = dir / ".out", err = dir / ".err";
        cmd += " >" + quote(out.string()) + " 2>" + quote(err.string());
        Outcome r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = calibration::readFile(out);
        r.err = calibration::readFile(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }
    fs::path copy(const char* fixture) {
        fs::copy_file(fs::path(MCT_FIXTURES_DIR) / fixture, dir / fixture);
        return dir / fixture;
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    static Document load(const fs::path& p) { return Document::load(calibration::readFile(p)); }

    fs::path dir;
};

const char* const kPulkovo = "pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map";
const char* const kGrid = "pulkovo42-2_tmerc_gridonly_4pts_4corners_crlf.map";

TEST_F(Cli, OutputEqualsTheCoreCommands) {
    const fs::path p = copy(kPulkovo), g = copy(kGrid);
    Outcome r = run(DRAVOLT_CLI, {"shift", "--north", "36", "--east", "-18", p.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dravolt::OffsetShift(load(p), 36, -18).save());
    r = run(DRAVOLT_CLI, {"wgs84", p.string()});
    EXPECT_EQ(r.out, dravolt::DatumChangeToWGS84(load(p), dravolt::pulkovoToWgs84).save());
    r = run(DRAVOLT_CLI, {"corners", "-o", (dir / "out.map").string(), g.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(calibration::readFile(dir / "out.map"), dravolt::CornerRecalibration(load(g)).save());
}

TEST_F(Cli, InPlaceRewritesEachFileAndLeavesAFailedOneUntouched) {
    const fs::path good = copy(kPulkovo);
    const std::string badBytes = calibration::readFile(good);
    std::string broken = badBytes;
    broken.replace(broken.find("56,58.600855"), 12, "56,58.6x0855");
    const fs::path bad = write("bad.map", broken);
    const Document before = load(good);
    const Outcome r = run(DRAVOLT_CLI, {"shift", "--north", "1.5", "--east", "0", "-i", bad.string(),
                                    good.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bad.string() + ": '58.6x0855' is not a valid floating point value.\n");
    EXPECT_EQ(calibration::readFile(bad), broken);
    EXPECT_EQ(calibration::readFile(good), dravolt::OffsetShift(before, 1.5, 0).save());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(Cli, RefusesWhatTheWindowWouldNotOffer) {
    const fs::path p = copy(kPulkovo), g = copy(kGrid),
                   five = copy("pulkovo42-2_tmerc_mmpnum5_cyrillic_crlf.map"),
                   wgs = copy("wgs84_mercator_sasplanet_long_minutes_lf.map"),
                   nad = copy("nad27_latlon_deg_9pts_lf.map"), text = write("x.map", "hello\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"shift", "--north", "1", "--east", "1", text.string()}, "not an OziExplorer calibration"},
        {{"shift", "--north", "1", "--east", "1", g.string()}, "grid coordinates"},
        {{"wgs84", g.string()}, "grid coordinates"},
        {{"wgs84", wgs.string()}, "WGS 84 already"},
        {{"wgs84", nad.string()}, "only OziExplorer can convert it"},
        {{"corners", five.string()}, "four corners"},
    };
    for (const auto& c : cases) {
        const std::string file = c.args.back();
        const std::string bytes = calibration::readFile(file);
        const Outcome r = run(DRAVOLT_CLI, c.args);
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(r.err.rfind(file + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(calibration::readFile(file), bytes);
    }
    const Outcome info = run(DRAVOLT_CLI, {"info", p.string(), g.string(), text.string()});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, p.string() + ": ozi=yes grid=no corners=4 datum=Pulkovo 1942 (2)\n" +
                            g.string() + ": ozi=yes grid=yes corners=4 datum=Pulkovo 1942 (2)\n" +
                            text.string() + ": ozi=no grid=no corners=no datum=\n");
}

TEST_F(Cli, UsageErrors) {
    const fs::path p = copy(kPulkovo);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"move", p.string()},
        {"shift", "--north", "4000", "--east", "0", p.string()},
        {"shift", "--north", "1,5", "--east", "0", p.string()},
        {"shift", "--north", "1", p.string()},
        {"shift", "--north", "1", "--east", "1", "-i", "-o", "x", p.string()},
        {"wgs84", p.string(), p.string()},
        {"wgs84", "-o", "x", p.string(), p.string()},
        {"info"},
        {"info", "--bogus", p.string()},
    };
    for (const auto& args : cases) {
        const Outcome r = run(DRAVOLT_CLI, args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]) << " " << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    EXPECT_EQ(run(DRAVOLT_CLI, {"--help"}).status, 0);
    EXPECT_EQ(run(KALVEX_CLI, {}).status, 2);
}

TEST_F(Cli, KalvexCleansAFolder) {
    std::string body;
    for (int i = 3; i < 30; ++i)
        body += "line\n";
    const fs::path a = write("a.map", "OziExplorer\nT\nC:\\Maps\\a.png\n" + body);
    fs::create_directories(dir / "sub");
    const fs::path b = dir / "sub" / "b.MAP";
    std::ofstream(b, std::ios::binary) << "OziExplorer\nT\nb.png\n" + body;
    const fs::path broken = dir / "sub" / "broken.map";
    std::ofstream(broken, std::ios::binary) << "OziExplorer\nT\n/x/c.png\n";

    Outcome r = run(KALVEX_CLI, {"--dry-run", dir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(calibration::readFile(a), "OziExplorer\nT\nC:\\Maps\\a.png\n" + body);
    EXPECT_NE(r.out.find(a.string() + " - Path Deleted\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(b.string() + "\n"), std::string::npos);
    EXPECT_NE(r.err.find("Файл " + broken.string() + " возможно поврежден"), std::string::npos);
    const std::string last = "Изменено 1 файлов\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);

    r = run(KALVEX_CLI, {dir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(a.string() + " - Path Deleted\n", 0), 0u); // start folder first
    EXPECT_EQ(calibration::readFile(a), kalvex::stripImagePath("OziExplorer\nT\nC:\\Maps\\a.png\n" + body).bytes);
    EXPECT_EQ(calibration::readFile(b), "OziExplorer\nT\nb.png\n" + body);
    EXPECT_EQ(calibration::readFile(broken), "OziExplorer\nT\n/x/c.png\n");
}

TEST_F(Cli, KalvexKilledMidRunLosesNoFile) {
    constexpr int kFiles = 3000;
    std::string body;
    for (int i = 3; i < 400; ++i)
        body += "Point" + std::to_string(i) + ",xy,  100,  200,in, deg,  55,45.000000,N,  37,30.0,E\n";
    const std::string before = "OziExplorer\nT\nC:\\Maps\\Area\\m.png\n" + body;
    const std::string after = kalvex::stripImagePath(before).bytes;
    for (int i = 0; i < kFiles; ++i)
        write("f" + std::to_string(i) + ".map", before);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::freopen("/dev/null", "w", stdout);
        ::execl(KALVEX_CLI, KALVEX_CLI, dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Kill it once some files are done, while it is in the middle of the run.
    int done = 0;
    for (int wait = 0; wait < 5000 && done < kFiles / 10; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = 0;
        for (int i = 0; i < kFiles; i += 50)
            done += fs::file_size(dir / ("f" + std::to_string(i) + ".map")) != before.size();
        done *= 50;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";

    int rewritten = 0, untouched = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string now = calibration::readFile(dir / ("f" + std::to_string(i) + ".map"));
        if (now == after)
            ++rewritten;
        else if (now == before)
            ++untouched;
        else
            ADD_FAILURE() << "f" << i << ".map is neither as before nor as rewritten";
    }
    EXPECT_GT(rewritten, 0);
    EXPECT_GT(untouched, 0);
}

} // namespace
