// Faults while replacing a user's file: the old file stays whole and nothing is left behind.

#include "fileio.h"
#include "systemwords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using calibration::FileError;
using calibration::readFile;
using calibration::writeFileAtomically;

namespace {

class FileFaults : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("fileio-" + std::to_string(std::random_device{}()) + "-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
#ifndef _WIN32
        ::umount2(dir.c_str(), MNT_DETACH);
#endif
        fs::permissions(dir, fs::perms::all);
        fs::remove_all(dir);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(calibration::utf8Path(e.path().filename()));
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

#ifndef _WIN32
// Runs f as an unprivileged user, so that file permissions bind even when the tests run as
// root. f returns true when it saw what it expected.
bool asUnprivileged(const std::function<bool()>& f) {
    if (::geteuid() != 0)
        return f();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(f() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool failsToWrite(const fs::path& p, const std::string& bytes) {
    try {
        writeFileAtomically(p, bytes);
    } catch (const FileError& e) {
        return std::string(e.what()).rfind(
                   "Cannot create file \"" + calibration::utf8Path(p) + "\". ", 0) == 0;
    }
    return false;
}

TEST_F(FileFaults, FolderThatCannotBeWritten) {
    writeFileAtomically(dir / "a.map", "old");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    EXPECT_TRUE(asUnprivileged([&] { return failsToWrite(dir / "a.map", "new"); }));
    EXPECT_EQ(readFile(dir / "a.map"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"a.map"});
}

TEST_F(FileFaults, FileThatCannotBeReplaced) {
    // In a sticky folder only the owner may replace a file.
    writeFileAtomically(dir / "a.map", "old");
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a file of another user";
    EXPECT_TRUE(asUnprivileged([&] { return failsToWrite(dir / "a.map", "new"); }));
    EXPECT_EQ(readFile(dir / "a.map"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"a.map"});
}

TEST_F(FileFaults, FullDisk) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    const std::string old(30000, 'o');
    writeFileAtomically(dir / "a.map", old);
    EXPECT_TRUE(failsToWrite(dir / "a.map", std::string(60000, 'n')));
    EXPECT_EQ(readFile(dir / "a.map"), old);
    EXPECT_EQ(names(), std::vector<std::string>{"a.map"});
}

TEST_F(FileFaults, KeepsModeAndFollowsLinks) {
    writeFileAtomically(dir / "a.map", "old");
    fs::permissions(dir / "a.map",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(dir / "a.map", dir / "link.map");
    writeFileAtomically(dir / "link.map", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.map"));
    EXPECT_EQ(readFile(dir / "a.map"), "new");
    EXPECT_EQ(fs::status(dir / "a.map").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.map", "link.map"}));
}
#endif

#ifdef _WIN32
using testsupport::systemWords;

std::string createError(const fs::path& p) {
    try {
        writeFileAtomically(p, "new");
    } catch (const FileError& e) {
        return e.what();
    }
    return "written";
}

TEST_F(FileFaults, FileHeldOpenWithoutDeleteSharingStaysWhole) {
    writeFileAtomically(dir / "a.map", "old");
    const HANDLE held = CreateFileW((dir / "a.map").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string error = createError(dir / "a.map");
    CloseHandle(held);
    EXPECT_EQ(
        error.rfind("Cannot create file \"" + calibration::utf8Path(dir / "a.map") + "\". ", 0), 0u)
        << error;
    EXPECT_EQ(readFile(dir / "a.map"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"a.map"});
}

TEST_F(FileFaults, MarksOfTheOldFileAreKept) {
    writeFileAtomically(dir / "a.map", "old");
    SetFileAttributesW((dir / "a.map").c_str(), FILE_ATTRIBUTE_HIDDEN);
    writeFileAtomically(dir / "a.map", "new");
    EXPECT_EQ(readFile(dir / "a.map"), "new");
    EXPECT_NE(GetFileAttributesW((dir / "a.map").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// The file stays the file it was, as Windows' own editors keep it: its creation time.
TEST_F(FileFaults, ReplacedFileKeepsItsCreationTime) {
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine keeps no creation time a program sets on a Linux file system";
    const fs::path a = dir / "a.map";
    writeFileAtomically(a, "old");
    auto creation = [&] {
        const HANDLE h = CreateFileW(a.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        return h;
    };
    FILETIME old{};
    old.dwHighDateTime = 0x01C0B000; // in 2001
    HANDLE h = creation();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, &old, nullptr, nullptr));
    CloseHandle(h);
    writeFileAtomically(a, "new");
    EXPECT_EQ(readFile(a), "new");
    FILETIME now{};
    h = creation();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetFileTime(h, &now, nullptr, nullptr));
    CloseHandle(h);
    EXPECT_EQ(now.dwHighDateTime, old.dwHighDateTime);
    EXPECT_EQ(names(), std::vector<std::string>{"a.map"});
}

// A device named like a file is refused at once, never read forever.
TEST_F(FileFaults, DevicesAreNotRead) {
    try {
        readFile("NUL");
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("Not a regular file"), std::string::npos) << e.what();
    }
    EXPECT_THROW(readFile("CON"), FileError); // refused too, wherever there is no console
}
#endif

// A file the user made read-only is refused, by every way of writing, on every system alike
// (a rename would replace it where its folder is writable) and even for root.
TEST_F(FileFaults, ReadOnlyFileIsNeverReplaced) {
    const fs::path a = dir / "a.map";
    writeFileAtomically(a, "old");
#ifdef _WIN32
    SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY);
#else
    fs::permissions(a, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#endif
    const std::string expected =
        "Cannot create file \"" + calibration::utf8Path(a) + "\". File is read-only";
    try {
        writeFileAtomically(a, "new");
        ADD_FAILURE() << "replaced";
    } catch (const FileError& e) {
        EXPECT_EQ(e.what(), expected);
        EXPECT_TRUE(e.readOnly());
    }
    calibration::AtomicBatch batch;
    try {
        batch.stage(a, "new");
        ADD_FAILURE() << "staged";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.readOnly()) << e.what();
    }
    EXPECT_TRUE(batch.commit().empty());
    EXPECT_EQ(readFile(a), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"a.map"});
#ifdef _WIN32
    EXPECT_NE(GetFileAttributesW(a.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    EXPECT_EQ(fs::status(a).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // another error stays the system's own, not read-only
    try {
        writeFileAtomically(dir / "no-such-folder" / "b.map", "new");
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_FALSE(e.readOnly());
    }
#endif
}

// The temporary's name is short, so a file whose own name is near the limit can be saved.
TEST_F(FileFaults, LongFileNamesCanBeReplaced) {
    const fs::path a = dir / (std::string(236, 'n') + ".map"); // 240 bytes, the limit is 255
    writeFileAtomically(a, "old");
    writeFileAtomically(a, "new");
    EXPECT_EQ(readFile(a), "new");
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(FileFaults, NamesOutsideTheAnsiCodePage) {
    const fs::path sub = dir / calibration::pathFromUtf8("Карты Ωμέγα");
    fs::create_directories(sub);
    const fs::path sheet = sub / calibration::pathFromUtf8("Лист.map");
    writeFileAtomically(sheet, "bytes");
    EXPECT_EQ(readFile(sheet), "bytes");
    writeFileAtomically(sheet, "again");
    EXPECT_EQ(readFile(sheet), "again");
    EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);
    try {
        readFile(sub / calibration::pathFromUtf8("Нет.map"));
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Cannot open file \"" +
                          calibration::utf8Path(sub / calibration::pathFromUtf8("Нет.map")) +
                          "\". ",
                      0),
                  0u)
            << e.what();
    }
}

TEST_F(FileFaults, BatchTemporariesAreShortHiddenNamesNeverLeftBehind) {
    writeFileAtomically(dir / "a.map", "old");
    {
        calibration::AtomicBatch batch;
        batch.stage(dir / "a.map", "new");
        batch.stage(dir / "a.map", "newer"); // a second temporary takes another name
        const auto now = names();
        ASSERT_EQ(now.size(), 3u);
        for (const std::string& temp : {now[0], now[1]}) {
            EXPECT_EQ(temp.rfind(".dravolt-", 0), 0u) << temp;
            EXPECT_EQ(temp.size(), std::string(".dravolt-xxxxxx.tmp").size()) << temp;
            EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
        }
    } // never committed
    EXPECT_EQ(names(), std::vector<std::string>{"a.map"});
    EXPECT_EQ(readFile(dir / "a.map"), "old");

    calibration::AtomicBatch batch;
    batch.stage(dir / "a.map", "new");
    fs::create_directories(dir / "b.map"); // a folder where a file is to be replaced
    batch.stage(dir / "b.map", "new");
    const auto errors = batch.commit();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_FALSE(errors[0]);
    ASSERT_TRUE(errors[1]);
    EXPECT_EQ(std::string(errors[1]->what())
                  .rfind("Cannot create file \"" + calibration::utf8Path(dir / "b.map"), 0),
              0u);
    EXPECT_EQ(readFile(dir / "a.map"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.map", "b.map"}));
}

#ifndef _WIN32
// A device or a pipe given as the place to write (/dev/null, a shell's process substitution)
// is written to and stays what it is: a file put in its place would destroy it.
TEST_F(FileFaults, DevicesAndPipesAreWrittenToNotReplaced) {
    const fs::path pipe = dir / "pipe.map";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // nobody reads: refused at once, not waited for
    EXPECT_THROW(writeFileAtomically(pipe, "bytes"), FileError);
    // a reader: it gets the bytes
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    writeFileAtomically(pipe, "bytes");
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 5);
    EXPECT_STREQ(got, "bytes");
    ::close(reader);
    struct stat st {};
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // a null device of its own where one may be made (as root): written to, still a device
    const fs::path null = dir / "null";
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        writeFileAtomically(null, "bytes");
        ASSERT_EQ(::stat(null.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    for (const std::string& name : names()) // and no temporary beside them
        EXPECT_TRUE(name == "pipe.map" || name == "null") << name;
}
#endif

TEST_F(FileFaults, ReadErrorsNameTheFile) {
    EXPECT_THROW(readFile(dir / "missing.map"), FileError);
    EXPECT_THROW(readFile(dir), FileError);
#ifndef _WIN32
    // A pipe or a device named like a calibration is refused at once, never read forever.
    ASSERT_EQ(::mkfifo((dir / "pipe.map").c_str(), 0600), 0);
    for (const fs::path& p : {dir / "pipe.map", fs::path("/dev/zero")}) {
        try {
            readFile(p);
            ADD_FAILURE() << p;
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file \"" + p.string() + "\". Not a regular file");
        }
    }
#endif
}

} // namespace
