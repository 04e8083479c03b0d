/*
 * Tests the plain functions behind the window and the command line: stripping the image path,
 * scanning folders, running over many files and wording the results. The Strip tests work on bytes
 * in memory, while the TempTree tests build real files below a fresh temporary folder and compare
 * what is on disk afterwards. calibrationText makes most of the input, so the same helper that
 * writes a file also gives the bytes expected after the run. Order inside one folder is up to the
 * file system, so tests either sort names or list the folders themselves before comparing.
 */
#include "core.h"
#include "systemwords.h"

#include <gtest/gtest.h>
#include <random>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

using namespace kalvex;

namespace {

// Builds a file of exactly the given number of lines, each ended by eol. The image path is the
// third line, index 2 counted from zero, and the loop adds the rest: 30 lines are 3 fixed ones and
// 27 fillers. No filler holds a slash or backslash, so a separator found in the text can come only
// from imageLine.
std::string calibrationText(const std::string& imageLine, int lines = 30,
                            const std::string& eol = "\r\n") {
    std::string s = "OziExplorer Map Data File Version 2.2" + eol + "Title" + eol + imageLine + eol;
    for (int i = 3; i < lines; ++i)
        s += "line " + std::to_string(i) + eol;
    return s;
}

// Gives each test its own folder on disk. The random number and the test's name keep tests that
// run at the same time out of each other's files.
class TempTree : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("kalvex-test-" + std::to_string(std::random_device{}()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    // Writes the bytes below root, making the parent folders first, and returns the full path.
    // Binary mode matters: in text mode Windows would turn each LF into CR LF and spoil the
    // line-end checks. The stream is a temporary, so it is flushed and closed before the path is
    // returned.
    fs::path file(const fs::path& rel, const std::string& bytes = calibrationText("C:\\a\\m.png")) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << bytes;
        return root / rel;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Paths below root with "/" on every platform, so that one set of expected strings serves
    // Windows too. The work is on the text of the paths alone; links are not followed.
    std::vector<std::string> relative(const std::vector<fs::path>& files) const {
        std::vector<std::string> out;
        for (const auto& f : files)
            out.push_back(f.lexically_relative(root).generic_string());
        return out;
    }
    fs::path root;
};

// Separators at the end are passed over before the last component is taken, so "C:\maps\\\" gives
// "maps" and not an empty name. Only a line made of nothing but separators comes back empty.
TEST(Strip, ImagePathComponents) {
    struct Case {
        const char* line;
        const char* stripped;
    } cases[] = {
        {"C:\\Maps\\Area\\map.jpg", "map.jpg"},
        {"\\\\server\\share\\map.jpg", "map.jpg"},
        {"/home/u/map.jpg", "map.jpg"},
        {"C:\\maps\\", "maps"},
        {"C:\\maps\\\\\\", "maps"},
        {"map.jpg", "map.jpg"},
        {"D:/x\\y/z.png", "z.png"}, // mixed: the last of either
        {"C:\\Maps/2019/sheet.png", "sheet.png"},
        {"C:\\Maps/2019\\", "2019"},
        {"/\\", ""},
        {"\\", ""},
        {"//a//", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strippedImagePath(c.line), c.stripped) << c.line;
        // a second run changes nothing
        EXPECT_EQ(strippedImagePath(c.stripped), c.stripped) << c.line;
    }
}

TEST(Strip, WholeFiles) {
    // The input has LF ends and the expected text CR LF: a changed file gets new line ends
    // throughout, not just on its image line.
    const StripResult changed = stripImagePath(calibrationText("C:\\Maps\\m.png", 30, "\n"));
    ASSERT_EQ(changed.status, StripResult::Changed);
    EXPECT_EQ(changed.bytes, calibrationText("m.png", 30, "\r\n"));

    // 28 lines with the last CR LF cut off still count as 28, so the file is not damaged, and the
    // rewritten bytes get the missing line end.
    std::string noFinalBreak = calibrationText("/a/b.png", 28);
    noFinalBreak.resize(noFinalBreak.size() - 2);
    EXPECT_EQ(stripImagePath(noFinalBreak).bytes, calibrationText("b.png", 28));

    // The next three pin the limit from both sides: 27 lines are damaged, 28 are enough. A path
    // without a folder is reported as unchanged, which leaves the file's own line ends alone.
    EXPECT_EQ(stripImagePath(calibrationText("m.png")).status, StripResult::Unchanged);
    EXPECT_EQ(stripImagePath(calibrationText("C:\\m.png", 27)).status, StripResult::Damaged);
    EXPECT_EQ(stripImagePath(calibrationText("C:\\m.png", 28)).status, StripResult::Changed);
    EXPECT_EQ(stripImagePath("").status, StripResult::NotCalibration);
    // The header must open the file. Here it stands on the third line, behind text of another
    // format that has a path on its second line, and the bytes must be left alone.
    EXPECT_EQ(
        stripImagePath("MAP\r\n  SHAPEPATH \"/srv/gis/data/\"\r\n" + calibrationText("/a/b.png"))
            .status,
        StripResult::NotCalibration);
}

// Runs the stripping over the .map files in the fixtures folder itself, not its subfolders. None
// may be judged damaged; those that are not changed need no further check.
TEST(Strip, RealFiles) {
    for (const auto& e : fs::directory_iterator(MCT_FIXTURES_DIR)) {
        if (e.path().extension() != ".map")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string before = s.str();
        const StripResult r = stripImagePath(before);
        EXPECT_NE(r.status, StripResult::Damaged) << e.path();
        if (r.status != StripResult::Changed)
            continue;
        // only line 2 differs, and it has no folder left
        std::istringstream a(before), b(r.bytes);
        std::string la, lb;
        for (int i = 0; std::getline(a, la) && std::getline(b, lb); ++i) {
            // getline cuts at LF only, so a CR stays at the end of the line. The source may use
            // either line end, hence the test before removing it.
            if (!la.empty() && la.back() == '\r')
                la.pop_back();
            // A changed result has CR LF after every line, so a CR is there to remove even when
            // the line is otherwise empty.
            lb.pop_back();
            if (i == 2) {
                EXPECT_EQ(lb.find_first_of("\\/"), std::string::npos) << lb;
                EXPECT_NE(la, lb);
            } else {
                EXPECT_EQ(la, lb);
            }
        }
    }
}

// Five of the nine files count: two in root, one each in a and b, and one in a/deep. The others
// have the wrong extension, a dotted name or a dotted folder above them.
TEST_F(TempTree, ScanIsBreadthFirstAndSkipsHiddenEntries) {
    file("top.map");
    file("UPPER.MAP");
    file("notes.txt");
    file("a/deep/d.map");
    file("a/a.map");
    file("b/b.Map");
    file(".hidden/h.map");
    file("a/.git/g.map");
    file(".dot.map");
    fs::create_directories(root / "folder.map"); // a folder is no file

    const ScanResult r = scanFolder(root);
    const auto rel = relative(r.files);
    ASSERT_EQ(rel.size(), 5u);
    // Only the depth order is fixed. Each level is sorted before comparing, and capitals sort
    // before small letters, so UPPER.MAP precedes top.map.
    std::vector<std::string> top(rel.begin(), rel.begin() + 2),
        level1(rel.begin() + 2, rel.begin() + 4);
    std::sort(top.begin(), top.end());
    std::sort(level1.begin(), level1.end());
    EXPECT_EQ(top, (std::vector<std::string>{"UPPER.MAP", "top.map"}));
    EXPECT_EQ(level1, (std::vector<std::string>{"a/a.map", "b/b.Map"}));
    EXPECT_EQ(rel[4], "a/deep/d.map");
    EXPECT_EQ(r.files[0].parent_path(), root); // folder + separator + name
    EXPECT_TRUE(r.skipped.empty());
}

TEST_F(TempTree, ReadSideBySideListedAsOneReaderWalks) {
    // folders enough at each depth for the readers to run ahead of each other, of unequal
    // sizes so that they finish out of turn
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < (a % 7) + 1; ++b) {
            // Sizes vary with both numbers: d5 has six subfolders, and d5/e0 gets 15 % 11 = 4
            // files. Where the remainder is 0, as for d0/e0, no file is written and so that
            // subfolder is never made.
            const std::string dir = "d" + std::to_string(a) + "/e" + std::to_string(b);
            for (int f = 0; f < (a * 3 + b) % 11; ++f)
                file(dir + "/m" + std::to_string(f) + ".map",
                     f % 4 ? calibrationText("C:\\x\\m.png") : calibrationText("m.png"));
            // One byte "x" is no calibration header, so these files must come out as skipped in
            // the dry run below.
            file("d" + std::to_string(a) + "/top" + std::to_string(b) + ".MAP", "x");
        }
    // one reader, breadth-first, folders in the order the system lists them
    std::vector<fs::path> expected, folders{root};
    // folders grows while it is walked, which is what makes the walk breadth-first. Indexing is
    // needed here, as push_back may move the elements and would break an iterator.
    for (std::size_t k = 0; k < folders.size(); ++k)
        for (const fs::directory_entry& e : fs::directory_iterator(folders[k])) {
            if (e.is_directory())
                folders.push_back(e.path());
            else
                expected.push_back(e.path());
        }
    std::vector<fs::path> inFolderOrder;
    for (const fs::path& folder : folders)
        for (const fs::path& f : expected)
            if (f.parent_path() == folder)
                inFolderOrder.push_back(f);
    std::size_t calls = 0;
    // The callback counts its calls and always answers true, so the scan runs to its end.
    const ScanResult r = scanFolder(root, [&](std::size_t) { return ++calls > 0; });
    EXPECT_EQ(r.files, inFolderOrder);
    EXPECT_EQ(calls, folders.size()); // once after each folder

    // a dry run reports each file once, in order, with the outcome of its own bytes
    std::vector<std::size_t> order;
    // A dry run writes nothing, so the callback can read the file again and work out the expected
    // outcome from the same bytes the run saw.
    const RunTotals t = clearImagePaths(r.files, true, [&](std::size_t i, const FileReport& rep) {
        order.push_back(i);
        const std::string bytes = read(r.files[i]);
        const FileReport::Outcome want = bytes == "x"                     ? FileReport::Skipped
                                         : bytes.find('\\') != bytes.npos ? FileReport::Changed
                                                                          : FileReport::Unchanged;
        EXPECT_EQ(rep.outcome, want) << r.files[i];
    });
    std::vector<std::size_t> all(r.files.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    EXPECT_EQ(order, all);
    // Without these two checks the comparison above could pass on a tree that held no file of one
    // kind.
    EXPECT_GT(t.changed, 0u);
    EXPECT_GT(t.unchanged, 0u);
}

#ifdef _WIN32
TEST_F(TempTree, EntriesMarkedHiddenOrSystemAreSkipped) {
    file("seen.map");
    const fs::path hidden = file("hidden.map"), system = file("system.map");
    file("hid/in.map");
    file("sys/in.map");
    file("open/in.map");
    SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(system.c_str(), FILE_ATTRIBUTE_SYSTEM);
    SetFileAttributesW((root / "hid").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
    SetFileAttributesW((root / "sys").c_str(), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY);
    // Some file systems drop these marks. Stopping here tells that case apart from a scan that
    // ignores them.
    ASSERT_NE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u)
        << "marks are not kept here";
    EXPECT_EQ(relative(scanFolder(root).files),
              (std::vector<std::string>{"seen.map", "open/in.map"}));
}
#endif

// "up" leads from a back to root and "again" is a second way into a. A walk that went by names
// alone would go round a/up/a/up without end.
TEST_F(TempTree, LinkLoopEnds) {
    file("a/a.map");
    try {
        fs::create_directory_symlink(root, root / "a" / "up");
        fs::create_directory_symlink(root / "a", root / "again");
    } catch (const fs::filesystem_error& e) {
        // Making links can need a right the user lacks, on Windows above all; the test is then
        // skipped, not failed.
        GTEST_SKIP() << "no folder links here: " << e.what();
    }
    const ScanResult r = scanFolder(root);
    // the same real folder is walked once, by whichever name the listing gives first
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].filename(), "a.map");
}

TEST_F(TempTree, MissingFolderReportsWhatItCan) {
    // A start folder that cannot be read ends up in skipped and throws nothing. An empty but
    // readable one gives no files.
    const ScanResult r = scanFolder(root / "gone");
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_TRUE(scanFolder(root).files.empty());
}

#ifdef _WIN32
const std::string kNotFound = testsupport::systemWords(ERROR_FILE_NOT_FOUND);
#else
const std::string kNotFound = "No such file or directory";
#endif

// The reason a run gives for one file.
std::string reportsOf(const fs::path& f) {
    std::string reason;
    // A dry run is enough to get the reason, and it leaves the file as it was.
    clearImagePaths({f}, true, [&](std::size_t, const FileReport& r) { reason = r.reason; });
    return reason;
}

// Names of the .tmp files anywhere below root, each followed by a space. An empty answer means a
// run has left no temporary file behind.
std::string leftovers(const fs::path& root) {
    std::string names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".tmp")
            names += e.path().filename().string() + " ";
    return names;
}

TEST_F(TempTree, RunTouchesOnlyCalibrationsAndGoesOnPastFailures) {
    const std::string mapfile = "MAP\n  NAME \"roads\"\n  SHAPEPATH \"/srv/gis/data/\"\nEND\n";
    struct Case {
        const char* name;
        std::string bytes;
        FileReport::Outcome outcome;
        std::string after; // the file's bytes after the run
    };
    // Order matters: the checks below pick out missing.map as index 5 and unwritable.map as index
    // 6. Both are followed by a file that must still be changed, which shows that the run goes on.
    const std::vector<Case> cases = {
        {"changed.map", calibrationText("C:\\a\\m.png", 30, "\n"), FileReport::Changed,
         calibrationText("m.png")},
        {"same.map", calibrationText("m.png", 30, "\n"), FileReport::Unchanged,
         calibrationText("m.png", 30, "\n")},
        {"roads.map", mapfile, FileReport::Skipped, mapfile},
        {"app.js.map", "{\"version\":3}", FileReport::Skipped, "{\"version\":3}"},
        {"short.map", calibrationText("C:\\a\\m.png", 27), FileReport::Damaged,
         calibrationText("C:\\a\\m.png", 27)},
        {"missing.map", "", FileReport::Failed, ""},
        {"unwritable.map", calibrationText("/x/m.png"), FileReport::Failed,
         calibrationText("/x/m.png")},
        {"last.map", calibrationText("/x/y/m.png"), FileReport::Changed, calibrationText("m.png")},
    };
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        files.push_back(root / c.name);
        // Leaves out missing.map alone, the one case that is to fail and has no bytes.
        if (c.outcome != FileReport::Failed || !c.bytes.empty())
            file(c.name, c.bytes);
    }
    // made read-only by its user: never replaced, even by root
#ifdef _WIN32
    SetFileAttributesW(files[6].c_str(), FILE_ATTRIBUTE_READONLY);
#else
    // Replacing a file by renaming asks for write permission on the folder, not on the file, so
    // the system would not stop it. The refusal has to come from the run's own look at these
    // permissions.
    fs::permissions(files[6], fs::perms::owner_read | fs::perms::group_read);
#endif

    // The dry run has to come first: after the real run the two changed files would be reported as
    // unchanged.
    for (const bool dryRun : {true, false}) {
        std::vector<std::pair<std::size_t, FileReport>> reports;
        const RunTotals totals = clearImagePaths(
            files, dryRun, [&](std::size_t i, const FileReport& r) { reports.emplace_back(i, r); });
        ASSERT_EQ(reports.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + (dryRun ? " (dry run)" : ""));
            // a dry run predicts the run, the read-only file's refusal included
            EXPECT_EQ(reports[i].first, i);
            EXPECT_EQ(reports[i].second.outcome, cases[i].outcome);
            if (reports[i].second.outcome == FileReport::Failed) {
                const FileReport& r = reports[i].second;
                EXPECT_FALSE(r.reason.empty());
                if (i == 6) {
                    EXPECT_EQ(r.reason, kReadOnlyText);
                }
                // The missing file fails when it is opened for reading, the read-only one when its
                // replacement is to be written, so the messages begin differently.
                EXPECT_EQ(r.message, (i == 5 ? "Cannot open file \"" : "Cannot create file \"") +
                                         calibration::utf8Path(files[i]) + "\". " + r.reason);
            }
        }
        EXPECT_FALSE(totals.stopped);
        // Three errors: the damaged file is counted with the two failed ones. The wording is the
        // same in both passes because dryRun is not handed to summaryText.
        EXPECT_EQ(summaryText(totals),
                  "Изменено 2 файла, без изменений 1, пропущено 2, с ошибками 3");
        if (dryRun) {
            EXPECT_EQ(read(root / "changed.map"), cases[0].bytes);
        }
    }
    EXPECT_EQ(reportsOf(files[5]), kNotFound);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i != 5) {
            EXPECT_EQ(read(files[i]), cases[i].after) << cases[i].name;
        }
    }
    EXPECT_EQ(leftovers(root), "");
#ifdef _WIN32
    // Windows does not delete a file marked read-only in the ordinary way, so the mark is cleared
    // before TearDown. Elsewhere the folder's permissions decide.
    SetFileAttributesW(files[6].c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

TEST_F(TempTree, ManyBatchesAndAStop) {
    std::vector<fs::path> files;
    for (int i = 0; i < 1500; ++i)
        files.push_back(file("f" + std::to_string(i) + ".map"));
    int asked = 0;
    // goOn is asked before each file and answers true 1200 times, so indexes 0 to 1199 are changed
    // and the 1201st question stops the run. No report function is given, which is allowed.
    RunTotals t = clearImagePaths(files, false, {}, [&] { return ++asked <= 1200; });
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.changed, 1200u);
    EXPECT_EQ(read(files[1199]), calibrationText("m.png"));
    EXPECT_EQ(read(files[1200]), calibrationText("C:\\a\\m.png"));
    // Running again over the same list completes the work: the 1200 finished files are only read,
    // and the last 300 are changed.
    t = clearImagePaths(files, false, {});
    EXPECT_EQ(t.changed, 300u);
    EXPECT_EQ(t.unchanged, 1200u);
    EXPECT_EQ(leftovers(root), "");
}

// Russian takes one of three noun forms by number: 1 and 21 share the first, 4 takes the second,
// and 0 and 5 take the third. Counts that are 0 are left out, except that of changed files.
TEST(Texts, Counts) {
    EXPECT_EQ(foundText(1), "Найдено 1 файл");
    EXPECT_EQ(foundText(4), "Найдено 4 файла");
    EXPECT_EQ(foundText(5), "Найдено 5 файлов");
    EXPECT_EQ(summaryText({}), "Изменено 0 файлов");
    EXPECT_EQ(summaryText({21, 0, 0, 0, false}), "Изменено 21 файл");
    // a dry run changed nothing: it says what would change
    EXPECT_EQ(summaryText({2, 1, 0, 0, false}, true), "Будет изменено 2 файла, без изменений 1");
    EXPECT_EQ(listMark({FileReport::Changed, {}, {}}, true), " - путь будет удалён");
    EXPECT_EQ(listMark({FileReport::Changed, {}, {}}), " - Path Deleted");
}

} // namespace
