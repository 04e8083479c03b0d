#pragma once
// Whole-file reading and atomic replacement of users' files.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace calibration {

/// A file that could not be read or written; what() is the message for the user:
/// "Cannot open file "<path>". <reason>" or "Cannot create file "<path>". <reason>".
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// All bytes of a file. Throws FileError.
std::string readFile(const std::filesystem::path& path);

/// Replaces a file's bytes through a temporary file beside it, so that the old file stays
/// whole until the new one is complete. Throws FileError; no temporary file is left behind.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace calibration
