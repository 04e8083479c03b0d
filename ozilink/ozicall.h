#pragma once
// Calling convention of OziExplorer's API library: __stdcall on 32-bit Windows.

#if defined(_WIN32) && !defined(_WIN64)
#define OZICALL __stdcall
#else
#define OZICALL
#endif

extern "C" {
/// Object-click routine: (ignored, latitude, longitude, 20 bytes ignored, object name).
typedef void(OZICALL* OziObjectClickProc)(int, double, double, int, int, int, int, int, char**);
}
