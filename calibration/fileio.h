#pragma once
// Whole-file reading and atomic replacement of users' files.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace calibration {

/// A file that could not be read or written; what() is the message for the user, in UTF-8:
/// "Cannot open file "<path>". <reason>" or "Cannot create file "<path>". <reason>".
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A path from UTF-8 text, and back: on Windows the wide name, never the ANSI code page; on
/// other systems the bytes as they stand.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Path(const std::filesystem::path& path);

/// All bytes of a file. Throws FileError.
std::string readFile(const std::filesystem::path& path);

/// Replaces a file's bytes through a temporary file beside it, flushed to disk before it takes
/// the file's place, so that the old file stays whole until the new one is complete. A link is
/// followed; the file's permissions are kept. Throws FileError (the system's reason in its own
/// words, as UTF-8); no temporary file is left behind.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace calibration
