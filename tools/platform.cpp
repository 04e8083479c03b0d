#include "platform.h"

#include <charconv>
#include <cmath>
#include <utility>

#ifdef _WIN32
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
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

int runHelper(const char* name, int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "%s is not part of the Windows programs\n", name);
    return 1;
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
