#pragma once
// Kalvex's work as plain functions: finding calibration files below a folder, and stripping
// the folder part from the image-path line of each. The window and kalvex-cli only call these.

#include "fileio.h"

#include <filesystem>
#include <functional>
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
/// files first, then each subfolder's in order of discovery. Hidden entries and names beginning
/// with "." are passed over; a folder reached twice through links is walked once.
/// goOn, when given, is called after each folder with the number of files found so far; the
/// scan stops when it answers false.
ScanResult scanFolder(const fs::path& start,
                      const std::function<bool(std::size_t found)>& goOn = {});

/// The last non-empty component of an image path, split at "\" and "/" alike (mixed ones
/// too), so that a second strip changes nothing. A path without a separator comes back
/// unchanged.
std::string strippedImagePath(std::string_view line);

struct StripResult {
    enum Status { NotCalibration, Damaged, Unchanged, Changed } status;
    std::string bytes; // the rewritten file when Changed: CR LF after every line
};

/// Strips the image path (line 2) of one file's bytes. A file whose first line does not begin
/// with "OziExplorer" is no calibration and is never changed; one of 27 lines or fewer is
/// damaged.
StripResult stripImagePath(std::string_view bytes);

/// What became of one file of a run.
struct FileReport {
    enum Outcome { Changed, Unchanged, Skipped, Damaged, Failed } outcome = Unchanged;
    std::string message; // Failed: the file error, UTF-8
    std::string reason;  // Failed: the system's reason alone
};

struct RunTotals {
    std::size_t changed = 0, unchanged = 0, skipped = 0, failed = 0; // damaged ones count as failed
    bool stopped = false; // goOn answered false before the last file
    void count(const FileReport& report);
};

/// Strips the image path of each file, in order, and goes on past any file that fails. Files are
/// rewritten atomically in batches (see calibration::AtomicBatch): a crash at any moment leaves
/// each file old or new. A dry run reads and decides, and writes nothing; a file the run would
/// refuse (one its user made read-only) fails it as it will fail the run.
/// report is called once for each file handled, in order, when its outcome is final; goOn is
/// asked before each file, and the run stops (after putting the files in hand in place) when it
/// answers false.
RunTotals clearImagePaths(const std::vector<fs::path>& files, bool dryRun,
                          const std::function<void(std::size_t index, const FileReport&)>& report,
                          const std::function<bool()>& goOn = {});

/// The reason given for a file the user made read-only, which a run never replaces.
inline constexpr std::string_view kReadOnlyText = "файл только для чтения";

/// What the list shows behind a file's path after a run: " - Path Deleted" for a changed file
/// (after a dry run, which changed nothing: " - путь будет удалён"), nothing for an unchanged
/// one, the outcome and reason for the others (after a dry run, a file the run will refuse:
/// " - не будет изменён: файл только для чтения").
std::string listMark(const FileReport& report, bool dryRun = false);
/// The line of the failure summary for a damaged or failed file, UTF-8.
std::string failureText(const fs::path& file, const FileReport& report);

/// "Найдено 4 файла".
std::string foundText(std::size_t files);
/// "Изменено 2 файла", then the other counts where not 0: "Изменено 2 файла, без изменений 1,
/// пропущено 1, с ошибками 1". After a dry run: "Будет изменено 2 файла, …".
std::string summaryText(const RunTotals& totals, bool dryRun = false);

using calibration::FileError;

} // namespace kalvex
