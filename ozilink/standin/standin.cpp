// A stand-in for OziExplorer's API library, for tests only: it plays a running OziExplorer
// whose behaviour the tests set through the standin* control functions.

#include "../ozicall.h"
#include "standin_control.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Everything the tests can set or inspect, kept in one struct so that standinReset can restore it
// by a single assignment.
struct State {
    bool running = true;
    std::map<std::string, std::pair<double, double>> datums;
    std::string mapDatum = "WGS 84";
    OziObjectClickProc routine = nullptr;
    std::vector<std::string> journal;
    std::vector<StandinWaypoint> waypoints;
    // Lives in the state, so the address given out by oziGetMapDatum outlasts that call.
    char datumBuffer[256] = {};
};

State& st() {
    static State s;
    return s;
}

std::string text(char** t) { return t && *t ? std::string(*t) : std::string("<null>"); }

// strncpy writes no closing zero when the text fills the space, so the last byte is set by hand;
// longer texts are cut to size - 1 bytes.
void copyText(char* dst, std::size_t size, char** src) {
    std::strncpy(dst, src && *src ? *src : "", size - 1);
    dst[size - 1] = '\0';
}

} // namespace

// Like the other entry points, it writes to the journal before checking whether OziExplorer runs,
// so refused calls are recorded too.
STANDIN_EXPORT int OZICALL oziFindOzi() {
    st().journal.push_back("oziFindOzi");
    return st().running ? 0 : -1;
}

STANDIN_EXPORT int OZICALL oziGetMapDatum(char** datum, int* length) {
    st().journal.push_back("oziGetMapDatum");
    if (!st().running || st().mapDatum.empty())
        return -1;
    // Copies at most 255 bytes and fills the rest with zeros, so nothing of a longer earlier name
    // remains.
    std::strncpy(st().datumBuffer, st().mapDatum.c_str(), sizeof st().datumBuffer - 1);
    *datum = st().datumBuffer;
    *length = static_cast<int>(std::strlen(st().datumBuffer));
    return 0;
}

#ifndef STANDIN_PARTIAL
// A datum is just a shift in degrees: with 0.5, -0.25 added for it, 56, 37 becomes 56.5, 36.75. An
// unknown datum answers -1 and leaves the values alone. With STANDIN_PARTIAL this export is
// absent, and the binding's lookup gives null.
STANDIN_EXPORT int OZICALL oziConvertDatum(char** from, char** to, double* lat, double* lon) {
    st().journal.push_back("oziConvertDatum " + text(from) + " -> " + text(to));
    if (!st().running || text(to) != "WGS 84")
        return -1;
    if (text(from) == "WGS 84")
        return 0;
    const auto it = st().datums.find(text(from));
    if (it == st().datums.end())
        return -1;
    *lat += it->second.first;
    *lon += it->second.second;
    return 0;
}
#endif

STANDIN_EXPORT int OZICALL oziCreateWP(char** name, int symbol, double lat, double lon,
                                       double altitude, double date, int a7, int a8, int a9,
                                       int a10, int a11, int a12, char** description, int a14,
                                       int a15, int a16) {
    st().journal.push_back("oziCreateWP " + text(name));
    if (!st().running)
        return -1;
    StandinWaypoint w{};
    copyText(w.name, sizeof w.name, name);
    w.symbol = symbol;
    w.lat = lat;
    w.lon = lon;
    w.altitude = altitude;
    w.date = date;
    const int fixed[] = {a7, a8, a9, a10, a11};
    std::memcpy(w.fixed7to11, fixed, sizeof fixed);
    w.fixed12 = a12;
    copyText(w.description, sizeof w.description, description);
    w.fixed14to16[0] = a14;
    w.fixed14to16[1] = a15;
    w.fixed14to16[2] = a16;
    st().waypoints.push_back(w);
    // The count after adding, so the first waypoint answers 1; 0 stays distinct as the binding's
    // answer when it made no call.
    return static_cast<int>(st().waypoints.size());
}

STANDIN_EXPORT int OZICALL oziObjectClickON(OziObjectClickProc routine) {
    st().journal.push_back("oziObjectClickON");
    if (!st().running)
        return -1;
    st().routine = routine;
    return 0;
}

#ifndef STANDIN_PARTIAL
STANDIN_EXPORT int OZICALL oziObjectClickOFF() {
    st().journal.push_back("oziObjectClickOFF");
    // The routine is dropped even when OziExplorer is not running and the answer is -1.
    st().routine = nullptr;
    return st().running ? 0 : -1;
}
#endif

// Control functions for tests.

STANDIN_EXPORT void standinReset() { st() = State{}; }
STANDIN_EXPORT void standinSetRunning(int on) { st().running = on != 0; }
STANDIN_EXPORT void standinAddDatum(const char* name, double dlat, double dlon) {
    st().datums[name] = {dlat, dlon};
}
STANDIN_EXPORT void standinSetMapDatum(const char* name) { st().mapDatum = name; }
// Answers 0 when no routine is registered. The name must not be null; the routine gets a copy that
// lives only during the call, so it must take its own.
STANDIN_EXPORT int standinClick(double lat, double lon, const char* name) {
    if (!st().routine)
        return 0;
    std::string copy(name);
    char* ptr = copy.data();
    st().routine(0, lat, lon, 0, 0, 0, 0, 0, &ptr);
    return 1;
}
STANDIN_EXPORT int standinJournalSize() { return static_cast<int>(st().journal.size()); }
// An index out of range throws. The pointer may dangle once another library call adds to the
// journal, so read it first.
STANDIN_EXPORT const char* standinJournalEntry(int i) {
    return st().journal.at(static_cast<std::size_t>(i)).c_str();
}
STANDIN_EXPORT int standinWaypointCount() { return static_cast<int>(st().waypoints.size()); }
// Valid until the next waypoint is added, which may move the stored ones.
STANDIN_EXPORT const StandinWaypoint* standinWaypoint(int i) {
    return &st().waypoints.at(static_cast<std::size_t>(i));
}
