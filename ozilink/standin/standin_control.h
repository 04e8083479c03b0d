#pragma once
// Test-side control of the stand-in OziExplorer library. The functions are looked up in the
// library that the binding loaded, so tests steer the very copy the program talks to.

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

extern "C" {
struct StandinWaypoint {
    char name[256];
    int symbol;
    double lat, lon, altitude, date;
    int fixed7to11[5];
    int fixed12;
    char description[256];
    int fixed14to16[3];
};
}

namespace standin {

inline void* symbol(const char* name) {
#ifdef _WIN32
    HMODULE h = GetModuleHandleW(L"OziAPI.dll");
    return h ? reinterpret_cast<void*>(GetProcAddress(h, name)) : nullptr;
#else
    void* h = dlopen("OziAPI.dll", RTLD_NOW | RTLD_NOLOAD);
    void* s = h ? dlsym(h, name) : nullptr;
    if (h)
        dlclose(h);
    return s;
#endif
}

template <typename Fn> Fn fn(const char* name) { return reinterpret_cast<Fn>(symbol(name)); }

/// True when the stand-in is the library the binding loaded.
inline bool present() { return symbol("standinReset") != nullptr; }
inline void reset() { fn<void (*)()>("standinReset")(); }
inline void setRunning(bool on) { fn<void (*)(int)>("standinSetRunning")(on ? 1 : 0); }
/// The stand-in converts datum to WGS 84 by adding (dlat, dlon) degrees.
inline void addDatum(const char* datum, double dlat, double dlon) {
    fn<void (*)(const char*, double, double)>("standinAddDatum")(datum, dlat, dlon);
}
inline void setMapDatum(const char* datum) {
    fn<void (*)(const char*)>("standinSetMapDatum")(datum);
}
/// Simulates a click on an object; false when no routine is registered.
inline bool click(double lat, double lon, const char* name) {
    return fn<int (*)(double, double, const char*)>("standinClick")(lat, lon, name) != 0;
}
inline std::vector<std::string> journal() {
    std::vector<std::string> out;
    const int n = fn<int (*)()>("standinJournalSize")();
    for (int i = 0; i < n; ++i)
        out.emplace_back(fn<const char* (*)(int)>("standinJournalEntry")(i));
    return out;
}
inline std::vector<StandinWaypoint> waypoints() {
    std::vector<StandinWaypoint> out;
    const int n = fn<int (*)()>("standinWaypointCount")();
    for (int i = 0; i < n; ++i)
        out.push_back(*fn<const StandinWaypoint* (*)(int)>("standinWaypoint")(i));
    return out;
}

} // namespace standin
