#pragma once
// Whole-file reading and atomic replacement of users' files.

#include "error.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace calibration {

/// A file that could not be read or written; what() is the message for the user, in UTF-8:
/// "Cannot open file "<path>". <reason>" or "Cannot create file "<path>". <reason>".
class FileError : public Error {
public:
    FileError(const std::string& message, std::string reason, bool readOnly = false)
        : Error(message), reason_(std::move(reason)), readOnly_(readOnly) {}
    /// The system's reason alone, without the path.
    const std::string& reason() const { return reason_; }
    /// The file was not replaced because the user made it read-only (reason: kReadOnlyReason).
    bool readOnly() const { return readOnly_; }
    /// The message with another reason in place of the system's (a program's own words).
    std::string withReason(std::string_view reason) const {
        const std::string_view m = what();
        return std::string(m.substr(0, m.size() - reason_.size())) + std::string(reason);
    }

private:
    std::string reason_;
    bool readOnly_;
};

/// The reason of a FileError for a file the user made read-only.
inline constexpr const char* kReadOnlyReason = "File is read-only";

/// A path from UTF-8 text, and back: on Windows the wide name, never the ANSI code page; on
/// other systems the bytes as they stand.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Path(const std::filesystem::path& path);

/// Whether two paths name the same existing file, however spelled (./a, a link, another letter
/// case on Windows): the same device and inode, or on Windows the same volume and file index.
/// False when either names nothing.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

/// Refuses an output that is one of a command's inputs, so that no output replaces an input:
/// FileError "Cannot create file "<output>". It is an input of this command".
void refuseInputAsOutput(const std::filesystem::path& output,
                         const std::vector<std::filesystem::path>& inputs);

/// The system's reason why a file cannot be opened for reading (UTF-8: "No such file or
/// directory", "Permission denied", "Is a directory"), empty when it can.
std::string openProblem(const std::filesystem::path& path);

/// All bytes of a file. Throws FileError.
std::string readFile(const std::filesystem::path& path);

/// Replaces a file's bytes through a temporary file beside it (a short hidden name, so that a
/// long file name still fits), flushed to disk before it takes the file's place, so that the old
/// file stays whole until the new one is complete. A link is followed; the file's permissions
/// are kept, and so are its owner and group where this user may give them (root may). A file the
/// user made read-only (the read-only attribute on Windows; elsewhere no write bit, or not writable
/// by this user) is refused and left alone: FileError with readOnly(). Throws FileError (the
/// system's reason in its own words, as UTF-8); no temporary file is left behind. A path that names
/// no file but a device (/dev/null, NUL) or a pipe is written to as it stands, never replaced; a
/// pipe that nobody reads is refused at once.
/// "/dev/stdout", "/dev/stderr" and "/dev/fd/N" (also under /proc/self/fd) write into the
/// program's own open descriptor, with its position and append mode, as a shell's ">>" left it.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

/// The refusal writeFileAtomically would give path because its user made it read-only (a
/// FileError with readOnly()), without writing anything; none when it would be written.
std::optional<FileError> readOnlyRefusal(const std::filesystem::path& path);

/// Reads files for a run that rewrites them, and tells from the same opening which ones the
/// rewrite will refuse because their user made them read-only: the refusal readOnlyRefusal
/// gives, without a second look at each file. It keeps what it learns of a file system (mounted
/// read-only): one reader for one run. Safe to share between threads.
class RewriteReader {
public:
    struct File {
        std::string bytes;
        std::optional<FileError> readOnly; // the refusal a rewrite would give
    };
    /// Throws FileError as readFile does.
    File read(const std::filesystem::path& path);

private:
#ifndef _WIN32
    bool volumeReadOnly(unsigned long long device, const std::filesystem::path& path);
    unsigned user_ = currentUser();
    static unsigned currentUser();
    std::mutex mutex_;
    std::map<unsigned long long, bool> volumes_;
#endif
};

/// Replaces many files, each atomically, at less cost than one writeFileAtomically each: the
/// temporaries of a batch are flushed to disk together before any of them takes its file's
/// place, so that at every moment each file is whole, either old or new.
class AtomicBatch {
public:
    AtomicBatch() = default;
    AtomicBatch(const AtomicBatch&) = delete;
    AtomicBatch& operator=(const AtomicBatch&) = delete;
    /// Removes the temporaries of files that were staged but never committed.
    ~AtomicBatch();

    /// Writes the new bytes of path to a temporary beside it. Throws FileError for this file;
    /// the files staged before stay staged.
    void stage(const std::filesystem::path& path, std::string_view bytes);
    std::size_t size() const { return staged_.size(); }
    /// Puts every staged file in its place. One entry per staged file, in the order staged:
    /// empty when the file was replaced, else its error (the file is untouched then).
    /// The batch is empty afterwards.
    std::vector<std::optional<FileError>> commit();

private:
    struct Staged {
        std::filesystem::path requested, target, temp;
    };
    std::vector<Staged> staged_;
};

/// A new file made by a writer of its own (a large export written by another library) under a
/// temporary name beside its target, put in the target's place only when it is complete: an
/// interrupted or failed write leaves the target as it was and nothing beside it. The target is
/// refused at once when its user made it read-only; a device (/dev/null) cannot be a target.
class FileBeside {
public:
    /// Reserves the temporary (an empty file). Throws FileError naming target.
    explicit FileBeside(const std::filesystem::path& target);
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;
    /// Removes the temporary unless it was committed, and files the writer left beside it
    /// (its name followed by a suffix, as a database's journal).
    ~FileBeside();

    /// Where the writer writes.
    const std::filesystem::path& path() const { return temp_; }
    /// For a writer of our own: bytes added at the temporary's end. Throws FileError naming
    /// target with the system's reason (a full disk: "No space left on device").
    void append(std::string_view bytes);
    /// After another library failed to write the temporary, the system's reason when the disk
    /// is full or the file reached the size limit the system sets ("No space left on device",
    /// "File too large"); empty when neither is the case.
    std::string writeProblem() const;
    /// Flushes the finished file to disk and puts it in the target's place, keeping an old
    /// target's permissions. Throws FileError naming target; the temporary is removed then.
    void commit();

private:
    std::filesystem::path requested_, target_, temp_;
    bool committed_ = false;
    int slot_ = -1;       // where an interrupt finds the temporary
    void* out_ = nullptr; // append's open file (a descriptor, or a Windows handle)
    void closeAppended();
};

/// The temporaries of FileBeside writes under way are removed when the program is interrupted:
/// SIGINT, SIGTERM, SIGHUP or SIGXFSZ (the file-size limit), which then end it as they would
/// have; on Windows Ctrl+C,
/// Ctrl+Break or closing the console, after which a write under way has a few seconds to see
/// interruptRequested() and end by itself. Once, at the program's start.
void removeTemporariesOnInterrupt();
/// An interrupt came (Windows: long writes check it between steps and give up).
bool interruptRequested();

} // namespace calibration
