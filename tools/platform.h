#pragma once
// What both command lines need from the system: their arguments as UTF-8 text, and standard
// output and error that pass bytes through unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

/// The arguments after the program name. On Windows they are read as UTF-16 from the system,
/// so that any file name arrives whole, whatever the ANSI code page.
std::vector<std::string> arguments(int argc, char** argv);

/// The arguments of a command one by one, options read as GNU tools read them: "--name value"
/// and "--name=value" alike.
class Arguments {
public:
    explicit Arguments(const std::vector<std::string>& args, std::size_t from = 1)
        : args_(args), next_(from) {}
    /// Steps to the next argument; false after the last.
    bool next();
    /// The argument, without an "=value" of its own.
    const std::string& name() const { return name_; }
    /// Its value: what follows "=", else the next argument (taken); none at the end.
    std::optional<std::string> value();
    /// A value given after "=" that nothing took: the option takes none.
    bool valueLeft() const { return attached_.has_value(); }
    /// Takes the argument as none of the command's options: "--" makes every argument after
    /// it a file and ends the options, any other "-…" is unknown, anything else is a file. Says
    /// why the call is wrong, or nothing.
    std::optional<std::string> operand(std::vector<std::string>& files);

private:
    const std::vector<std::string>& args_;
    std::size_t next_;
    std::string name_;
    std::optional<std::string> attached_;
};

/// A decimal number with "." and nothing else, finite; none otherwise.
std::optional<double> decimal(const std::string& text);
/// Such numbers separated by commas ("50,40,950"); none where any item is not one.
std::optional<std::vector<double>> decimals(const std::string& text);

/// Binary standard output and error (no LF to CR LF on Windows); a console shows UTF-8.
void setUpOutput();

/// Standard error is a terminal (or a console): a person may watch progress there.
bool standardErrorIsTerminal();

/// Writes bytes to standard output as they stand; a failure is kept for finishOutput.
void writeOut(std::string_view bytes);

/// Flushes standard output and returns status, or 1 when anything written there was lost (a
/// full disk, a closed descriptor), with the system's reason under the program's name. A reader
/// that quit early (a broken pipe) ends the program quietly, as other command-line tools do.
int finishOutput(const char* program, int status);

/// Runs the helper program `name` of this program's own installation (beside it, or in
/// ../libexec/dravolt), never one found through PATH, with this program's arguments, in this
/// program's place: its output and exit status are this program's. Returns only when it
/// cannot be run, with a message and status 1 (on Windows, which cannot replace a running
/// program, it runs the helper as a child and returns the helper's status).
int runHelper(const char* name, int argc, char** argv);

} // namespace cli
