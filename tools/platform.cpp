#include "platform.h"

#ifdef _WIN32
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace cli {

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

} // namespace cli
