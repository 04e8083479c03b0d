#pragma once
// Binding to OziExplorer's API library, loaded at run time. Without the library every
// operation answers false (CreateWaypoint 0) and nothing is called. No operation shows a
// message. Latitudes and longitudes in decimal degrees, north and east positive.

#include "ozicall.h"

#include <functional>
#include <string>

namespace ozilink {

/// Loads "OziAPI.dll" by its bare name; call once before any window exists.
void OziAPIDynLoad();
/// Releases the library; call once at the end of the run.
void OziAPIDynRelease();

bool LinkLoaded();

/// Whether this build can load OziAPI.dll at all: OziExplorer's library is 32-bit, so a 64-bit
/// Windows program never can (elsewhere the tests' stand-in is built for the program).
#if defined(_WIN32) && defined(_WIN64)
inline constexpr bool kLibraryLoadable = false;
#else
inline constexpr bool kLibraryLoadable = true;
#endif

/// "WGS 84": the target of every conversion.
const std::string& WGS84Name();

/// OziExplorer is running and answers.
bool OziAvailable();
/// OziExplorer converts the named datum to WGS 84.
bool OziKnowsDatum(const std::string& datum);
/// Converts in place from datum to WGS 84; "WGS 84" itself is returned untouched.
bool ConvertToWGS84(const std::string& datum, double& lat, double& lon);
/// Converts in place from the datum of the map shown in OziExplorer to WGS 84.
bool ConvertFromOziMapDatum(double& lat, double& lon);
/// Creates a waypoint; date in days since 30 December 1899. Returns the library's answer.
int CreateWaypoint(const std::string& name, int symbol, const std::string& description, double lat,
                   double lon, double altitude, double date);
bool StartObjectClicks(OziObjectClickProc routine);
/// The same with any handler: OziExplorer's click on an object reaches it with the object's
/// place (decimal degrees) and name (the library's 8-bit text). The binding holds the one
/// handler, since the library's routine carries no context; StopObjectClicks drops it.
using ObjectClickHandler = std::function<void(double lat, double lon, const std::string& name)>;
bool StartObjectClicks(ObjectClickHandler handler);
bool StopObjectClicks();

} // namespace ozilink
