/*
 * Gives the command-line programs one way to read arguments, write output and start helpers on
 * Windows and elsewhere. Arguments walks the list made by arguments(), with decimal and decimals
 * for numeric values. setUpOutput has to run before anything is written; after that writeOut
 * remembers the first failed write, and finishOutput, called last, turns it into a message and an
 * exit status. runHelper looks for another program near this one and either becomes it or waits
 * for it, so that its status is the caller's.
 */
#include "platform.h"

#include "fileio.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#ifdef _WIN32
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#include <string>
#endif

#ifndef _WIN32
#include <filesystem>
#include <unistd.h>
#endif

namespace cli {

bool Arguments::next() {
    if (next_ >= args_.size())
        return false;
    name_ = args_[next_++];
    attached_.reset();
    // Only names with two dashes are split at the first "=": "--grid=1000" becomes the name
    // "--grid" with "1000" attached, while "-o=x" stays whole. The reset above keeps a value left
    // from the previous argument from passing to this one.
    if (const auto eq = name_.find('='); name_.rfind("--", 0) == 0 && eq != std::string::npos) {
        attached_ = name_.substr(eq + 1);
        name_.resize(eq);
    }
    return true;
}

std::optional<std::string> Arguments::value() {
    // An attached value comes first and is cleared as it is taken, so it cannot be reported as
    // left over. Otherwise the next argument is used up whatever it looks like, which lets a value
    // begin with a minus, as in "--corners -5,...".
    if (attached_)
        return std::exchange(attached_, std::nullopt);
    if (next_ >= args_.size())
        return std::nullopt;
    return args_[next_++];
}

std::optional<std::string> Arguments::operand(std::vector<std::string>& files) {
    if (name_ == "--") {
        // After "--" the rest are operands even with leading dashes. Moving next_ to the end makes
        // the caller's loop stop.
        files.insert(files.end(), args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end());
        next_ = args_.size();
        attached_.reset(); // "--=…" ends the options too
        return std::nullopt;
    }
    // A returned text is an error to show; nothing means the operand was accepted. A lone "-" is
    // taken as an operand.
    if (name_.size() > 1 && name_[0] == '-')
        return "неизвестный параметр «" + name_ + "»";
    files.push_back(name_);
    return std::nullopt;
}

std::optional<double> decimal(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    // from_chars ignores the locale, so the decimal point is always a dot. The whole text must be
    // used up: "1.5m", " 1" and "+1" are refused. So are "inf" and "nan", which parse but are not
    // finite, and "1e999", which is out of range.
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<std::vector<double>> decimals(const std::string& text) {
    std::vector<double> v;
    // Each piece between commas must be a number, so an empty one fails the list: "1,2," and an
    // empty text both give nothing. A returned list has at least one number.
    for (std::size_t from = 0;;) {
        const std::size_t comma = text.find(',', from);
        const auto n = decimal(
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!n)
            return std::nullopt;
        v.push_back(*n);
        if (comma == std::string::npos)
            return v;
        from = comma + 1;
    }
}

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> out;
    int n = 0;
    // The arguments in argv are in the system's code page and may have lost letters; the wide
    // command line has them all, and is converted to UTF-8 here. Index 0, the program's name, is
    // skipped.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int k = 1; wide && k < n; ++k) {
        // With -1 as the length, the count includes the closing null, so the string is made one
        // shorter and the second call puts that null on the string's own terminator.
        const int len = WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, nullptr, 0, nullptr, nullptr);
        std::string s(len > 0 ? static_cast<std::size_t>(len - 1) : 0, '\0');
        if (len > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, s.data(), len, nullptr, nullptr);
        out.push_back(std::move(s));
    }
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

#ifdef _WIN32
namespace {

// Text for a console, which shows UTF-8 bytes as its code page has them (Cyrillic as pairs of
// wrong letters or boxes): whole UTF-8 characters go through the console's wide-character
// interface, whatever its code page.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buf_, buf_ + sizeof buf_); }

protected:
    int_type overflow(int_type c) override {
        // The buffer is emptied before c is stored, so bytes of a cut character kept by sync stay
        // in front of it.
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            if (pptr() == epptr()) // a full buffer of one unfinished character: not UTF-8
                setp(buf_, buf_ + sizeof buf_);
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const int n = static_cast<int>(pptr() - pbase());
        // a character cut at the buffer's end waits for the rest of its bytes
        int whole = n, start = n;
        // Steps back over continuation bytes to the last lead byte and compares the length it
        // announces with the bytes present. With 5 bytes ending in a lone 0xD0, start - 1 is 4,
        // the length is 2 and only 1 byte is there, so whole becomes 4 and the last byte waits.
        while (start > 0 && (static_cast<unsigned char>(buf_[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0) {
            const auto lead = static_cast<unsigned char>(buf_[start - 1]);
            const int length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 1;
            if (n - (start - 1) < length)
                whole = start - 1;
        }
        if (whole > 0) {
            // UTF-8 never turns into more UTF-16 units than it has bytes, so whole units are
            // enough room; the resize then cuts the text to what was converted.
            std::wstring w(static_cast<std::size_t>(whole), L'\0');
            w.resize(static_cast<std::size_t>(
                MultiByteToWideChar(CP_UTF8, 0, buf_, whole, w.data(), whole)));
            // The console may take only part of the text in one call. A call that writes nothing
            // counts as a failure, or the loop would not end.
            for (std::size_t done = 0; done < w.size();) {
                DWORD written = 0;
                if (!WriteConsoleW(console_, w.data() + done, static_cast<DWORD>(w.size() - done),
                                   &written, nullptr) ||
                    written == 0)
                    return -1;
                done += written;
            }
        }
        std::memmove(buf_, buf_ + whole, static_cast<std::size_t>(n - whole));
        setp(buf_, buf_ + sizeof buf_);
        pbump(n - whole);
        return 0;
    }

private:
    HANDLE console_;
    char buf_[4096];
};

bool isConsole(HANDLE h) {
    DWORD mode = 0;
    // The NUL device is a character device too; only a real console answers GetConsoleMode.
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_CHAR &&
           GetConsoleMode(h, &mode);
}

} // namespace
#endif

void setUpOutput() {
    // an export interrupted by Ctrl+C or a kill leaves nothing beside its target
    calibration::removeTemporariesOnInterrupt();
#ifdef _WIN32
    // In binary mode the C runtime does not turn each "\n" into "\r\n", which would damage output
    // sent to a file or a pipe.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Redirected to a file or a pipe, the bytes go out as they are (UTF-8); on a console, as
    // the console's own characters. The buffers live as long as the streams.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    // The two streams are tested apart, as one may be redirected while the other is still on the
    // console.
    if (isConsole(out))
        std::cout.rdbuf(new ConsoleBuffer(out));
    if (isConsole(err))
        std::cerr.rdbuf(new ConsoleBuffer(err));
#endif
}

#ifdef _WIN32
namespace {

std::string utf8(const std::wstring& w) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string s(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
    if (len > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), len,
                            nullptr, nullptr);
    return s;
}

std::string reason(DWORD err) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // On failure n is 0 and the text empty, which leads to the bare error number below. The
    // system's message ends in a line break, trimmed so that it fits into a sentence.
    std::wstring w(text ? text : L"", n);
    LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' '))
        w.pop_back();
    return w.empty() ? "ошибка " + std::to_string(err) : utf8(w);
}

// The command line after the program's own name, as the system gave it (the name is read as
// the C runtime reads it: up to the closing quote, or to the first blank).
const wchar_t* afterProgramName(const wchar_t* line) {
    // For "\"C:\\a b\\x.exe\" print f" the result is " print f" with its leading blank, so it can
    // be joined directly to another quoted program name.
    if (*line == L'"') {
        for (++line; *line && *line != L'"'; ++line) {
        }
        return *line ? line + 1 : line;
    }
    while (*line && *line != L' ' && *line != L'\t')
        ++line;
    return line;
}

} // namespace
#endif

namespace {
int lostOutput = 0; // the system's error of a write to standard output that failed
} // namespace

void writeOut(std::string_view bytes) {
    // Cleared so that an old error is not blamed for this write. Only the first failure is kept;
    // later ones follow from the stream's failed state. EIO stands in when the system gave no
    // reason.
    errno = 0;
    if (!std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) && !lostOutput)
        lostOutput = errno ? errno : EIO;
}

int finishOutput(const char* program, int status) {
    errno = 0;
    std::cout.flush(); // through stdout: the first failure's errno is the one kept
    const bool flushed = std::fflush(stdout) == 0;
    // Prefers the failure remembered by writeOut, then the errno of the flush just done.
    const int err = lostOutput ? lostOutput : errno ? errno : EIO;
    if (flushed && !std::ferror(stdout) && std::cout)
        return status;
    // A reader that closed the pipe early, as head does, is not worth a message, but the status
    // still shows that the output was cut.
    if (err != EPIPE)
        std::cerr << program << ": стандартный вывод не записан: " << std::strerror(err) << "\n";
    return status == 2 ? 2 : 1;
}

int runHelper(const char* name, int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    // Windows has no exec: the helper runs as a child on this program's standard handles, with
    // this program's arguments as they were given, and its exit status becomes this program's.
    std::wstring self(MAX_PATH, L'\0');
    DWORD n = 0;
    // A result equal to the buffer's size means that the path was truncated, so the buffer
    // doubles, from 260 to 520 and on, until the path fits.
    while ((n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()))) ==
           self.size())
        self.resize(self.size() * 2);
    self.resize(n);
    const std::wstring folder = self.substr(0, self.find_last_of(L"\\/") + 1);
    const std::string base(name);
    const std::wstring helper = folder + std::wstring(base.begin(), base.end()) + L".exe";
    const DWORD attributes = GetFileAttributesW(helper.c_str());
    if (n == 0 || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        std::cerr << "Не найдена программа " << name << ", нужная этой команде, рядом с "
                  << utf8(self) << "\n";
        return 1;
    }
    // The tail of the original command line is reused as it was, so the quoting reaches the helper
    // unchanged. CreateProcessW may write into this text, hence a string that can be modified.
    std::wstring line = L"\"" + helper + L"\"" + afterProgramName(GetCommandLineW());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // What this program has buffered must go out before the child writes to the same handle, or
    // the order would be reversed.
    std::cout.flush();
    if (!CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &start, &child)) {
        std::cerr << "Не запускается «" << utf8(helper) << "». " << reason(GetLastError()) << "\n";
        return 1;
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    // Starts as a failure in case the child's status cannot be read.
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
#else
    (void)argc;
    namespace fs = std::filesystem;
    std::error_code ec;
    // The link gives the real path of the running program, so the helper is found even if it was
    // started through PATH or a symbolic link. On an error folder stays empty and both candidates
    // below are passed over.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path folder = ec ? fs::path() : self.parent_path();
    // Looks beside the program first, then in the libexec folder of the same prefix: for /usr/bin
    // that is /usr/libexec/dravolt.
    for (const fs::path& helper :
         {folder / name, folder.parent_path() / "libexec" / "dravolt" / name}) {
        if (folder.empty() || !fs::is_regular_file(helper, ec))
            continue;
        // A successful execv replaces this process and its unwritten buffers with it, so they are
        // flushed first. The lines after the call run only when it failed.
        std::cout.flush();
        ::execv(helper.c_str(), argv);
        std::cerr << "Не запускается «" << helper.string() << "». " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cerr << "Не найдена программа " << name << ", нужная этой команде, рядом с "
              << self.string() << "\n";
    return 1;
#endif
}

bool standardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(2) == 1;
#endif
}

} // namespace cli
