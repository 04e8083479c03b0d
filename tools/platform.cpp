#include "platform.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#ifdef _WIN32
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#include <string>
#endif

#ifndef _WIN32
#include <filesystem>
#include <unistd.h>
#endif

namespace cli {

bool Arguments::next() {
    if (next_ >= args_.size())
        return false;
    name_ = args_[next_++];
    attached_.reset();
    if (const auto eq = name_.find('='); name_.rfind("--", 0) == 0 && eq != std::string::npos) {
        attached_ = name_.substr(eq + 1);
        name_.resize(eq);
    }
    return true;
}

std::optional<std::string> Arguments::value() {
    if (attached_)
        return std::exchange(attached_, std::nullopt);
    if (next_ >= args_.size())
        return std::nullopt;
    return args_[next_++];
}

std::vector<std::string> Arguments::rest() const {
    return std::vector<std::string>(args_.begin() + static_cast<std::ptrdiff_t>(next_),
                                    args_.end());
}

std::optional<double> decimal(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> out;
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int k = 1; wide && k < n; ++k) {
        const int len = WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, nullptr, 0, nullptr, nullptr);
        std::string s(len > 0 ? static_cast<std::size_t>(len - 1) : 0, '\0');
        if (len > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, s.data(), len, nullptr, nullptr);
        out.push_back(std::move(s));
    }
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

#ifdef _WIN32
namespace {
UINT consoleCodePage = 0;
// The user's console is left with the code page it had.
void restoreConsole() {
    if (consoleCodePage)
        SetConsoleOutputCP(consoleCodePage);
}
} // namespace
#endif

void setUpOutput() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    consoleCodePage = GetConsoleOutputCP();
    if (consoleCodePage && consoleCodePage != CP_UTF8) {
        SetConsoleOutputCP(CP_UTF8);
        std::atexit(restoreConsole);
    }
#endif
}

#ifdef _WIN32
namespace {

std::string utf8(const std::wstring& w) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string s(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
    if (len > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), len,
                            nullptr, nullptr);
    return s;
}

std::string reason(DWORD err) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w(text ? text : L"", n);
    LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' '))
        w.pop_back();
    return w.empty() ? "error " + std::to_string(err) : utf8(w);
}

// The command line after the program's own name, as the system gave it (the name is read as
// the C runtime reads it: up to the closing quote, or to the first blank).
const wchar_t* afterProgramName(const wchar_t* line) {
    if (*line == L'"') {
        for (++line; *line && *line != L'"'; ++line) {
        }
        return *line ? line + 1 : line;
    }
    while (*line && *line != L' ' && *line != L'\t')
        ++line;
    return line;
}

} // namespace
#endif

namespace {
int lostOutput = 0; // the system's error of a write to standard output that failed
} // namespace

void writeOut(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() && !lostOutput)
        lostOutput = errno ? errno : EIO;
}

int finishOutput(const char* program, int status) {
    errno = 0;
    std::cout.flush(); // through stdout: the first failure's errno is the one kept
    const bool flushed = std::fflush(stdout) == 0;
    const int err = lostOutput ? lostOutput : errno ? errno : EIO;
    if (flushed && !std::ferror(stdout) && std::cout)
        return status;
    if (err != EPIPE)
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                     std::strerror(err));
    return status == 2 ? 2 : 1;
}

int runHelper(const char* name, int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    // Windows has no exec: the helper runs as a child on this program's standard handles, with
    // this program's arguments as they were given, and its exit status becomes this program's.
    std::wstring self(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()))) ==
           self.size())
        self.resize(self.size() * 2);
    self.resize(n);
    const std::wstring folder = self.substr(0, self.find_last_of(L"\\/") + 1);
    const std::string base(name);
    const std::wstring helper = folder + std::wstring(base.begin(), base.end()) + L".exe";
    const DWORD attributes = GetFileAttributesW(helper.c_str());
    if (n == 0 || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        std::fprintf(stderr, "Cannot find %s, which this command needs, beside %s\n", name,
                     utf8(self).c_str());
        return 1;
    }
    std::wstring line = L"\"" + helper + L"\"" + afterProgramName(GetCommandLineW());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    std::fflush(stdout);
    if (!CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &start, &child)) {
        std::fprintf(stderr, "Cannot run \"%s\". %s\n", utf8(helper).c_str(),
                     reason(GetLastError()).c_str());
        return 1;
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
#else
    (void)argc;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path folder = ec ? fs::path() : self.parent_path();
    for (const fs::path& helper :
         {folder / name, folder.parent_path() / "libexec" / "dravolt" / name}) {
        if (folder.empty() || !fs::is_regular_file(helper, ec))
            continue;
        std::cout.flush();
        ::execv(helper.c_str(), argv);
        std::cerr << "Cannot run \"" << helper.string() << "\". " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cerr << "Cannot find " << name << ", which this command needs, beside " << self.string()
              << "\n";
    return 1;
#endif
}

} // namespace cli
