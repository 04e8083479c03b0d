#include "fileio.h"

#include <cerrno>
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

namespace {

std::string systemReason(int err) { return std::generic_category().message(err); }

std::string fileError(const char* what, const fs::path& p, const std::string& reason) {
    return std::string(what) + " \"" + fs::absolute(p).make_preferred().string() + "\". " + reason;
}

} // namespace

std::string readFile(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw FileError(fileError("Cannot open file", path, systemReason(EISDIR)));
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (!f)
        throw FileError(fileError("Cannot open file", path, systemReason(errno)));
    std::string bytes;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed)
        throw FileError(fileError("Cannot open file", path, systemReason(err)));
    return bytes;
}

void writeFileAtomically(const fs::path& requested, std::string_view bytes) {
    // A link is followed, so that the file it names is replaced and the link stays.
    std::error_code linkEc;
    const fs::path path =
        fs::is_symlink(requested, linkEc) ? fs::weakly_canonical(requested, linkEc) : requested;
    std::random_device rd;
    const fs::path temp =
        path.parent_path() / ("." + path.filename().string() + ".kalvex-" + std::to_string(rd()));
    auto fail = [&](int err) {
        std::error_code ignore;
        fs::remove(temp, ignore);
        throw FileError(fileError("Cannot create file", requested, systemReason(err)));
    };
#ifdef _WIN32
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            fail(errno ? errno : EACCES);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out)
            fail(errno ? errno : EIO);
    }
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(EACCES);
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
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        fail(errno);
#endif
}

} // namespace calibration
