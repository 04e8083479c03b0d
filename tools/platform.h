#pragma once
// What both command lines need from the system: their arguments as UTF-8 text, and standard
// output and error that pass bytes through unchanged.

#include <string>
#include <vector>

namespace cli {

/// The arguments after the program name. On Windows they are read as UTF-16 from the system,
/// so that any file name arrives whole, whatever the ANSI code page.
std::vector<std::string> arguments(int argc, char** argv);

/// Binary standard output and error (no LF to CR LF on Windows); a console shows UTF-8.
void setUpOutput();

/// Runs the helper program `name` of this program's own installation (beside it, or in
/// ../libexec/dravolt), never one found through PATH, with this program's arguments, in this
/// program's place: its output and exit status are this program's. Returns only when it
/// cannot be run, with a message and status 1.
int runHelper(const char* name, int argc, char** argv);

} // namespace cli
