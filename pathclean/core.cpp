#include "core.h"

#include "fields.h"
#include "fileio.h"
#include "numbers.h"

#include <chrono>
#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kalvex {

namespace {

// Names are compared in the platform's own characters: wide on Windows, where a name outside
// the ANSI code page cannot be narrowed.
bool isHidden(const fs::directory_entry& e) {
    const fs::path::string_type name = e.path().filename().native();
    if (!name.empty() && name[0] == '.')
        return true;
#ifdef _WIN32
    const DWORD a = GetFileAttributesW(e.path().c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
        return true;
#endif
    return false;
}

bool hasMapExtension(const fs::path& p) {
    const fs::path::string_type ext = p.extension().native();
    if (ext.size() != 4 || ext[0] != '.')
        return false;
    auto lower = [](fs::path::value_type c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(ext[1]) == 'm' && lower(ext[2]) == 'a' && lower(ext[3]) == 'p';
}

// The folders already walked, so that a link back up the tree cannot make the walk endless.
class SeenFolders {
public:
    /// False when the folder was seen before (by any name) or cannot be identified.
    bool firstVisit(const fs::path& folder) {
#ifdef _WIN32
        std::error_code ec;
        const fs::path real = fs::canonical(folder, ec);
        return !ec && byName_.insert(real).second;
#else
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return false;
        return byId_.insert({st.st_dev, st.st_ino}).second;
#endif
    }

private:
#ifdef _WIN32
    std::set<fs::path> byName_;
#else
    std::set<std::pair<dev_t, ino_t>> byId_;
#endif
};

using Lines = calibration::LineCursor;

constexpr std::size_t kImageLine = 2;
constexpr std::size_t kFewestLines = 28;

} // namespace

ScanResult scanFolder(const fs::path& start, const std::function<bool(std::size_t)>& goOn) {
    ScanResult result;
    std::vector<fs::path> folders{start};
    SeenFolders seen;
    seen.firstVisit(start);
    std::error_code ec;
    for (std::size_t k = 0; k < folders.size(); ++k) {
        const fs::path folder = folders[k];
        std::vector<fs::path> maps;
        fs::directory_iterator it(folder, fs::directory_options::none, ec);
        if (ec) {
            result.skipped.push_back(folder);
            continue;
        }
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) {
                result.skipped.push_back(folder);
                break;
            }
            const fs::directory_entry& e = *it;
            if (isHidden(e))
                continue;
            std::error_code typeEc;
            if (e.is_directory(typeEc)) {
                fs::path sub = folder / e.path().filename();
                if (seen.firstVisit(sub))
                    folders.push_back(std::move(sub));
            } else if (hasMapExtension(e.path())) {
                maps.push_back(folder / e.path().filename());
            }
        }
        for (auto& m : maps)
            result.files.push_back(std::move(m));
        if (goOn && !goOn(result.files.size()))
            break;
    }
    return result;
}

std::string strippedImagePath(std::string_view line) {
    return std::string(calibration::imageFileName(line));
}

namespace {

// What a rewrite would do with the file; the new bytes are made only when wanted.
StripResult inspect(std::string_view bytes, bool makeBytes) {
    Lines lines(bytes);
    std::string_view line;
    if (!lines.next(line) || !calibration::beginsWith(line, "OziExplorer"))
        return {StripResult::NotCalibration, {}};
    std::size_t count = 1;
    std::string_view image;
    while (count < kFewestLines && lines.next(line)) {
        if (count == kImageLine)
            image = line;
        ++count;
    }
    if (count < kFewestLines)
        return {StripResult::Damaged, {}};
    if (image.find_first_of("\\/") == std::string_view::npos)
        return {StripResult::Unchanged, {}};
    if (!makeBytes)
        return {StripResult::Changed, {}};

    std::string out;
    out.reserve(bytes.size() + 2 * count);
    Lines all(bytes);
    for (std::size_t i = 0; all.next(line); ++i) {
        if (i == kImageLine)
            out += strippedImagePath(image);
        else
            out += line;
        out += "\r\n";
    }
    return {StripResult::Changed, std::move(out)};
}

} // namespace

StripResult stripImagePath(std::string_view bytes) { return inspect(bytes, true); }

void RunTotals::count(const FileReport& r) {
    switch (r.outcome) {
    case FileReport::Changed:
        ++changed;
        break;
    case FileReport::Unchanged:
        ++unchanged;
        break;
    case FileReport::Skipped:
        ++skipped;
        break;
    case FileReport::Damaged:
    case FileReport::Failed:
        ++failed;
        break;
    }
}

RunTotals clearImagePaths(const std::vector<fs::path>& files, bool dryRun,
                          const std::function<void(std::size_t, const FileReport&)>& report,
                          const std::function<bool()>& goOn) {
    // A batch is put in place after this many files, bytes or seconds, whichever comes first:
    // few flushes of the disk, and a list that still moves along.
    constexpr std::size_t kBatchFiles = 1000, kBatchBytes = 64u << 20;
    constexpr auto kBatchTime = std::chrono::milliseconds(500);

    RunTotals totals;
    calibration::AtomicBatch batch;
    std::vector<std::pair<std::size_t, FileReport>> pending; // reports wait for their batch
    std::vector<std::size_t> stagedAt;                       // positions in pending
    std::size_t batchBytes = 0;
    auto batchStart = std::chrono::steady_clock::now();

    auto flush = [&] {
        const auto errors = batch.commit();
        for (std::size_t k = 0; k < errors.size(); ++k)
            if (errors[k]) {
                FileReport& r = pending[stagedAt[k]].second;
                r.outcome = FileReport::Failed;
                r.message = errors[k]->what();
                r.reason = errors[k]->reason();
            }
        for (const auto& [index, r] : pending) {
            totals.count(r);
            if (report)
                report(index, r);
        }
        pending.clear();
        stagedAt.clear();
        batchBytes = 0;
        batchStart = std::chrono::steady_clock::now();
    };

    for (std::size_t i = 0; i < files.size(); ++i) {
        if (goOn && !goOn()) {
            totals.stopped = true;
            break;
        }
        FileReport r;
        try {
            StripResult s = inspect(calibration::readFile(files[i]), !dryRun);
            switch (s.status) {
            case StripResult::NotCalibration:
                r.outcome = FileReport::Skipped;
                break;
            case StripResult::Damaged:
                r.outcome = FileReport::Damaged;
                break;
            case StripResult::Unchanged:
                r.outcome = FileReport::Unchanged;
                break;
            case StripResult::Changed:
                r.outcome = FileReport::Changed;
                if (dryRun) {
                    // what the run will refuse is said now, as the run will say it
                    if (const auto refused = calibration::readOnlyRefusal(files[i]))
                        throw *refused;
                } else {
                    batch.stage(files[i], s.bytes);
                    stagedAt.push_back(pending.size());
                    batchBytes += s.bytes.size();
                }
                break;
            }
        } catch (const FileError& e) {
            r.outcome = FileReport::Failed;
            r.reason = e.readOnly() ? std::string(kReadOnlyText) : e.reason();
            r.message = e.withReason(r.reason);
        }
        pending.emplace_back(i, std::move(r));
        if (batch.size() == 0 || batch.size() >= kBatchFiles || batchBytes >= kBatchBytes ||
            std::chrono::steady_clock::now() - batchStart >= kBatchTime)
            flush();
    }
    flush();
    return totals;
}

std::string listMark(const FileReport& r, bool dryRun) {
    switch (r.outcome) {
    case FileReport::Changed:
        return dryRun ? " - путь будет удалён" : " - Path Deleted";
    case FileReport::Unchanged:
        return {};
    case FileReport::Skipped:
        return " - пропущен: не привязка OziExplorer";
    case FileReport::Damaged:
        return " - возможно поврежден";
    case FileReport::Failed:
        return (dryRun ? " - не будет изменён: " : " - ошибка: ") + r.reason;
    }
    return {};
}

std::string failureText(const fs::path& file, const FileReport& r) {
    if (r.outcome == FileReport::Damaged)
        return "Файл " + calibration::utf8Path(file) + " возможно поврежден";
    return r.message;
}

std::string foundText(std::size_t files) {
    return "Найдено " + calibration::russianCount(files, "файл", "файла", "файлов");
}

std::string summaryText(const RunTotals& t, bool dryRun) {
    std::string s = (dryRun ? "Будет изменено " : "Изменено ") +
                    calibration::russianCount(t.changed, "файл", "файла", "файлов");
    if (t.unchanged)
        s += ", без изменений " + std::to_string(t.unchanged);
    if (t.skipped)
        s += ", пропущено " + std::to_string(t.skipped);
    if (t.failed)
        s += ", с ошибками " + std::to_string(t.failed);
    return s;
}

} // namespace kalvex
