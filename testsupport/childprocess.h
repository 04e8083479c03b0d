#pragma once
// Running a program of ours as a child process in tests, on Linux and on Windows alike.
// Arguments and paths are UTF-8 text; on Windows they reach the child as UTF-16.

#include "fileio.h"

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1; // exit status; -1 when the program did not end by itself
    std::string out, err;
};

#ifdef _WIN32
inline std::wstring wide(const std::string& utf8) {
    return calibration::pathFromUtf8(utf8).native();
}

// One argument quoted so that the child's command-line parser gives it back unchanged.
inline std::wstring quoted(const std::wstring& a) {
    std::wstring q = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(2 * slashes, L'\\');
    return q + L"\"";
}

class Child {
public:
    /// Starts program; out and err name the files that catch its output (empty: none).
    Child(const std::string& program, const std::vector<std::string>& args, const fs::path& out,
          const fs::path& err, const fs::path& cwd = {}) {
        std::wstring cmd = quoted(wide(program));
        for (const auto& a : args)
            cmd += L" " + quoted(wide(a));
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        auto open = [&](const fs::path& p) {
            return CreateFileW(p.empty() ? L"NUL" : p.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        outH_ = open(out);
        errH_ = open(err);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = outH_;
        si.hStdError = errH_;
        started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  cwd.empty() ? nullptr : cwd.c_str(), &si, &pi_) != 0;
    }
    ~Child() {
        if (started_) {
            TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, INFINITE);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        closeOutput();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Waits for the end; the exit status.
    int wait() {
        if (!started_)
            return -1;
        WaitForSingleObject(pi_.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        finish();
        closeOutput();
        return static_cast<int>(code);
    }
    /// Ends the child at once, as a crash or a power cut would; false when it had already ended.
    bool kill() {
        if (!started_)
            return false;
        const bool running = WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
        TerminateProcess(pi_.hProcess, 137);
        WaitForSingleObject(pi_.hProcess, INFINITE);
        finish();
        closeOutput();
        return running;
    }

private:
    void finish() {
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        started_ = false;
    }
    void closeOutput() {
        for (HANDLE* h : {&outH_, &errH_})
            if (*h != INVALID_HANDLE_VALUE) {
                CloseHandle(*h);
                *h = INVALID_HANDLE_VALUE;
            }
    }
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
    HANDLE outH_ = INVALID_HANDLE_VALUE, errH_ = INVALID_HANDLE_VALUE;
};
#else
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const fs::path& out,
          const fs::path& err, const fs::path& cwd = {}) {
        pid_ = ::fork();
        if (pid_ == 0) {
            auto redirect = [](const fs::path& p, int fd) {
                const int f =
                    ::open(p.empty() ? "/dev/null" : p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (f >= 0)
                    ::dup2(f, fd);
            };
            redirect(out, 1);
            redirect(err, 2);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0)
            kill();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int wait() {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool kill() {
        if (pid_ <= 0)
            return false;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status);
    }

private:
    pid_t pid_ = -1;
};
#endif

/// Runs program to its end with its output caught in files of scratch, a folder of the test.
inline Outcome run(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& scratch, const fs::path& cwd = {}) {
    const fs::path out = scratch / ".out", err = scratch / ".err";
    Outcome r;
    {
        Child c(program, args, out, err, cwd);
        r.status = c.wait();
    }
    r.out = calibration::readFile(out);
    r.err = calibration::readFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

} // namespace testsupport
