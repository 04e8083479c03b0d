// A library planted where the binding must never look: when Windows loads it, it leaves a file
// "planted-was-loaded" beside itself, and it answers like a running OziExplorer.

#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) int oziFindOzi() { return 0; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t buf[MAX_PATH * 4];
        const DWORD n = GetModuleFileNameW(self, buf, static_cast<DWORD>(std::size(buf)));
        std::wstring marker(buf, n);
        marker = marker.substr(0, marker.find_last_of(L"\\/") + 1) + L"planted-was-loaded";
        const HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    return TRUE;
}
