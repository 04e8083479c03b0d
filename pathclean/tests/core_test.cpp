#include "core.h"
#include "systemwords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>


using namespace kalvex;

namespace {

std::string calibrationText(const std::string& imageLine, int lines = 30,
                            const std::string& eol = "\r\n") {
    std::string s = "OziExplorer Map Data File Version 2.2" + eol + "Title" + eol + imageLine + eol;
    for (int i = 3; i < lines; ++i)
        s += "line " + std::to_string(i) + eol;
    return s;
}

class TempTree : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("kalvex-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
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
    std::vector<std::string> relative(const std::vector<fs::path>& files) const {
        std::vector<std::string> out;
        for (const auto& f : files)
            out.push_back(f.lexically_relative(root).generic_string());
        return out;
    }
    fs::path root;
};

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
        {"D:/x\\y/z.png", "y/z.png"}, // with a "\" only "\" separates
        {"\\", ""},
        {"//a//", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strippedImagePath(c.line), c.stripped) << c.line;
}

TEST(Strip, WholeFiles) {
    const StripResult changed = stripImagePath(calibrationText("C:\\Maps\\m.png", 30, "\n"));
    ASSERT_EQ(changed.status, StripResult::Changed);
    EXPECT_EQ(changed.bytes, calibrationText("m.png", 30, "\r\n"));

    std::string noFinalBreak = calibrationText("/a/b.png", 28);
    noFinalBreak.resize(noFinalBreak.size() - 2);
    EXPECT_EQ(stripImagePath(noFinalBreak).bytes, calibrationText("b.png", 28));

    EXPECT_EQ(stripImagePath(calibrationText("m.png")).status, StripResult::Unchanged);
    EXPECT_EQ(stripImagePath(calibrationText("C:\\m.png", 27)).status, StripResult::Damaged);
    EXPECT_EQ(stripImagePath(calibrationText("C:\\m.png", 28)).status, StripResult::Changed);
    EXPECT_EQ(stripImagePath("").status, StripResult::Damaged);
}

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
            if (!la.empty() && la.back() == '\r') la.pop_back();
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
    std::vector<std::string> top(rel.begin(), rel.begin() + 2), level1(rel.begin() + 2, rel.begin() + 4);
    std::sort(top.begin(), top.end());
    std::sort(level1.begin(), level1.end());
    EXPECT_EQ(top, (std::vector<std::string>{"UPPER.MAP", "top.map"}));
    EXPECT_EQ(level1, (std::vector<std::string>{"a/a.map", "b/b.Map"}));
    EXPECT_EQ(rel[4], "a/deep/d.map");
    EXPECT_EQ(r.files[0].parent_path(), root); // folder + separator + name
    EXPECT_TRUE(r.skipped.empty());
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
    ASSERT_NE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "marks are not kept here";
    EXPECT_EQ(relative(scanFolder(root).files), (std::vector<std::string>{"seen.map", "open/in.map"}));
}
#endif

TEST_F(TempTree, LinkLoopEnds) {
    file("a/a.map");
    try {
        fs::create_directory_symlink(root, root / "a" / "up");
        fs::create_directory_symlink(root / "a", root / "again");
    } catch (const fs::filesystem_error& e) {
        GTEST_SKIP() << "no folder links here: " << e.what();
    }
    const ScanResult r = scanFolder(root);
    // the same real folder is walked once, by whichever name the listing gives first
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].filename(), "a.map");
}

TEST_F(TempTree, MissingFolderReportsWhatItCan) {
    const ScanResult r = scanFolder(root / "gone");
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_TRUE(scanFolder(root).files.empty());
}

TEST_F(TempTree, RewriteIsAtomicAndLeavesUnchangedFilesAlone) {
    const fs::path changed = file("c.map", calibrationText("C:\\a\\m.png", 30, "\n"));
    const fs::path same = file("s.map", calibrationText("m.png", 30, "\n"));
    EXPECT_EQ(rewriteFile(changed), StripResult::Changed);
    EXPECT_EQ(read(changed), calibrationText("m.png"));
    EXPECT_EQ(rewriteFile(same), StripResult::Unchanged);
    EXPECT_EQ(read(same), calibrationText("m.png", 30, "\n"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

#ifdef _WIN32
// The system's own words for a missing file.
const std::string kNotFound = testsupport::systemWords(ERROR_FILE_NOT_FOUND);
#else
const std::string kNotFound = "No such file or directory";
#endif

TEST_F(TempTree, FileErrorsNameTheFile) {
    try {
        rewriteFile(root / "missing.map");
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + calibration::utf8Path(root / "missing.map") + "\". " + kNotFound);
    }
    fs::create_directories(root / "dir.map");
    EXPECT_THROW(rewriteFile(root / "dir.map"), FileError);
    try {
        calibration::writeFileAtomically(root / "no" / "x.map", "x");
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"", 0), 0u);
    }
}

} // namespace
