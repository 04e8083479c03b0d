// Loads OziAPI.dll through the binding and writes to the file named by its argument where the
// library came from, or "not loaded".

#include "OziAPIDyn.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <fstream>
#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 2)
        return 2;
    ozilink::OziAPIDynLoad();
    std::wstring where = L"not loaded";
    if (ozilink::LinkLoaded()) {
        wchar_t buf[MAX_PATH * 4];
        const DWORD n = GetModuleFileNameW(GetModuleHandleW(L"OziAPI.dll"), buf, MAX_PATH * 4);
        where = std::wstring(buf, n);
    }
    ozilink::OziAPIDynRelease();
    std::ofstream out(argv[1], std::ios::binary);
    const int len =
        WideCharToMultiByte(CP_UTF8, 0, where.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(len > 0 ? len - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, where.c_str(), -1, utf8.data(), len, nullptr, nullptr);
    out << utf8;
    return 0;
}
