#include "fileio.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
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
    while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' '))
        reason.pop_back();
    return utf8Path(fs::path(reason));
}
#else
using SystemError = int;
SystemError lastError() { return errno; }
std::string systemReason(int err) { return std::generic_category().message(err); }
#endif

std::string fileError(const char* what, const fs::path& p, const std::string& reason) {
    std::error_code ec;
    fs::path shown = fs::absolute(p, ec);
    if (ec)
        shown = p;
    return std::string(what) + " \"" + utf8Path(shown.make_preferred()) + "\". " + reason;
}

[[noreturn]] void openError(const fs::path& p, const std::string& reason) {
    throw FileError(fileError("Cannot open file", p, reason));
}

// A hidden name beside the target, after the target's own name.
fs::path temporaryBeside(const fs::path& target) {
    std::random_device rd;
    const std::uint64_t tag = (std::uint64_t(rd()) << 32) | rd();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
    fs::path name(".");
    name += target.filename();
    name += "." + std::string(hex) + ".tmp";
    return target.parent_path() / name;
}

} // namespace

std::string readFile(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        openError(path, std::generic_category().message(EISDIR));
    std::string bytes;
#ifdef _WIN32
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        openError(path, systemReason(lastError()));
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        openError(path, systemReason(lastError()));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            openError(path, systemReason(err));
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
#endif
    return bytes;
}

void writeFileAtomically(const fs::path& requested, std::string_view bytes) {
    // A link is followed, so that the file it names is replaced and the link stays.
    std::error_code linkEc;
    const fs::path path =
        fs::is_symlink(requested, linkEc) ? fs::weakly_canonical(requested, linkEc) : requested;
    const fs::path temp = temporaryBeside(path);
    auto fail = [&](SystemError err) {
        std::error_code ignore;
        fs::remove(temp, ignore);
        throw FileError(fileError("Cannot create file", requested, systemReason(err)));
    };
#ifdef _WIN32
    // Windows refuses to replace a read-only file; asked first, so that every system says so
    // the same way and nothing is written.
    const DWORD oldAttributes = GetFileAttributesW(path.c_str());
    if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY))
        fail(ERROR_ACCESS_DENIED);
    const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail(GetLastError());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
            const DWORD err = GetLastError();
            CloseHandle(h);
            fail(err);
        }
        done += n;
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
        const DWORD keep = oldAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                            FILE_ATTRIBUTE_ARCHIVE);
        if (keep)
            SetFileAttributesW(temp.c_str(), keep);
    }
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(GetLastError());
#else
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(errno);
    if (exists)
        (void)::fchmod(fd, st.st_mode & 07777);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    const int syncErr = ::fsync(fd) == 0 ? 0 : errno;
    const int closeErr = ::close(fd) == 0 ? 0 : errno;
    if (syncErr || closeErr)
        fail(syncErr ? syncErr : closeErr);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        fail(errno);
#endif
}

} // namespace calibration
