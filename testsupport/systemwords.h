#pragma once
// The words the system uses for an error, as the file layer quotes them in its messages.

#include "fileio.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace testsupport {

inline std::string systemWords(DWORD err) {
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             err, 0, buf, 512, nullptr);
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' '))
        --n;
    return calibration::utf8Path(std::filesystem::path(std::wstring(buf, n)));
}

} // namespace testsupport
#endif
