#pragma once
// Kalvex's work as plain functions: finding calibration files below a folder, and stripping
// the folder part from a calibration's image-path line.

#include "fileio.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kalvex {

namespace fs = std::filesystem;

struct ScanResult {
    std::vector<fs::path> files;   // folder + separator + name, in listing order
    std::vector<fs::path> skipped; // folders that could not be read
};

/// Every ".map" file (any letter case) in start and below, breadth-first: the start folder's
/// files first, then each subfolder's in order of discovery. Hidden entries and folders whose
/// name begins with "." are passed over; a folder reached twice through links is walked once.
/// progress, when given, is called now and then with the number of files found so far; it
/// returns false to stop the scan.
ScanResult scanFolder(const fs::path& start,
                      const std::function<bool(std::size_t found)>& progress = {});

/// The last non-empty component of an image path: split at "\" when it holds one, otherwise
/// at "/". A path without a separator comes back unchanged.
std::string strippedImagePath(std::string_view line);

struct StripResult {
    enum Status { Damaged, Unchanged, Changed } status;
    std::string bytes; // the rewritten file when Changed: CR LF after every line
};

/// Strips the image path (line 2) of one calibration file's bytes. 27 lines or fewer is a
/// damaged file.
StripResult stripImagePath(std::string_view bytes);

using calibration::FileError;

/// Reads path, strips its image path and writes it back atomically when it changed.
/// Throws FileError.
StripResult::Status rewriteFile(const fs::path& path);

} // namespace kalvex
