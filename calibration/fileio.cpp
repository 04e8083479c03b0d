#include "fileio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <aclapi.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace calibration {

namespace fs = std::filesystem;

fs::path pathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

namespace {

#ifdef _WIN32
using SystemError = DWORD;
SystemError lastError() { return GetLastError(); }

std::string systemReason(DWORD err) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = n ? std::wstring(text, n) : L"System error " + std::to_wstring(err);
    if (text)
        LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' '))
        reason.pop_back();
    return utf8Path(fs::path(reason));
}
#else
using SystemError = int;
SystemError lastError() { return errno; }
std::string systemReason(int err) { return std::generic_category().message(err); }
#endif

FileError fileError(const char* what, const fs::path& p, const std::string& reason) {
    std::error_code ec;
    fs::path shown = fs::absolute(p, ec);
    if (ec)
        shown = p;
    return FileError(std::string(what) + " \"" + utf8Path(shown.make_preferred()) + "\". " + reason,
                     reason);
}

[[noreturn]] void openError(const fs::path& p, const std::string& reason) {
    throw fileError("Cannot open file", p, reason);
}

[[noreturn]] void createError(const fs::path& p, SystemError err) {
    throw fileError("Cannot create file", p, systemReason(err));
}

[[noreturn]] void readOnlyError(const fs::path& p) {
    const FileError e = fileError("Cannot create file", p, kReadOnlyReason);
    throw FileError(e.what(), e.reason(), true);
}

// A file the user protected is never replaced, though a rename in its folder could.
void refuseReadOnly(const fs::path& target, const fs::path& requested) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        readOnlyError(requested);
#else
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // no write bit counts for root too, who may write anything
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
        readOnlyError(requested);
#endif
}

// A link is followed, so that the file it names is replaced and the link stays.
fs::path followLink(const fs::path& requested) {
    std::error_code ec;
    return fs::is_symlink(requested, ec) ? fs::weakly_canonical(requested, ec) : requested;
}

// A short hidden name beside the target (".dravolt-x7k2q9.tmp"): however long the target's
// own name, the temporary's fits wherever the target's does. Made anew when taken.
fs::path temporaryBeside(const fs::path& target) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device rd;
    std::string name = ".dravolt-";
    for (int i = 0; i < 6; ++i)
        name += kDigits[rd() % 36];
    name += ".tmp";
    return target.parent_path() / name;
}

void removeQuietly(const fs::path& p) {
    std::error_code ignore;
    fs::remove(p, ignore);
}

#ifdef _WIN32
// Writes every byte; the system's error, or 0.
DWORD writeAll(HANDLE h, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr))
            return GetLastError();
        done += n;
    }
    return 0;
}
#else
// Writes every byte; the system's error, or 0.
int writeAll(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
#endif

// Writes bytes to a new temporary beside target, with the target's permissions, flushed to disk
// when flush is set. Throws FileError naming requested; nothing is left behind then.
fs::path writeTemporary(const fs::path& requested, const fs::path& target, std::string_view bytes,
                        bool flush) {
    refuseReadOnly(target, requested);
    fs::path temp;
    auto fail = [&](SystemError err) {
        removeQuietly(temp);
        createError(requested, err);
    };
    // a name already taken is drawn again
    constexpr int kTries = 64;
#ifdef _WIN32
    (void)flush; // Windows has no flush of a whole file system: each file is flushed
    const DWORD oldAttributes = GetFileAttributesW(target.c_str());
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < kTries && h == INVALID_HANDLE_VALUE; ++i) {
        temp = temporaryBeside(target);
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        createError(requested, GetLastError());
    if (const DWORD err = writeAll(h, bytes)) {
        CloseHandle(h);
        fail(err);
    }
    if (!FlushFileBuffers(h)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        fail(err);
    }
    if (!CloseHandle(h))
        fail(GetLastError());
    // The new file keeps the old one's hidden, system and archive marks.
    if (oldAttributes != INVALID_FILE_ATTRIBUTES) {
        const DWORD keep = oldAttributes &
                           (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        if (keep)
            SetFileAttributesW(temp.c_str(), keep);
    }
#else
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    int fd = -1;
    for (int i = 0; i < kTries && fd < 0; ++i) {
        temp = temporaryBeside(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        createError(requested, errno);
    if (exists) {
        // The file stays its owner's: a rewrite as root must not leave it root's. Before the
        // mode, since a change of owner clears the set-user and set-group bits.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)::fchown(fd, st.st_uid, st.st_gid); // where this user may; else the group alone
        (void)::fchmod(fd, st.st_mode & 07777);
    }
    if (const int err = writeAll(fd, bytes)) {
        ::close(fd);
        fail(err);
    }
    const int syncErr = !flush || ::fsync(fd) == 0 ? 0 : errno;
    const int closeErr = ::close(fd) == 0 ? 0 : errno;
    if (syncErr || closeErr)
        fail(syncErr ? syncErr : closeErr);
#endif
    return temp;
}

#ifdef _WIN32
// What makes the old file the user's file beyond its bytes, given to its replacement: the
// creation time and the access rights (inherited ones come again from the folder). What cannot
// be given is no failure of the write.
void keepIdentity(const fs::path& from, const fs::path& to) {
    const HANDLE src = CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (src != INVALID_HANDLE_VALUE) {
        FILETIME created{};
        const bool known = GetFileTime(src, &created, nullptr, nullptr);
        CloseHandle(src);
        const HANDLE dst = known ? CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                 : INVALID_HANDLE_VALUE;
        if (dst != INVALID_HANDLE_VALUE) {
            SetFileTime(dst, &created, nullptr, nullptr);
            CloseHandle(dst);
        }
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION |
            ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
        SetNamedSecurityInfoW(const_cast<wchar_t*>(to.c_str()), SE_FILE_OBJECT, what, nullptr,
                              nullptr, dacl, nullptr);
        LocalFree(sd);
    }
}
#endif

// Puts a complete temporary in the target's place. Throws FileError naming requested; the
// temporary is removed then.
void replaceWith(const fs::path& temp, const fs::path& target, const fs::path& requested) {
#ifdef _WIN32
    // The new file takes the old one's place by one rename, so that at every moment the file
    // is whole under its name (ReplaceFileW does not promise that: Wine's moves the old file
    // away first). Before it, the new file is given what belongs to the old one: its creation
    // time and its access rights (its hidden, system and archive marks are given at writing).
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        keepIdentity(target, temp);
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        removeQuietly(temp);
        createError(requested, err);
    }
#else
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        removeQuietly(temp);
        createError(requested, err);
    }
#endif
}

#ifndef _WIN32
int openFolder(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Makes a rename in the folder of file durable. The file is whole either way, so a failure here
// is no failure of the write.
void flushFolderOf(const fs::path& file) {
    const int fd = openFolder(file);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}
#endif

#ifndef _WIN32
// The number of the descriptor that "/dev/stdout", "/dev/stderr", "/dev/fd/N" or
// "/proc/self/fd/N" name; none for any other path.
std::optional<int> descriptorNamed(const fs::path& path) {
    const std::string p = path.lexically_normal().native();
    if (p == "/dev/stdout")
        return 1;
    if (p == "/dev/stderr")
        return 2;
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (p.size() <= folder.size() || p.compare(0, folder.size(), folder) != 0)
            continue;
        int fd = -1;
        const char* end = p.data() + p.size();
        const auto [at, ec] = std::from_chars(p.data() + folder.size(), end, fd);
        if (ec == std::errc() && at == end && fd >= 0)
            return fd;
    }
    return std::nullopt;
}
#endif

// A target that exists and is no file — a device such as /dev/null or NUL, or a pipe such as a
// shell's process substitution — is written to as it stands: there is no file to keep whole,
// and a file put in its place would destroy the device. False when path names a file (or a
// folder, or nothing), which is then replaced as usual. Throws FileError.
bool writeToDevice(const fs::path& path, std::string_view bytes) {
#ifndef _WIN32
    // The program's own descriptors: opened anew by name they would reach the file behind them
    // from its start (">> log" lost its text) or be taken for a file to replace.
    if (const std::optional<int> fd = descriptorNamed(path)) {
        const int flags = ::fcntl(*fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            createError(path, flags < 0 ? errno : EBADF);
        // what the program wrote through its stream comes first
        std::fflush(*fd == 1 ? stdout : *fd == 2 ? stderr : nullptr);
        if (const int err = writeAll(*fd, bytes))
            createError(path, err);
        return true;
    }
#endif
#ifdef _WIN32
    const HANDLE probe =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(probe);
    CloseHandle(probe);
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_UNKNOWN)
        return false;
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        createError(path, GetLastError());
    if (const DWORD err = writeAll(h, bytes)) {
        CloseHandle(h);
        createError(path, err);
    }
    CloseHandle(h);
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return false;
    // Not blocking on the open: a pipe nobody reads is said at once, not waited for.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        createError(path, errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); // a reader that is there sets the pace
    if (const int err = writeAll(fd, bytes)) {
        ::close(fd);
        createError(path, err);
    }
    if (::close(fd) != 0 && errno != EINTR)
        createError(path, errno);
#endif
    return true;
}

} // namespace

bool sameFile(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    struct Id {
        DWORD volume = 0, high = 0, low = 0;
    };
    auto id = [](const fs::path& p) -> std::optional<Id> {
        const HANDLE h =
            CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        if (!ok)
            return std::nullopt;
        return Id{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    };
    const auto x = id(a), y = id(b);
    return x && y && x->volume == y->volume && x->high == y->high && x->low == y->low;
#else
    struct stat x {
    }, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
#endif
}

void refuseInputAsOutput(const fs::path& output, const std::vector<fs::path>& inputs) {
    for (const fs::path& input : inputs)
        if (sameFile(output, input))
            throw fileError("Cannot create file", output, "It is an input of this command");
}

std::string openProblem(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return std::generic_category().message(EISDIR);
#ifdef _WIN32
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return systemReason(GetLastError());
    CloseHandle(h);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return systemReason(errno);
    ::close(fd);
#endif
    return {};
}

namespace {

// What the opening of a file read showed of it, for a refusal told without a second look.
struct Opened {
#ifdef _WIN32
    DWORD attributes = 0;
#else
    struct stat st {};
#endif
};

std::string readOpened(const fs::path& path, Opened* opened) {
    std::string bytes;
#ifdef _WIN32
    std::error_code ec;
    if (fs::is_directory(path, ec))
        openError(path, std::generic_category().message(EISDIR));
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        openError(path, systemReason(lastError()));
    // a device (NUL, CON, a pipe) could be read forever
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        openError(path, "Not a regular file");
    }
    if (opened) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(h, &info))
            opened->attributes = info.dwFileAttributes;
    }
    char buf[1 << 16];
    DWORD n = 0;
    BOOL ok;
    while ((ok = ReadFile(h, buf, sizeof buf, &n, nullptr)) && n > 0)
        bytes.append(buf, n);
    const DWORD err = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (!ok)
        openError(path, systemReason(err));
#else
    // Not blocking: a named pipe called "x.map" must not hang the program on its open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        openError(path, systemReason(lastError()));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        // a pipe or a device could be read forever
        openError(path, S_ISDIR(st.st_mode) ? systemReason(EISDIR)
                        : st.st_mode        ? std::string("Not a regular file")
                                            : systemReason(err));
    }
    if (opened)
        opened->st = st;
    // Read in one go when the size is known: asking one byte more than the size, a shorter
    // answer that reaches the size is the end, without a second call. A single read gives at
    // most about 2 GiB, so a shorter answer below the size only means: read on.
    std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
    for (;;) {
        const std::size_t have = bytes.size();
        bytes.resize(have + want);
        const ssize_t n = ::read(fd, bytes.data() + have, want);
        if (n < 0) {
            bytes.resize(have);
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            openError(path, systemReason(err));
        }
        bytes.resize(have + static_cast<std::size_t>(n));
        if (n == 0 || (static_cast<std::size_t>(n) < want &&
                       bytes.size() >= static_cast<std::size_t>(st.st_size)))
            break;
        want = std::max<std::size_t>(want, 1 << 16); // it grew while being read
    }
    ::close(fd);
#endif
    return bytes;
}

} // namespace

std::string readFile(const fs::path& path) { return readOpened(path, nullptr); }

void writeFileAtomically(const fs::path& requested, std::string_view bytes) {
    // through links as the system follows them (a shell's /dev/fd/63 is one to a pipe)
    if (writeToDevice(requested, bytes))
        return;
    const fs::path target = followLink(requested);
    replaceWith(writeTemporary(requested, target, bytes, true), target, requested);
#ifndef _WIN32
    flushFolderOf(target);
#endif
}

std::optional<FileError> readOnlyRefusal(const fs::path& path) {
    try {
        refuseReadOnly(followLink(path), path);
    } catch (const FileError& e) {
        return e;
    }
    return std::nullopt;
}

RewriteReader::File RewriteReader::read(const fs::path& path) {
    Opened opened;
    File file{readOpened(path, &opened), std::nullopt};
    bool readOnly = false;
#ifdef _WIN32
    readOnly = (opened.attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    const struct stat& st = opened.st;
    const uid_t user = user_;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        readOnly = true; // for root too, as a rewrite says
    else if (user == 0 || st.st_uid == user)
        readOnly = (user != 0 && (st.st_mode & S_IWUSR) == 0) || volumeReadOnly(st.st_dev, path);
    else
        readOnly = ::access(path.c_str(), W_OK) != 0; // another's file: groups and ACLs decide
#endif
    if (readOnly) {
        try {
            readOnlyError(path);
        } catch (const FileError& e) {
            file.readOnly = e;
        }
    }
    return file;
}

#ifndef _WIN32
unsigned RewriteReader::currentUser() { return ::geteuid(); }

bool RewriteReader::volumeReadOnly(unsigned long long device, const fs::path& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto known = volumes_.find(device);
    if (known != volumes_.end())
        return known->second;
    struct statvfs vfs {};
    const bool readOnly = ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
    volumes_.emplace(device, readOnly);
    return readOnly;
}
#endif

AtomicBatch::~AtomicBatch() {
    for (const Staged& s : staged_)
        removeQuietly(s.temp);
}

void AtomicBatch::stage(const fs::path& path, std::string_view bytes) {
    const fs::path target = followLink(path);
#ifdef __linux__
    constexpr bool kFlushEach = false; // flushed together at commit
#else
    constexpr bool kFlushEach = true;
#endif
    staged_.push_back({path, target, writeTemporary(path, target, bytes, kFlushEach)});
}

std::vector<std::optional<FileError>> AtomicBatch::commit() {
    std::vector<std::optional<FileError>> errors(staged_.size());
#ifdef __linux__
    // One flush of each file system holding temporaries makes all of them durable before the
    // first rename; a second one after the renames makes those durable too.
    std::set<dev_t> devices;
    std::vector<int> folders; // one open folder a file system
    std::vector<int> syncError(staged_.size(), 0);
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        struct stat st {};
        if (::stat(staged_[i].temp.c_str(), &st) != 0) {
            syncError[i] = errno;
            continue;
        }
        if (devices.insert(st.st_dev).second) {
            const int fd = openFolder(staged_[i].temp);
            if (fd < 0 || ::syncfs(fd) != 0) {
                const int err = errno;
                if (fd >= 0)
                    ::close(fd);
                devices.erase(st.st_dev);
                syncError[i] = err;
                continue;
            }
            folders.push_back(fd);
        }
    }
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        const Staged& s = staged_[i];
        try {
            if (syncError[i]) {
                removeQuietly(s.temp);
                createError(s.requested, syncError[i]);
            }
            replaceWith(s.temp, s.target, s.requested);
        } catch (const FileError& e) {
            errors[i] = e;
        }
    }
    for (const int fd : folders) {
        (void)::syncfs(fd);
        ::close(fd);
    }
#else
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        const Staged& s = staged_[i];
        try {
            replaceWith(s.temp, s.target, s.requested);
        } catch (const FileError& e) {
            errors[i] = e;
        }
    }
#ifndef _WIN32
    for (const Staged& s : staged_)
        flushFolderOf(s.target);
#endif
#endif
    staged_.clear();
    return errors;
}

namespace {

// Temporaries of writes under way, as the system names them, for an interrupt to remove with
// nothing but system calls: a handler may not allocate.
constexpr int kTemporarySlots = 32;
std::atomic<const fs::path::value_type*> temporaries[kTemporarySlots];
std::atomic<bool> interrupted{false};
const fs::path::value_type* const kSuffixes[] = {
#ifdef _WIN32
    L"", L"-journal", L"-wal", L"-shm", L".aux.xml"
#else
    "", "-journal", "-wal", "-shm", ".aux.xml"
#endif
};

int holdTemporary(const fs::path& temp) {
    const auto n = temp.native().size() + 1;
    auto* copy = new fs::path::value_type[n];
    std::copy_n(temp.native().c_str(), n, copy);
    for (int i = 0; i < kTemporarySlots; ++i) {
        const fs::path::value_type* none = nullptr;
        if (temporaries[i].compare_exchange_strong(none, copy))
            return i;
    }
    delete[] copy; // more writes at once than slots: the rare one left is still removed on failure
    return -1;
}

void releaseTemporary(int slot) {
    if (slot >= 0)
        delete[] temporaries[slot].exchange(nullptr);
}

// Removes every temporary held and the files its writer made beside it.
void removeHeldTemporaries() {
    for (auto& slot : temporaries) {
        const fs::path::value_type* name = slot.exchange(nullptr);
        if (!name)
            continue;
        for (const fs::path::value_type* suffix : kSuffixes) {
            fs::path::value_type buffer[4096];
#ifdef _WIN32
            const std::size_t a = wcslen(name), b = wcslen(suffix);
#else
            const std::size_t a = std::strlen(name), b = std::strlen(suffix);
#endif
            if (a + b + 1 > sizeof buffer / sizeof buffer[0])
                continue;
            std::memcpy(buffer, name, a * sizeof buffer[0]);
            std::memcpy(buffer + a, suffix, (b + 1) * sizeof buffer[0]);
#ifdef _WIN32
            DeleteFileW(buffer);
#else
            ::unlink(buffer);
#endif
        }
    }
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
    interrupted = true;
    // a write under way sees the request and cleans up itself; one that does not is helped
    for (int k = 0; k < 100; ++k) {
        bool busy = false;
        for (auto& slot : temporaries)
            busy = busy || slot.load() != nullptr;
        if (!busy)
            break;
        Sleep(50);
    }
    removeHeldTemporaries();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
#else
extern "C" void onInterrupt(int sig) {
    interrupted = true;
    removeHeldTemporaries();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
#endif

} // namespace

void removeTemporariesOnInterrupt() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        struct sigaction old {};
        // a signal ignored when the program started (nohup) stays ignored
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
#endif
}

bool interruptRequested() { return interrupted.load(); }

FileBeside::FileBeside(const fs::path& target) : requested_(target), target_(followLink(target)) {
    // never a folder, a device or a pipe put aside by a rename
    std::error_code ec;
    const fs::file_status st = fs::status(target_, ec);
    if (fs::is_directory(st))
        throw fileError("Cannot create file", requested_, std::generic_category().message(EISDIR));
    if (fs::exists(st) && !fs::is_regular_file(st))
        throw fileError("Cannot create file", requested_, "It is not a regular file");
    temp_ = writeTemporary(requested_, target_, {}, false);
    slot_ = holdTemporary(temp_);
}

#ifdef _WIN32
void FileBeside::append(std::string_view bytes) {
    if (!out_) {
        const HANDLE h = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            createError(requested_, GetLastError());
        SetFilePointer(h, 0, nullptr, FILE_END);
        out_ = h;
    }
    if (const DWORD err = writeAll(static_cast<HANDLE>(out_), bytes))
        createError(requested_, err);
}

void FileBeside::closeAppended() {
    if (out_ && !CloseHandle(static_cast<HANDLE>(std::exchange(out_, nullptr))))
        createError(requested_, GetLastError());
}
#else
void FileBeside::append(std::string_view bytes) {
    if (!out_) {
        const int fd = ::open(temp_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            createError(requested_, errno);
        out_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1);
    }
    if (const int err =
            writeAll(static_cast<int>(reinterpret_cast<std::intptr_t>(out_) - 1), bytes))
        createError(requested_, err);
}

void FileBeside::closeAppended() {
    if (!out_)
        return;
    const int fd =
        static_cast<int>(reinterpret_cast<std::intptr_t>(std::exchange(out_, nullptr)) - 1);
    if (::close(fd) != 0)
        createError(requested_, errno);
}
#endif

std::string FileBeside::writeProblem() const {
    std::error_code ec;
    const fs::space_info space =
        fs::space(temp_.parent_path().empty() ? "." : temp_.parent_path(), ec);
    // a writer stops with less left than a block or two of its own
    if (!ec && space.available < (std::uintmax_t(1) << 20))
#ifdef _WIN32
        return systemReason(ERROR_DISK_FULL);
#else
        return systemReason(ENOSPC);
    struct rlimit limit {};
    const std::uintmax_t size = fs::file_size(temp_, ec);
    if (!ec && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size + (std::uintmax_t(1) << 20) >= limit.rlim_cur)
        return systemReason(EFBIG);
#endif
    return {};
}

FileBeside::~FileBeside() {
    try {
        closeAppended();
    } catch (const FileError&) {
        // removed below all the same
    }
    releaseTemporary(slot_);
    if (committed_)
        return;
    removeQuietly(temp_);
    for (const char* suffix : {"-journal", "-wal", "-shm", ".aux.xml"})
        removeQuietly(fs::path(temp_.native() + fs::path(suffix).native()));
}

void FileBeside::commit() {
    closeAppended();
#ifdef _WIN32
    const HANDLE h = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
    const DWORD err = flushed ? 0 : GetLastError();
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!flushed)
        createError(requested_, err);
#else
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        createError(requested_, err);
    }
    ::close(fd);
    // the writer may have made the file anew: an old target's mode and owner are given again
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)::chown(temp_.c_str(), st.st_uid, st.st_gid);
        (void)::chmod(temp_.c_str(), st.st_mode & 07777);
    }
#endif
    replaceWith(temp_, target_, requested_);
    committed_ = true;
    // (an interrupt before this finds no file of the temporary's name to remove)
    releaseTemporary(slot_);
    slot_ = -1;
#ifndef _WIN32
    flushFolderOf(target_);
#endif
}

} // namespace calibration
