#include "core.h"

#include "fields.h"
#include "fileio.h"
#include "numbers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace kalvex {

namespace {

// Threads that read folders and files: the work is waiting on the disk and the system, a few
// are plenty.
std::size_t workerCount() {
    if (getenv("KT"))
        return atoi(getenv("KT"));
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Runs work(i) for each i in [0, n) on several threads, at most `ahead` items beyond the one
// taken last, and hands each result to take(i, result) on the calling thread, in order; take
// answering false stops the run (the work under way is finished and dropped). What work throws
// is thrown here when its turn comes.
template <class Result>
void inOrder(std::size_t n, std::size_t ahead, const std::function<Result(std::size_t)>& work,
             const std::function<bool(std::size_t, Result&)>& take) {
    const std::size_t threads = std::min(workerCount(), n);
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) {
            Result r = work(i);
            if (!take(i, r))
                return;
        }
        return;
    }
    struct Slot {
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };
    std::vector<Slot> slots(n);
    std::mutex m;
    std::condition_variable workWaits, resultWaits;
    std::size_t next = 0, taken = 0;
    bool stop = false;
    auto worker = [&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(m);
            workWaits.wait(lock, [&] { return stop || next >= n || next < taken + ahead; });
            if (stop || next >= n)
                return;
            const std::size_t i = next++;
            lock.unlock();
            std::optional<Result> r;
            std::exception_ptr e;
            try {
                r.emplace(work(i));
            } catch (...) {
                e = std::current_exception();
            }
            lock.lock();
            slots[i].result = std::move(r);
            slots[i].error = e;
            slots[i].done = true;
            if (i == taken) // the one awaited
                resultWaits.notify_one();
        }
    };
    std::vector<std::thread> helpers;
    struct Joined {
        std::vector<std::thread>& helpers;
        std::mutex& m;
        bool& stop;
        std::condition_variable& workWaits;
        ~Joined() {
            {
                const std::lock_guard<std::mutex> lock(m);
                stop = true;
            }
            workWaits.notify_all();
            for (std::thread& t : helpers)
                t.join();
        }
    } joined{helpers, m, stop, workWaits};
    for (std::size_t k = 0; k < threads; ++k) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // fewer threads to be had
        }
    }
    if (helpers.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
            Result r = work(i);
            if (!take(i, r))
                return;
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        Slot slot;
        {
            std::unique_lock<std::mutex> lock(m);
            resultWaits.wait(lock, [&] { return slots[i].done; });
            slot = std::move(slots[i]);
            taken = i + 1;
        }
        // one more item may be started: one waiting thread is enough to wake
        workWaits.notify_one();
        if (slot.error)
            std::rethrow_exception(slot.error);
        if (!take(i, *slot.result))
            return;
    }
}

// One folder's entries as the scan wants them: calibration files and subfolders, each with what
// the listing gave of it (the entry's type from the folder itself where the system gives it, so
// that no file is looked at on its own).
struct FolderListing {
    struct Sub {
        fs::path path;
#ifdef _WIN32
        fs::path id; // the folder's real name
#else
        std::pair<dev_t, ino_t> id{};
#endif
        bool identified = false;
    };
    std::vector<fs::path> maps;
    std::vector<Sub> subs;
    bool failed = false; // the folder could not be read, or not to its end
};

bool hasMapExtension(const fs::path::string_type& name) {
    if (name.size() < 4 || name[name.size() - 4] != '.')
        return false;
    auto lower = [](fs::path::value_type c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    const auto* ext = name.data() + name.size() - 3;
    // ".map" alone is a hidden name, passed over before this
    return lower(ext[0]) == 'm' && lower(ext[1]) == 'a' && lower(ext[2]) == 'p';
}

void identify(FolderListing::Sub& sub) {
#ifdef _WIN32
    std::error_code ec;
    sub.id = fs::canonical(sub.path, ec);
    sub.identified = !ec;
#else
    struct stat st {};
    sub.identified = ::stat(sub.path.c_str(), &st) == 0;
    sub.id = {st.st_dev, st.st_ino};
#endif
}

// Names are compared in the platform's own characters: wide on Windows, where a name outside
// the ANSI code page cannot be narrowed. Hidden entries and names beginning with "." are passed
// over.
FolderListing listFolder(const fs::path& folder) {
    FolderListing out;
    auto add = [&](const fs::path::string_type& name, bool directory) {
        if (name.empty() || name[0] == '.')
            return;
        if (directory) {
            FolderListing::Sub& sub = out.subs.emplace_back();
            sub.path = folder / name;
            identify(sub);
        } else if (hasMapExtension(name)) {
            out.maps.push_back(folder / name);
        }
    };
#ifdef _WIN32
    WIN32_FIND_DATAW data;
    const HANDLE h = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        out.failed = GetLastError() != ERROR_FILE_NOT_FOUND;
        return out;
    }
    do {
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0)
            add(data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(h, &data));
    out.failed = GetLastError() != ERROR_NO_MORE_FILES;
    FindClose(h);
#else
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        out.failed = true;
        return out;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            out.failed = errno != 0;
            break;
        }
        const fs::path::string_type name = e->d_name;
        bool directory = false;
#ifdef DT_DIR
        if (e->d_type == DT_DIR)
            directory = true;
        else if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK)
            directory = false;
        else
#endif
        {
            // a link, or a file system that does not say: the entry itself is asked, links
            // followed
            struct stat st {};
            directory = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        add(name, directory);
    }
    ::closedir(dir);
#endif
    return out;
}

using Lines = calibration::LineCursor;

// Counted from 0, so this is the third line of the file.
constexpr std::size_t kImageLine = 2;
constexpr std::size_t kFewestLines = 28;

} // namespace

ScanResult scanFolder(const fs::path& start, const std::function<bool(std::size_t)>& goOn) {
    ScanResult result;
    // Breadth-first, a depth at a time: the folders of one depth are read side by side and
    // taken in order, so that the listing is the one a single reader makes.
#ifdef _WIN32
    std::set<fs::path> seen;
#else
    std::set<std::pair<dev_t, ino_t>> seen;
#endif
    FolderListing::Sub first;
    first.path = start;
    identify(first);
    if (first.identified)
        seen.insert(first.id);
    std::vector<fs::path> depth{start};
    bool stopped = false;
    while (!depth.empty() && !stopped) {
        std::vector<fs::path> deeper;
        inOrder<FolderListing>(
            depth.size(), 64, [&](std::size_t k) { return listFolder(depth[k]); },
            [&](std::size_t k, FolderListing& l) {
                for (FolderListing::Sub& sub : l.subs)
                    if (sub.identified && seen.insert(sub.id).second)
                        deeper.push_back(std::move(sub.path));
                for (fs::path& m : l.maps)
                    result.files.push_back(std::move(m));
                if (l.failed)
                    result.skipped.push_back(depth[k]);
                stopped = goOn && !goOn(result.files.size());
                return !stopped;
            });
        depth = std::move(deeper);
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
    // The header is already read, so inside the loop count is the index of the line just taken: 2
    // for the image line. Reading stops at 28; a file of 27 lines is reported as damaged.
    std::size_t count = 1;
    std::string_view image;
    while (count < kFewestLines && lines.next(line)) {
        if (count == kImageLine)
            image = line;
        ++count;
    }
    if (count < kFewestLines)
        return {StripResult::Damaged, {}};
    // Without a separator of either kind there is no folder to remove, and the file keeps its
    // bytes and line ends.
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
        // Every line of a rewritten file ends in CR LF, the last one included, whatever it had
        // before.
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

    // Files are read and looked at on several threads, a little ahead of the run, and
    // taken in order here; what a dry run says of a read-only file is told from the same
    // reading.
    struct Looked {
        StripResult strip{StripResult::Unchanged, {}};
        std::optional<FileError> error, readOnly;
    };
    calibration::RewriteReader reader;
    auto look = [&](std::size_t i) {
        Looked l;
        try {
            calibration::RewriteReader::File f = reader.read(files[i]);
            l.strip = inspect(f.bytes, !dryRun);
            l.readOnly = std::move(f.readOnly);
        } catch (const FileError& e) {
            l.error = e;
        }
        return l;
    };
    // in blocks: a file costs a few system calls, too little to hand over between threads
    constexpr std::size_t kBlock = 64;
    inOrder<std::vector<Looked>>(
        (files.size() + kBlock - 1) / kBlock, 4,
        [&](std::size_t b) {
            std::vector<Looked> block;
            for (std::size_t i = b * kBlock; i < std::min(files.size(), (b + 1) * kBlock); ++i)
                block.push_back(look(i));
            return block;
        },
        [&](std::size_t b, std::vector<Looked>& block) {
            for (std::size_t k = 0; k < block.size(); ++k) {
                const std::size_t i = b * kBlock + k;
                Looked& l = block[k];
                if (goOn && !goOn()) {
                    totals.stopped = true;
                    return false;
                }
                FileReport r;
                try {
                    if (l.error)
                        throw *l.error;
                    StripResult& s = l.strip;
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
                            if (l.readOnly)
                                throw *l.readOnly;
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
            return true;
        });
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

// The changed count is always there, even at zero, and the others only when they are not. Two
// unchanged and one failed file add ", без изменений 2, с ошибками 1". The window splits the text
// at the first comma and space, so the first part must not contain them.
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
