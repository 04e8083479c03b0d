/*
 * Finds OziAPI.dll at run time, looks up its entry points by name and wraps them in C++ calls.
 * OziAPIDynLoad fills one shared binding, which the wrappers read, and OziAPIDynRelease empties
 * it. A wrapper checks the library and the entry it needs before calling, so a library with some
 * exports absent still serves the rest. Clicks travel the other way, from the library through a
 * fixed routine to one stored handler.
 */
#include "OziAPIDyn.h"

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ozilink {

namespace {

extern "C" {
// These signatures must match the library's exactly: under __stdcall the called function clears
// the stack, so a wrong parameter list would corrupt it on 32-bit Windows.
typedef int(OZICALL* FindOziFn)();
typedef int(OZICALL* GetMapDatumFn)(char**, int*);
typedef int(OZICALL* ConvertDatumFn)(char**, char**, double*, double*);
typedef int(OZICALL* CreateWPFn)(char**, int, double, double, double, double, int, int, int, int,
                                 int, int, char**, int, int, int);
typedef int(OZICALL* ObjectClickOnFn)(OziObjectClickProc);
typedef int(OZICALL* ObjectClickOffFn)();
}

// A null entry means the library does not export that name, or is not loaded.
struct Binding {
    void* handle = nullptr;
    FindOziFn findOzi = nullptr;
    GetMapDatumFn getMapDatum = nullptr;
    ConvertDatumFn convertDatum = nullptr;
    CreateWPFn createWP = nullptr;
    ObjectClickOnFn objectClickOn = nullptr;
    ObjectClickOffFn objectClickOff = nullptr;
};

Binding g;
std::string g_wgs84Name;

#ifdef _WIN32
// Accepts "C:\Tools" and "\\server\share", but not "C:Tools" or "\Tools", which depend on the
// current folder or drive.
bool isAbsoluteFolder(const std::wstring& f) {
    const bool drive = f.size() >= 3 &&
                       ((f[0] >= L'A' && f[0] <= L'Z') || (f[0] >= L'a' && f[0] <= L'z')) &&
                       f[1] == L':' && (f[2] == L'\\' || f[2] == L'/');
    const bool unc =
        f.size() >= 3 && (f[0] == L'\\' || f[0] == L'/') && (f[1] == L'\\' || f[1] == L'/');
    return drive || unc;
}

// The library is looked for beside the program, in the system folder, and then in the
// absolute folders of PATH. Never in the current folder, nor through "." or a relative PATH
// entry: a file planted beside a map the user opens must not be taken for the library.
void* openLibrary() {
    constexpr DWORD kSafe = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    if (HMODULE h = LoadLibraryExW(L"OziAPI.dll", nullptr, kSafe))
        return reinterpret_cast<void*>(h);
    // The first call gives the length with the closing zero, the second the length without it, so
    // the resize cuts the zero off. An unset PATH leaves one empty entry, which is skipped.
    std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find(L';', begin);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring folder = path.substr(begin, end - begin);
        begin = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        // Also drops empty entries, so back() below has a character to read.
        if (!isAbsoluteFolder(folder))
            continue;
        if (folder.back() != L'\\' && folder.back() != L'/')
            folder += L'\\';
        const std::wstring file = folder + L"OziAPI.dll";
        if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        // A file that exists but does not load does not end the search; the next folder is tried.
        // The flags let the library's own dependencies be found beside it.
        if (HMODULE h =
                LoadLibraryExW(file.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32))
            return reinterpret_cast<void*>(h);
    }
    return nullptr;
}
#else
void* openLibrary() { return dlopen("OziAPI.dll", RTLD_NOW | RTLD_LOCAL); }
#endif

// Reads g.handle, so the handle must be stored before the first lookup.
template <typename Fn> Fn entry(const char* name) {
#ifdef _WIN32
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(g.handle), name)));
#else
    return reinterpret_cast<Fn>(dlsym(g.handle, name));
#endif
}

// The library takes texts as the address of a variable holding the text's address.
struct TextArg {
    // Holds its own writable copy of the text. The zero is appended before the address is taken,
    // since appending may move the buffer. Do not copy a TextArg: the copy's ptr would still point
    // into the first one's buffer.
    explicit TextArg(const std::string& s) : buf(s.begin(), s.end()) {
        buf.push_back('\0');
        ptr = buf.data();
    }
    std::vector<char> buf;
    char* ptr;
};

} // namespace

void OziAPIDynLoad() {
    // Set before the early returns, so the name is there even when the library is not.
    g_wgs84Name = "WGS 84";
    if (g.handle)
        return;
    void* h = openLibrary();
    // Null and other values below 32 count as a failed load, and the binding stays empty.
    if (reinterpret_cast<std::uintptr_t>(h) < 32)
        return;
    g.handle = h;
    g.findOzi = entry<FindOziFn>("oziFindOzi");
    g.getMapDatum = entry<GetMapDatumFn>("oziGetMapDatum");
    g.convertDatum = entry<ConvertDatumFn>("oziConvertDatum");
    g.createWP = entry<CreateWPFn>("oziCreateWP");
    g.objectClickOn = entry<ObjectClickOnFn>("oziObjectClickON");
    g.objectClickOff = entry<ObjectClickOffFn>("oziObjectClickOFF");
}

// Call StopObjectClicks before this; afterwards the entry is gone and the library can no longer be
// told.
void OziAPIDynRelease() {
    if (g.handle) {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(g.handle));
#else
        dlclose(g.handle);
#endif
    }
    g = Binding{};
    g_wgs84Name.clear();
}

bool LinkLoaded() { return g.handle != nullptr; }

const std::string& WGS84Name() { return g_wgs84Name; }

bool OziAvailable() { return LinkLoaded() && g.findOzi && g.findOzi() >= 0; }

// Asks by a trial conversion of the point 1, 1 and throws the converted values away.
bool OziKnowsDatum(const std::string& datum) {
    if (!LinkLoaded() || !g.convertDatum)
        return false;
    TextArg from(datum), to(WGS84Name());
    double lat = 1.0, lon = 1.0;
    return g.convertDatum(&from.ptr, &to.ptr, &lat, &lon) >= 0;
}

bool ConvertToWGS84(const std::string& datum, double& lat, double& lon) {
    if (!LinkLoaded())
        return false;
    if (datum == WGS84Name())
        return true;
    if (!g.convertDatum)
        return false;
    TextArg from(datum), to(WGS84Name());
    return g.convertDatum(&from.ptr, &to.ptr, &lat, &lon) >= 0;
}

bool ConvertFromOziMapDatum(double& lat, double& lon) {
    if (!LinkLoaded() || !g.getMapDatum)
        return false;
    char* datum = nullptr;
    int length = 0;
    if (g.getMapDatum(&datum, &length) < 0)
        return false;
    // Must come before the comparison below, as a std::string cannot be compared with a null
    // pointer.
    if (!datum)
        return false;
    if (WGS84Name() == datum)
        return true;
    if (!g.convertDatum)
        return false;
    TextArg to(WGS84Name());
    return g.convertDatum(&datum, &to.ptr, &lat, &lon) >= 0;
}

int CreateWaypoint(const std::string& name, int symbol, const std::string& description, double lat,
                   double lon, double altitude, double date) {
    if (!LinkLoaded() || !g.createWP)
        return 0;
    TextArg n(name), d(description);
    return g.createWP(&n.ptr, symbol, lat, lon, altitude, date, -1, -1, -1, -1, -1, 0, &d.ptr, -1,
                      -1, -1);
}

bool StartObjectClicks(OziObjectClickProc routine) {
    return LinkLoaded() && g.objectClickOn && g.objectClickOn(routine) >= 0;
}

namespace {
ObjectClickHandler clickHandler;
// Must keep the exact signature of OziObjectClickProc. A null name reaches the handler as an empty
// text.
void OZICALL handleObjectClick(int, double lat, double lon, int, int, int, int, int, char** name) {
    if (clickHandler)
        clickHandler(lat, lon, name && *name ? std::string(*name) : std::string());
}
} // namespace

bool StartObjectClicks(ObjectClickHandler handler) {
    // Stored before the routine is registered, so a click that comes at once already finds its
    // handler.
    clickHandler = std::move(handler);
    return StartObjectClicks(handleObjectClick);
}

bool StopObjectClicks() {
    // Dropped first and without conditions: even if the library cannot be told to stop,
    // handleObjectClick then ignores further clicks.
    clickHandler = nullptr;
    return LinkLoaded() && g.objectClickOff && g.objectClickOff() >= 0;
}

} // namespace ozilink
