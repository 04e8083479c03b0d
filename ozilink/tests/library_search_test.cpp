// Where Windows takes OziAPI.dll from: beside the program, in the system folder and in the
// absolute folders of PATH; never from the current folder or a relative PATH entry.

#include "childprocess.h"

#include <gtest/gtest.h>
#include <random>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

// Each test works in its own temporary tree: "program" holds a copy of the probe, "maps" is the
// probe's current folder, and "maps/sub" is what the relative PATH entries point to. PATH is
// changed in the test's own process before the probe starts, so TearDown has to put it back for
// the next test.
class LibrarySearch : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("library-search-" + std::to_string(std::random_device{}()) + "-" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root / "program");
        fs::create_directories(root / "maps" / "sub");
        fs::copy_file(PROBE, root / "program" / "probe.exe");
        savedPath = env(L"PATH");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"PATH", savedPath.c_str());
        fs::remove_all(root);
    }
    static std::wstring env(const wchar_t* name) {
        // With no buffer the call returns the size including the closing null, with a buffer the
        // length without it; the second resize therefore drops the null. For "C:\a" that is 5,
        // then 4.
        std::wstring v(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
        v.resize(GetEnvironmentVariableW(name, v.data(), static_cast<DWORD>(v.size())));
        return v;
    }
    void plant(const fs::path& folder) { fs::copy_file(PLANTED, folder / "OziAPI.dll"); }
    // Runs the probe with the maps folder as the current folder; where the library came from.
    std::string probe() {
        const auto r =
            testsupport::run(calibration::utf8Path(root / "program" / "probe.exe"),
                             {calibration::utf8Path(root / "where.txt")}, root, root / "maps");
        EXPECT_EQ(r.status, 0);
        return calibration::readFile(root / "where.txt");
    }
    // The planted library writes its marker as soon as it is loaded, so this catches a load even
    // if the binding let go of the library afterwards.
    bool plantedRan() const {
        return fs::exists(root / "maps" / "planted-was-loaded") ||
               fs::exists(root / "maps" / "sub" / "planted-was-loaded");
    }
    fs::path root;
    std::wstring savedPath;
};

TEST_F(LibrarySearch, NeverFromTheCurrentFolder) {
    plant(root / "maps");
    EXPECT_EQ(probe(), "not loaded");
    EXPECT_FALSE(plantedRan());
}

TEST_F(LibrarySearch, NeverThroughARelativePathEntry) {
    plant(root / "maps");
    plant(root / "maps" / "sub");
    // The entries spell the two planted folders as a dot, a bare name, a dotted path and a quoted
    // name, all ahead of the real PATH.
    SetEnvironmentVariableW(L"PATH", (L".;sub;.\\sub;\"sub\";" + savedPath).c_str());
    EXPECT_EQ(probe(), "not loaded");
    EXPECT_FALSE(plantedRan());
}

TEST_F(LibrarySearch, BesideTheProgramFirst) {
    plant(root / "maps");
    fs::copy_file(STANDIN, root / "program" / "OziAPI.dll");
    EXPECT_EQ(fs::path(calibration::pathFromUtf8(probe())), root / "program" / "OziAPI.dll");
    EXPECT_FALSE(plantedRan());
}

TEST_F(LibrarySearch, FromAnAbsolutePathEntry) {
    const fs::path ozi = root / calibration::pathFromUtf8("OziExplorer Ωμέγα");
    fs::create_directories(ozi);
    fs::copy_file(STANDIN, ozi / "OziAPI.dll");
    // The entry is quoted, and its folder has a space and Greek letters, so quotes and wide
    // characters must both survive the search.
    SetEnvironmentVariableW(L"PATH", (L".;\"" + ozi.native() + L"\";" + savedPath).c_str());
    plant(root / "maps");
    EXPECT_EQ(fs::path(calibration::pathFromUtf8(probe())), ozi / "OziAPI.dll");
    EXPECT_FALSE(plantedRan());
}

} // namespace
